// Where mail for a domain is delivered; an interface so that direct delivery can
// be pointed at a known server.
#pragma once

#include <string>
#include <vector>

struct SMailHost {
    std::string strHost;
    unsigned short nPort = 25;
};

class IMailHostResolver {
public:
    virtual ~IMailHostResolver() = default;
    // The hosts that take mail for the domain, most preferred first. False when
    // the domain states that it takes no mail.
    virtual bool LookupMailHosts(const std::string& domain, std::vector<SMailHost>& hosts) = 0;
};

#ifdef _WIN32
// The domain's MX records in preference order, or the domain itself when it has
// none (or DNS cannot say); port 25.
class CDnsMailHostResolver : public IMailHostResolver {
public:
    bool LookupMailHosts(const std::string& domain, std::vector<SMailHost>& hosts) override;
};
#endif
