// One datagram of any content, 0 to 600 bytes, through the dispatch and
// the rules, from a few states Tarvik is often in, and on into the
// service's journal, plain from two of the states and JSON from the other
// two. After it: the state's invariants hold, GameStateImage is either
// unchanged or the whole datagram (an accepted "STA"), a refused datagram
// changed nothing but the status line, and only the packets the rules
// allow were sent. Every journal line shows only what it says (no control
// byte, nothing that reorders or hides text), every JSON line parses,
// every text in a line reads back to bytes of the datagram or to Tarvik's
// own words, and no received byte stands outside the quotes where
// Tarvik's own words stand. What a webhook would post of each event
// parses and shows only what it says, the metrics file labels the track
// reported with no way out of its quotes, and a chat line is marked as
// the echo of Tarvik's own exactly when it is one. From two of
// the states the datagram arrives on the link's socket, after one from a
// stranger's address, and does exactly what it does handed over directly;
// the stranger's does nothing. Every packet the readers take, built again
// from what was read, reads the same (what the simulator's side sends is
// written by the same builders). And as velorsim logs a datagram it
// received (the same description of a packet): one line, within its
// width, with no control byte.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"
#include "frontends/service/journal.h"
#include "frontends/service/metrics.h"
#include "frontends/service/service.h"
#include "fuzz_checks.h"
#include "fuzz_sample.h"
#include "output_checks.h"
#include "app/dispatch.h"
#include "link/own_lines.h"
#include "platform/clock.h"
#include "rules/track_rules.h"
#include "rules/welcome_vote.h"
#include "support/clock_virtual.h"
#include "support/service_fake.h"
#include "support/text_checks.h"
#include "wire/address.h"
#include "wire/packet_text.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

constexpr size_t kMaxInput = 600;

struct Kind {
    const char* Tag;
    size_t Size;  // 0: any length
    const char* Complaint;
};
constexpr Kind kKinds[] = {
    {"STA", kStateSize, "INVALID STA"},  {"MSO", kChatSize, "INVALID MSO"},
    {"MSS", kNamedChatSize, "INVALID MSS"}, {"VTN", kVoteSize, "INVALID VTN"},
    {"RST", kRaceStartSize, "INVALID RST"}, {"RES", kResultSize, "INVALID RES"},
    {"RTP", kRtpSize, "INVALID RTP"},    {"MPS", kMultiStartSize, "INVALID MPS"},
    {"MPE", 0, nullptr},
};

void SetImage(uint8_t players, uint8_t conns, const char* track, uint16_t flags) {
    StateReport report;
    report.StateFlags = flags;
    report.NumPlayers = players;
    report.NumConns = conns;
    CopyText(report.Track, track);
    BuildStateReport(App.GameStateImage, report);
}

void SetRules(int voteWindow, int trackCount) {
    RaceRules& rules = App.RaceRules;
    CopyText(rules.WelcomeText, "Welcome to the server");
    CopyText(rules.VoteReplyText, "Too early to vote");
    CopyText(rules.TrackRejectText, "Track not allowed");
    rules.VoteWindowSeconds = voteWindow;
    const char* tracks[] = {"KX1", "mr2", "B", "\xC9T1"};
    rules.TrackCount = trackCount;
    for (int i = 0; i < trackCount && i < 4; ++i) CopyText(rules.AllowedTracks[i], tracks[i]);
}

// The service, started once (its first cycle opened the link and greeted
// the simulator), its journal fresh in the style asked for, with nothing
// recorded, journaled or sent yet. Starting it anew for each input would
// cost more than all the rest.
void StartService(bool json) {
    static bool started = false;
    if (!started) {
        started = true;
        FakeServiceReset(1797343200000, GetTick());
        // No watch on a silent simulator: the clock jumps between the
        // states, and its questions would only fill the journal.
        ServiceConfig config;
        config.WatchdogSeconds = 0;
        ServiceConfigure(config);
        int code = 0;
        FUZZ_CHECK(ServiceCycle(&code));
        // The chat pane's reader, which the service has not: the fuzzer
        // reads the chat events there.
        EnableEventConsumer(EventConsumer::ChatHistory);
        // The metrics, as --metrics keeps them, for their track label.
        MetricsStart("race-1");
    }
    ResetEvents();
    JournalStart({json, false});
    FakeServiceClearOutput();
    ClearCaptured();
}

