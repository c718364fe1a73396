/*
 * Creates a unique folder under /tmp with mkdtemp and throws on failure; the destructor deletes it
 * recursively.
 */
#include "support/TemporaryFolder.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

TemporaryFolder::TemporaryFolder (const std::string& prefix)
{
    const std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable copy that ends in a null
    // character.
    std::vector<char> name (pattern.begin(), pattern.end());
    name.push_back ('\0');
    if (mkdtemp (name.data()) == nullptr)
        throw std::runtime_error ("cannot make a temporary folder");
    folder = name.data();
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
}
