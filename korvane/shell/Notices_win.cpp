/*
 * Builds the notice texts and shows them as message boxes. Texts stay UTF-8 and become wide
 * strings only in Show and AskYesNoCancel. The save and start failures share the NotWritten and
 * NotStarted templates, filled with what failed and, for start failures, the button to press
 * again.
 */
#include "korvane/shell/Notices_win.h"

#include "common/text/CodePageText_win.h"
#include "common/text/Utf8Text.h"

namespace notice {
namespace {
// Whoever cannot write beside the program usually lacks the rights to its folder
// (a folder under Program Files without elevation).
std::string NotWritten(const char* what, const std::string& path)
{
    // The path arrives in the ANSI code page and is converted to UTF-8 so the whole text has one
    // encoding.
    return std::string(what) + "을 저장하지 못했습니다.\n\n" +
           codepage::Convert(path, codepage::kAnsi, codepage::kUtf8) +
           " 파일에 쓸 수 없습니다. 다른 프로그램이 이 파일을 쓰고 있지 않은지, 프로그램 폴더에 쓸 "
           "권한이 있는지 확인하세요. 권한이 없으면 RunKorvane.exe로 관리자 권한을 얻어 실행하세요.";
}

std::string NotStarted(const char* what, const char* button)
{
    return std::string(what) +
           "을 시작하지 못했습니다: 작업 스레드를 만들 수 없습니다.\n\n"
           "메모리가 부족할 수 있습니다. 다른 프로그램을 닫은 뒤 \"" +
           button + "\"을 눌러 다시 시도하세요.";
}
}  // namespace

void Show(HWND owner, const std::string& text)
{
    // The wide API is used so the Korean text and caption do not depend on the system code page.
    MessageBoxW(owner, utf8::ToWide(text).c_str(), utf8::ToWide(kCaption).c_str(), MB_OK | MB_ICONINFORMATION);
}

int AskYesNoCancel(HWND owner, const std::string& text)
{
    return MessageBoxW(owner, utf8::ToWide(text).c_str(), utf8::ToWide(kCaption).c_str(),
                       MB_YESNOCANCEL | MB_ICONQUESTION);
}

std::string ScheduleNotSaved(const std::string& path)
{
    return NotWritten("메일 전송 스케쥴과 수신인 설정", path);
}
std::string MailServerNotSaved(const std::string& path)
{
    return NotWritten("메일 서버 설정", path);
}
std::string RefreshNotStarted()
{
    return NotStarted("정보 수집", "새로고침");
}
std::string MailNotStarted()
{
    return NotStarted("메일 전송", "즉시 메일 전송");
}

std::string MainWindowNotCreated(unsigned long error)
{
    return "Korvane 창을 만들 수 없어 프로그램을 시작하지 못했습니다 (오류 " + std::to_string(error) +
           ").\n\n보고서를 보여 주는 웹 브라우저 구성 요소(atl.dll)를 불러오지 못하면 이렇게 될 수 있습니다. "
           "잠시 후 다시 실행해 보세요.";
}

}  // namespace notice
