// Webhook posts through libcurl's multi interface, in the webhooks' own
// process. libcurl is opened here with dlopen rather than linked: linked,
// it and the TLS, Kerberos and PKCS#11 libraries it needs are mapped into
// the service at start and write some megabytes of private memory as they
// load, which the service's every wake-up then pays for (see
// docs/PERFORMANCE.md). The types come from curl's header, so each call is
// checked as if it were linked.
#include "frontends/service/posix/webhook_curl.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "tarvik_version.h"
#include "wire/text.h"

namespace {

// One pointer for each libcurl call made below, filled by Open before the first of them is used. A
// further call needs both a member here and its own Find in Open, or its pointer stays null.
struct Api {
    decltype(&curl_global_init) GlobalInit;
    decltype(&curl_global_cleanup) GlobalCleanup;
    decltype(&curl_easy_strerror) EasyStrerror;
    decltype(&curl_easy_init) EasyInit;
    decltype(&curl_easy_reset) EasyReset;
    decltype(&curl_easy_setopt) EasySetopt;
    decltype(&curl_easy_getinfo) EasyGetinfo;
    decltype(&curl_easy_cleanup) EasyCleanup;
    decltype(&curl_multi_init) MultiInit;
    decltype(&curl_multi_add_handle) MultiAddHandle;
    decltype(&curl_multi_remove_handle) MultiRemoveHandle;
    decltype(&curl_multi_perform) MultiPerform;
    decltype(&curl_multi_info_read) MultiInfoRead;
    decltype(&curl_multi_poll) MultiPoll;
    decltype(&curl_multi_cleanup) MultiCleanup;
    decltype(&curl_slist_append) SlistAppend;
    decltype(&curl_slist_free_all) SlistFreeAll;
};

// One webhook's transfer. Running holds while Easy is inside Multi; Ended holds from Finish until
// CurlPostEnded hands End out, or until a cancel, a new post or a stop drops it. The two are never
// true together. Easy outlives a post and is used again for the next.
struct Slot {
    CURL* Easy = nullptr;
    bool Running = false;
    bool Ended = false;
    WebhookPostEnd End;
};

Api C;
void* Library = nullptr;
CURLM* Multi = nullptr;
curl_slist* Headers = nullptr;
Slot Slots[kWebhookSlots];
// How many slots have their own Running set. Whoever changes a slot's flag changes this too, since
// CurlClientPump does nothing at 0 and CurlClientBusy answers from it.
int Running = 0;

// F is deduced from the member passed in, so the untyped address from dlsym gets exactly the
// signature of curl's declaration. A null answer ends the chain of && in Open.
template <typename F>
bool Find(F* function, const char* name) {
    *function = reinterpret_cast<F>(dlsym(Library, name));
    return *function != nullptr;
}

bool Open(char* reason, size_t size) {
    // RTLD_NOW resolves libcurl's functions here, so one that cannot be resolved fails now with a
    // reason, not in the middle of a post. RTLD_LOCAL keeps its names out of later lookups by
    // other libraries.
    Library = dlopen(TARVIK_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (Library == nullptr) {
        const char* why = dlerror();
        CopyText(reason, size, why != nullptr ? why : TARVIK_LIBCURL_SONAME " could not be opened");
        return false;
    }
    const bool found = Find(&C.GlobalInit, "curl_global_init") && Find(&C.GlobalCleanup, "curl_global_cleanup") &&
                       Find(&C.EasyStrerror, "curl_easy_strerror") && Find(&C.EasyInit, "curl_easy_init") &&
                       Find(&C.EasyReset, "curl_easy_reset") && Find(&C.EasySetopt, "curl_easy_setopt") &&
                       Find(&C.EasyGetinfo, "curl_easy_getinfo") && Find(&C.EasyCleanup, "curl_easy_cleanup") &&
                       Find(&C.MultiInit, "curl_multi_init") && Find(&C.MultiAddHandle, "curl_multi_add_handle") &&
                       Find(&C.MultiRemoveHandle, "curl_multi_remove_handle") &&
                       Find(&C.MultiPerform, "curl_multi_perform") && Find(&C.MultiInfoRead, "curl_multi_info_read") &&
                       Find(&C.MultiPoll, "curl_multi_poll") && Find(&C.MultiCleanup, "curl_multi_cleanup") &&
                       Find(&C.SlistAppend, "curl_slist_append") && Find(&C.SlistFreeAll, "curl_slist_free_all");
    if (!found) {
        // A libcurl older than 7.66, which has no curl_multi_poll.
        CopyText(reason, size, TARVIK_LIBCURL_SONAME " lacks a call Tarvik needs (libcurl 7.66 or later)");
        return false;
    }
    return true;
}

// libcurl calls this for each piece of an answer's body. What fits is appended, with one byte held
// back for the end mark, and the rest is dropped. Were Body 512 bytes with 500 in use, room would
// be 11: a piece of 40 keeps 11.
size_t KeepAnswer(char* data, size_t size, size_t count, void* user) {
    WebhookPostEnd& end = static_cast<Slot*>(user)->End;
    const size_t length = size * count;
    const size_t room = sizeof end.Body - 1 - end.BodyLength;
    const size_t kept = length < room ? length : room;
    std::memcpy(end.Body + end.BodyLength, data, kept);
    end.BodyLength += kept;
    end.Body[end.BodyLength] = '\0';
    // The full length, even when less was kept: any other number makes libcurl fail the transfer
    // with a write error.
    return length;
}

void Finish(Slot& slot, CURLcode result) {
    slot.Running = false;
    slot.Ended = true;
    --Running;
    C.MultiRemoveHandle(Multi, slot.Easy);
    // A transfer that failed has no status read; End may still hold the part of the body that came
    // before the failure.
    if (result != CURLE_OK) {
        // curl's generic words: its error buffer may quote the URL.
        CopyText(slot.End.Error, sizeof slot.End.Error, C.EasyStrerror(result));
        return;
    }
    // An HTTP error such as 404 or 500 also arrives here as CURLE_OK, and only Status tells it.
    // The variable must be a long, because libcurl writes through the pointer as one.
    long status = 0;
    C.EasyGetinfo(slot.Easy, CURLINFO_RESPONSE_CODE, &status);
    slot.End.Status = static_cast<int>(status);
    curl_off_t retry = 0;
    // libcurl turns the header into seconds, a date included, and gives 0 when there is none.
    // "Retry-After: 30" becomes the text "30"; 0 leaves RetryAfter empty.
    if (C.EasyGetinfo(slot.Easy, CURLINFO_RETRY_AFTER, &retry) == CURLE_OK && retry > 0)
        std::snprintf(slot.End.RetryAfter, sizeof slot.End.RetryAfter, "%lld", static_cast<long long>(retry));
}

}  // namespace

bool CurlClientStart(char* reason, size_t size) {
    if (Multi != nullptr) return true;
    if (Library == nullptr && !Open(reason, size)) return false;
    const CURLcode init = C.GlobalInit(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) {
        CopyText(reason, size, C.EasyStrerror(init));
        return false;
    }
    Multi = C.MultiInit();
    // One list serves all posts. libcurl keeps only the pointer, so the list must live until the
    // last handle using it is gone.
    Headers = C.SlistAppend(nullptr, "Content-Type: application/json");
    if (Multi == nullptr || Headers == nullptr) {
        CopyText(reason, size, "libcurl could not start");
        return false;
    }
    return true;
}

// The order matters: handles leave Multi before they are freed, Multi and the header list go after
// them, and the global cleanup is last. Ends not yet taken are lost. Library stays open and the
// pointers in C stay valid.
void CurlClientStop() {
    if (Multi == nullptr) return;
    for (Slot& slot : Slots) {
        if (slot.Running) C.MultiRemoveHandle(Multi, slot.Easy);
        if (slot.Easy != nullptr) C.EasyCleanup(slot.Easy);
        slot = Slot{};
    }
    C.MultiCleanup(Multi);
    C.SlistFreeAll(Headers);
    Multi = nullptr;
    Headers = nullptr;
    Running = 0;
    C.GlobalCleanup();
}

// Sets a post up and returns; its bytes move in CurlClientPump. `end` carries only the reason for
// a refusal, while the outcome comes from CurlPostEnded. libcurl copies the URL and the CA path
// but not `body`, which the caller must keep unchanged until the post has ended or been cancelled.
bool CurlPostStart(int slotIndex, const char* url, const char* caFile, const char* body, size_t length,
                   uint32_t timeoutMs, WebhookPostEnd* end) {
    *end = WebhookPostEnd{};
    if (Multi == nullptr || slotIndex < 0 || slotIndex >= kWebhookSlots || Slots[slotIndex].Running) {
        CopyText(end->Error, sizeof end->Error, "the client is not ready");
        return false;
    }
    Slot& slot = Slots[slotIndex];
    if (slot.Easy == nullptr) slot.Easy = C.EasyInit();
    if (slot.Easy == nullptr) {
        CopyText(end->Error, sizeof end->Error, "libcurl could not start a transfer");
        return false;
    }
    CURL* easy = slot.Easy;
    // Anything set for the last post is forgotten; the connection stays.
    C.EasyReset(easy);
    // KeepAnswer appends to End, so it must start empty or the last answer would run into this
    // one.
    slot.End = WebhookPostEnd{};
    slot.Ended = false;
    C.EasySetopt(easy, CURLOPT_URL, url);
    C.EasySetopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
    // A redirect is not followed: its 3xx status is the post's outcome. The call is variadic, so
    // numbers must be passed as long, hence the L and the casts.
    C.EasySetopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    C.EasySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    C.EasySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    C.EasySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile != nullptr && caFile[0] != '\0') C.EasySetopt(easy, CURLOPT_CAINFO, caFile);
    C.EasySetopt(easy, CURLOPT_HTTPHEADER, Headers);
    C.EasySetopt(easy, CURLOPT_USERAGENT, "tarvik/" TARVIK_VERSION);
    C.EasySetopt(easy, CURLOPT_POSTFIELDS, body);
    // With the length given, libcurl does not look for an end mark, and the body needs none.
    C.EasySetopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
    // This limit covers the whole transfer, connecting included; the next line lets connecting use
    // all of it.
    C.EasySetopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    C.EasySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    C.EasySetopt(easy, CURLOPT_WRITEFUNCTION, KeepAnswer);
    C.EasySetopt(easy, CURLOPT_WRITEDATA, &slot);
    C.EasySetopt(easy, CURLOPT_PRIVATE, &slot);
    if (C.MultiAddHandle(Multi, easy) != CURLM_OK) {
        CopyText(end->Error, sizeof end->Error, "libcurl could not take the transfer");
        return false;
    }
    slot.Running = true;
    ++Running;
    return true;
}

