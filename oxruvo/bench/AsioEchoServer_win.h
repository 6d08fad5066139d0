// Echo servers on asio (IOCP): the peer a user would build instead of using
// our engines. Framed: read the 8-byte header, read the payload, write both
// back. Raw: write back whatever arrives, as it arrives.
#pragma once

#include <memory>

class CAsioEchoServer {
public:
    enum class Kind {
        Framed,
        Raw,
    };

    // Serves loopback:nPort on a thread of its own; IsRunning() says whether
    // it could start.
    CAsioEchoServer(unsigned short nPort, Kind kind);
    ~CAsioEchoServer();
    CAsioEchoServer(const CAsioEchoServer&) = delete;
    CAsioEchoServer& operator=(const CAsioEchoServer&) = delete;

    bool IsRunning() const { return m_pImpl != nullptr; }

private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};
