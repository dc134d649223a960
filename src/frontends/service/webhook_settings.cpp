/*
 * Turns the text of Notify.toml into webhook settings, and whatever is wrong with it into findings
 * tied to a line. ReadNotifyFile loads the file and hands its text to ReadNotifySettings, which
 * makes it ASCII, parses it and passes each [[webhook]] table to ReadWebhook; that one follows the
 * table's file names to the URL and the CA file. A Reader carries the result and the file-reading
 * function through all of this, and each message is composed in a Say. A finding seldom stops the
 * reading, so one pass tells of as much as it can, and hooks are stored even when faulty: the
 * caller must ask Usable() before taking them.
 */
#include "frontends/service/webhook_settings.h"

#include <cstring>
#include <string>
#include <string_view>

#include "frontends/service/webhook.h"
#include "settings/toml_guard.h"
#include "settings/toml_library.h"
#include "wire/inert_text.h"
#include "wire/line_writer.h"
#include "wire/text.h"

namespace {

// Notify.toml is a few tables; past this it is not a notification file.
constexpr size_t kNotifyFileBytes = 65536;
// The address file holds one line; a CA bundle is only tried.
constexpr size_t kUrlFileBytes = 4096;

// Only `text` is folded to lower case, so `prefix` must be given in lower case. A text shorter
// than the prefix fails at its own terminator, before anything past it is read.
bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

// Judged by spelling alone, with no name looked up, and without a port. The digits-and-dots test
// is what refuses a name such as 127.0.0.1.example, which begins like loopback but may resolve
// anywhere.
bool Loopback(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (host.substr(0, 4) != "127.") return false;
    for (char c : host)
        if (c != '.' && (c < '0' || c > '9')) return false;
    return true;
}

// One finding being composed: "Notify.toml:LINE: " is added by AddFinding.
struct Say {
    // Writer points into this very object's Text, so a Say is passed by reference: a copy's Writer
    // would still write into the first one's buffer.
    char Text[kFindingWidth] = {};
    LineWriter Writer{Text, sizeof Text};

    Say& Plain(const char* text) {
        AppendText(Writer, text);
        return *this;
    }
    // Text of the file (UTF-8), quoted and inert.
    Say& Quote(std::string_view text) {
        AppendQuoted(Writer, text.data(), text.size(), TextEncoding::Utf8, EscapeStyle::Plain);
        return *this;
    }
    Say& Number(uint32_t value) {
        AppendNumber(Writer, value);
        return *this;
    }
};

// toml++ counts lines from 1; for a key's node this is where its value begins.
int LineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}

struct Reader {
    NotifyReading& Reading;
    FileReader ReadFile;

    void Add(int line, const Say& say) { AddFinding(Reading.Findings, kNotifyFile, line, say.Text); }
};

// Each text ends a sentence begun with the file's name ("the address in ... "), so it has no
// subject of its own and never repeats the URL.
const char* UrlProblem(UrlVerdict verdict) {
    switch (verdict) {
        case UrlVerdict::NotHttp:
            return "is not an https:// address";
        case UrlVerdict::PlainHttp:
            return "is plain http:// to a host other than this machine: only https:// is posted to, http:// "
                   "only to loopback (127.0.0.1, localhost, [::1])";
        case UrlVerdict::NoHost:
            return "names no host";
        case UrlVerdict::BadCharacter:
            return "holds a space, a control or a byte beyond ASCII (a URL encodes them with %)";
        case UrlVerdict::TooLong:
            return "is too long";
        case UrlVerdict::Good:
            break;
    }
    return "";
}