// The states each datagram is tried from, each with the service's journal
// in one of its styles.
constexpr uint32_t kStartTicks[] = {100000, 7000000, 9000000, 0xFFFFFF00u};

bool JsonIn(int which) {
    return which % 2 == 1;
}

// From two states, one plain and one JSON, the datagram comes through the
// socket; from the others it is handed to the dispatch directly.
bool ThroughSocket(int which) {
    return which >= 2;
}

void Prepare(int which) {
    OpenFuzzLink();
    ForgetOwnLines();
    VirtualClockSet(kStartTicks[which]);
    StartService(JsonIn(which));
    switch (which) {
        case 0:  // just opened, nothing received yet
            SetRules(20, 4);
            break;
        case 1:  // a race started 5 s ago on an allowed track, welcomed 2 s ago
            SetRules(20, 4);
            SetImage(4, 3, "KX1", kFlagGame);
            App.RaceStartTick = GetTick() - 5000;
            App.LastConnCount = 3;
            NoteOwnLine(App.RaceRules.WelcomeText, GetTick() - 2000);
            break;
        case 2:  // on a refused track, with results in
            SetRules(20, 4);
            SetImage(6, 5, "ZZ9", kFlagGame);
            App.WrongTrack = true;
            App.RaceStartTick = GetTick() - 100000;
            App.ResultCount = 2;
            App.LastConnCount = 5;
            break;
        default:  // typing a line just before the tick wraps, every track allowed
            SetRules(-1, 0);
            SetImage(2, 1, "kx1", kFlagFrontEnd);
            App.RaceStartTick = 0xFFFFF000u;
            App.InputMode = InputMode::TypingMessage;
            CopyText(App.MessageLine, "half a line");
            App.MessageLength = 11;
            CopyText(App.StatusLine, "Type message");
            break;
    }
}

// What the checks compare with after the datagram, taken before it: a
// copy of the whole state would be mostly the operator's rules, which no
// datagram here reaches, and cost more than the datagram's own work.
struct Before {
    char StatusLine[kDisplayWidth];
    char ChatLine[kDisplayWidth];
    uint8_t GameStateImage[kStateSize];
    bool WrongTrack;
    uint32_t RaceStartTick;
    int32_t ResultCount;
    int32_t LastConnCount;
    uint32_t WelcomeDeadline;
    LinkStatus LinkStatus;
    NetSocket LinkSocket;
    InputMode InputMode;
    int32_t MessageLength;
    char MessageLine[kMessageWidth];
    bool RepaintRequested;
    int32_t RefreshCount;
    RaceRules RaceRules;
    LinkSettings LinkSettings;
};

void TakeBefore(Before* before) {
    std::memcpy(before->StatusLine, App.StatusLine, sizeof App.StatusLine);
    std::memcpy(before->ChatLine, App.ChatLine, sizeof App.ChatLine);
    std::memcpy(before->GameStateImage, App.GameStateImage, kStateSize);
    before->WrongTrack = App.WrongTrack;
    before->RaceStartTick = App.RaceStartTick;
    before->ResultCount = App.ResultCount;
    before->LastConnCount = App.LastConnCount;
    before->WelcomeDeadline = App.WelcomeDeadline;
    before->LinkStatus = App.LinkStatus;
    before->LinkSocket = App.LinkSocket;
    before->InputMode = App.InputMode;
    before->MessageLength = App.MessageLength;
    std::memcpy(before->MessageLine, App.MessageLine, sizeof App.MessageLine);
    before->RepaintRequested = App.RepaintRequested;
    before->RefreshCount = App.RefreshCount;
    std::memcpy(&before->RaceRules, &App.RaceRules, sizeof App.RaceRules);
    std::memcpy(&before->LinkSettings, &App.LinkSettings, sizeof App.LinkSettings);
}

