// Each webhook's queue of notifications and what paces it: at most
// kPostsPerWindow posts in any kPostWindowMs, whatever waits beyond that
// going together in the next post; a server that asks for a pause (429)
// given it; any other failure tried again after 1, 2, 4, then 8 s, then
// dropped. The queue is of fixed size, and what does not fit, or is given
// up, is counted. Time is the program's tick in milliseconds, so the tests
// run it in virtual time; every wait is reckoned as the time since it
// began, so that a webhook quiet for weeks, across the tick's wrap every
// 49.7 days, is held back by nothing from before. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontends/service/webhook_text.h"

constexpr int kWebhookQueueSize = 32;
constexpr int kPostsPerWindow = 5;
constexpr uint32_t kPostWindowMs = 5000;
// A failed post is tried this many times in all.
constexpr int kMostTries = 5;
constexpr uint32_t kFirstRetryMs = 1000;
// Pauses asked for in a row before the notifications are given up.
constexpr int kMostPauses = 10;
// The longest pause honoured, and the one taken when a 429 names none.
constexpr uint32_t kLongestPauseMs = 300000;
constexpr uint32_t kDefaultPauseMs = 5000;

// What the metrics tell of a webhook: posts that reached their server,
// posts that failed (each try), notifications dropped.
struct WebhookCounts {
    uint64_t Sent = 0;
    uint64_t Failed = 0;
    uint64_t Dropped = 0;
};

// What a queue knows besides its items. Emptying a queue resets this
// alone: the items of a webhook that was never configured stay memory
// never touched, and on some machines every page a process holds makes
// each of its ten wake-ups a second dearer.
struct WebhookQueueState {
    int Head = 0;
    int Count = 0;
    int InFlight = 0;  // notifications of the post under way, from Head
    uint32_t PostTimes[kPostsPerWindow] = {};
    int Posts = 0;  // posts ever started, the next slot of PostTimes
    bool Pausing = false;  // for PauseMs from PausedAt
    uint32_t PausedAt = 0;
    uint32_t PauseMs = 0;
    int Tries = 0;
    int Pauses = 0;
    WebhookCounts Counts;
    uint32_t DropsUnsaid = 0;  // dropped since the journal last said so
};

struct WebhookQueue : WebhookQueueState {
    WebhookNews Items[kWebhookQueueSize];
};

// Empties the queue and forgets its counts, writing none of its items.
inline void WebhookQueueClear(WebhookQueue& queue) {
    static_cast<WebhookQueueState&>(queue) = WebhookQueueState{};
}

enum class PostOutcome : uint8_t { Delivered, Paused, Failed };

inline bool WebhookQueueFull(const WebhookQueue& queue) {
    return queue.Count >= kWebhookQueueSize;
}
// False when the queue is full: the notification is dropped and counted,
// unread.
bool WebhookEnqueue(WebhookQueue& queue, const WebhookNews& news);
// Whether a post may start now: something waits, none is under way, and
// neither the pace nor a pause holds it back.
bool WebhookMayPost(const WebhookQueue& queue, uint32_t now);
// The notifications a post may take, from the head.
const WebhookNews* WebhookWaiting(const WebhookQueue& queue, int* count);
// A post of the first `items` started at `now`.
void WebhookPosting(WebhookQueue& queue, int items, uint32_t now);
// How the post under way ended; `pauseMs` is what a 429 asked for (0 when
// it named nothing). Returns the notifications dropped by it.
int WebhookPosted(WebhookQueue& queue, PostOutcome outcome, uint32_t pauseMs, uint32_t now);
// The milliseconds until the next try (0 when none is due).
uint32_t WebhookRetryIn(const WebhookQueue& queue, uint32_t now);
// Everything waiting given up (at the stop): returns how many.
int WebhookDropAll(WebhookQueue& queue);

// The HTTP status as an outcome: 2xx delivered, 429 paused, else failed
// (0 is no answer at all: refused, timed out, TLS not verified).
PostOutcome OutcomeOfStatus(int status);
// The pause a 429 asks for in milliseconds: the Retry-After header's
// seconds, else the JSON body's "retry_after" (seconds, with a fraction,
// as Discord gives it); 0 when neither is there.
uint32_t PauseAskedMs(const char* retryAfter, const char* body, size_t bodyLength);
