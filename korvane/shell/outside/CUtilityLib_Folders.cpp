/*
 * Returns the path up to its last slash or backslash, or empty when it has none.
 */
#include "CUtilityLib.h"

std::string CUtilityLib::GetParentFolder(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
