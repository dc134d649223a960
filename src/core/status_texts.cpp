/*
 * Turns a status id into the text shown on the status line. One constant table gives each id its
 * wording, severity and kind of fill; StatusTextOf finds the row by using the id as an index, and
 * FormatStatusText writes it out with the key or received text in place. That indexing and filling
 * rely on the table being well formed, so three checks run at compile time and a bad row stops the
 * build.
 */
#include "core/status_texts.h"

#include "platform/ui.h"
#include "wire/packets.h"

namespace {

using enum StatusFill;
using enum Severity;

// In the order of StatusId: row N is id N (checked below).
constexpr StatusText kStatusTexts[] = {
    {StatusId::None, "", Info, None, false},
    {StatusId::PressH, "Press H to initialise", Info, None, true},
    {StatusId::PressS, "Press S to connect to Velor", Info, None, true},
    {StatusId::TypeMessage, "Type message", Info, None, true},
    {StatusId::PressKeyToSend, "Press key to send", Info, None, true},
    {StatusId::UnknownKey, "Unknown Key (%c)", Notice, Key, false},
    {StatusId::LinkSettingsMissing, "Could not load orvane_cfg.txt", Error, None, false},
    {StatusId::ListenPortInvalid, "Listen port is not valid", Error, None, false},
    {StatusId::SendPortInvalid, "Send port is not valid", Error, None, false},
    {StatusId::AddressInvalid, "Simulator address is not valid", Error, None, false},
    {StatusId::SocketsUnavailable, "Init : WSAStartup failed", Error, None, false},
    {StatusId::SocketNotOpened, "SetupUDPSocket : Error opening socket", Error, None, false},
    {StatusId::BindFailed, "SetupUDPSocket : bind failed", Error, None, false},
    {StatusId::WatchFailed, "SetupUDPSocket : WSAEventSelect failed", Error, None, false},
    {StatusId::InvalidPacket, "INVALID PACKET", Warning, None, false},
    {StatusId::InvalidSta, "INVALID STA", Warning, None, false},
    {StatusId::InvalidMso, "INVALID MSO", Warning, None, false},
    {StatusId::InvalidMss, "INVALID MSS", Warning, None, false},
    {StatusId::InvalidVtn, "INVALID VTN", Warning, None, false},
    {StatusId::InvalidRst, "INVALID RST", Warning, None, false},
    {StatusId::InvalidRes, "INVALID RES", Warning, None, false},
    {StatusId::InvalidRtp, "INVALID RTP", Warning, None, false},
    {StatusId::InvalidMps, "INVALID MPS", Warning, None, false},
    {StatusId::CorruptedMso, "CORRUPTED MSO", Warning, None, false},
    {StatusId::CorruptedMss, "CORRUPTED MSS", Warning, None, false},
    {StatusId::MultiHost, "HOST : %s", Info, Received, false},
    {StatusId::MultiGuest, "GUEST : %s", Info, Received, false},
    {StatusId::MultiEnd, "End Multi", Info, None, false},
};

// Guards the direct indexing in StatusTextOf: a row inserted or moved out of order would give
// other ids the wrong text.
constexpr bool RowsFollowTheIds() {
    for (size_t row = 0; row < sizeof kStatusTexts / sizeof kStatusTexts[0]; ++row)
        if (static_cast<size_t>(kStatusTexts[row].Id) != row) return false;
    return true;
}
static_assert(RowsFollowTheIds(), "each status text stands at the row of its id");

// A filled text holds exactly one placeholder, of the kind its fill says;
// any other '%' would be printed as it stands.
constexpr bool PlaceholdersMatchTheFills() {
    for (const StatusText& row : kStatusTexts) {
        int placeholders = 0;
        for (const char* p = row.Text; *p != '\0'; ++p) {
            if (*p != '%') continue;
            // Reading one past the '%' stays inside the text, since at worst it meets the closing
            // 0 byte.
            const char kind = p[1];
            if (kind != 'c' && kind != 's') continue;
            ++placeholders;
            // A "%c" passes only in a Key row and a "%s" only in a Received row.
            if ((kind == 'c') != (row.Fill == Key) || (kind == 's') != (row.Fill == Received)) return false;
        }
        if (placeholders != (row.Fill == None ? 0 : 1)) return false;
    }
    return true;
}
static_assert(PlaceholdersMatchTheFills(), "each filled text has one placeholder of its kind");

// What is received to fill a text is a multiplayer name at the longest.
constexpr bool EachFitsTheLine() {
    for (const StatusText& row : kStatusTexts) {
        size_t length = 0;
        while (row.Text[length] != '\0') ++length;
        // The two characters of "%s" stay counted, so the sum is slightly high: "HOST : %s" counts
        // as 9 plus the name width, though only 7 of its own characters are printed.
        if (row.Fill == Received) length += kMultiNameWidth;
        // A length equal to the width fails too, as the 0 byte needs the last place.
        if (length >= static_cast<size_t>(kStatusTextWidth)) return false;
    }
    return true;
}
static_assert(EachFitsTheLine(), "every status text, filled, fits the status line whole");

}  // namespace

// An id beyond the table gets row 0, the empty text, so callers always have a valid row.
const StatusText& StatusTextOf(StatusId id) {
    const size_t row = static_cast<size_t>(id);
    return row < sizeof kStatusTexts / sizeof kStatusTexts[0] ? kStatusTexts[row] : kStatusTexts[0];
}

void FormatStatusText(char* out, size_t size, StatusId id, uint8_t key, const char* received) {
    // Without room for even the 0 byte, nothing is written.
    if (size == 0) return;
    const StatusText& entry = StatusTextOf(id);
    size_t used = 0;
    auto put = [&](char c) {
        // Keeps the last byte for the 0 byte and drops what does not fit: with size 4, "HOST : %s"
        // becomes "HOS".
        if (used + 1 < size) out[used++] = c;
    };
    for (const char* p = entry.Text; *p != '\0'; ++p) {
        // The fill is checked as well, so `key` and `received` are used only by rows that ask for
        // them. Key 'x' gives "Unknown Key (x)".
        if (p[0] == '%' && p[1] == 'c' && entry.Fill == Key) {
            put(static_cast<char>(key));
            ++p;
        } else if (p[0] == '%' && p[1] == 's' && entry.Fill == Received) {
            // Copied character by character and never scanned for placeholders, so a '%' in
            // received text is shown as it is.
            for (const char* r = received; *r != '\0'; ++r) put(*r);
            ++p;
        } else {
            put(*p);
        }
    }
    out[used] = '\0';
}
