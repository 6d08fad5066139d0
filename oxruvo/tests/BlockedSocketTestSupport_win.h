// Test support for the blocking clients: a framed answer server on the
// framed engine and one on plain sockets, a listening socket for raw peers,
// and files and folders for the request log's tests.
#pragma once

#include "oxruvo/tests/NetTestSupport_win.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CRUVOParser.h"
#include "CRUVOSocketThread.h"

namespace blockedtest {

inline std::string LoopbackAddress(unsigned short nPort)
{
    return "127.0.0.1:" + std::to_string(nPort);
}

inline std::string PacketBytes(CRUVOParser& record)
{
    int nLength = 0;
    char* pText = record.newGetPacketData(nLength);
    std::string bytes(pText, static_cast<std::size_t>(nLength));
    record.deletePacketData(pText);
    return bytes;
}

// A server on the framed engine. Answering: every request comes back as its
// reply (sender and target swapped, "#" before the command) with its items,
// the return value "1", and, when the request asks for it with "padding",
// that many extra bytes. Silent: requests get no answer. Probing: no answer,
// but a keep-alive probe soon after each request.
class CAnswerServer : public CRUVOSocketThread {
public:
    enum class Mode {
        Answering,
        Silent,
        Probing,
    };

    explicit CAnswerServer(Mode mode = Mode::Answering) : m_mode(mode)
    {
        InitThreads(2, 60);
        if (mode == Mode::Probing)
            SetKeepAliveTiming(100, 10000, 4, 5000, 20);
        m_nPort = nettest::FreePort();
        if (ListenStart(m_nPort) == 1)
            m_log.WaitForCount("listening", 1);
    }
    ~CAnswerServer() override
    {
        ListenStop();
        DestroySocket();
    }

    unsigned short Port() const { return m_nPort; }
    std::string Address() const { return LoopbackAddress(m_nPort); }
    bool IsListening() { return m_log.Size() > 0; }
    int Requests() const { return m_nRequests.load(); }

protected:
    void OnRVListenStarted() override { m_log.Add({"listening"}); }

    void OnRVDataReceived(unsigned int hSocket, char* pData, int nLength, void*) override
    {
        ++m_nRequests;
        if (m_mode != Mode::Answering)
            return;
        CRUVOParser record;
        record.SetPacketData(pData, nLength);
        record.SetReturn();
        record.SetReturnInt(1);
        const int nPadding = record.GetInt("padding");
        if (nPadding > 0)
            record.SetData("padbytes", std::string(static_cast<std::size_t>(nPadding), 'p').data(), nPadding);
        SendSocket(hSocket, &record);
    }

private:
    Mode m_mode;
    unsigned short m_nPort = 0;
    nettest::CEventLog m_log;
    std::atomic<int> m_nRequests{0};
};

// A listening loopback socket; connections complete in its backlog, so a
// test connects its client first and accepts afterwards, on one thread.
class CRawListener {
public:
    CRawListener()
    {
        m_socket.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address = net::LoopbackAddress(0);
        if (!m_socket || bind(m_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_socket.get(), 4) != 0)
            m_socket.reset();
        else
            m_nPort = net::LocalPort(m_socket.get());
    }

    std::string Address() const { return LoopbackAddress(m_nPort); }

    // True when a connection waits to be accepted.
    bool WaitForClient(DWORD dwTimeout)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_socket.get(), &set);
        timeval tv = {static_cast<long>(dwTimeout / 1000), static_cast<long>((dwTimeout % 1000) * 1000)};
        return select(0, &set, nullptr, nullptr, &tv) == 1;
    }

    // The accepted end as a blocking socket.
    common::UniqueSocket Accept() { return common::UniqueSocket(accept(m_socket.get(), nullptr, nullptr)); }

private:
    common::UniqueSocket m_socket;
    unsigned short m_nPort = 0;
};

inline bool SendAll(SOCKET s, const std::string& bytes)
{
    return net::SendAll(s, bytes.data(), bytes.size());
}

