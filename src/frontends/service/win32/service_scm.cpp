// tarvik-service.exe as a Windows service. --install NAME registers the
// service "tarvik-NAME" with the service control manager: started with
// Windows, started again when its process dies, running as its own
// virtual account "NT SERVICE\tarvik-NAME", with a command line that names
// the instance, its folder and its options (never a password: that stays
// in orvane_cfg.txt). The manager starts that command line; the program
// then hands its main thread to the manager's dispatcher and runs the loop
// on the thread the manager calls back on, journaling to a file in its
// folder. Stop and shutdown end the loop as Ctrl-C does, a parameter
// change reads Setup.txt and Rules.toml again as SIGHUP does on Linux.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <lm.h>

#include <cstdio>
#include <cwchar>

#include "frontends/service/service.h"
#include "frontends/service/service_host.h"
#include "frontends/service/service_options.h"
#include "frontends/service/win32/service_win32.h"

namespace {

constexpr size_t kNameWidth = 8 + kLongestInstanceName;  // "tarvik-" and the instance
constexpr size_t kPathWidth = MAX_PATH * 4;
constexpr size_t kCommandWidth = kPathWidth * 2 + 128;
constexpr DWORD kStartWaitMs = 10000;
constexpr DWORD kStopWaitMs = 5000;
// --uninstall waits this long for a running service to stop, in steps.
constexpr int kUninstallPolls = 120;
constexpr DWORD kUninstallPollMs = 250;
// Started again 5 s after each of the first two failures, then after a
// minute; a day without one starts the count again.
constexpr DWORD kRestartResetSeconds = 86400;
constexpr SC_ACTION kRestartActions[] = {
    {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};

struct Host {
    const ServiceOptions* Options = nullptr;
    int (*Run)(const ServiceOptions&) = nullptr;
    int ExitCode = kServiceExitCannotRun;
    wchar_t Name[kNameWidth] = {};
    SERVICE_STATUS_HANDLE Status = nullptr;
    // The state told last, under the lock: the handler's thread and the
    // loop's both tell it.
    SRWLOCK Lock = SRWLOCK_INIT;
    DWORD State = 0;
    DWORD CheckPoint = 0;
};

Host H;
volatile LONG StopAsked = 0;  // 1 stop, 2 shutdown
volatile LONG ReloadAsked = 0;

void ServiceNameOf(const char* instance, wchar_t* out) {
    std::swprintf(out, kNameWidth, L"tarvik-%hs", instance);
}

// The order a service goes through its states.
int StateRank(DWORD state) {
    switch (state) {
        case SERVICE_START_PENDING:
            return 1;
        case SERVICE_RUNNING:
            return 2;
        case SERVICE_STOP_PENDING:
            return 3;
        case SERVICE_STOPPED:
            return 4;
        default:
            return 0;
    }
}

// Tells the manager `state`, unless a later state was told already (a
// pending state told again counts one step further).
void Report(DWORD state, int exitCode) {
    AcquireSRWLockExclusive(&H.Lock);
    const bool news = H.Status != nullptr && StateRank(state) > StateRank(H.State);
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    if (news || (pending && state == H.State)) {
        SERVICE_STATUS status{};
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = state;
        if (state == SERVICE_RUNNING)
            status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE;
        if (exitCode != kServiceExitStopped) {
            status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
            status.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
        }
        status.dwCheckPoint = pending ? ++H.CheckPoint : 0;
        status.dwWaitHint = state == SERVICE_START_PENDING ? kStartWaitMs : pending ? kStopWaitMs : 0;
        SetServiceStatus(H.Status, &status);
        H.State = state;
    }
    ReleaseSRWLockExclusive(&H.Lock);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            InterlockedCompareExchange(&StopAsked, control == SERVICE_CONTROL_STOP ? 1 : 2, 0);
            Report(SERVICE_STOP_PENDING, kServiceExitStopped);
            return NO_ERROR;
        case SERVICE_CONTROL_PARAMCHANGE:
            InterlockedExchange(&ReloadAsked, 1);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// The manager's call on a thread of its own: the whole run.
void WINAPI ServiceThread(DWORD, wchar_t**) {
    H.Status = RegisterServiceCtrlHandlerExW(H.Name, OnControl, nullptr);
    if (H.Status == nullptr) return;
    Report(SERVICE_START_PENDING, kServiceExitStopped);
    // The folder is the instance's (--dir has been entered).
    if (!ServiceLogOpen(kServiceLogName, kServiceLogLimit)) {
        H.ExitCode = kServiceExitCannotRun;
    } else {
        H.ExitCode = H.Run(*H.Options);
        ServiceLogClose();
    }
    Report(SERVICE_STOPPED, H.ExitCode);
}

// What failed, with the system's words for why.
void SayFailure(const char* what, const char* instance) {
    const DWORD code = GetLastError();
    wchar_t reason[256] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        reason, 256, nullptr);
    char text[768] = {};
    if (length > 0) WideCharToMultiByte(CP_UTF8, 0, reason, static_cast<int>(length), text, sizeof text - 1, nullptr, nullptr);
    for (char* p = text; *p != '\0'; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';
    std::fprintf(stderr, "tarvik-service: %s tarvik-%s: %s(error %lu)%s\n", what, instance, text,
                 static_cast<unsigned long>(code),
                 code == ERROR_ACCESS_DENIED ? "; run it from a command prompt opened as Administrator" : "");
}

// Appends `text` to the command line in quotes, as the C runtime splits
// them: backslashes before the closing quote doubled.
bool AppendQuoted(wchar_t* command, size_t size, const wchar_t* text) {
    size_t used = std::wcslen(command);
    const size_t length = std::wcslen(text);
    size_t trailing = 0;
    while (trailing < length && text[length - 1 - trailing] == L'\\') ++trailing;
    if (used + length + trailing + 3 >= size) return false;
    command[used++] = L'"';
    std::wmemcpy(command + used, text, length);
    used += length;
    for (size_t i = 0; i < trailing; ++i) command[used++] = L'\\';
    command[used++] = L'"';
    command[used] = L'\0';
    return true;
}

// The command line the manager starts: this program, the instance, its
// folder (whole, also left in `folder`) and its options.
bool ServiceCommand(const ServiceOptions& options, wchar_t* command, size_t size, wchar_t* folder) {
    wchar_t program[kPathWidth];
    const DWORD programLength = GetModuleFileNameW(nullptr, program, kPathWidth);
    if (programLength == 0 || programLength >= kPathWidth) return false;
    wchar_t given[kPathWidth];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, options.Directory, -1, given, kPathWidth) <= 0) return false;
    const DWORD folderLength = GetFullPathNameW(given, kPathWidth, folder, nullptr);
    if (folderLength == 0 || folderLength >= kPathWidth) return false;
    const DWORD attributes = GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    command[0] = L'\0';
    if (!AppendQuoted(command, size, program)) return false;
    constexpr size_t kTailWidth = 192;
    wchar_t tail[kTailWidth];
    std::swprintf(tail, kTailWidth, L" --service %hs --dir ", options.Install);
    if (std::wcslen(command) + std::wcslen(tail) >= size) return false;
    std::wcscat(command, tail);
    if (!AppendQuoted(command, size, folder)) return false;
    char run[96];
    if (!FormatRunOptions(options, run, sizeof run)) return false;
    // Its command pipe, \\.\pipe\tarvik-NAME, always.
    std::swprintf(tail, kTailWidth, L" %hs --control %hs", run, options.Install);
    if (std::wcslen(command) + std::wcslen(tail) >= size) return false;
    std::wcscat(command, tail);
    if (options.Metrics == nullptr) return true;
    wchar_t metrics[kPathWidth];
    wchar_t whole[kPathWidth];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, options.Metrics, -1, metrics, kPathWidth) <= 0) return false;
    const DWORD wholeLength = GetFullPathNameW(metrics, kPathWidth, whole, nullptr);
    if (wholeLength == 0 || wholeLength >= kPathWidth || std::wcslen(command) + 11 >= size) return false;
    std::wcscat(command, L" --metrics ");
    return AppendQuoted(command, size, whole);
}

