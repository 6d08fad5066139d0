/*
 * Stores the records of an answered Meltic exchange block as information-table keys under a WMI
 * class name, and checks that a request's names fit the block's fields. StoreWmiRecords hands one
 * lambda to exchange::ReadRecords. Across records, that lambda keeps the first instance name, the
 * set of instances seen and the next list number, so the keys written depend on record order.
 */
#include "korvane/report/WmiCollector.h"

#include "korvane/report/CInfoTable.h"
#include "meltic/exchange/ExchangeBlock.h"

#include <unordered_set>

std::size_t StoreWmiRecords(CInfoTable& table, const std::string& strClassName, const void* block,
                            std::size_t blockSize, const WmiRecordObserver& onRecord)
{
    const std::string strPrefix = strClassName + "\\";
    std::string strFirstInstance;
    bool bFirstRecord = true;
    std::unordered_set<std::string> seenInstances;
    int nInstance = 0;

    return exchange::ReadRecords(block, blockSize, [&](const exchange::ExchangeRecordView& record) {
        const std::string strInstance(record.instance);
        const std::string strProperty(record.property);
        const std::string strValue(record.value);

        const std::string strKey = strPrefix + strInstance + "\\" + strProperty;
        table.SetInfo(strKey, strValue);

        // The first record fixes the first instance, even when its name is empty; later records
        // never change it.
        if (bFirstRecord) {
            strFirstInstance = strInstance;
            bFirstRecord = false;
        }
        // Lets a template read the first instance without knowing its name; an
        // unnamed first instance already has exactly these keys.
        if (!strFirstInstance.empty() && strInstance == strFirstInstance)
            table.SetInfo(strPrefix + "\\" + strProperty, strValue);

        // insert fails for an instance already seen, so each distinct instance gets exactly one
        // list number: records for A, B, A give W\0=A and W\1=B.
        if (seenInstances.insert(strInstance).second) {
            table.SetInfo(strPrefix + std::to_string(nInstance), strInstance);
            table.SetInfo(strPrefix + strInstance, strInstance);
            ++nInstance;
        }

        if (onRecord)
            onRecord(strKey, strValue);
        return true;
    });
}

bool IsWmiRequestStorable(const std::string& strNamespace, const std::string& strClassName)
{
    return strNamespace.size() <= exchange::MaxTextLength(exchange::kNamespaceSize) &&
           strClassName.size() <= exchange::MaxTextLength(exchange::kClassNameSize);
}
