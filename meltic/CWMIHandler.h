// Meltic's WMI connection: connects to a namespace, enumerates every instance
// of one class and keeps each property value as text under the entry key
// "<instance>#<property>", in the order of the enumeration.
#pragma once

#include "ComResources.h"

#include <wbemcli.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CWMIHandler {
public:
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
    // it found nothing), 0 when it could not start.
    int Query();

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
    meltic::CComPtr<IWbemLocator> m_pLocator;
    meltic::CComPtr<IWbemServices> m_pServices;
    std::string m_strLastError;
    std::vector<std::string> m_arrEntries;

    // The names already given in this query, to make repeated ones unique.
    std::unordered_set<std::string> m_setUsedInstanceNames;
    bool m_bComInitialized = false;
};