// The checks below are built untraced: their comparisons repeat what the
// code under test decides, and would only steer the fuzzer into them.

// Fields a datagram may change; everything else must stay.
enum : unsigned { kStatus = 1, kChat = 2, kImage = 4, kWrongTrack = 8, kRace = 16 };

FUZZ_UNTRACED void CheckOnlyChanged(const Before& before, unsigned allowed) {
    if (!(allowed & kStatus)) FUZZ_CHECK(std::strcmp(App.StatusLine, before.StatusLine) == 0);
    if (!(allowed & kChat)) FUZZ_CHECK(std::strcmp(App.ChatLine, before.ChatLine) == 0);
    if (!(allowed & kImage)) FUZZ_CHECK(std::memcmp(App.GameStateImage, before.GameStateImage, kStateSize) == 0);
    if (!(allowed & kWrongTrack)) FUZZ_CHECK(App.WrongTrack == before.WrongTrack);
    if (!(allowed & kRace)) {
        FUZZ_CHECK(App.RaceStartTick == before.RaceStartTick);
        FUZZ_CHECK(App.ResultCount == before.ResultCount);
    }
    FUZZ_CHECK(App.LastConnCount == before.LastConnCount);
    FUZZ_CHECK(App.WelcomeDeadline == before.WelcomeDeadline);
    FUZZ_CHECK(App.LinkStatus == before.LinkStatus && App.LinkSocket == before.LinkSocket);
    FUZZ_CHECK(App.InputMode == before.InputMode && App.MessageLength == before.MessageLength);
    FUZZ_CHECK(std::memcmp(App.MessageLine, before.MessageLine, sizeof App.MessageLine) == 0);
    FUZZ_CHECK(App.RepaintRequested == before.RepaintRequested && App.RefreshCount == before.RefreshCount);
    FUZZ_CHECK(std::memcmp(&App.RaceRules, &before.RaceRules, sizeof App.RaceRules) == 0);
    FUZZ_CHECK(std::memcmp(&App.LinkSettings, &before.LinkSettings, sizeof App.LinkSettings) == 0);
}

FUZZ_UNTRACED bool SentTag(int index, const char* tag) {
    return std::memcmp(Captured(index).Bytes, tag, 4) == 0;
}

