// Incoming dispatch through the real main loop: datagrams from the peer
// socket reach PollLink, HandleDatagram and the rules exactly as the
// simulator's would.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "console/status_display.h"
#include "support/harness.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

// The program state a datagram may touch, taken between cycles.
struct Snapshot {
    std::string Status;
    std::string Chat;
    Bytes Image;
    uint32_t RaceStartTick = 0;
    int32_t ResultCount = 0;
    bool WrongTrack = false;
    uint32_t WelcomeDeadline = 0;
    int32_t LastConnCount = 0;
    LinkStatus Link = LinkStatus::NotStarted;
    NetSocket Socket = kNoSocket;
    InputMode Mode = InputMode::Idle;
    std::string Message;
    std::string Shown[3];  // the counts, race and flags lines of the window
    uint32_t LastHeardTick = 0;

    static Snapshot Take() {
        Snapshot s;
        s.Status = App.StatusLine;
        s.Chat = App.ChatLine;
        s.Image.assign(App.GameStateImage, App.GameStateImage + kStateSize);
        s.RaceStartTick = App.RaceStartTick;
        s.ResultCount = App.ResultCount;
        s.WrongTrack = App.WrongTrack;
        s.WelcomeDeadline = App.WelcomeDeadline;
        s.LastConnCount = App.LastConnCount;
        s.Link = App.LinkStatus;
        s.Socket = App.LinkSocket;
        s.Mode = App.InputMode;
        s.Message = App.MessageLine;
        UiStatusPicture picture;
        BuildStatusPicture(picture);
        for (int i = 0; i < 3; ++i) s.Shown[i] = picture.Lines[i + 1].Text;
        s.LastHeardTick = App.LastHeardTick;
        return s;
    }
};

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Chat(const std::string& text) {
    Bytes packet = MakePacket("MSO", kChatSize);
    PutField(packet, kChatTextOffset, text);
    return packet;
}

// A report with every byte set, the uninterpreted ones included, so a
// field-by-field copy would show.
Bytes FullState() {
    Bytes packet = MakeState(7, 8, "RV2", 0x0203, 1, 2, 3, 4);
    for (size_t i : {4, 5, 6, 7, 10, 11, 18, 19}) packet[i] = static_cast<uint8_t>(0xA0 + i);
    return packet;
}

Bytes WithLastByte(Bytes packet, uint8_t value) {
    packet.back() = value;
    return packet;
}

constexpr const char* kBefore = "before";

struct DispatchCase {
    std::string Name;
    Bytes Datagram;
    std::string Status = kBefore;  // StatusLine afterwards
    std::string Chat = kBefore;    // ChatLine afterwards
    bool TakesState = false;       // GameStateImage becomes the datagram
    bool StartsRace = false;
    int32_t Results = 0;
    std::vector<std::string> Answers = {};  // tags sent in reply, in order
};

// Every kind that has a size of its own, refused at the wrong sizes (one
// byte either side, the tag alone, the largest read, and longer, which
// arrives cut to the largest read), with content that would act if it were
// taken: a disallowed track, a vote in the guarded window, a race start.
void AddWrongSizes(std::vector<DispatchCase>& cases) {
    const struct {
        const char* Tag;
        size_t Size;
    } kinds[] = {{"STA", kStateSize}, {"MSO", kChatSize},      {"MSS", kNamedChatSize},
                 {"VTN", kVoteSize},  {"RST", kRaceStartSize}, {"RES", kResultSize},
                 {"RTP", kRtpSize},   {"MPS", kMultiStartSize}};
    for (const auto& kind : kinds) {
        std::string name = kind.Tag;
        for (size_t i = 1; i < name.size(); ++i) name[i] = static_cast<char>(std::tolower(name[i]));
        for (size_t size : {size_t{4}, kind.Size - 1, kind.Size + 1, size_t{511}, size_t{512}, size_t{600}}) {
            Bytes data = MakePacket(kind.Tag, size);
            for (size_t i = 4; i < size; ++i) data[i] = static_cast<uint8_t>('A' + i % 26);
            cases.push_back({name + std::to_string(size), data, std::string("INVALID ") + kind.Tag});
        }
    }
}

