/*
 * Stores each value in a hash map under its exact key text and records every SetInfo key in call
 * order; Lookup and GetInfo both read through Find.
 */
#include "korvane/report/CInfoTable.h"

CInfoTable::CInfoTable()
{
    // A report build stores a few thousand keys; start with room for the usual page.
    m_mapValues.reserve(256);
}

void CInfoTable::SetInfo(const std::string& strKey, const std::string& strValue)
{
    m_arrKeys.push_back(strKey);
    // A repeated key replaces its value, so GetCount counts distinct keys while m_arrKeys grows on
    // every call.
    m_mapValues.insert_or_assign(strKey, strValue);
}

void CInfoTable::ClearInfo()
{
    m_arrKeys.clear();
    m_mapValues.clear();
}

bool CInfoTable::Lookup(const std::string& strKey, std::string& strValue) const
{
    const std::string* pValue = Find(strKey);
    if (!pValue)
        return false;
    strValue = *pValue;
    return true;
}

const std::string* CInfoTable::Find(const std::string& strKey) const
{
    const auto it = m_mapValues.find(strKey);
    return it == m_mapValues.end() ? nullptr : &it->second;
}

std::string CInfoTable::GetInfo(const std::string& strKey) const
{
    const std::string* pValue = Find(strKey);
    return pValue ? *pValue : std::string();
}
