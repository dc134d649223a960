/*
 * Checks the state and the outgoing packets of the program under test, and aborts the run through
 * FUZZ_CHECK at the first rule broken. OpenFuzzLink puts the global App into a known state with
 * the link open; a fuzzer then feeds its input and calls the checks, which read App, the recorded
 * sends and the headless picture. CheckStateInvariants includes CheckInputInvariants, the cheaper
 * part meant for use after each key. Packets are compared with the settings App holds at the time
 * of the check, so check them before those settings change.
 */
#include "fuzz_checks.h"

#include <cstring>

#include "console/status_display.h"
#include "platform/net.h"
#include "support/ui_headless.h"
#include "wire/address.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

// A loop, not memchr: the sanitizer's wrapper of memchr costs more than the
// few bytes most fields hold, and the state alone has 255 track rows.
FUZZ_UNTRACED bool Terminated(const char* text, size_t width) {
    for (size_t i = 0; i < width; ++i)
        if (text[i] == '\0') return true;
    return false;
}

// A text field as Tarvik sends it: a 0 byte within the field, and only 0
// bytes after it.
FUZZ_UNTRACED bool WellFormedField(const uint8_t* field, size_t width) {
    const void* end = std::memchr(field, 0, width);
    if (end == nullptr) return false;
    // Starts at the terminator and runs to the end of the field, so bytes left over after the text
    // are caught: in a field of 8 holding "abc", a 0 and then an 'x' at index 6, the scan starts
    // at 3 and fails at 6.
    for (size_t i = static_cast<size_t>(static_cast<const uint8_t*>(end) - field); i < width; ++i)
        if (field[i] != 0) return false;
    return true;
}

FUZZ_UNTRACED bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// By byte: memcmp's wrapper costs more than three bytes, up to five
// times a packet.
FUZZ_UNTRACED bool TagIs(const CapturedSend& send, const char* tag) {
    return send.Bytes[0] == tag[0] && send.Bytes[1] == tag[1] && send.Bytes[2] == tag[2];
}

// `host`: HostAddress, parsed once for all the packets of a check.
FUZZ_UNTRACED void CheckPacket(const CapturedSend& send, uint32_t host) {
    FUZZ_CHECK(send.Address == host);
    FUZZ_CHECK(send.Port == App.LinkSettings.SendPort);

    const uint8_t* p = send.Bytes;
    // A negative Length would become a huge size here, which none of the exact size checks below
    // would accept.
    const size_t length = static_cast<size_t>(send.Length);
    FUZZ_CHECK(length >= kTagSize);
    // TagIs compares only three bytes; the fourth is settled here for all tags.
    for (size_t i = 0; i < 3; ++i) FUZZ_CHECK(p[i] >= 'A' && p[i] <= 'Z');
    FUZZ_CHECK(p[3] == 0);

    const ConstByteSpan packet(p, length);
    if (TagIs(send, "HLO")) {
        // The exact size comes first in each branch, so the readers below get a complete packet.
        FUZZ_CHECK(length == kHelloSize);
        const Hello hello = ReadHello(packet);
        FUZZ_CHECK(hello.Port == App.LinkSettings.ListenPort);
        FUZZ_CHECK(hello.Options == kHelloOptions && p[kHelloOptionsOffset + 1] == 0);
        // Looks at the raw bytes, because the strcmp below stops at the first 0 and would miss
        // anything after it.
        FUZZ_CHECK(WellFormedField(p + kPasswordOffset, kPasswordWidth));
        FUZZ_CHECK(std::strcmp(hello.Password, App.LinkSettings.AdminPassword) == 0);
    } else if (TagIs(send, "SST") || TagIs(send, "ACK") || TagIs(send, "VTC")) {
        FUZZ_CHECK(length == kTagPacketSize);
        FUZZ_CHECK(ReadTagValue(packet) == 0);
    } else if (TagIs(send, "SCH")) {
        FUZZ_CHECK(length == kSendCharSize);
        // Any bit besides Shift and Ctrl survives the mask and fails the check.
        FUZZ_CHECK((ReadSendChar(packet).Modifiers & ~(kModifierShift | kModifierCtrl)) == 0);
        FUZZ_CHECK(AllZero(p + kModifiersOffset + 1, kSendCharSize - kModifiersOffset - 1));
    } else if (TagIs(send, "MST")) {
        FUZZ_CHECK(length == kChatSendSize);
        FUZZ_CHECK(WellFormedField(p + kChatSendTextOffset, kOutgoingTextWidth));
    } else if (TagIs(send, "MTC")) {
        FUZZ_CHECK(length == kConnMessageSize);
        FUZZ_CHECK(AllZero(p + kConnIdOffset + 1, kConnTextOffset - kConnIdOffset - 1));
        FUZZ_CHECK(WellFormedField(p + kConnTextOffset, kOutgoingTextWidth));
    } else {
        FuzzFail(__FILE__, __LINE__, "a tag Tarvik never sends");
    }
}

}  // namespace

