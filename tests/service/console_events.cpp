// For the Windows run of tarvik-service.exe under Wine: starts the program
// (with this process's standard handles), waits for a trigger file, then
// delivers one console control event to it the way Windows does, by
// running the system's control routine in the program on a thread of its
// own, and waits for its end:
//   service_console_events break|close TRIGGER_FILE PROGRAM [ARGUMENTS...]
// Its exit code is the program's, or 100 and up when something failed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kTriggerWaitMs = 120000;
constexpr DWORD kEndWaitMs = 30000;

int Fail(const char* what) {
    std::fprintf(stderr, "service_console_events: %s (error %lu)\n", what, GetLastError());
    return 100;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fputs("usage: service_console_events break|close TRIGGER_FILE PROGRAM [ARGUMENTS...]\n", stderr);
        return 101;
    }
    const DWORD event = std::wcscmp(argv[1], L"break") == 0 ? CTRL_BREAK_EVENT : CTRL_CLOSE_EVENT;
    std::wstring command;
    for (int i = 3; i < argc; ++i) command += (i > 3 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                        &startup, &child))
        return Fail("cannot start the program");

    for (DWORD waited = 0; GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; waited += 100) {
        if (waited >= kTriggerWaitMs) return Fail("no trigger");
        if (WaitForSingleObject(child.hProcess, 100) == WAIT_OBJECT_0) return Fail("the program ended early");
    }

    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    if (routine == nullptr) return Fail("no CtrlRoutine");
    HANDLE thread = CreateRemoteThread(child.hProcess, nullptr, 0, routine,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr);
    if (thread == nullptr) return Fail("cannot deliver the event");
    CloseHandle(thread);

    if (WaitForSingleObject(child.hProcess, kEndWaitMs) != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 1);
        return Fail("the program did not end");
    }
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    return static_cast<int>(code);
}