FUZZ_UNTRACED void CheckAccepted(const Kind& kind, const Before& before, const uint8_t* data, size_t length) {
    const char* tag = kind.Tag;
    if (std::strcmp(tag, "STA") == 0) {
        FUZZ_CHECK(std::memcmp(App.GameStateImage, data, kStateSize) == 0);
        CheckOnlyChanged(before, kImage | kWrongTrack);
        // The reject text goes out once, when a stretch of refused reports begins.
        bool began = !before.WrongTrack && App.WrongTrack;
        FUZZ_CHECK(CapturedCount() == (began ? 1 : 0));
        if (began) {
            FUZZ_CHECK(SentTag(0, "MST"));
            FUZZ_CHECK(std::strcmp(ReadChatSend(SentBytes(0)).Text, App.RaceRules.TrackRejectText) == 0);
        }
        if (App.WrongTrack) FUZZ_CHECK(data[kTrackOffset] != 0 && App.RaceRules.TrackCount > 0);
        return;
    }
    if (std::strcmp(tag, "VTN") == 0) {
        CheckOnlyChanged(before, 0);
        if (CapturedCount() == 0) return;
        // Cancelled: only inside the window, before any result, for a real
        // connection in a race of two or more.
        const uint8_t conn = ReadVoteConn({data, length});
        uint32_t window = static_cast<uint32_t>(App.RaceRules.VoteWindowSeconds) * 1000u;
        FUZZ_CHECK(before.ResultCount == 0 && conn != 0);
        FUZZ_CHECK(ReadStateReport(App.GameStateImage).NumPlayers >= 2);
        FUZZ_CHECK(GetTick() - App.RaceStartTick < window);
        FUZZ_CHECK(CapturedCount() == 2 && SentTag(0, "MTC") && SentTag(1, "VTC"));
        const ConnMessage reply = ReadConnMessage(SentBytes(0));
        FUZZ_CHECK(reply.ConnId == conn);
        FUZZ_CHECK(std::strcmp(reply.Text, App.RaceRules.VoteReplyText) == 0);
        return;
    }
    FUZZ_CHECK(CapturedCount() == 0);
    if (std::strcmp(tag, "MSO") == 0 || std::strcmp(tag, "MSS") == 0) {
        bool corrupted = data[length - 1] != 0;
        CheckOnlyChanged(before, corrupted ? kStatus : kChat);
        if (corrupted) {
            char complaint[16];
            FormatText(complaint, sizeof complaint, "CORRUPTED %s", tag);
            FUZZ_CHECK(std::strcmp(App.StatusLine, complaint) == 0);
        }
        if (!corrupted) {
            char line[kDisplayWidth];
            FUZZ_CHECK(FormatChatLine({data, length}, line, sizeof line));
            FUZZ_CHECK(std::strcmp(App.ChatLine, line) == 0);
        }
    } else if (std::strcmp(tag, "RST") == 0) {
        CheckOnlyChanged(before, kRace);
        FUZZ_CHECK(App.RaceStartTick == GetTick() && App.ResultCount == 0);
    } else if (std::strcmp(tag, "RES") == 0) {
        CheckOnlyChanged(before, kRace);
        FUZZ_CHECK(App.RaceStartTick == before.RaceStartTick && App.ResultCount == before.ResultCount + 1);
    } else if (std::strcmp(tag, "MPS") == 0) {
        CheckOnlyChanged(before, kStatus);
        const char* prefix = data[kIsHostOffset] != 0 ? "HOST : " : "GUEST : ";
        FUZZ_CHECK(std::strncmp(App.StatusLine, prefix, std::strlen(prefix)) == 0);
    } else if (std::strcmp(tag, "MPE") == 0) {
        CheckOnlyChanged(before, kStatus);
        FUZZ_CHECK(std::strcmp(App.StatusLine, "End Multi") == 0);
    } else {
        CheckOnlyChanged(before, 0);  // "RTP"
    }
}

FUZZ_UNTRACED void CheckDispatch(const Before& before, const uint8_t* data, size_t size) {
    const size_t length = size < kReceiveBufferSize ? size : kReceiveBufferSize;
    if (length < kTagSize || data[3] != 0) {
        FUZZ_CHECK(std::strcmp(App.StatusLine, "INVALID PACKET") == 0);
        FUZZ_CHECK(CapturedCount() == 0);
        CheckOnlyChanged(before, kStatus);
        return;
    }
    for (const Kind& kind : kKinds) {
        if (std::memcmp(data, kind.Tag, 3) != 0) continue;
        if (kind.Size != 0 && length != kind.Size) {
            FUZZ_CHECK(std::strcmp(App.StatusLine, kind.Complaint) == 0);
            FUZZ_CHECK(CapturedCount() == 0);
            CheckOnlyChanged(before, kStatus);
            return;
        }
        CheckAccepted(kind, before, data, length);
        return;
    }
    // Tags Tarvik does not know are ignored without a word.
    FUZZ_CHECK(CapturedCount() == 0);
    CheckOnlyChanged(before, 0);
}

