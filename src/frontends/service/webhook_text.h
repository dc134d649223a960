// What a webhook posts: the events worth telling a team's chat, each as
// one short line of Tarvik's own words, and the bodies of the three
// formats. Text from the wire only ever appears quoted, inert and named
// as a driver's or the simulator's words, and no format lets it mention,
// and so ping, anyone. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/events.h"
#include "frontends/service/webhook_settings.h"

constexpr size_t kNewsTextWidth = 1024;
constexpr size_t kNewsFieldsWidth = 2048;

struct WebhookNews {
    uint8_t Event = 0;  // one WebhookEvent bit
    int64_t TimeMs = 0;
    // UTF-8 as the inside of a JSON string, ready for every format: what
    // came from outside is in it quoted and inert (wire/inert_text.h).
    char Text[kNewsTextWidth] = {};
    // The JSON format's own members, each as ,"name":value.
    char Fields[kNewsFieldsWidth] = {};
};

// What the watchdog said before, for telling a first login from an
// answer after silence.
struct NewsMemory {
    bool EverAnswered = false;
    bool Silent = false;
};

// The news an event makes, if any: false for what no webhook tells (a
// packet sent, an echo of Tarvik's own line, a routine rule's line).
// `timeMs` is the event's time of day.
bool NewsOfEvent(const Event& event, int64_t timeMs, NewsMemory& memory, WebhookNews* news);
// Which news that is (its WebhookEvent bit), or 0 for none, without
// making it; `memory` moves on as it would.
uint8_t NewsEventOf(const Event& event, NewsMemory& memory);
// The news NewsEventOf found, `which`, made: the two are NewsOfEvent.
void MakeNews(const Event& event, uint8_t which, int64_t timeMs, WebhookNews* news);

// Discord counts characters, not bytes, in its 2000.
constexpr size_t kDiscordContentLimit = 2000;
constexpr size_t kWebhookBodyWidth = 16384;

// The body posting news[0..count) in `format` into `body` (not
// 0-terminated): one message, the lines one below the other. Takes as
// many of them, in order, as one post holds; returns how many (at least
// one when count > 0), with the body's length in `length`.
int FormatWebhookBody(WebhookFormat format, const WebhookNews* news, int count, char* body, size_t size,
                      size_t* length);
