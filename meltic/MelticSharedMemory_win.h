// The named blocks this process has opened, each mapped once and released by
// name. Meltic opens the exchange block Korvane created; it never creates one.
#pragma once

#include "common/win/UniqueAny.h"

#include <cstddef>
#include <map>
#include <string>

class CMelticSharedMemory {
public:
    CMelticSharedMemory() = default;
    ~CMelticSharedMemory();
    CMelticSharedMemory(const CMelticSharedMemory&) = delete;
    CMelticSharedMemory& operator=(const CMelticSharedMemory&) = delete;

    // Maps the existing block of that name for writing; a size of 0 maps the
    // whole block. A block of that name that this process holds is released
    // first. Null when the block does not exist, is smaller than the size, or
    // the size is negative.
    void* OpenSharedMemory(const std::string& strName, long long nSize);

    // The bytes of the held block that may be used (0 for a name not held).
    std::size_t GetSize(const std::string& strName) const;

    // Unmaps and closes the block; a name that is not held is ignored.
    void ReleaseSharedMemory(const std::string& strName);

private:
    // One mapped block: unmapped and closed when it goes, on every path.
    struct Block {
        common::UniqueFileMapping mapping;
        common::UniqueMappedView view;
        std::size_t nSize = 0;
    };

    std::map<std::string, Block> m_mapBlocks;
};
