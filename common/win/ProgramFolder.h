// Names and places of the files the shell reads and writes. Every path is the
// folder, one backslash and the file name.
#pragma once

#include <string>

class CKorvaneFiles {
public:
    static constexpr const char* kConfigFile = "Config.ini";     // settings, program folder
    static constexpr const char* kVersionFile = "Version.cfg";   // installed with the program
    static constexpr const char* kQueryFile = "Query.txt";       // task list, application-data folder
    static constexpr const char* kMelticFile = "Meltic.exe";
    static constexpr const char* kReportFile = "info.htm";       // temporary folder

    static std::string InFolder(const std::string& folder, const char* fileName)
    {
        return folder + "\\" + fileName;
    }
};
