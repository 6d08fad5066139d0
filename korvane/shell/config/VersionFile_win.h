// Version.cfg beside the program: section "Application", key "Version".
#pragma once

#include <string>

class CVersionFile {
public:
    static constexpr const char* kSection = "Application";
    static constexpr const char* kKey = "Version";
    static constexpr const char* kUnknown = "N/A";

    // The version text (at most 259 characters), or "N/A" when the file or the key
    // is missing.
    static std::string Read(const std::string& versionCfgPath);
};
