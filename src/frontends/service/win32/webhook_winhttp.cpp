// Webhook posts through WinHTTP. Each post runs on a thread of its own
// that only moves bytes: WinHTTP's calls in their waiting form, with its
// timeouts bounding each wait. The cycle hands it the URL and the body and
// takes the outcome back through the slot's state, one atomic word set by
// the thread last, so neither side ever waits for the other and nothing is
// shared while the post runs. TLS is verified against the Windows
// certificate store; a CA file cannot be given to WinHTTP.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "frontends/service/webhook.h"
#include "frontends/service/webhook_text.h"
#include "tarvik_version.h"
#include "wire/text.h"

namespace {

constexpr size_t kUrlChars = 1100;
enum : int { kIdle = 0, kRunning = 1, kDone = 2 };

struct Slot {
    std::atomic<int> State{kIdle};
    bool Cancelled = false;  // read by the cycle alone
    wchar_t Url[kUrlChars] = {};
    // The thread's own copy: a post given up may run on while the cycle
    // writes the next body.
    char Body[kWebhookBodyWidth] = {};
    DWORD Length = 0;
    DWORD TimeoutMs = 0;
    WebhookPostEnd End;
};

HINTERNET Session = nullptr;
Slot Slots[kWebhookSlots];

void SayError(WebhookPostEnd& end, DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_TIMEOUT:
            CopyText(end.Error, sizeof end.Error, "Timeout was reached");
            return;
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_CONNECTION_ERROR:
            CopyText(end.Error, sizeof end.Error, "Couldn't connect to server");
            return;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            CopyText(end.Error, sizeof end.Error, "Couldn't resolve host name");
            return;
        case ERROR_WINHTTP_SECURE_FAILURE:
            CopyText(end.Error, sizeof end.Error, "the server's certificate could not be verified");
            return;
        default:
            std::snprintf(end.Error, sizeof end.Error, "WinHTTP error %lu", static_cast<unsigned long>(error));
    }
}

void Post(Slot& slot) {
    WebhookPostEnd& end = slot.End;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[300] = {};
    wchar_t path[kUrlChars] = {};
    wchar_t extra[kUrlChars] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = ARRAYSIZE(host);
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = ARRAYSIZE(path);
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = ARRAYSIZE(extra);
    if (!WinHttpCrackUrl(slot.Url, 0, 0, &parts)) {
        SayError(end, GetLastError());
        return;
    }
    // The query belongs to the request's path.
    wcsncat(path, extra, ARRAYSIZE(path) - wcslen(path) - 1);
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    HINTERNET connection = WinHttpConnect(Session, host, parts.nPort, 0);
    HINTERNET request = connection != nullptr
                            ? WinHttpOpenRequest(connection, L"POST", path, nullptr, WINHTTP_NO_REFERER,
                                                 WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0)
                            : nullptr;
    const int timeout = static_cast<int>(slot.TimeoutMs);
    bool done = request != nullptr && WinHttpSetTimeouts(request, timeout, timeout, timeout, timeout);
    // No redirect is followed: a webhook answers where it is.
    DWORD noRedirect = WINHTTP_DISABLE_REDIRECTS;
    done = done && WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirect, sizeof noRedirect);
    done = done && WinHttpSendRequest(request, L"Content-Type: application/json\r\n", static_cast<DWORD>(-1),
                                      slot.Body, slot.Length, slot.Length, 0);
    done = done && WinHttpReceiveResponse(request, nullptr);
    if (!done) {
        SayError(end, GetLastError());
    } else {
        DWORD status = 0, size = sizeof status;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        end.Status = static_cast<int>(status);
        wchar_t retry[32] = {};
        size = sizeof retry;
        if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RETRY_AFTER, WINHTTP_HEADER_NAME_BY_INDEX, retry, &size,
                                WINHTTP_NO_HEADER_INDEX)) {
            for (size_t i = 0; i + 1 < sizeof end.RetryAfter && retry[i] != 0; ++i)
                end.RetryAfter[i] = retry[i] < 0x80 ? static_cast<char>(retry[i]) : '?';
        }
        DWORD read = 0;
        while (end.BodyLength + 1 < sizeof end.Body &&
               WinHttpReadData(request, end.Body + end.BodyLength,
                               static_cast<DWORD>(sizeof end.Body - 1 - end.BodyLength), &read) &&
               read > 0)
            end.BodyLength += read;
    }
    if (request != nullptr) WinHttpCloseHandle(request);
    if (connection != nullptr) WinHttpCloseHandle(connection);
}

