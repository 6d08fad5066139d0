#include "MelticSharedMemory.h"

namespace {

// Closes a mapping handle unless ownership moves on.
struct MappingHandle {
    HANDLE h;
    ~MappingHandle() { if (h) CloseHandle(h); }
    HANDLE release() { HANDLE out = h; h = nullptr; return out; }
};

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
    MEMORY_BASIC_INFORMATION region{};
    std::size_t size = VirtualQuery(pView, &region, sizeof(region)) ? region.RegionSize : 0;

    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const auto query = ntdll ? reinterpret_cast<NtQuerySectionFn>(
                                   reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySection")))
                             : nullptr;
    SectionBasicInformation info{};
    if (query && query(hMapping, 0 /* SectionBasicInformation */, &info, sizeof(info), nullptr) >= 0 &&
        info.MaximumSize.QuadPart > 0 && static_cast<unsigned long long>(info.MaximumSize.QuadPart) < size)
        size = static_cast<std::size_t>(info.MaximumSize.QuadPart);
    return size;
}

} // namespace

CMelticSharedMemory::~CMelticSharedMemory()
{
    for (auto& entry : m_mapBlocks)
        Close(entry.second);
}

void CMelticSharedMemory::Close(Block& block)
{
    if (block.pView)
        UnmapViewOfFile(block.pView);
    if (block.hMapping)
        CloseHandle(block.hMapping);
    block = Block();
}

void* CMelticSharedMemory::OpenSharedMemory(const std::string& strName, long long nSize)
{
    ReleaseSharedMemory(strName);
    if (nSize < 0 || static_cast<unsigned long long>(nSize) > static_cast<SIZE_T>(-1))
        return nullptr;

    MappingHandle mapping{OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, strName.c_str())};
    if (!mapping.h)
        return nullptr;
    void* pView = MapViewOfFile(mapping.h, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(nSize));
    if (!pView)
        return nullptr;

    Block block;
    block.nSize = nSize > 0 ? static_cast<std::size_t>(nSize) : QueryMappingSize(mapping.h, pView);
    block.pView = pView;
    block.hMapping = mapping.release();
    m_mapBlocks[strName] = block;
    return pView;
}

std::size_t CMelticSharedMemory::GetSize(const std::string& strName) const
{
    const auto found = m_mapBlocks.find(strName);
    return found == m_mapBlocks.end() ? 0 : found->second.nSize;
}

void CMelticSharedMemory::ReleaseSharedMemory(const std::string& strName)
{
    const auto found = m_mapBlocks.find(strName);
    if (found == m_mapBlocks.end())
        return;
    Close(found->second);
    m_mapBlocks.erase(found);
}
