/*
 * Implements a blocking client that speaks in frames. A request goes out as one frame, a header
 * plus the parser's text, through a ruvo::CBlockedConnection, and the answer is read back as one
 * data frame into a CRUVOParser. SendSocket and RecvSocket each take the connection lock, check
 * readiness and spend one CTimeBudget. ReceiveFrame reads the header and then the payload through
 * ReadSome, so a frame split across recv calls is put back together. RequestPacket chains connect,
 * send, receive and close on a temporary socket under one shared budget, then logs any error and
 * stores it as the answer's return value.
 */
#include "oxruvo/net/BlockedConnection_win.h"

#include "CRUVOBlockedSocket.h"

#include <cstring>
#include <new>

#include "CRUVOSocketThread.h"
#include "RUVOFrame.h"
#include "oxruvo/net/RequestLog_win.h"

// The largest payload this client allocates for is tied to the framed engine's default, and the
// build fails if the two ever differ.
static_assert(CRUVOBlockedSocket::MAX_PAYLOAD == CRUVOSocketThread::DEFAULT_MAX_PAYLOAD,
              "the client accepts what the framed engine accepts");

namespace {

// These codes are also listed by position in the order of ruvo::BlockedErrorCodes. RECV_TIMEOUT,
// SOCKET and BAD_PACKET are recorded by the code in this file.
const ruvo::BlockedErrorCodes kCodes = {
    RVBSOCK_ERROR_NO_PORT,
    RVBSOCK_ERROR_NO_SOCKET,
    RVBSOCK_ERROR_SOCKET_FAILED,
    RVBSOCK_ERROR_CONNECT,
    RVBSOCK_ERROR_CONNECT_FAILED,
    RVBSOCK_ERROR_TERMINATED,
    RVBSOCK_ERROR_NOT_CONNECTED,
    RVBSOCK_ERROR_SEND,
    L"CRUVOBlockedSocket::Connect\uC5D0\uB294 IPP\uB97C \uB123\uC5B4\uC57C \uD568",
};

using Readiness = ruvo::CBlockedConnection::Readiness;

// Reads up to nWanted bytes into pBuffer, adding the count to nHave; waits
// for them when none are there. Header and payload both arrive this way, so a
// frame cut anywhere (inside its header too) is put together again. No
// readable count is asked for first: a recv on the non-blocking socket tells
// the same in one call. With bTryFirst the bytes are read before any wait:
// right after the header, the payload is usually there already.
bool ReadSome(ruvo::CBlockedConnection& connection, char* pBuffer, std::size_t nWanted, std::size_t& nHave,
              const ruvo::CTimeBudget& budget, bool bTryFirst)
{
    for (;;) {
        // Each wait takes only what remains of the caller's budget, and that budget is shared by
        // the header and payload reads of one frame.
        if (!bTryFirst && !connection.SelectSocket(FD_READ, budget.Remaining())) {
            connection.RecordError(connection.WaitFailureCode(RVBSOCK_ERROR_RECV_TIMEOUT));
            return false;
        }
        // Receive is asked for at most nWanted bytes, so it never writes past the part of the
        // header or payload still missing.
        const int nRead = connection.Receive(pBuffer, nWanted);
        if (nRead > 0) {
            nHave += static_cast<std::size_t>(nRead);
            return true;
        }
        // Nothing there yet: the failed recv arms the next read event.
        if (nRead == -1 && !connection.PeerClosed()) {
            // After one empty read the next pass waits first, so an empty socket does not spin.
            bTryFirst = false;
            continue;
        }
        // The connection ended (or failed) inside the frame.
        connection.RecordError(RVBSOCK_ERROR_BAD_PACKET);
        // A close or a hard failure partway through a frame is recorded as a bad packet, whether
        // it happens in the header or in the payload.
        return false;
    }
}

}  // namespace

// The one-argument form always asks for OwnTerminate::Create. Only the two-argument form, used by
// RequestPacket with false, can ask for None.
CRUVOBlockedSocket::CRUVOBlockedSocket(void* hTerminate) : CRUVOBlockedSocket(hTerminate, true) {}

