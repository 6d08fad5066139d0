#include <winsock2.h>

#include "tests/support/TestSmtpServer_win.h"

#include <wincrypt.h>

#include "common/text/CodePageText_win.h"
#include "common/win/UniqueAny.h"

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

// Starts a Linux program. Under Wine it gets neither a usable process handle
// nor our pipes, so answers come back through files and the lifetime link is a
// TCP connection.
bool StartLinuxProgram(const std::string& commandLine)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string command = commandLine;
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    const korvane::unique_handle processHandle(process.hProcess), threadHandle(process.hThread);
    return true;
}

// The content of a file that another program writes whole, once it is there.
std::string WaitForFile(const std::string& unixPath, DWORD timeoutMs)
{
    const std::string path = WindowsPathOf(unixPath);
    const DWORD start = GetTickCount();
    while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > timeoutMs)
            return std::string();
        Sleep(20);
    }
    return ReadWholeFile(path);
}

std::string Quote(const std::string& argument)
{
    return "\"" + argument + "\"";
}

} // namespace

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
    const std::string folder = std::string(MAIL_TEST_WORK) + "/" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount()) + "-" + std::to_string(++s_nNext);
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
    std::string command = "/usr/bin/python3 " + Quote(std::string(MAIL_TEST_SCRIPTS) + "/smtp_test_server.py") +
                          " --mode " + options.strMode + " --certs " + Quote(CertificateFolder()) +
                          " --cert-name " + options.strCertName + " --out " + Quote(m_strOut) +
                          " --port " + std::to_string(options.nPort) + " --ready " + Quote(m_strOut + "/ready");
    if (!options.strAuth.empty())
        command += " --auth " + Quote(options.strAuth);
    if (options.bAuthWithoutTls)
        command += " --auth-without-tls";
    for (const std::string& address : options.reject)
        command += " --reject " + Quote(address);
    if (!StartLinuxProgram(command))
        return;
    // Certificates are made on first use; a fixed port may have to wait for a neighbour.
    const std::string line = WaitForFile(m_strOut + "/ready", 90000);
    unsigned port = 0, controlPort = 0;
    if (std::sscanf(line.c_str(), "%u %u", &port, &controlPort) != 2 || !ConnectLifeline(controlPort))
        return;
    m_nPort = static_cast<unsigned short>(port);
    if (options.strMode == "starttls" || options.strMode == "implicit")
        TrustTestAuthority();
}

bool CTestSmtpServer::ConnectLifeline(unsigned port)
{
    if (!m_winsock.IsReady())
        return false;
    m_lifeline.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    return m_lifeline && connect(m_lifeline.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

int CTestSmtpServer::MessageCount() const
{
    int count = 0;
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
    const std::string expectedPath = m_strOut + "/expected-" + std::to_string(n) + ".json";
    std::ofstream(WindowsPathOf(expectedPath), std::ios::binary) << expectedJson;
    const std::string resultPath = m_strOut + "/result-" + std::to_string(n) + "-" + std::to_string(GetTickCount());
    if (!StartLinuxProgram("/usr/bin/python3 " + Quote(std::string(MAIL_TEST_SCRIPTS) + "/check_message.py") + " " +
                           Quote(m_strOut + "/msg-" + std::to_string(n) + ".eml") + " " + Quote(expectedPath) + " " +
                           Quote(resultPath)))
        return "check_message.py did not start";
    const std::string result = WaitForFile(resultPath, 60000);
    return result.empty() ? "check_message.py gave no result" : result;
}
