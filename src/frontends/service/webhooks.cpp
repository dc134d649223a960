#include "frontends/service/webhooks.h"

#include <cstring>

#include "core/events.h"
#include "frontends/service/journal.h"
#include "frontends/service/webhook.h"
#include "platform/clock.h"

static_assert(kWebhookSlots >= kMostWebhooks, "a slot of the client for each webhook");

namespace {

// The body last made for a webhook, while its next post would make the
// same: a post tried again sends it as it is, without making it anew.
struct MadeBody {
    bool Kept = false;
    int Head = 0;     // the queue's head it began with
    int Waiting = 0;  // the notifications it could take
    int Taken = 0;
    size_t Length = 0;
};

struct Hooks {
    WebhookSettings Settings[kMostWebhooks];
    int Count = 0;
    bool ClientStarted = false;
    bool Posting[kMostWebhooks] = {};
    MadeBody Made[kMostWebhooks];
    NewsMemory Memory;
    // What webhooks since taken out of Notify.toml dropped, so that the
    // total only grows.
    uint64_t RetiredDrops = 0;
};

Hooks H;
WebhookQueue Queues[kMostWebhooks];
// Each post's body stays here until the post ends.
char Bodies[kMostWebhooks][kWebhookBodyWidth];

void Begin(const char* what, int index, JournalPriority priority, int64_t wallMs) {
    const WebhookSettings& hook = H.Settings[index];
    JournalBegin("webhook", priority, wallMs);
    JournalWhat(what);
    JournalWord("name", hook.Name);
    JournalLocalText("host", hook.Host, std::strlen(hook.Host));
}

TARVIK_IDLE_PATH void SayDrops(int index, int64_t wallMs) {
    WebhookQueue& queue = Queues[index];
    if (queue.DropsUnsaid == 0) return;
    Begin("dropped", index, JournalPriority::Warning, wallMs);
    JournalNumber("count", queue.DropsUnsaid);
    JournalNumber("total", static_cast<int64_t>(queue.Counts.Dropped));
    JournalEnd();
    queue.DropsUnsaid = 0;
}

TARVIK_IDLE_PATH void TakeEvents(uint32_t now, int64_t wallMs) {
    const uint32_t lost = TakeLostEventCount(EventConsumer::Notifications);
    if (lost > 0) {
        for (int i = 0; i < H.Count; ++i) {
            Queues[i].Counts.Dropped += lost;
            Queues[i].DropsUnsaid += lost;
        }
    }
    if (!EventWaiting(EventConsumer::Notifications)) return;
    Event event;
    static WebhookNews news;
    while (TakeEvent(EventConsumer::Notifications, &event)) {
        const int64_t when = wallMs - static_cast<int64_t>(now - event.Tick);
        const uint8_t which = NewsEventOf(event, H.Memory);
        // Made only when a queue has room for it: in a flood, with every
        // queue that takes it full, each drops it unread and counts it.
        bool room = false;
        for (int i = 0; i < H.Count; ++i)
            if ((H.Settings[i].Events & which) != 0 && !WebhookQueueFull(Queues[i])) room = true;
        if (room) MakeNews(event, which, when, &news);
        for (int i = 0; i < H.Count; ++i)
            if ((H.Settings[i].Events & which) != 0) WebhookEnqueue(Queues[i], news);
    }
}

TARVIK_IDLE_PATH void Ended(int index, const WebhookPostEnd& end, uint32_t now, int64_t wallMs) {
    WebhookQueue& queue = Queues[index];
    H.Posting[index] = false;
    const int lines = queue.InFlight;
    const PostOutcome outcome = OutcomeOfStatus(end.Status);
    const uint32_t pause =
        PauseAskedMs(end.RetryAfter[0] != '\0' ? end.RetryAfter : nullptr, end.Body, end.BodyLength);
    // What left the queue takes its body with it (a queue taken whole has
    // its head where it was).
    if (WebhookPosted(queue, outcome, pause, now) > 0 || outcome == PostOutcome::Delivered) H.Made[index].Kept = false;
    if (outcome == PostOutcome::Delivered) {
        Begin("posted", index, JournalPriority::Debug, wallMs);
        JournalNumber("status", end.Status);
        JournalNumber("lines", lines);
        JournalEnd();
        return;
    }
    Begin(outcome == PostOutcome::Paused ? "paused" : "failed", index, JournalPriority::Warning, wallMs);
    if (end.Status != 0) {
        JournalNumber("status", end.Status);
    } else {
        JournalLocalText("error", end.Error, std::strlen(end.Error));
    }
    JournalNumber("lines", lines);
    const uint32_t retry = WebhookRetryIn(queue, now);
    if (queue.InFlight == 0 && queue.Count > 0 && retry > 0) JournalNumber("retry_ms", retry);
    JournalEnd();
}

TARVIK_IDLE_PATH void Post(int index, uint32_t now, int64_t wallMs) {
    WebhookQueue& queue = Queues[index];
    if (!WebhookMayPost(queue, now)) return;
    int waiting = 0;
    const WebhookNews* news = WebhookWaiting(queue, &waiting);
    MadeBody& made = H.Made[index];
    // The same head, and either as many waiting or a body that was full
    // before the last of them: what was made is what would be made.
    if (!made.Kept || made.Head != queue.Head || (waiting != made.Waiting && made.Taken == made.Waiting)) {
        made.Taken = FormatWebhookBody(H.Settings[index].Format, news, waiting, Bodies[index], sizeof Bodies[index],
                                       &made.Length);
        made.Kept = true;
        made.Head = queue.Head;
        made.Waiting = waiting;
    }
    WebhookPosting(queue, made.Taken, now);
    WebhookPostEnd end;
    const WebhookSettings& hook = H.Settings[index];
    if (!WebhookPostStart(index, hook.Url, hook.CaFile, Bodies[index], made.Length, hook.TimeoutMs, &end)) {
        Ended(index, end, now, wallMs);
        return;
    }
    H.Posting[index] = true;
}

}  // namespace

