// The service's webhooks at work, from the events to the bodies posted,
// against a server the input scripts (webhook_scripted.cpp), in virtual
// time. The input's first byte says how many webhooks there are (1 to 4),
// whether the client starts, where the tick starts (one start has it wrap
// within a minute) and the journal's style; a byte for each webhook its
// format, events and timeout. Then, from the front, a stream of
// operations: time moving on (milliseconds to weeks; each step a cycle of
// the webhooks), the watchdog's news (answered, silent, a login never
// answered), reloads taken and refused, rules' actions, chat lines (an
// "MSO", an "MSS", or any bytes as a chat event) with their texts from
// the input, a flood of events past the queues and the record of events,
// and Notify.toml taken again (a webhook added, removed, renamed or
// changed in place). From the back, the server's answer to each post: a
// status (2xx, 429 with a Retry-After of the input's text or Discord's
// JSON retry_after, 5xx and others), no answer with the client's error,
// a post that cannot start, and after how many pumps of the client. Once
// the input is used up, the server answers every post at once with 204
// and time goes on until nothing waits.
//
// Checked of every body posted: one JSON object; no control byte in it
// nor in any of its texts, and no line break but between the news of a
// message; each line opens with Tarvik's own words; nobody can be pinged
// (Discord's allowed_mentions empty, no Slack markup: no < or >, every &
// an entity); Discord's message within its 2000 characters; the JSON
// format's batch has a line for each notification. Of every webhook's
// URL: no more than 5 posts start in any 5 s, none before the pause a 429
// asked for has passed (as its header or body reads, within the longest
// pause honoured; the default pause when it named none), and it is never
// posted to while a post is under way. Of the counts: each webhook's
// posts sent and failed are the server's, and in the end every news
// either went in a post the server took or is counted dropped, nothing
// waits, and the journal holds no URL past its host and no control byte.
// The queues' memory is the sanitizers' to watch.
#include <cstring>
#include <string_view>

#include "core/app_state.h"
#include "core/operator_rules.h"
#include "core/events.h"
#include "frontends/service/journal.h"
#include "frontends/service/webhook_queue.h"
#include "frontends/service/webhooks.h"
#include "fuzz_fail.h"
#include "platform/clock.h"
#include "support/clock_virtual.h"
#include "support/service_fake.h"
#include "support/text_checks.h"
#include "webhook_scripted.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

constexpr int kMostHooks = 4;
// The names a run may give, each once: a name stands for its URL, so
// that what the server sees of one URL is of one webhook.
constexpr int kNames = 16;
constexpr int64_t kWallStart = 1797343200000;
constexpr char kSecret[] = "S3CRET";
// One start of the tick has it wrap within the first minute.
constexpr uint32_t kStartTicks[] = {1000, 0xFFFF0000u};

// The input: operations from the front, the server's answers from the
// back, until the two meet.
struct Script {
    const uint8_t* Data = nullptr;
    size_t Front = 0;
    size_t Back = 0;

    bool Empty() const { return Front >= Back; }
    uint8_t Next() { return Front < Back ? Data[Front++] : 0; }
    uint8_t Answer() { return Front < Back ? Data[--Back] : 0; }
    // A text of up to `most` bytes, its length first.
    size_t Text(char* out, size_t most) {
        size_t length = Next() % (most + 1);
        if (length > Back - Front) length = Back - Front;
        std::memcpy(out, Data + Front, length);
        out[length] = '\0';
        Front += length;
        return length;
    }
    // The same from the back, for an answer.
    size_t AnswerText(char* out, size_t most) {
        size_t length = Answer() % (most + 1);
        if (length > Back - Front) length = Back - Front;
        for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>(Data[--Back]);
        out[length] = '\0';
        return length;
    }
};

// The server's view of one URL, in milliseconds since the run began.
struct Url {
    uint64_t Starts[kPostsPerWindow] = {};
    int Posts = 0;
    uint64_t NotBefore = 0;
};

// The post under way in a slot, as the server answered it.
struct Pending {
    int Lines = 0;
    uint64_t PauseMs = 0;  // what a 429 asked for, as the server means it
};