// The address file's first line, which is the URL; what follows it is
// ignored. Nothing of the URL ever goes into a finding.
void ReadUrlFile(Reader& reader, int line, std::string_view name, WebhookSettings& hook) {
    // The file reader wants a terminated string, which a view does not promise. PlainFileName has
    // already held the name below this width, so nothing is cut off.
    char path[kWebhookPathWidth];
    CopyText(path, sizeof path, std::string(name).c_str());
    uint8_t bytes[kUrlFileBytes];
    const FileRead file = reader.ReadFile(path, bytes, sizeof bytes);
    if (file.Status != FileStatus::Read) {
        char consequence[96];
        FormatText(consequence, sizeof consequence, "the webhook of line %d of %s cannot post", line, kNotifyFile);
        SayFileNotRead(reader.Reading.Findings, path, file, consequence);
        return;
    }
    // Open has to rise together with this finding, because Usable() compares the two counts: one
    // finding with Open at 1 still posts, while a bad URL in the same file makes it 2 against 1
    // and refuses the whole.
    if (file.OthersRead) {
        SayOpenSecret(reader.Reading.Findings, path, file, "a webhook's address");
        ++reader.Reading.Open;
    }
    // Blanks are trimmed from both ends and the line stops at CR or LF, so files saved with
    // Windows line ends work too. A file that begins with an empty line counts as empty, whatever
    // its second line holds.
    size_t start = 0;
    while (start < file.Length && (bytes[start] == ' ' || bytes[start] == '\t')) ++start;
    size_t end = start;
    while (end < file.Length && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    while (end > start && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t')) --end;
    Say say;
    say.Plain("the address in ").Quote(name).Plain(" ");
    if (end == start) {
        reader.Add(line, say.Plain("is empty: its first line is the webhook's URL"));
        return;
    }
    // One byte is kept for the terminator: with a width of 1024 the longest URL taken is 1023
    // bytes. This must come before the copy below.
    if (end - start >= sizeof hook.Url) {
        reader.Add(line, say.Plain(UrlProblem(UrlVerdict::TooLong)));
        return;
    }
    std::memcpy(hook.Url, bytes + start, end - start);
    hook.Url[end - start] = '\0';
    const UrlVerdict verdict = CheckWebhookUrl(hook.Url, hook.Host, sizeof hook.Host);
    if (verdict != UrlVerdict::Good) {
        // The whole array is wiped, not just its first byte, so a refused secret does not linger
        // in the settings, which are stored all the same. Host is already empty then, as
        // CheckWebhookUrl fills it only for a good URL.
        std::memset(hook.Url, 0, sizeof hook.Url);
        reader.Add(line, say.Plain(UrlProblem(verdict)));
    }
}

// A file name the findings can name as it is, and the advice they give
// (chmod, chgrp) can take as one word: printable ASCII, no space, quote or
// backslash.
bool PlainFileName(Reader& reader, const toml::node& node, std::string_view key, std::string_view name) {
    bool plain = !name.empty() && name.size() < kWebhookPathWidth;
    // Bytes beyond ASCII fail whether char is signed or not: as negative values they are not above
    // the space, as values from 128 up they are not below 0x7F.
    for (char c : name) plain = plain && c > ' ' && c < 0x7F && c != '"' && c != '\'' && c != '\\';
    if (!plain) {
        Say say;
        reader.Add(LineOf(node), say.Plain("\"").Plain(std::string(key).c_str()).Plain("\" names the file ")
                                     .Quote(name)
                                     .Plain(": a file name here is printable ASCII without spaces or quotes"));
    }
    return plain;
}

// The value of `word` in `words`, or -1.
template <size_t N>
int ValueOf(const WebhookWord (&words)[N], std::string_view word) {
    // The match is exact, case included. -1 cannot be mistaken for an entry, since every Value is
    // an unsigned byte.
    for (const WebhookWord& entry : words)
        if (word == entry.Word) return entry.Value;
    return -1;
}

// An unknown word leaves `format` as it was, so the hook keeps its default and the caller's
// finding is what refuses it.
bool ReadFormat(std::string_view word, WebhookFormat* format) {
    const int value = ValueOf(kWebhookFormatWords, word);
    if (value < 0) return false;
    *format = static_cast<WebhookFormat>(value);
    return true;
}

// 0 can stand for an unknown word because every event has a bit of its own.
uint8_t EventBit(std::string_view word) {
    const int value = ValueOf(kWebhookEventWords, word);
    return value < 0 ? 0 : static_cast<uint8_t>(value);
}

// The length must stay below the width so that the name and its terminator fit: 31 characters at
// most. Being plain ASCII, a good name needs no escaping where it is shown.
bool GoodName(std::string_view name) {
    if (name.empty() || name.size() >= kWebhookNameWidth) return false;
    for (char c : name) {
        const bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        if (!good) return false;
    }
    return true;
}

// A string value, or a finding that it is none.
const toml::value<std::string>* StringOf(Reader& reader, const toml::node& node, std::string_view key) {
    // The pointer leads into the parsed tree and is good only as long as that tree lives.
    const auto* value = node.as_string();
    if (value == nullptr) {
        Say say;
        reader.Add(LineOf(node), say.Plain("\"").Plain(std::string(key).c_str()).Plain("\" takes a quoted text"));
    }
    return value;
}

void ReadEvents(Reader& reader, const toml::node& node, WebhookSettings& hook) {
    const toml::array* list = node.as_array();
    if (list == nullptr || list->empty()) {
        Say say;
        reader.Add(LineOf(node), say.Plain("\"events\" takes a list of one or more of \"link\", \"login\", "
                                           "\"rules\", \"reload\", \"chat\""));
        return;
    }
    // A bad item is reported at its own line and the rest are still read. Bits are joined with OR,
    // so a repeated word changes nothing: link, chat, link gives 1 | 16 | 1 = 17.
    for (const toml::node& item : *list) {
        const auto* word = item.as_string();
        const uint8_t bit = word != nullptr ? EventBit(word->get()) : 0;
        if (bit == 0) {
            Say say;
            say.Plain("an event is one of \"link\", \"login\", \"rules\", \"reload\", \"chat\"");
            if (word != nullptr) say.Plain(", not ").Quote(word->get());
            reader.Add(LineOf(item), say);
            continue;
        }
        hook.Events |= bit;
    }
}

void ReadWebhook(Reader& reader, const toml::table& table, int line) {
    WebhookSettings hook;
    // These tell that a key was there, not that its value was good: they are set before the value
    // is checked, so a bad name is not reported as a missing one as well. For the three text keys
    // the value must at least be a string.
    bool named = false, addressed = false, formatted = false, evented = false;
    // A view into the parsed tree, left empty unless the file name passed its check; the file
    // itself is read after the loop.
    std::string_view urlFile;
    int urlLine = line;
    for (const auto& [key, node] : table) {
        const std::string_view name = key.str();
        if (name == "name") {
            const auto* value = StringOf(reader, node, name);
            if (value == nullptr) continue;
            named = true;
            if (!GoodName(value->get())) {
                Say say;
                reader.Add(LineOf(node), say.Plain("the name ").Quote(value->get()).Plain(
                                             " is not 1 to 31 letters, digits, \"-\", \"_\" or \".\""));
                continue;
            }
            CopyText(hook.Name, sizeof hook.Name, value->get().c_str());
        } else if (name == "url_file") {
            const auto* value = StringOf(reader, node, name);
            if (value == nullptr) continue;
            addressed = true;
            if (!PlainFileName(reader, node, name, value->get())) continue;
            urlFile = value->get();
            urlLine = LineOf(node);
        } else if (name == "format") {
            const auto* value = StringOf(reader, node, name);
            if (value == nullptr) continue;
            formatted = true;
            if (!ReadFormat(value->get(), &hook.Format)) {
                Say say;
                reader.Add(LineOf(node), say.Plain("the format is \"discord\", \"slack\" or \"json\", not ")
                                             .Quote(value->get()));
            }
        } else if (name == "events") {
            evented = true;
            ReadEvents(reader, node, hook);
        } else if (name == "timeout_seconds") {
            const auto* value = node.as_integer();
            // The range is checked on the 64-bit value, before it is narrowed and multiplied, so a
            // huge or negative number cannot wrap into a valid one; the most that passes is 60,
            // giving 60000 ms. A fraction such as 2.5 is no integer and is refused.
            if (value == nullptr || value->get() < 1 || value->get() > kLongestWebhookTimeoutSeconds) {
                Say say;
                reader.Add(LineOf(node), say.Plain("\"timeout_seconds\" takes a number of seconds from 1 to ")
                                             .Number(kLongestWebhookTimeoutSeconds));
                continue;
            }
            hook.TimeoutMs = static_cast<uint32_t>(value->get()) * 1000u;
        } else if (name == "ca_file") {
            const auto* value = StringOf(reader, node, name);
            if (value == nullptr) continue;
            if (!PlainFileName(reader, node, name, value->get())) continue;
            if (!WebhookClientTakesCaFile()) {
                Say say;
                reader.Add(LineOf(node), say.Plain("\"ca_file\" is not for this system: its posts are verified against "
                                                   "the Windows certificate store, so import the CA there and "
                                                   "leave ca_file out"));
                continue;
            }
            CopyText(hook.CaFile, sizeof hook.CaFile, value->get().c_str());
            uint8_t probe[16];
            // The bytes are thrown away and only the status counts: this brings a wrong path to
            // light while the settings are read, not at the first post. The path is what the hook
            // keeps.
            const FileRead file = reader.ReadFile(hook.CaFile, probe, sizeof probe);
            if (file.Status != FileStatus::Read)
                SayFileNotRead(reader.Reading.Findings, hook.CaFile, file,
                               "the webhook's server cannot be verified, so nothing is posted to it");
        } else {
            // A misspelt key is a finding rather than ignored, since otherwise its setting would
            // silently stay at the default.
            Say say;
            reader.Add(LineOf(node), say.Plain("unknown key ").Quote(name).Plain(
                                         ": a webhook has name, url_file, format, events, ca_file and timeout_seconds"));
        }
    }
    // Only the first missing key is named, in this order; with both format and events absent, the
    // finding speaks of format.
    const char* missing = !named       ? "name"
                          : !addressed ? "url_file"
                          : !formatted ? "format"
                          : !evented   ? "events"
                                       : nullptr;
    if (missing != nullptr) {
        Say say;
        reader.Add(line, say.Plain("this webhook has no \"").Plain(missing).Plain("\""));
    }
    if (!urlFile.empty()) ReadUrlFile(reader, urlLine, urlFile, hook);
    // Only the hooks before this one are compared, so the finding lands on the later of the two. A
    // hook whose name was missing or refused has an empty one and is passed over, or two such
    // would be called namesakes. Case counts: "Ops" and "ops" are different.
    for (int i = 0; i < reader.Reading.Count; ++i) {
        if (hook.Name[0] != '\0' && std::strcmp(reader.Reading.Hooks[i].Name, hook.Name) == 0) {
            Say say;
            reader.Add(line, say.Plain("a second webhook named ").Quote(hook.Name));
        }
    }
    // Stored with or without findings, so that a later table of the same name is still noticed.
    if (reader.Reading.Count < kMostWebhooks) reader.Reading.Hooks[reader.Reading.Count++] = hook;
}

}  // namespace

// A field added must be compared below: the fields' sizes add up to
// the whole but for the two bytes of room before TimeoutMs.
static_assert(sizeof(WebhookSettings) == kWebhookNameWidth + kWebhookUrlWidth + kWebhookHostWidth +
                                             kWebhookPathWidth + sizeof(WebhookFormat) + sizeof(uint8_t) + 2 +
                                             sizeof(uint32_t));

// The arrays are compared to their full width, so bytes after a terminator count too: equal text
// over different leftovers is unequal. The two padding bytes are left out, as their value is not
// defined. The sizes asserted above come to 32 + 1024 + 264 + 512 + 1 + 1 + 2 + 4 = 1840.
bool WebhookSettings::operator==(const WebhookSettings& other) const {
    return std::memcmp(Name, other.Name, sizeof Name) == 0 && std::memcmp(Url, other.Url, sizeof Url) == 0 &&
           std::memcmp(Host, other.Host, sizeof Host) == 0 && std::memcmp(CaFile, other.CaFile, sizeof CaFile) == 0 &&
           Format == other.Format && Events == other.Events && TimeoutMs == other.TimeoutMs;
}

// Compared as a whole value, not bit by bit, so link and rules together (1 | 4 = 5) match no entry
// and give "batch", as does 0.
const char* WebhookEventWord(uint8_t event) {
    for (const WebhookWord& entry : kWebhookEventWords)
        if (entry.Value == event) return entry.Word;
    return "batch";
}

const char* WebhookFormatWord(WebhookFormat format) {
    for (const WebhookWord& entry : kWebhookFormatWords)
        if (entry.Value == static_cast<uint8_t>(format)) return entry.Word;
    return "json";
}

// `host` is left empty on every verdict but Good. For an address whose part after the scheme is
// user:pw@host:8443/x, the authority is user:pw@host:8443, `host` receives host:8443, and the
// loopback test sees host alone.
UrlVerdict CheckWebhookUrl(const char* url, char* host, size_t hostSize) {
    if (hostSize > 0) host[0] = '\0';
    const size_t length = std::strlen(url);
    if (length >= kWebhookUrlWidth) return UrlVerdict::TooLong;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        // A space or a line break would end the request line or a header early, so neither may get
        // as far as a request.
        if (c <= 0x20 || c >= 0x7F) return UrlVerdict::BadCharacter;
    }
    const bool secure = StartsWithNoCase(url, "https://");
    if (!secure && !StartsWithNoCase(url, "http://")) return UrlVerdict::NotHttp;
    // One of the two prefixes has matched, so "://" is surely found, and the first one is the
    // scheme's.
    const char* authority = std::strstr(url, "://") + 3;
    const size_t authorityLength = std::strcspn(authority, "/?#");
    std::string_view hostPart(authority, authorityLength);
    // A user and password before the host are as secret as the rest.
    const size_t at = hostPart.rfind('@');
    // Cut at the last @, so one inside a password does not leave part of it in the host. An @ in
    // the path plays no part, as the authority ended before it.
    if (at != std::string_view::npos) hostPart.remove_prefix(at + 1);
    // This also guards name[0] below, which needs at least one character.
    if (hostPart.empty() || hostPart[0] == ':') return UrlVerdict::NoHost;
    std::string_view name = hostPart;
    // The colons inside brackets belong to an IPv6 address, so the port is looked for only after
    // them: [::1]:8080 gives [::1], brackets kept, which is the form Loopback compares.
    if (name[0] == '[') {
        const size_t close = name.find(']');
        if (close == std::string_view::npos) return UrlVerdict::NoHost;
        name = name.substr(0, close + 1);
    } else {
        name = name.substr(0, name.find(':'));
    }
    if (!secure && !Loopback(name)) return UrlVerdict::PlainHttp;
    // Refused rather than cut short, as a shortened host would name another server. With a
    // `hostSize` of 0 even a good URL ends here and nothing is written.
    if (hostPart.size() >= hostSize) return UrlVerdict::TooLong;
    std::memcpy(host, hostPart.data(), hostPart.size());
    host[hostPart.size()] = '\0';
    return UrlVerdict::Good;
}

