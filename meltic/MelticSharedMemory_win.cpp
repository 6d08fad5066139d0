#include "meltic/MelticSharedMemory_win.h"

#include <utility>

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

CMelticSharedMemory::Block::~Block()
{
    if (m_pView)
        UnmapViewOfFile(m_pView);
    if (m_hMapping)
        CloseHandle(m_hMapping);
}

CMelticSharedMemory::Block::Block(Block&& other) noexcept
    : m_hMapping(std::exchange(other.m_hMapping, nullptr)), m_pView(std::exchange(other.m_pView, nullptr)),
      m_nSize(other.m_nSize)
{
}

CMelticSharedMemory::~CMelticSharedMemory() = default;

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
    const std::size_t nUsable = nSize > 0 ? static_cast<std::size_t>(nSize) : QueryMappingSize(mapping.h, pView);
    Block block(mapping.release(), pView, nUsable);
    m_mapBlocks.emplace(strName, std::move(block));
    return pView;
}

std::size_t CMelticSharedMemory::GetSize(const std::string& strName) const
{
    const auto found = m_mapBlocks.find(strName);
    return found == m_mapBlocks.end() ? 0 : found->second.Size();
}

void CMelticSharedMemory::ReleaseSharedMemory(const std::string& strName)
{
    m_mapBlocks.erase(strName);
}
