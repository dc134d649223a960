// Identifiers of the Windows resources. Plain macros: the resource
// compiler reads this file too. The string, menu and command numbers match
// the constants of console/ui.h.
#pragma once

#define IDS_APP_TITLE 103
#define IDS_CLASS_NAME 109
#define IDD_ABOUTBOX 103
#define IDI_TARVIK 107
#define IDI_SMALL 108
#define IDC_TARVIK 109
#define IDM_ABOUT 104
#define IDM_EXIT 105