// The local group whose members may use the command pipes: made at the
// first --install, and kept (it has members of the administrator's
// choosing, and other instances use it).
void MakeOperatorsGroup() {
    wchar_t name[] = L"Tarvik Operators";
    wchar_t comment[] = L"May send commands to Tarvik's services (tarvik-service --send NAME ...)";
    LOCALGROUP_INFO_1 group{name, comment};
    const NET_API_STATUS status = NetLocalGroupAdd(nullptr, 1, reinterpret_cast<BYTE*>(&group), nullptr);
    if (status == NERR_Success) {
        std::printf("tarvik-service: made the local group \"Tarvik Operators\": its members (and Administrators) may\n"
                    "use the command pipes: net localgroup \"Tarvik Operators\" USER /add\n");
    } else if (status != NERR_GroupExists && status != ERROR_ALIAS_EXISTS) {
        std::printf("tarvik-service: could not make the local group \"Tarvik Operators\" (error %lu): only\n"
                    "Administrators may use the command pipe\n",
                    static_cast<unsigned long>(status));
    }
}

int Install(const ServiceOptions& options) {
    const char* instance = options.Install;
    static wchar_t command[kCommandWidth];
    wchar_t folder[kPathWidth];
    if (!ServiceCommand(options, command, kCommandWidth, folder)) {
        SayFailure("cannot use the folder given with --dir for", instance);
        return kServiceExitCannotRun;
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) {
        SayFailure("cannot install", instance);
        return kServiceExitCannotRun;
    }
    wchar_t name[kNameWidth];
    ServiceNameOf(instance, name);
    wchar_t display[kNameWidth + 32];
    std::swprintf(display, kNameWidth + 32, L"Tarvik race control (%hs)", instance);
    wchar_t account[kNameWidth + 16];
    std::swprintf(account, kNameWidth + 16, L"NT SERVICE\\%ls", name);
    SC_HANDLE service = CreateServiceW(manager, name, display, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command, nullptr, nullptr, nullptr,
                                       account, nullptr);
    if (service == nullptr) {
        if (GetLastError() == ERROR_SERVICE_EXISTS) {
            std::fprintf(stderr, "tarvik-service: tarvik-%s is installed already (tarvik-service --uninstall %s first)\n",
                         instance, instance);
        } else {
            SayFailure("cannot install", instance);
        }
        CloseServiceHandle(manager);
        return kServiceExitCannotRun;
    }
    wchar_t about[] = L"Tarvik keeps a Velor simulator server's race rules and journals what happens there.";
    SERVICE_DESCRIPTIONW description{about};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = kRestartResetSeconds;
    failure.cActions = static_cast<DWORD>(sizeof kRestartActions / sizeof kRestartActions[0]);
    failure.lpsaActions = const_cast<SC_ACTION*>(kRestartActions);
    // Only a process that dies is started again: one that stops with exit
    // code 2 cannot use its settings, and starting it again will not
    // change that (the failure-actions flag stays off).
    const bool configured = ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description) &&
                            ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    if (!configured) {
        SayFailure("cannot configure", instance);
        DeleteService(service);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (!configured) return kServiceExitCannotRun;
    MakeOperatorsGroup();
    char where[kPathWidth * 3] = {};
    WideCharToMultiByte(CP_UTF8, 0, folder, -1, where, static_cast<int>(sizeof where), nullptr, nullptr);
    std::printf(
        "tarvik-service: installed the service tarvik-%s: it starts with Windows, is started again if it fails,\n"
        "and journals to tarvik-service.log in its folder. That folder holds the password: let in only\n"
        "Administrators, the system and the service, then start it:\n"
        "  icacls \"%s\" /inheritance:r /grant:r Administrators:(OI)(CI)F SYSTEM:(OI)(CI)F \"NT SERVICE\\tarvik-%s\":(OI)(CI)M\n"
        "  sc start tarvik-%s\n",
        instance, where, instance, instance);
    return kServiceExitStopped;
}

