/*
 * Maps existing named blocks for writing and keeps each one in m_mapBlocks, keyed by name, until
 * it is released or the object goes. OpenSharedMemory first releases any block already held under
 * that name, then opens the mapping, maps a view and records the usable size. That size is either
 * the size asked for, or for 0 the mapping's own size as found by QueryMappingSize. GetSize reads
 * the recorded size back, and ReleaseSharedMemory erases the entry, whose owners unmap the view
 * and close the handle.
 */
#include "meltic/MelticSharedMemory_win.h"

#include <utility>

namespace {

// The size the mapping object was created with. A view of the whole object
// reaches to the end of its last page, which may lie beyond the object; the
// object's own size says where the block really ends.
std::size_t QueryMappingSize(HANDLE hMapping, void* pView)
{
    struct SectionBasicInformation {
        PVOID BaseAddress;
        ULONG AllocationAttributes;
        LARGE_INTEGER MaximumSize;
    };
    using NtQuerySectionFn = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    // The starting size is the view's region, which is whole pages; it is 0 when VirtualQuery
    // fails.
    MEMORY_BASIC_INFORMATION region{};
    std::size_t size = VirtualQuery(pView, &region, sizeof(region)) ? region.RegionSize : 0;

    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const auto query =
        ntdll ? reinterpret_cast<NtQuerySectionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySection")))
              : nullptr;
    SectionBasicInformation info{};
    // The section's size replaces the region size only when the query succeeds and the size is
    // positive and smaller. E.g. a block of 10002 * 256 = 2,560,512 bytes maps as 626 pages of
    // 4096 = 2,564,096 bytes, and 2,560,512 is kept.
    if (query && query(hMapping, 0 /* SectionBasicInformation */, &info, sizeof(info), nullptr) >= 0 &&
        info.MaximumSize.QuadPart > 0 && static_cast<unsigned long long>(info.MaximumSize.QuadPart) < size)
        size = static_cast<std::size_t>(info.MaximumSize.QuadPart);
    return size;
}

}  // namespace

CMelticSharedMemory::~CMelticSharedMemory() = default;

void* CMelticSharedMemory::OpenSharedMemory(const std::string& strName, long long nSize)
{
    ReleaseSharedMemory(strName);
    // The check comes after the release, so a refused size still drops the earlier block of that
    // name.
    if (nSize < 0 || static_cast<unsigned long long>(nSize) > static_cast<SIZE_T>(-1))
        return nullptr;

    Block block;
    block.mapping.reset(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, strName.c_str()));
    if (!block.mapping)
        return nullptr;
    block.view.reset(MapViewOfFile(block.mapping.get(), FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(nSize)));
    if (!block.view)
        return nullptr;
    void* pView = block.view.get();
    block.nSize = nSize > 0 ? static_cast<std::size_t>(nSize) : QueryMappingSize(block.mapping.get(), pView);
    // The block enters the map only after both steps succeed; on an early return its owners close
    // whatever was opened.
    m_mapBlocks.emplace(strName, std::move(block));
    return pView;
}

std::size_t CMelticSharedMemory::GetSize(const std::string& strName) const
{
    const auto found = m_mapBlocks.find(strName);
    return found == m_mapBlocks.end() ? 0 : found->second.nSize;
}

void CMelticSharedMemory::ReleaseSharedMemory(const std::string& strName)
{
    m_mapBlocks.erase(strName);
}
