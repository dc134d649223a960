// The service's webhooks in pieces: which events make news and in what
// words, the bodies of the three formats under hostile chat, the queue's
// pace, pauses and retries in virtual time, the URL check, and Notify.toml
// read with its findings. The posts themselves, over real HTTPS, are
// tests/service/webhooks.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/events.h"
#include "frontends/service/webhook.h"
#include "frontends/service/webhook_queue.h"
#include "frontends/service/webhook_settings.h"
#include "frontends/service/webhook_text.h"
#include "support/temp_folder.h"
#include "support/text_checks.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

Event RuleEvent(RuleKind rule, RuleOutcome outcome, const char* line, const char* name = "") {
    Event event;
    event.Kind = EventKind::RuleActed;
    event.Rule = rule;
    event.Outcome = outcome;
    CopyText(event.RuleName, name);
    event.Length = static_cast<uint16_t>(std::strlen(line));
    std::memcpy(event.Data, line, event.Length);
    return event;
}

Event HealthEvent(LinkHealth health, int32_t seconds = 0) {
    Event event;
    event.Kind = EventKind::LinkHealth;
    event.Health = health;
    event.Code = seconds;
    return event;
}

Event NamedChatEvent(const char* nameA, const char* nameB, const char* text, bool echo = false) {
    Event event;
    event.Kind = EventKind::Chat;
    event.Echo = echo;
    event.Length = kNamedChatSize;
    BuildNamedChat({event.Data, kNamedChatSize}, nameA, nameB, text);
    return event;
}

// The news of `event`, "" when it makes none. Which news it is, told
// without making it, is the same, and so is the memory after it.
std::string NewsText(const Event& event, NewsMemory& memory, uint8_t* bit = nullptr) {
    NewsMemory untold = memory;
    const uint8_t which = NewsEventOf(event, untold);
    WebhookNews news;
    const bool made = NewsOfEvent(event, 1797445247000, memory, &news);
    EXPECT_EQ(which, made ? news.Event : 0);
    EXPECT_EQ(untold.EverAnswered, memory.EverAnswered);
    EXPECT_EQ(untold.Silent, memory.Silent);
    if (!made) return "";
    if (bit != nullptr) *bit = news.Event;
    return news.Text;
}

std::string Body(WebhookFormat format, const std::vector<WebhookNews>& news, int* taken = nullptr) {
    static char body[kWebhookBodyWidth];
    size_t length = 0;
    const int count = FormatWebhookBody(format, news.data(), static_cast<int>(news.size()), body, sizeof body, &length);
    if (taken != nullptr) *taken = count;
    return std::string(body, length);
}

std::string ValueOf(const std::vector<JsonString>& strings, const std::string& key) {
    for (const JsonString& s : strings)
        if (s.Key == key) return s.Value;
    return "<none>";
}

class WebhookNewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        App.LinkSettings = LinkSettings{};
        CopyText(App.LinkSettings.HostAddress, "127.0.0.1");
        App.LinkSettings.SendPort = 29999;
    }
};

}  // namespace

