// CRUVOParser: the message record of the command bus and of the RUVO wire.
//
// A header (sender, target, command, return value) and a table of named byte
// items. Names are case-insensitive; typed values travel as decimal text. The
// text form is the packet text: ruvo://from/to/command[.return]?name:len=value&...
#pragma once

#include <string>

#include "OxRUVODefs.h"
#include "RUVOItemTable.h"

class OXRUVO_API CRUVOParser {
public:
    CRUVOParser();
    CRUVOParser(const char* pszFrom, const char* pszTo, const char* pszCommand);
    // A complete packet text, read up to its 0 byte. Explicit: a buffer of
    // received bytes is no text until its length is known (use the next form).
    explicit CRUVOParser(const char* pszPacket);
    // Received bytes, read as SetPacketData(pData, nLength) reads them.
    CRUVOParser(const char* pData, int nLength);
    CRUVOParser(CRUVOParser& other);
    CRUVOParser(const CRUVOParser& other);
    CRUVOParser(CRUVOParser&& other) noexcept;
    CRUVOParser& operator=(CRUVOParser other);
    virtual ~CRUVOParser();

    void Reset();
    void Clone(CRUVOParser* pSource);
    void SetHeader(std::string strFrom, std::string strTo, std::string strCommand);
    // The same for plain texts; a null text reads as an empty one.
    void SetHeader(const char* pszFrom, const char* pszTo, const char* pszCommand);

    const char* GetNameFrom() const;
    const char* GetNameTo() const;
    const char* GetCommand() const;

    // Return value
    void SetReturn();
    int IsReturnPacket() const;
    void SetReturnInt(int nValue);
    void SetReturnInt64(long long nValue);
    void SetReturnDWORD(DWORD dwValue);
    void SetReturnDWORD64(unsigned long long nValue);
    void SetReturnString(const char* pszValue);
    int GetReturnInt() const;
    long long GetReturnInt64() const;
    DWORD GetReturnDWORD() const;
    unsigned long long GetReturnDWORD64() const;
    const char* GetReturnString() const;

    // Int
    void SetInt(const char* pszName, int nValue);
    void SetIntFormat(const char* pszFormat, int nValue, ...);
    void SetInt(int nIndex, int nValue);
    int GetInt(const char* pszName) const;
    int GetIntFormat(const char* pszFormat, ...) const;
    int GetInt(int nIndex) const;

    // Int64
    void SetInt64(const char* pszName, long long nValue);
    void SetInt64Format(const char* pszFormat, long long nValue, ...);
    void SetInt64(int nIndex, long long nValue);
    long long GetInt64(const char* pszName) const;
    long long GetInt64Format(const char* pszFormat, ...) const;
    long long GetInt64(int nIndex) const;

    // DWORD
    void SetDWORD(const char* pszName, DWORD dwValue);
    void SetDWORDFormat(const char* pszFormat, DWORD dwValue, ...);
    void SetDWORD(int nIndex, DWORD dwValue);
    DWORD GetDWORD(const char* pszName) const;
    DWORD GetDWORDFormat(const char* pszFormat, ...) const;
    DWORD GetDWORD(int nIndex) const;

    // DWORD64
    void SetDWORD64(const char* pszName, unsigned long long nValue);
    void SetDWORD64Format(const char* pszFormat, unsigned long long nValue, ...);
    void SetDWORD64(int nIndex, unsigned long long nValue);
    unsigned long long GetDWORD64(const char* pszName) const;
    unsigned long long GetDWORD64Format(const char* pszFormat, ...) const;
    unsigned long long GetDWORD64(int nIndex) const;

    // String: a null or empty value removes the item.
    void SetString(const char* pszName, const char* pszValue);
    void SetStringFormat(const char* pszFormat, const char* pszValue, ...);
    void SetString(int nIndex, const char* pszValue);
    const char* GetString(const char* pszName) const;
    const char* GetStringFormat(const char* pszFormat, ...) const;
    const char* GetString(int nIndex) const;

    // Data: exactly nLength bytes, 0 bytes allowed.
    void SetData(const char* pszName, const char* pData, int nLength);
    void SetDataFormat(const char* pszFormat, const char* pData, int nLength, ...);
    void SetData(int nIndex, const char* pData, int nLength);
    const char* GetData(const char* pszName, int& nLength) const;
    const char* GetDataFormat(const char* pszFormat, int* pnLength, ...) const;
    const char* GetData(int nIndex, int& nLength) const;

    // Nested record, stored as its packet text.
    void SetRUVOParser(const char* pszName, CRUVOParser* pParser);
    void SetRUVOParserFormat(const char* pszFormat, CRUVOParser* pParser, ...);
    void SetRUVOParser(int nIndex, CRUVOParser* pParser);
    CRUVOParser GetRUVOParser(const char* pszName) const;
    CRUVOParser GetRUVOParserFormat(const char* pszFormat, ...) const;
    CRUVOParser GetRUVOParser(int nIndex) const;

    // Removal
    void DelData(const char* pszName);
    void DelDataFormat(const char* pszFormat, ...);
    void DelData(int nIndex);

    // Number of items the record holds.
    int GetItemCount() const;

    // Packet text
    std::string GetPacketData();
    char* newGetPacketData(int& nLength);
    void deletePacketData(char* pPacket);
    // For a complete packet text: read up to its first 0 byte, never further,
    // so a value that holds 0 bytes needs the counted form below.
    int SetPacketData(const char* pszPacket);
    // For received bytes: never reads beyond nLength bytes. The end of the bytes
    // counts as the terminating 0, which may or may not be included.
    int SetPacketData(const char* pData, int nLength);

protected:
    int _EstimatePacketSize();
    int _GetPacketData(char* pBuffer);
    int _GetDataLength(const char* pszText, char cSeparator);
    int _CharPos(const char* pText, int nLength, char ch);
    void _SetNameFrom(const char* pszText, int nLength);
    void _SetNameTo(const char* pszText, int nLength);
    void _SetCommand(const char* pszText, int nLength);
    void _SetReturn(const char* pszText, int nLength);
    void _SetData(const char* pszName, int nNameLength, const char* pData, int nDataLength);

    std::string m_strFrom;
    std::string m_strTo;
    std::string m_strCommand;
    std::string m_strReturn;
    CRUVOItemTable m_mapData;

private:
    template <bool kBounded>
    int ParsePacket(const char* pText, std::size_t nLimit);
};