// Adds to `reading` without clearing it, so the caller gives a fresh one.
void ReadNotifySettings(const char* text, size_t length, FileReader readFile, NotifyReading* reading) {
    Reader reader{*reading, readFile};
    // Static because it is too large to put on the stack lightly; two readings at the same time
    // would therefore overwrite each other's text.
    static char ascii[TomlAsciiRoom(kNotifyFileBytes)];
    size_t asciiLength = 0;
    if (const TomlUnparsable unparsable = MakeTomlAscii(text, length, ascii, sizeof ascii, &asciiLength);
        unparsable.Line > 0) {
        Say say;
        reader.Add(unparsable.Line, say.Plain("not TOML: ").Plain(unparsable.Why));
        return;
    }
    toml::parse_result parsed = toml::parse(std::string_view(ascii, asciiLength), std::string_view(kNotifyFile));
    if (!parsed) {
        Say say;
        const std::string_view description = parsed.error().description();
        say.Plain("not TOML: ");
        // The parser's description can repeat characters of the file, so it is made inert before
        // it goes into a finding.
        AppendInert(say.Writer, description.data(), description.size(), TextEncoding::Utf8, EscapeStyle::Plain);
        reader.Add(static_cast<int>(parsed.error().source().begin.line), say);
        return;
    }
    const toml::table& root = parsed.table();
    for (const auto& [key, node] : root) {
        if (key.str() == "webhook") continue;
        Say say;
        reader.Add(LineOf(node), say.Plain("unknown key ").Quote(key.str()).Plain(
                                     ": the file holds [[webhook]] tables alone"));
    }
    const toml::node* hooks = root.get("webhook");
    // A file without webhooks is valid: no hooks and no finding.
    if (hooks == nullptr) return;
    const toml::array* list = hooks->as_array();
    if (list == nullptr || !list->is_array_of_tables()) {
        Say say;
        reader.Add(LineOf(*hooks), say.Plain("each webhook is a table of its own, [[webhook]]"));
        return;
    }
    int index = 0;
    for (const toml::node& item : *list) {
        // as_table cannot be null here, because the list was found to hold tables alone.
        const toml::table& table = *item.as_table();
        // The 17th table gets one finding and ends the loop, so a long surplus does not fill the
        // findings.
        if (++index > kMostWebhooks) {
            Say say;
            reader.Add(LineOf(item), say.Plain("more than ").Number(kMostWebhooks).Plain(" webhooks"));
            break;
        }
        ReadWebhook(reader, table, LineOf(item));
    }
}

void ReadNotifyFile(NotifyReading* reading) {
    static char text[kNotifyFileBytes];
    reading->File = ReadSettingsFile(kNotifyFile, reinterpret_cast<uint8_t*>(text), sizeof text);
    // No file means webhooks are not in use: nothing is found wrong and the reading stays usable
    // with no hooks. Any other failure below is a finding, which makes it unusable.
    if (reading->File.Status == FileStatus::Missing) return;
    if (reading->File.Status != FileStatus::Read) {
        SayFileNotRead(reading->Findings, kNotifyFile, reading->File, "no webhook posts");
        return;
    }
    ReadNotifySettings(text, reading->File.Length, ReadSettingsFile, reading);
}