// The timed steps of the loop after the datagram: the refresh's count of
// connections, the welcome, the track correction and a repaint.
FUZZ_UNTRACED void CheckTimedRules(const Before& before) {
    ClearCaptured();
    uint32_t now = GetTick();
    NoteConnCount(now);
    SendWelcomeIfDue(now + 4001);
    const StateReport report = ReadStateReport(App.GameStateImage);
    bool rose = report.NumConns > before.LastConnCount;
    FUZZ_CHECK(CapturedCount() == (rose ? 1 : 0));
    if (rose) FUZZ_CHECK(std::strcmp(ReadChatSend(SentBytes(0)).Text, App.RaceRules.WelcomeText) == 0);
    FUZZ_CHECK(App.WelcomeDeadline == 0);
    CheckSentPackets();

    ClearCaptured();
    CorrectTrack();
    const uint16_t flags = report.StateFlags;
    bool corrects = App.WrongTrack && (flags & kFlagFrontEnd) == 0;
    FUZZ_CHECK(CapturedCount() == (corrects ? 1 : 0));
    if (corrects) {
        const ChatSend sent = ReadChatSend(SentBytes(0));
        if (flags & kFlagGame) {
            FUZZ_CHECK(std::strcmp(sent.Text, "/end") == 0);
        } else {
            // "/track " and one of the allowed rows, as written there.
            FUZZ_CHECK(std::strncmp(sent.Text, "/track ", 7) == 0);
            bool named = false;
            for (int row = 0; row < App.RaceRules.TrackCount && !named; ++row)
                named = std::strcmp(sent.Text + 7, App.RaceRules.AllowedTracks[row]) == 0;
            FUZZ_CHECK(named);
        }
    }
    CheckSentPackets();
    PaintAndCheck();
    CheckStateInvariants();
}

// A chat line is marked as the echo of Tarvik's own exactly when it is
// the welcome sent 2 s before (state 1), alone or after a speaker's name
// and ": "; and a line sent is matched once.
FUZZ_UNTRACED void CheckEcho(int which, ConstByteSpan packet) {
    Event event;
    int chats = 0;
    while (TakeEvent(EventConsumer::ChatHistory, &event)) {
        CheckWebhookBodies(event);
        if (event.Kind != EventKind::Chat) continue;
        ++chats;
        const std::string_view welcome = App.RaceRules.WelcomeText;
        const ChatMessage chat = ReadChat(packet);
        const std::string_view text = chat.Text;
        const bool mine = which == 1 && HasTag(packet, "MSO") &&
                          (text == welcome || (text.size() >= welcome.size() + 2 &&
                                               text.substr(text.size() - welcome.size()) == welcome &&
                                               text.substr(text.size() - welcome.size() - 2, 2) == ": "));
        FUZZ_CHECK(event.Echo == mine);
        if (mine) FUZZ_CHECK(!TakeOwnEcho(packet.data() + kChatTextOffset, kChatTextWidth, GetTick()));
    }
    FUZZ_CHECK(chats <= 1);
}

// --- The packets, built again --------------------------------------------

FUZZ_UNTRACED bool SameState(const StateReport& a, const StateReport& b) {
    return a.StateFlags == b.StateFlags && a.NumPlayers == b.NumPlayers && a.NumConns == b.NumConns &&
           a.NumFinished == b.NumFinished && a.RaceState == b.RaceState && a.Qual == b.Qual && a.Laps == b.Laps &&
           std::strcmp(a.Track, b.Track) == 0;
}

// A chat text as the builder writes it: cut, where it fills its field,
// to keep the field's last byte 0.
FUZZ_UNTRACED bool IsRebuiltText(const char* rebuilt, const char* read, size_t width) {
    const size_t length = std::strlen(read);
    return std::strlen(rebuilt) == (length < width ? length : width - 1) &&
           std::strncmp(rebuilt, read, width - 1) == 0;
}

