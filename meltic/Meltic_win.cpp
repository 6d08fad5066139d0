// Meltic: answers one WMI query through the exchange block Korvane created.
//   Meltic.exe *<block name>,<block size>
// Exit codes: 0 ran to its end (whether or not WMI answered), 1 start-up failed,
// 2 no "," behind the "*", 3 size not a multiple of 256, 4 block cannot be opened.
#include "CWMIHandler.h"
#include "DebugTrace.h"
#include "ExchangeBlock.h"
#include "MelticCommandLine.h"
#include "MelticSharedMemory.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

enum ExitCode {
    kExitDone = 0,
    kExitStartupFailed = 1,
    kExitNeedParameter = 2,
    kExitInvalidSize = 3,
    kExitCannotOpenBlock = 4,
};

int Fail(int exitCode, const char* message)
{
    std::fprintf(stderr, "Fatal Error: %s\n", message);
    std::fflush(stderr);
    return exitCode;
}

// The longest start of the text that fits maxBytes without splitting a
// double-byte character, so a cut value never ends in half a character.
std::string_view FitAnsiText(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t length = 0;
    while (length < maxBytes) {
        const std::size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[length])) ? 2 : 1;
        if (length + step > maxBytes)
            break;
        length += step;
    }
    return text.substr(0, length);
}

// Writes the handler's entries as records, in order, then the end record.
// Property names never contain "#", so the key is split at its last one and an
// instance name that holds "#" arrives whole.
void WriteAnswer(const CWMIHandler& handler, void* block, std::size_t blockSize)
{
    using namespace exchange;
    CExchangeBlockWriter writer(block, blockSize);
    for (const std::string& strKey : handler.GetEntries()) {
        if (writer.IsFull()) {
            DebugTrace("Meltic >> the block holds %u records; the rest of the answer is dropped",
                       static_cast<unsigned>(writer.GetRecordCount()));
            break;
        }
        const std::size_t hash = strKey.rfind('#');
        const std::string_view key(strKey);
        const std::string strValue = handler.GetValue(strKey);
        writer.AppendRecord(FitAnsiText(key.substr(0, hash), MaxTextLength(kInstanceSize)),
                            FitAnsiText(key.substr(hash + 1), MaxTextLength(kPropertySize)),
                            FitAnsiText(strValue, MaxTextLength(kValueSize)));
    }
    writer.Finish();
}

// What the program needs of the system before it can work: its own module.
bool InitializeModule()
{
    return GetModuleHandleA(nullptr) != nullptr;
}

} // namespace

int main()
{
    if (!InitializeModule())
        return Fail(kExitStartupFailed, "MFC initialization failed");

    exchange::MelticArguments args;
    switch (exchange::ParseMelticCommandLine(GetCommandLineA(), args)) {
    case exchange::MelticArgumentsStatus::NeedParameter:
        DebugTrace("Parameter Error - 1");
        return Fail(kExitNeedParameter, "Need Parameter");
    case exchange::MelticArgumentsStatus::InvalidSize:
        DebugTrace("Parameter Error - 2");
        return Fail(kExitInvalidSize, "Invalid Size");
    case exchange::MelticArgumentsStatus::Ok:
        break;
    }

    CMelticSharedMemory memory;
    void* block = memory.OpenSharedMemory(args.strBlockName, args.nBlockSize);
    const std::size_t blockSize = memory.GetSize(args.strBlockName);
    if (!block || blockSize < exchange::kHeaderSize) {
        // Without the whole request header there is nothing to read or answer.
        memory.ReleaseSharedMemory(args.strBlockName);
        DebugTrace("Shared Memory Error - %s", args.strBlockName.c_str());
        return Fail(kExitCannotOpenBlock, "Cannot Open Shared Memory");
    }

    {
        CWMIHandler handler;
        handler.Connect(exchange::ReadNamespace(block, blockSize), exchange::ReadClassName(block, blockSize),
                        std::string(), std::string());
        handler.Query();
        WriteAnswer(handler, block, blockSize);
    }
    memory.ReleaseSharedMemory(args.strBlockName);
    return kExitDone;
}
