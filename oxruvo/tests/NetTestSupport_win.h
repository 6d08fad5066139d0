// Test support for the socket engines: a callback log that tests wait on,
// plain blocking sockets for the other end, the independent Python peer, and
// the reader of the engine's message box.
#pragma once

#include "common/net/SocketHelpers.h"
#include "common/win/UniqueAny.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace nettest {

inline std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char ch : bytes) {
        text += kDigits[ch >> 4];
        text += kDigits[ch & 15];
    }
    return text;
}

inline std::string Unhex(const std::string& text)
{
    std::string bytes;
    if (text == "-")
        return bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

inline std::string Frame(unsigned char byType, const std::string& payload, unsigned char byFlag = 0)
{
    std::string frame(8, '\0');
    const auto n = static_cast<std::uint32_t>(payload.size());
    frame[0] = static_cast<char>(n);
    frame[1] = static_cast<char>(n >> 8);
    frame[2] = static_cast<char>(n >> 16);
    frame[3] = static_cast<char>(n >> 24);
    frame[4] = static_cast<char>(0xFF);
    frame[5] = static_cast<char>(0x80);
    frame[6] = static_cast<char>(byType);
    frame[7] = static_cast<char>(byFlag);
    return frame + payload;
}

// A port that nothing listens on right now.
inline unsigned short FreePort()
{
    common::UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address = net::Ipv4Address(htonl(INADDR_ANY), 0);
    if (!s || bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return 0;
    return net::LocalPort(s.get());
}

// One callback as an engine reported it.
struct CEvent {
    CEvent() = default;
    CEvent(std::string strKind, unsigned int hSock = 0, int nA = 0, int nB = 0, std::string strData = std::string(),
           void* pData = nullptr)
        : kind(std::move(strKind)), hSocket(hSock), a(nA), b(nB), data(std::move(strData)), pUserData(pData)
    {
    }

    std::string kind;
    unsigned int hSocket = 0;
    int a = 0;
    int b = 0;
    std::string data;
    void* pUserData = nullptr;
    DWORD dwThread = 0;
};

// Callbacks as they came, from any thread. Win32 locks on purpose: they make
// no handles of their own, so the handle count of a test stays the engine's.
class CEventLog {
public:
    void Add(CEvent event)
    {
        event.dwThread = GetCurrentThreadId();
        AcquireSRWLockExclusive(&m_lock);
        ++m_counts[event.kind];
        ++m_socketCounts[{event.kind, event.hSocket}];
        m_events.push_back(std::move(event));
        ReleaseSRWLockExclusive(&m_lock);
        WakeAllConditionVariable(&m_changed);
    }

    std::vector<CEvent> Snapshot()
    {
        AcquireSRWLockShared(&m_lock);
        std::vector<CEvent> events = m_events;
        ReleaseSRWLockShared(&m_lock);
        return events;
    }

    std::size_t Size()
    {
        AcquireSRWLockShared(&m_lock);
        const std::size_t nSize = m_events.size();
        ReleaseSRWLockShared(&m_lock);
        return nSize;
    }

    std::vector<CEvent> Of(const std::string& kind, unsigned int hSocket = 0)
    {
        std::vector<CEvent> found;
        for (const CEvent& event : Snapshot())
            if (event.kind == kind && (hSocket == 0 || event.hSocket == hSocket))
                found.push_back(event);
        return found;
    }

    // The kinds reported for one socket, in order, joined by blanks.
    std::string KindsOf(unsigned int hSocket)
    {
        std::string kinds;
        for (const CEvent& event : Snapshot())
            if (event.hSocket == hSocket)
                kinds += (kinds.empty() ? "" : " ") + event.kind;
        return kinds;
    }

    // Waits until done() holds (checked after callbacks, and at least every
    // 50 ms) or the time is up.
    bool WaitFor(const std::function<bool()>& done, DWORD dwTimeout = 10000)
    {
        const DWORD dwStart = GetTickCount();
        for (;;) {
            const std::size_t nSeen = Size();
            if (done())
                return true;
            const DWORD dwElapsed = GetTickCount() - dwStart;
            if (dwElapsed >= dwTimeout)
                return false;
            AcquireSRWLockShared(&m_lock);
            if (m_events.size() == nSeen)
                SleepConditionVariableSRW(&m_changed, &m_lock, std::min<DWORD>(50, dwTimeout - dwElapsed),
                                          CONDITION_VARIABLE_LOCKMODE_SHARED);
            ReleaseSRWLockShared(&m_lock);
        }
    }

    // How many callbacks of a kind came (for one socket, or for all with 0).
    std::size_t Count(const std::string& kind, unsigned int hSocket = 0)
    {
        std::size_t nCount = 0;
        AcquireSRWLockShared(&m_lock);
        if (hSocket == 0) {
            const auto it = m_counts.find(kind);
            nCount = it == m_counts.end() ? 0 : it->second;
        } else {
            const auto it = m_socketCounts.find({kind, hSocket});
            nCount = it == m_socketCounts.end() ? 0 : it->second;
        }
        ReleaseSRWLockShared(&m_lock);
        return nCount;
    }

    bool WaitForCount(const std::string& kind, std::size_t n, DWORD dwTimeout = 10000, unsigned int hSocket = 0)
    {
        return WaitFor([&] { return Count(kind, hSocket) >= n; }, dwTimeout);
    }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
    CONDITION_VARIABLE m_changed = CONDITION_VARIABLE_INIT;
    std::vector<CEvent> m_events;
    std::map<std::string, std::size_t> m_counts;
    std::map<std::pair<std::string, unsigned int>, std::size_t> m_socketCounts;
};

// A blocking client socket for the other end of a connection.
class CTestClient {
public:
    bool Connect(unsigned short nPort)
    {
        m_socket.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address = net::LoopbackAddress(nPort);
        return m_socket && connect(m_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }

    bool Send(const std::string& bytes) { return net::SendAll(m_socket.get(), bytes.data(), bytes.size()); }

    // Reads until n bytes arrived, the stream ended or the time is up.
    std::string Receive(std::size_t n, DWORD dwTimeout = 5000)
    {
        std::string bytes;
        const DWORD dwStart = GetTickCount();
        while (bytes.size() < n) {
            const DWORD dwElapsed = GetTickCount() - dwStart;
            if (dwElapsed >= dwTimeout || !Readable(dwTimeout - dwElapsed))
                break;
            char buffer[65536];
            const int nRead = recv(m_socket.get(), buffer,
                                   static_cast<int>(std::min<std::size_t>(sizeof(buffer), n - bytes.size())), 0);
            if (nRead <= 0) {
                m_bEnded = true;
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(nRead));
        }
        return bytes;
    }

    // True once the engine has closed its end (end of stream or reset).
    bool WaitEnded(DWORD dwTimeout = 5000)
    {
        const DWORD dwStart = GetTickCount();
        while (!m_bEnded) {
            const DWORD dwElapsed = GetTickCount() - dwStart;
            if (dwElapsed >= dwTimeout || !Readable(dwTimeout - dwElapsed))
                return false;
            char buffer[4096];
            if (recv(m_socket.get(), buffer, sizeof(buffer), 0) <= 0)
                m_bEnded = true;
        }
        return true;
    }

    void Reset()
    {
        net::SetLinger(m_socket.get(), true, 0);
        m_socket.reset();
    }
    void Close() { m_socket.reset(); }
    SOCKET Get() const { return m_socket.get(); }

private:
    bool Readable(DWORD dwTimeout)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_socket.get(), &set);
        timeval tv = {static_cast<long>(dwTimeout / 1000), static_cast<long>((dwTimeout % 1000) * 1000)};
        return select(0, &set, nullptr, nullptr, &tv) == 1;
    }

    common::UniqueSocket m_socket;
    bool m_bEnded = false;
};

// The independent peer (tests/helpers/ruvo_peer.py) in its own process. Under
// Wine a Linux program gets no usable process handle, so the link is a TCP
// control connection: commands go down it, results come back, and the peer
// ends when it closes.
class CPythonPeer {
public:
    CPythonPeer()
    {
        common::UniqueSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address = net::LoopbackAddress(0);
        if (!listener || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener.get(), 1) != 0)
            return;
        std::string command = std::string("/usr/bin/python3 \"") + OXRUVO_PEER_SCRIPT + "\" " +
                              std::to_string(net::LocalPort(listener.get()));
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return;
        common::UniqueHandle hProcess(process.hProcess), hThread(process.hThread);
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listener.get(), &set);
        timeval tv = {30, 0};
        if (select(0, &set, nullptr, nullptr, &tv) != 1)
            return;
        m_control.reset(accept(listener.get(), nullptr, nullptr));
    }

    bool Ready() const { return m_control.valid(); }

    // Starts a command; its results are read with Results.
    int Connect(unsigned short nPort, const std::string& steps)
    {
        const int nId = ++m_nNextId;
        SendLine(std::to_string(nId) + " connect " + std::to_string(nPort) + " " + steps);
        return nId;
    }

    // Starts a listening command and returns the port the peer listens on.
    unsigned short Listen(const std::string& steps, int& nId)
    {
        nId = ++m_nNextId;
        SendLine(std::to_string(nId) + " listen " + steps);
        const std::string line = NextLineOf(nId, 20000);
        unsigned int nPort = 0;
        std::sscanf(line.c_str(), "port %u", &nPort);
        return static_cast<unsigned short>(nPort);
    }

    // The result lines of a command (without its id), up to its end.
    std::vector<std::string> Results(int nId, DWORD dwTimeout = 20000)
    {
        std::vector<std::string> lines;
        const DWORD dwStart = GetTickCount();
        for (;;) {
            const DWORD dwElapsed = GetTickCount() - dwStart;
            if (dwElapsed >= dwTimeout)
                break;
            const std::string line = NextLineOf(nId, dwTimeout - dwElapsed);
            if (line.empty() || line == "end")
                break;
            lines.push_back(line);
        }
        return lines;
    }

    // The next result line of a command; empty when none came in time.
    std::string NextResult(int nId, DWORD dwTimeout = 20000) { return NextLineOf(nId, dwTimeout); }

