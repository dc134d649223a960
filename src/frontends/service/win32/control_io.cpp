// The command socket on Windows: a named pipe, \\.\pipe\tarvik-NAME, for
// this machine's clients alone, whose access list lets in the local
// system, the Administrators, the service's own account and the local
// group "Tarvik Operators" (when it exists: --install makes it); Windows
// refuses anyone else at the open. Every instance of the pipe is
// overlapped, polled once a cycle, never waited on. The client's account
// is read while impersonating it, once its first line has arrived.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "frontends/service/control_io.h"
#include "frontends/service/service_options.h"

namespace {

constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\tarvik-";
constexpr wchar_t kOperatorsGroup[] = L"Tarvik Operators";
constexpr DWORD kPipeBuffer = 4096;
constexpr size_t kPipeNameWidth = 256;

enum class Stage { Closed, Connecting, Connected };

struct Client {
    HANDLE Pipe = INVALID_HANDLE_VALUE;
    Stage Now = Stage::Closed;
    OVERLAPPED Connect{};
    OVERLAPPED Read{};
    OVERLAPPED Write{};
    bool Reading = false;
    bool Writing = false;
    char Buffer[kControlLineWidth] = {};
    size_t Used = 0;
    bool Overlong = false;
    bool Named = false;
    char User[kControlUserWidth] = {};
    char Answer[kControlLineWidth * 2] = {};
};

struct Control {
    bool Listening = false;
    wchar_t Name[kPipeNameWidth] = {};
    PSECURITY_DESCRIPTOR Security = nullptr;
    Client Clients[kControlClients];
    int Next = 0;
};

Control C;

void Reason(char* reason, size_t size, const char* what, DWORD error) {
    std::snprintf(reason, size, "%s: Windows error %lu", what, static_cast<unsigned long>(error));
}

bool Widen(const char* text, wchar_t* out, size_t size) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, static_cast<int>(size)) > 0;
}

// The pipe's access list in SDDL: full access for the system, the
// Administrators and the owner (the service's account); read and write for
// the operators' group when there is one.
bool MakeSecurity(PSECURITY_DESCRIPTOR* security) {
    wchar_t sddl[512] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)";
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountNameW(nullptr, kOperatorsGroup, sid, &sidSize, domain, &domainSize, &use)) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(sid, &text)) {
            std::wcscat(sddl, L"(A;;GRGW;;;");
            std::wcscat(sddl, text);
            std::wcscat(sddl, L")");
            LocalFree(text);
        }
    }
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, security, nullptr) != 0;
}

// An overlapped structure made ready for the next operation, its event kept.
void Rearm(OVERLAPPED& overlapped) {
    HANDLE event = overlapped.hEvent;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    if (event != nullptr) ResetEvent(event);
}

// Waits, without waiting, for the next client on this instance.
void Listen(Client& client) {
    client.Used = 0;
    client.Overlong = false;
    client.Named = false;
    client.Reading = false;
    client.Writing = false;
    Rearm(client.Connect);
    if (ConnectNamedPipe(client.Pipe, &client.Connect)) {
        client.Now = Stage::Connected;
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
        client.Now = Stage::Connected;
    } else if (error == ERROR_IO_PENDING) {
        client.Now = Stage::Connecting;
    } else {
        client.Now = Stage::Closed;
    }
}

void Drop(Client& client) {
    if (client.Reading || client.Writing) {
        CancelIo(client.Pipe);
        DWORD ignored = 0;
        if (client.Reading) GetOverlappedResult(client.Pipe, &client.Read, &ignored, TRUE);
        if (client.Writing) GetOverlappedResult(client.Pipe, &client.Write, &ignored, TRUE);
    }
    DisconnectNamedPipe(client.Pipe);
    Listen(client);
}

void NameClient(Client& client) {
    client.Named = true;
    std::snprintf(client.User, sizeof client.User, "unknown");
    if (!ImpersonateNamedPipeClient(client.Pipe)) return;
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        DWORD length = 0;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
            wchar_t name[128];
            wchar_t domain[128];
            DWORD nameSize = 128;
            DWORD domainSize = 128;
            SID_NAME_USE use;
            const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
            if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
                wchar_t whole[260];
                std::swprintf(whole, 260, L"%ls\\%ls", domain, name);
                WideCharToMultiByte(CP_UTF8, 0, whole, -1, client.User, static_cast<int>(sizeof client.User), nullptr,
                                    nullptr);
            }
        }
        CloseHandle(token);
    }
    RevertToSelf();
}