// What the readers make of a packet of a kind the simulator sends, built
// again with the builders from what was read: the same kind and size, and
// the same fields read back.
void CheckRebuilt(ConstByteSpan packet) {
    const PacketKind* kind = FindPacketKind(packet);
    if (kind == nullptr || kind->Direction != PacketDirection::FromSimulator || !FitsKind(*kind, packet.size())) return;
    static uint8_t rebuilt[kReceiveBufferSize];
    const ByteSpan out(rebuilt, packet.size());
    const std::string_view tag(kind->Tag);
    if (tag == "STA") {
        const StateReport read = ReadStateReport(packet);
        BuildStateReport(out, read);
        FUZZ_CHECK(SameState(ReadStateReport(out), read));
    } else if (tag == "MSO") {
        const ChatMessage read = ReadChat(packet);
        BuildChat(out, read.Text);
        const ChatMessage again = ReadChat(out);
        FUZZ_CHECK(!again.Corrupted && IsRebuiltText(again.Text, read.Text, kChatTextWidth));
    } else if (tag == "MSS") {
        const NamedChatMessage read = ReadNamedChat(packet);
        BuildNamedChat(out, read.NameA, read.NameB, read.Text);
        const NamedChatMessage again = ReadNamedChat(out);
        FUZZ_CHECK(!again.Corrupted && IsRebuiltText(again.Text, read.Text, kNamedTextWidth));
        FUZZ_CHECK(std::strcmp(again.NameA, read.NameA) == 0 && std::strcmp(again.NameB, read.NameB) == 0);
    } else if (tag == "VTN") {
        BuildVote(out, ReadVoteConn(packet));
        FUZZ_CHECK(ReadVoteConn(out) == ReadVoteConn(packet));
    } else if (tag == "MPS") {
        const MultiStart read = ReadMultiStart(packet);
        BuildMultiStart(out, read.IsHost ? 1 : 0, read.Name);
        const MultiStart again = ReadMultiStart(out);
        FUZZ_CHECK(again.IsHost == read.IsHost && std::strcmp(again.Name, read.Name) == 0);
    } else if (tag == "RST") {
        BuildRaceStart(out);
    } else if (tag == "RES") {
        BuildResult(out);
    } else if (tag == "RTP") {
        BuildRtp(out);
    } else {
        BuildMultiEnd(out);
    }
    FUZZ_CHECK(FindPacketKind(out) == kind && FitsKind(*kind, out.size()));
}

// The two ways of finding a kind agree: by the packet's first bytes, and
// by a tag (Tarvik's own constants use that one).
void CheckKindLookups(ConstByteSpan packet) {
    if (packet.size() < kTagSize || packet[3] != 0) return;
    FUZZ_CHECK(PacketKindOf(reinterpret_cast<const char*>(packet.data())) == FindPacketKind(packet));
    // Only a chat packet makes a chat line.
    char line[kDisplayWidth];
    const bool chat = FormatChatLine(packet, line, sizeof line);
    FUZZ_CHECK(chat == (HasTag(packet, "MSO") || HasTag(packet, "MSS")));
    if (!chat) FUZZ_CHECK(line[0] == '\0');
}

// --- Through the socket --------------------------------------------------

// A chat line from anyone but the simulator: taken, it would change the
// chat line and be journaled, which the checks would see.
void QueueStrangersLine() {
    static uint8_t chat[kChatSize];
    BuildChat(chat, "/end");
    QueueArriving(chat, sizeof chat, AddressOf(127, 0, 0, 2));
}

void Receive(const uint8_t* data, size_t size) {
    QueueStrangersLine();
    QueueArriving(data, size, AddressOf(127, 0, 0, 1));
    PollLink();
    FUZZ_CHECK(ArrivingLeft() == 0);
}

// --- The journal -----------------------------------------------------------

// The journal's events, as service.cpp names them.
constexpr const char* kJournalEvents[] = {"start", "stop",     "link",    "state",    "chat", "status",
                                          "sent",  "watchdog", "command", "settings", "rule"};

// What Tarvik itself puts on the status line when a datagram is no good.
FUZZ_UNTRACED bool IsOwnComplaint(const std::string& text) {
    if (text == "INVALID PACKET" || text == "End Multi" || text == "CORRUPTED MSO" || text == "CORRUPTED MSS")
        return true;
    for (const Kind& kind : kKinds)
        if (kind.Complaint != nullptr && text == kind.Complaint) return true;
    return false;
}

// What the rules send: their texts, "/end", "/track" and an allowed row.
FUZZ_UNTRACED bool IsRuleText(const std::string& text) {
    const RaceRules& rules = App.RaceRules;
    if (text == rules.WelcomeText || text == rules.VoteReplyText || text == rules.TrackRejectText || text == "/end")
        return true;
    for (int row = 0; row < rules.TrackCount; ++row)
        if (text == std::string("/track ") + rules.AllowedTracks[row]) return true;
    return false;
}

FUZZ_UNTRACED bool InDatagram(std::string_view datagram, const std::string& bytes) {
    return datagram.find(bytes) != std::string_view::npos;
}

