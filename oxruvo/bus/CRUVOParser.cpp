#include "CRUVOParser.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "oxruvo/bus/RUVOText.h"

using ruvo::kNumberTextSize;

namespace {

// Prefix of every packet. kSchemeLength is its length without the terminator.
const char kScheme[] = "ruvo://";
constexpr std::size_t kSchemeLength = 7;
// Means "the text ended before the separator" in PacketCursor::Find and ReadValueLength.
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// An item name as bytes; built from a plain name, a printf-style format or an index.
class CItemName {
public:
    // Points at the caller's text without copying it, so that text must outlive this object. Null
    // becomes the empty name.
    explicit CItemName(const char* pszName)
        : m_pName(pszName ? pszName : ""), m_nLength(pszName ? std::strlen(pszName) : 0)
    {
    }

    // An index becomes "#" plus its decimal digits: 12 gives "#12" with length 3, and -1 gives
    // "#-1".
    CItemName(int nIndex)
    {
        m_szBuffer[0] = '#';
        const std::to_chars_result r = std::to_chars(m_szBuffer + 1, m_szBuffer + sizeof(m_szBuffer), nIndex);
        m_pName = m_szBuffer;
        m_nLength = static_cast<std::size_t>(r.ptr - m_szBuffer);
    }

    // Formats into the 128-byte buffer first and formats a longer result again into m_strLong. The
    // arguments are copied with va_copy before the first pass so they can be used twice.
    CItemName(const char* pszFormat, va_list args)
    {
        m_pName = m_szBuffer;
        if (!pszFormat)
            return;
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(m_szBuffer, sizeof(m_szBuffer), pszFormat, copy);
        va_end(copy);
        // A null format or a formatting error leaves the empty name.
        if (n < 0)
            return;
        if (static_cast<std::size_t>(n) < sizeof(m_szBuffer)) {
            m_nLength = static_cast<std::size_t>(n);
            return;
        }
        // For a 200-character name, n is 200: the string grows to 201 to hold vsnprintf's
        // terminator and is then cut back to 200.
        m_strLong.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(&m_strLong[0], m_strLong.size(), pszFormat, args);
        m_strLong.resize(static_cast<std::size_t>(n));
        m_pName = m_strLong.c_str();
        m_nLength = m_strLong.size();
    }

    // Not copyable, because m_pName may point into this object's own buffer.
    CItemName(const CItemName&) = delete;
    CItemName& operator=(const CItemName&) = delete;

    const char* Data() const { return m_pName; }
    std::size_t Length() const { return m_nLength; }

private:
    char m_szBuffer[128] = {};
    std::string m_strLong;
    // Points at the caller's text, m_szBuffer or m_strLong. m_nLength counts the bytes of the
    // name.
    const char* m_pName = m_szBuffer;
    std::size_t m_nLength = 0;
};

void LowerInPlace(std::string& str)
{
    for (char& ch : str)
        ch = ruvo::LowerAscii(ch);
}

// Writes no terminator and returns the position after the last byte written.
char* CopyLower(char* pOut, const std::string& str)
{
    for (char ch : str)
        *pOut++ = ruvo::LowerAscii(ch);
    return pOut;
}

// Returned for missing items, so the text getters never return null.
const char g_szEmpty[] = "";

// Shared bodies of the three addressing forms.
const std::string* FindItem(const CRUVOItemTable& table, const CItemName& name)
{
    const CRUVOItemTable::ITEM_DATA* pItem = table.Find(name.Data(), name.Length());
    return pItem ? &pItem->strValue : nullptr;
}

template <typename T>
void StoreNumber(CRUVOItemTable& table, const CItemName& name, T value)
{
    // Stores decimal text: -42 becomes the three bytes "-42".
    char szText[kNumberTextSize];
    const std::size_t n = ruvo::FormatDecimal(szText, value);
    table.Put(name.Data(), name.Length()).assign(szText, n);
}

void StoreString(CRUVOItemTable& table, const CItemName& name, const char* pszValue)
{
    // A null or empty value deletes the item instead of storing an empty one, so SetString(name,
    // "") acts like DelData(name).
    if (!pszValue || !*pszValue)
        table.Remove(name.Data(), name.Length());
    else
        table.Put(name.Data(), name.Length()).assign(pszValue);
}

void StoreData(CRUVOItemTable& table, const CItemName& name, const char* pData, int nLength)
{
    // Unlike StoreString, this always keeps the item. A null pData stores nLength zero bytes, and
    // a length of 0 or below stores an empty value, which the packet writer then skips.
    const std::size_t n = nLength > 0 ? static_cast<std::size_t>(nLength) : 0;
    std::string& strValue = table.Put(name.Data(), name.Length());
    if (pData)
        strValue.assign(pData, n);
    else
        strValue.assign(n, '\0');
}

const char* ReadText(const CRUVOItemTable& table, const CItemName& name)
{
    const std::string* pValue = FindItem(table, name);
    // A missing item reads as "" rather than null.
    return pValue ? pValue->c_str() : g_szEmpty;
}

const char* ReadData(const CRUVOItemTable& table, const CItemName& name, int& nLength)
{
    const std::string* pValue = FindItem(table, name);
    // A missing item reports length 0 along with "".
    nLength = pValue ? static_cast<int>(pValue->size()) : 0;
    return pValue ? pValue->data() : g_szEmpty;
}

int ReadInt(const CRUVOItemTable& table, const CItemName& name)
{
    const std::string* pValue = FindItem(table, name);
    // Each numeric reader gives 0 for a missing item.
    return pValue ? ruvo::ReadInt(pValue->c_str()) : 0;
}

long long ReadInt64(const CRUVOItemTable& table, const CItemName& name)
{
    const std::string* pValue = FindItem(table, name);
    return pValue ? ruvo::ReadInt64(pValue->c_str()) : 0;
}

DWORD ReadDWORD(const CRUVOItemTable& table, const CItemName& name)
{
    const std::string* pValue = FindItem(table, name);
    return pValue ? ruvo::ReadUInt32(pValue->c_str()) : 0;
}

unsigned long long ReadDWORD64(const CRUVOItemTable& table, const CItemName& name)
{
    const std::string* pValue = FindItem(table, name);
    return pValue ? ruvo::ReadUInt64(pValue->c_str()) : 0;
}

}  // namespace