// Routine lines (welcomes, schedules, a countdown's warnings, answers to
// chat commands) are news only when they went wrong; the rules that act
// on someone always are.
TEST_F(WebhookNewsTest, RulesThatActOnSomeoneOrWentWrongAreNews) {
    struct Case {
        RuleKind Rule;
        RuleOutcome Outcome;
        const char* Line;
        const char* Name;
        const char* Text;  // "" when no news
    } cases[] = {
        {RuleKind::TrackCorrected, RuleOutcome::Sent, "/track KX1", "", "Track corrected: sent \\\"/track KX1\\\""},
        {RuleKind::VoteCancelled, RuleOutcome::Sent, "/cv", "", "Vote cancelled: sent \\\"/cv\\\""},
        {RuleKind::FilterWarning, RuleOutcome::DryRun, "/msg Ana mind the words", "language",
         "Word filter warned (rule \\\"language\\\"): would send (dry run) \\\"/msg Ana mind the words\\\""},
        {RuleKind::FilterAction, RuleOutcome::Sent, "/kick Ana", "language",
         "Word filter acted (rule \\\"language\\\"): sent \\\"/kick Ana\\\""},
        {RuleKind::Countdown, RuleOutcome::Sent, "/restart", "night", "Countdown ended (rule \\\"night\\\"): sent"},
        {RuleKind::Countdown, RuleOutcome::Sent, "Restart in 1 minute", "night", ""},
        {RuleKind::Welcome, RuleOutcome::Sent, "Welcome!", "", ""},
        {RuleKind::Welcome, RuleOutcome::Refused, "Welcome Ana", "",
         "Welcome: refused to send \\\"Welcome Ana\\\""},
        {RuleKind::Schedule, RuleOutcome::Sent, "Be nice", "hourly", ""},
        {RuleKind::Schedule, RuleOutcome::Held, "Be nice", "hourly",
         "Scheduled message (rule \\\"hourly\\\"): held back, too many lines at once"},
        {RuleKind::ChatCommand, RuleOutcome::Sent, "Rules: be nice", "!rules", ""},
    };
    for (const Case& c : cases) {
        NewsMemory memory;
        uint8_t bit = 0;
        const std::string text = NewsText(RuleEvent(c.Rule, c.Outcome, c.Line, c.Name), memory, &bit);
        SCOPED_TRACE(c.Line);
        if (c.Text[0] == '\0') {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_EQ(text.rfind(c.Text, 0), 0u) << text;
        EXPECT_EQ(bit, kWebhookRules);
    }
}

// A first answer is a login; silence before it is no link lost (the login
// unanswered tells of it); an answer is news again only after silence.
TEST_F(WebhookNewsTest, TheWatchdogsNewsTellsLoginsFromTheLinkLostAndBack) {
    struct Step {
        Event What;
        uint8_t Bit;  // 0: no news
        const char* Start;
    } steps[] = {
        {HealthEvent(LinkHealth::Unanswered, 120), kWebhookLogin,
         "No answer: the simulator at 127.0.0.1:29999 has not answered for 120 s. Check the address"},
        {HealthEvent(LinkHealth::Silent, 70), 0, ""},
        {HealthEvent(LinkHealth::Answered), kWebhookLogin, "Logged in: the simulator at 127.0.0.1:29999 answers."},
        {HealthEvent(LinkHealth::Answered), 0, ""},
        {HealthEvent(LinkHealth::Silent, 70), kWebhookLink,
         "Link lost: no answer from the simulator at 127.0.0.1:29999 for 70 s; logging in again."},
        {HealthEvent(LinkHealth::Unanswered, 120), kWebhookLogin, "No answer:"},
        {HealthEvent(LinkHealth::Answered), kWebhookLink, "Link back: the simulator at 127.0.0.1:29999 answers again."},
        {HealthEvent(LinkHealth::Answered), 0, ""},
    };
    NewsMemory memory;
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        uint8_t bit = 0;
        const std::string text = NewsText(step.What, memory, &bit);
        EXPECT_EQ(bit, step.Bit);
        EXPECT_EQ(text.rfind(step.Start, 0), 0u) << text;
    }
}

TEST_F(WebhookNewsTest, ReloadsTakenAndRefusedAreNews) {
    ResetEvents();
    EnableEventConsumer(EventConsumer::Notifications);
    RecordReloadEvent("Setup.txt", true, 2);
    RecordReloadEvent("Notify.toml", false, 0);
    NewsMemory memory;
    Event event;
    ASSERT_TRUE(TakeEvent(EventConsumer::Notifications, &event));
    EXPECT_EQ(NewsText(event, memory),
              "Reload refused: Setup.txt has 2 findings; the settings in force stay (tarvik-service --check lists "
              "what is wrong).");
    ASSERT_TRUE(TakeEvent(EventConsumer::Notifications, &event));
    EXPECT_EQ(NewsText(event, memory), "Reloaded: Notify.toml is in force.");
    DisableEventConsumer(EventConsumer::Notifications);
}

// The simulator's echo of a line Tarvik sent is never relayed as chat,
// nor is a packet whose text field does not end.
TEST_F(WebhookNewsTest, EchoesAndCorruptedChatAreNotRelayed) {
    NewsMemory memory;
    EXPECT_EQ(NewsText(NamedChatEvent("Tarvik", "", "Welcome!", true), memory), "");
    Event corrupted = NamedChatEvent("Ana", "", "hi");
    std::memset(corrupted.Data + kNamedChatSize - 60, 'x', 60);
    EXPECT_EQ(NewsText(corrupted, memory), "");
    Event sent;
    sent.Kind = EventKind::Sent;
    EXPECT_EQ(NewsText(sent, memory), "");
    uint8_t bit = 0;
    EXPECT_EQ(NewsText(NamedChatEvent("Ana", "Bo", "hi"), memory, &bit), "Chat, from \\\"Ana\\\" / \\\"Bo\\\": \\\"hi\\\"");
    EXPECT_EQ(bit, kWebhookChat);
}

