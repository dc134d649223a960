/* The program's resources: the numbers of its strings, icons, menu,
   accelerators, About box and menu commands, and its own texts. Plain
   macros, because the Windows resource compiler reads this file too
   (frontends/windows); platform/ui.h gives the program the same numbers as
   constants, and console/resource_strings.cpp the same texts to the
   front-ends that have no resource compiler. */
#pragma once

#define IDS_APP_TITLE 103
#define IDS_CLASS_NAME 109
#define IDS_ABOUT_CAPTION 110
#define IDS_ABOUT_VERSION 111
#define IDS_ABOUT_RELEASE 112
#define IDD_ABOUTBOX 103
#define IDI_TARVIK 107
#define IDI_SMALL 108
#define IDC_TARVIK 109
#define IDM_ABOUT 104
#define IDM_EXIT 105

/* The one string table. The About box's first line is the system's own
   and stays exactly so; its second line names the release, TARVIK_VERSION
   of the generated tarvik_version.h, which the files that use it include
   (so that the rest of the program does not depend on the version). */
#define TEXT_APP_TITLE "Tarvik"
#define TEXT_CLASS_NAME "TARVIK"
#define TEXT_ABOUT_CAPTION "About"
#define TEXT_ABOUT_VERSION "Tarvik Version 1.0"
#define TEXT_ABOUT_RELEASE "Race control for Velor, release " TARVIK_VERSION