// ---- Construction, copy, reset ----------------------------------------------

CRUVOParser::CRUVOParser() = default;

CRUVOParser::CRUVOParser(const char* pszFrom, const char* pszTo, const char* pszCommand)
{
    SetHeader(pszFrom, pszTo, pszCommand);
}

CRUVOParser::CRUVOParser(const char* pszPacket)
{
    SetPacketData(pszPacket);
}

CRUVOParser::CRUVOParser(const char* pData, int nLength)
{
    SetPacketData(pData, nLength);
}

// Forwards to the const overload, so a non-const source gets the same deep copy.
CRUVOParser::CRUVOParser(CRUVOParser& other) : CRUVOParser(static_cast<const CRUVOParser&>(other)) {}

CRUVOParser::CRUVOParser(const CRUVOParser& other)
    : m_strFrom(other.m_strFrom), m_strTo(other.m_strTo), m_strCommand(other.m_strCommand),
      m_strReturn(other.m_strReturn), m_mapData(other.m_mapData)
{
}

CRUVOParser::CRUVOParser(CRUVOParser&& other) noexcept
    : m_strFrom(std::move(other.m_strFrom)), m_strTo(std::move(other.m_strTo)),
      m_strCommand(std::move(other.m_strCommand)), m_strReturn(std::move(other.m_strReturn)),
      m_mapData(std::move(other.m_mapData))
{
}

CRUVOParser& CRUVOParser::operator=(CRUVOParser other)
{
    // The argument is already a private deep copy; taking over its storage is the clone.
    m_strFrom.swap(other.m_strFrom);
    m_strTo.swap(other.m_strTo);
    m_strCommand.swap(other.m_strCommand);
    m_strReturn.swap(other.m_strReturn);
    std::swap(m_mapData, other.m_mapData);
    return *this;
}

CRUVOParser::~CRUVOParser() = default;

void CRUVOParser::Reset()
{
    m_strFrom.clear();
    m_strTo.clear();
    m_strCommand.clear();
    m_strReturn.clear();
    m_mapData.Clear();
}

void CRUVOParser::Clone(CRUVOParser* pSource)
{
    // Cloning a record into itself changes nothing, and a null source empties this record.
    if (pSource == this)
        return;
    if (!pSource) {
        Reset();
        return;
    }
    m_strFrom = pSource->m_strFrom;
    m_strTo = pSource->m_strTo;
    m_strCommand = pSource->m_strCommand;
    m_strReturn = pSource->m_strReturn;
    m_mapData = pSource->m_mapData;
}