CRUVOBlockedSocket::CRUVOBlockedSocket(void* hTerminate, bool bCreateOwnEvent)
    : m_pConnection(std::make_unique<ruvo::CBlockedConnection>(static_cast<HANDLE>(hTerminate), kCodes,
                                                               bCreateOwnEvent
                                                                   ? ruvo::CBlockedConnection::OwnTerminate::Create
                                                                   : ruvo::CBlockedConnection::OwnTerminate::None))
{
}

CRUVOBlockedSocket::~CRUVOBlockedSocket() = default;

bool CRUVOBlockedSocket::Connect(const char* pszAddress, int nTimeout)
{
    return m_pConnection->Connect(pszAddress, nTimeout);
}

bool CRUVOBlockedSocket::SendSocket(CRUVOParser* pParser, int nTimeout)
{
    ruvo::CBlockedConnection& connection = *m_pConnection;
    auto lock = connection.Lock();
    if (!connection.Refuse(connection.CheckReady()))
        return false;
    const ruvo::CTimeBudget budget(nTimeout);
    if (!pParser) {
        connection.RecordError(RVBSOCK_ERROR_SEND);
        return false;
    }

    // The buffer from newGetPacketData goes back through deletePacketData on both paths below,
    // before the allocation result is checked.
    int nText = 0;
    char* pText = pParser->newGetPacketData(nText);
    // For example, 100 bytes of text make a frame of RUVO_FRAME_HEADER_SIZE + 100 bytes, with the
    // header first.
    const std::size_t nFrame = RUVO_FRAME_HEADER_SIZE + static_cast<std::size_t>(nText);
    std::unique_ptr<char[]> frame(new (std::nothrow) char[nFrame]);
    if (frame) {
        RUVOFrameHeader header;
        header.nLength = static_cast<std::uint32_t>(nText);
        EncodeFrameHeader(header, reinterpret_cast<unsigned char*>(frame.get()));
        std::memcpy(frame.get() + RUVO_FRAME_HEADER_SIZE, pText, static_cast<std::size_t>(nText));
    }
    pParser->deletePacketData(pText);
    if (!frame) {
        connection.RecordError(RVBSOCK_ERROR_SEND);
        return false;
    }
    // Only the copied payload passes through EncodingData, so the parser's buffer is never changed
    // and the header bytes stay as they were encoded.
    EncodingData(frame.get() + RUVO_FRAME_HEADER_SIZE, nText);
    return connection.SendAll(frame.get(), nFrame, budget);
}

bool CRUVOBlockedSocket::RecvSocket(CRUVOParser* pParser, int nTimeout)
{
    ruvo::CBlockedConnection& connection = *m_pConnection;
    auto lock = connection.Lock();
    const Readiness readiness = connection.CheckReady();
    // A terminated socket also marks the parser with RVBSOCK_RETURN_TERMINATED before the call is
    // refused. The caller can then tell termination apart through the parser.
    if (readiness == Readiness::Terminated && pParser)
        pParser->SetReturnInt(RVBSOCK_RETURN_TERMINATED);
    if (!connection.Refuse(readiness))
        return false;
    // ReceiveFrame runs under the lock taken here and does no readiness check of its own.
    return ReceiveFrame(pParser, nTimeout);
}

