#include "frontends/service/webhook_text.h"

#include <bit>
#include <cstring>

#include "core/app_state.h"
#include "frontends/service/journal.h"
#include "frontends/service/service.h"
#include "wire/inert_text.h"
#include "wire/line_writer.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

struct Composer {
    WebhookNews& News;
    LineWriter Text{News.Text, sizeof News.Text};
    LineWriter Fields{News.Fields, sizeof News.Fields};

    Composer& Say(const char* words) {
        AppendText(Text, words);
        return *this;
    }
    // Windows-1252 from the wire or a rule's line: quoted and inert.
    Composer& Quote(const char* text, size_t length) {
        AppendText(Text, "\\\"");
        AppendInert(Text, text, length, TextEncoding::Windows1252, EscapeStyle::Json);
        AppendText(Text, "\\\"");
        return *this;
    }
    Composer& Number(int64_t value) {
        AppendSigned(Text, value);
        return *this;
    }
    void Word(const char* name, const char* word) {
        AppendText(Fields, ",\"");
        AppendText(Fields, name);
        AppendText(Fields, "\":\"");
        AppendText(Fields, word);
        AppendText(Fields, "\"");
    }
    void FieldNumber(const char* name, int64_t value) {
        AppendText(Fields, ",\"");
        AppendText(Fields, name);
        AppendText(Fields, "\":");
        AppendSigned(Fields, value);
    }
    void Flag(const char* name, bool value) {
        AppendText(Fields, ",\"");
        AppendText(Fields, name);
        AppendText(Fields, value ? "\":true" : "\":false");
    }
    void FieldText(const char* name, const char* text, size_t length) {
        AppendText(Fields, ",\"");
        AppendText(Fields, name);
        AppendText(Fields, "\":");
        AppendJsonWireText(Fields, reinterpret_cast<const uint8_t*>(text), length);
    }
};

// "127.0.0.1:29999": Tarvik's own setting, printable ASCII.
void Simulator(Composer& say) {
    char where[kShortWidth + 8];
    CopyPrintableAscii(where, kShortWidth, App.LinkSettings.HostAddress, sizeof App.LinkSettings.HostAddress);
    LineWriter port(where + std::strlen(where), sizeof where - std::strlen(where));
    AppendText(port, ":");
    AppendNumber(port, App.LinkSettings.SendPort);
    say.Say(where);
    say.Word("simulator", where);
}

uint8_t HealthEventOf(const Event& event, NewsMemory& memory) {
    const bool first = !memory.EverAnswered;
    const bool back = memory.Silent;
    switch (event.Health) {
        case LinkHealth::Answered:
            memory.EverAnswered = true;
            memory.Silent = false;
            return first ? kWebhookLogin : back ? kWebhookLink : 0;
        case LinkHealth::Silent:
            // Before the first answer there is no link to lose: the login
            // unanswered tells of it.
            if (first) return 0;
            memory.Silent = true;
            return kWebhookLink;
        case LinkHealth::Unanswered:
            return kWebhookLogin;
        case LinkHealth::None:
            break;
    }
    return 0;
}

// The news HealthEventOf said there is.
void HealthNews(const Event& event, Composer& say) {
    switch (event.Health) {
        case LinkHealth::Answered:
            if (say.News.Event == kWebhookLogin) {
                say.Word("what", "logged-in");
                say.Say("Logged in: the simulator at ");
                Simulator(say);
                say.Say(" answers.");
                return;
            }
            say.Word("what", "answered");
            say.Say("Link back: the simulator at ");
            Simulator(say);
            say.Say(" answers again.");
            return;
        case LinkHealth::Silent:
            say.Word("what", "lost");
            say.FieldNumber("seconds", event.Code);
            say.Say("Link lost: no answer from the simulator at ");
            Simulator(say);
            say.Say(" for ").Number(event.Code).Say(" s; logging in again.");
            return;
        default:  // unanswered: HealthEventOf finds no news in any other
            say.Word("what", "unanswered");
            say.FieldNumber("seconds", event.Code);
            say.Say("No answer: the simulator at ");
            Simulator(say);
            say.Say(" has not answered for ").Number(event.Code).Say(" s. Check ").Say(kUnansweredAdvice).Say(".");
            return;
    }
}

