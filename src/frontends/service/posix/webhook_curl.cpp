// Webhook posts through libcurl's multi interface: the service's cycle
// drives every transfer a step at a time (curl_multi_perform and
// curl_multi_info_read never wait), so a slow or silent server never holds
// it. libcurl allocates for each transfer; nothing is done, and nothing
// allocated, while no post is under way.
#include <curl/curl.h>

#include <cstdio>
#include <cstring>

#include "frontends/service/webhook.h"
#include "tarvik_version.h"
#include "wire/text.h"

namespace {

struct Slot {
    CURL* Easy = nullptr;
    bool Running = false;
    bool Ended = false;
    WebhookPostEnd End;
};

CURLM* Multi = nullptr;
curl_slist* Headers = nullptr;
Slot Slots[kWebhookSlots];
int Running = 0;

size_t KeepAnswer(char* data, size_t size, size_t count, void* user) {
    WebhookPostEnd& end = static_cast<Slot*>(user)->End;
    const size_t length = size * count;
    const size_t room = sizeof end.Body - 1 - end.BodyLength;
    const size_t kept = length < room ? length : room;
    std::memcpy(end.Body + end.BodyLength, data, kept);
    end.BodyLength += kept;
    end.Body[end.BodyLength] = '\0';
    return length;
}

void Finish(Slot& slot, CURLcode result) {
    slot.Running = false;
    slot.Ended = true;
    --Running;
    curl_multi_remove_handle(Multi, slot.Easy);
    if (result != CURLE_OK) {
        // curl's generic words: its error buffer may quote the URL.
        CopyText(slot.End.Error, sizeof slot.End.Error, curl_easy_strerror(result));
        return;
    }
    long status = 0;
    curl_easy_getinfo(slot.Easy, CURLINFO_RESPONSE_CODE, &status);
    slot.End.Status = static_cast<int>(status);
    curl_off_t retry = 0;
    if (curl_easy_getinfo(slot.Easy, CURLINFO_RETRY_AFTER, &retry) == CURLE_OK && retry > 0)
        std::snprintf(slot.End.RetryAfter, sizeof slot.End.RetryAfter, "%lld", static_cast<long long>(retry));
}

}  // namespace

bool WebhookClientTakesCaFile() {
    return true;
}

bool WebhookClientStart(char* reason, size_t size) {
    if (Multi != nullptr) return true;
    const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) {
        CopyText(reason, size, curl_easy_strerror(init));
        return false;
    }
    Multi = curl_multi_init();
    Headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (Multi == nullptr || Headers == nullptr) {
        CopyText(reason, size, "libcurl could not start");
        return false;
    }
    return true;
}

void WebhookClientStop() {
    if (Multi == nullptr) return;
    for (Slot& slot : Slots) {
        if (slot.Running) curl_multi_remove_handle(Multi, slot.Easy);
        if (slot.Easy != nullptr) curl_easy_cleanup(slot.Easy);
        slot = Slot{};
    }
    curl_multi_cleanup(Multi);
    curl_slist_free_all(Headers);
    Multi = nullptr;
    Headers = nullptr;
    Running = 0;
    curl_global_cleanup();
}

bool WebhookPostStart(int slotIndex, const char* url, const char* caFile, const char* body, size_t length,
                      uint32_t timeoutMs, WebhookPostEnd* end) {
    *end = WebhookPostEnd{};
    if (Multi == nullptr || slotIndex < 0 || slotIndex >= kWebhookSlots || Slots[slotIndex].Running) {
        CopyText(end->Error, sizeof end->Error, "the client is not ready");
        return false;
    }
    Slot& slot = Slots[slotIndex];
    if (slot.Easy == nullptr) slot.Easy = curl_easy_init();
    if (slot.Easy == nullptr) {
        CopyText(end->Error, sizeof end->Error, "libcurl could not start a transfer");
        return false;
    }
    CURL* easy = slot.Easy;
    // Anything set for the last post is forgotten; the connection stays.
    curl_easy_reset(easy);
    slot.End = WebhookPostEnd{};
    slot.Ended = false;
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile != nullptr && caFile[0] != '\0') curl_easy_setopt(easy, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, Headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "tarvik/" TARVIK_VERSION);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, KeepAnswer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &slot);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &slot);
    if (curl_multi_add_handle(Multi, easy) != CURLM_OK) {
        CopyText(end->Error, sizeof end->Error, "libcurl could not take the transfer");
        return false;
    }
    slot.Running = true;
    ++Running;
    return true;
}

void WebhookClientPump() {
    if (Running == 0) return;
    int still = 0;
    curl_multi_perform(Multi, &still);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(Multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        for (Slot& slot : Slots)
            if (slot.Running && slot.Easy == message->easy_handle) Finish(slot, message->data.result);
    }
}

bool WebhookPostEnded(int slotIndex, WebhookPostEnd* end) {
    if (slotIndex < 0 || slotIndex >= kWebhookSlots || !Slots[slotIndex].Ended) return false;
    Slot& slot = Slots[slotIndex];
    slot.Ended = false;
    *end = slot.End;
    return true;
}

void WebhookPostCancel(int slotIndex) {
    if (slotIndex < 0 || slotIndex >= kWebhookSlots) return;
    Slot& slot = Slots[slotIndex];
    if (slot.Running) {
        curl_multi_remove_handle(Multi, slot.Easy);
        slot.Running = false;
        --Running;
    }
    slot.Ended = false;
}