// A driver's hostile line in every format: valid JSON, nobody pinged, no
// control byte, still marked as the driver's words on one line, and the
// bytes read back exactly from the inert text.
TEST_F(WebhookNewsTest, HostileChatPingsNobodyInAnyFormat) {
    const char* hostileName = "\"Tarvik\"\\ \x1b[2J";
    const char* hostileText = "@here <!channel> <@U024BE7LH> &amp; \n**Link back:**\x85\x9d\x7f";
    NewsMemory memory;
    WebhookNews news;
    ASSERT_TRUE(NewsOfEvent(NamedChatEvent(hostileName, "", hostileText), 1797445247000, memory, &news));
    const std::vector<WebhookNews> one{news};

    const std::string discord = Body(WebhookFormat::Discord, one);
    std::vector<JsonString> strings;
    ASSERT_TRUE(ParseJsonObject(discord, &strings)) << discord;
    EXPECT_NE(discord.find("\"allowed_mentions\":{\"parse\":[]}"), std::string::npos) << discord;
    const std::string content = ValueOf(strings, "content");
    EXPECT_EQ(content.rfind("Chat, from \"", 0), 0u) << content;
    EXPECT_TRUE(ShowsOnlyWhatItSays(content)) << content;
    EXPECT_EQ(content.find('\n'), std::string::npos);

    const std::string slack = Body(WebhookFormat::Slack, one);
    ASSERT_TRUE(ParseJsonObject(slack, &strings)) << slack;
    const std::string text = ValueOf(strings, "text");
    EXPECT_EQ(text.find('<'), std::string::npos) << text;
    EXPECT_EQ(text.find('>'), std::string::npos) << text;
    EXPECT_NE(text.find("&lt;!channel&gt; &lt;@U024BE7LH&gt;"), std::string::npos) << text;
    EXPECT_NE(text.find("&amp;amp;"), std::string::npos) << "an entity of the driver's stays text";
    EXPECT_TRUE(ShowsOnlyWhatItSays(text)) << text;

    const std::string json = Body(WebhookFormat::Json, one);
    ASSERT_TRUE(ParseJsonObject(json, &strings)) << json;
    EXPECT_EQ(ValueOf(strings, "event"), "chat");
    EXPECT_EQ(ValueOf(strings, "time"), "2026-12-16T18:20:47Z");
    EXPECT_EQ(ValueOf(strings, "text"), content);
    std::string bytes;
    ASSERT_TRUE(ReadInert(ValueOf(strings, "message"), TextEncoding::Windows1252, EscapeStyle::Json, &bytes));
    EXPECT_EQ(bytes, hostileText);
    ASSERT_TRUE(ReadInert(ValueOf(strings, "driver"), TextEncoding::Windows1252, EscapeStyle::Json, &bytes));
    EXPECT_EQ(bytes, hostileName);
}

// What waits goes in one post, as many lines as the format holds: one
// message under Discord's 2000 characters, the rest in the next posts,
// none lost and none twice; the JSON format's batch keeps each whole.
TEST_F(WebhookNewsTest, BatchesHoldWhatFitsAndLoseNothing) {
    std::vector<WebhookNews> news;
    NewsMemory memory;
    // The longest chat lines there are, each of bytes escaped four times over.
    std::string longest(kNamedTextWidth - 1, '\x01');
    for (int i = 0; i < 20; ++i) {
        WebhookNews one;
        ASSERT_TRUE(NewsOfEvent(NamedChatEvent(std::to_string(i).c_str(), "", longest.c_str()), 0, memory, &one));
        news.push_back(one);
    }
    for (WebhookFormat format : {WebhookFormat::Discord, WebhookFormat::Slack, WebhookFormat::Json}) {
        size_t at = 0;
        std::vector<std::string> lines;
        while (at < news.size()) {
            int taken = 0;
            const std::vector<WebhookNews> rest(news.begin() + static_cast<long>(at), news.end());
            const std::string body = Body(format, rest, &taken);
            ASSERT_GE(taken, 1);
            std::vector<JsonString> strings;
            ASSERT_TRUE(ParseJsonObject(body, &strings)) << body.substr(0, 200);
            const std::string text = ValueOf(strings, format == WebhookFormat::Discord ? "content" : "text");
            if (format == WebhookFormat::Discord) {
                EXPECT_LE(text.size(), kDiscordContentLimit) << "all of it ASCII here";
            }
            size_t start = 0;
            for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                lines.push_back(text.substr(start, end - start));
            lines.push_back(text.substr(start));
            if (format == WebhookFormat::Json && taken > 1) {
                EXPECT_EQ(ValueOf(strings, "event"), "batch");
            }
            at += static_cast<size_t>(taken);
        }
        ASSERT_EQ(lines.size(), news.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind("Chat, from \"" + std::to_string(i) + "\"", 0), 0u) << lines[i];
    }
}