// A status text from the wire: the multiplayer news, a name from the
// datagram after Tarvik's own HOST or GUEST.
FUZZ_UNTRACED bool IsReceivedNews(std::string_view datagram, const std::string& text) {
    for (const char* prefix : {"HOST : ", "GUEST : "}) {
        const size_t length = std::strlen(prefix);
        if (text.compare(0, length, prefix) == 0) return InDatagram(datagram, text.substr(length));
    }
    return false;
}

FUZZ_UNTRACED bool IsJournalEvent(std::string_view word) {
    for (const char* event : kJournalEvents)
        if (word == event) return true;
    return false;
}

// The event and source of one journal line, whatever its style; its
// texts are checked as they are read.
struct JournalLine {
    std::string Event;
    std::string Source;
};

FUZZ_UNTRACED void CheckText(const JournalLine& line, std::string_view field, const std::string& bytes, std::string_view datagram) {
    if (line.Event == "chat" || line.Event == "state") {
        FUZZ_CHECK(InDatagram(datagram, bytes));
    } else if ((line.Event == "sent" || line.Event == "rule") && field == "text") {
        FUZZ_CHECK(IsRuleText(bytes));
    } else if (line.Event == "status" && field == "text") {
        FUZZ_CHECK(line.Source == "simulator" ? IsReceivedNews(datagram, bytes) : IsOwnComplaint(bytes));
    }
}

// Tarvik's own words in a plain line, outside the quotes: the time, the
// event, field names, numbers, flag names and tags.
FUZZ_UNTRACED bool IsOwnWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr(" _=.,:()?-\"", c) != nullptr;
}

FUZZ_UNTRACED JournalLine ReadPlainLine(std::string_view text, std::string_view datagram) {
    // Kept from line to line, and its texts' room with it: made anew for
    // each line, under AddressSanitizer, they cost more than the reading.
    static PlainFields fields;
    FUZZ_CHECK(SplitPlainLine(text, &fields));
    for (char c : fields.Outside) FUZZ_CHECK(IsOwnWordByte(c));
    // "2026-12-15T14:00:00.123Z event ..."
    const std::string_view outside = fields.Outside;
    FUZZ_CHECK(outside.size() > 25 && outside[10] == 'T' && outside[23] == 'Z' && outside[24] == ' ');
    JournalLine line;
    line.Event = outside.substr(25, outside.find(' ', 25) - 25);
    const size_t source = outside.find(" source=");
    if (source != std::string_view::npos)
        line.Source = outside.substr(source + 8, outside.find(' ', source + 8) - source - 8);
    // The field a quoted text belongs to: the word before its "=".
    size_t from = 0;
    for (size_t i = 0; i < fields.QuotedCount; ++i) {
        const size_t quote = outside.find("\"\"", from);
        const size_t name = outside.rfind(' ', quote) + 1;
        CheckText(line, outside.substr(name, quote - name - 1), fields.Quoted[i], datagram);
        from = quote + 2;
    }
    return line;
}

// A JSON line is read without a copy of its strings on the heap (which
// would cost more than the reading), each text checked as it comes once
// what its check depends on has: the event, and for a status the source,
// which the journal writes before the texts. A text before them has the
// line read again for its texts alone, once the whole line is known.
struct JsonLineRead {
    JournalLine* Line;
    std::string_view Datagram;
    bool Texts;  // the second reading
    bool SourceRead;
    bool TextTooEarly;
};

FUZZ_UNTRACED bool IsTextKey(std::string_view key) {
    return key != "event" && key != "source" && key != "time" && key != "tag" && key != "race" && key != "flags" &&
           key != "hex";
}

