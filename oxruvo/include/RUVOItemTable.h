// The item table of a record: lower-case name to an owned byte value.
//
// Records usually hold a handful of items, so they are found by a short scan
// of one array; beyond a few items an open-addressing index over that array
// keeps lookups independent of the item count. The array holds pointers: each
// item stays where it was made, so a pointer to its value survives the growth
// of the table and the removal of other items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "OxRUVODefs.h"

class OXRUVO_API CRUVOItemTable {
public:
    // One item. The value owns its bytes and is always followed by a 0 byte,
    // so every item can also be read as a C string.
    struct ITEM_DATA {
        std::string strName;   // lower case
        std::string strValue;  // any bytes
        std::uint32_t nHash = 0;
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

    // Walks the items in table order.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ITEM_DATA;
        using difference_type = std::ptrdiff_t;
        using pointer = const ITEM_DATA*;
        using reference = const ITEM_DATA&;

        explicit const_iterator(ITEM_DATA* const* pp) : m_pp(pp) {}
        reference operator*() const { return **m_pp; }
        pointer operator->() const { return *m_pp; }
        const_iterator& operator++()
        {
            ++m_pp;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_pp == other.m_pp; }
        bool operator!=(const const_iterator& other) const { return m_pp != other.m_pp; }

    private:
        ITEM_DATA* const* m_pp;
    };

    std::size_t Count() const { return m_nCount; }
    const_iterator begin() const { return const_iterator(m_arItem.data()); }
    const_iterator end() const { return const_iterator(m_arItem.data() + m_nCount); }

private:
    int FindIndex(const char* pszName, std::size_t nNameLength, std::uint32_t nHash) const;
    std::string& AppendSpare();
    void AddSpares(std::size_t nAtLeast);
    void RebuildIndex();
    void IndexInsert(int nItem);

    // The first m_nCount entries are the items; entries after them are spares
    // that keep their buffers, so a record that is reset and refilled (a
    // receiver parsing packet after packet) does not allocate again. Items are
    // reordered only by moving these pointers; the blocks own the items.
    std::vector<ITEM_DATA*> m_arItem;
    std::vector<std::unique_ptr<ITEM_DATA[]>> m_arBlock;
    std::size_t m_nCount = 0;
    std::vector<std::int32_t> m_arIndex;  // empty while the table is small
    // The items of the table as it was before its last Clear stay in order in
    // the first m_nReusable entries, and their names are distinct. While the
    // table is refilled with those same names in that same order, a new name
    // can be no duplicate and needs no lookup. 0 once the order is broken.
    std::size_t m_nReusable = 0;
};
