#include "EditedTemplates.h"

#include <algorithm>

#include "KorvaneFiles.h"

const std::vector<std::string>& CEditedTemplates::Names()
{
    static const std::vector<std::string> names = {CKorvaneFiles::kFrameFile, CKorvaneFiles::kTypeFile};
    return names;
}

bool CEditedTemplates::IsEdited(const CFileHash& onDisk, const CFileHash& packaged,
                                const std::vector<CFileHash>& earlier)
{
    return onDisk != packaged && std::find(earlier.begin(), earlier.end(), onDisk) == earlier.end();
}