private:
    void SendLine(const std::string& line)
    {
        const std::string text = line + "\n";
        send(m_control.get(), text.data(), static_cast<int>(text.size()), 0);
    }

    std::string NextLineOf(int nId, DWORD dwTimeout)
    {
        const DWORD dwStart = GetTickCount();
        for (;;) {
            auto& queue = m_lines[nId];
            if (!queue.empty()) {
                std::string line = queue.front();
                queue.erase(queue.begin());
                return line;
            }
            const DWORD dwElapsed = GetTickCount() - dwStart;
            if (dwElapsed >= dwTimeout || !ReadMore(dwTimeout - dwElapsed))
                return std::string();
        }
    }

    bool ReadMore(DWORD dwTimeout)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_control.get(), &set);
        timeval tv = {static_cast<long>(dwTimeout / 1000), static_cast<long>((dwTimeout % 1000) * 1000)};
        if (select(0, &set, nullptr, nullptr, &tv) != 1)
            return false;
        char buffer[65536];
        const int n = recv(m_control.get(), buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        m_pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t nEnd;
        while ((nEnd = m_pending.find('\n')) != std::string::npos) {
            const std::string line = m_pending.substr(0, nEnd);
            m_pending.erase(0, nEnd + 1);
            const std::size_t nBlank = line.find(' ');
            m_lines[std::atoi(line.substr(0, nBlank).c_str())].push_back(
                nBlank == std::string::npos ? std::string() : line.substr(nBlank + 1));
        }
        return true;
    }

    common::UniqueSocket m_control;
    int m_nNextId = 0;
    std::string m_pending;
    std::map<int, std::vector<std::string>> m_lines;
};

