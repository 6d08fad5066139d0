// Meltic: answers one WMI query through the exchange block Korvane created.
//   Meltic.exe *<block name>,<block size>
// Exit codes: 0 ran to its end (whether or not WMI answered), 1 start-up failed,
// 2 no "," behind the "*", 3 size not a multiple of 256, 4 block cannot be opened.
// A WMI service that does not answer in kAnswerTimeLimitMs gets the empty
// answer, so Meltic always ends.
#include "common/text/DebugTrace.h"
#include "meltic/CWMIHandler_win.h"
#include "meltic/MelticSharedMemory_win.h"
#include "meltic/TimeLimit_win.h"
#include "meltic/exchange/Deadline.h"
#include "meltic/exchange/ExchangeBlock.h"
#include "meltic/exchange/FieldText.h"
#include "meltic/exchange/MelticCommandLine.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

enum ExitCode {
    kExitDone = 0,
    kExitStartupFailed = 1,
    kExitNeedParameter = 2,
    kExitInvalidSize = 3,
    kExitCannotOpenBlock = 4,
};

// From the start of the program to the end of the enumeration: connecting and
// enumerating take milliseconds, so only a service that has stopped answering
// runs into it.
constexpr std::uint32_t kAnswerTimeLimitMs = 30000;
// How much longer to wait for a query past its time limit before giving up on
// it: its enumeration ends at the limit by itself, this covers the calls that
// cannot be given a time-out (connecting, releasing).
constexpr std::uint32_t kGiveUpGraceMs = 5000;

// What the WMI query found, in the order of the enumeration.
struct WmiAnswer {
    std::vector<std::string> instanceNames;
    std::vector<std::pair<std::string, std::string>> entries;  // "<instance>#<property>", value text
};

WmiAnswer AskWmi(const std::string& strNamespace, const std::string& strClassName, const meltic::CDeadline& deadline,
                 std::size_t nRecordCapacity)
{
    CWMIHandler handler;
    handler.SetDeadline(deadline);
    handler.SetEntryLimit(std::max<std::size_t>(nRecordCapacity, 1));  // 0 would mean no limit
    handler.Connect(strNamespace, strClassName, std::string(), std::string());
    handler.Query();
    WmiAnswer answer;
    answer.instanceNames = handler.GetInstanceNames();
    answer.entries.reserve(handler.GetEntries().size());
    for (const std::string& strKey : handler.GetEntries())
        answer.entries.emplace_back(strKey, handler.GetValue(strKey));
    return answer;
}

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

// Writes the entries as records, in order, then the end record.
// Property names never contain "#", so the key is split at its last one and an
// instance name that holds "#" arrives whole. Instance names are cut to their
// field so that they stay distinct; every record of an instance carries the
// same cut name.
void WriteAnswer(const WmiAnswer& answer, void* block, std::size_t blockSize)
{
    using namespace exchange;
    const std::vector<std::string>& instances = answer.instanceNames;
    const std::vector<std::string> fitted = FitUniqueNames(instances, MaxTextLength(kInstanceSize), IsAnsiLeadByte);
    std::unordered_map<std::string, std::string> fittedNameOf;
    for (std::size_t i = 0; i < instances.size(); ++i)
        fittedNameOf.emplace(instances[i], fitted[i]);

    CExchangeBlockWriter writer(block, blockSize);
    for (const auto& [strKey, strValue] : answer.entries) {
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
        writer.AppendRecord(
            FitText(instance, MaxTextLength(kInstanceSize), IsAnsiLeadByte),
            FitText(std::string_view(strKey).substr(hash + 1), MaxTextLength(kPropertySize), IsAnsiLeadByte),
            FitText(strValue, MaxTextLength(kValueSize), IsAnsiLeadByte));
    }
    writer.Finish();
}

// What the program needs of the system before it can work: its own module.
bool InitializeModule()
{
    return GetModuleHandleA(nullptr) != nullptr;
}

}  // namespace

int main()
{
    const meltic::CDeadline deadline(GetTickCount(), kAnswerTimeLimitMs);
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

    // The query runs on a thread of its own, which touches nothing but its own
    // copy of the request and the answer it shares with this one.
    auto answer = std::make_shared<WmiAnswer>();
    const bool bAnswered = RunWithTimeLimit(
        [answer, strNamespace = exchange::ReadNamespace(block, blockSize),
         strClassName = exchange::ReadClassName(block, blockSize), deadline,
         nCapacity = exchange::GetRecordCapacity(blockSize)] {
            *answer = AskWmi(strNamespace, strClassName, deadline, nCapacity);
        },
        deadline.RemainingMs(GetTickCount()) + kGiveUpGraceMs);
    if (!bAnswered) {
        DebugTrace("Meltic >> WMI did not answer within %u ms; the answer is empty",
                   static_cast<unsigned>(kAnswerTimeLimitMs + kGiveUpGraceMs));
        WriteAnswer(WmiAnswer(), block, blockSize);
        memory.ReleaseSharedMemory(args.strBlockName);
        std::fflush(nullptr);
        // The query's thread is stuck inside WMI, and an orderly exit could wait
        // on what that thread holds: end at once, with the answer written.
        TerminateProcess(GetCurrentProcess(), kExitDone);
        return kExitDone;
    }
    WriteAnswer(*answer, block, blockSize);
    memory.ReleaseSharedMemory(args.strBlockName);
    return kExitDone;
}
