// The service's system calls on Windows, and its entry point: a console
// program entered through wmain, so that arguments (a --dir folder with
// any name) arrive whole, as UTF-16, and go on as UTF-8.
//
// Ctrl-C, Ctrl-Break and closing the console (also logging off and shutting
// down) ask the loop to stop; the loop ends the process with code 0. For
// the last three Windows ends the process as soon as the handler returns,
// so the handler does not return: it waits while the loop stops and exits.
// Windows has no SIGHUP: an installed service reads the rules again on the
// service control manager's parameter change (service_scm.cpp).
//
// Standard output never makes the loop wait: a pipe is switched to the
// non-blocking mode (a write then takes what fits), a console is written
// as UTF-16, a file as it is. An error ends the journal only when it is
// about the handle itself (closed, the pipe's reader gone); a full disk,
// a quota or a device error may clear, and writing is tried again. Standard input: a pipe is peeked before it
// is read; a console's key events are read as they come, and a line is
// handed over, as UTF-8, when Enter ends it (it is not echoed: standard
// output is the journal).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "frontends/service/service.h"
#include "frontends/service/service_io.h"
#include "frontends/service/win32/service_win32.h"

namespace {

enum class Kind { None, File, Pipe, Console };

constexpr size_t kConsoleLineWidth = 256;
constexpr size_t kWideChunk = 4096;
// How long a closing console's handler holds Windows off while the loop
// stops; the process ends long before.
constexpr DWORD kCloseWaitMs = 10000;

struct WinIo {
    HANDLE Output = nullptr;
    Kind OutputKind = Kind::None;
    bool OutputGone = false;
    char Reason[160] = {};
    HANDLE Input = nullptr;
    Kind InputKind = Kind::None;
    bool InputEnded = false;
    // The console line being typed, and a finished line not yet handed
    // over.
    wchar_t Typed[kConsoleLineWidth] = {};
    size_t TypedLength = 0;
    char Line[kConsoleLineWidth * 4 + 2] = {};
    size_t LineLength = 0;
    size_t LineTaken = 0;
};

WinIo Io;
volatile LONG StopRequest = 0;  // the control event + 1, or 0

const char* RequestName(LONG request) {
    switch (request - 1) {
        case CTRL_C_EVENT:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT:
            return "Ctrl-Break";
        case CTRL_CLOSE_EVENT:
            return "console closed";
        case CTRL_LOGOFF_EVENT:
            return "logoff";
        default:
            return "shutdown";
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            InterlockedCompareExchange(&StopRequest, static_cast<LONG>(event) + 1, 0);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            InterlockedCompareExchange(&StopRequest, static_cast<LONG>(event) + 1, 0);
            Sleep(kCloseWaitMs);
            return TRUE;
        default:
            return FALSE;
    }
}

Kind KindOf(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Kind::None;
    switch (GetFileType(handle)) {
        case FILE_TYPE_PIPE:
            return Kind::Pipe;
        case FILE_TYPE_CHAR: {
            DWORD mode = 0;
            return GetConsoleMode(handle, &mode) ? Kind::Console : Kind::File;
        }
        case FILE_TYPE_DISK:
            return Kind::File;
        default:
            return Kind::None;
    }
}

// Whole UTF-8 sequences only: the end of `length` moved back to the start
// of a sequence cut there.
size_t WholeSequences(const char* bytes, size_t length) {
    size_t end = length;
    size_t back = 0;
    while (end > 0 && back < 3 && (static_cast<unsigned char>(bytes[end - 1]) & 0xC0) == 0x80) {
        --end;
        ++back;
    }
    if (end == 0) return length;
    const unsigned char lead = static_cast<unsigned char>(bytes[end - 1]);
    const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return needed == back + 1 ? length : end - 1;
}

// The bytes of `bytes` the console took, or -1 on an error (GetLastError
// tells it).
long WriteConsoleText(const char* bytes, size_t length) {
    if (length > kWideChunk) length = WholeSequences(bytes, kWideChunk);
    else length = WholeSequences(bytes, length);
    wchar_t wide[kWideChunk];
    const int count = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(length), wide, kWideChunk);
    if (count <= 0) return static_cast<long>(length);  // nothing showable: passed over
    DWORD written = 0;
    if (!WriteConsoleW(Io.Output, wide, static_cast<DWORD>(count), &written, nullptr)) return -1;
    return static_cast<long>(length);
}

