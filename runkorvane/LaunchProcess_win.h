// Starts a program for the elevating launcher.
#pragma once

#include <string>

// Starts the command line with no console of its own, inheriting handles, in the
// caller's environment and folder. nShow is recorded in the start-up information
// only. With bWait the call returns after the process has ended, storing its exit
// code through pExitCode when given. outputFile (null for none) receives the
// process's standard input, output and error. Returns non-zero on success.
int LaunchProcess(const std::string& commandLine, int nShow, bool bWait, unsigned long* pExitCode,
                  const char* outputFile);

// The program to start: Korvane.exe in the folder of the given module path,
// quoted so that a folder with blanks cannot be read as another program.
std::string KorvaneCommandLine(const std::string& launcherPath);
