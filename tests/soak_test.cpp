// Days of virtual time through the real loop, across the 32-bit tick wrap,
// with seeded random but well-formed traffic from a simulator that obeys
// the track commands, and an operator typing now and then. Every cycle
// the packets the simulator received and the state are compared with a
// model of what the timers and rules must do.
//
//   TARVIK_SOAK_DAYS=30   days to run, fractions allowed (default 2, about
//                         6 s of processor time a day under the
//                         sanitizers; 2 hours in cross builds, whose
//                         emulator makes every cycle slow: see soak.cmake)
//   TARVIK_SOAK_SEED=n    another random sequence
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/clock_virtual.h"
#include "support/harness.h"
#include "wire/packets.h"

namespace {

constexpr uint64_t kDayMs = 86'400'000;
#ifndef TARVIK_SOAK_DEFAULT_HOURS
#define TARVIK_SOAK_DEFAULT_HOURS 48
#endif
constexpr double kDefaultDays = TARVIK_SOAK_DEFAULT_HOURS / 24.0;
constexpr uint64_t kDefaultSeed = 20'240'607;

double FromEnvironment(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtod(text, nullptr);
}

const char* const kWelcome = "Welcome to the server";
const char* const kVoteReply = "Too early to vote";
const char* const kReject = "Track not allowed here";
constexpr int kVoteWindowSeconds = 20;
const std::vector<std::string> kAllowed = {"KX1", "mr2", "BL1", "AS3"};
// What the simulator may report: allowed codes in either case, codes that
// PickTrack matches by their first two letters, strangers, and none.
const char* const kReportedTracks[] = {"KX1", "kx1", "MR2", "BL1", "as3", "KX2",
                                       "MR1", "TZ1", "ZZ9", "B",   ""};

uint8_t Upper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(static_cast<uint8_t>(a[i])) != Upper(static_cast<uint8_t>(b[i]))) return false;
    return true;
}

