#include "frontends/service/webhook_queue.h"

#include <cstring>

#include "wire/text.h"

namespace {

// The milliseconds of a pause still to come (0 when there is none).
uint32_t PauseLeft(const WebhookQueue& queue, uint32_t now) {
    const uint32_t since = now - queue.PausedAt;
    return queue.Pausing && since < queue.PauseMs ? queue.PauseMs - since : 0;
}

void Pause(WebhookQueue& queue, uint32_t ms, uint32_t now) {
    queue.Pausing = true;
    queue.PausedAt = now;
    queue.PauseMs = ms;
}

void Remove(WebhookQueue& queue, int items) {
    queue.Head = (queue.Head + items) % kWebhookQueueSize;
    queue.Count -= items;
    queue.InFlight = 0;
    queue.Tries = 0;
    queue.Pauses = 0;
}

int Drop(WebhookQueue& queue, int items) {
    Remove(queue, items);
    queue.Counts.Dropped += static_cast<uint64_t>(items);
    queue.DropsUnsaid += static_cast<uint32_t>(items);
    return items;
}

const char* SkipJsonBlanks(const char* text, const char* end) {
    while (text < end && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')) ++text;
    return text;
}

// Digits, and an optional fraction, as milliseconds rounded up. The
// number must end where the value does: blanks, then the end or one of
// `followers`. A number with anything else after it ("2e5", "2 minutes")
// is not taken for its first digits.
bool ParseSeconds(const char* text, const char* end, const char* followers, uint32_t* ms) {
    text = SkipJsonBlanks(text, end);
    uint64_t whole = 0;
    int digits = 0;
    for (; text < end && *text >= '0' && *text <= '9'; ++text, ++digits)
        if (whole < 1000000) whole = whole * 10 + static_cast<uint64_t>(*text - '0');
    if (digits == 0) return false;
    uint64_t thousandths = 0;
    if (text < end && *text == '.') {
        ++text;
        uint64_t scale = 100;
        for (; text < end && *text >= '0' && *text <= '9'; ++text, ++digits) {
            if (scale > 0 && *text > '0') thousandths += static_cast<uint64_t>(*text - '0') * scale;
            // Anything past the thousandths still rounds up.
            if (scale == 0 && *text > '0') thousandths += 1;
            scale /= 10;
        }
    }
    text = SkipJsonBlanks(text, end);
    if (text < end && (*text == '\0' || std::strchr(followers, *text) == nullptr)) return false;
    const uint64_t total = whole * 1000 + (thousandths > 999 ? 1000 : thousandths);
    *ms = total > kLongestPauseMs ? kLongestPauseMs : static_cast<uint32_t>(total);
    return true;
}

}  // namespace

bool WebhookEnqueue(WebhookQueue& queue, const WebhookNews& news) {
    if (WebhookQueueFull(queue)) {
        ++queue.Counts.Dropped;
        ++queue.DropsUnsaid;
        return false;
    }
    // The texts to their ends, not the 3 KB of each item whatever it holds.
    WebhookNews& item = queue.Items[(queue.Head + queue.Count) % kWebhookQueueSize];
    item.Event = news.Event;
    item.TimeMs = news.TimeMs;
    CopyText(item.Text, news.Text);
    CopyText(item.Fields, news.Fields);
    ++queue.Count;
    return true;
}

TARVIK_IDLE_PATH bool WebhookMayPost(const WebhookQueue& queue, uint32_t now) {
    if (queue.Count == 0 || queue.InFlight > 0 || PauseLeft(queue, now) > 0) return false;
    // The post that would be the sixth in the window waits for the first
    // of the five to leave it.
    return queue.Posts < kPostsPerWindow || now - queue.PostTimes[queue.Posts % kPostsPerWindow] >= kPostWindowMs;
}

const WebhookNews* WebhookWaiting(const WebhookQueue& queue, int* count) {
    // The ring's end stops a post: what lies past it goes in the next.
    const int toEnd = kWebhookQueueSize - queue.Head;
    *count = queue.Count < toEnd ? queue.Count : toEnd;
    return &queue.Items[queue.Head];
}

void WebhookPosting(WebhookQueue& queue, int items, uint32_t now) {
    queue.InFlight = items;
    queue.PostTimes[queue.Posts % kPostsPerWindow] = now;
    ++queue.Posts;
    if (queue.Posts >= 2 * kPostsPerWindow) queue.Posts -= kPostsPerWindow;
}

int WebhookPosted(WebhookQueue& queue, PostOutcome outcome, uint32_t pauseMs, uint32_t now) {
    const int items = queue.InFlight;
    queue.InFlight = 0;
    if (items == 0) return 0;
    switch (outcome) {
        case PostOutcome::Delivered:
            ++queue.Counts.Sent;
            queue.Pausing = false;
            Remove(queue, items);
            return 0;
        case PostOutcome::Paused:
            ++queue.Counts.Failed;
            // Asked of every post to the URL, those that come after the
            // notifications given up too.
            Pause(queue, pauseMs > 0 ? pauseMs : kDefaultPauseMs, now);
            queue.InFlight = items;
            if (++queue.Pauses >= kMostPauses) return Drop(queue, items);
            queue.InFlight = 0;
            return 0;
        case PostOutcome::Failed:
            ++queue.Counts.Failed;
            if (++queue.Tries >= kMostTries) {
                queue.Pausing = false;
                queue.InFlight = items;
                return Drop(queue, items);
            }
            Pause(queue, kFirstRetryMs << (queue.Tries - 1), now);
            return 0;
    }
    return 0;
}

uint32_t WebhookRetryIn(const WebhookQueue& queue, uint32_t now) {
    return PauseLeft(queue, now);
}

int WebhookDropAll(WebhookQueue& queue) {
    queue.InFlight = 0;
    const int count = queue.Count;
    queue.Head = 0;
    queue.Count = 0;
    queue.Tries = 0;
    queue.Pauses = 0;
    queue.Pausing = false;
    queue.Counts.Dropped += static_cast<uint64_t>(count);
    queue.DropsUnsaid += static_cast<uint32_t>(count);
    return count;
}

PostOutcome OutcomeOfStatus(int status) {
    if (status >= 200 && status < 300) return PostOutcome::Delivered;
    if (status == 429) return PostOutcome::Paused;
    return PostOutcome::Failed;
}

uint32_t PauseAskedMs(const char* retryAfter, const char* body, size_t bodyLength) {
    uint32_t ms = 0;
    if (retryAfter != nullptr && ParseSeconds(retryAfter, retryAfter + std::strlen(retryAfter), "", &ms)) return ms;
    static constexpr char kKey[] = "\"retry_after\"";
    const size_t keyLength = sizeof kKey - 1;
    for (size_t at = 0; body != nullptr && at + keyLength <= bodyLength; ++at) {
        if (std::memcmp(body + at, kKey, keyLength) != 0) continue;
        const char* end = body + bodyLength;
        const char* value = SkipJsonBlanks(body + at + keyLength, end);
        if (value >= end || *value != ':') return 0;
        return ParseSeconds(value + 1, end, ",}]", &ms) ? ms : 0;
    }
    return 0;
}
