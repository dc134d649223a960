// For the Windows run of the installed service under Wine, whose sc has no
// "control" command: sends the service control manager's parameter change
// to a service, as "sc control NAME paramchange" does on Windows.
//   service_scm_control NAME
// Exit code 0 when the service took it, 100 and up when something failed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: service_scm_control NAME\n", stderr);
        return 101;
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, argv[1], SERVICE_PAUSE_CONTINUE) : nullptr;
    SERVICE_STATUS status{};
    if (service == nullptr || !ControlService(service, SERVICE_CONTROL_PARAMCHANGE, &status)) {
        std::fprintf(stderr, "service_scm_control: the parameter change was not taken (error %lu)\n", GetLastError());
        return 100;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 0;
}
