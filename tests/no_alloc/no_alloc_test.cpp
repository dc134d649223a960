// The program allocates nothing from the heap once it has started: every
// allocation in the process is counted while the real main loop runs
// thousands of cycles of traffic and keys, and the count must stay 0.
//
// This is a program of its own because it watches the whole process's
// allocator. Under AddressSanitizer, which owns malloc, the sanitizer's
// allocation hooks count; otherwise malloc and its family are replaced
// here and passed on to the C library's allocator. operator new reaches
// malloc either way.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/app_state.h"
#include "core/main_loop.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "support/harness.h"
#include "support/ui_headless.h"
#include "wire/packets.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARVIK_COUNT_WITH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_COUNT_WITH_SANITIZER 1
#endif
#endif

namespace {

volatile bool Counting = false;
volatile uint64_t Allocations = 0;

void Count() {
    if (Counting) Allocations = Allocations + 1;
}

}  // namespace

#ifdef TARVIK_COUNT_WITH_SANITIZER

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                          void (*freeHook)(const volatile void*));

namespace {

void OnMalloc(const volatile void*, size_t) {
    Count();
}

// The sanitizer takes the two hooks only as a pair.
void OnFree(const volatile void*) {}

bool InstallCounter() {
    return __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}

}  // namespace

#else

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    Count();
    return __libc_realloc(block, size);
}

void free(void* block) {
    __libc_free(block);
}
}

namespace {

bool InstallCounter() {
    return true;
}

}  // namespace

#endif

namespace {

constexpr uint32_t kCycleMs = 100;
constexpr int kCycles = 6000;  // ten minutes of the program's time

// Everything the script sends, built before the run.
struct Traffic {
    std::vector<std::vector<uint8_t>> Reports;  // allowed, disallowed, in a game, front end
    std::vector<uint8_t> Chat, NamedChat, Vote, RaceStart, Result, Rtp, MultiStart, MultiEnd;
    std::vector<uint8_t> ShortState, NoTag, Unknown, CorruptChat;
};

struct Counts {
    int Cycle = 0;
    int Received[8] = {};  // HLO, SST, ACK, MST, MTC, SCH, VTC, other
};

class NoAllocationTest : public LoopTest {
protected:
    static NoAllocationTest* Self;
    Traffic Script;
    Counts Seen;

    void Send(NetSocket from, const std::vector<uint8_t>& packet) {
        NetSendTo(from, packet.data(), static_cast<int>(packet.size()), NetLoopbackAddress(), ListenPort);
    }

    void TypeLater(const char* keys) {
        for (size_t i = 0; keys[i] != '\0'; ++i)
            HeadlessScheduleChar(GetTick() + 1 + static_cast<uint32_t>(i) * kCycleMs, static_cast<uint8_t>(keys[i]));
    }

    // What Tarvik sent, taken every cycle into a fixed buffer and counted.
    void TakeSent() {
        uint8_t buffer[1024];
        static const char* const tags[] = {"HLO", "SST", "ACK", "MST", "MTC", "SCH", "VTC"};
        for (;;) {
            int length = ReceiveOne(Peer, buffer, sizeof buffer);
            if (length < 0) break;
            int kind = 7;
            for (int t = 0; t < 7; ++t)
                if (length >= 4 && std::memcmp(buffer, tags[t], 4) == 0) kind = t;
            ++Seen.Received[kind];
        }
    }

    // One cycle of the script: a minute of race night repeated, with
    // something arriving or typed in most cycles.
    void Step() {
        TakeSent();
        const int cycle = ++Seen.Cycle;
        const int phase = cycle % 600;
        const auto& reports = Script.Reports;
        if (phase % 3 == 0) Send(Peer, reports[static_cast<size_t>((cycle / 3) % 4 == 0 ? 0 : 1 + cycle % 2)]);
        switch (phase) {
            case 10: Send(Peer, Script.Chat); break;
            case 20: Send(Peer, Script.NamedChat); break;
            case 30: Send(Peer, Script.RaceStart); break;
            case 40: Send(Peer, Script.Vote); break;
            case 50: Send(Peer, Script.Result); break;
            case 60: Send(Peer, Script.Rtp); break;
            case 70: Send(Peer, Script.MultiStart); break;
            case 80: Send(Peer, Script.MultiEnd); break;
            case 90: Send(Peer, Script.ShortState); Send(Peer, Script.NoTag); Send(Peer, Script.CorruptChat); break;
            case 100: Send(Peer, Script.Unknown); Send(Stranger, Script.Reports[1]); break;
            case 110: TypeLater("Tgood race\r"); break;
            case 130: TypeLater("Tfor one\t"); break;
            case 150: TypeLater("/laps 5\r"); break;
            case 170: HeadlessScheduleModifiers(GetTick() + 1, true, true); TypeLater("Cx"); break;
            case 180: HeadlessScheduleModifiers(GetTick() + 1, false, false); TypeLater("I?"); break;
            case 190: TypeLater("Tabc\b\b\x1b"); break;
            case 210: HeadlessScheduleAbout(GetTick() + 1, 1500); break;
            case 220: HeadlessScheduleRepaint(GetTick() + 1); break;
            case 300: Send(Peer, reports[3]); break;
            default: break;
        }
        if (cycle < kCycles) HeadlessScheduleCall(GetTick() + 1, StepNow, nullptr);
        else HeadlessScheduleCommand(GetTick() + 1, kCommandExit);
    }
    static void StepNow(void*) { Self->Step(); }
    static void StartCounting(void*) {
        Allocations = 0;
        Counting = true;
    }
};

NoAllocationTest* NoAllocationTest::Self = nullptr;
// Stored through a volatile pointer so the allocation cannot be left out.
std::vector<int>* volatile Probe = nullptr;

}  // namespace