void CRUVOParser::SetHeader(std::string strFrom, std::string strTo, std::string strCommand)
{
    m_strFrom = std::move(strFrom);
    m_strTo = std::move(strTo);
    m_strCommand = std::move(strCommand);
    // Header names are kept lowercase, so "Main" becomes "main". The return text is not touched.
    LowerInPlace(m_strFrom);
    LowerInPlace(m_strTo);
    LowerInPlace(m_strCommand);
}

void CRUVOParser::SetHeader(const char* pszFrom, const char* pszTo, const char* pszCommand)
{
    // Copied first: the texts may be this record's own header fields.
    SetHeader(std::string(pszFrom ? pszFrom : ""), std::string(pszTo ? pszTo : ""),
              std::string(pszCommand ? pszCommand : ""));
}

const char* CRUVOParser::GetNameFrom() const
{
    return m_strFrom.c_str();
}
const char* CRUVOParser::GetNameTo() const
{
    return m_strTo.c_str();
}
const char* CRUVOParser::GetCommand() const
{
    return m_strCommand.c_str();
}

int CRUVOParser::GetItemCount() const
{
    return static_cast<int>(m_mapData.Count());
}

// ---- Return value -------------------------------------------------------------

void CRUVOParser::SetReturn()
{
    // Turns a request header into a reply header: from "a", to "b", command "go" becomes from "b",
    // to "a", command "#go". The return text and the items stay as they are.
    m_strFrom.swap(m_strTo);
    m_strCommand.insert(m_strCommand.begin(), '#');
}

int CRUVOParser::IsReturnPacket() const
{
    // 1 whenever any return text is set, whatever the header holds.
    return m_strReturn.empty() ? 0 : 1;
}

void CRUVOParser::SetReturnInt(int nValue)
{
    char sz[kNumberTextSize];
    // Stored as decimal text, so 42 becomes "42", and every GetReturn form parses that same text.
    m_strReturn.assign(sz, ruvo::FormatDecimal(sz, nValue));
}

void CRUVOParser::SetReturnInt64(long long nValue)
{
    char sz[kNumberTextSize];
    m_strReturn.assign(sz, ruvo::FormatDecimal(sz, nValue));
}

void CRUVOParser::SetReturnDWORD(DWORD dwValue)
{
    char sz[kNumberTextSize];
    m_strReturn.assign(sz, ruvo::FormatDecimal(sz, static_cast<std::uint32_t>(dwValue)));
}

void CRUVOParser::SetReturnDWORD64(unsigned long long nValue)
{
    char sz[kNumberTextSize];
    m_strReturn.assign(sz, ruvo::FormatDecimal(sz, nValue));
}

void CRUVOParser::SetReturnString(const char* pszValue)
{
    // "." and "?" delimit the return value in the packet text.
    m_strReturn.assign(pszValue ? pszValue : "");
    // For example, "3.5?" is stored as "35".
    m_strReturn.erase(
        std::remove_if(m_strReturn.begin(), m_strReturn.end(), [](char ch) { return ch == '.' || ch == '?'; }),
        m_strReturn.end());
}

int CRUVOParser::GetReturnInt() const
{
    return ruvo::ReadInt(m_strReturn.c_str());
}
long long CRUVOParser::GetReturnInt64() const
{
    return ruvo::ReadInt64(m_strReturn.c_str());
}
DWORD CRUVOParser::GetReturnDWORD() const
{
    return ruvo::ReadUInt32(m_strReturn.c_str());
}
unsigned long long CRUVOParser::GetReturnDWORD64() const
{
    return ruvo::ReadUInt64(m_strReturn.c_str());
}
const char* CRUVOParser::GetReturnString() const
{
    return m_strReturn.c_str();
}

// ---- Typed items --------------------------------------------------------------

#define RUVO_FORMAT_NAME(name, last)                                                                                   \
    va_list args;                                                                                                      \
    va_start(args, last);                                                                                              \
    CItemName name(pszFormat, args);                                                                                   \
    va_end(args)

