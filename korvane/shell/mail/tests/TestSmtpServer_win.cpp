/*
 * Runs a Python SMTP test server as a Linux process under Wine and talks to it over a loopback
 * control socket. The constructor opens a listener on a system-chosen loopback port and starts the
 * script with that port as --control. AwaitServer then accepts the script's connection and reads
 * its "READY <port> <fingerprint>" line. The accepted socket, m_lifeline, stays open for CHECK
 * requests, and ReadLine splits its bytes into lines through the buffer m_strReceived. Saved
 * messages and the command log are read back as files from a per-server work folder, reached
 * through Wine's Z: drive mapping.
 */
#include <winsock2.h>

#include "TestSmtpServer_win.h"

#include <wincrypt.h>

#include "CodePageText_win.h"
#include "WinHandles.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string ReadWholeFile(const std::string& windowsPath)
{
    std::ifstream file(windowsPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Starts a Linux program; it answers through a socket, since Wine gives it no
// usable process handle and none of our pipes.
bool StartLinuxProgram(const std::string& commandLine)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string command = commandLine;
    // CreateProcessA requires a writable command-line buffer, so a copy is passed rather than the
    // const argument.
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Both handles are closed at the end of the scope while the process keeps running, so true
    // means only that it started.
    const korvane::unique_handle processHandle(process.hProcess), threadHandle(process.hThread);
    return true;
}

// Certificates are made on first use, and a fixed port may have to wait for a
// server of another test to end: the server may take a while to call back.
const DWORD kServerStartMs = 150000;
// A check decodes one saved message.
const DWORD kAnswerMs = 60000;

std::string Quote(const std::string& argument)
{
    return "\"" + argument + "\"";
}

} // namespace

// For example, "/tmp/a/b" becomes "Z:\tmp\a\b".
std::string WindowsPathOf(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string TestWorkFolder()
{
    static std::atomic<int> s_nNext(0);
    // Process id, tick count and counter together keep folder names distinct across concurrent
    // test processes, and within one process even when two calls see the same tick count.
    const std::string folder = std::string(MAIL_TEST_WORK) + "/" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount()) + "-" + std::to_string(++s_nNext);
    // CreateDirectoryA makes one level only, so the parent is made first; the failure when it
    // already exists is ignored.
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
    // Only success is cached, so a failed attempt is tried again on the next call.
    static bool s_bTrusted = false;
    if (s_bTrusted)
        return true;
    const std::string der = ReadWholeFile(WindowsPathOf(CertificateFolder() + "/ca.der"));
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

CTestSmtpServer::CTestSmtpServer(const STestServerOptions& options) : m_strOut(TestWorkFolder())
{
    if (!m_winsock.IsReady())
        return;
    CSocketHandle listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the zero initialisation, so bind picks a free port and getsockname
    // reads it back into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (!listener.IsValid() ||
        bind(static_cast<SOCKET>(listener.Get()), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(static_cast<SOCKET>(listener.Get()), 1) != 0 ||
        getsockname(static_cast<SOCKET>(listener.Get()), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;

    std::string command = "/usr/bin/python3 " + Quote(std::string(MAIL_TEST_SCRIPTS) + "/smtp_test_server.py") +
                          " --mode " + options.strMode + " --certs " + Quote(CertificateFolder()) +
                          " --cert-name " + options.strCertName + " --out " + Quote(m_strOut) +
                          " --port " + std::to_string(options.nPort) +
                          " --drip-limit " + std::to_string(options.nDripLimitSeconds) +
                          " --control " + std::to_string(ntohs(address.sin_port));
    if (!options.strAuth.empty())
        command += " --auth " + Quote(options.strAuth);
    if (options.bAuthWithoutTls)
        command += " --auth-without-tls";
    for (const std::string& recipient : options.reject)
        command += " --reject " + Quote(recipient);
    if (!StartLinuxProgram(command) || !AwaitServer(listener))
        return;
    if (options.strMode == "starttls" || options.strMode == "implicit")
        TrustTestAuthority();
}

bool CTestSmtpServer::AwaitServer(CSocketHandle& listener)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(listener.Get()), &readable);
    // 150000 ms gives a 150-second wait.
    timeval wait{static_cast<long>(kServerStartMs / 1000), 0};
    // Winsock ignores the first argument; a result of 1 means a connection is pending, and 0 means
    // the wait ran out.
    if (select(0, &readable, nullptr, nullptr, &wait) != 1)
        return false;
    m_lifeline = CSocketHandle(accept(static_cast<SOCKET>(listener.Get()), nullptr, nullptr));
    if (!m_lifeline.IsValid())
        return false;
    const DWORD timeout = kAnswerMs;
    // From here on, every recv in ReadLine gives up after 60 seconds, and ReadLine then reports
    // failure.
    setsockopt(static_cast<SOCKET>(m_lifeline.Get()), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string line;
    char fingerprint[80] = {};
    unsigned port = 0;
    // %79s leaves room for the terminator in the 80-byte buffer; a port of 0 is refused.
    if (!ReadLine(line) || std::sscanf(line.c_str(), "READY %u %79s", &port, fingerprint) != 2 || port == 0)
        return false;
    m_nPort = static_cast<unsigned short>(port);
    // The script sends "-" when it serves no certificate, and that is stored as empty text.
    m_strCertificateSha256 = std::string(fingerprint) == "-" ? std::string() : fingerprint;
    return true;
}

bool CTestSmtpServer::ReadLine(std::string& line) const
{
    for (;;) {
        const size_t end = m_strReceived.find('\n');
        if (end != std::string::npos) {
            line = m_strReceived.substr(0, end);
            // Only the line and its newline are consumed; any further bytes already received stay
            // buffered for the next call.
            m_strReceived.erase(0, end + 1);
            return true;
        }
        char buffer[4096];
        const int received = recv(static_cast<SOCKET>(m_lifeline.Get()), buffer, sizeof buffer, 0);
        // Zero means the script closed the socket; a negative value is an error or the receive
        // time-out.
        if (received <= 0)
            return false;
        m_strReceived.append(buffer, static_cast<size_t>(received));
    }
}

int CTestSmtpServer::MessageCount() const
{
    int count = 0;
    // Counts consecutive files starting at msg-1.json and stops at the first missing number, so
    // files 1, 2 and 4 give 2.
    while (GetFileAttributesA(WindowsPathOf(m_strOut + "/msg-" + std::to_string(count + 1) + ".json").c_str()) !=
           INVALID_FILE_ATTRIBUTES)
        ++count;
    return count;
}

std::string CTestSmtpServer::Envelope(int n) const
{
    return ReadWholeFile(WindowsPathOf(m_strOut + "/msg-" + std::to_string(n) + ".json"));
}

std::vector<std::string> CTestSmtpServer::Commands() const
{
    std::vector<std::string> lines;
    std::istringstream log(ReadWholeFile(WindowsPathOf(m_strOut + "/commands.log")));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

std::string CTestSmtpServer::CheckMessage(int n, const std::string& expectedJson) const
{
    const std::string request = "CHECK " + std::to_string(n) + " " + expectedJson + "\n";
    // Requests are framed by newlines, so an embedded newline would split the request into two.
    if (expectedJson.find('\n') != std::string::npos)
        return "the expected values must be one line of JSON";
    if (send(static_cast<SOCKET>(m_lifeline.Get()), request.data(), static_cast<int>(request.size()), 0) !=
        static_cast<int>(request.size()))
        return "the server cannot be reached";
    std::string answer;
    // The server's reply line is returned as it stands.
    return ReadLine(answer) ? answer : "the server gave no answer";
}