TEST_F(NoAllocationTest, NoHeapAllocationAfterStartUp) {
    ASSERT_TRUE(InstallCounter());
    Self = this;
    std::vector<std::string> tracks;
    for (int i = 0; i < 24; ++i) tracks.push_back("KX" + std::to_string(i));
    WriteRules("Welcome to the league!", "Please do not vote yet.", 20, "This track is not allowed here.", tracks);

    // Reports with the connection count moving, so welcomes are sent.
    Script.Reports = {MakeState(2, 3, "KX5"), MakeState(4, 6, "KX23"), MakeState(4, 5, "TZ1", kFlagGame),
                      MakeState(4, 5, "TZ2", kFlagFrontEnd)};
    Script.Chat = MakeChat("hello \x93quoted\x94 and \x1b[31m escape");
    Script.NamedChat = MakePacket("MSS", kNamedChatSize);
    PutField(Script.NamedChat, kNameAOffset, "Marta");
    PutField(Script.NamedChat, kNameBOffset, "Team Velor");
    PutField(Script.NamedChat, kNamedTextOffset, "good race");
    Script.Vote = MakeVote(3);
    Script.RaceStart = MakePacket("RST", kRaceStartSize);
    Script.Result = MakePacket("RES", kResultSize);
    Script.Rtp = MakePacket("RTP", kRtpSize);
    Script.MultiStart = MakePacket("MPS", kMultiStartSize);
    Script.MultiStart[kIsHostOffset] = 1;
    PutField(Script.MultiStart, kMultiNameOffset, "Thursday night league");
    Script.MultiEnd = MakePacket("MPE", 600);
    Script.ShortState = MakePacket("STA", kStateSize - 1);
    Script.NoTag = {'A', 'B', 'C', 'D'};
    Script.Unknown = MakePacket("XYZ", 8);
    Script.CorruptChat = MakeChat("x");
    Script.CorruptChat.back() = 'x';

    // Start-up (the window, both settings files) is over by the first
    // cycle's message pump; everything from there on is counted.
    HeadlessScheduleCall(At(kCycleMs), StartCounting, nullptr);
    HeadlessScheduleChar(At(500), 'H');
    HeadlessScheduleChar(At(600), 'S');
    HeadlessScheduleCall(At(700), StepNow, nullptr);
    int code = WinMain(nullptr, 1);
    Counting = false;

    EXPECT_EQ(code, 0);
    EXPECT_EQ(Allocations, 0u) << "heap allocations after start-up";

    // The run did what it was meant to: every kind of traffic went both ways.
    EXPECT_EQ(Seen.Cycle, kCycles);
    EXPECT_EQ(Seen.Received[0], 1);    // HLO
    EXPECT_GE(Seen.Received[1], 10);   // SST, from S and I
    EXPECT_GE(Seen.Received[2], 250);  // ACK
    EXPECT_GE(Seen.Received[3], 40);   // MST: rejects, corrections, typed lines
    EXPECT_GE(Seen.Received[4], 20);   // MTC: welcomes, vote replies, Tab lines
    EXPECT_GE(Seen.Received[5], 10);   // SCH
    EXPECT_GE(Seen.Received[6], 10);   // VTC
    EXPECT_GE(HeadlessPictureCount(), static_cast<uint64_t>(kCycles / 20));
    EXPECT_EQ(HeadlessAboutBoxesOpened(), kCycles / 600);

    // The counter itself works: an allocation made here is seen.
    Counting = true;
    Probe = new std::vector<int>(100);
    Counting = false;
    delete Probe;
    EXPECT_GE(Allocations, 1u);
}
