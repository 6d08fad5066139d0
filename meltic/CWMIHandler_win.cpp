/*
 * Turns WMI answers into text: Connect sets up the locator and service proxy, Query starts a
 * forward-only enumeration of the stored class and ReadInstances pulls one instance at a time
 * under a deadline. Each instance gets a unique name from its Name property, and ReadInstance
 * stores every non-system property as "<name>#<property>" in both the ordered entry list and the
 * value map. VariantToText and the helpers above it convert scalars, arrays and nested variants.
 * Connect and Query both clear earlier results, so values from an earlier query never mix with a
 * new one.
 */
#include "meltic/CWMIHandler_win.h"

#include "common/text/DebugTrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using common::AllocBstr;
using common::ComPtr;
using common::SafeArrayAccess;
using common::UniqueSafeArray;
using common::Variant;

namespace {

// Measures the wide length first, then converts into a buffer of that size; empty input returns
// early because a zero-length conversion reports failure.
std::wstring ToWide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

// Converts exactly length characters, so embedded nulls in a BSTR are kept; a null pointer or zero
// length gives the empty text.
std::string ToAnsi(const wchar_t* text, std::size_t length)
{
    if (!text || length == 0)
        return std::string();
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), &ansi[0], bytes, nullptr, nullptr);
    return ansi;
}

std::string BstrToAnsi(BSTR text)
{
    return ToAnsi(text, text ? SysStringLen(text) : 0);
}

// A Windows long is 32-bit, so the longest result, "-2147483648", fits in 16 chars.
std::string FormatSigned(long value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%ld", value);
    return text;
}

std::string FormatUnsigned(unsigned long value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%lu", value);
    return text;
}

// Two passes: the first measures, the second writes with room for the terminator, which resize
// then drops. %f always gives six decimals: 1.5 becomes "1.500000".
std::string FormatReal(double value)
{
    const int length = std::snprintf(nullptr, 0, "%f", value);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), "%f", value);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The size of one element of each type the conversion knows; 0 for the others.
std::size_t ElementSize(VARTYPE type)
{
    // ArrayToText refuses any element type that gives 0 here, so only these types are ever read
    // out of array memory.
    switch (type) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
        return 4;
    case VT_R8:
        return 8;
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_LPSTR:
        return sizeof(char*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

// One value of a known type read from where a VARIANT or an array keeps it.
std::string ScalarToText(VARTYPE type, const void* data)
{
    // data points at the value's storage in a VARIANT union or an array element; the default case
    // reads nothing, so it may be nullptr.
    switch (type) {
    case VT_NULL:
        return std::string();
    case VT_I1:
        return FormatSigned(*static_cast<const signed char*>(data));
    case VT_I2:
        return FormatSigned(*static_cast<const SHORT*>(data));
    case VT_I4:
        return FormatSigned(*static_cast<const LONG*>(data));
    case VT_UI1:
        return FormatUnsigned(*static_cast<const BYTE*>(data));
    case VT_UI2:
        return FormatUnsigned(*static_cast<const USHORT*>(data));
    case VT_UI4:
        return FormatUnsigned(*static_cast<const ULONG*>(data));
    case VT_R4:
        return FormatReal(*static_cast<const FLOAT*>(data));
    case VT_R8:
        return FormatReal(*static_cast<const DOUBLE*>(data));
    case VT_BOOL:
        return *static_cast<const VARIANT_BOOL*>(data) == VARIANT_TRUE ? "1" : "0";
    case VT_BSTR:
        return BstrToAnsi(*static_cast<const BSTR*>(data));
    // An LPSTR is already ANSI, so it is copied as it stands.
    case VT_LPSTR: {
        const char* text = *static_cast<char* const*>(data);
        return text ? std::string(text) : std::string();
    }
    case VT_VARIANT:
        // Reached from arrays of VARIANT; each element is converted by its own type.
        return CWMIHandler::VariantToText(*static_cast<const VARIANT*>(data));
    default:
        DebugTrace("CWMIHandler::Query >> %X", static_cast<unsigned>(type));
        return std::string();
    }
}

// Every element of the array, in storage order, joined with ",".
std::string ArrayToText(VARTYPE elementType, SAFEARRAY* psa)
{
    // The element size must match the array's own, or stepping by elementSize would read past or
    // between elements.
    const std::size_t elementSize = ElementSize(elementType);
    if (!psa || elementSize == 0 || SafeArrayGetElemsize(psa) != elementSize) {
        DebugTrace("CWMIHandler::Query >> %X", static_cast<unsigned>(VT_ARRAY | elementType));
        return std::string();
    }
    // The element count is the product of every dimension: a 2 x 3 array gives 6, joined in
    // storage order; an array with no dimensions gives 0.
    std::size_t count = psa->cDims > 0 ? 1 : 0;
    for (UINT dim = 0; dim < psa->cDims; ++dim)
        count *= psa->rgsabound[dim].cElements;
    const SafeArrayAccess access(psa);
    if (!access.data())
        return std::string();
    const auto* elements = static_cast<const unsigned char*>(access.data());
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        text += ScalarToText(elementType, elements + i * elementSize);
    }
    return text;
}

// Example: "  C:\r\n" becomes "C:"; all blanks gives the empty text.
std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// WMI hands unsigned 32-bit properties over as signed VT_I4; the property's own
// type tells them apart, so the largest values are not shown as negative ones.
void MarkUnsigned32(VARIANT& value, CIMTYPE cimType)
{
    // Example: a UINT32 of 4294967295 arrives as VT_I4 -1; retagged as VT_UI4 it is shown as
    // "4294967295". The array case retags the SAFEARRAY the same way.
    if (cimType == CIM_UINT32 && V_VT(&value) == VT_I4)
        V_VT(&value) = VT_UI4;
    else if (cimType == (CIM_UINT32 | CIM_FLAG_ARRAY) && V_VT(&value) == (VT_ARRAY | VT_I4))
        V_VT(&value) = VT_ARRAY | VT_UI4;
}

}  // namespace