struct CFoundBox {
    DWORD dwProcessID;
    HWND hBox;
};

inline BOOL CALLBACK FindNoticeBox(HWND hWnd, LPARAM lParam)
{
    auto* pFound = reinterpret_cast<CFoundBox*>(lParam);
    DWORD dwProcessID = 0;
    GetWindowThreadProcessId(hWnd, &dwProcessID);
    wchar_t szCaption[32] = {};
    GetWindowTextW(hWnd, szCaption, 32);
    if (dwProcessID == pFound->dwProcessID && std::wstring(szCaption) == L"\uC54C\uB9BC") {
        pFound->hBox = hWnd;
        return FALSE;
    }
    return TRUE;
}

inline BOOL CALLBACK CollectTexts(HWND hWnd, LPARAM lParam)
{
    wchar_t szText[256] = {};
    GetWindowTextW(hWnd, szText, 256);
    *reinterpret_cast<std::wstring*>(lParam) += szText;
    *reinterpret_cast<std::wstring*>(lParam) += L"|";
    return TRUE;
}

// Waits for this process's notice box, answers it and returns its texts
// (empty when none appeared).
inline std::wstring AnswerNoticeBox(DWORD dwTimeout = 30000)
{
    CFoundBox found{GetCurrentProcessId(), nullptr};
    const DWORD dwStart = GetTickCount();
    while (!found.hBox && GetTickCount() - dwStart < dwTimeout) {
        EnumWindows(FindNoticeBox, reinterpret_cast<LPARAM>(&found));
        if (!found.hBox)
            Sleep(50);
    }
    if (!found.hBox)
        return std::wstring();
    std::wstring texts;
    EnumChildWindows(found.hBox, CollectTexts, reinterpret_cast<LPARAM>(&texts));
    PostMessageW(found.hBox, WM_COMMAND, IDOK, 0);
    return texts;
}

// The process's open handles. Wine answers GetProcessHandleCount with 0, so
// there the handle table is probed value by value (handles are multiples of 4).
inline DWORD HandleCount()
{
    DWORD dwCount = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &dwCount) && dwCount > 0)
        return dwCount;
    for (UINT_PTR nValue = 4; nValue < 0x10000; nValue += 4) {
        DWORD dwFlags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(nValue), &dwFlags))
            ++dwCount;
    }
    return dwCount;
}

}  // namespace nettest