void OpenFuzzLink() {
    // The resets come first, as they would otherwise undo the settings made below.
    ResetAppState();
    HeadlessReset();
    ClearCaptured();
    App.LinkStatus = LinkStatus::Ready;
    App.LinkSocket = kFuzzSocket;
    // The two ports differ, so that mixing them up, in the destination or in the hello, fails
    // CheckPacket.
    App.LinkSettings.ListenPort = 29999;
    App.LinkSettings.SendPort = 29998;
    CopyText(App.LinkSettings.HostAddress, "127.0.0.1");
    CopyText(App.LinkSettings.AdminPassword, "s3cret");
}

FUZZ_UNTRACED bool TextIs(const uint8_t* field, size_t width, const char* text) {
    size_t n = 0;
    for (; n < width && field[n] != 0; ++n)
        if (text[n] != static_cast<char>(field[n])) return false;
    // Both must end together: the field "ab" against the text "abc" stops at n = 2, where the text
    // still has 'c', so the answer is false. A field with no 0 byte leaves n equal to width and is
    // false too.
    return n < width && text[n] == '\0';
}

FUZZ_UNTRACED void CheckInputInvariants() {
    FUZZ_CHECK(App.LinkStatus == LinkStatus::NotStarted || App.LinkStatus == LinkStatus::Ready ||
               App.LinkStatus == LinkStatus::Failed);
    FUZZ_CHECK(App.LinkStatus == LinkStatus::Ready || App.LinkSocket == kNoSocket);

    FUZZ_CHECK(App.InputMode == InputMode::Idle || App.InputMode == InputMode::TypingMessage ||
               App.InputMode == InputMode::WaitingChar);
    FUZZ_CHECK(Terminated(App.MessageLine, sizeof App.MessageLine));
    FUZZ_CHECK(App.MessageLength >= 0 && App.MessageLength <= kMaxMessageLength);
    // The length is tied to the line only while typing; in other modes just its range is checked.
    // The termination check above keeps strlen inside the buffer.
    if (App.InputMode == InputMode::TypingMessage)
        FUZZ_CHECK(std::strlen(App.MessageLine) == static_cast<size_t>(App.MessageLength));

    FUZZ_CHECK(Terminated(App.StatusLine, sizeof App.StatusLine));
    FUZZ_CHECK(Terminated(App.ChatLine, sizeof App.ChatLine));
    FUZZ_CHECK(App.EmptyText[0] == '\0');
    FUZZ_CHECK(Terminated(App.Title, sizeof App.Title));
    FUZZ_CHECK(Terminated(App.ClassName, sizeof App.ClassName));
}

FUZZ_UNTRACED void CheckStateInvariants() {
    const LinkSettings& link = App.LinkSettings;
    FUZZ_CHECK(Terminated(link.HostAddress, sizeof link.HostAddress));
    FUZZ_CHECK(Terminated(link.AdminPassword, sizeof link.AdminPassword));

    const RaceRules& rules = App.RaceRules;
    FUZZ_CHECK(Terminated(rules.WelcomeText, sizeof rules.WelcomeText));
    FUZZ_CHECK(Terminated(rules.VoteReplyText, sizeof rules.VoteReplyText));
    FUZZ_CHECK(Terminated(rules.TrackRejectText, sizeof rules.TrackRejectText));
    FUZZ_CHECK(rules.TrackCount >= 0 && rules.TrackCount <= kMaxAllowedTracks);
    // Covers all rows, including those beyond TrackCount.
    for (const auto& row : rules.AllowedTracks) FUZZ_CHECK(Terminated(row, sizeof row));

    CheckInputInvariants();
    FUZZ_CHECK(App.ResultCount >= 0);
}

void CheckSentPackets() {
    // With nothing sent, HostAddress need not parse; once a packet is recorded, it must.
    if (CapturedCount() == 0) return;
    uint32_t host = 0;
    FUZZ_CHECK(ParseDottedQuad(App.LinkSettings.HostAddress, &host));
    for (int i = 0; i < CapturedCount(); ++i) CheckPacket(Captured(i), host);
}

void PaintAndCheck() {
    uint64_t before = HeadlessPictureCount();
    PaintStatus(App.MainWindow);
    // Exactly one new picture means that the last picture, read next, comes from this paint and
    // not an earlier one.
    FUZZ_CHECK(HeadlessPictureCount() == before + 1);
    const HeadlessPicture* painted = HeadlessLastPicture();
    FUZZ_CHECK(painted != nullptr);
    for (const UiTextLine& line : painted->Picture.Lines) FUZZ_CHECK(Terminated(line.Text, sizeof line.Text));
}
