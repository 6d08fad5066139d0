// A program that only includes the exported header and links the import
// library: it must compile, link and run without anything else of the build.
#include <cstdio>
#include <cstring>

#include "OxRUVO.h"

namespace {

class CEcho : public CRUVOCommandHandler
{
public:
    int OnExecute(CRUVOParser* pParser) override
    {
        pParser->SetReturnString(pParser->GetString("text"));
        return 7;
    }
};

int Fail(const char* pszWhat)
{
    std::printf("consumer: %s\n", pszWhat);
    return 1;
}

}  // namespace

int main()
{
    CRUVOParser rec("Me", "Echo", "Say");
    rec.SetString("Text", "hello");
    if (rec.GetPacketData() != "ruvo://me/echo/say?text:5=hello")
        return Fail("packet text");

    CEcho echo;
    echo.SetHandlerName("Echo");
    if (CRUVOCommandHandler::RVExecute(&rec) != 7 || std::strcmp(rec.GetReturnString(), "hello") != 0)
        return Fail("synchronous dispatch");
    CRUVOParser answer = echo.Execute("me", "echo", "say", "text", "again");
    if (std::strcmp(answer.GetReturnString(), "again") != 0)
        return Fail("string form");

    CRUVOCommandHandler::SetGlobalInt("Port", 80);
    if (std::strcmp(CRUVOCommandHandler::GetGlobalString("PORT"), "80") != 0)
        return Fail("global values");
    if (CRUVOCommandHandler::s_dwHandlerCount != 1)
        return Fail("exported statics");

    CPLCallback none(0);
    if (!none.SetProgress(5, nullptr) || !none.IsSubCallback())
        return Fail("null callback");
    CAutoThreadInit init;
    std::printf("consumer: ok\n");
    return 0;
}
