/* The numbers of the program's resources: its strings, icons, menu,
   accelerators, About box and menu commands. Plain macros, because the
   Windows resource compiler reads this file too (frontends/windows);
   platform/ui.h gives the program the same numbers as constants. */
#pragma once

#define IDS_APP_TITLE 103
#define IDS_CLASS_NAME 109
#define IDD_ABOUTBOX 103
#define IDI_TARVIK 107
#define IDI_SMALL 108
#define IDC_TARVIK 109
#define IDM_ABOUT 104
#define IDM_EXIT 105