// Asks for connect-level authentication and identify impersonation for the whole process.
CWMIHandler::CWMIHandler()
{
    // Fails harmlessly when the process's security is already set.
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IDENTIFY, nullptr,
                         EOAC_NONE, nullptr);
}

CWMIHandler::~CWMIHandler() = default;

void CWMIHandler::ClearResults()
{
    m_arrInstanceNames.clear();
    m_arrPropertyNames.clear();
    m_arrEntries.clear();
    m_mapValues.clear();
    m_setUsedInstanceNames.clear();
    m_mapStarsTaken.clear();
}

void CWMIHandler::ReleaseConnection()
{
    m_pServices.reset();
    m_pLocator.reset();
}

std::string CWMIHandler::GetValue(const std::string& strEntryKey) const
{
    const auto found = m_mapValues.find(strEntryKey);
    return found == m_mapValues.end() ? std::string() : found->second;
}

// Results and the old connection go first, so a failed Connect leaves nothing that Query could
// use.
HRESULT CWMIHandler::Connect(const std::string& strNamespace, const std::string& strClassName,
                             const std::string& strUser, const std::string& strPassword)
{
    ClearResults();
    ReleaseConnection();
    m_strNamespace = strNamespace;
    m_strClassName = strClassName;
    m_strUser = strUser;
    m_strPassword = strPassword;

    HRESULT hr =
        CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, m_pLocator.put_void());
    if (FAILED(hr)) {
        m_strLastError = "Failed to create IWbemLocator object.";
        return hr;
    }

    const common::UniqueBstr bstrNamespace = AllocBstr(ToWide(m_strNamespace));
    // Credentials are passed only when user and password are both given; null BSTRs make WMI
    // connect as the current user.
    const bool bWithCredentials = !m_strUser.empty() && !m_strPassword.empty();
    const common::UniqueBstr bstrUser = bWithCredentials ? AllocBstr(ToWide(m_strUser)) : common::UniqueBstr();
    const common::UniqueBstr bstrPassword = bWithCredentials ? AllocBstr(ToWide(m_strPassword)) : common::UniqueBstr();
    // Without this flag a WMI service that does not answer holds the call for ever.
    hr = m_pLocator->ConnectServer(bstrNamespace.get(), bstrUser.get(), bstrPassword.get(), nullptr,
                                   WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr, m_pServices.put());
    if (FAILED(hr)) {
        m_pServices.reset();
        m_strLastError = "Failed to connect server.";
        return hr;
    }

    // Sets impersonation on the service proxy; when this fails the connection is kept but the
    // failing HRESULT is returned with its error text.
    hr = CoSetProxyBlanket(m_pServices.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr))
        m_strLastError = "Can not set proxy blank.";
    return hr;
}

int CWMIHandler::Query()
{
    ClearResults();
    // Without a locator Connect never got that far, and its error text is already set.
    if (!m_pLocator)
        return 0;
    if (!m_pServices) {
        m_strLastError = "Invalid argument";
        return 0;
    }

    ComPtr<IEnumWbemClassObject> pEnumerator;
    const common::UniqueBstr bstrClass = AllocBstr(ToWide(m_strClassName));
    const HRESULT hr = m_pServices->CreateInstanceEnum(
        bstrClass.get(), WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr, pEnumerator.put());
    if (FAILED(hr) || !pEnumerator) {
        m_strLastError = "Could not enumerate " + m_strClassName + " instances.";
        return 0;
    }
    // Uses the set deadline when there is one, otherwise a default budget counted from now.
    return ReadInstances(pEnumerator.get(),
                         m_deadline ? *m_deadline : meltic::CDeadline(GetTickCount(), kDefaultQueryTimeLimitMs));
}

