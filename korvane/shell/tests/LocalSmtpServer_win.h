// A small SMTP server on the loopback address for the program tests: it takes
// mail as a plain server does (refusing the recipients it is told to), or turns
// every connection away at the greeting as a server out of service does.
#pragma once
#include "common/net/SocketHelpers.h"
#include "common/win/UniqueAny.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace driver {

struct ReceivedMail {
    std::string from;
    std::vector<std::string> recipients;
    std::string data;
};

class CLocalSmtpServer {
public:
    enum class Mode { Accept, OutOfService };
    explicit CLocalSmtpServer(Mode mode, std::vector<std::string> refused = {});
    ~CLocalSmtpServer();
    CLocalSmtpServer(const CLocalSmtpServer&) = delete;
    CLocalSmtpServer& operator=(const CLocalSmtpServer&) = delete;

    int Port() const { return m_port; }
    int Connections() const { return m_connections; }
    std::vector<ReceivedMail> Mails() const;
    // Tick counts at which connections arrived.
    std::vector<DWORD> ConnectionTimes() const;
    // Every RCPT TO address, accepted or refused, in the order they came.
    std::vector<std::string> OfferedRecipients() const;

private:
    void Serve();
    void Session(SOCKET client);

    Mode m_mode;
    const std::vector<std::string> m_refused;
    net::WinsockSession m_winsock;
    common::UniqueSocket m_listener;
    int m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<ReceivedMail> m_mails;
    std::vector<DWORD> m_times;
    std::vector<std::string> m_offered;
    std::thread m_thread;
};

}  // namespace driver
