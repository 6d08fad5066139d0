// Meltic: answers one WMI query through the exchange block Korvane created.
//   Meltic.exe *<block name>,<block size>
// Exit codes: 0 ran to its end (whether or not WMI answered), 1 start-up failed,
// 2 no "," behind the "*", 3 size not a multiple of 256, 4 block cannot be opened.
#include "CWMIHandler.h"
#include "DebugTrace.h"
#include "ExchangeBlock.h"
#include "FieldText.h"
#include "MelticCommandLine.h"
#include "MelticSharedMemory.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

bool IsAnsiLeadByte(unsigned char byte)
{
    return IsDBCSLeadByte(byte) != FALSE;
}

// Writes the handler's entries as records, in order, then the end record.
// Property names never contain "#", so the key is split at its last one and an
// instance name that holds "#" arrives whole. Instance names are cut to their
// field so that they stay distinct; every record of an instance carries the
// same cut name.
void WriteAnswer(const CWMIHandler& handler, void* block, std::size_t blockSize)
{
    using namespace exchange;
    const std::vector<std::string>& instances = handler.GetInstanceNames();
    const std::vector<std::string> fitted =
        FitUniqueNames(instances, MaxTextLength(kInstanceSize), IsAnsiLeadByte);
    std::unordered_map<std::string, std::string> fittedNameOf;
    for (std::size_t i = 0; i < instances.size(); ++i)
        fittedNameOf.emplace(instances[i], fitted[i]);

    CExchangeBlockWriter writer(block, blockSize);
    for (const std::string& strKey : handler.GetEntries()) {
        if (writer.IsFull()) {
            DebugTrace("Meltic >> the block holds %u records; the rest of the answer is dropped",
                       static_cast<unsigned>(writer.GetRecordCount()));
            break;
        }
        const std::size_t hash = strKey.rfind('#');
        const std::string strInstance = strKey.substr(0, hash);
        const auto found = fittedNameOf.find(strInstance);
        const std::string_view instance =
            found != fittedNameOf.end() ? std::string_view(found->second) : std::string_view(strInstance);
        const std::string strValue = handler.GetValue(strKey);
        writer.AppendRecord(FitText(instance, MaxTextLength(kInstanceSize), IsAnsiLeadByte),
                            FitText(std::string_view(strKey).substr(hash + 1), MaxTextLength(kPropertySize),
                                    IsAnsiLeadByte),
                            FitText(strValue, MaxTextLength(kValueSize), IsAnsiLeadByte));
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