DWORD WINAPI PostThread(void* argument) {
    Slot& slot = *static_cast<Slot*>(argument);
    Post(slot);
    slot.State.store(kDone, std::memory_order_release);
    return 0;
}

}  // namespace

bool WebhookClientTakesCaFile() {
    return false;
}

bool WebhookClientStart(char* reason, size_t size) {
    if (Session != nullptr) return true;
    wchar_t agent[48] = L"tarvik/";
    const size_t start = wcslen(agent);
    for (size_t i = 0; TARVIK_VERSION[i] != '\0' && start + i + 1 < ARRAYSIZE(agent); ++i)
        agent[start + i] = static_cast<wchar_t>(TARVIK_VERSION[i]);
    Session = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (Session == nullptr) {
        std::snprintf(reason, size, "WinHTTP could not start (error %lu)", static_cast<unsigned long>(GetLastError()));
        return false;
    }
    return true;
}

void WebhookClientStop() {
    // A post still running has its thread and its handles until WinHTTP's
    // timeout ends it; the session goes with the process.
}

bool WebhookPostStart(int index, const char* url, const char* caFile, const char* body, size_t length,
                      uint32_t timeoutMs, WebhookPostEnd* end) {
    *end = WebhookPostEnd{};
    if (Session == nullptr || index < 0 || index >= kWebhookSlots) {
        CopyText(end->Error, sizeof end->Error, "the client is not ready");
        return false;
    }
    Slot& slot = Slots[index];
    if (slot.State.load(std::memory_order_acquire) == kRunning) {
        CopyText(end->Error, sizeof end->Error, "the last post is still under way");
        return false;
    }
    if (caFile != nullptr && caFile[0] != '\0') {
        CopyText(end->Error, sizeof end->Error,
                 "WinHTTP takes no CA file: import the CA into the Windows certificate store");
        return false;
    }
    // The URL is ASCII, as Notify.toml's reader checked.
    size_t i = 0;
    for (; url[i] != '\0' && i + 1 < kUrlChars; ++i) slot.Url[i] = static_cast<wchar_t>(url[i]);
    slot.Url[i] = 0;
    if (length > sizeof slot.Body) length = sizeof slot.Body;
    std::memcpy(slot.Body, body, length);
    slot.Length = static_cast<DWORD>(length);
    slot.TimeoutMs = timeoutMs;
    slot.End = WebhookPostEnd{};
    slot.Cancelled = false;
    slot.State.store(kRunning, std::memory_order_release);
    HANDLE thread = CreateThread(nullptr, 64 * 1024, PostThread, &slot, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        slot.State.store(kIdle, std::memory_order_release);
        std::snprintf(end->Error, sizeof end->Error, "no thread for the post (error %lu)",
                      static_cast<unsigned long>(GetLastError()));
        return false;
    }
    CloseHandle(thread);
    return true;
}

void WebhookClientPump() {}

bool WebhookPostEnded(int index, WebhookPostEnd* end) {
    if (index < 0 || index >= kWebhookSlots) return false;
    Slot& slot = Slots[index];
    if (slot.State.load(std::memory_order_acquire) != kDone) return false;
    slot.State.store(kIdle, std::memory_order_release);
    if (slot.Cancelled) return false;
    *end = slot.End;
    return true;
}

void WebhookPostCancel(int index) {
    if (index < 0 || index >= kWebhookSlots) return;
    Slot& slot = Slots[index];
    // The thread cannot be stopped; its outcome is forgotten when it comes.
    if (slot.State.load(std::memory_order_acquire) == kRunning) slot.Cancelled = true;
}
