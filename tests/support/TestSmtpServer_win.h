// A real SMTP server for the mail tests: smtp_test_server.py under the
// system's Python, started from inside Wine (CreateProcess runs Linux programs,
// but gives them no usable process handle and none of our pipes). The server
// connects back to a port of ours once it listens; that connection carries its
// answers, and the server ends when it closes, when the object or the whole
// test goes away.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/net/SocketHelpers.h"
#include "common/win/UniqueAny.h"

struct STestServerOptions {
    std::string strMode = "plain";  // plain, starttls, implicit, silent, drip (greets one byte at a time)
    // localhost; wronghost (a certificate for another name); selfsigned (for
    // localhost, signed by nobody we trust)
    std::string strCertName = "localhost";
    std::string strAuth;              // "user:password" the server accepts
    bool bAuthWithoutTls = false;     // offer AUTH on an unencrypted connection
    std::vector<std::string> reject;  // recipients the server refuses
    unsigned short nPort = 0;         // 0: any free port
    unsigned nDripLimitSeconds = 60;  // drip: how long a connection is kept dripping
};

// Paths of the test tree, as Linux and as Windows sees them.
std::string WindowsPathOf(const std::string& unixPath);
std::string TestWorkFolder();     // a fresh folder per call (unix path)
std::string CertificateFolder();  // shared by every server of the build (unix path)

// Trusts the test certificate authority in this Wine prefix (once per process).
bool TrustTestAuthority();

// Code page 949 text from UTF-8 source text.
std::string Ansi(const std::string& utf8);

// A loopback port on which nothing listens (any more).
unsigned short ClosedLoopbackPort();

class CTestSmtpServer {
public:
    explicit CTestSmtpServer(const STestServerOptions& options = STestServerOptions());
    CTestSmtpServer(const CTestSmtpServer&) = delete;
    CTestSmtpServer& operator=(const CTestSmtpServer&) = delete;

    bool IsRunning() const { return m_nPort != 0; }
    unsigned short Port() const { return m_nPort; }
    // SHA-256 of the certificate the server presents, upper-case hex without
    // separators; empty without TLS.
    std::string CertificateSha256() const { return m_strCertificateSha256; }
    std::string OutFolder() const { return m_strOut; }  // unix path

    int MessageCount() const;
    // The envelope of message n (1-based) as the server saved it (JSON text).
    std::string Envelope(int n) const;
    // The lines of commands.log: STARTTLS, AUTH <mechanism>, AUTH-RESULT, MAIL,
    // RCPT; CONNECT for each connection in drip mode.
    std::vector<std::string> Commands() const;
    // "OK" when message n decodes with Python's email package to the expected
    // UTF-8 values (JSON object text: subject, from_name, from_addr, to, body,
    // charset, content_type), otherwise what differs.
    std::string CheckMessage(int n, const std::string& expectedJson) const;

private:
    bool AwaitServer(const common::UniqueSocket& listener);
    bool ReadLine(std::string& line) const;

    net::WinsockSession m_winsock;
    common::UniqueSocket m_lifeline;
    mutable std::string m_strReceived;  // bytes from the server not yet taken as a line
    unsigned short m_nPort = 0;
    std::string m_strCertificateSha256;
    std::string m_strOut;
};
