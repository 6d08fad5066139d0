// The item table of a record: lower-case name to an owned byte value.
//
// Records usually hold a handful of items, so they are kept in one contiguous
// array and found by a short scan; beyond a few items an open-addressing index
// over that array keeps lookups independent of the item count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "OxRUVODefs.h"

class OXRUVO_API CRUVOItemTable
{
public:
    // One item. The value owns its bytes and is always followed by a 0 byte,
    // so every item can also be read as a C string.
    struct ITEM_DATA
    {
        std::string strName;   // lower case
        std::string strValue;  // any bytes
        std::uint32_t nHash;
    };

    // Lookup by a name of any case.
    const ITEM_DATA* Find(const char* pszName, std::size_t nNameLength) const;
    // The value slot for a name (lower-cased here): the existing item's, or a new empty one.
    std::string& Put(const char* pszName, std::size_t nNameLength);
    bool Remove(const char* pszName, std::size_t nNameLength);
    // Keeps the storage, so a reused record does not allocate again.
    void Clear();

    CRUVOItemTable() = default;
    CRUVOItemTable(const CRUVOItemTable& other);
    // The table moved from is left empty.
    CRUVOItemTable(CRUVOItemTable&& other) noexcept;
    CRUVOItemTable& operator=(const CRUVOItemTable& other);
    CRUVOItemTable& operator=(CRUVOItemTable&& other) noexcept;

    std::size_t Count() const { return m_nCount; }
    const ITEM_DATA* begin() const { return m_arItem.data(); }
    const ITEM_DATA* end() const { return m_arItem.data() + m_nCount; }

private:
    int FindIndex(const char* pszName, std::size_t nNameLength, std::uint32_t nHash) const;
    std::string& AppendSpare();
    void RebuildIndex();
    void IndexInsert(int nItem);

    // The first m_nCount entries are the items; entries after them are spares
    // that keep their buffers, so a record that is reset and refilled (a
    // receiver parsing packet after packet) does not allocate again.
    std::vector<ITEM_DATA> m_arItem;
    std::size_t m_nCount = 0;
    std::vector<std::int32_t> m_arIndex;  // empty while the table is small
    // The items of the table as it was before its last Clear stay in order in
    // the first m_nReusable entries, and their names are distinct. While the
    // table is refilled with those same names in that same order, a new name
    // can be no duplicate and needs no lookup. 0 once the order is broken.
    std::size_t m_nReusable = 0;
};
