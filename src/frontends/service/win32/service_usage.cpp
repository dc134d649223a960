// What --help says of Windows: the service control manager's commands,
// and the console's events and the service's controls that stop it.
#include "frontends/service/service_host.h"

// Holds the Windows-only wording of the help text as three plain string constants, with no logic
// of its own. The wording repeats names and behaviour set in service_scm.cpp and service_win32.h,
// so a change there has to be made here by hand.
const char* const kServiceUsageForms =
    "       tarvik-service --install NAME --dir DIR [--json] [--watchdog SECONDS]\n"
    "                      [--metrics FILE]\n"
    "       tarvik-service --uninstall NAME\n";

// The 10 MiB is kServiceLogLimit, 10 << 20 = 10485760 bytes, and the group name is the one
// MakeOperatorsGroup creates.
const char* const kServiceUsageOptions =
    "  --install NAME      register the Windows service tarvik-NAME (as Administrator):\n"
    "                      it starts with Windows, is started again if it fails, runs\n"
    "                      in DIR with the options given, and journals to\n"
    "                      DIR\\tarvik-service.log (moved to .log.1 at 10 MiB); its\n"
    "                      command pipe is \\\\.\\pipe\\tarvik-NAME, for Administrators\n"
    "                      and the local group \"Tarvik Operators\" (made if missing)\n"
    "  --uninstall NAME    stop and remove the service tarvik-NAME\n"
    "  --service NAME      how Windows starts the service tarvik-NAME (not by hand)\n";

// Starts inside a sentence: the parenthesis it closes must be opened by the text printed before
// it.
const char* const kServiceUsageControl =
    "command). Ctrl-C, Ctrl-Break and closing the console stop it. The service:\n"
    "\"sc stop tarvik-NAME\" stops it, \"sc control tarvik-NAME paramchange\" reads\n"
    "Setup.txt and Rules.toml again, \"sc query tarvik-NAME\" shows its state.\n";