// Reads until the stream ends or nWanted bytes arrived.
inline std::string ReceiveAll(SOCKET s, std::size_t nWanted)
{
    std::string bytes;
    std::vector<char> buffer(65536);
    while (bytes.size() < nWanted) {
        const int n = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (n <= 0)
            break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

// Reads exactly n bytes unless the stream ends or fails first.
inline std::string ReceiveExactly(SOCKET s, std::size_t nWanted)
{
    std::string bytes(nWanted, '\0');
    std::size_t nHave = 0;
    while (nHave < nWanted) {
        const int n = recv(s, &bytes[nHave], static_cast<int>(nWanted - nHave), 0);
        if (n <= 0)
            break;
        nHave += static_cast<std::size_t>(n);
    }
    bytes.resize(nHave);
    return bytes;
}

inline bool Readable(SOCKET s, DWORD dwTimeout)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = {static_cast<long>(dwTimeout / 1000), static_cast<long>((dwTimeout % 1000) * 1000)};
    return select(0, &set, nullptr, nullptr, &tv) == 1;
}

// A framed server that shares nothing with the library's engines: plain
// blocking sockets, one thread per connection, frames cut by hand. Every
// request is answered as CAnswerServer answers it.
class CThreadedFrameServer {
public:
    CThreadedFrameServer()
    {
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~CThreadedFrameServer()
    {
        m_bStop = true;
        m_acceptor.join();
        for (std::thread& connection : m_connections)
            connection.join();
    }

    std::string Address() const { return m_listener.Address(); }
    int Requests() const { return m_nRequests.load(); }

private:
    void AcceptLoop()
    {
        while (!m_bStop) {
            if (!m_listener.WaitForClient(50))
                continue;
            common::UniqueSocket client = m_listener.Accept();
            if (client)
                m_connections.emplace_back([this, s = client.release()] { Serve(common::UniqueSocket(s)); });
        }
    }

    void Serve(common::UniqueSocket client)
    {
        // Requests until the client closes (or the server stops).
        while (!m_bStop) {
            if (!Readable(client.get(), 50))
                continue;
            const std::string header = ReceiveExactly(client.get(), 8);
            if (header.size() < 8)
                return;
            const std::uint32_t nLength = static_cast<unsigned char>(header[0]) |
                                          (static_cast<unsigned char>(header[1]) << 8) |
                                          (static_cast<unsigned char>(header[2]) << 16) |
                                          (static_cast<std::uint32_t>(static_cast<unsigned char>(header[3])) << 24);
            const std::string payload = ReceiveExactly(client.get(), nLength);
            if (payload.size() < nLength)
                return;
            ++m_nRequests;
            CRUVOParser record;
            record.SetPacketData(payload.data(), static_cast<int>(payload.size()));
            record.SetReturn();
            record.SetReturnInt(1);
            const int nPadding = record.GetInt("padding");
            if (nPadding > 0)
                record.SetData("padbytes", std::string(static_cast<std::size_t>(nPadding), 'p').data(), nPadding);
            if (!SendAll(client.get(), nettest::Frame(0, PacketBytes(record))))
                return;
        }
    }

    CRawListener m_listener;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nRequests{0};
    std::vector<std::thread> m_connections;  // the accept thread's alone until it is joined
    std::thread m_acceptor;
};

inline std::string Ansi(const wchar_t* pszText)
{
    const int nBytes = WideCharToMultiByte(CP_ACP, 0, pszText, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(nBytes > 0 ? nBytes : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, pszText, -1, &text[0], nBytes, nullptr, nullptr);
    text.resize(text.size() - 1);
    return text;
}

inline std::string ReadWholeFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool Exists(const std::string& strPath)
{
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void WriteFile(const std::string& strPath, const std::string& strText)
{
    std::ofstream(strPath, std::ios::binary) << strText;
}

// Deletes a folder with the files and folders inside it.
inline void DeleteTree(const std::string& strFolder)
{
    WIN32_FIND_DATAA found = {};
    HANDLE hFind = FindFirstFileA((strFolder + "\\*").c_str(), &found);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            const std::string strName = found.cFileName;
            if (strName == "." || strName == "..")
                continue;
            const std::string strPath = strFolder + "\\" + strName;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(strPath);
            else
                DeleteFileA(strPath.c_str());
        } while (FindNextFileA(hFind, &found));
        FindClose(hFind);
    }
    RemoveDirectoryA(strFolder.c_str());
}

// Today's log file name as the client forms it.
inline std::string TodaysLogName()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    char szName[32];
    std::snprintf(szName, sizeof(szName), "sock_%04d%02d%02d.ini", now.wYear, now.wMonth, now.wDay);
    return szName;
}

// The lines (key=value) of one section of an INI file, in file order.
inline std::vector<std::string> SectionLines(const std::string& strPath, const std::string& strSection)
{
    std::vector<std::string> lines;
    std::istringstream text(ReadWholeFile(strPath));
    bool bInside = false;
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[')
            bInside = line == "[" + strSection + "]";
        else if (bInside && line.find('=') != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

}  // namespace blockedtest
