/*
 * Runs the Python SMTP test server as a Linux program from inside Wine and talks to it over a
 * loopback socket. The constructor opens a listening port, passes its number on the server's
 * command line, accepts the server's call-back connection and reads a READY line with the SMTP
 * port and certificate fingerprint. That same connection then carries CHECK requests and their
 * answers through ReadLine, whose buffer keeps unread bytes between calls. Saved messages and the
 * command log are read directly as files in the server's work folder, through Wine's Z: drive.
 */
#include <winsock2.h>

#include "tests/support/TestSmtpServer_win.h"

#include <wincrypt.h>

#include "common/text/CodePageText_win.h"
#include "common/win/UniqueAny.h"
#include "tests/support/TempFolder.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Starts a Linux program; it answers through a socket, since Wine gives it no
// usable process handle and none of our pipes.
bool StartLinuxProgram(const std::string& commandLine)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string command = commandLine;
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // A Linux program comes back without a process handle, and what Wine leaves in
    // the thread field then is no handle of ours: closing it could close any of
    // our handles, the listening socket among them.
    if (process.hProcess) {
        // The owners close both handles at the end of this block, right away; the program keeps
        // running.
        const common::UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
    }
    return true;
}

// Certificates are made on first use, and a fixed port may have to wait for a
// server of another test to end: the server may take a while to call back.
const DWORD kServerStartMs = 150000;
// A check decodes one saved message.
const DWORD kAnswerMs = 60000;

std::string Quote(const std::string& argument)
{
    // Adds quotes without escaping, so an argument must not contain a double quote.
    return "\"" + argument + "\"";
}

}  // namespace

std::string WindowsPathOf(const std::string& unixPath)
{
    // Wine's Z: drive maps the Unix root, so "/tmp/a b" becomes "Z:\tmp\a b".
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string TestWorkFolder()
{
    static std::atomic<int> s_nNext(0);
    // Process ID, tick count and a counter keep apart the folders of servers in one process and in
    // parallel runs.
    const std::string folder = std::string(MAIL_TEST_WORK) + "/" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount()) + "-" + std::to_string(++s_nNext);
    // The parent is made first, since CreateDirectoryA makes only one level; a folder that already
    // exists is left as it is.
    CreateDirectoryA(WindowsPathOf(MAIL_TEST_WORK).c_str(), nullptr);
    CreateDirectoryA(WindowsPathOf(folder).c_str(), nullptr);
    return folder;
}

std::string CertificateFolder()
{
    return std::string(MAIL_TEST_WORK) + "/certificates";
}

bool TrustTestAuthority()
{
    // Only success is remembered, so an attempt that found no ca.der or was refused is made again
    // on the next call.
    static bool s_bTrusted = false;
    if (s_bTrusted)
        return true;
    const std::string der = ReadFileBytes(WindowsPathOf(CertificateFolder() + "/ca.der"));
    if (der.empty())
        return false;
    s_bTrusted = CertAddEncodedCertificateToSystemStoreA("Root", reinterpret_cast<const BYTE*>(der.data()),
                                                         static_cast<DWORD>(der.size())) != FALSE;
    return s_bTrusted;
}

std::string Ansi(const std::string& utf8)
{
    return codepage::Convert(utf8, codepage::kUtf8, codepage::kAnsi);
}

unsigned short ClosedLoopbackPort()
{
    // Binding to port 0 lets the system choose a free port. The socket closes on return, so
    // nothing listens on the port given back.
    const net::WinsockSession winsock;
    const common::UniqueSocket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = net::LoopbackAddress(0);
    bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return net::LocalPort(probe.get());
}