// Errors that say the handle itself is no use: writing again cannot help.
bool IsPermanent(DWORD error) {
    switch (error) {
        case ERROR_INVALID_HANDLE:
        case ERROR_ACCESS_DENIED:
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:  // the pipe's reader closed it
        case ERROR_PIPE_NOT_CONNECTED:
        case ERROR_INVALID_PARAMETER:
            return true;
        default:
            return false;
    }
}

// The system's words for `error`, printable ASCII on one line.
const char* ReasonText(DWORD error) {
    char text[sizeof Io.Reason] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        0, text, sizeof text - 1, nullptr);
    size_t used = 0;
    for (DWORD i = 0; i < length && used + 1 < sizeof Io.Reason; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') break;
        Io.Reason[used++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    while (used > 0 && (Io.Reason[used - 1] == ' ' || Io.Reason[used - 1] == '.')) --used;
    Io.Reason[used] = '\0';
    if (used == 0) std::snprintf(Io.Reason, sizeof Io.Reason, "Windows error %lu", static_cast<unsigned long>(error));
    return Io.Reason;
}

OutputWrite Failed(OutputWrite result, DWORD error) {
    result.Reason = ReasonText(error);
    result.Status = IsPermanent(error) ? OutputStatus::Gone : OutputStatus::Failing;
    Io.OutputGone = result.Status == OutputStatus::Gone;
    return result;
}

// The typed line as UTF-8 and a LF, ready to be handed over.
void FinishTypedLine() {
    int used = 0;
    if (Io.TypedLength > 0)
        used = WideCharToMultiByte(CP_UTF8, 0, Io.Typed, static_cast<int>(Io.TypedLength), Io.Line,
                                   static_cast<int>(sizeof Io.Line - 1), nullptr, nullptr);
    if (used < 0) used = 0;
    Io.Line[used] = '\n';
    Io.LineLength = static_cast<size_t>(used) + 1;
    Io.LineTaken = 0;
    Io.TypedLength = 0;
}

// Key events waiting at the console, without waiting for more.
void TakeConsoleKeys() {
    DWORD waiting = 0;
    while (Io.LineLength == 0 && GetNumberOfConsoleInputEvents(Io.Input, &waiting) && waiting > 0) {
        INPUT_RECORD records[16];
        DWORD read = 0;
        if (!ReadConsoleInputW(Io.Input, records, 16, &read)) return;
        for (DWORD i = 0; i < read; ++i) {
            if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
            const wchar_t typed = records[i].Event.KeyEvent.uChar.UnicodeChar;
            const WORD repeats = records[i].Event.KeyEvent.wRepeatCount;
            for (WORD r = 0; r < (repeats == 0 ? 1 : repeats); ++r) {
                if (typed == L'\r') {
                    FinishTypedLine();
                } else if (typed == L'\b') {
                    if (Io.TypedLength > 0) --Io.TypedLength;
                } else if (typed != 0 && Io.TypedLength < kConsoleLineWidth) {
                    // Control characters too: the line is then refused
                    // whole, as from any input.
                    Io.Typed[Io.TypedLength++] = typed;
                }
            }
        }
    }
}

InputRead HandOverLine(char* buffer, size_t capacity, size_t* length) {
    const size_t left = Io.LineLength - Io.LineTaken;
    const size_t taken = left < capacity ? left : capacity;
    std::memcpy(buffer, Io.Line + Io.LineTaken, taken);
    Io.LineTaken += taken;
    if (Io.LineTaken == Io.LineLength) Io.LineLength = 0;
    *length = taken;
    return InputRead::Data;
}

InputRead EndInput() {
    Io.InputEnded = true;
    return InputRead::Ended;
}

// Arguments as UTF-8, kept for the whole run.
constexpr size_t kArgumentSpace = 32768;
constexpr int kMostArguments = 64;
char ArgumentText[kArgumentSpace];
char* Arguments[kMostArguments + 1];

}  // namespace

