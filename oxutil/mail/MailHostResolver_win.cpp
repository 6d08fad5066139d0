/*
 * Finds a domain's mail hosts through the system DNS resolver. It keeps only MX answers, orders
 * them by preference and falls back to the domain itself when there are none.
 */
#include "oxutil/mail/MailHostResolver.h"

#include "common/win/UniqueAny.h"

#include <algorithm>

namespace {

struct SMxEntry {
    WORD wPreference;
    std::string strHost;
};

}  // namespace

bool CDnsMailHostResolver::LookupMailHosts(const std::string& domain, std::vector<SMailHost>& hosts)
{
    hosts.clear();
    PDNS_RECORD raw = nullptr;
    const DNS_STATUS status = DnsQuery_A(domain.c_str(), DNS_TYPE_MX, DNS_QUERY_STANDARD, nullptr, &raw, nullptr);
    // Owns the record list so that it is released on every return, including when the query
    // failed.
    const common::UniqueDnsRecords records(reinterpret_cast<DNS_RECORDA*>(raw));

    std::vector<SMxEntry> exchanges;
    if (status == 0) {
        for (const DNS_RECORDA* record = records.get(); record; record = record->pNext) {
            // Records from other sections and MX records without a name are skipped.
            if (record->wType != DNS_TYPE_MX || record->Flags.S.Section != DnsSectionAnswer ||
                !record->Data.MX.pNameExchange)
                continue;
            exchanges.push_back({record->Data.MX.wPreference, record->Data.MX.pNameExchange});
        }
    }
    // A single MX naming the root says the domain takes no mail at all.
    if (exchanges.size() == 1 && (exchanges[0].strHost.empty() || exchanges[0].strHost == "."))
        return false;
    // A stable sort keeps the DNS order among hosts that share a preference.
    std::stable_sort(exchanges.begin(), exchanges.end(),
                     [](const SMxEntry& a, const SMxEntry& b) { return a.wPreference < b.wPreference; });
    for (const SMxEntry& exchange : exchanges)
        hosts.push_back({exchange.strHost, 25});
    if (hosts.empty())
        hosts.push_back({domain, 25});
    return true;
}