CTestSmtpServer::CTestSmtpServer(const STestServerOptions& options) : m_strOut(TestWorkFolder())
{
    // Each early return leaves the object with no connection to a server.
    if (!m_winsock.IsReady())
        return;
    const common::UniqueSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = net::LoopbackAddress(0);
    // A backlog of one is enough, since only the started server connects.
    if (!listener || bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 1) != 0)
        return;
    const unsigned short controlPort = net::LocalPort(listener.get());
    if (controlPort == 0)
        return;

    std::string command = "/usr/bin/python3 " + Quote(std::string(MAIL_TEST_SCRIPTS) + "/smtp_test_server.py") +
                          " --mode " + options.strMode + " --certs " + Quote(CertificateFolder()) + " --cert-name " +
                          options.strCertName + " --out " + Quote(m_strOut) + " --port " +
                          std::to_string(options.nPort) + " --drip-limit " + std::to_string(options.nDripLimitSeconds) +
                          " --control " + std::to_string(controlPort);
    if (!options.strAuth.empty())
        command += " --auth " + Quote(options.strAuth);
    if (options.bAuthWithoutTls)
        command += " --auth-without-tls";
    for (const std::string& recipient : options.reject)
        command += " --reject " + Quote(recipient);
    // The listener is closed when the constructor ends; only the accepted connection stays.
    if (!StartLinuxProgram(command) || !AwaitServer(listener))
        return;
    if (options.strMode == "starttls" || options.strMode == "implicit")
        TrustTestAuthority();
}

bool CTestSmtpServer::AwaitServer(const common::UniqueSocket& listener)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener.get(), &readable);
    timeval wait{static_cast<long>(kServerStartMs / 1000), 0};
    // Winsock ignores the first argument of select; the wait for the server to call back is at
    // most 150 s.
    if (select(0, &readable, nullptr, nullptr, &wait) != 1)
        return false;
    m_lifeline.reset(accept(listener.get(), nullptr, nullptr));
    if (!m_lifeline)
        return false;
    const DWORD timeout = kAnswerMs;
    // Later reads give up after 60 s instead of blocking for ever.
    setsockopt(m_lifeline.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string line;
    char fingerprint[80] = {};
    unsigned port = 0;
    // A line "READY 2525 -" gives port 2525 and no fingerprint. %79s stops one short of the
    // buffer's size, leaving room for the terminator.
    if (!ReadLine(line) || std::sscanf(line.c_str(), "READY %u %79s", &port, fingerprint) != 2 || port == 0)
        return false;
    m_nPort = static_cast<unsigned short>(port);
    m_strCertificateSha256 = std::string(fingerprint) == "-" ? std::string() : fingerprint;
    return true;
}

bool CTestSmtpServer::ReadLine(std::string& line) const
{
    for (;;) {
        // Bytes after the first newline stay buffered for the next call, since one recv may bring
        // more than one line.
        const size_t end = m_strReceived.find('\n');
        if (end != std::string::npos) {
            line = m_strReceived.substr(0, end);
            m_strReceived.erase(0, end + 1);
            return true;
        }
        char buffer[4096];
        const int received = recv(m_lifeline.get(), buffer, sizeof buffer, 0);
        // Zero or less means the server closed the connection, or the receive timed out or failed.
        if (received <= 0)
            return false;
        m_strReceived.append(buffer, static_cast<size_t>(received));
    }
}

int CTestSmtpServer::MessageCount() const
{
    int count = 0;
    // Counts msg-1.json, msg-2.json and so on up to the first missing number, so a gap ends the
    // count.
    while (GetFileAttributesA(WindowsPathOf(m_strOut + "/msg-" + std::to_string(count + 1) + ".json").c_str()) !=
           INVALID_FILE_ATTRIBUTES)
        ++count;
    return count;
}

std::string CTestSmtpServer::Envelope(int n) const
{
    return ReadFileBytes(WindowsPathOf(m_strOut + "/msg-" + std::to_string(n) + ".json"));
}

std::vector<std::string> CTestSmtpServer::Commands() const
{
    std::vector<std::string> lines;
    std::istringstream log(ReadFileBytes(WindowsPathOf(m_strOut + "/commands.log")));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

std::string CTestSmtpServer::CheckMessage(int n, const std::string& expectedJson) const
{
    const std::string request = "CHECK " + std::to_string(n) + " " + expectedJson + "\n";
    // The server reads one line per request, so a newline in the JSON would split it.
    if (expectedJson.find('\n') != std::string::npos)
        return "the expected values must be one line of JSON";
    if (send(m_lifeline.get(), request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size()))
        return "the server cannot be reached";
    std::string answer;
    return ReadLine(answer) ? answer : "the server gave no answer";
}
