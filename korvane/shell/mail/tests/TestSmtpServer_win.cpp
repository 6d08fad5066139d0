#include "TestSmtpServer_win.h"

#include <wincrypt.h>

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

// Starts a Linux program with stdin and stdout as pipes of ours.
bool StartLinuxProgram(const std::string& commandLine, CHandle& stdinWrite, CHandle& stdoutRead)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CHandle stdinRead, stdoutWrite;
    if (!CreatePipe(stdinRead.Put(), stdinWrite.Put(), &inherit, 0) ||
        !CreatePipe(stdoutRead.Put(), stdoutWrite.Put(), &inherit, 0))
        return false;
    SetHandleInformation(stdinWrite.Get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(stdoutRead.Get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = stdinRead.Get();
    startup.hStdOutput = stdoutWrite.Get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::string command = commandLine;
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // A Linux program has no usable process handle under Wine; the pipes are the link.
    CHandle processHandle(process.hProcess), threadHandle(process.hThread);
    return true;
}

// Reads from the pipe until stopAt appears, the pipe ends, or the time is up.
std::string ReadPipe(HANDLE pipe, DWORD timeoutMs, const char* stopAt)
{
    std::string text;
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            return text; // the writer has gone
        if (available > 0) {
            char buffer[4096];
            DWORD read = 0;
            if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &read, nullptr))
                return text;
            text.append(buffer, read);
            if (stopAt && text.find(stopAt) != std::string::npos)
                return text;
            continue;
        }
        if (GetTickCount() - start > timeoutMs)
            return text;
        Sleep(10);
    }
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

std::string RunPython(const std::string& arguments)
{
    CHandle input, output;
    if (!StartLinuxProgram("/usr/bin/python3 " + arguments, input, output))
        return std::string();
    input.Reset();
    return ReadPipe(output.Get(), 60000, nullptr);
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
    const int wideLength = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], wideLength);
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, &ansi[0], length, nullptr, nullptr);
    return ansi;
}

CTestSmtpServer::CTestSmtpServer(const STestServerOptions& options) : m_strOut(TestWorkFolder())
{
    std::string command = "/usr/bin/python3 " + Quote(std::string(MAIL_TEST_SCRIPTS) + "/smtp_test_server.py") +
                          " --mode " + options.strMode + " --certs " + Quote(CertificateFolder()) +
                          " --cert-name " + options.strCertName + " --out " + Quote(m_strOut) +
                          " --port " + std::to_string(options.nPort);
    if (!options.strAuth.empty())
        command += " --auth " + Quote(options.strAuth);
    if (options.bAuthWithoutTls)
        command += " --auth-without-tls";
    for (const std::string& address : options.reject)
        command += " --reject " + Quote(address);
    CHandle output;
    if (!StartLinuxProgram(command, m_input, output))
        return;
    // Certificates are made on first use; a fixed port may have to wait for a neighbour.
    const std::string line = ReadPipe(output.Get(), 90000, "\n");
    unsigned port = 0;
    if (std::sscanf(line.c_str(), "READY %u", &port) == 1)
        m_nPort = static_cast<unsigned short>(port);
    if (options.strMode == "starttls" || options.strMode == "implicit")
        TrustTestAuthority();
}

CTestSmtpServer::~CTestSmtpServer() = default;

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
    std::string result = RunPython(Quote(std::string(MAIL_TEST_SCRIPTS) + "/check_message.py") + " " +
                                   Quote(m_strOut + "/msg-" + std::to_string(n) + ".eml") + " " +
                                   Quote(expectedPath));
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
        result.pop_back();
    return result;
}