void ServiceIoStart() {
    // A program started in a new process group has Ctrl-C turned off;
    // it is this program's way to stop, so it is turned on again.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    Io.Output = GetStdHandle(STD_OUTPUT_HANDLE);
    Io.OutputKind = KindOf(Io.Output);
    if (Io.OutputKind == Kind::Pipe) {
        DWORD mode = PIPE_NOWAIT;
        SetNamedPipeHandleState(Io.Output, &mode, nullptr, nullptr);
    }
    Io.Input = GetStdHandle(STD_INPUT_HANDLE);
    Io.InputKind = KindOf(Io.Input);
    if (Io.InputKind == Kind::None) Io.InputEnded = true;
}

void ServiceIoStop() {}

ServiceRequest ServiceTakeRequest(const char** what) {
    const LONG request = StopRequest;
    if (request == 0) return ScmTakeRequest(what);
    *what = RequestName(request);
    return ServiceRequest::Stop;
}

InputRead ServiceReadInput(char* buffer, size_t capacity, size_t* length) {
    if (Io.InputEnded) return InputRead::Ended;
    DWORD read = 0;
    switch (Io.InputKind) {
        case Kind::Console:
            if (Io.LineLength == 0) TakeConsoleKeys();
            return Io.LineLength > 0 ? HandOverLine(buffer, capacity, length) : InputRead::Nothing;
        case Kind::Pipe: {
            DWORD waiting = 0;
            if (!PeekNamedPipe(Io.Input, nullptr, 0, nullptr, &waiting, nullptr)) return EndInput();
            if (waiting == 0) return InputRead::Nothing;
            const DWORD wanted = waiting < capacity ? waiting : static_cast<DWORD>(capacity);
            if (!ReadFile(Io.Input, buffer, wanted, &read, nullptr)) return EndInput();
            break;
        }
        case Kind::File:
            if (!ReadFile(Io.Input, buffer, static_cast<DWORD>(capacity), &read, nullptr) || read == 0)
                return EndInput();
            break;
        case Kind::None:
            return EndInput();
    }
    if (read == 0) return InputRead::Nothing;
    *length = read;
    return InputRead::Data;
}

OutputWrite ServiceWriteOutput(const char* bytes, size_t length) {
    OutputWrite result;
    if (Io.OutputGone || Io.OutputKind == Kind::None) {
        result.Status = OutputStatus::Gone;
        result.Reason = Io.OutputKind == Kind::None ? "no standard output" : Io.Reason;
        return result;
    }
    if (Io.OutputKind == Kind::File) Io.Output = ServiceLogBeforeWrite(Io.Output, length);
    while (result.Taken < length) {
        const char* rest = bytes + result.Taken;
        const size_t left = length - result.Taken;
        if (Io.OutputKind == Kind::Console) {
            const long taken = WriteConsoleText(rest, left);
            if (taken < 0) return Failed(result, GetLastError());
            result.Taken += static_cast<size_t>(taken);
            continue;
        }
        // A write to a file that fails may still have written part of what
        // it was given (Wine's does, on a full disk): where the file now
        // ends tells how much, so that the cut line can be taken back.
        LARGE_INTEGER before{}, after{};
        const bool file = Io.OutputKind == Kind::File && SetFilePointerEx(Io.Output, {}, &before, FILE_CURRENT);
        DWORD written = 0;
        const BOOL ok = WriteFile(Io.Output, rest, static_cast<DWORD>(left), &written, nullptr);
        if (!ok) {
            const DWORD error = GetLastError();
            if (file && SetFilePointerEx(Io.Output, {}, &after, FILE_CURRENT) && after.QuadPart > before.QuadPart &&
                after.QuadPart - before.QuadPart <= static_cast<LONGLONG>(left))
                written = static_cast<DWORD>(after.QuadPart - before.QuadPart);
            result.Taken += written;
            return Failed(result, error);
        }
        result.Taken += written;
        // A non-blocking pipe that is full takes what fits, without an
        // error.
        if (written == 0 || (Io.OutputKind == Kind::Pipe && written < left)) {
            result.Status = OutputStatus::Full;
            return result;
        }
    }
    return result;
}

