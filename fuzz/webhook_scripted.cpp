#include "webhook_scripted.h"

#include <cstring>

#include "frontends/service/webhook_text.h"
#include "fuzz_fail.h"
#include "wire/text.h"

namespace {

struct Slot {
    bool Running = false;
    bool Ended = false;
    int PumpsLeft = 0;
    WebhookPostEnd End;
    // The body as it was handed over, and where it was.
    const char* Body = nullptr;
    size_t Length = 0;
};

struct Client {
    bool Starts = true;
    bool Started = false;
    // The slots ever posted in, from the first: the pumps look at no more.
    int Used = 0;
    Slot Slots[kWebhookSlots];
};

Client C;
char Copies[kWebhookSlots][kWebhookBodyWidth];

Slot& SlotAt(int slot) {
    FUZZ_CHECK(slot >= 0 && slot < kWebhookSlots);
    return C.Slots[slot];
}

}  // namespace

void ScriptedClientReset(bool starts) {
    // The copies stay as they are: each post writes its own.
    for (int i = 0; i < C.Used; ++i) C.Slots[i] = Slot{};
    C.Used = 0;
    C.Starts = starts;
    C.Started = false;
}

bool ScriptedClientStarted() {
    return C.Started;
}

bool WebhookClientTakesCaFile() {
    return true;
}

bool WebhookClientStart(char* reason, size_t size) {
    FUZZ_CHECK(!C.Started);
    if (!C.Starts) {
        CopyText(reason, size, "the scripted client does not start");
        return false;
    }
    C.Started = true;
    return true;
}

void WebhookClientStop() {
    for (int i = 0; i < C.Used; ++i) C.Slots[i].Running = C.Slots[i].Ended = false;
    C.Started = false;
}

bool WebhookPostStart(int slot, const char* url, const char* caFile, const char* body, size_t length,
                      uint32_t timeoutMs, WebhookPostEnd* end) {
    Slot& at = SlotAt(slot);
    // One post at a time in a slot; a body within what the service holds.
    FUZZ_CHECK(!at.Running && !at.Ended);
    FUZZ_CHECK(url != nullptr && caFile != nullptr && body != nullptr);
    FUZZ_CHECK(length > 0 && length <= kWebhookBodyWidth);
    FUZZ_CHECK(timeoutMs >= 1000);
    ScriptedAnswer answer;
    ScriptedServerPost(slot, url, body, length, &answer);
    *end = WebhookPostEnd{};
    if (!C.Started || answer.StartFails) {
        CopyText(end->Error, sizeof end->Error, C.Started ? answer.End.Error : "the client is not ready");
        return false;
    }
    if (slot >= C.Used) C.Used = slot + 1;
    at.Running = true;
    at.PumpsLeft = answer.Pumps;
    at.End = answer.End;
    at.Body = body;
    at.Length = length;
    std::memcpy(Copies[slot], body, length);
    return true;
}

void WebhookClientPump() {
    for (int i = 0; i < C.Used; ++i) {
        Slot& slot = C.Slots[i];
        if (!slot.Running) continue;
        if (slot.PumpsLeft > 0 && --slot.PumpsLeft > 0) continue;
        // The body must have stayed as it was until now.
        FUZZ_CHECK(std::memcmp(slot.Body, Copies[i], slot.Length) == 0);
        slot.Running = false;
        slot.Ended = true;
    }
}

bool WebhookPostEnded(int slot, WebhookPostEnd* end) {
    Slot& at = SlotAt(slot);
    if (!at.Ended) return false;
    at.Ended = false;
    *end = at.End;
    ScriptedServerEnded(slot, at.End);
    return true;
}

void WebhookPostCancel(int slot) {
    Slot& at = SlotAt(slot);
    at.Running = at.Ended = false;
}