void CRUVOParser::SetInt(const char* pszName, int nValue)
{
    StoreNumber(m_mapData, CItemName(pszName), nValue);
}
void CRUVOParser::SetInt(int nIndex, int nValue)
{
    StoreNumber(m_mapData, CItemName(nIndex), nValue);
}
// The format arguments come after the value, because va_start is anchored at nValue. For example,
// SetIntFormat("row%d", 5, 2) stores 5 under "row2".
void CRUVOParser::SetIntFormat(const char* pszFormat, int nValue, ...)
{
    RUVO_FORMAT_NAME(name, nValue);
    StoreNumber(m_mapData, name, nValue);
}
int CRUVOParser::GetInt(const char* pszName) const
{
    return ReadInt(m_mapData, CItemName(pszName));
}
int CRUVOParser::GetInt(int nIndex) const
{
    return ReadInt(m_mapData, CItemName(nIndex));
}
// Here the arguments follow the format directly.
int CRUVOParser::GetIntFormat(const char* pszFormat, ...) const
{
    RUVO_FORMAT_NAME(name, pszFormat);
    return ReadInt(m_mapData, name);
}

void CRUVOParser::SetInt64(const char* pszName, long long nValue)
{
    StoreNumber(m_mapData, CItemName(pszName), nValue);
}
void CRUVOParser::SetInt64(int nIndex, long long nValue)
{
    StoreNumber(m_mapData, CItemName(nIndex), nValue);
}
void CRUVOParser::SetInt64Format(const char* pszFormat, long long nValue, ...)
{
    RUVO_FORMAT_NAME(name, nValue);
    StoreNumber(m_mapData, name, nValue);
}
long long CRUVOParser::GetInt64(const char* pszName) const
{
    return ReadInt64(m_mapData, CItemName(pszName));
}
long long CRUVOParser::GetInt64(int nIndex) const
{
    return ReadInt64(m_mapData, CItemName(nIndex));
}
long long CRUVOParser::GetInt64Format(const char* pszFormat, ...) const
{
    RUVO_FORMAT_NAME(name, pszFormat);
    return ReadInt64(m_mapData, name);
}

void CRUVOParser::SetDWORD(const char* pszName, DWORD dwValue)
{
    StoreNumber(m_mapData, CItemName(pszName), static_cast<std::uint32_t>(dwValue));
}
void CRUVOParser::SetDWORD(int nIndex, DWORD dwValue)
{
    StoreNumber(m_mapData, CItemName(nIndex), static_cast<std::uint32_t>(dwValue));
}
void CRUVOParser::SetDWORDFormat(const char* pszFormat, DWORD dwValue, ...)
{
    RUVO_FORMAT_NAME(name, dwValue);
    StoreNumber(m_mapData, name, static_cast<std::uint32_t>(dwValue));
}
DWORD CRUVOParser::GetDWORD(const char* pszName) const
{
    return ReadDWORD(m_mapData, CItemName(pszName));
}
DWORD CRUVOParser::GetDWORD(int nIndex) const
{
    return ReadDWORD(m_mapData, CItemName(nIndex));
}
DWORD CRUVOParser::GetDWORDFormat(const char* pszFormat, ...) const
{
    RUVO_FORMAT_NAME(name, pszFormat);
    return ReadDWORD(m_mapData, name);
}

void CRUVOParser::SetDWORD64(const char* pszName, unsigned long long nValue)
{
    StoreNumber(m_mapData, CItemName(pszName), nValue);
}
void CRUVOParser::SetDWORD64(int nIndex, unsigned long long nValue)
{
    StoreNumber(m_mapData, CItemName(nIndex), nValue);
}
void CRUVOParser::SetDWORD64Format(const char* pszFormat, unsigned long long nValue, ...)
{
    RUVO_FORMAT_NAME(name, nValue);
    StoreNumber(m_mapData, name, nValue);
}
unsigned long long CRUVOParser::GetDWORD64(const char* pszName) const
{
    return ReadDWORD64(m_mapData, CItemName(pszName));
}
unsigned long long CRUVOParser::GetDWORD64(int nIndex) const
{
    return ReadDWORD64(m_mapData, CItemName(nIndex));
}
unsigned long long CRUVOParser::GetDWORD64Format(const char* pszFormat, ...) const
{
    RUVO_FORMAT_NAME(name, pszFormat);
    return ReadDWORD64(m_mapData, name);
}