void ReloadNews(const Event& event, Composer& say) {
    char file[kEventDataWidth + 1];
    CopyPrintableAscii(file, sizeof file, reinterpret_cast<const char*>(event.Data), event.Length);
    say.Word("file", file);
    say.Flag("refused", event.Refused);
    say.FieldNumber("findings", event.Code);
    if (event.Refused) {
        say.Say("Reload refused: ").Say(file).Say(" has ").Number(event.Code).Say(
            event.Code == 1 ? " finding" : " findings");
        say.Say("; the settings in force stay (tarvik-service --check lists what is wrong).");
    } else {
        say.Say("Reloaded: ").Say(file).Say(" is in force.");
    }
}

const char* RuleTitle(RuleKind rule) {
    switch (rule) {
        case RuleKind::Welcome:
            return "Welcome";
        case RuleKind::TrackCorrected:
            return "Track corrected";
        case RuleKind::VoteCancelled:
            return "Vote cancelled";
        case RuleKind::Schedule:
            return "Scheduled message";
        case RuleKind::Countdown:
            return "Countdown ended";
        case RuleKind::ChatCommand:
            return "Chat command answered";
        case RuleKind::FilterWarning:
            return "Word filter warned";
        case RuleKind::FilterAction:
            return "Word filter acted";
        case RuleKind::None:
            break;
    }
    return "Rule";
}

// A rule's action worth a team's attention. Welcomes, scheduled lines,
// a countdown's warnings and the answers to chat commands come every few
// minutes however well things go, so they are told only when their line
// was refused or held back.
bool RuleTold(const Event& event) {
    const bool trouble = event.Outcome == RuleOutcome::Refused || event.Outcome == RuleOutcome::Held;
    const bool command = event.Length > 0 && event.Data[0] == '/';
    bool told = trouble;
    switch (event.Rule) {
        case RuleKind::TrackCorrected:
        case RuleKind::VoteCancelled:
        case RuleKind::FilterWarning:
        case RuleKind::FilterAction:
            told = true;
            break;
        case RuleKind::Countdown:
            // Its command, and a countdown set going or stopped: what
            // players are about to live through.
            told = told || command || event.Outcome == RuleOutcome::Started ||
                   event.Outcome == RuleOutcome::Cancelled;
            break;
        default:
            break;
    }
    return told;
}

void RuleNews(const Event& event, Composer& say) {
    const size_t nameLength = strnlen(event.RuleName, sizeof event.RuleName);
    say.Word("rule", RuleKindName(event.Rule));
    say.Word("outcome", RuleOutcomeName(event.Outcome));
    say.FieldText("name", event.RuleName, nameLength);
    say.FieldText("line", reinterpret_cast<const char*>(event.Data), event.Length);
    say.Say(RuleTitle(event.Rule));
    if (nameLength > 0) say.Say(" (rule ").Quote(event.RuleName, nameLength).Say(")");
    switch (event.Outcome) {
        case RuleOutcome::Sent:
            say.Say(": sent ");
            break;
        case RuleOutcome::DryRun:
            say.Say(": would send (dry run) ");
            break;
        case RuleOutcome::Refused:
            say.Say(": refused to send ");
            break;
        case RuleOutcome::Held:
            say.Say(": held back, too many lines at once: ");
            break;
        case RuleOutcome::Started:
            say.Say(": started ");
            break;
        case RuleOutcome::Cancelled:
            say.Say(": cancelled ");
            break;
    }
    say.Quote(reinterpret_cast<const char*>(event.Data), event.Length);
}

// A driver's words, unless Tarvik's own echoed or not whole.
bool ChatTold(const Event& event) {
    if (event.Echo) return false;
    const ConstByteSpan packet(event.Data, event.Length);
    if (HasTag(packet, "MSS")) return !ReadNamedChat(packet).Corrupted;
    return HasTag(packet, "MSO") && !ReadChat(packet).Corrupted;
}

