#include "korvane/report/WmiCollector.h"

#include "common/text/DebugTrace.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "meltic/exchange/ExchangeBlock.h"
#include "meltic/exchange/MelticCommandLine.h"

#include <windows.h>

namespace {

// How long one Meltic run may take. A WMI class is normally answered within
// seconds; this leaves room for a service that is slow to start at boot, while a
// Meltic that hangs costs the report this class alone, not the run.
constexpr unsigned long kMelticTimeoutMs = 60000;

// Releases the named block on every way out.
class SharedMemoryGuard {
public:
    explicit SharedMemoryGuard(std::string name) : m_name(std::move(name)) {}
    ~SharedMemoryGuard() { CUtilityLib::CloseSharedMemory(m_name); }
    SharedMemoryGuard(const SharedMemoryGuard&) = delete;
    SharedMemoryGuard& operator=(const SharedMemoryGuard&) = delete;

private:
    std::string m_name;
};

// A new block named after the tick count. Another Korvane may hold the name
// of this very tick; the next counts keep the same form and stay unique.
void* CreateExchangeBlock(std::string& strName)
{
    const DWORD tick = GetTickCount();
    for (DWORD attempt = 0; attempt < 16; ++attempt) {
        strName = exchange::FormatExchangeBlockName(tick + attempt);
        if (void* block = CUtilityLib::CreateSharedMemory(strName, exchange::kKorvaneBlockSize))
            return block;
    }
    return nullptr;
}

}  // namespace

void CollectWmiClass(CInfoTable& table, const std::string& strNamespace, const std::string& strClassName,
                     const std::string& strMelticPath)
{
    if (!IsWmiRequestStorable(strNamespace, strClassName)) {
        DebugTrace("CollectWmiClass >> skipped, name too long: %s", strClassName.substr(0, 200).c_str());
        return;
    }

    std::string strBlockName;
    void* block = CreateExchangeBlock(strBlockName);
    if (!block)
        return;
    const SharedMemoryGuard release(strBlockName);

    // The block is new, so the system has zeroed it; zeroing it again would only
    // fault in every page of its 2.5 MB.
    if (!exchange::WriteRequest(block, exchange::kKorvaneBlockSize, strNamespace, strClassName,
                                exchange::BlockContent::Zeroed))
        return;
    const std::string strCommandLine =
        exchange::FormatMelticCommandLine(strMelticPath, strBlockName, exchange::kKorvaneBlockSize);
    // A Meltic that was ended halfway may have left half an answer: nothing of it
    // is taken. One that could not start has left the zeros, which read as nothing.
    if (!CUtilityLib::CreateProcessA(strCommandLine, SW_MINIMIZE, 1, nullptr, nullptr, kMelticTimeoutMs))
        return;

    StoreWmiRecords(table, strClassName, block, exchange::kKorvaneBlockSize,
                    [](const std::string& strKey, const std::string& strValue) {
                        DebugTrace("{%s}=%s", strKey.c_str(), strValue.c_str());
                    });
}