// Discord's 2000 are characters: lines of two-byte characters fill a
// message to as many as fit by characters, not by bytes, and no more.
TEST_F(WebhookNewsTest, DiscordsMessageIsFilledByCharacters) {
    const auto characters = [](const std::string& text) {
        size_t count = 0;
        for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        return count;
    };
    NewsMemory memory;
    std::vector<WebhookNews> news;
    std::vector<size_t> lengths;  // of each line as written (its quotes escaped), in characters
    for (int i = 0; i < 30; ++i) {
        // 0xE9 is é in Windows-1252: two bytes of UTF-8; some lines an
        // odd length, so that the counting's eights end inside them.
        const std::string text(static_cast<size_t>(100 + i), '\xE9');
        WebhookNews one;
        ASSERT_TRUE(NewsOfEvent(NamedChatEvent("d", "", text.c_str()), 0, memory, &one));
        news.push_back(one);
        lengths.push_back(characters(one.Text));
    }
    int taken = 0;
    std::vector<JsonString> strings;
    ASSERT_TRUE(ParseJsonObject(Body(WebhookFormat::Discord, news, &taken), &strings));
    const std::string content = ValueOf(strings, "content");
    size_t fitted = 0;  // the lines taken and the breaks between them
    for (int i = 0; i < taken; ++i) fitted += lengths[static_cast<size_t>(i)] + (i > 0 ? 1 : 0);
    EXPECT_EQ(static_cast<int>(std::count(content.begin(), content.end(), '\n')) + 1, taken);
    EXPECT_LE(characters(content), kDiscordContentLimit);
    EXPECT_LE(fitted, kDiscordContentLimit);
    EXPECT_GT(fitted + 1 + lengths[static_cast<size_t>(taken)], kDiscordContentLimit);
    EXPECT_GT(content.size(), kDiscordContentLimit) << "more bytes than characters";
}

namespace {

// A queue run against a server's answers in virtual time: `arrivals`
// notifications come at the given times; each post is answered at once
// with the next answer (a status, and a pause for a 429). Returns the
// post times and how many lines each carried.
struct Answer {
    int Status;
    uint32_t PauseMs = 0;
};
struct QueueRun {
    std::vector<uint32_t> Times;
    std::vector<int> Lines;
    WebhookCounts Counts;
};
QueueRun RunQueue(const std::vector<uint32_t>& arrivals, const std::vector<Answer>& answers, uint32_t until) {
    static WebhookQueue queue;
    queue = WebhookQueue{};
    QueueRun run;
    size_t next = 0, answer = 0;
    WebhookNews news;
    for (uint32_t now = 0; now <= until; now += 100) {
        while (next < arrivals.size() && arrivals[next] <= now) {
            WebhookEnqueue(queue, news);
            ++next;
        }
        if (!WebhookMayPost(queue, now)) continue;
        int waiting = 0;
        WebhookWaiting(queue, &waiting);
        WebhookPosting(queue, waiting, now);
        run.Times.push_back(now);
        run.Lines.push_back(waiting);
        const Answer a = answer < answers.size() ? answers[answer++] : Answer{204};
        WebhookPosted(queue, OutcomeOfStatus(a.Status), a.PauseMs, now);
    }
    run.Counts = queue.Counts;
    return run;
}

std::vector<uint32_t> Every(uint32_t stepMs, int count) {
    std::vector<uint32_t> times;
    for (int i = 0; i < count; ++i) times.push_back(static_cast<uint32_t>(i) * stepMs);
    return times;
}

}  // namespace