void WebhooksReset() {
    // A queue is large (about 100 KB), and the tests and fuzzers start the
    // service anew for every case: only those of the webhooks in use are
    // emptied, as the others hold nothing (WebhooksConfigure empties the
    // queue of every webhook it drops).
    for (int i = 0; i < H.Count; ++i) {
        WebhookPostCancel(i);
        WebhookQueueClear(Queues[i]);
    }
    if (H.ClientStarted) WebhookClientStop();
    H = Hooks{};
    DisableEventConsumer(EventConsumer::Notifications);
}

void WebhooksConfigure(const NotifyReading& reading, int64_t wallMs) {
    for (int i = 0; i < H.Count; ++i) {
        const bool kept = i < reading.Count && std::strcmp(reading.Hooks[i].Name, H.Settings[i].Name) == 0;
        if (kept) continue;
        // A webhook gone keeps nothing; what it drops is said under its
        // old name.
        if (H.Posting[i]) WebhookPostCancel(i);
        H.Posting[i] = false;
        H.Made[i].Kept = false;
        WebhookDropAll(Queues[i]);
        SayDrops(i, wallMs);
        H.RetiredDrops += Queues[i].Counts.Dropped;
        WebhookQueueClear(Queues[i]);
    }
    bool changed[kMostWebhooks] = {};
    for (int i = 0; i < reading.Count; ++i) {
        changed[i] = i >= H.Count || !(H.Settings[i] == reading.Hooks[i]);
        if (changed[i]) H.Made[i].Kept = false;
    }
    H.Count = reading.Count;
    for (int i = 0; i < reading.Count; ++i) H.Settings[i] = reading.Hooks[i];
    if (H.Count == 0) {
        DisableEventConsumer(EventConsumer::Notifications);
        return;
    }
    EnableEventConsumer(EventConsumer::Notifications);
    for (int i = 0; i < H.Count; ++i) {
        if (!changed[i]) continue;
        Begin("ready", i, JournalPriority::Info, wallMs);
        JournalWord("format", WebhookFormatWord(H.Settings[i].Format));
        JournalListBegin("events");
        for (const WebhookWord& event : kWebhookEventWords)
            if ((H.Settings[i].Events & event.Value) != 0) JournalListItem(event.Word);
        JournalListEnd();
        JournalEnd();
    }
    if (!H.ClientStarted) {
        char reason[96] = {};
        H.ClientStarted = WebhookClientStart(reason, sizeof reason);
        if (!H.ClientStarted) {
            JournalBegin("webhook", JournalPriority::Error, wallMs);
            JournalWhat("unavailable");
            JournalLocalText("reason", reason, std::strlen(reason));
            JournalEnd();
        }
    }
}

TARVIK_IDLE_PATH void WebhooksCycle(uint32_t now, int64_t wallMs) {
    if (H.Count == 0) return;
    TakeEvents(now, wallMs);
    WebhookClientPump();
    for (int i = 0; i < H.Count; ++i) {
        if (H.Posting[i]) {
            // Made only for a post under way: it is most of a kilobyte.
            WebhookPostEnd end;
            if (WebhookPostEnded(i, &end)) Ended(i, end, now, wallMs);
        }
        if (!H.Posting[i]) Post(i, now, wallMs);
        SayDrops(i, wallMs);
    }
}

TARVIK_IDLE_PATH bool WebhooksBusy() {
    for (int i = 0; i < H.Count; ++i)
        if (H.Posting[i] || Queues[i].Count > 0) return true;
    return false;
}

void WebhooksFinish(int64_t wallMs) {
    for (int i = 0; i < H.Count; ++i) {
        if (H.Posting[i]) WebhookPostCancel(i);
        H.Posting[i] = false;
        H.Made[i].Kept = false;
        WebhookDropAll(Queues[i]);
        SayDrops(i, wallMs);
    }
    if (H.ClientStarted) WebhookClientStop();
    H.ClientStarted = false;
}

TARVIK_IDLE_PATH int WebhookCount() {
    return H.Count;
}

bool WebhookCounters(int index, const char** name, WebhookCounts* counts) {
    if (index < 0 || index >= H.Count) return false;
    *name = H.Settings[index].Name;
    *counts = Queues[index].Counts;
    return true;
}

uint64_t WebhooksDroppedTotal() {
    uint64_t total = H.RetiredDrops;
    for (int i = 0; i < H.Count; ++i) total += Queues[i].Counts.Dropped;
    return total;
}
