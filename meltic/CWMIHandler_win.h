// Meltic's WMI connection: connects to a namespace, enumerates every instance
// of one class and keeps each property value as text under the entry key
// "<instance>#<property>", in the order of the enumeration.
#pragma once

#include "common/win/ComOwners.h"
#include "meltic/exchange/Deadline.h"

#include <wbemcli.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CWMIHandler {
public:
    // How long a query may take when no deadline is set, so that a WMI service
    // that stops answering cannot hold it for ever.
    static constexpr std::uint32_t kDefaultQueryTimeLimitMs = 30000;

    // Initialises COM for the thread (multithreaded) and the process's default
    // security, so the WMI service can be called.
    CWMIHandler();
    virtual ~CWMIHandler();
    CWMIHandler(const CWMIHandler&) = delete;
    CWMIHandler& operator=(const CWMIHandler&) = delete;

    // Forgets earlier results and connections, then connects to the namespace as
    // the user (the current user when user or password is empty). The class is
    // kept for Query.
    HRESULT Connect(const std::string& strNamespace, const std::string& strClassName, const std::string& strUser,
                    const std::string& strPassword);

    // Enumerates the instances of the class. 1 when the enumeration ran (even if
    // it found nothing), 0 when it could not start or did not end by the
    // deadline; then there are no results and the last error says why.
    int Query();

    // The time by which Query must be done; without one, Query allows itself
    // kDefaultQueryTimeLimitMs from its start.
    void SetDeadline(const meltic::CDeadline& deadline) { m_deadline = deadline; }

    // Query stops reading instances once it holds this many entries (more
    // than the answer can carry would only cost time and memory); 0: no limit.
    void SetEntryLimit(std::size_t nEntries) { m_nEntryLimit = nEntries; }

    // Query's enumeration: reads the instances the enumerator gives, in order,
    // until it has no more, fails or reaches the entry limit (1), or until the
    // deadline passes (0, and no results). No wait on the enumerator outlasts
    // the deadline.
    int ReadInstances(IEnumWbemClassObject* pEnumerator, const meltic::CDeadline& deadline);

    // The value as text: numbers in decimal, reals with six decimals, booleans
    // as 1 or 0, strings in the ANSI code page, arrays joined with ",", and the
    // empty text for null and for types it does not know.
    static std::string VariantToText(const VARIANT& value);

    // Every entry key "<instance>#<property>", in the order of enumeration.
    const std::vector<std::string>& GetEntries() const { return m_arrEntries; }
    // The value text of an entry key; empty when there is none.
    std::string GetValue(const std::string& strEntryKey) const;
    // Unique instance names in enumeration order ("*" appended to repeated ones).
    const std::vector<std::string>& GetInstanceNames() const { return m_arrInstanceNames; }
    // The property names of the first instance that listed its properties.
    const std::vector<std::string>& GetPropertyNames() const { return m_arrPropertyNames; }
    const std::string& GetLastErrorText() const { return m_strLastError; }

private:
    void ClearResults();
    void ReleaseConnection();
    std::string UniqueInstanceName(IWbemClassObject* pInstance);
    void ReadInstance(IWbemClassObject* pInstance, const std::string& strInstanceName);

    std::string m_strNamespace;
    std::string m_strClassName;
    std::string m_strUser;
    std::string m_strPassword;
    std::vector<std::string> m_arrInstanceNames;
    std::vector<std::string> m_arrPropertyNames;
    std::unordered_map<std::string, std::string> m_mapValues;
    // Declared before the interfaces, so that they go before COM does.
    common::ComApartment m_com{COINIT_MULTITHREADED};
    common::ComPtr<IWbemLocator> m_pLocator;
    common::ComPtr<IWbemServices> m_pServices;
    std::string m_strLastError;
    std::vector<std::string> m_arrEntries;

    // The names already given in this query, to make repeated ones unique.
    std::unordered_set<std::string> m_setUsedInstanceNames;
    std::unordered_map<std::string, std::size_t> m_mapStarsTaken;
    std::size_t m_nEntryLimit = 0;
    std::optional<meltic::CDeadline> m_deadline;
};