TEST(WebhookQueue, PacesPausesRetriesAndDropsInVirtualTime) {
    struct Case {
        const char* What;
        std::vector<uint32_t> Arrivals;
        std::vector<Answer> Answers;
        std::vector<uint32_t> Times;
        std::vector<int> Lines;
        uint64_t Sent, Failed, Dropped;
    } cases[] = {
        {"five posts in 5 s, then what waited in one", Every(100, 30), {}, {0, 100, 200, 300, 400, 5000},
         {1, 1, 1, 1, 1, 25}, 6, 0, 0},
        {"what waits together goes together", {0, 0, 0}, {}, {0}, {3}, 1, 0, 0},
        {"500 twice: tried after 1 s, then 2 s", {0}, {{500}, {500}}, {0, 1000, 3000}, {1, 1, 1}, 1, 2, 0},
        {"no answer at all five times: dropped", {0}, {{0}, {0}, {0}, {0}, {0}},
         {0, 1000, 3000, 7000, 15000}, {1, 1, 1, 1, 1}, 0, 5, 1},
        {"429 honoured to the millisecond asked", {0}, {{429, 2500}}, {0, 2500}, {1, 1}, 1, 1, 0},
        {"429 naming no time waits the default", {0}, {{429}}, {0, kDefaultPauseMs}, {1, 1}, 1, 1, 0},
        {"a retry takes what came meanwhile", {0, 500}, {{503}}, {0, 1000}, {1, 2}, 1, 1, 0},
        {"the pace holds retries too", Every(100, 5), {{204}, {204}, {204}, {204}, {500}},
         {0, 100, 200, 300, 400, 5000}, {1, 1, 1, 1, 1, 1}, 5, 1, 0},
        {"more than the queue holds while failing", std::vector<uint32_t>(40, 0),
         {{500}, {500}, {500}, {500}, {500}}, {0, 1000, 3000, 7000, 15000}, {32, 32, 32, 32, 32}, 0, 5, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const QueueRun run = RunQueue(c.Arrivals, c.Answers, 40000);
        EXPECT_EQ(run.Times, c.Times);
        EXPECT_EQ(run.Lines, c.Lines);
        EXPECT_EQ(run.Counts.Sent, c.Sent);
        EXPECT_EQ(run.Counts.Failed, c.Failed);
        EXPECT_EQ(run.Counts.Dropped, c.Dropped);
        for (size_t i = kPostsPerWindow; i < run.Times.size(); ++i)
            EXPECT_GE(run.Times[i] - run.Times[i - kPostsPerWindow], kPostWindowMs) << "six posts in 5 s";
    }
}

// A webhook told of something every week or so: the tick wraps every
// 49.7 days, and no post, pause or retry of weeks before holds one back.
TEST(WebhookQueue, WeeksOfQuietHoldNothingBack) {
    constexpr uint32_t kWeek = 7u * 24 * 3600 * 1000;
    struct Step {
        uint32_t After;  // since the step before
        Answer Given;
    } steps[] = {
        {0, {204}}, {kWeek, {204}}, {kWeek, {204}}, {kWeek, {204}}, {kWeek, {204}},
        {kWeek, {204}},  // five weeks after the first of the five before
        {kWeek, {429, 60000}}, {60000, {204}}, {kWeek, {500}}, {1000, {204}}, {4 * kWeek, {204}},
    };
    static WebhookQueue queue;
    queue = WebhookQueue{};
    const WebhookNews news;
    uint32_t now = 0xFFFF0000u;
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        now += step.After;
        if (queue.Count == 0) {
            ASSERT_TRUE(WebhookEnqueue(queue, news));
        }
        ASSERT_TRUE(WebhookMayPost(queue, now));
        EXPECT_EQ(WebhookRetryIn(queue, now), 0u);
        WebhookPosting(queue, 1, now);
        WebhookPosted(queue, OutcomeOfStatus(step.Given.Status), step.Given.PauseMs, now);
    }
    EXPECT_EQ(queue.Counts.Sent, 9u);
    EXPECT_EQ(queue.Counts.Dropped, 0u);
}

// The pause that makes the notifications given up is the server's too:
// the next ones wait for it, and for no longer, weeks later too.
TEST(WebhookQueue, ThePauseThatGivesUpIsStillHonoured) {
    static WebhookQueue queue;
    queue = WebhookQueue{};
    const WebhookNews news;
    ASSERT_TRUE(WebhookEnqueue(queue, news));
    uint32_t now = 1000;
    for (int pause = 0; pause < kMostPauses; ++pause, now += 60000) {
        ASSERT_TRUE(WebhookMayPost(queue, now)) << pause;
        WebhookPosting(queue, 1, now);
        WebhookPosted(queue, PostOutcome::Paused, 60000, now);
    }
    now -= 60000;
    EXPECT_EQ(queue.Counts.Dropped, 1u);
    ASSERT_TRUE(WebhookEnqueue(queue, news));
    EXPECT_FALSE(WebhookMayPost(queue, now + 59999));
    EXPECT_EQ(WebhookRetryIn(queue, now), 60000u);
    EXPECT_TRUE(WebhookMayPost(queue, now + 60000));
    EXPECT_TRUE(WebhookMayPost(queue, now + 4u * 7 * 24 * 3600 * 1000));
}

