// The registry from a socket to the window that owns it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CRUVOSocketHandler.h"

namespace {

// Records every call the handler makes as one text line in m_calls and answers both sends with
// m_nResult, so the test can see which window received a call and what the handler passes back.
class CTestWnd : public IRUVOSocketWnd {
public:
    explicit CTestWnd(int nResult) : m_nResult(nResult) {}
    void CloseSocket(unsigned int hSocket, int bGraceful) override
    {
        m_calls.push_back("close " + std::to_string(hSocket) + " " + std::to_string(bGraceful));
    }
    int SendPacket(unsigned int hSocket, CRUVOParser* pParser, int nReserved) override
    {
        // The expectation below reads "ping" for a record built with "Ping", so the command comes
        // back in lower case.
        m_calls.push_back("packet " + std::to_string(hSocket) + " " + pParser->GetCommand() + " " +
                          std::to_string(nReserved));
        return m_nResult;
    }
    int SendData(unsigned int hSocket, const char* pData, int nLength, int nReserved) override
    {
        m_calls.push_back("data " + std::to_string(hSocket) + " " + std::string(pData, nLength) + " " +
                          std::to_string(nReserved));
        return m_nResult;
    }

    int m_nResult;
    std::vector<std::string> m_calls;
};

// The handler's functions are static and share one map, reached through s_pSocketObject; the test
// registers socket 41, sends and closes through it, then deletes it so the map ends as it began.
TEST(SocketHandler, SendsAndClosesThroughTheRegisteredWindow)
{
    CTestWnd first(7), second(9);
    CRUVOParser record("a", "b", "Ping");

    // Nothing registered: nothing is called.
    EXPECT_EQ(0, CRUVOSocketHandler::SendSocketHandler(41, "x", 1));
    EXPECT_EQ(0, CRUVOSocketHandler::SendSocketHandler(41, &record));
    EXPECT_EQ(0, CRUVOSocketHandler::CloseSocketHandler(41));
    EXPECT_EQ(0, CRUVOSocketHandler::DelSocketHandler(41));

    CRUVOSocketHandler::AddSocketHandler(41, &first);
    CRUVOSocketHandler::AddSocketHandler(41, &second);  // replaces the first
    EXPECT_EQ(9, CRUVOSocketHandler::SendSocketHandler(41, "hi", 2));
    EXPECT_EQ(9, CRUVOSocketHandler::SendSocketHandler(41, &record));
    second.m_nResult = 0;
    EXPECT_EQ(1, CRUVOSocketHandler::CloseSocketHandler(41));  // 1 whatever the window does
    EXPECT_TRUE(first.m_calls.empty());
    // Both sends arrive with nReserved 0, and the close passes 1 as bGraceful.
    EXPECT_EQ((std::vector<std::string>{"data 41 hi 0", "packet 41 ping 0", "close 41 1"}), second.m_calls);

    CRUVOSocketHandler::CSocketWndMap* pMap = nullptr;
    // GetObjectInfo hands out the map through its reference argument, and it is the very static
    // the handler itself uses.
    CRUVOSocketHandler::GetObjectInfo(pMap);
    ASSERT_EQ(CRUVOSocketHandler::s_pSocketObject, pMap);
    EXPECT_EQ(&second, pMap->at(41));

    EXPECT_EQ(1, CRUVOSocketHandler::DelSocketHandler(41));
    // A second delete of the same socket finds nothing and returns 0, so the result tells whether
    // an entry was removed.
    EXPECT_EQ(0, CRUVOSocketHandler::DelSocketHandler(41));
    EXPECT_EQ(0, CRUVOSocketHandler::SendSocketHandler(41, "x", 1));
    EXPECT_EQ(0u, pMap->count(41));
}

}  // namespace
