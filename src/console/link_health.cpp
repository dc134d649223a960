/*
 * Turns the link status and the ticks of the last announcement and the last datagram, all held in
 * App, into one short text. The cases are tested in order: link not ready, announced but
 * unanswered, never heard from, and otherwise the age of the last datagram.
 */
#include "console/link_health.h"

#include "core/app_state.h"
#include "wire/text.h"

namespace {

// "3 s", "5 min", "2 h": whole units, rounded down.
void FormatAge(char* out, size_t size, const char* lead, uint32_t ms, const char* tail) {
    const uint32_t seconds = ms / 1000;
    // Each unit runs up to two of the next: 119 s stays in seconds, 120 s reads "2 min", and 7200
    // s reads "2 h".
    if (seconds < 120) {
        FormatText(out, size, "%s%u s%s", lead, static_cast<unsigned>(seconds), tail);
    } else if (seconds < 120 * 60) {
        FormatText(out, size, "%s%u min%s", lead, static_cast<unsigned>(seconds / 60), tail);
    } else {
        FormatText(out, size, "%s%u h%s", lead, static_cast<unsigned>(seconds / 3600), tail);
    }
}

}  // namespace

void FormatLinkHealth(char* out, size_t size, uint32_t now) {
    if (App.LinkStatus != LinkStatus::Ready) {
        CopyText(out, size, "no link");
        return;
    }
    // Heard from since the last "HLO" (ticks compared across the wrap).
    const bool answered =
        App.HeardFromHost && (!App.Announced || static_cast<int32_t>(App.LastHeardTick - App.AnnounceTick) >= 0);
    if (App.Announced && !answered) {
        // Unsigned subtraction stays right across the tick wrap: announced at 0xFFFFFF00, now
        // 0x100, gives 512 ms.
        const uint32_t waited = now - App.AnnounceTick;
        if (waited >= kNoAnswerHintMs) {
            FormatAge(out, size, "no answer for ", waited, ": check address, ports, password");
        } else if (!App.HeardFromHost) {
            CopyText(out, size, "waiting for the first answer");
        } else {
            FormatAge(out, size, "last datagram ", now - App.LastHeardTick, " ago");
        }
        return;
    }
    if (!App.HeardFromHost) {
        CopyText(out, size, "link open");
        return;
    }
    FormatAge(out, size, "last datagram ", now - App.LastHeardTick, " ago");
}