void CRUVOParser::SetString(const char* pszName, const char* pszValue)
{
    StoreString(m_mapData, CItemName(pszName), pszValue);
}
void CRUVOParser::SetString(int nIndex, const char* pszValue)
{
    StoreString(m_mapData, CItemName(nIndex), pszValue);
}
void CRUVOParser::SetStringFormat(const char* pszFormat, const char* pszValue, ...)
{
    RUVO_FORMAT_NAME(name, pszValue);
    StoreString(m_mapData, name, pszValue);
}
const char* CRUVOParser::GetString(const char* pszName) const
{
    return ReadText(m_mapData, CItemName(pszName));
}
const char* CRUVOParser::GetString(int nIndex) const
{
    return ReadText(m_mapData, CItemName(nIndex));
}
const char* CRUVOParser::GetStringFormat(const char* pszFormat, ...) const
{
    RUVO_FORMAT_NAME(name, pszFormat);
    return ReadText(m_mapData, name);
}

void CRUVOParser::SetData(const char* pszName, const char* pData, int nLength)
{
    StoreData(m_mapData, CItemName(pszName), pData, nLength);
}
void CRUVOParser::SetData(int nIndex, const char* pData, int nLength)
{
    StoreData(m_mapData, CItemName(nIndex), pData, nLength);
}
void CRUVOParser::SetDataFormat(const char* pszFormat, const char* pData, int nLength, ...)
{
    // The format arguments follow nLength.
    RUVO_FORMAT_NAME(name, nLength);
    StoreData(m_mapData, name, pData, nLength);
}
const char* CRUVOParser::GetData(const char* pszName, int& nLength) const
{
    return ReadData(m_mapData, CItemName(pszName), nLength);
}
const char* CRUVOParser::GetData(int nIndex, int& nLength) const
{
    return ReadData(m_mapData, CItemName(nIndex), nLength);
}
const char* CRUVOParser::GetDataFormat(const char* pszFormat, int* pnLength, ...) const
{
    RUVO_FORMAT_NAME(name, pnLength);
    int nLength = 0;
    const char* pData = ReadData(m_mapData, name, nLength);
    // pnLength may be null when only the bytes are wanted.
    if (pnLength)
        *pnLength = nLength;
    return pData;
}

// ---- Nested records -----------------------------------------------------------

namespace {

void StoreNested(CRUVOItemTable& table, const CItemName& name, std::string&& strPacket)
{
    table.Put(name.Data(), name.Length()) = std::move(strPacket);
}

}  // namespace

// Writes the inner record into a string sized by its estimate, then trims it to the written length
// minus the terminator. Because the length comes from the writer rather than strlen, 0 bytes
// inside values survive.
#define RUVO_NESTED_PACKET(pParser, strPacket)                                                                         \
    std::string strPacket(static_cast<std::size_t>(pParser->_EstimatePacketSize()), '\0');                             \
    strPacket.resize(static_cast<std::size_t>(pParser->_GetPacketData(&strPacket[0])) - 1)

void CRUVOParser::SetRUVOParser(const char* pszName, CRUVOParser* pParser)
{
    // A null inner record is ignored, and the item keeps its old value.
    if (!pParser)
        return;
    // Written before the item is touched, so a record may store itself.
    RUVO_NESTED_PACKET(pParser, strPacket);
    StoreNested(m_mapData, CItemName(pszName), std::move(strPacket));
}

void CRUVOParser::SetRUVOParser(int nIndex, CRUVOParser* pParser)
{
    if (!pParser)
        return;
    RUVO_NESTED_PACKET(pParser, strPacket);
    StoreNested(m_mapData, CItemName(nIndex), std::move(strPacket));
}

void CRUVOParser::SetRUVOParserFormat(const char* pszFormat, CRUVOParser* pParser, ...)
{
    if (!pParser)
        return;
    RUVO_FORMAT_NAME(name, pParser);
    RUVO_NESTED_PACKET(pParser, strPacket);
    StoreNested(m_mapData, name, std::move(strPacket));
}

CRUVOParser CRUVOParser::GetRUVOParser(const char* pszName) const
{
    CRUVOParser nested;
    int nLength = 0;
    // Parses the stored bytes with the byte-count reader. A missing item gives an empty record,
    // and a malformed one keeps only the fields read before the parse stopped.
    const char* pData = ReadData(m_mapData, CItemName(pszName), nLength);
    nested.SetPacketData(pData, nLength);
    return nested;
}

CRUVOParser CRUVOParser::GetRUVOParser(int nIndex) const
{
    CRUVOParser nested;
    int nLength = 0;
    const char* pData = ReadData(m_mapData, CItemName(nIndex), nLength);
    nested.SetPacketData(pData, nLength);
    return nested;
}

