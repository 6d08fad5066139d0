/*
 * Runs an SMTP responder for tests on a loopback port that the listener gets when it is bound. The
 * constructor binds and listens before it starts the worker thread, so Port() is set once
 * construction ends. Serve accepts connections one at a time and hands each to Session, which
 * answers commands line by line until QUIT or until the peer leaves. Mails, arrival ticks and
 * offered recipients are appended under m_lock by the worker and copied out under the same lock by
 * the accessors. The destructor sets m_stop and closes the listener, so the blocked accept returns
 * and the thread can be joined.
 */
#include "korvane/shell/tests/LocalSmtpServer_win.h"

#include <ws2tcpip.h>

#include <algorithm>

namespace driver {
namespace {
// Appends the CR LF that ends every SMTP reply. It returns true only when one send call reports
// the whole reply written, so a short write counts as a failure.
bool SendLine(SOCKET s, const std::string& line)
{
    const std::string out = line + "\r\n";
    return send(s, out.data(), int(out.size()), 0) == int(out.size());
}

// Reads one line (without CR LF); false when the peer has gone.
bool ReadLine(SOCKET s, std::string& buffer, std::string& line)
{
    // buffer keeps the bytes left after the last line between calls, so a recv that holds several
    // commands yields them one by one. For example, "EHLO a\r\nMAIL..." gives "EHLO a" and keeps
    // "MAIL..." for the next call.
    for (;;) {
        const auto end = buffer.find("\r\n");
        if (end != std::string::npos) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            return true;
        }
        char chunk[4096];
        // recv returns 0 on an orderly close and a negative value on error. The 20-second receive
        // timeout that Serve sets counts as an error, so a silent client ends the session.
        const int n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
}

// Commands are matched without regard to case by upper-casing their first four characters. The
// unsigned char cast keeps toupper defined for bytes above 127.
std::string Upper(std::string s)
{
    for (auto& c : s)
        c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Takes the text between the first '<' and the first '>'. "FROM:<a@b>" gives "a@b". Without both
// brackets in that order the argument comes back unchanged, "FROM:" prefix included.
std::string Address(const std::string& arg)
{
    const auto open = arg.find('<'), close = arg.find('>');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return arg;
    return arg.substr(open + 1, close - open - 1);
}
}  // namespace

CLocalSmtpServer::CLocalSmtpServer(Mode mode, std::vector<std::string> refused)
    : m_mode(mode), m_refused(std::move(refused))
{
    // The listener is bound and listening, and m_port is read back, before the thread starts, so
    // Serve never sees a socket that is not ready.
    m_listener.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = net::LoopbackAddress(0);
    bind(m_listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(m_listener.get(), 8);
    m_port = net::LocalPort(m_listener.get());
    m_thread = std::thread([this] { Serve(); });
}

CLocalSmtpServer::~CLocalSmtpServer()
{
    // Setting m_stop alone would not wake a blocked accept. Closing the listener makes accept
    // fail, and Serve's loop then breaks.
    m_stop = true;
    m_listener.reset();  // ends the waiting accept
    m_thread.join();
}

std::vector<ReceivedMail> CLocalSmtpServer::Mails() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mails;
}

std::vector<DWORD> CLocalSmtpServer::ConnectionTimes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_times;
}

std::vector<std::string> CLocalSmtpServer::OfferedRecipients() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_offered;
}

void CLocalSmtpServer::Serve()
{
    while (!m_stop) {
        // Clients are served one after another on this single thread. A second connection waits in
        // the backlog of 8 until the current session ends.
        const common::UniqueSocket client(accept(m_listener.get(), nullptr, nullptr));
        if (!client)
            break;
        ++m_connections;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_times.push_back(GetTickCount());
        }
        // The 20000 ms receive timeout ends a session whose client stops talking. Without it, a
        // stuck client could keep the destructor's join waiting.
        DWORD timeout = 20000;
        setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        Session(client.get());
    }
}

void CLocalSmtpServer::Session(SOCKET s)
{
    // OutOfService answers with 421 and closes the connection without reading anything. The
    // connection is still counted and its time recorded.
    if (m_mode == Mode::OutOfService) {
        SendLine(s, "421 localhost Service not available");
        return;
    }
    SendLine(s, "220 localhost ESMTP test server");
    std::string buffer, line;
    ReceivedMail mail;
    while (ReadLine(s, buffer, line)) {
        const std::string verb = Upper(line.substr(0, 4));
        if (verb == "EHLO") {
            SendLine(s, "250-localhost");
            SendLine(s, "250-8BITMIME");
            SendLine(s, "250 SIZE 10485760");
        } else if (verb == "HELO") {
            SendLine(s, "250 localhost");
        } else if (verb == "MAIL") {
            // A new MAIL starts a fresh envelope and drops the recipients and data of any
            // unfinished one.
            mail = ReceivedMail{};
            mail.from = Address(line.substr(5));
            SendLine(s, "250 OK");
        } else if (verb == "RCPT") {
            const std::string address = Address(line.substr(5));
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // The address is recorded before the refusal check, so OfferedRecipients lists
                // refused addresses too, in the order they arrived.
                m_offered.push_back(address);
            }
            if (std::find(m_refused.begin(), m_refused.end(), address) != m_refused.end()) {
                SendLine(s, "550 5.1.1 <" + address + ">: Recipient address rejected");
            } else {
                mail.recipients.push_back(address);
                SendLine(s, "250 OK");
            }
        } else if (verb == "DATA") {
            SendLine(s, "354 End data with <CR><LF>.<CR><LF>");
            // Collects lines until the lone "." line and joins them with "\n" rather than CR LF.
            // If the peer leaves during DATA, the part received so far is still stored.
            while (ReadLine(s, buffer, line) && line != ".")
                mail.data += line + "\n";
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_mails.push_back(mail);
            }
            SendLine(s, "250 OK queued");
        } else if (verb == "RSET" || verb == "NOOP") {
            SendLine(s, "250 OK");
        } else if (verb == "QUIT") {
            SendLine(s, "221 Bye");
            return;
        } else {
            SendLine(s, "502 Command not implemented");
        }
    }
}

}  // namespace driver
