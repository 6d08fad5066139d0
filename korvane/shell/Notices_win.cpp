#include "korvane/shell/Notices_win.h"

#include "korvane/shell/WideText_win.h"

namespace notice {
namespace {
// Whoever cannot write beside the program usually lacks the rights to its folder
// (a folder under Program Files without elevation).
std::wstring NotWritten(const wchar_t* what, const std::string& path)
{
    return std::wstring(what) + L"을 저장하지 못했습니다.\n\n" + WideFromAnsi(path) +
           L" 파일에 쓸 수 없습니다. 다른 프로그램이 이 파일을 쓰고 있지 않은지, 프로그램 폴더에 쓸 "
           L"권한이 있는지 확인하세요. 권한이 없으면 RunKorvane.exe로 관리자 권한을 얻어 실행하세요.";
}

std::wstring NotStarted(const wchar_t* what, const wchar_t* button)
{
    return std::wstring(what) + L"을 시작하지 못했습니다: 작업 스레드를 만들 수 없습니다.\n\n"
           L"메모리가 부족할 수 있습니다. 다른 프로그램을 닫은 뒤 \"" + button + L"\"을 눌러 다시 시도하세요.";
}
}  // namespace

void Show(HWND owner, const std::wstring& text)
{
    MessageBoxW(owner, text.c_str(), L"알림", MB_OK | MB_ICONINFORMATION);
}

std::wstring ScheduleNotSaved(const std::string& path) { return NotWritten(L"메일 전송 스케쥴과 수신인 설정", path); }
std::wstring MailServerNotSaved(const std::string& path) { return NotWritten(L"메일 서버 설정", path); }
std::wstring RefreshNotStarted() { return NotStarted(L"정보 수집", L"새로고침"); }
std::wstring MailNotStarted() { return NotStarted(L"메일 전송", L"즉시 메일 전송"); }

std::wstring MainWindowNotCreated(unsigned long error)
{
    return L"Korvane 창을 만들 수 없어 프로그램을 시작하지 못했습니다 (오류 " + std::to_wstring(error) +
           L").\n\n보고서를 보여 주는 웹 브라우저 구성 요소(atl.dll)를 불러오지 못하면 이렇게 될 수 있습니다. "
           L"잠시 후 다시 실행해 보세요.";
}

}  // namespace notice
