#include "oxruvo/bench/AsioEchoServer_win.h"

#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

class CSession : public std::enable_shared_from_this<CSession> {
public:
    explicit CSession(asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {}

    void Start() { ReadHeader(); }

private:
    void ReadHeader()
    {
        auto self = shared_from_this();
        m_frame.resize(8);
        asio::async_read(m_socket, asio::buffer(m_frame.data(), 8), [this, self](asio::error_code error, std::size_t) {
            if (error)
                return;
            const std::uint32_t nLength = static_cast<std::uint32_t>(m_frame[0]) | (m_frame[1] << 8) |
                                          (m_frame[2] << 16) | (static_cast<std::uint32_t>(m_frame[3]) << 24);
            ReadPayload(nLength);
        });
    }

    void ReadPayload(std::uint32_t nLength)
    {
        auto self = shared_from_this();
        m_frame.resize(8 + nLength);
        asio::async_read(m_socket, asio::buffer(m_frame.data() + 8, nLength),
                         [this, self](asio::error_code error, std::size_t) {
                             if (!error)
                                 WriteBack();
                         });
    }

    void WriteBack()
    {
        auto self = shared_from_this();
        asio::async_write(m_socket, asio::buffer(m_frame), [this, self](asio::error_code error, std::size_t) {
            if (!error)
                ReadHeader();
        });
    }

    asio::ip::tcp::socket m_socket;
    std::vector<unsigned char> m_frame;
};

struct CServer {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor{context};
    std::thread thread;

    void Accept()
    {
        acceptor.async_accept([this](asio::error_code error, asio::ip::tcp::socket socket) {
            if (error)
                return;
            socket.set_option(asio::ip::tcp::no_delay(true));
            std::make_shared<CSession>(std::move(socket))->Start();
            Accept();
        });
    }
};

std::unique_ptr<CServer> g_pServer;

}  // namespace

bool StartAsioEchoServer(unsigned short nPort)
{
    try {
        auto pServer = std::make_unique<CServer>();
        const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), nPort);
        pServer->acceptor.open(endpoint.protocol());
        pServer->acceptor.bind(endpoint);
        pServer->acceptor.listen();
        pServer->Accept();
        CServer* pRaw = pServer.get();
        pServer->thread = std::thread([pRaw] { pRaw->context.run(); });
        g_pServer = std::move(pServer);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void StopAsioEchoServer()
{
    if (!g_pServer)
        return;
    g_pServer->context.stop();
    g_pServer->thread.join();
    g_pServer.reset();
}