// Moves all transfers on as far as they go without waiting, then collects those that are done. It
// has to be called again and again while CurlClientBusy is true, for nothing else advances a post.
void CurlClientPump() {
    if (Running == 0) return;
    int still = 0;
    C.MultiPerform(Multi, &still);
    int left = 0;
    while (CURLMsg* message = C.MultiInfoRead(Multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        for (Slot& slot : Slots)
            if (slot.Running && slot.Easy == message->easy_handle) Finish(slot, message->data.result);
    }
}

bool CurlClientBusy() {
    return Running > 0;
}

// Needs a started client. It returns early for one of libcurl's own sockets or timers too, and
// does not say which woke it, so the caller must try `fd` without blocking and then pump.
void CurlClientWait(int fd, int timeoutMs) {
    curl_waitfd extra = {fd, CURL_WAIT_POLLIN, 0};
    C.MultiPoll(Multi, &extra, 1, timeoutMs, nullptr);
}

// Hands each end out once: Ended is cleared, and a second call gives false until another post
// ends.
bool CurlPostEnded(int slotIndex, WebhookPostEnd* end) {
    if (slotIndex < 0 || slotIndex >= kWebhookSlots || !Slots[slotIndex].Ended) return false;
    Slot& slot = Slots[slotIndex];
    slot.Ended = false;
    *end = slot.End;
    return true;
}

void CurlPostCancel(int slotIndex) {
    if (slotIndex < 0 || slotIndex >= kWebhookSlots) return;
    Slot& slot = Slots[slotIndex];
    if (slot.Running) {
        // Removing the handle breaks the transfer off wherever it is; from then on libcurl no
        // longer reads the body. Unlike in Finish, no end is reported.
        C.MultiRemoveHandle(Multi, slot.Easy);
        slot.Running = false;
        --Running;
    }
    slot.Ended = false;
}