// Waits, bounded, for the service to reach `state`.
bool WaitFor(SC_HANDLE service, DWORD state) {
    SERVICE_STATUS status{};
    for (int poll = 0; poll < kUninstallPolls; ++poll) {
        if (!QueryServiceStatus(service, &status)) return false;
        if (status.dwCurrentState == state) return true;
        Sleep(kUninstallPollMs);
    }
    return false;
}

int Uninstall(const char* instance) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        SayFailure("cannot uninstall", instance);
        return kServiceExitCannotRun;
    }
    wchar_t name[kNameWidth];
    ServiceNameOf(instance, name);
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (service == nullptr) {
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
            std::fprintf(stderr, "tarvik-service: tarvik-%s is not installed\n", instance);
        } else {
            SayFailure("cannot uninstall", instance);
        }
        CloseServiceHandle(manager);
        return kServiceExitCannotRun;
    }
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        if (!WaitFor(service, SERVICE_STOPPED))
            std::fprintf(stderr, "tarvik-service: tarvik-%s did not stop in time; it is removed once it stops\n",
                         instance);
    }
    const bool deleted = DeleteService(service) != 0;
    if (!deleted) SayFailure("cannot uninstall", instance);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (!deleted) return kServiceExitCannotRun;
    std::printf("tarvik-service: removed the service tarvik-%s\n", instance);
    return kServiceExitStopped;
}

}  // namespace

ServiceRequest ScmTakeRequest(const char** what) {
    const LONG stop = StopAsked;
    if (stop != 0) {
        *what = stop == 1 ? "service stop" : "system shutdown";
        return ServiceRequest::Stop;
    }
    if (InterlockedExchange(&ReloadAsked, 0) != 0) {
        *what = "parameter change";
        return ServiceRequest::Reload;
    }
    return ServiceRequest::None;
}

void ScmReportRunning() {
    Report(SERVICE_RUNNING, kServiceExitStopped);
}

void ScmReportStopping() {
    Report(SERVICE_STOP_PENDING, kServiceExitStopped);
}

int ServiceRegister(const ServiceOptions& options) {
    return options.Install != nullptr ? Install(options) : Uninstall(options.Uninstall);
}

int ServiceHost(const ServiceOptions& options, int (*run)(const ServiceOptions&)) {
    if (options.Instance == nullptr) return run(options);
    H.Options = &options;
    H.Run = run;
    ServiceNameOf(options.Instance, H.Name);
    SERVICE_TABLE_ENTRYW table[] = {{H.Name, ServiceThread}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            std::fprintf(stderr,
                         "tarvik-service: --service %s is how Windows starts the service tarvik-%s; "
                         "to run it by hand, leave --service out\n",
                         options.Instance, options.Instance);
        } else {
            SayFailure("cannot run as", options.Instance);
        }
        return kServiceExitCannotRun;
    }
    return H.ExitCode;
}
