/*
 * Runs a loopback TCP echo server on asio, with one io_context driven by a thread of its own. The
 * acceptor re-arms after each connection and hands the socket, with Nagle off, to a session of the
 * chosen kind. Each session stays alive through the shared_ptr held by its one pending handler,
 * and it ends when a read or write fails because nothing is queued after that. Failures during
 * construction leave the object without an implementation; destruction stops the context and joins
 * the thread.
 */
#include "oxruvo/bench/AsioEchoServer_win.h"

#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Only one operation is pending per session at any time, so m_frame is never used by two handlers
// at once.
class CFramedSession : public std::enable_shared_from_this<CFramedSession> {
public:
    explicit CFramedSession(asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {}

    void Start() { ReadHeader(); }

private:
    void ReadHeader()
    {
        auto self = shared_from_this();
        // Shrinking back to 8 drops the previous payload but keeps the capacity, so later frames
        // of equal size do not reallocate.
        m_frame.resize(8);
        asio::async_read(m_socket, asio::buffer(m_frame.data(), 8), [this, self](asio::error_code error, std::size_t) {
            if (error)
                return;
            // The length is the first four bytes, little-endian: 10 00 00 00 gives 10. Bytes 4 to
            // 7 are not read but are echoed back.
            const std::uint32_t nLength = static_cast<std::uint32_t>(m_frame[0]) | (m_frame[1] << 8) |
                                          (m_frame[2] << 16) | (static_cast<std::uint32_t>(m_frame[3]) << 24);
            ReadPayload(nLength);
        });
    }

    void ReadPayload(std::uint32_t nLength)
    {
        auto self = shared_from_this();
        // A resize keeps the header bytes at the front, so the write below sends the header and
        // the payload together.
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
        // The whole frame goes back in one write, and the next header is read only after it
        // completes.
        asio::async_write(m_socket, asio::buffer(m_frame), [this, self](asio::error_code error, std::size_t) {
            if (!error)
                ReadHeader();
        });
    }

    asio::ip::tcp::socket m_socket;
    std::vector<unsigned char> m_frame;
};

// Writes back each piece as it arrives, one piece in flight.
class CRawSession : public std::enable_shared_from_this<CRawSession> {
public:
    // async_read_some returns up to 64 KiB per read, and whatever arrived is echoed as one piece.
    explicit CRawSession(asio::ip::tcp::socket socket) : m_socket(std::move(socket)), m_buffer(64 * 1024) {}

    void Start() { ReadSome(); }

private:
    void ReadSome()
    {
        auto self = shared_from_this();
        // The same buffer is reused because the write finishes before the next read is started.
        m_socket.async_read_some(asio::buffer(m_buffer), [this, self](asio::error_code error, std::size_t nRead) {
            if (!error)
                WriteBack(nRead);
        });
    }

    void WriteBack(std::size_t nSize)
    {
        auto self = shared_from_this();
        asio::async_write(m_socket, asio::buffer(m_buffer.data(), nSize),
                          [this, self](asio::error_code error, std::size_t) {
                              if (!error)
                                  ReadSome();
                          });
    }

    asio::ip::tcp::socket m_socket;
    std::vector<unsigned char> m_buffer;
};

}  // namespace

struct CAsioEchoServer::CImpl {
    explicit CImpl(Kind kind) : kind(kind) {}

    Kind kind;
    asio::io_context context;
    // Declared after context, so the acceptor is built on a live context and destroyed before it.
    asio::ip::tcp::acceptor acceptor{context};
    std::thread thread;

    void Accept()
    {
        acceptor.async_accept([this](asio::error_code error, asio::ip::tcp::socket socket) {
            // On an error, for example after the context is stopped, no new accept is armed.
            if (error)
                return;
            socket.set_option(asio::ip::tcp::no_delay(true));
            if (kind == Kind::Framed)
                std::make_shared<CFramedSession>(std::move(socket))->Start();
            else
                std::make_shared<CRawSession>(std::move(socket))->Start();
            Accept();
        });
    }
};

CAsioEchoServer::CAsioEchoServer(unsigned short nPort, Kind kind)
{
    // Exceptions from open, bind or listen (a port in use, for instance) are caught here, and
    // IsRunning then returns false.
    try {
        auto pImpl = std::make_unique<CImpl>(kind);
        const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), nPort);
        pImpl->acceptor.open(endpoint.protocol());
        pImpl->acceptor.bind(endpoint);
        pImpl->acceptor.listen();
        pImpl->Accept();
        // The raw pointer stays valid after pImpl moves into m_pImpl, because moving a unique_ptr
        // does not move the CImpl it holds.
        CImpl* pRaw = pImpl.get();
        pImpl->thread = std::thread([pRaw] { pRaw->context.run(); });
        m_pImpl = std::move(pImpl);
    } catch (const std::exception&) {
        m_pImpl.reset();
    }
}

CAsioEchoServer::~CAsioEchoServer()
{
    if (!m_pImpl)
        return;
    // stop makes run return even with operations pending; the join comes before CImpl is
    // destroyed, so no handler runs on freed state.
    m_pImpl->context.stop();
    m_pImpl->thread.join();
}