bool CRUVOBlockedSocket::ReceiveFrame(CRUVOParser* pParser, int nTimeout)
{
    ruvo::CBlockedConnection& connection = *m_pConnection;
    // The budget starts once the lock is held, and the header and payload reads share it.
    const ruvo::CTimeBudget budget(nTimeout);

    unsigned char headerBytes[RUVO_FRAME_HEADER_SIZE];
    std::size_t nHave = 0;
    // The loop runs until every header byte is in. A header split as 3 bytes and then the rest
    // continues at offset nHave.
    while (nHave < RUVO_FRAME_HEADER_SIZE)
        if (!ReadSome(connection, reinterpret_cast<char*>(headerBytes) + nHave, RUVO_FRAME_HEADER_SIZE - nHave, nHave,
                      budget, false))
            return false;
    const RUVOFrameHeader header = DecodeFrameHeader(headerBytes);
    // Only a data frame is an answer; its length is checked before a byte is
    // allocated for it.
    if (header.wSignature != RUVO_FRAME_SIGNATURE || header.byType != FRAME_DATA || header.nLength > MAX_PAYLOAD) {
        connection.RecordError(RVBSOCK_ERROR_BAD_PACKET);
        return false;
    }

    // One byte more than the payload, always 0, so the text reader stops there.
    std::unique_ptr<char[]> payload(new (std::nothrow) char[header.nLength + 1]);
    // An allocation failure is also recorded as RVBSOCK_ERROR_BAD_PACKET, the same code as a
    // malformed header.
    if (!payload) {
        connection.RecordError(RVBSOCK_ERROR_BAD_PACKET);
        return false;
    }
    payload[header.nLength] = '\0';
    nHave = 0;
    // The first payload read tries Receive before any wait, because nHave is 0. Once some bytes
    // have arrived, each later pass waits first. A zero-length payload skips the loop and gives an
    // empty text.
    while (nHave < header.nLength)
        if (!ReadSome(connection, payload.get() + nHave, header.nLength - nHave, nHave, budget, nHave == 0))
            return false;

    // Decoding runs in place over the payload only, and the trailing 0 stays outside the decoded
    // range.
    DecodingData(payload.get(), static_cast<int>(header.nLength));
    if (pParser)
        pParser->SetPacketData(payload.get(), static_cast<int>(header.nLength));
    return true;
}

void CRUVOBlockedSocket::Close()
{
    m_pConnection->Close();
}

bool CRUVOBlockedSocket::IsConnected()
{
    return m_pConnection->IsConnected();
}

int CRUVOBlockedSocket::GetLastError(bool bReset)
{
    return m_pConnection->GetLastError(bReset);
}

void* CRUVOBlockedSocket::GetTerminateHandle()
{
    return m_pConnection->TerminateHandle();
}

bool CRUVOBlockedSocket::TerminateSocket(void* hEvent)
{
    return ruvo::SignalTerminate(static_cast<HANDLE>(hEvent));
}

bool CRUVOBlockedSocket::SelectSocket(long lNetworkEvent, int nTimeout)
{
    return m_pConnection->SelectSocket(lNetworkEvent, nTimeout);
}

void CRUVOBlockedSocket::EncodingData(char*, int) {}

void CRUVOBlockedSocket::DecodingData(char*, int) {}

std::string CRUVOBlockedSocket::GetErrorString(int nCode)
{
    static const struct {
        int nCode;
        const wchar_t* pszText;
    } s_texts[] = {
        {RVBSOCK_ERROR_NO_PORT, L"IPP Text Parsing \uC624\uB958"},
        {RVBSOCK_ERROR_NO_SOCKET, L"\uC18C\uCF13\uC774 \uCD08\uAE30\uD654 \uC548\uB428"},
        {RVBSOCK_ERROR_SOCKET_FAILED, L"\uC18C\uCF13 \uC0DD\uC131 \uC2E4\uD328 (socket \uD568\uC218 \uC624\uB958)"},
        {RVBSOCK_ERROR_CONNECT, L"Connect \uC2DC \uC5F0\uACB0 \uC624\uB958"},
        {RVBSOCK_ERROR_CONNECT_FAILED, L"\uC11C\uBC84 \uC5F0\uACB0 \uC2E4\uD328"},
        {RVBSOCK_ERROR_TERMINATED, L"Socket Close\uC694\uCCAD \uD6C4 \uC694\uCCAD"},
        {RVBSOCK_ERROR_NOT_CONNECTED,
         L"\uC18C\uCF13\uC774 \uC5F0\uACB0\uB418\uC5B4 \uC788\uC9C0 \uC54A\uC9C0\uB9CC \uC694\uCCAD\uD568"},
        {RVBSOCK_ERROR_SEND, L"\uC804\uC1A1 \uC2DC\uAC04 \uCD08\uACFC"},
        {RVBSOCK_ERROR_RECV_TIMEOUT, L"\uC218\uC2E0 \uC2DC\uAC04 \uCD08\uACFC"},
        {RVBSOCK_ERROR_SOCKET, L"\uC18C\uCF13 \uC624\uB958 (WSAGetLastError() \uD638\uCD9C \uAC12 \uD655\uC778)"},
        {RVBSOCK_ERROR_BAD_PACKET,
         L"\uC11C\uBC84\uB85C\uBD80\uD130 \uC798\uBABB\uB41C \uD328\uD0B7 \uD574\uB354 \uB3C4\uCC29"},
        {RVBSOCK_ERROR_EVENT_SELECT, L"WSAEventSelect \uC624\uB958"},
    };
    for (const auto& entry : s_texts)
        if (entry.nCode == nCode)
            return ruvo::AnsiText(entry.pszText);
    return std::string();
}