// `got` bytes read into the buffer at its end. While a line too long is
// skipped, they are dropped up to its end, whose line end then stands
// first as the mark of the line too long.
void Took(Client& client, size_t got) {
    char* fresh = client.Buffer + client.Used;
    if (!client.Overlong) {
        client.Used += got;
        return;
    }
    const char* end = static_cast<const char*>(std::memchr(fresh, '\n', got));
    if (end == nullptr) return;
    const size_t rest = got - static_cast<size_t>(end - fresh);
    std::memmove(client.Buffer, end, rest);
    client.Used = rest;
}

bool TakeLine(Client& client, ControlRequest* request) {
    if (client.Reading) return false;  // the buffer is the read's until it completes
    const char* end = static_cast<const char*>(std::memchr(client.Buffer, '\n', client.Used));
    if (end == nullptr) return false;
    const size_t taken = static_cast<size_t>(end - client.Buffer);
    request->TooLong = client.Overlong;
    client.Overlong = false;
    size_t length = request->TooLong ? 0 : taken;
    if (length > 0 && client.Buffer[length - 1] == '\r') --length;
    std::memcpy(request->Line, client.Buffer, length);
    request->Line[length] = '\0';
    request->Length = length;
    std::memmove(client.Buffer, end + 1, client.Used - taken - 1);
    client.Used -= taken + 1;
    if (!client.Named) NameClient(client);
    std::snprintf(request->User, sizeof request->User, "%s", client.User);
    return true;
}

// Takes what the pending read brought and starts the next, straight into
// the buffer; false once the client is gone.
bool Receive(Client& client) {
    for (;;) {
        if (client.Reading) {
            DWORD got = 0;
            if (!GetOverlappedResult(client.Pipe, &client.Read, &got, FALSE))
                return GetLastError() == ERROR_IO_INCOMPLETE;
            client.Reading = false;
            Took(client, got);
        }
        // A whole line waits: it is taken before anything more is read.
        if (std::memchr(client.Buffer, '\n', client.Used) != nullptr) return true;
        if (client.Used == sizeof client.Buffer) {
            client.Overlong = true;
            client.Used = 0;
        }
        Rearm(client.Read);
        DWORD got = 0;
        if (ReadFile(client.Pipe, client.Buffer + client.Used, static_cast<DWORD>(sizeof client.Buffer - client.Used),
                     &got, &client.Read)) {
            Took(client, got);
            continue;
        }
        if (GetLastError() != ERROR_IO_PENDING) return false;
        client.Reading = true;
    }
}

}  // namespace

bool ControlAddress(const char* target, char* out, size_t size) {
    const bool name = IsInstanceName(target);
    const int length = name ? std::snprintf(out, size, "\\\\.\\pipe\\tarvik-%s", target)
                            : std::snprintf(out, size, "%s", target);
    return length > 0 && static_cast<size_t>(length) < size && static_cast<size_t>(length) < kPipeNameWidth;
}

