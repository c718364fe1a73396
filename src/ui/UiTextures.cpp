/*
 * Builds the four surface images from the texture generator, once per instance; editors share a
 * single instance while any editor exists.
 */
#include "ui/UiTextures.h"

#include "resources/TextureGenerator.h"

UiTextures::UiTextures()
    : leather (solvane::resources::TextureGenerator::createLeather()),
      brushedMetal (solvane::resources::TextureGenerator::createBrushedMetal()),
      perforatedMetal (solvane::resources::TextureGenerator::createPerforatedMetal()),
      meshTile (solvane::resources::TextureGenerator::createMeshTile())
{
}