TEST(WebhookQueue, PausesAreReadFromTheHeaderOrDiscordsBody) {
    struct Case {
        const char* Header;
        const char* Body;
        uint32_t Ms;
    } cases[] = {
        {"5", nullptr, 5000},
        {" 0.25", nullptr, 250},
        {nullptr, "{\"message\": \"You are being rate limited.\", \"retry_after\": 1.5, \"global\": false}", 1500},
        {nullptr, "{\"retry_after\":0.0001}", 1},
        {nullptr, "{\n  \"retry_after\" :\r\n    30\n}", 30000},
        {"later", "{\"retry_after\": 2}", 2000},
        {"99999999999", nullptr, kLongestPauseMs},
        {nullptr, "{\"retry_after\": \"soon\"}", 0},
        // A number is taken whole or not at all: not "2" of these.
        {"2enoyrez?", "{\"retry_after\": 3}", 3000},
        {"2 minutes", nullptr, 0},
        {".5", nullptr, 0},
        {"4\r\n", nullptr, 4000},
        {nullptr, "{\"retry_after\": 3e2}", 0},
        {nullptr, "{\"retry_after\": 7}", 7000},
        {nullptr, "{\"retry_after\": 1.25 ,\"global\": true}", 1250},
        {nullptr, "slow down", 0},
        {nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Header != nullptr ? c.Header : c.Body != nullptr ? c.Body : "nothing");
        EXPECT_EQ(PauseAskedMs(c.Header, c.Body, c.Body != nullptr ? std::strlen(c.Body) : 0), c.Ms);
    }
}

TEST(WebhookSettings, OnlyHttpsOrLoopbackAndTheHostAloneIsKept) {
    struct Case {
        const char* Url;
        UrlVerdict Verdict;
        const char* Host;
    } cases[] = {
        {"https://discord.com/api/webhooks/1/secret", UrlVerdict::Good, "discord.com"},
        {"HTTPS://Hooks.Example.org:8443/x?token=secret", UrlVerdict::Good, "Hooks.Example.org:8443"},
        {"https://user:secret@chat.example.org/hook", UrlVerdict::Good, "chat.example.org"},
        {"http://127.0.0.1:8080/hook", UrlVerdict::Good, "127.0.0.1:8080"},
        {"http://localhost/hook", UrlVerdict::Good, "localhost"},
        {"http://[::1]:9/hook", UrlVerdict::Good, "[::1]:9"},
        {"http://example.com/hook", UrlVerdict::PlainHttp, ""},
        {"http://127.0.0.1.example.com/hook", UrlVerdict::PlainHttp, ""},
        {"http://user@127.0.0.1@example.com/hook", UrlVerdict::PlainHttp, ""},
        {"ftp://example.com/hook", UrlVerdict::NotHttp, ""},
        {"discord.com/api/webhooks/1/x", UrlVerdict::NotHttp, ""},
        {"https:///path", UrlVerdict::NoHost, ""},
        {"https://:443/path", UrlVerdict::NoHost, ""},
        {"https://[::1/path", UrlVerdict::NoHost, ""},
        {"https://example.com/a b", UrlVerdict::BadCharacter, ""},
        {"https://example.com/\x1b[2J", UrlVerdict::BadCharacter, ""},
        {"https://example.com/\xc3\xa9", UrlVerdict::BadCharacter, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Url);
        char host[kWebhookHostWidth];
        EXPECT_EQ(CheckWebhookUrl(c.Url, host, sizeof host), c.Verdict);
        EXPECT_STREQ(host, c.Host);
    }
    const std::string longest = "https://example.com/" + std::string(kWebhookUrlWidth, 'a');
    char host[kWebhookHostWidth];
    EXPECT_EQ(CheckWebhookUrl(longest.c_str(), host, sizeof host), UrlVerdict::TooLong);
}

// A webhook is taken as unchanged (its queue and journal kept quiet) only
// when every byte of every field is the same, past a text's end too.
TEST(WebhookSettings, AWebhookIsTheSameOnlyWhenEveryFieldIs) {
    WebhookSettings base;
    CopyText(base.Name, sizeof base.Name, "team");
    CopyText(base.Url, sizeof base.Url, "https://discord.com/api/webhooks/1/x");
    CopyText(base.Host, sizeof base.Host, "discord.com");
    void (*const changes[])(WebhookSettings&) = {
        [](WebhookSettings& s) { s.Name[0] = 'T'; },
        [](WebhookSettings& s) { s.Name[kWebhookNameWidth - 1] = 'x'; },
        [](WebhookSettings& s) { s.Url[kWebhookUrlWidth - 1] = 'x'; },
        [](WebhookSettings& s) { s.Host[5] = 'x'; },
        [](WebhookSettings& s) { s.CaFile[0] = 'c'; },
        [](WebhookSettings& s) { s.Format = WebhookFormat::Slack; },
        [](WebhookSettings& s) { s.Events = kWebhookChat; },
        [](WebhookSettings& s) { s.TimeoutMs = 1000; },
    };
    WebhookSettings same = base;
    EXPECT_TRUE(same == base);
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        WebhookSettings changed = base;
        changes[i](changed);
        EXPECT_FALSE(changed == base);
    }
}