bool ServiceTakeBackOutput(size_t bytes) {
    if (Io.OutputKind != Kind::File || Io.OutputGone) return false;
    // Only the end of the file, and only while it is still what this
    // process wrote last: nobody else's lines are cut.
    LARGE_INTEGER here{}, size{}, start{};
    if (!SetFilePointerEx(Io.Output, {}, &here, FILE_CURRENT) || !GetFileSizeEx(Io.Output, &size) ||
        size.QuadPart != here.QuadPart || here.QuadPart < static_cast<LONGLONG>(bytes))
        return false;
    start.QuadPart = here.QuadPart - static_cast<LONGLONG>(bytes);
    if (!SetFilePointerEx(Io.Output, start, nullptr, FILE_BEGIN)) return false;
    if (SetEndOfFile(Io.Output)) return true;
    // Not allowed here (Wine refuses it on a handle it inherited): the
    // next write must go on at the end, where the rest of the line is
    // still awaited.
    SetFilePointerEx(Io.Output, here, nullptr, FILE_BEGIN);
    return false;
}

void ServiceWriteError(const char* line) {
    std::fputs(line, stderr);
    std::fflush(stderr);
}

void ServiceWriteNotice(const char* line) {
    // A pipe might make it wait; a console or a file does not.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    const Kind kind = KindOf(error);
    if (kind != Kind::Console && kind != Kind::File) return;
    DWORD written = 0;
    WriteFile(error, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
}

int64_t ServiceWallClockMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // 100 ns ticks since 1601; 1970 is 11644473600 seconds later.
    return static_cast<int64_t>((ticks - 116444736000000000ull) / 10000);
}

bool ServiceOutputIsJournal() {
    return false;
}

bool ServiceChangeDirectory(const char* path) {
    wchar_t wide[MAX_PATH * 4];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, MAX_PATH * 4) <= 0) return false;
    return SetCurrentDirectoryW(wide) != 0;
}

bool ServiceCurrentDirectory(char* out, size_t size) {
    wchar_t wide[MAX_PATH * 4];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, wide);
    if (length == 0 || length >= MAX_PATH * 4) return false;
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(size), nullptr, nullptr) > 0;
}

namespace {

void SystemReason(DWORD error, char* reason, size_t size) {
    wchar_t text[256];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  256, nullptr);
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L'.')) --length;
    text[length] = L'\0';
    if (length == 0 || WideCharToMultiByte(CP_UTF8, 0, text, -1, reason, static_cast<int>(size), nullptr, nullptr) <= 0)
        std::snprintf(reason, size, "error %lu", static_cast<unsigned long>(error));
}

}  // namespace

bool ServiceReplaceFile(const char* path, const char* bytes, size_t length, char* reason, size_t reasonSize) {
    wchar_t wide[MAX_PATH * 4];
    wchar_t temporary[MAX_PATH * 4 + 8];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, MAX_PATH * 4) <= 0) {
        SystemReason(ERROR_INVALID_NAME, reason, reasonSize);
        return false;
    }
    std::swprintf(temporary, MAX_PATH * 4 + 8, L"%ls.tmp", wide);
    const HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SystemReason(GetLastError(), reason, reasonSize);
        return false;
    }
    DWORD written = 0;
    const bool wrote = WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr) && written == length;
    DWORD error = wrote ? 0 : GetLastError();
    if (!CloseHandle(file) && error == 0) error = GetLastError();
    if (error == 0 && !MoveFileExW(temporary, wide, MOVEFILE_REPLACE_EXISTING)) error = GetLastError();
    if (error == 0) return true;
    DeleteFileW(temporary);
    SystemReason(error, reason, reasonSize);
    return false;
}

bool ServiceFolderOfFileExists(const char* path) {
    wchar_t wide[MAX_PATH * 4];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, MAX_PATH * 4) <= 0) return false;
    wchar_t* slash = nullptr;
    for (wchar_t* p = wide; *p != L'\0'; ++p)
        if (*p == L'\\' || *p == L'/') slash = p;
    if (slash == nullptr) return true;
    if (slash == wide || slash[-1] == L':') slash[1] = L'\0';
    else *slash = L'\0';
    const DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int wmain(int argc, wchar_t** argv) {
    size_t used = 0;
    int count = 0;
    for (int i = 0; i < argc && count < kMostArguments; ++i) {
        const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, ArgumentText + used,
                                               static_cast<int>(kArgumentSpace - used), nullptr, nullptr);
        if (length <= 0) break;
        Arguments[count++] = ArgumentText + used;
        used += static_cast<size_t>(length);
    }
    Arguments[count] = nullptr;
    return ServiceMain(count, Arguments);
}