std::vector<DispatchCase> Cases() {
    const std::string a24(24, 'a'), b24(24, 'b'), t63(63, 't'), n32(32, 'N'), m127(127, 'm');
    std::vector<DispatchCase> cases = {
        // Each row of the table, accepted at its size (the wrong sizes
        // follow from AddWrongSizes).
        {"StaAccepted", FullState(), kBefore, kBefore, true},
        {"MsoAccepted", Chat("hello there"), kBefore, "hello there"},
        {"MsoCorrupted", WithLastByte(Chat("dropped"), 'x'), "CORRUPTED MSO"},
        {"MsoLongest", Chat(m127), kBefore, m127},
        {"MsoTextEndsAtItsZero", Chat(std::string("ab\0cd", 5)), kBefore, "ab"},
        {"MssAccepted", MakeNamedChat("Anna", "Bert", "go go"), kBefore, "Anna / Bert : go go"},
        // Full fields without a 0 byte end at the field, not in the next one.
        {"MssFullFields", MakeNamedChat(a24, b24, t63), kBefore, a24 + " / " + b24 + " : " + t63},
        {"MssEmptyFields", MakeNamedChat("", "", ""), kBefore, " /  : "},
        {"MssCorrupted", WithLastByte(MakeNamedChat("A", "B", "T"), 1), "CORRUPTED MSS"},
        // In the guarded window after a race start: answered and cancelled.
        {"VtnAccepted", MakeVote(3), kBefore, kBefore, false, false, 0, {"MTC", "VTC"}},
        {"RstAccepted", MakePacket("RST", kRaceStartSize), kBefore, kBefore, false, true},
        {"ResAccepted", MakePacket("RES", kResultSize), kBefore, kBefore, false, false, 1},
        {"RtpAccepted", MakePacket("RTP", kRtpSize)},
        {"MpsHost", MakeMultiStart(1, "Nina"), "HOST : Nina"},
        {"MpsAnyNonZeroIsHost", MakeMultiStart(0x80, "Nina"), "HOST : Nina"},
        {"MpsGuest", MakeMultiStart(0, "Nina"), "GUEST : Nina"},
        {"MpsFullName", MakeMultiStart(1, n32), "HOST : " + n32},
        {"MpsEmptyName", MakeMultiStart(0, ""), "GUEST : "},
        {"MpeTagOnly", MakePacket("MPE", 4), "End Multi"},
        {"Mpe5", MakePacket("MPE", 5), "End Multi"},
        {"Mpe512", MakePacket("MPE", 512), "End Multi"},
        {"Mpe600", MakePacket("MPE", 600), "End Multi"},
        // No packet at all.
        {"Empty", Bytes{}, "INVALID PACKET"},
        {"OneByte", Text("S"), "INVALID PACKET"},
        {"TwoBytes", Text("ST"), "INVALID PACKET"},
        {"ThreeLetters", Text("STA"), "INVALID PACKET"},
        {"FourLetters", Text("ABCD"), "INVALID PACKET"},
        // The fourth byte is looked at before the tag: a known tag without
        // its 0 byte is no packet, whatever its size.
        {"StaWithoutZeroByte", [] { Bytes p = MakeState(1, 1); p[3] = 'X'; return p; }(), "INVALID PACKET"},
        {"MpeWithoutZeroByte", Text("MPEX"), "INVALID PACKET"},
        // Tags outside the table are ignored without a word.
        {"UnknownTag", MakePacket("XYZ", 8)},
        {"UnknownTagAlone", MakePacket("XYZ", 4)},
        {"UnknownTagLongerThanRead", MakePacket("XYZ", 600)},
        {"LowerCaseSta", [] { Bytes p = MakeState(9, 9, "KX9"); p[0] = 's'; p[1] = 't'; p[2] = 'a'; return p; }()},
        {"TwoLetterTag", Bytes{'S', 'T', 0, 0}},
        {"AllZeroTag", Bytes(28, 0)},
    };
    AddWrongSizes(cases);
    return cases;
}

class DispatchTest : public LoopTest, public ::testing::WithParamInterface<DispatchCase> {};

}  // namespace