FUZZ_UNTRACED bool VisitJsonString(void* context, std::string_view key, std::string_view value) {
    JsonLineRead& read = *static_cast<JsonLineRead*>(context);
    static std::string bytes;  // kept: its room is made once
    if (read.Texts) {
        if (!IsTextKey(key)) return true;
        FUZZ_CHECK(ReadInert(value, TextEncoding::Windows1252, EscapeStyle::Json, &bytes));
        CheckText(*read.Line, key, bytes, read.Datagram);
        return true;
    }
    // Each value reads as the plain form does, and shows as it says.
    FUZZ_CHECK(ShowsOnlyWhatItSays(value));
    FUZZ_CHECK(ReadInert(value, TextEncoding::Windows1252, EscapeStyle::Json, &bytes));
    JournalLine& line = *read.Line;
    if (key == "event") {
        line.Event = bytes;
    } else if (key == "source") {
        line.Source = bytes;
        read.SourceRead = true;
    } else if (IsTextKey(key)) {
        if (!line.Event.empty() && (line.Event != "status" || read.SourceRead)) {
            CheckText(line, key, bytes, read.Datagram);
        } else {
            read.TextTooEarly = true;
        }
    }
    return true;
}

FUZZ_UNTRACED JournalLine ReadJsonLine(std::string_view text, std::string_view datagram) {
    static char room[kJournalLineWidth];
    FUZZ_CHECK(text.size() <= sizeof room);
    JournalLine line;
    JsonLineRead read{&line, datagram, false, false, false};
    FUZZ_CHECK(ReadJsonObject(text, room, sizeof room, VisitJsonString, &read));
    if (read.TextTooEarly) {
        read.Texts = true;
        FUZZ_CHECK(ReadJsonObject(text, room, sizeof room, VisitJsonString, &read));
    }
    return line;
}

// The service's next cycle journals what the datagram did.
FUZZ_UNTRACED void CheckJournal(const uint8_t* data, size_t size, bool json) {
    int code = 0;
    FUZZ_CHECK(ServiceCycle(&code));
    const std::string_view output = FakeServiceOutputView();
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(output.empty() || output.back() == '\n');
    int chatLines = 0;
    for (size_t at = 0; at < output.size();) {
        const size_t end = output.find('\n', at);
        const std::string_view text(output.data() + at, end - at);
        at = end + 1;
        FUZZ_CHECK(ShowsOnlyWhatItSays(text));
        const JournalLine line = json ? ReadJsonLine(text, datagram) : ReadPlainLine(text, datagram);
        FUZZ_CHECK(IsJournalEvent(line.Event));
        if (line.Event == "chat") ++chatLines;
    }
    // Each chat line taken is journaled once.
    const ConstByteSpan packet(data, size < kReceiveBufferSize ? size : kReceiveBufferSize);
    const bool chat = (HasTag(packet, "MSO") && packet.size() == kChatSize && !ReadChat(packet).Corrupted) ||
                      (HasTag(packet, "MSS") && packet.size() == kNamedChatSize && !ReadNamedChat(packet).Corrupted);
    FUZZ_CHECK(chatLines == (chat ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static Before before;
    for (int which = 0; which < 4; ++which) {
        Prepare(which);
        TakeBefore(&before);
        if (ThroughSocket(which)) {
            Receive(data, size);
        } else {
            ApplyDatagram(data, size);
        }
        CheckEcho(which, {data, size < kReceiveBufferSize ? size : kReceiveBufferSize});
        CheckStateInvariants();
        CheckSentPackets();
        CheckDispatch(before, data, size);
        CheckJournal(data, size, JsonIn(which));
        CheckTimedRules(before);
    }
    // The last state's report, the datagram's if it was one, as the
    // metrics label it: checked for every report, whose track is the
    // received text the file shows, and for one other input in eight (the
    // rest of the file is Tarvik's own counts, the same for most inputs).
    const ConstByteSpan packet(data, size < kReceiveBufferSize ? size : kReceiveBufferSize);
    if (HasTag(packet, "STA") || OneInEight(data, size)) {
        CheckMetricsFile();
    } else {
        MetricsTakeEvents();
    }
    CheckRebuilt(packet);
    CheckKindLookups(packet);
    static char described[kPacketTextWidth];
    const size_t used = DescribePacket(data, size, described, sizeof described);
    FUZZ_CHECK(used < sizeof described);
    for (size_t i = 0; i < used; ++i) {
        const auto byte = static_cast<uint8_t>(described[i]);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    }
    return 0;
}
