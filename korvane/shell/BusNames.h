// Every name the main and wait dialogs use on the command bus: the handlers,
// the commands each handles, the timer names of the delayed ones and the items
// the records carry. Commands and items compare without regard to case.
//
// The shell defines no private window messages of its own; the bus's messages
// are OxRUVO's (CRUVOCommandHandler.h, CRUVOTimerWnd.h).
#pragma once

namespace busnames {

// Handlers.
constexpr char kMainDlg[] = "MainDlg";
constexpr char kDlgWait[] = "DlgWait";

// Commands "MainDlg" handles. The delayed ones that a newer delay replaces run
// under a timer name equal to the command.
constexpr char kDestroyWindow[] = "DestroyWindow";  // also handled by "DlgWait"
constexpr char kStartupSendMail[] = "Startup_SendMail";
constexpr char kUpdateInfo[] = "UpdateInfo";
constexpr char kUnlockWindowUpdate[] = "UnlockWindowUpdate";
constexpr char kShowWaitDlg[] = "ShowWaitDlg";
constexpr char kDestroyWaitDlg[] = "DestroyWaitDlg";
constexpr char kInitRefresh[] = "InitRefresh";
constexpr char kSendMailError[] = "SendMailError";

// Commands "DlgWait" handles besides "DestroyWindow".
constexpr char kShowText[] = "ShowText";

// Items.
constexpr char kText[] = "Text";          // "ShowWaitDlg", "ShowText"
constexpr char kErrorMsg[] = "ErrorMsg";  // "SendMailError"

}  // namespace busnames
