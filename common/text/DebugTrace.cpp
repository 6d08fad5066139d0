/*
 * Writes one trace line: the program file name, the process and thread IDs, and a printf-style
 * message formatted into a fixed 1025-byte buffer. Line breaks are flattened, and the line goes to
 * the debugger output or to standard error.
 */
#include "common/text/DebugTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "common/win/ProgramFolder.h"
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

const int MAX_MESSAGE = 1024;

std::string ProgramFileName()
{
#ifdef _WIN32
    const std::string path = programfolder::ModuleFilePath();
#else
    char buffer[1024] = {0};
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    const std::string path(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
#endif
    // When the path has no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the
    // whole path is kept.
    return path.substr(path.find_last_of("\\/") + 1);
}

unsigned long ProcessId()
{
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

unsigned long ThreadId()
{
#ifdef _WIN32
    return ::GetCurrentThreadId();
#elif defined(SYS_gettid)
    return static_cast<unsigned long>(::syscall(SYS_gettid));
#else
    return 0;
#endif
}

// A cut at the length limit must not leave the first byte of a double-byte
// character (code page 949) alone at the end.
void DropSplitCharacter(char* text, std::size_t length)
{
    std::size_t i = 0;
    while (i < length) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        // Pairs are tracked from the first byte because a trailing byte can itself lie in
        // 0x81-0xFE; only this walk tells a lead byte from a trailing one.
        if (ch >= 0x81 && ch <= 0xFE) {
            if (i + 1 >= length) {
                text[i] = '\0';
                return;
            }
            i += 2;
        } else {
            ++i;
        }
    }
}

}  // namespace

void DebugTrace(const char* pszFormat, ...)
{
    char message[MAX_MESSAGE + 1] = {0};
    if (pszFormat) {
        va_list args;
        va_start(args, pszFormat);
        const int written = std::vsnprintf(message, sizeof(message), pszFormat, args);
        va_end(args);
        // vsnprintf returns the length it wanted. For 1023 'x' plus a two-byte character it wants
        // 1025; the buffer keeps 1023 'x' and the lead byte, and DropSplitCharacter zeroes that
        // lead byte.
        if (written < 0)
            message[0] = '\0';
        else if (written > MAX_MESSAGE)
            DropSplitCharacter(message, MAX_MESSAGE);
    }

    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), ">%08lX:%08lX::", ProcessId(), ThreadId());
    std::string line = ProgramFileName();
    line += prefix;
    line += message;
    // The replacement runs over the whole joined line, so a line break in the program name is
    // flattened as well.
    for (char& ch : line) {
        if (ch == '\r')
            ch = ' ';
        else if (ch == '\n')
            ch = ',';
    }
    line += '\n';

#ifdef _WIN32
    ::OutputDebugStringA(line.c_str());
#else
    std::fwrite(line.data(), 1, line.size(), stderr);
#endif
}
