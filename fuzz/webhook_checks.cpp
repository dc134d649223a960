#include "webhook_checks.h"

#include <string_view>
#include <vector>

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
    const WebhookFormat format = kFormats[next++ % 3];
    size_t length = 0;
    FUZZ_CHECK(FormatWebhookBody(format, &news, 1, body, sizeof body, &length) == 1);
    FUZZ_CHECK(length <= sizeof body);
    // Made and freed here: memory kept past an input makes libFuzzer look
    // for leaks after every one.
    std::vector<JsonString> strings;
    FUZZ_CHECK(ParseJsonObject(std::string_view(body, length), &strings));
    for (const JsonString& string : strings) FUZZ_CHECK(ShowsOnlyWhatItSays(string.Value));
}