CRUVOParser CRUVOParser::GetRUVOParserFormat(const char* pszFormat, ...) const
{
    RUVO_FORMAT_NAME(name, pszFormat);
    CRUVOParser nested;
    int nLength = 0;
    const char* pData = ReadData(m_mapData, name, nLength);
    nested.SetPacketData(pData, nLength);
    return nested;
}

// ---- Removal ------------------------------------------------------------------

void CRUVOParser::DelData(const char* pszName)
{
    // Removes the item if present, using the same name forms as the setters.
    const CItemName name(pszName);
    m_mapData.Remove(name.Data(), name.Length());
}

void CRUVOParser::DelData(int nIndex)
{
    const CItemName name(nIndex);
    m_mapData.Remove(name.Data(), name.Length());
}

void CRUVOParser::DelDataFormat(const char* pszFormat, ...)
{
    RUVO_FORMAT_NAME(name, pszFormat);
    m_mapData.Remove(name.Data(), name.Length());
}

#undef RUVO_FORMAT_NAME
#undef RUVO_NESTED_PACKET

// ---- Packet text: writing -----------------------------------------------------

int CRUVOParser::_EstimatePacketSize()
{
    // The 12 fixed bytes cover the 7-byte scheme, two '/', an optional '.', '?' and the
    // terminator. Each item adds 34 bytes for '&', ':', '=' and its length digits. For from "a",
    // to "b", command "go" and item "x" = "12", this gives 16 + 37 = 53 for a text of 21 bytes.
    std::size_t nSize = m_strFrom.size() + m_strTo.size() + 8 + m_strCommand.size() + 1 + m_strReturn.size() + 2 + 1;
    for (const CRUVOItemTable::ITEM_DATA& item : m_mapData) {
        // Items with an empty name or value are left out here, exactly as _GetPacketData skips
        // them.
        if (!item.strName.empty() && !item.strValue.empty())
            nSize += item.strName.size() + item.strValue.size() + 34;
    }
    return static_cast<int>(nSize);
}

int CRUVOParser::_GetPacketData(char* pBuffer)
{
    char* p = pBuffer;
    std::memcpy(p, kScheme, kSchemeLength);
    p += kSchemeLength;
    // Header and item names are written lowercase, while values and the return text are copied
    // byte for byte.
    p = CopyLower(p, m_strFrom);
    *p++ = '/';
    p = CopyLower(p, m_strTo);
    *p++ = '/';
    p = CopyLower(p, m_strCommand);
    if (!m_strReturn.empty()) {
        *p++ = '.';
        std::memcpy(p, m_strReturn.data(), m_strReturn.size());
        p += m_strReturn.size();
    }
    *p++ = '?';
    bool bFirst = true;
    for (const CRUVOItemTable::ITEM_DATA& item : m_mapData) {
        if (item.strName.empty() || item.strValue.empty())
            continue;
        if (!bFirst)
            *p++ = '&';
        bFirst = false;
        p = CopyLower(p, item.strName);
        *p++ = ':';
        // The value's decimal byte count lets it hold any bytes, including '&', '=' and 0.
        p = std::to_chars(p, p + kNumberTextSize, static_cast<int>(item.strValue.size())).ptr;
        *p++ = '=';
        std::memcpy(p, item.strValue.data(), item.strValue.size());
        p += item.strValue.size();
    }
    *p++ = '\0';
    return static_cast<int>(p - pBuffer);
}

std::string CRUVOParser::GetPacketData()
{
    std::string strPacket(static_cast<std::size_t>(_EstimatePacketSize()), '\0');
    _GetPacketData(&strPacket[0]);
    // Cut at the first 0 byte, so a value holding a 0 byte ends the string there. newGetPacketData
    // reports the full written length instead.
    strPacket.resize(std::strlen(strPacket.c_str()));
    return strPacket;
}

char* CRUVOParser::newGetPacketData(int& nLength)
{
    // The caller owns the buffer and frees it with deletePacketData. nLength includes the
    // terminator.
    char* pBuffer = new char[static_cast<std::size_t>(_EstimatePacketSize())];
    nLength = _GetPacketData(pBuffer);
    return pBuffer;
}

void CRUVOParser::deletePacketData(char* pPacket)
{
    delete[] pPacket;
}

// ---- Packet text: reading -----------------------------------------------------

namespace {

// The text being read: its end is the first 0 byte, or (bounded) the end of the
// received bytes, whichever comes first.
template <bool kBounded>
struct PacketCursor {
    const char* pText;
    std::size_t nLimit;