std::string TextAt(const uint8_t* bytes, size_t width) {
    size_t n = 0;
    while (n < width && bytes[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

// A datagram Tarvik sent, in words; empty when it is not well-formed.
std::string Describe(const uint8_t* p, int length) {
    auto zero = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (p[i] != 0) return false;
        return true;
    };
    auto field = [&](int offset, int width) {
        // 0-terminated within the field, zero-filled after it.
        std::string text = TextAt(p + offset, static_cast<size_t>(width));
        if (static_cast<int>(text.size()) == width || !zero(offset + static_cast<int>(text.size()), offset + width))
            return std::string("\x01malformed");
        return text;
    };
    if (length < 4 || p[3] != 0) return "";
    const std::string tag(reinterpret_cast<const char*>(p), 3);
    if ((tag == "ACK" || tag == "SST" || tag == "VTC") && length == 8 && zero(4, 8)) return tag;
    if (tag == "MST" && length == 68) return "MST " + field(4, 64);
    if (tag == "MTC" && length == 72 && zero(5, 8)) return "MTC " + std::to_string(p[4]) + " " + field(8, 64);
    if (tag == "SCH" && length == 8 && zero(6, 8))
        return "SCH " + std::to_string(p[4]) + " " + std::to_string(p[5]);
    if (tag == "HLO" && length == 24 && p[6] == 5 && p[7] == 0)
        return "HLO " + std::to_string(p[4] | (p[5] << 8)) + " " + field(8, 16);
    return "";
}

// What the program must do, written from its rules: time runs in
// milliseconds since the start, without the wrap.
struct Model {
    uint64_t RefreshDue = 2000;
    uint64_t ControlDue = 4000;
    uint64_t KeepAliveDue = 30000;
    bool RepaintRequested = false;
    int32_t RefreshCount = 0;

    Bytes Image = Bytes(kStateSize, 0);
    bool WrongTrack = false;
    int LastConns = 1;
    std::optional<uint64_t> WelcomeDue;
    uint32_t RaceStartTick = 0;
    int32_t Results = 0;
    std::string Chat;

    bool Ready = false;
    InputMode Mode = InputMode::Idle;
    std::string Line;

    uint16_t ListenPort = 0;
    std::string Password;
    uint32_t Start = 0;
    std::vector<std::string> Expected;  // what the simulator must receive next, in order

    // Tally of what fired, to show the soak was not idle.
    uint64_t Welcomes = 0, Rejects = 0, Corrections = 0, Cancels = 0, VotesLeft = 0, KeepAlives = 0;

    uint32_t Tick(uint64_t ms) const { return static_cast<uint32_t>(Start + ms); }

    uint8_t Conns() const { return Image[kNumConnsOffset]; }
    uint16_t Flags() const { return static_cast<uint16_t>(Image[kStateFlagsOffset] | (Image[kStateFlagsOffset + 1] << 8)); }
    std::string Track() const { return TextAt(Image.data() + kTrackOffset, kTrackWidth); }

    bool Allowed(const std::string& track) const {
        if (track.empty()) return true;
        for (const std::string& row : kAllowed)
            if (SameIgnoringCase(track, row)) return true;
        return false;
    }

    const std::string& Pick() const {
        const std::string track = Track() + std::string(2, '\0');
        for (const std::string& row : kAllowed) {
            const std::string r = row + std::string(2, '\0');
            if (Upper(static_cast<uint8_t>(r[0])) == static_cast<uint8_t>(track[0]) &&
                Upper(static_cast<uint8_t>(r[1])) == static_cast<uint8_t>(track[1]))
                return row;
        }
        return kAllowed[0];
    }

    void Receive(const Bytes& d, uint64_t now) {
        const std::string tag(d.begin(), d.begin() + 3);
        if (tag == "STA") {
            Image = d;
            if (Allowed(Track())) {
                WrongTrack = false;
            } else if (!WrongTrack) {
                WrongTrack = true;
                Expected.push_back(std::string("MST ") + kReject);
                ++Rejects;
            }
        } else if (tag == "MSO") {
            Chat = TextAt(d.data() + kChatTextOffset, kChatTextWidth);
        } else if (tag == "MSS") {
            Chat = TextAt(d.data() + kNameAOffset, kNameWidth) + " / " + TextAt(d.data() + kNameBOffset, kNameWidth) +
                   " : " + TextAt(d.data() + kNamedTextOffset, kNamedTextWidth);
        } else if (tag == "VTN") {
            const uint8_t conn = d[kVoteConnOffset];
            const uint32_t elapsed = Tick(now) - RaceStartTick;
            if (Results == 0 && conn != 0 && Image[kNumPlayersOffset] >= 2 &&
                elapsed < static_cast<uint32_t>(kVoteWindowSeconds) * 1000u) {
                Expected.push_back("MTC " + std::to_string(conn) + " " + kVoteReply);
                Expected.push_back("VTC");
                ++Cancels;
            } else {
                ++VotesLeft;
            }
        } else if (tag == "RST") {
            RaceStartTick = Tick(now);
            Results = 0;
        } else if (tag == "RES") {
            ++Results;
        }
    }

    // Whether a timer may make the cycle at `now` send.
    bool MaySendAt(uint64_t now) const {
        return now > KeepAliveDue || now > ControlDue || (WelcomeDue && now > *WelcomeDue);
    }

    // One cycle at `now`, after its datagrams were received.
    void Cycle(const std::vector<Bytes>& datagrams, uint64_t now) {
        if (Ready)
            for (const Bytes& d : datagrams) Receive(d, now);
        if (RepaintRequested || now > RefreshDue) {
            ++RefreshCount;
            RefreshDue += 2000;
            RepaintRequested = false;
            if (Conns() > LastConns) WelcomeDue = now + 4000;
            LastConns = Conns();
        }
        if (WelcomeDue && now > *WelcomeDue) {
            WelcomeDue.reset();
            if (Ready) Expected.push_back(std::string("MST ") + kWelcome);
            ++Welcomes;
        }
        if (now > KeepAliveDue) {
            KeepAliveDue += 2000;
            if (Ready) Expected.push_back("ACK");
            ++KeepAlives;
        }
        if (now > ControlDue) {
            ControlDue += 4000;
            if (WrongTrack && (Flags() & kFlagFrontEnd) == 0) {
                Expected.push_back((Flags() & kFlagGame) != 0 ? "MST /end" : "MST /track " + Pick());
                ++Corrections;
            }
        }
    }

    void EndLine() {
        Line.clear();
        Mode = InputMode::Idle;
    }

    void Key(uint8_t key) {
        RepaintRequested = true;
        if (!Ready) {
            Ready = Upper(key) == 'H';
            return;
        }
        switch (Mode) {
            case InputMode::TypingMessage:
                if (key == 8) {
                    if (!Line.empty()) Line.pop_back();
                } else if (key == 9) {
                    Expected.push_back("MTC 1 " + Line);
                    EndLine();
                } else if (key == 13) {
                    Expected.push_back("MST " + Line);
                    EndLine();
                } else if (key == 27) {
                    EndLine();
                } else if (Line.size() < 63 && key >= 32) {
                    Line.push_back(static_cast<char>(key));
                }
                break;
            case InputMode::WaitingChar:
                Expected.push_back("SCH " + std::to_string(key) + " 0");
                Mode = InputMode::Idle;
                break;
            case InputMode::Idle:
                switch (Upper(key)) {
                    case '/':
                        Line = "/";
                        Mode = InputMode::TypingMessage;
                        break;
                    case 'C':
                        Mode = InputMode::WaitingChar;
                        break;
                    case 'S':
                        Expected.push_back("HLO " + std::to_string(ListenPort) + " " + Password);
                        Expected.push_back("SST");
                        break;
                    case 'I':
                        Expected.push_back("SST");
                        break;
                    case 'T':
                        Line.clear();
                        Mode = InputMode::TypingMessage;
                        break;
                    default:
                        break;
                }
                break;
        }
    }
};

// The stand-in simulator: reports its state, chats, races and votes at
// random, and obeys "/track" and "/end".
struct Simulator {
    uint8_t Players = 2;
    uint8_t Conns = 1;
    std::string Track = "KX1";
    uint16_t Flags = kFlagGame;
    uint8_t RaceState = 1;

    Bytes Report() const {
        return MakeState(Players, Conns, Track.c_str(), Flags, 0, RaceState, 0, static_cast<uint8_t>(Players + 3));
    }
};

class SoakTest : public LoopTest {
protected:
    void Fail(const std::string& what) {
        const uint64_t now = static_cast<uint32_t>(GetTick() - Start);
        ADD_FAILURE() << "day " << now / kDayMs << ", " << now % kDayMs << " ms (tick " << GetTick() << "): " << what;
        Failed = true;
    }

    // Everything the simulator has received since it was last read.
    std::vector<std::string> DrainSimulator() {
        std::vector<std::string> got;
        uint8_t buffer[kReceiveBufferSize];
        for (;;) {
            int length = ReceiveOne(Peer, buffer, sizeof buffer);
            if (length < 0) break;
            got.push_back(Describe(buffer, length));
        }
        return got;
    }

    void CheckState(uint64_t now, int32_t refreshesBefore) {
        const Model& m = Tarvik;
        if (App.RefreshCount != m.RefreshCount) return Fail("refresh count " + std::to_string(App.RefreshCount) +
                                                            ", expected " + std::to_string(m.RefreshCount));
        if (HeadlessPictureCount() != static_cast<uint64_t>(m.RefreshCount) + 1) return Fail("pictures");
        if (std::memcmp(App.GameStateImage, m.Image.data(), kStateSize) != 0) return Fail("GameStateImage");
        if (App.WrongTrack != m.WrongTrack) return Fail("WrongTrack");
        if (App.ResultCount != m.Results || App.RaceStartTick != m.RaceStartTick) return Fail("race");
        if (App.LastConnCount != m.LastConns) return Fail("LastConnCount");
        if ((App.WelcomeDeadline != 0) != m.WelcomeDue.has_value()) return Fail("welcome timer");
        if ((App.LinkStatus == LinkStatus::Ready) != m.Ready || (App.LinkSocket != kNoSocket) != m.Ready)
            return Fail("link");
        if (App.InputMode != m.Mode) return Fail("input mode");
        if (!std::memchr(App.MessageLine, 0, sizeof App.MessageLine) ||
            !std::memchr(App.StatusLine, 0, sizeof App.StatusLine) || !std::memchr(App.ChatLine, 0, sizeof App.ChatLine))
            return Fail("a text without its end");
        if (m.Mode == InputMode::TypingMessage &&
            (m.Line != App.MessageLine || App.MessageLength != static_cast<int32_t>(m.Line.size())))
            return Fail("message line \"" + std::string(App.MessageLine) + "\", expected \"" + m.Line + "\"");
        if (m.Chat != App.ChatLine) return Fail("chat line");
        if (App.RefreshCount != refreshesBefore) {
            // Painted in this cycle, showing the new count.
            const HeadlessPicture* picture = HeadlessLastPicture();
            char first[64];
            std::snprintf(first, sizeof first, "Orvane for Velor - elapsed time : %d", static_cast<int>(App.RefreshCount));
            if (picture == nullptr || picture->Tick != m.Tick(now) || std::strcmp(picture->Picture.Lines[0].Text, first) != 0)
                return Fail("picture of the refresh");
        }
    }

    // The operator's next few keys, one per cycle.
    void PlanTyping() {
        std::string keys;
        auto text = [&](size_t length) {
            static const char letters[] = "abcdefghijklmnopqrstuvwxyz ABCXYZ0123456789.,!?";
            std::string t;
            for (size_t i = 0; i < length; ++i) t.push_back(letters[Random() % (sizeof letters - 1)]);
            return t;
        };
        switch (Random() % 8) {
            case 0:
            case 1:
                keys = "T" + text(1 + Random() % 20) + "\r";
                break;
            case 2:
                keys = "t" + text(60 + Random() % 10) + "\b\b" + text(3) + "\t";  // past 63 characters
                break;
            case 3:
                keys = "/say " + text(5) + "\r";
                break;
            case 4:
                keys = "T" + text(8) + "\x1b";
                break;
            case 5:
                keys = std::string("C") + static_cast<char>(1 + Random() % 255);
                break;
            case 6:
                keys = Random() % 2 ? "I" : "s";
                break;
            default:
                keys = "x\r";  // unknown keys
                break;
        }
        for (char k : keys) PendingKeys.push_back(static_cast<uint8_t>(k));
    }

    void Send(const Bytes& data) {
        SendNow(Peer, data);
        Outgoing.push_back(data);
    }

    // The simulator's part of one cycle: answer the commands it received,
    // then perhaps something at random.
    void SimulatorActs(const std::vector<std::string>& received, uint64_t now) {
        bool changed = false;
        for (const std::string& r : received) {
            if (r == "MST /end") {
                Sim.Flags &= static_cast<uint16_t>(~kFlagGame);
                changed = true;
            } else if (r.rfind("MST /track ", 0) == 0) {
                Sim.Track = r.substr(11, kTrackWidth);
                changed = true;
            }
        }
        const uint32_t dice = Random() % 10000;
        if (dice < 25) {
            switch (Random() % 6) {
                case 0:
                    Sim.Conns = static_cast<uint8_t>(Sim.Conns + 1 + Random() % 2);
                    Sim.Players = static_cast<uint8_t>(Sim.Players + 1);
                    break;
                case 1:
                    Sim.Conns = static_cast<uint8_t>(Sim.Conns > 0 ? Sim.Conns - 1 : 0);
                    Sim.Players = static_cast<uint8_t>(Sim.Players > 0 ? Sim.Players - 1 : 0);
                    break;
                case 2:
                    Sim.Track = kReportedTracks[Random() % (sizeof kReportedTracks / sizeof kReportedTracks[0])];
                    break;
                case 3:
                    Sim.Flags ^= kFlagFrontEnd;
                    break;
                case 4:
                    Sim.Flags = static_cast<uint16_t>((Sim.Flags ^ kFlagGame) | (Random() % 8 << 1));
                    break;
                default:
                    break;  // the same report again
            }
            if (Sim.Conns > 40) Sim.Conns = 1;
            changed = true;
        } else if (dice < 40) {
            if (Random() % 3 == 0) {
                Bytes mss = MakePacket("MSS", kNamedChatSize);
                PutField(mss, kNameAOffset, "driver" + std::to_string(Random() % 9));
                PutField(mss, kNameBOffset, "team");
                PutField(mss, kNamedTextOffset, "gg " + std::to_string(now));
                Send(mss);
            } else {
                Send(MakeChat(("chat at " + std::to_string(now)).c_str()));
            }
        } else if (dice < 45) {
            Send(MakePacket("RST", kRaceStartSize));
            VoteBurstUntil = now + 40000;
        } else if (dice < 55) {
            Send(MakePacket("RES", kResultSize));
        } else if (dice < 62 || (now < VoteBurstUntil && dice < 200)) {
            Send(MakeVote(static_cast<uint8_t>(Random() % 6)));
        } else if (dice < 65) {
            const char* tags[] = {"RTP", "MPE"};
            Bytes mps = MakePacket("MPS", kMultiStartSize);
            PutField(mps, kMultiNameOffset, "host");
            Send(Random() % 3 == 0 ? mps : MakePacket(tags[Random() % 2], Random() % 2 ? 8 : 4));
        } else if (dice < 70 && PendingKeys.empty()) {
            PlanTyping();
        }
        if (changed) Send(Sim.Report());
    }

    // One cycle, from the pump that follows it.
    bool Step() {
        const uint64_t now = static_cast<uint32_t>(GetTick() - Start);
        const int32_t refreshesBefore = Tarvik.RefreshCount;
        Tarvik.Cycle(Outgoing, now);
        Outgoing.clear();
        ++Cycles;

        // The simulator's socket is read in every cycle that must have sent
        // something, in the cycle before it (so an early send shows), and
        // at least once a second (so any stray send shows).
        std::vector<std::string> received;
        const bool drain = !Tarvik.Expected.empty() || DrainNext || Cycles % 10 == 0;
        if (drain) received = DrainSimulator();
        if (drain && received != Tarvik.Expected) {
            std::string what = "the simulator received";
            for (const std::string& r : received) what += " [" + r + "]";
            what += ", expected";
            for (const std::string& e : Tarvik.Expected) what += " [" + e + "]";
            Fail(what);
        }
        Tarvik.Expected.clear();
        if (!Failed) CheckState(now, refreshesBefore);
        if (Failed || now >= Duration) {
            HeadlessScheduleCommand(GetTick(), kCommandExit);
            return false;
        }

        // The simulator starts once the link is open: before, nothing listens.
        if (Tarvik.Ready) SimulatorActs(received, now);
        if (!PendingKeys.empty()) {
            const uint8_t key = PendingKeys.front();
            PendingKeys.erase(PendingKeys.begin());
            HeadlessScheduleChar(GetTick(), key);  // taken by this same pump, after this step
            // The harness moves to another port if one was taken from it.
            Tarvik.ListenPort = ListenPort;
            Tarvik.Key(key);
        }
        DrainNext = !Outgoing.empty() || Tarvik.MaySendAt(now + 100);
        return true;
    }

    uint32_t Random() { return static_cast<uint32_t>(Rng()); }

    std::mt19937 Rng;
    Model Tarvik;
    Simulator Sim;
    std::vector<Bytes> Outgoing;  // sent in this pump, received in the next cycle
    std::vector<uint8_t> PendingKeys;
    uint64_t VoteBurstUntil = 0;
    uint64_t Duration = 0;
    uint64_t Cycles = 0;
    bool DrainNext = true;
    bool Failed = false;
};

}  // namespace

TEST_F(SoakTest, DaysOfTrafficThroughTheTickWrap) {
    const double days = FromEnvironment("TARVIK_SOAK_DAYS", kDefaultDays);
    ASSERT_GE(days, 0.01);
    ASSERT_LE(days, 40.0) << "the run must stay within one turn of the 32-bit tick";
    Duration = static_cast<uint64_t>(days * kDayMs) / 100 * 100;
    Rng.seed(static_cast<uint32_t>(FromEnvironment("TARVIK_SOAK_SEED", static_cast<double>(kDefaultSeed))));

    // The tick wraps half-way through.
    Start = static_cast<uint32_t>((uint64_t{1} << 32) - Duration / 2);
    VirtualClockSet(Start);
    WriteRules(kWelcome, kVoteReply, kVoteWindowSeconds, kReject, kAllowed);
    Tarvik.ListenPort = ListenPort;
    Tarvik.Password = kPassword;
    Tarvik.Start = Start;

    PendingKeys = {'H', 'S'};
    Repeat(0, [this] { return Step(); });
    EXPECT_EQ(RunUnrecorded(), 0);

    EXPECT_FALSE(Failed);
    EXPECT_EQ(Cycles, Duration / 100);
    EXPECT_LT(GetTick(), Start);  // the tick wrapped
    // Every rule kept firing, day after day.
    const Model& m = Tarvik;
    std::printf("soak: %.2f days, %llu cycles, %d refreshes, %llu keep-alives, %llu welcomes, %llu rejects, "
                "%llu corrections, %llu votes cancelled, %llu left alone\n",
                days, static_cast<unsigned long long>(Cycles), m.RefreshCount,
                static_cast<unsigned long long>(m.KeepAlives), static_cast<unsigned long long>(m.Welcomes),
                static_cast<unsigned long long>(m.Rejects), static_cast<unsigned long long>(m.Corrections),
                static_cast<unsigned long long>(m.Cancels), static_cast<unsigned long long>(m.VotesLeft));
    // (Each fires a hundred times a day or more with the default seed.)
    EXPECT_EQ(m.KeepAlives, (Duration - 30100) / 2000 + 1);
    const double least = days * 30 > 1 ? days * 30 : 1;
    for (uint64_t fired : {m.Welcomes, m.Rejects, m.Corrections, m.Cancels, m.VotesLeft})
        EXPECT_GE(static_cast<double>(fired), least);
}