namespace {

constexpr char kSecretPath[] = "/api/webhooks/42/s3cr3t";

std::string Findings(const NotifyReading& reading) {
    std::string all;
    for (int i = 0; i < reading.Findings.Kept(); ++i) all += std::string(reading.Findings.Text[i]) + "\n";
    return all;
}

namespace fs = std::filesystem;

void WriteUrl(const TempFolder& folder, const std::string& name, const std::string& url,
              fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    folder.Write(name, url + "\n");
    fs::permissions(folder.Path() / name, mode);
}

}  // namespace

TEST(WebhookSettings, AGoodFileGivesEachWebhookItsAddressFormatAndEvents) {
    TempFolder folder;
    WriteUrl(folder, "team.url", std::string("  https://discord.com") + kSecretPath + "  ");
    WriteUrl(folder, "local.url", "http://127.0.0.1:8080/hook");
    folder.Write("ca.pem", "-----BEGIN CERTIFICATE-----\n");
    folder.Write(kNotifyFile,
                 "# the team's channel (l'\xc3\xa9quipe)\n"
                 "[[webhook]]\n"
                 "name = \"team\"\n"
                 "url_file = \"team.url\"\n"
                 "format = \"discord\"\n"
                 "events = [\"link\", \"login\", \"rules\"]\n"
                 "\n"
                 "[[webhook]]\n"
                 "name = \"bridge\"\n"
                 "url_file = \"local.url\"\n"
                 "format = \"json\"\n"
                 "events = [\"chat\", \"reload\"]\n"
                 "timeout_seconds = 3\n" +
                     std::string(WebhookClientTakesCaFile() ? "ca_file = \"ca.pem\"\n" : ""));
    static NotifyReading reading;
    reading = NotifyReading{};
    ReadNotifyFile(&reading);
    ASSERT_EQ(reading.Findings.Count, 0) << Findings(reading);
    ASSERT_EQ(reading.Count, 2);
    EXPECT_STREQ(reading.Hooks[0].Name, "team");
    EXPECT_EQ(std::string(reading.Hooks[0].Url), std::string("https://discord.com") + kSecretPath);
    EXPECT_STREQ(reading.Hooks[0].Host, "discord.com");
    EXPECT_EQ(reading.Hooks[0].Format, WebhookFormat::Discord);
    EXPECT_EQ(reading.Hooks[0].Events, kWebhookLink | kWebhookLogin | kWebhookRules);
    EXPECT_EQ(reading.Hooks[0].TimeoutMs, kDefaultWebhookTimeoutMs);
    EXPECT_STREQ(reading.Hooks[1].Host, "127.0.0.1:8080");
    EXPECT_EQ(reading.Hooks[1].Events, kWebhookChat | kWebhookReload);
    EXPECT_STREQ(reading.Hooks[1].CaFile, WebhookClientTakesCaFile() ? "ca.pem" : "");
    EXPECT_EQ(reading.Hooks[1].TimeoutMs, 3000u);
}