// The last body each slot posted, checked: a post tried again holds the
// same, and is not read again.
struct Checked {
    size_t Length = 0;
    WebhookFormat Format = WebhookFormat::Discord;
    int Lines = 0;
};
Checked LastChecked[kMostHooks];
char LastBodies[kMostHooks][kWebhookBodyWidth];

// What the server counted of a webhook's posts since it took its place.
struct Tally {
    uint64_t Sent = 0;
    uint64_t Failed = 0;
};

struct Run {
    Script In;
    uint64_t Now = 0;
    int Names[kMostHooks] = {};
    int NextName = 0;
    Url Urls[kNames];
    Pending Posts[kMostHooks];
    Tally Tallies[kMostHooks];
    // The news each webhook was given (the events' news for its events,
    // and the events lost to a full record), and the news in posts the
    // server took.
    uint64_t Given = 0;
    uint64_t Delivered = 0;
    NewsMemory Memory;
};

Run R;
NotifyReading Reading;

int64_t Wall() {
    return kWallStart + static_cast<int64_t>(R.Now);
}

// --- What is posted ---------------------------------------------------

// Eight bytes of a text as one word, to compare or search them at once.
FUZZ_UNTRACED uint64_t Word(const char* at) {
    uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Texts compared and searched by hand: string_view's members are built
// with comparison tracing, as part of the fuzzer, and memcmp and memchr
// go through the sanitizers' interceptors and libFuzzer's hooks; a body's
// every string passes here.
FUZZ_UNTRACED bool Same(std::string_view text, std::string_view other) {
    if (text.size() != other.size()) return false;
    const char* a = text.data();
    const char* b = other.data();
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8)
        if (Word(a + i) != Word(b + i)) return false;
    for (; i < text.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

FUZZ_UNTRACED bool Opens(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && Same(std::string_view(text.data(), start.size()), start);
}

FUZZ_UNTRACED bool Ends(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && Same(std::string_view(text.data() + text.size() - end.size(), end.size()), end);
}

// Where `c` is from `from` on, or npos.
FUZZ_UNTRACED size_t Find(std::string_view text, char c, size_t from = 0) {
    const char* bytes = text.data();
    constexpr uint64_t kEveryByte = 0x0101010101010101u;
    const uint64_t pattern = kEveryByte * static_cast<uint8_t>(c);
    size_t at = from;
    // Skipped eight at a time while none of them is `c` (a byte of the
    // word xor the pattern is 0).
    for (; at + 8 <= text.size(); at += 8) {
        const uint64_t zeroed = Word(bytes + at) ^ pattern;
        if (((zeroed - kEveryByte) & ~zeroed & (kEveryByte << 7)) != 0) break;
    }
    for (; at < text.size(); ++at)
        if (bytes[at] == c) return at;
    return std::string_view::npos;
}

constexpr std::string_view kOpenings[] = {
    "Chat, from \"", "Chat, from the simulator: \"", "Link lost: ", "Link back: ", "Logged in: ", "No answer: ", "Reload refused: ", "Reloaded: ",
    "Welcome", "Track corrected", "Vote cancelled", "Scheduled message", "Countdown ended",
    "Chat command answered", "Word filter warned", "Word filter acted", "Rule",
};

FUZZ_UNTRACED bool OpensAsTarvik(std::string_view line) {
    // The first character before the rest, which few lines share.
    for (std::string_view opening : kOpenings)
        if (!line.empty() && line[0] == opening[0] && Opens(line, opening)) return true;
    return false;
}

FUZZ_UNTRACED size_t Characters(std::string_view text) {
    size_t count = 0;
    for (char c : text) count += (static_cast<uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// Each line of a message: only what it says, and Tarvik's words first.
// Returns how many there are.
FUZZ_UNTRACED int CheckLines(std::string_view text) {
    int lines = 0;
    for (size_t at = 0;; ++lines) {
        const size_t end = Find(text, '\n', at);
        const std::string_view line(text.data() + at, (end == std::string_view::npos ? text.size() : end) - at);
        FUZZ_CHECK(ShowsOnlyWhatItSays(line));
        FUZZ_CHECK(OpensAsTarvik(line));
        if (end == std::string_view::npos) return lines + 1;
        at = end + 1;
    }
}

// What a body's strings said, as they are read.
struct BodyRead {
    WebhookFormat Format = WebhookFormat::Discord;
    int Strings = 0;
    bool FirstIsEvent = false;
    bool Batch = false;
    int Events = 0;
    // The lines of the message, or of the batch's text, each of which is
    // the text of a notification of the batch, in order; the batch's text
    // kept apart, as the reader's room is used again for the next string
    // (the other formats have one string alone).
    int Lines = 0;
    std::string_view Rest;
};
char Message[kWebhookBodyWidth];

FUZZ_UNTRACED bool CheckBodyString(void* context, std::string_view key, std::string_view value) {
    BodyRead& read = *static_cast<BodyRead*>(context);
    if (read.Strings++ == 0) {
        read.FirstIsEvent = Same(key, "event");
        read.Batch = Same(value, "batch");
    }
    if (Same(key, "event")) ++read.Events;
    if (!Same(key, "content") && !Same(key, "text")) {
        FUZZ_CHECK(Find(value, '\n') == std::string_view::npos);
        FUZZ_CHECK(ShowsOnlyWhatItSays(value));
        return true;
    }
    if (read.Lines != 0) {
        const size_t end = Find(read.Rest, '\n');
        const size_t length = end == std::string_view::npos ? read.Rest.size() : end;
        FUZZ_CHECK(Same(std::string_view(read.Rest.data(), length), value));
        read.Rest = end == std::string_view::npos ? std::string_view()
                                                  : std::string_view(read.Rest.data() + end + 1, read.Rest.size() - end - 1);
        return true;
    }
    read.Lines = CheckLines(value);
    read.Rest = value;
    if (read.Format == WebhookFormat::Json) {
        std::memcpy(Message, value.data(), value.size());
        read.Rest = std::string_view(Message, value.size());
    }
    if (read.Format == WebhookFormat::Discord) FUZZ_CHECK(Characters(value) <= kDiscordContentLimit);
    if (read.Format == WebhookFormat::Slack) {
        // Slack's markup (<!channel>, <@U123>) is all within < and >,
        // and an entity of the driver's must not become one.
        for (char c : value) FUZZ_CHECK(c != '<' && c != '>');
        for (size_t at = Find(value, '&'); at != std::string_view::npos; at = Find(value, '&', at + 1)) {
            const std::string_view entity(value.data() + at, value.size() - at);
            FUZZ_CHECK(Opens(entity, "&amp;") || Opens(entity, "&lt;") || Opens(entity, "&gt;"));
        }
    }
    return true;
}

// A body as the server receives it; returns the news it holds. Read
// without making room on the heap: under AddressSanitizer each block
// made is filled and its pages touched anew, which cost more than the
// reading.
FUZZ_UNTRACED int CheckBody(WebhookFormat format, const char* body, size_t length) {
    const std::string_view text(body, length);
    static char room[kWebhookBodyWidth];
    BodyRead read;
    read.Format = format;
    FUZZ_CHECK(length <= sizeof room);
    FUZZ_CHECK(ReadJsonObject(text, room, sizeof room, CheckBodyString, &read));
    FUZZ_CHECK(read.Strings > 0);
    switch (format) {
        case WebhookFormat::Discord: {
            // Mentions stay text: the message asks that nobody be pinged.
            constexpr std::string_view kStart = "{\"content\":\"";
            constexpr std::string_view kEnd = "\",\"allowed_mentions\":{\"parse\":[]}}";
            FUZZ_CHECK(Opens(text, kStart));
            FUZZ_CHECK(text.size() > kEnd.size() && Ends(text, kEnd));
            FUZZ_CHECK(read.Strings == 1);
            return read.Lines;
        }
        case WebhookFormat::Slack:
            FUZZ_CHECK(Opens(text, "{\"text\":\"") && Ends(text, "\"}"));
            FUZZ_CHECK(read.Strings == 1);
            return read.Lines;
        case WebhookFormat::Json:
            FUZZ_CHECK(read.FirstIsEvent);
            if (!read.Batch) {
                FUZZ_CHECK(read.Events == 1 && read.Lines == 1);
                return 1;
            }
            // A line of the batch's text for each notification.
            FUZZ_CHECK(read.Events > 2 && read.Lines == read.Events - 1);
            return read.Lines;
    }
    return 0;
}

// --- What the server answers ------------------------------------------

// Seconds, with a fraction, as milliseconds rounded up; false when the
// text is no such number, or has after it (and its blanks) anything but
// one of `followers` (a header's value ends with the number; a JSON value
// with what may follow one). Read here apart from the service's reader.
bool ReadSeconds(std::string_view text, std::string_view followers, uint64_t* ms) {
    size_t at = 0;
    uint64_t whole = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        whole = whole < 1000000000 ? whole * 10 + static_cast<uint64_t>(text[at] - '0') : whole;
    if (at == 0) return false;
    uint64_t fraction = 0;
    bool past = false;
    if (at < text.size() && text[at] == '.') {
        uint64_t scale = 100;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            if (scale > 0) fraction += static_cast<uint64_t>(text[at] - '0') * scale;
            else past = past || text[at] != '0';
            scale /= 10;
        }
    }
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    if (at < text.size() && followers.find(text[at]) == std::string_view::npos) return false;
    *ms = whole * 1000 + fraction + (past ? 1 : 0);
    return true;
}

std::string_view SkipBlanks(std::string_view text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// The least pause a 429 must be given: what its Retry-After says, else
// the "retry_after" of Discord's body (JSON, its blanks included), within
// the longest pause honoured; the default pause when it says nothing;
// nothing when what it says is no number of seconds (an HTTP date, which
// the service does not read).
uint64_t PauseOwed(const WebhookPostEnd& end) {
    uint64_t ms = 0;
    const std::string_view header = end.RetryAfter;
    const std::string_view body(end.Body, end.BodyLength);
    const size_t key = body.find("\"retry_after\"");
    bool named = !header.empty() || key != std::string_view::npos;
    if (!header.empty() && ReadSeconds(SkipBlanks(header, " \t\r\n"), "", &ms)) return ms < kLongestPauseMs ? ms : kLongestPauseMs;
    if (key != std::string_view::npos) {
        std::string_view value = SkipBlanks(body.substr(key + 13), " \t\r\n");
        if (!value.empty() && value[0] == ':' && ReadSeconds(SkipBlanks(value.substr(1), " \t\r\n"), ",}]", &ms))
            return ms < kLongestPauseMs ? ms : kLongestPauseMs;
    }
    return named ? 0 : kDefaultPauseMs;
}

void AppendBody(WebhookPostEnd& end, std::string_view text) {
    const size_t room = sizeof end.Body - end.BodyLength;
    const size_t length = text.size() < room ? text.size() : room;
    std::memcpy(end.Body + end.BodyLength, text.data(), length);
    end.BodyLength += length;
}

// A 429: `variant` 0 with Retry-After, 1 with Discord's body, 2 both, 3
// neither.
void AskPause(int variant, WebhookPostEnd& end) {
    end.Status = 429;
    char value[32];
    if (variant == 0 || variant == 2) R.In.AnswerText(end.RetryAfter, sizeof end.RetryAfter - 1);
    if (variant == 1 || variant == 2) {
        const size_t length = R.In.AnswerText(value, sizeof value - 1);
        AppendBody(end, "{\"message\": \"You are being rate limited.\", \"retry_after\": ");
        AppendBody(end, std::string_view(value, length));
        AppendBody(end, ", \"global\": false}");
    }
}

void ReadAnswer(ScriptedAnswer* answer) {
    constexpr int kDelivered[] = {204, 200, 201, 299};
    constexpr int kFailed[] = {500, 503, 404, 301};
    constexpr int kLate[] = {0, 204, 429, 502};
    const uint8_t byte = R.In.Answer();
    const int variant = byte >> 6;
    WebhookPostEnd& end = answer->End;
    answer->Pumps = (byte >> 3) & 7;
    char text[sizeof end.Body];
    switch (byte & 7) {
        case 0:
        case 1:
            end.Status = kDelivered[variant];
            break;
        case 2:
            AskPause(variant, end);
            break;
        case 3:
            end.Status = kFailed[variant];
            AppendBody(end, std::string_view(text, R.In.AnswerText(text, 64)));
            break;
        case 4:
            R.In.AnswerText(end.Error, sizeof end.Error - 1);
            break;
        case 5:
            answer->StartFails = true;
            R.In.AnswerText(end.Error, sizeof end.Error - 1);
            break;
        case 6:
            // Late: as the client's timeout would end it, or an answer at last.
            answer->Pumps = 8 * (answer->Pumps + 1);
            end.Status = kLate[variant];
            if (end.Status == 0) CopyText(end.Error, sizeof end.Error, "Timeout was reached");
            break;
        default:
            end.Status = R.In.Answer() * 2 + (variant & 1);
            break;
    }
}

}  // namespace

void ScriptedServerPost(int slot, const char* url, const char* body, size_t length, ScriptedAnswer* answer) {
    FUZZ_CHECK(slot >= 0 && slot < Reading.Count);
    const WebhookSettings& hook = Reading.Hooks[slot];
    FUZZ_CHECK(std::strcmp(url, hook.Url) == 0);
    Pending& post = R.Posts[slot];
    post = Pending{};
    Checked& last = LastChecked[slot];
    if (length != last.Length || hook.Format != last.Format || std::memcmp(body, LastBodies[slot], length) != 0) {
        last = Checked{length, hook.Format, CheckBody(hook.Format, body, length)};
        std::memcpy(LastBodies[slot], body, length);
    }
    post.Lines = last.Lines;
    Url& to = R.Urls[R.Names[slot]];
    if (to.Posts >= kPostsPerWindow) FUZZ_CHECK(R.Now - to.Starts[to.Posts % kPostsPerWindow] >= kPostWindowMs);
    to.Starts[to.Posts % kPostsPerWindow] = R.Now;
    ++to.Posts;
    FUZZ_CHECK(R.Now >= to.NotBefore);
    if (!ScriptedClientStarted()) {
        ++R.Tallies[slot].Failed;
        return;
    }
    ReadAnswer(answer);
    if (answer->StartFails) ++R.Tallies[slot].Failed;
    if (answer->End.Status == 429) post.PauseMs = PauseOwed(answer->End);
}

void ScriptedServerEnded(int slot, const WebhookPostEnd& end) {
    FUZZ_CHECK(slot >= 0 && slot < Reading.Count);
    const Pending& post = R.Posts[slot];
    if (end.Status >= 200 && end.Status < 300) {
        ++R.Tallies[slot].Sent;
        R.Delivered += static_cast<uint64_t>(post.Lines);
        return;
    }
    ++R.Tallies[slot].Failed;
    Url& to = R.Urls[R.Names[slot]];
    if (end.Status == 429 && R.Now + post.PauseMs > to.NotBefore) to.NotBefore = R.Now + post.PauseMs;
}

namespace {

// --- The service's side -------------------------------------------------

void Cycle() {
    // What the webhooks take now, counted apart from them: the chat
    // pane's reader, which nothing else here has, loses what they lose.
    const uint32_t lost = TakeLostEventCount(EventConsumer::ChatHistory);
    R.Given += static_cast<uint64_t>(lost) * static_cast<uint64_t>(Reading.Count);
    Event event;
    while (TakeEvent(EventConsumer::ChatHistory, &event)) {
        // Every reload is news, and the floods are of reloads.
        uint8_t bit = kWebhookReload;
        if (event.Kind != EventKind::Reload) bit = NewsEventOf(event, R.Memory);
        for (int i = 0; i < Reading.Count; ++i)
            if ((Reading.Hooks[i].Events & bit) != 0) ++R.Given;
    }
    WebhooksCycle(GetTick(), Wall());
    JournalFlush(Wall());
    FUZZ_CHECK(WebhookCount() == Reading.Count);
    for (int i = 0; i < Reading.Count; ++i) {
        const char* name = nullptr;
        WebhookCounts counts;
        FUZZ_CHECK(WebhookCounters(i, &name, &counts));
        FUZZ_CHECK(counts.Sent == R.Tallies[i].Sent && counts.Failed == R.Tallies[i].Failed);
    }
}

void Advance(uint32_t ms) {
    VirtualClockAdvance(ms);
    R.Now += ms;
    Cycle();
}

// Each name's webhook as the run gives it, but for its shape: made once,
// not formatted (snprintf, three times) at every webhook set.
WebhookSettings Named[kNames];

void SetHook(int index, uint8_t shape) {
    constexpr WebhookFormat kFormats[] = {WebhookFormat::Discord, WebhookFormat::Slack, WebhookFormat::Json,
                                          WebhookFormat::Discord};
    WebhookSettings& hook = Reading.Hooks[index];
    hook = Named[R.Names[index]];
    hook.Format = kFormats[shape & 3];
    hook.Events = static_cast<uint8_t>((shape >> 2) & 31);
    if (hook.Events == 0) hook.Events = 31;
    hook.TimeoutMs = (shape & 128) != 0 ? 1000 : kDefaultWebhookTimeoutMs;
}

// A webhook of a name never given before in this run, or none left.
bool GiveName(int index) {
    if (R.NextName >= kNames) return false;
    R.Names[index] = R.NextName++;
    R.Tallies[index] = Tally{};
    return true;
}

void Configure() {
    // The chat pane's reader follows the webhooks' (on only while there
    // are webhooks), so that it loses exactly what they lose.
    if (Reading.Count > 0) {
        EnableEventConsumer(EventConsumer::ChatHistory);
    } else {
        DisableEventConsumer(EventConsumer::ChatHistory);
    }
    WebhooksConfigure(Reading, Wall());
}

// Notify.toml taken again: a webhook added at the end, the last removed,
// one changed in place (its queue kept), or one renamed (a new webhook).
void Reconfigure(int how) {
    const uint8_t shape = R.In.Next();
    switch (how & 3) {
        case 0:
            if (Reading.Count == kMostHooks || !GiveName(Reading.Count)) return;
            SetHook(Reading.Count++, shape);
            break;
        case 1:
            if (Reading.Count == 0) return;
            --Reading.Count;
            break;
        case 2:
            if (Reading.Count == 0) return;
            SetHook((how >> 2) % Reading.Count, shape);
            break;
        default: {
            if (Reading.Count == 0) return;
            const int index = (how >> 2) % Reading.Count;
            if (!GiveName(index)) return;
            SetHook(index, shape);
            break;
        }
    }
    Configure();
}

void Rule(int kind) {
    char name[kEventNameWidth];
    char line[96];
    const RuleOutcome outcome = static_cast<RuleOutcome>(R.In.Next() % 6);
    R.In.Text(name, sizeof name - 1);
    R.In.Text(line, sizeof line - 1);
    RecordRuleEvent(static_cast<RuleKind>(kind % 9), name, outcome, line, kind);
}

void Chat(bool named, bool car) {
    char nameA[kNameWidth];
    char nameB[kNameWidth] = {};
    char text[kChatTextWidth];
    uint8_t packet[kChatSize];
    if (!named) {
        R.In.Text(text, sizeof text - 1);
        BuildChat(packet, text);
        RecordChatEvent(packet, kChatSize, false);
        return;
    }
    R.In.Text(nameA, sizeof nameA - 1);
    if (car) R.In.Text(nameB, sizeof nameB - 1);
    R.In.Text(text, kNamedTextWidth - 1);
    BuildNamedChat(packet, nameA, nameB, text);
    RecordChatEvent(packet, kNamedChatSize, false);
}

// Any bytes as a chat event, an echo or not.
void RawChat(bool echo) {
    char bytes[kChatSize + 8];
    const size_t length = R.In.Text(bytes, sizeof bytes - 1);
    RecordChatEvent(reinterpret_cast<const uint8_t*>(bytes), length, echo);
}

void Operate(uint8_t op) {
    const int how = op >> 4;
    switch (op & 15) {
        case 0:
            Advance(static_cast<uint32_t>(how) * 50);
            break;
        case 1:
            Advance(static_cast<uint32_t>(how) * 500 + 100);
            break;
        case 2:
            Advance(static_cast<uint32_t>(how + 1) * 5000);
            break;
        case 3:
            // Hours to weeks: the tick wraps every 49.7 days.
            Advance(static_cast<uint32_t>(how + 1) << 27);
            break;
        case 4:
            RecordHealthEvent(how < 15 ? LinkHealth::Answered : LinkHealth::None, 0);
            break;
        case 5:
            RecordHealthEvent(LinkHealth::Silent, R.In.Next());
            break;
        case 6:
            RecordHealthEvent(LinkHealth::Unanswered, R.In.Next() * 7);
            break;
        case 7: {
            // The files the service reads again, by their own names.
            constexpr const char* kFiles[] = {kRaceRulesFile, kOperatorRulesFile, kNotifyFile, kLinkSettingsFile};
            const bool refused = (how & 4) != 0;
            RecordReloadEvent(kFiles[how & 3], refused, refused ? (how >> 3) + 1 : 0);
            break;
        }
        case 8:
            Rule(how);
            break;
        case 9:
            Chat(false, false);
            break;
        case 10:
            Chat(true, (how & 1) != 0);
            break;
        case 11:
            RawChat((how & 1) != 0);
            break;
        case 12: {
            // The largest, more than a queue holds; a few of them between
            // two cycles, more than the record of events keeps for a reader.
            const int count = how < 15 ? how + 1 : kWebhookQueueSize + 8;
            for (int i = 0; i < count; ++i) RecordReloadEvent(kRaceRulesFile, (i & 1) != 0, i);
            break;
        }
        case 13:
            Reconfigure(how);
            break;
        case 14:
            // What no webhook tells: a packet sent, a status text.
            if ((how & 1) != 0) RecordStatusEvent(StatusId::None, "");
            Cycle();
            break;
        default:
            Advance(static_cast<uint32_t>(R.In.Next()) * 20);
            break;
    }
}

// The journal's webhook lines (fuzz_datagram reads the journal's grammar).
FUZZ_UNTRACED void CheckJournal() {
    const std::string_view output = FakeServiceOutputView();
    FUZZ_CHECK(output.find(kSecret) == std::string_view::npos);
    for (size_t at = 0; at < output.size();) {
        const size_t end = Find(output, '\n', at);
        FUZZ_CHECK(end != std::string_view::npos);
        FUZZ_CHECK(ShowsOnlyWhatItSays(std::string_view(output.data() + at, end - at)));
        at = end + 1;
    }
}

void Start() {
    static bool started = false;
    if (started) return;
    started = true;
    for (int name = 0; name < kNames; ++name) {
        WebhookSettings& hook = Named[name];
        FormatText(hook.Name, sizeof hook.Name, "h%d", name);
        FormatText(hook.Host, sizeof hook.Host, "h%d.example", name);
        FormatText(hook.Url, sizeof hook.Url, "https://h%d.example/api/webhooks/%d/%s", name, name, kSecret);
    }
    FakeServiceReset(kWallStart, GetTick());
    App.LinkSettings = LinkSettings{};
    CopyText(App.LinkSettings.HostAddress, sizeof App.LinkSettings.HostAddress, "127.0.0.1");
    App.LinkSettings.SendPort = 29999;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input may name the secret itself (as a client's error), which
    // is then no secret.
    if (std::string_view(reinterpret_cast<const char*>(data), size).find(kSecret) != std::string_view::npos) return 0;
    Start();
    WebhooksReset();
    ResetEvents();
    DisableEventConsumer(EventConsumer::ChatHistory);
    R = Run{};
    for (Checked& last : LastChecked) last = Checked{};
    R.In = Script{data, 0, size};
    const uint8_t flags = R.In.Next();
    const bool json = (flags & 64) != 0;
    ScriptedClientReset(((flags >> 2) & 7) != 7);
    VirtualClockSet(kStartTicks[(flags >> 5) & 1]);
    JournalStart({json, false, (flags & 128) != 0});
    FakeServiceClearOutput();
    Reading.Count = (flags & 3) + 1;
    for (int i = 0; i < Reading.Count; ++i) {
        GiveName(i);
        SetHook(i, R.In.Next());
    }
    Configure();

    while (!R.In.Empty()) Operate(R.In.Next());
    // The events not yet taken, then time until the last news has gone.
    // A second a cycle, then ten once the last posts could be waiting
    // for a long pause.
    Cycle();
    for (int step = 0; step < 100 && WebhooksBusy(); ++step) Advance(step < 20 ? 1000 : 10000);
    FUZZ_CHECK(!WebhooksBusy());
    FUZZ_CHECK(R.Given == R.Delivered + WebhooksDroppedTotal());
    WebhooksFinish(Wall());
    FUZZ_CHECK(R.Given == R.Delivered + WebhooksDroppedTotal());
    JournalFlush(Wall());
    CheckJournal();
    return 0;
}