// Always behind "Chat", quoted and inert, so no line of it can pass for
// one of Tarvik's.
void ChatNews(const Event& event, Composer& say) {
    const ConstByteSpan packet(event.Data, event.Length);
    if (HasTag(packet, "MSS")) {
        const NamedChatMessage chat = ReadNamedChat(packet);
        say.Say("Chat, from ").Quote(chat.NameA, std::strlen(chat.NameA));
        if (chat.NameB[0] != '\0') say.Say(" / ").Quote(chat.NameB, std::strlen(chat.NameB));
        say.Say(": ").Quote(chat.Text, std::strlen(chat.Text));
        say.FieldText("driver", chat.NameA, std::strlen(chat.NameA));
        say.FieldText("car", chat.NameB, std::strlen(chat.NameB));
        say.FieldText("message", chat.Text, std::strlen(chat.Text));
        return;
    }
    const ChatMessage chat = ReadChat(packet);
    say.Say("Chat, from the simulator: ").Quote(chat.Text, std::strlen(chat.Text));
    say.FieldText("message", chat.Text, std::strlen(chat.Text));
}

// Slack reads &, < and > as its markup (<!channel> pings everyone).
void AppendSlackEscaped(LineWriter& out, const char* text) {
    while (*text != '\0' && !out.Full) {
        // What needs no entity goes a run at a time, not a character.
        const size_t run = std::strcspn(text, "&<>");
        if (run > 0) {
            // What fits, then full, as a character at a time leaves it.
            const size_t room = out.Size - out.Used;
            const size_t fits = run < room ? run : room - 1;
            AppendBytes(out, text, fits);
            if (fits < run) AppendBytes(out, text + fits, 1);
            text += run;
            continue;
        }
        AppendText(out, *text == '&' ? "&amp;" : *text == '<' ? "&lt;" : "&gt;");
        ++text;
    }
}


// The bytes that begin a character: all but the continuations (10xxxxxx),
// counted eight at a time, as each line of a Discord body is counted
// again whenever its post is made anew.
size_t Utf8Characters(const char* text) {
    const size_t length = std::strlen(text);
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    size_t continuations = 0;
    size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t bytes = 0;
        std::memcpy(&bytes, text + at, 8);
        // Bit 7 set and bit 6 clear: the shift brings each byte's bit 6
        // under its bit 7 (what crosses into the next byte reaches its bit 0).
        continuations += static_cast<size_t>(std::popcount(bytes & ~(bytes << 1) & kHighBits));
    }
    for (; at < length; ++at) continuations += (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 ? 1 : 0;
    return length - continuations;
}

void AppendTimeField(LineWriter& out, int64_t timeMs) {
    // The news of a post mostly share their second: the field is made
    // again only when it changes.
    static int64_t second = -1;
    static char field[48];
    if (timeMs / 1000 != second || second < 0) {
        char stamp[32];
        FormatUtcSecond(timeMs, stamp, sizeof stamp);
        LineWriter made(field, sizeof field);
        AppendText(made, "\"time\":\"");
        AppendText(made, stamp);
        AppendText(made, "Z\"");
        second = timeMs / 1000;
    }
    AppendText(out, field);
}

// One notification as the JSON format's object.
void AppendJsonObject(LineWriter& out, const WebhookNews& news) {
    AppendText(out, "{\"event\":\"");
    AppendText(out, WebhookEventWord(news.Event));
    AppendText(out, "\",");
    AppendTimeField(out, news.TimeMs);
    AppendText(out, ",\"text\":\"");
    AppendText(out, news.Text);
    AppendText(out, "\"");
    AppendText(out, news.Fields);
    AppendText(out, "}");
}

// What was written from `used` on taken back, as if never written.
void CutBack(LineWriter& line, size_t used) {
    line.Used = used;
    line.Out[used] = '\0';
    line.Full = false;
}

// One line of a message: the text with the format's escapes.
void AppendLine(LineWriter& out, WebhookFormat format, const WebhookNews& news) {
    if (format == WebhookFormat::Slack) {
        AppendSlackEscaped(out, news.Text);
    } else {
        AppendText(out, news.Text);
    }
}

}  // namespace

uint8_t NewsEventOf(const Event& event, NewsMemory& memory) {
    switch (event.Kind) {
        case EventKind::LinkHealth:
            return HealthEventOf(event, memory);
        case EventKind::Reload:
            return kWebhookReload;
        case EventKind::RuleActed:
            return RuleTold(event) ? kWebhookRules : 0;
        case EventKind::Chat:
            return ChatTold(event) ? kWebhookChat : 0;
        default:
            return 0;
    }
}