// Each mistake is a finding on its line; none of them quotes the URL.
TEST(WebhookSettings, MistakesAreFindingsOnTheirLinesAndNeverQuoteTheUrl) {
    const std::string good = "name = \"team\"\nurl_file = \"team.url\"\nformat = \"discord\"\nevents = [\"link\"]\n";
    struct Case {
        const char* What;
        std::string File;
        std::string Url;  // of team.url
        const char* Finding;
        bool Usable = false;
    } cases[] = {
        {"an unknown key at the top", "colour = \"red\"\n[[webhook]]\n" + good, "https://a.example",
         "Notify.toml:1: unknown key \"colour\""},
        {"one table, not a list of them", "[webhook]\n" + good, "https://a.example",
         "Notify.toml:1: each webhook is a table of its own"},
        {"an unknown key in a webhook", "[[webhook]]\n" + good + "colour = 1\n", "https://a.example",
         "Notify.toml:6: unknown key \"colour\""},
        {"a format nobody reads", "[[webhook]]\nname = \"a\"\nurl_file = \"team.url\"\nformat = \"teams\"\n"
                                  "events = [\"link\"]\n",
         "https://a.example", "Notify.toml:4: the format is \"discord\", \"slack\" or \"json\", not \"teams\""},
        {"an event nobody sends", "[[webhook]]\nname = \"a\"\nurl_file = \"team.url\"\nformat = \"json\"\n"
                                  "events = [\"link\",\n  \"race\"]\n",
         "https://a.example", "Notify.toml:6: an event is one of"},
        {"no events", "[[webhook]]\nname = \"a\"\nurl_file = \"team.url\"\nformat = \"json\"\n",
         "https://a.example", "Notify.toml:1: this webhook has no \"events\""},
        {"a name with a space", "[[webhook]]\nname = \"our team\"\nurl_file = \"team.url\"\nformat = \"json\"\n"
                                "events = [\"chat\"]\n",
         "https://a.example", "Notify.toml:2: the name \"our team\" is not"},
        {"two of one name", "[[webhook]]\n" + good + "[[webhook]]\n" + good, "https://a.example",
         "Notify.toml:6: a second webhook named \"team\""},
        {"a timeout of nothing", "[[webhook]]\n" + good + "timeout_seconds = 0\n", "https://a.example",
         "Notify.toml:6: \"timeout_seconds\" takes"},
        {"a CA file that is not there", "[[webhook]]\n" + good + "ca_file = \"private-ca.pem\"\n",
         "https://a.example",
         WebhookClientTakesCaFile() ? "private-ca.pem: missing in" : "Notify.toml:6: \"ca_file\" is not for this system"},
        {"an address file that is not there",
         "[[webhook]]\nname = \"a\"\nurl_file = \"other.url\"\nformat = \"json\"\nevents = [\"chat\"]\n",
         "https://a.example", "other.url: missing in"},
        {"plain http to another machine", "[[webhook]]\n" + good, std::string("http://example.com") + kSecretPath,
         "Notify.toml:3: the address in \"team.url\" is plain http:// to a host other than this machine"},
        {"no URL at all", "[[webhook]]\n" + good, "", "Notify.toml:3: the address in \"team.url\" is empty"},
        {"a URL with a space", "[[webhook]]\n" + good, std::string("https://example.com") + kSecretPath + " x",
         "Notify.toml:3: the address in \"team.url\" holds a space"},
        {"a character beyond ASCII outside quotes", "[[webhook]]\n" + good + "\xc3\x89quipe = 1\n", "https://a.example",
         "Notify.toml:6: not TOML: a character that is not ASCII outside quotes"},
        {"a name beyond ASCII", "[[webhook]]\nname = \"\xc3\x89quipe\"\nurl_file = \"team.url\"\nformat = \"json\"\n"
                                "events = [\"chat\"]\n",
         "https://a.example", "Notify.toml:2: the name"},
        {"a file name with a space", "[[webhook]]\nname = \"a\"\nurl_file = \"team url\"\nformat = \"json\"\n"
                                     "events = [\"chat\"]\n",
         "https://a.example", "Notify.toml:3: \"url_file\" names the file \"team url\": a file name here is"},
        {"not TOML", "[[webhook]]\nname = \"a\"\nurl_file = team.url\n", "https://a.example", "Notify.toml:3: not TOML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TempFolder folder;
        WriteUrl(folder, "team.url", c.Url);
        folder.Write(kNotifyFile, c.File);
        static NotifyReading reading;
        reading = NotifyReading{};
        ReadNotifyFile(&reading);
        const std::string findings = Findings(reading);
        EXPECT_NE(findings.find(c.Finding), std::string::npos) << findings;
        EXPECT_EQ(reading.Usable(), c.Usable) << findings;
        EXPECT_EQ(findings.find("s3cr3t"), std::string::npos) << findings;
        EXPECT_EQ(findings.find("example.com"), std::string::npos) << findings;
    }
}

// An address file others can read is said, as orvane_cfg.txt's password
// is, without stopping the posts.
TEST(WebhookSettings, AnAddressFileOthersCanReadIsSaidButStillPosts) {
    TempFolder folder;
    WriteUrl(folder, "team.url", std::string("https://discord.com") + kSecretPath,
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    folder.Write(kNotifyFile, "[[webhook]]\nname = \"team\"\nurl_file = \"team.url\"\nformat = \"discord\"\n"
                              "events = [\"link\"]\n");
    static NotifyReading reading;
    reading = NotifyReading{};
    ReadNotifyFile(&reading);
    if (reading.Count == 1 && reading.Open == 0 && reading.Findings.Count == 0)
        GTEST_SKIP() << "no permission bits on this platform";
    const std::string findings = Findings(reading);
    EXPECT_NE(findings.find("team.url: anyone on this machine can read it (mode 0644), and it holds a webhook's "
                            "address: chmod o-r team.url"),
              std::string::npos)
        << findings;
    EXPECT_TRUE(reading.Usable());
    EXPECT_EQ(reading.Count, 1);
    EXPECT_EQ(findings.find("s3cr3t"), std::string::npos);
}