    // In the bounded form the limit is tested before the byte is read, so no byte at or past
    // nLimit is touched.
    bool AtEnd(std::size_t i) const { return (kBounded && i >= nLimit) || pText[i] == '\0'; }

    // Offset of the first cSeparator at or after i, or kNotFound when the text ends first.
    std::size_t Find(std::size_t i, char cSeparator) const
    {
        for (; !AtEnd(i); ++i) {
            if (pText[i] == cSeparator)
                return i;
        }
        return kNotFound;
    }
};

// The value length that starts at i, right after an item's ":", up to the next
// "=", read as atoi reads it. Writers put plain digits there, which are read in
// the same pass that finds the "="; anything else (blanks, a sign, more digits
// than an int holds) takes the general reader. Gives the offset of the "=", or
// kNotFound when the text ends first.
template <bool kBounded>
std::size_t ReadValueLength(const PacketCursor<kBounded>& text, std::size_t i, int& nLength)
{
    // At most nine digits fit an unsigned without overflow (up to 999999999). A tenth digit sends
    // the text to the general reader.
    constexpr std::size_t kMaxPlainDigits = 9;
    const std::size_t nStart = i;
    unsigned nValue = 0;
    for (; !text.AtEnd(i) && i - nStart < kMaxPlainDigits; ++i) {
        const unsigned nDigit = static_cast<unsigned char>(text.pText[i]) - static_cast<unsigned>('0');
        if (nDigit > 9)
            break;
        nValue = nValue * 10 + nDigit;
    }
    // "12=" gives nLength 12 and returns the offset of '='. Text such as "12x=" or an empty "="
    // falls to the general reader.
    if (i != nStart && !text.AtEnd(i) && text.pText[i] == '=') {
        nLength = static_cast<int>(nValue);
        return i;
    }
    const std::size_t nEqual = text.Find(i, '=');
    if (nEqual != kNotFound)
        nLength = ruvo::ReadInt(text.pText + nStart, text.pText + nEqual);
    return nEqual;
}

}  // namespace

int CRUVOParser::SetPacketData(const char* pszPacket)
{
    // Reads up to the first 0 byte. The limit is not used in this form.
    return ParsePacket<false>(pszPacket, kNotFound);
}

int CRUVOParser::SetPacketData(const char* pData, int nLength)
{
    // A length of 0 or below makes an empty limit, so the parse fails at once with 0.
    return ParsePacket<true>(pData, nLength > 0 ? static_cast<std::size_t>(nLength) : 0);
}

