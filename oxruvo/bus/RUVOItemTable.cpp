#include "RUVOItemTable.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "oxruvo/bus/RUVOText.h"

namespace {

// Up to this many items a scan beats hashing into a separate index.
constexpr std::size_t kLinearLimit = 8;

// FNV-1a over the lower-cased bytes, so any spelling of a name hashes alike.
std::uint32_t HashName(const char* pszName, std::size_t nLength)
{
    std::uint32_t nHash = 2166136261u;
    for (std::size_t i = 0; i < nLength; ++i) {
        nHash ^= static_cast<unsigned char>(ruvo::LowerAscii(pszName[i]));
        nHash *= 16777619u;
    }
    return nHash;
}

bool SameName(const std::string& strStored, const char* pszName, std::size_t nLength)
{
    if (strStored.size() != nLength)
        return false;
    for (std::size_t i = 0; i < nLength; ++i) {
        if (strStored[i] != ruvo::LowerAscii(pszName[i]))
            return false;
    }
    return true;
}

}  // namespace

CRUVOItemTable::CRUVOItemTable(const CRUVOItemTable& other) : m_nCount(other.m_nCount), m_arIndex(other.m_arIndex)
{
    AddSpares(other.m_nCount);
    for (std::size_t i = 0; i < m_nCount; ++i)
        *m_arItem[i] = *other.m_arItem[i];
}

CRUVOItemTable::CRUVOItemTable(CRUVOItemTable&& other) noexcept
    : m_arItem(std::move(other.m_arItem)), m_arBlock(std::move(other.m_arBlock)), m_nCount(other.m_nCount),
      m_arIndex(std::move(other.m_arIndex)), m_nReusable(other.m_nReusable)
{
    other.m_arItem.clear();
    other.m_arBlock.clear();
    other.m_arIndex.clear();
    other.m_nCount = 0;
    other.m_nReusable = 0;
}

CRUVOItemTable& CRUVOItemTable::operator=(const CRUVOItemTable& other)
{
    if (this == &other)
        return *this;
    if (m_arItem.size() < other.m_nCount)
        AddSpares(other.m_nCount - m_arItem.size());
    for (std::size_t i = 0; i < other.m_nCount; ++i)
        *m_arItem[i] = *other.m_arItem[i];
    m_nCount = other.m_nCount;
    m_arIndex = other.m_arIndex;
    m_nReusable = 0;
    return *this;
}

CRUVOItemTable& CRUVOItemTable::operator=(CRUVOItemTable&& other) noexcept
{
    if (this == &other)
        return *this;
    m_arItem = std::move(other.m_arItem);
    m_arBlock = std::move(other.m_arBlock);
    m_arIndex = std::move(other.m_arIndex);
    m_nCount = other.m_nCount;
    m_nReusable = other.m_nReusable;
    other.m_arItem.clear();
    other.m_arBlock.clear();
    other.m_arIndex.clear();
    other.m_nCount = 0;
    other.m_nReusable = 0;
    return *this;
}

// Adds at least nAtLeast spare items, in one block that at least doubles the
// table, so a growing table allocates rarely.
void CRUVOItemTable::AddSpares(std::size_t nAtLeast)
{
    if (nAtLeast == 0)
        return;
    constexpr std::size_t kFirstBlock = 4;
    const std::size_t nBlock = std::max(nAtLeast, std::max(kFirstBlock, m_arItem.size()));
    m_arBlock.emplace_back(new ITEM_DATA[nBlock]);
    ITEM_DATA* pBlock = m_arBlock.back().get();
    m_arItem.reserve(m_arItem.size() + nBlock);
    for (std::size_t i = 0; i < nBlock; ++i)
        m_arItem.push_back(pBlock + i);
}

