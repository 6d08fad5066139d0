// Stand-in for the system's schtasks.exe in tests: appends its whole command line
// to schtasks.log beside itself, keeps the task list implied by that record, and
// answers like the real tool:
//   /create /tn NAME ... /sc ...   adds NAME (error 1 when it exists or /sc is missing)
//   /delete /tn NAME /F            removes NAME (error 1 when it is not there)
//   /Query                         prints the list
// A file named "refuse" beside it makes every /create fail, as without administrator rights.
// A file named "hang" beside it makes every run record the command line, append its
// process ID to hung.pids and never end, as a tool stuck on a busy service.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/win/ProgramFolder.h"

namespace {

// Splits a command line as the C runtime does for argv (quotes, \" escapes).
std::vector<std::string> SplitArguments(const std::string& line)
{
    std::vector<std::string> args;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string arg;
        bool bQuoted = false;
        while (i < line.size() && (bQuoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                bQuoted = !bQuoted;
                ++i;
            } else {
                arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return s;
}

struct Command {
    std::string verb;  // "create", "delete", "query" or empty
    std::string task;
    bool bHasSchedule = false;
};

Command Parse(const std::vector<std::string>& args)
{
    Command command;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string a = Lower(args[i]);
        if (a == "/create" || a == "/delete" || a == "/query")
            command.verb = a.substr(1);
        else if (a == "/tn" && i + 1 < args.size())
            command.task = args[++i];
        else if (a == "/sc")
            command.bHasSchedule = true;
    }
    return command;
}

// Applies one command to the list; false when the real tool would report an error.
bool Apply(const Command& command, std::vector<std::string>& tasks, bool bRefuseCreate)
{
    const auto found = std::find(tasks.begin(), tasks.end(), command.task);
    if (command.verb == "create") {
        if (bRefuseCreate || command.task.empty() || !command.bHasSchedule || found != tasks.end())
            return false;
        tasks.push_back(command.task);
        return true;
    }
    if (command.verb == "delete") {
        if (found == tasks.end())
            return false;
        tasks.erase(found);
        return true;
    }
    return command.verb == "query";
}

}  // namespace

int main()
{
    const std::string folder = programfolder::Path();
    const std::string logPath = folder + "\\schtasks.log";
    const bool bRefuse = GetFileAttributesA((folder + "\\refuse").c_str()) != INVALID_FILE_ATTRIBUTES;

    // Replays the record: a create that was refused is followed by "#refused", a
    // run that never ended (and so changed nothing) by "#hung".
    std::vector<std::string> record;
    {
        std::ifstream log(logPath);
        for (std::string line; std::getline(log, line);)
            record.push_back(line);
    }
    std::vector<std::string> tasks;
    for (size_t i = 0; i < record.size(); ++i) {
        if (record[i] == "#refused" || record[i] == "#hung" || (i + 1 < record.size() && record[i + 1] == "#hung"))
            continue;
        const bool bWasRefused = i + 1 < record.size() && record[i + 1] == "#refused";
        Apply(Parse(SplitArguments(record[i])), tasks, bWasRefused);
    }

    const std::string commandLine = GetCommandLineA();
    if (GetFileAttributesA((folder + "\\hang").c_str()) != INVALID_FILE_ATTRIBUTES) {
        std::ofstream(logPath, std::ios::app) << commandLine << "\n#hung\n";
        std::ofstream(folder + "\\hung.pids", std::ios::app) << GetCurrentProcessId() << "\n";
        Sleep(INFINITE);
    }
    const Command command = Parse(SplitArguments(commandLine));
    const bool bOk = Apply(command, tasks, bRefuse);
    {
        std::ofstream log(logPath, std::ios::app);
        log << commandLine << "\n";
        if (bRefuse && command.verb == "create")
            log << "#refused\n";
    }

    if (command.verb == "query") {
        std::printf("\nFolder: \\\n%-40s %-22s %s\n", "TaskName", "Next Run Time", "Status");
        std::printf("%s %s %s\n", std::string(40, '=').c_str(), std::string(22, '=').c_str(),
                    std::string(15, '=').c_str());
        for (const std::string& task : tasks)
            std::printf("%-40s %-22s %s\n", task.c_str(), "N/A", "Ready");
        return 0;
    }
    if (!bOk) {
        std::fprintf(stderr,
                     bRefuse ? "ERROR: Access is denied.\n" : "ERROR: The system cannot find the file specified.\n");
        return 1;
    }
    std::printf("SUCCESS: The scheduled task \"%s\" has been %s.\n", command.task.c_str(),
                command.verb == "create" ? "created" : "deleted");
    return 0;
}