CRUVOParser CRUVOBlockedSocket::RequestPacket(const char* pszAddress, CRUVOParser* pRequest, void* hTerminate,
                                              int nTimeout)
{
    CRUVOParser answer;
    // Passing false selects OwnTerminate::None, so the caller's hTerminate is used and no event of
    // its own is made.
    CRUVOBlockedSocket socket(hTerminate, false);
    // Each step gets what is left of the one budget; after the first failure
    // the later steps return at once because the error is sticky.
    const ruvo::CTimeBudget budget(nTimeout);
    socket.Connect(pszAddress, budget.Remaining());
    socket.SendSocket(pRequest, budget.Remaining());
    socket.RecvSocket(&answer, budget.Remaining());
    // Close runs even after a failure, because the results of the earlier steps are not checked.
    socket.Close();

    const ruvo::CRequestLog& log = ruvo::CRequestLog::OfProcess();
    // The error is first read without a reset, then logged and copied into the answer; only after
    // that is it cleared.
    const int nError = socket.GetLastError(false);
    if (nError != 0) {
        log.AppendError(nError, nTimeout, pRequest);
        // On failure the caller learns the error code through the answer's return value.
        answer.SetReturnInt(nError);
        socket.GetLastError(true);
    }
    return answer;
}

CRUVOParser CRUVOBlockedSocket::RequestPacket(const char* pszAddress, const char* pszFrom, const char* pszTo,
                                              const char* pszCommand, void* hTerminate, int nTimeout)
{
    // The unused name and value pairs are passed as nullptr, so no field is added for them.
    return RequestPacket(pszAddress, pszFrom, pszTo, pszCommand, nullptr, nullptr, nullptr, nullptr, hTerminate,
                         nTimeout);
}

CRUVOParser CRUVOBlockedSocket::RequestPacket(const char* pszAddress, const char* pszFrom, const char* pszTo,
                                              const char* pszCommand, const char* pszName1, const char* pszValue1,
                                              void* hTerminate, int nTimeout)
{
    return RequestPacket(pszAddress, pszFrom, pszTo, pszCommand, pszName1, pszValue1, nullptr, nullptr, hTerminate,
                         nTimeout);
}

CRUVOParser CRUVOBlockedSocket::RequestPacket(const char* pszAddress, const char* pszFrom, const char* pszTo,
                                              const char* pszCommand, const char* pszName1, const char* pszValue1,
                                              const char* pszName2, const char* pszValue2, void* hTerminate,
                                              int nTimeout)
{
    // A pair is added only when its name is non-null, and a null value is passed on as is.
    CRUVOParser request(pszFrom, pszTo, pszCommand);
    if (pszName1)
        request.SetString(pszName1, pszValue1);
    if (pszName2)
        request.SetString(pszName2, pszValue2);
    return RequestPacket(pszAddress, &request, hTerminate, nTimeout);
}