bool ControlListen(const char* address, char* reason, size_t reasonSize) {
    C = Control{};
    if (!Widen(address, C.Name, kPipeNameWidth) || std::wcsncmp(C.Name, L"\\\\.\\pipe\\", 9) != 0) {
        std::snprintf(reason, reasonSize, "a command pipe is named \\\\.\\pipe\\NAME");
        return false;
    }
    if (!MakeSecurity(&C.Security)) {
        Reason(reason, reasonSize, "the pipe's access list", GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, C.Security, FALSE};
    for (int i = 0; i < kControlClients; ++i) {
        Client& client = C.Clients[i];
        // The first instance must be the pipe's first: nobody else may
        // have made a pipe of that name to listen in.
        const DWORD mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        client.Pipe = CreateNamedPipeW(C.Name, mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       kControlClients, kPipeBuffer, kPipeBuffer, 0, &attributes);
        if (client.Pipe == INVALID_HANDLE_VALUE) {
            Reason(reason, reasonSize, i == 0 ? "the pipe is taken, or cannot be made" : "CreateNamedPipe",
                   GetLastError());
            ControlClose();
            return false;
        }
        client.Connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        client.Read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        client.Write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Listen(client);
    }
    C.Listening = true;
    return true;
}

void ControlClose() {
    for (Client& client : C.Clients) {
        if (client.Pipe == INVALID_HANDLE_VALUE) continue;
        CancelIo(client.Pipe);
        DisconnectNamedPipe(client.Pipe);
        CloseHandle(client.Pipe);
        OVERLAPPED* const overlapped[] = {&client.Connect, &client.Read, &client.Write};
        for (OVERLAPPED* each : overlapped)
            if (each->hEvent != nullptr) CloseHandle(each->hEvent);
        client = Client{};
    }
    if (C.Security != nullptr) LocalFree(C.Security);
    C = Control{};
}

// A client connecting is seen only by looking.
bool ControlMayHaveRequest() {
    return C.Listening;
}

bool ControlTakeRequest(ControlRequest* request) {
    if (!C.Listening) return false;
    for (int looked = 0; looked < kControlClients; ++looked) {
        const int index = (C.Next + looked) % kControlClients;
        Client& client = C.Clients[index];
        if (client.Now == Stage::Connecting) {
            DWORD ignored = 0;
            if (!GetOverlappedResult(client.Pipe, &client.Connect, &ignored, FALSE)) {
                if (GetLastError() != ERROR_IO_INCOMPLETE) Drop(client);
                continue;
            }
            client.Now = Stage::Connected;
        }
        if (client.Now != Stage::Connected) continue;
        bool taken = TakeLine(client, request);
        bool open = true;
        if (!taken) {
            open = Receive(client);
            taken = TakeLine(client, request);
        }
        if (taken) {
            request->Client = index;
            C.Next = (index + 1) % kControlClients;
            return true;
        }
        if (!open) Drop(client);
    }
    return false;
}

// Each answer is written as it is given.
void ControlFlush() {}

void ControlAnswer(int index, const char* line) {
    if (index < 0 || index >= kControlClients || C.Clients[index].Now != Stage::Connected) return;
    Client& client = C.Clients[index];
    if (client.Writing) {
        DWORD ignored = 0;
        if (!GetOverlappedResult(client.Pipe, &client.Write, &ignored, FALSE)) {
            // The last answer is still on its way: a client that does not
            // read is let go.
            Drop(client);
            return;
        }
        client.Writing = false;
    }
    const int length = std::snprintf(client.Answer, sizeof client.Answer, "%s\n", line);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof client.Answer) {
        Drop(client);
        return;
    }
    Rearm(client.Write);
    DWORD written = 0;
    if (WriteFile(client.Pipe, client.Answer, static_cast<DWORD>(length), &written, &client.Write)) return;
    if (GetLastError() == ERROR_IO_PENDING) {
        client.Writing = true;
        return;
    }
    Drop(client);
}

ControlSent ControlSendLine(const char* address, const char* line, char* answer, size_t answerSize, char* reason,
                            size_t reasonSize) {
    wchar_t name[kPipeNameWidth];
    if (!Widen(address, name, kPipeNameWidth)) {
        std::snprintf(reason, reasonSize, "the pipe's name is too long");
        return ControlSent::Failed;
    }
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 2; ++tries) {
        pipe = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
        WaitNamedPipeW(name, kControlAnswerWaitMs / 2);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        Reason(reason, reasonSize, "cannot open the pipe", error);
        if (error == ERROR_ACCESS_DENIED) return ControlSent::NotAllowed;
        if (error == ERROR_FILE_NOT_FOUND) return ControlSent::NotThere;
        return ControlSent::Failed;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const auto finish = [&](DWORD* done) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(overlapped.hEvent, kControlAnswerWaitMs) != WAIT_OBJECT_0) {
            CancelIo(pipe);
            GetOverlappedResult(pipe, &overlapped, done, TRUE);
            return false;
        }
        return GetOverlappedResult(pipe, &overlapped, done, FALSE) != 0;
    };
    // The longest line the service reads, and its LF.
    char request[kControlLineWidth + 1];
    const int length = std::snprintf(request, sizeof request, "%s\n", line);
    ControlSent result = ControlSent::Failed;
    DWORD done = 0;
    if (length < 0 || static_cast<size_t>(length) >= sizeof request) {
        std::snprintf(reason, reasonSize, "the line is longer than %u bytes",
                      static_cast<unsigned>(kControlLineWidth - 1));
    } else if (!WriteFile(pipe, request, static_cast<DWORD>(length), &done, &overlapped) && !finish(&done)) {
        Reason(reason, reasonSize, "cannot write to the pipe", GetLastError());
    } else {
        size_t used = 0;
        std::snprintf(reason, reasonSize, "no answer within %d s", kControlAnswerWaitMs / 1000);
        while (used + 1 < answerSize) {
            Rearm(overlapped);
            DWORD got = 0;
            if (!ReadFile(pipe, answer + used, static_cast<DWORD>(answerSize - 1 - used), &got, &overlapped) &&
                !finish(&got))
                break;
            if (got == 0) break;
            // A NUL byte, which no answer of the service's holds, must
            // not hide the line end after it.
            char* end = static_cast<char*>(std::memchr(answer + used, '\n', got));
            used += got;
            answer[used] = '\0';
            if (end != nullptr) {
                *end = '\0';
                result = ControlSent::Answered;
                break;
            }
        }
    }
    CloseHandle(overlapped.hEvent);
    CloseHandle(pipe);
    return result;
}