// One pass over the text. With kBounded the end of the nLimit bytes acts as the
// terminating 0 and nothing past it is read; without it the text ends at its
// first 0 byte. A value length that does not fit the remaining bytes (or is
// negative) ends the parse with 0.
template <bool kBounded>
int CRUVOParser::ParsePacket(const char* pText, std::size_t nLimit)
{
    // Reset comes first, so after a failed parse the record holds the fields read before the
    // failure, not its old contents.
    Reset();
    if (!pText)
        return 0;
    const PacketCursor<kBounded> text{pText, nLimit};

    for (std::size_t i = 0; i < kSchemeLength; ++i) {
        if (text.AtEnd(i) || pText[i] != kScheme[i])
            return 0;
    }

    std::size_t nPos = kSchemeLength;
    if (text.AtEnd(nPos))
        return 0;
    std::size_t nSep = text.Find(nPos, '/');
    if (nSep == kNotFound)
        return 0;
    _SetNameFrom(pText + nPos, static_cast<int>(nSep - nPos));

    nPos = nSep + 1;
    if (text.AtEnd(nPos))
        return 0;
    nSep = text.Find(nPos, '/');
    if (nSep == kNotFound)
        return 0;
    _SetNameTo(pText + nPos, static_cast<int>(nSep - nPos));

    nPos = nSep + 1;
    if (text.AtEnd(nPos))
        return 0;
    const std::size_t nQuery = text.Find(nPos, '?');
    if (nQuery == kNotFound)
        return 0;
    // The command is split at its first '.': "go.7" gives command "go" and return text "7".
    // Without a '.', the return text stays empty.
    const int nDot = _CharPos(pText + nPos, static_cast<int>(nQuery - nPos), '.');
    if (nDot < 0) {
        _SetCommand(pText + nPos, static_cast<int>(nQuery - nPos));
    } else {
        _SetCommand(pText + nPos, nDot);
        const std::size_t nReturn = nPos + static_cast<std::size_t>(nDot) + 1;
        _SetReturn(pText + nReturn, static_cast<int>(nQuery - nReturn));
    }

    nPos = nQuery + 1;
    for (;;) {
        // A text that ends right after '?', or right after the byte that follows a value, returns
        // 0 even though the header is already set.
        if (text.AtEnd(nPos))
            return 0;
        const std::size_t nColon = text.Find(nPos, ':');
        if (nColon == kNotFound || text.AtEnd(nColon + 1))
            return 0;
        int nValueLength = 0;
        const std::size_t nEqual = ReadValueLength(text, nColon + 1, nValueLength);
        if (nEqual == kNotFound)
            return 0;
        const std::size_t nValue = nEqual + 1;
        if (nValueLength < 0)
            return 0;
        // With nLimit 20 and a value starting at offset 18, a length of 2 fits and a length of 3
        // fails.
        if (kBounded && static_cast<std::size_t>(nValueLength) > nLimit - nValue)
            return 0;
        // A terminated text ends at its first 0: a value that claims that byte
        // or more runs past the text.
        if (!kBounded && std::memchr(pText + nValue, '\0', static_cast<std::size_t>(nValueLength)))
            return 0;
        // Item names are kept as written, not lowered.
        _SetData(pText + nPos, static_cast<int>(nColon - nPos), pText + nValue, nValueLength);
        const std::size_t nNext = nValue + static_cast<std::size_t>(nValueLength);
        // Success needs a value that ends exactly at the end of the text. Otherwise the single
        // byte after the value is skipped as the separator, whatever it is.
        if (text.AtEnd(nNext))
            return 1;
        nPos = nNext + 1;
    }
}

int CRUVOParser::_GetDataLength(const char* pszText, char cSeparator)
{
    // Gives the offset of the first cSeparator in a 0-terminated text, for example 2 for "ab/c"
    // and '/'. Gives -1 for a null or empty text or when the separator is absent.
    if (!pszText || !*pszText)
        return -1;
    for (const char* p = pszText; *p; ++p) {
        if (*p == cSeparator)
            return static_cast<int>(p - pszText);
    }
    return -1;
}

int CRUVOParser::_CharPos(const char* pText, int nLength, char ch)
{
    if (!pText || nLength <= 0)
        return -1;
    // Searches all nLength bytes without stopping at 0 bytes. Gives -1 when ch is absent or the
    // length is not positive.
    const void* pFound = std::memchr(pText, ch, static_cast<std::size_t>(nLength));
    return pFound ? static_cast<int>(static_cast<const char*>(pFound) - pText) : -1;
}

namespace {

void AssignField(std::string& strField, const char* pszText, int nLength, bool bLower)
{
    // A null text clears the field, and a negative length reads up to the terminator. bLower is
    // set for the three header names and not for the return text.
    if (!pszText)
        strField.clear();
    else if (nLength < 0)
        strField.assign(pszText);
    else
        strField.assign(pszText, static_cast<std::size_t>(nLength));
    if (bLower)
        LowerInPlace(strField);
}

}  // namespace

void CRUVOParser::_SetNameFrom(const char* pszText, int nLength)
{
    AssignField(m_strFrom, pszText, nLength, true);
}
void CRUVOParser::_SetNameTo(const char* pszText, int nLength)
{
    AssignField(m_strTo, pszText, nLength, true);
}
void CRUVOParser::_SetCommand(const char* pszText, int nLength)
{
    AssignField(m_strCommand, pszText, nLength, true);
}
void CRUVOParser::_SetReturn(const char* pszText, int nLength)
{
    AssignField(m_strReturn, pszText, nLength, false);
}

void CRUVOParser::_SetData(const char* pszName, int nNameLength, const char* pData, int nDataLength)
{
    // A null name stores nothing, and a negative name length measures up to the terminator. Null
    // data or a length of 0 or below leaves the item present with an empty value.
    if (!pszName)
        return;
    const std::size_t nName = nNameLength < 0 ? std::strlen(pszName) : static_cast<std::size_t>(nNameLength);
    std::string& strValue = m_mapData.Put(pszName, nName);
    if (pData && nDataLength > 0)
        strValue.assign(pData, static_cast<std::size_t>(nDataLength));
    else
        strValue.clear();
}