TEST_P(DispatchTest, DatagramThroughTheLoop) {
    const DispatchCase& c = GetParam();
    // Every rule armed: an allowed track, a race just started, votes in
    // the guarded window.
    WriteRules("Welcome", "Too early", 600, "Not here", {"KX1", "RV2"});
    const Bytes previousState = MakeState(2, 3, "KX1", 1);
    Connect(100);
    PeerSend(500, previousState);
    PeerSend(600, Chat(kBefore));
    PeerSend(600, MakePacket("RST", kRaceStartSize));
    Snapshot before;
    uint64_t picturesBefore = 0;
    size_t sentBefore = 0;
    Check(700, [&] {
        CopyText(App.StatusLine, kBefore);
        before = Snapshot::Take();
        picturesBefore = HeadlessPictureCount();
        sentBefore = Sent.size();
    });
    PeerSend(1000, c.Datagram);
    Snapshot after;
    uint64_t picturesAfter = 0;
    Check(1100, [&] {
        after = Snapshot::Take();
        picturesAfter = HeadlessPictureCount();
    });
    Run(1200);

    ASSERT_EQ(before.Image, previousState);
    ASSERT_EQ(before.RaceStartTick, At(700));
    EXPECT_EQ(after.Status, c.Status);
    // Whatever is not refused counts as the simulator's answer.
    const bool refused = c.Status.starts_with("INVALID") || c.Status.starts_with("CORRUPTED");
    EXPECT_EQ(after.LastHeardTick, refused ? before.LastHeardTick : At(1100));
    EXPECT_EQ(after.Chat, c.Chat);
    EXPECT_EQ(after.Image, c.TakesState ? c.Datagram : before.Image);
    if (c.StartsRace)
        EXPECT_EQ(after.RaceStartTick, At(1100));
    else
        EXPECT_EQ(after.RaceStartTick, before.RaceStartTick);
    EXPECT_EQ(after.ResultCount, c.Results);
    for (int i = 0; i < 3; ++i) {
        if (c.TakesState)
            EXPECT_NE(after.Shown[i], before.Shown[i]) << "line " << i + 1;
        else
            EXPECT_EQ(after.Shown[i], before.Shown[i]) << "line " << i + 1;
    }
    std::vector<std::string> answers;
    for (size_t i = sentBefore; i < Sent.size(); ++i) answers.push_back(Sent[i].Tag());
    EXPECT_EQ(answers, c.Answers);
    // Nothing else moves, and nothing is painted.
    EXPECT_EQ(after.WrongTrack, before.WrongTrack);
    EXPECT_EQ(after.WelcomeDeadline, before.WelcomeDeadline);
    EXPECT_EQ(after.LastConnCount, before.LastConnCount);
    EXPECT_EQ(after.Link, LinkStatus::Ready);
    EXPECT_EQ(after.Socket, before.Socket);
    EXPECT_EQ(after.Mode, before.Mode);
    EXPECT_EQ(after.Message, before.Message);
    EXPECT_EQ(picturesAfter, picturesBefore);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DispatchTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DispatchCase>& param) { return param.param.Name; });

class DispatchRulesTest : public LoopTest {};

TEST_F(DispatchRulesTest, AcceptedStateReplacesTheWholeImage) {
    Connect(100);
    PeerSend(500, MakeState(2, 3, "KX1234", 0x0201, 1, 1, 2, 5));
    // A later report with empty fields leaves nothing of the earlier one.
    PeerSend(2500, MakeState(0, 1, ""));
    Run(6500);
    EXPECT_EQ(Bytes(App.GameStateImage, App.GameStateImage + kStateSize), MakeState(0, 1, ""));
    EXPECT_STREQ(LastPicture().Lines[1].Text, "0 Players / 0 Finished / 1 Conn");
    EXPECT_STREQ(LastPicture().Lines[2].Text, "NO RACE :  Qual 0, Laps 0, Track ");
    EXPECT_STREQ(LastPicture().Lines[3].Text, "");
}

TEST_F(DispatchRulesTest, AcceptedStateReachesTheTrackCheck) {
    WriteRules("", "", 0, "Track not allowed", {"KX1", "KX2"});
    Connect(100);
    PeerSend(500, MakeState(2, 3, "RV9", 1));
    Check(600, [] { EXPECT_TRUE(App.WrongTrack); });
    PeerSend(1000, MakeState(2, 3, "kx2", 1));
    Run(1500);
    EXPECT_FALSE(App.WrongTrack);
    EXPECT_EQ(ChatTextsSent(), (std::vector<std::string>{"Track not allowed"}));
}

TEST_F(DispatchRulesTest, VotesRacesAndResultsReachTheVoteGuard) {
    WriteRules("", "Not yet", 60, "", {});
    Connect(100);
    PeerSend(500, MakeState(3, 4, "KX1"));
    PeerSend(1000, MakePacket("RST", kRaceStartSize));
    PeerSend(2000, MakeVote(7));  // too early: answered and cancelled
    PeerSend(3000, MakePacket("RES", kResultSize));
    PeerSend(4000, MakeVote(5));  // a result is in: left alone
    PeerSend(5000, MakePacket("RST", kRaceStartSize));
    PeerSend(6000, MakeVote(6));  // a new race: the guard is back
    Run(7000);
    std::vector<SentDatagram> replies = SentWithTag("MTC");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].Data[4], 7);
    EXPECT_EQ(replies[0].Text(8), "Not yet");
    EXPECT_EQ(replies[1].Data[4], 6);
    std::vector<SentDatagram> cancels = SentWithTag("VTC");
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[0].Tick, At(2100));
    EXPECT_EQ(cancels[1].Tick, At(6100));
}
