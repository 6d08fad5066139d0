// Resource identifiers of Korvane.exe. The numbers are fixed: the dialogs are
// driven by them from outside (tests, accessibility tools), so never renumber.
#pragma once

#define IDD_KORVANE_DIALOG      102
#define IDS_SOCKETS_INIT_FAILED 103
#define IDR_MAINFRAME           128
#define IDD_MAILSERVER          129
#define IDR_MAINMENU            130
#define IDD_WAIT                132

// Main dialog
#define IDC_STARTUP_CHECK     1002
#define IDC_MAILLIST_EDIT     1003
#define IDC_REPEAT_CHECK      1026
#define IDC_INTERVAL_COMBO    1027
#define IDC_HOUR_COMBO        1030
#define IDC_MINUTE_COMBO      1031
#define IDC_MAILSERVER_BUTTON 1033
#define IDC_REFRESH_BUTTON    1034
#define IDC_BROWSER           1040
#define IDC_SENDMAIL_BUTTON   1041
#define IDC_SCHEDULE_GROUP    1043
#define IDC_BEGIN_LABEL       1044
#define IDC_INTERVAL_LABEL    1045
#define IDC_RECIPIENT_GROUP   1046
#define IDC_MAILLIST_HINT     1047
#define IDC_HOUR_LABEL        1048
#define IDC_MINUTE_LABEL      1049
#define IDC_SEPARATOR         1050
#define IDC_EMAIL_LABEL       1051
#define IDC_APPLY             3

// Wait dialog
#define IDC_WAIT_TEXT 1042

// Mail server dialog
#define IDC_USERNAME_EDIT  1010
#define IDC_USEREMAIL_EDIT 1011
#define IDC_SERVER_EDIT    1012
#define IDC_ID_EDIT        1013
#define IDC_PORT_EDIT      1015
#define IDC_PASSWORD_EDIT  1016
#define IDC_DIRECT_RADIO   1017
#define IDC_SMTP_RADIO     1018

// Menu
#define ID_MAILSERVER_SETTINGS 32771
#define ID_HELP_ABOUT          32772
#define ID_HELP_HOMEPAGE       32773