int CRUVOItemTable::FindIndex(const char* pszName, std::size_t nNameLength, std::uint32_t nHash) const
{
    if (m_arIndex.empty()) {
        for (std::size_t i = 0; i < m_nCount; ++i) {
            const ITEM_DATA& item = *m_arItem[i];
            if (item.nHash == nHash && SameName(item.strName, pszName, nNameLength))
                return static_cast<int>(i);
        }
        return -1;
    }
    const std::size_t nMask = m_arIndex.size() - 1;
    for (std::size_t nSlot = nHash & nMask;; nSlot = (nSlot + 1) & nMask) {
        const std::int32_t nItem = m_arIndex[nSlot];
        if (nItem < 0)
            return -1;
        const ITEM_DATA& item = *m_arItem[static_cast<std::size_t>(nItem)];
        if (item.nHash == nHash && SameName(item.strName, pszName, nNameLength))
            return nItem;
    }
}

const CRUVOItemTable::ITEM_DATA* CRUVOItemTable::Find(const char* pszName, std::size_t nNameLength) const
{
    const int nItem = FindIndex(pszName, nNameLength, HashName(pszName, nNameLength));
    return nItem < 0 ? nullptr : m_arItem[static_cast<std::size_t>(nItem)];
}

std::string& CRUVOItemTable::Put(const char* pszName, std::size_t nNameLength)
{
    // A receiver parses one kind of packet after another: the next spare
    // usually held this very name, and then no earlier item can hold it.
    if (m_nCount < m_nReusable && SameName(m_arItem[m_nCount]->strName, pszName, nNameLength))
        return AppendSpare();
    m_nReusable = 0;

    const std::uint32_t nHash = HashName(pszName, nNameLength);
    const int nFound = FindIndex(pszName, nNameLength, nHash);
    if (nFound >= 0)
        return m_arItem[static_cast<std::size_t>(nFound)]->strValue;

    if (m_nCount == m_arItem.size())
        AddSpares(1);
    ITEM_DATA& item = *m_arItem[m_nCount];
    if (item.nHash != nHash || !SameName(item.strName, pszName, nNameLength)) {
        item.strName.assign(pszName, nNameLength);
        for (char& ch : item.strName)
            ch = ruvo::LowerAscii(ch);
        item.nHash = nHash;
    }
    return AppendSpare();
}

// Makes the entry after the last item (its name already set) an item.
std::string& CRUVOItemTable::AppendSpare()
{
    ITEM_DATA& item = *m_arItem[m_nCount++];
    item.strValue.clear();
    if (m_nCount > kLinearLimit) {
        if (m_arIndex.size() < m_nCount * 2)
            RebuildIndex();
        else
            IndexInsert(static_cast<int>(m_nCount - 1));
    }
    return item.strValue;
}

bool CRUVOItemTable::Remove(const char* pszName, std::size_t nNameLength)
{
    const int nFound = FindIndex(pszName, nNameLength, HashName(pszName, nNameLength));
    if (nFound < 0)
        return false;
    const std::size_t nLast = m_nCount - 1;
    // Only the pointers move: the last item fills the gap, and the removed one
    // becomes the first spare.
    if (static_cast<std::size_t>(nFound) != nLast)
        std::swap(m_arItem[static_cast<std::size_t>(nFound)], m_arItem[nLast]);
    --m_nCount;
    m_nReusable = 0;
    // Removal is rare; rebuilding keeps the probe sequences free of tombstones.
    if (m_nCount > kLinearLimit)
        RebuildIndex();
    else
        m_arIndex.clear();
    return true;
}

void CRUVOItemTable::Clear()
{
    // The items cleared become the reusable spares: in place, names distinct.
    m_nReusable = m_nCount;
    m_nCount = 0;
    m_arIndex.clear();
}

void CRUVOItemTable::RebuildIndex()
{
    std::size_t nSize = 16;
    while (nSize < m_nCount * 4)
        nSize *= 2;
    m_arIndex.assign(nSize, -1);
    for (std::size_t i = 0; i < m_nCount; ++i)
        IndexInsert(static_cast<int>(i));
}

void CRUVOItemTable::IndexInsert(int nItem)
{
    const std::size_t nMask = m_arIndex.size() - 1;
    std::size_t nSlot = m_arItem[static_cast<std::size_t>(nItem)]->nHash & nMask;
    while (m_arIndex[nSlot] >= 0)
        nSlot = (nSlot + 1) & nMask;
    m_arIndex[nSlot] = nItem;
}
