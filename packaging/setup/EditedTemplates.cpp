/*
 * Names the template files to check and decides whether a copy on disk counts as edited. It
 * compares the file's hash with the package's hash and with each earlier version's hash; matching
 * any of them means the copy is not edited.
 */
#include "packaging/setup/EditedTemplates.h"

#include <algorithm>

#include "common/win/ProgramFolder.h"

const std::vector<std::string>& CEditedTemplates::Names()
{
    static const std::vector<std::string> names = {programfolder::kFrameTemplate, programfolder::kTypeTemplate};
    return names;
}

bool CEditedTemplates::IsEdited(const CFileHash& onDisk, const CFileHash& packaged,
                                const std::vector<CFileHash>& earlier)
{
    return onDisk != packaged && std::find(earlier.begin(), earlier.end(), onDisk) == earlier.end();
}
