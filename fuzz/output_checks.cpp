/*
 * Checks text the service produces by reading it back strictly; a broken rule ends in FUZZ_CHECK.
 * One path turns an event into a webhook body and reads it as JSON; the other formats the metrics,
 * cuts them into lines and walks each byte by byte. The buffers are static and used anew by each
 * call, so two threads must not run the same check at once.
 */
#include "output_checks.h"

#include <string_view>

#include "frontends/service/metrics.h"
#include "frontends/service/webhook_text.h"
#include "fuzz_fail.h"
#include "support/text_checks.h"

FUZZ_UNTRACED void CheckWebhookBodies(const Event& event) {
    static NewsMemory memory;
    static WebhookNews news;
    static char body[kWebhookBodyWidth];
    static unsigned next = 0;
    if (!NewsOfEvent(event, 1797343200000, memory, &news)) return;
    // One format an event, in turn: all three cost more than the rest.
    constexpr WebhookFormat kFormats[] = {WebhookFormat::Discord, WebhookFormat::Slack, WebhookFormat::Json};
    // The counter moves on only for events that make news, so those share the formats in turn: the
    // first gets Discord, and so does the fourth.
    const WebhookFormat format = kFormats[next++ % 3];
    size_t length = 0;
    FUZZ_CHECK(FormatWebhookBody(format, &news, 1, body, sizeof body, &length) == 1);
    FUZZ_CHECK(length <= sizeof body);
    // Read in room of its own, nothing made on the heap: room made anew
    // for every event costs more than the reading.
    static char room[kWebhookBodyWidth];
    FUZZ_CHECK(ReadJsonObject(
        std::string_view(body, length), room, sizeof room,
        [](void*, std::string_view, std::string_view value) { return ShowsOnlyWhatItSays(value); }, nullptr));
}

namespace {

bool IsNameByte(char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (!first && c >= '0' && c <= '9');
}

// `name{label="value",...} number`, or a comment line.
FUZZ_UNTRACED void CheckMetricsLine(std::string_view line) {
    for (char c : line) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F);
    if (!line.empty() && line[0] == '#') return;
    size_t at = 0;
    while (at < line.size() && IsNameByte(line[at], at == 0)) ++at;
    FUZZ_CHECK(at > 0);
    if (at < line.size() && line[at] == '{') {
        ++at;
        while (true) {
            const size_t name = at;
            while (at < line.size() && IsNameByte(line[at], at == name)) ++at;
            FUZZ_CHECK(at > name && at + 1 < line.size() && line[at] == '=' && line[at + 1] == '"');
            at += 2;
            while (at < line.size() && line[at] != '"') {
                // A backslash takes the next byte with it, so in "a\"b" the middle quote does not
                // end the value.
                if (line[at] == '\\') {
                    FUZZ_CHECK(at + 1 < line.size());
                    const char escaped = line[at + 1];
                    FUZZ_CHECK(escaped == '\\' || escaped == '"' || escaped == 'n');
                    ++at;
                }
                ++at;
            }
            FUZZ_CHECK(at < line.size());
            ++at;
            FUZZ_CHECK(at < line.size());
            // After a comma another label must follow, so {a="b",} fails, as does an empty {}.
            if (line[at] == '}') break;
            FUZZ_CHECK(line[at] == ',');
            ++at;
        }
        ++at;
    }
    FUZZ_CHECK(at < line.size() && line[at] == ' ');
    ++at;
    FUZZ_CHECK(at < line.size());
    // Only the kinds of bytes are checked: 1.5e+3 passes, while NaN, or a timestamp after a second
    // blank, does not.
    for (; at < line.size(); ++at) FUZZ_CHECK((line[at] >= '0' && line[at] <= '9') || line[at] == '.' || line[at] == 'e' || line[at] == '+' || line[at] == '-');
}

}  // namespace

FUZZ_UNTRACED void CheckMetricsText(std::string_view text) {
    // The last byte must be a line end, so that find below always meets one: npos plus 1 would be
    // 0 and start the loop over without end.
    FUZZ_CHECK(!text.empty() && text.size() <= kMetricsFileSize && text.back() == '\n');
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        CheckMetricsLine(text.substr(at, end - at));
        at = end + 1;
    }
}

FUZZ_UNTRACED void CheckMetricsFile() {
    static char file[kMetricsFileSize];
    MetricsTakeEvents();
    const size_t length = FormatMetrics(file, sizeof file, LinkView{}, Drops{});
    FUZZ_CHECK(length > 0);
    CheckMetricsText(std::string_view(file, length));
}