bool NewsOfEvent(const Event& event, int64_t timeMs, NewsMemory& memory, WebhookNews* news) {
    const uint8_t which = NewsEventOf(event, memory);
    if (which == 0) return false;
    MakeNews(event, which, timeMs, news);
    return true;
}

void MakeNews(const Event& event, uint8_t which, int64_t timeMs, WebhookNews* news) {
    news->Event = which;
    news->TimeMs = timeMs;
    // Not cleared whole (3 KB, for every event the service takes): the
    // composer's writers end its two texts where they begin.
    Composer say{*news};
    switch (event.Kind) {
        case EventKind::LinkHealth:
            HealthNews(event, say);
            break;
        case EventKind::Reload:
            ReloadNews(event, say);
            break;
        case EventKind::RuleActed:
            RuleNews(event, say);
            break;
        default:
            ChatNews(event, say);
            break;
    }
}

int FormatWebhookBody(WebhookFormat format, const WebhookNews* news, int count, char* body, size_t size,
                      size_t* length) {
    *length = 0;
    if (count <= 0 || size < 256) return 0;
    LineWriter out(body, size);
    // Room kept for what closes the body.
    const size_t room = size - 64;
    size_t characters = 0;
    size_t whole = 0;  // the body to the end of its last whole line
    int taken = 0;
    switch (format) {
        case WebhookFormat::Discord:
        case WebhookFormat::Slack:
            AppendText(out, format == WebhookFormat::Discord ? "{\"content\":\"" : "{\"text\":\"");
            // Each line written in place (one notification's line is
            // always within the room), what did not fit then taken back.
            whole = out.Used;
            for (; taken < count; ++taken) {
                if (format == WebhookFormat::Discord) {
                    const size_t more = Utf8Characters(news[taken].Text) + (taken > 0 ? 1 : 0);
                    if (characters + more > kDiscordContentLimit && taken > 0) break;
                    characters += more;
                }
                if (taken > 0) AppendText(out, "\\n");
                AppendLine(out, format, news[taken]);
                if (out.Full || out.Used > room) break;
                whole = out.Used;
            }
            CutBack(out, whole);
            // Mentions in the text stay text: nobody is pinged, @everyone
            // and @here included.
            AppendText(out, format == WebhookFormat::Discord ? "\",\"allowed_mentions\":{\"parse\":[]}}" : "\"}");
            break;
        case WebhookFormat::Json:
            if (count == 1) {
                AppendJsonObject(out, news[0]);
                taken = 1;
                break;
            }
            // Several at once: one object still, whose text has every line
            // and whose list has each notification whole.
            {
                static char lines[kWebhookBodyWidth / 2];
                LineWriter text(lines, sizeof lines);
                static char objects[kWebhookBodyWidth];
                LineWriter list(objects, sizeof objects);
                for (; taken < count; ++taken) {
                    const size_t listBefore = list.Used, textBefore = text.Used;
                    if (taken > 0) AppendText(list, ",");
                    AppendJsonObject(list, news[taken]);
                    if (taken > 0) AppendText(text, "\\n");
                    AppendText(text, news[taken].Text);
                    if (list.Full || text.Full || text.Used + list.Used + 128 > room) {
                        // Cut back to the last whole notification.
                        CutBack(list, listBefore);
                        CutBack(text, textBefore);
                        break;
                    }
                }
                if (taken == 0) {
                    taken = 1;  // a lone notification too big for a list goes alone
                    AppendJsonObject(out, news[0]);
                    break;
                }
                AppendText(out, "{\"event\":\"batch\",");
                AppendTimeField(out, news[0].TimeMs);
                AppendText(out, ",\"text\":\"");
                AppendText(out, lines);
                AppendText(out, "\",\"notifications\":[");
                AppendText(out, objects);
                AppendText(out, "]}");
            }
            break;
    }
    if (taken == 0) taken = 1;  // never stuck behind one that cannot be formatted
    *length = out.Used;
    return taken;
}
