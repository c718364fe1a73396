/*
 * Builds the metadata that a preset upload carries, starting from an empty record.
 */
#include "support/PresetDescription.h"

#include "protocol/ProgramImage.h"

PresetMetaData describeUpload (const std::string& name, const std::string& author, const std::string& comments,
                               std::int32_t categories, bool isPublic)
{
    PresetMetaData m = makeEmptyPresetMetaData();
    // Each text field is given the same limit of 127.
    setFieldText (m.name, name, 127);
    setFieldText (m.author, author, 127);
    setFieldText (m.comments, comments, 127);
    m.categories = categories;
    m.presetPublic = isPublic ? 1 : 0;
    // Stamps the version of today's program images.
    m.programVersion = solvane::image::kVersion;
    return m;
}