// Returns 1 when the enumerator ends, fails or the entry limit is reached, and 0 only on time-out,
// with every result cleared.
int CWMIHandler::ReadInstances(IEnumWbemClassObject* pEnumerator, const meltic::CDeadline& deadline)
{
    ClearResults();
    for (;;) {
        const std::uint32_t remainingMs = deadline.RemainingMs(GetTickCount());
        if (remainingMs == 0) {
            // Half an answer would read as the whole one: give none.
            ClearResults();
            m_strLastError = "Timed out enumerating " + m_strClassName + " instances.";
            DebugTrace("CWMIHandler::Query >> %s (%u ms)", m_strLastError.c_str(),
                       static_cast<unsigned>(deadline.BudgetMs()));
            return 0;
        }
        ComPtr<IWbemClassObject> pInstance;
        ULONG returned = 0;
        // A time-out above LONG_MAX would read as WBEM_INFINITE.
        const long timeoutMs = static_cast<long>(std::min<std::uint32_t>(remainingMs, 0x7FFFFFFF));
        // Each wait is bounded by what is left of the deadline, so one slow Next cannot outlast
        // it.
        const HRESULT hr = pEnumerator->Next(timeoutMs, 1, pInstance.put(), &returned);
        if (hr == WBEM_S_TIMEDOUT && returned == 0)
            continue;  // nothing yet; the deadline decides
        if (FAILED(hr) || returned == 0 || !pInstance)
            break;
        const std::string strName = UniqueInstanceName(pInstance.get());
        m_arrInstanceNames.push_back(strName);
        ReadInstance(pInstance.get(), strName);
        // Checked only after a whole instance is read, so the entries can exceed the limit by up
        // to one instance's properties.
        if (m_nEntryLimit > 0 && m_arrEntries.size() >= m_nEntryLimit) {
            DebugTrace("CWMIHandler::Query >> %u entries, as many as the answer holds; the rest is not read",
                       static_cast<unsigned>(m_arrEntries.size()));
            break;
        }
    }
    return 1;
}

// An instance without a usable Name gets the empty name, which is made unique with stars like any
// other.
std::string CWMIHandler::UniqueInstanceName(IWbemClassObject* pInstance)
{
    std::string strName;
    Variant name;
    if (SUCCEEDED(pInstance->Get(L"Name", 0, name.ptr(), nullptr, nullptr)) && V_VT(&name.get()) != VT_NULL &&
        V_VT(&name.get()) != VT_EMPTY)
        strName = Trim(VariantToText(name.get()));
    // Stars already known to be taken for this name, so that many instances of
    // one name do not each try every shorter name again.
    std::size_t& stars = m_mapStarsTaken[strName];
    std::string strUnique = strName + std::string(stars, '*');
    // Example: "A*", then "A", then "A" again gives "A*", "A", and, since "A*" is taken, "A**";
    // the count for "A" ends at 3 so a fourth "A" starts at "A***".
    while (!m_setUsedInstanceNames.insert(strUnique).second) {
        strUnique += '*';
        ++stars;
    }
    ++stars;
    return strUnique;
}

void CWMIHandler::ReadInstance(IWbemClassObject* pInstance, const std::string& strInstanceName)
{
    // Non-system properties only (WBEM_FLAG_NONSYSTEM_ONLY with the propagation bits).
    UniqueSafeArray names;
    // A nonzero result or no array means the instance adds no entries but still keeps its name.
    if (pInstance->GetNames(nullptr, 0x70, nullptr, names.put()) != 0 || !names.get())
        return;

    std::vector<std::wstring> properties;
    {
        // If the bound calls fail, upper stays below lower and no names are copied.
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(names.get(), 1, &lower);
        SafeArrayGetUBound(names.get(), 1, &upper);
        const SafeArrayAccess access(names.get());
        if (!access.data())
            return;
        const BSTR* elements = static_cast<const BSTR*>(access.data());
        for (LONG i = 0; i <= upper - lower; ++i)
            properties.emplace_back(elements[i] ? elements[i] : L"", elements[i] ? SysStringLen(elements[i]) : 0);
    }
    // The names are copied out first so the array can be released before the properties are read.
    names.reset();

    // Only the first instance that lists any property fills the property names; later ones add
    // entries and values only.
    const bool bFirstListing = m_arrPropertyNames.empty();
    for (const std::wstring& property : properties) {
        Variant value;
        CIMTYPE cimType = CIM_EMPTY;
        pInstance->Get(property.c_str(), 0, value.ptr(), &cimType, nullptr);
        MarkUnsigned32(value.get(), cimType);
        const std::string strProperty = ToAnsi(property.data(), property.size());
        if (bFirstListing)
            m_arrPropertyNames.push_back(strProperty);
        std::string strKey = strInstanceName + "#" + strProperty;
        m_mapValues[strKey] = VariantToText(value.get());
        m_arrEntries.push_back(std::move(strKey));
    }
}

// Scalar values sit at the start of the VARIANT union, which V_UI1 addresses for every listed
// type. A by-reference array passes its full type to ScalarToText, whose default case traces it
// and gives the empty text.
std::string CWMIHandler::VariantToText(const VARIANT& value)
{
    const VARTYPE type = V_VT(&value);
    if (type & VT_ARRAY)
        return (type & VT_BYREF) ? ScalarToText(type, nullptr) : ArrayToText(type & VT_TYPEMASK, V_ARRAY(&value));
    switch (type) {
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_BSTR:
    case VT_LPSTR:
        return ScalarToText(type, &V_UI1(&value));
    default:
        return ScalarToText(type, nullptr);  // traces the type and gives the empty text
    }
}
