// Which report templates in the program folder a user has edited. Windows
// Installer replaces a file that is not versioned when its contents differ from
// the package's; the templates are users' files, so an edited one is set aside
// before the files are installed and put back afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A file's hash as Windows Installer computes it (MsiGetFileHash, MsiFileHash table).
using CFileHash = std::array<uint32_t, 4>;

class CEditedTemplates {
public:
    // The template files, by their names in the program folder (and File keys in the package).
    static const std::vector<std::string>& Names();

    // Edited: the file differs from what this package installs and from what every
    // installed version of the package brought. A file of unknown origin (no
    // earlier version known) that differs counts as edited: it is kept.
    static bool IsEdited(const CFileHash& onDisk, const CFileHash& packaged, const std::vector<CFileHash>& earlier);

    // Where an edited template waits while the files are installed.
    static std::wstring SetAsidePath(const std::wstring& path) { return path + L".keep"; }
};
