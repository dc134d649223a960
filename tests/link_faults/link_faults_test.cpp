// The link's failure paths, through the real loop, over a sockets backend
// that fails on command (support/net_faults.cpp) in place of the system's:
// failures that a real system gives only rarely, or only on Windows, and a
// stream of datagrams that never runs dry.
#include <string>
#include <vector>

#include "core/events.h"
#include "frontends/service/service.h"
#include "link/udp_link.h"
#include "support/harness.h"
#include "support/net_faults.h"
#include "support/service_fake.h"
#include "wire/address.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

class LinkFaultsTest : public LoopTest {
protected:
    void SetUp() override {
        FakeNetReset();
        LoopTest::SetUp();
    }
    void TearDown() override {
        LoopTest::TearDown();
        // Every socket of the run, the program's and the harness's, is closed.
        EXPECT_EQ(FakeNetOpenSockets(), 0);
        EXPECT_EQ(FakeNetStrayCleanups(), 0);
    }

    std::vector<std::string> TagsSent() const {
        std::vector<std::string> tags;
        for (const SentDatagram& d : Sent) tags.push_back(d.Tag());
        return tags;
    }
};

// Each way the link can fail to open, and what it leaves: the link as it
// was before H (the socket closed, the sockets library given back), the
// text on the status line, and H working again once the cause is gone.
struct SetupFailure {
    const char* Name;
    NetFault Fault;      // the call that fails once...
    bool FullTable;      // ...or the table of watched sockets is full
    const char* Status;
};

class SetupFailureTest : public LinkFaultsTest, public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(SetupFailureTest, LeavesTheLinkAsBeforeHAndHWorksAgain) {
    const SetupFailure& c = GetParam();
    int libraryUsers = -1;
    int openSockets = -1;
    Check(50, [&] {
        libraryUsers = FakeNetLibraryUsers();
        openSockets = FakeNetOpenSockets();
        if (c.FullTable)
            FakeNetFillWatchTable(true);
        else
            FakeNetFail(c.Fault);
    });
    Keys(100, "H");
    Check(150, [&] {
        EXPECT_STREQ(App.StatusLine, c.Status);
        EXPECT_EQ(App.LinkStatus, LinkStatus::NotStarted);
        EXPECT_EQ(App.LinkSocket, kNoSocket);
        EXPECT_EQ(FakeNetOpenSockets(), openSockets) << "the link's socket is closed";
        EXPECT_EQ(FakeNetLibraryUsers(), libraryUsers) << "the sockets library is given back";
        FakeNetFillWatchTable(false);
    });
    Keys(200, "HS");
    Run(1000);
    EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
    EXPECT_NE(App.LinkSocket, kNoSocket);
    EXPECT_EQ(FakeNetLibraryUsers(), libraryUsers + 1);
    EXPECT_EQ(TagsSent(), (std::vector<std::string>{"HLO", "SST"}));
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, SetupFailureTest,
    ::testing::Values(
        SetupFailure{"StartUp", NetFault::Startup, false, "Init : WSAStartup failed"},
        SetupFailure{"SocketCreation", NetFault::Open, false, "SetupUDPSocket : Error opening socket"},
        SetupFailure{"Bind", NetFault::Bind, false, "SetupUDPSocket : bind failed"},
        SetupFailure{"EventSelection", NetFault::Watch, false, "SetupUDPSocket : WSAEventSelect failed"},
        SetupFailure{"FullTableOfWatchedSockets", NetFault::Watch, true, "SetupUDPSocket : WSAEventSelect failed"}),
    [](const ::testing::TestParamInfo<SetupFailure>& param) { return std::string(param.param.Name); });

// The source filter and the larger receive buffer are asked for when the
// link opens; neither is needed for it to work, so a refusal of either
// leaves the link open, its texts as they were, and the address check in
// place of the filter.
struct Protection {
    const char* Name;
    const char* HostAddress;
    int FilterFailures;
    int BufferFailures;
    bool Filtered;
};

class ProtectionTest : public LinkFaultsTest, public ::testing::WithParamInterface<Protection> {};

TEST_P(ProtectionTest, StrangersAreKeptOutWithOrWithoutIt) {
    const Protection& c = GetParam();
    // Set after start-up: the settings refuse an address that is none, and
    // the link must not rely on that.
    Check(50, [&] {
        CopyText(App.LinkSettings.HostAddress, c.HostAddress);
        FakeNetFail(NetFault::Filter, c.FilterFailures);
        FakeNetFail(NetFault::ReceiveBuffer, c.BufferFailures);
    });
    Keys(100, "H");
    uint32_t host = 0;
    ParseDottedQuad(c.HostAddress, &host);
    Check(150, [&] {
        EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
        EXPECT_STREQ(App.StatusLine, "Press S to connect to Velor");
        EXPECT_EQ(FakeNetFilterOf(App.LinkSocket), c.Filtered ? host : 0u);
        EXPECT_EQ(FakeNetReceiveBufferOf(App.LinkSocket),
                  c.BufferFailures == 0 ? kMaxDatagramsPerCycle * static_cast<int>(kReceiveBufferSize) : 0);
    });
    // The stranger's comes last, so it would show if it were taken.
    PeerSend(500, MakeChat("simulator"));
    StrangerSend(500, MakeChat("stranger"));
    Run(1000);
    EXPECT_STREQ(App.ChatLine, host == NetLoopbackAddress() ? "simulator" : "");
    EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ProtectionTest,
    ::testing::Values(Protection{"BothGranted", "127.0.0.1", 0, 0, true},
                      Protection{"FilterRefused", "127.0.0.1", 1, 0, false},
                      Protection{"BufferRefused", "127.0.0.1", 0, 1, true},
                      Protection{"BothRefused", "127.0.0.1", 1, 1, false},
                      // Nothing to filter to: every datagram is dropped once read.
                      Protection{"HostAddressThatIsNoAddress", "localhost", 0, 0, false}),
    [](const ::testing::TestParamInfo<Protection>& param) { return std::string(param.param.Name); });

// A receive that fails ends the cycle's polling after one try, without
// closing the link or losing the datagram waiting behind it; a send that
// fails is not recorded as sent.
TEST_F(LinkFaultsTest, FailedReceivesAndSendsLeaveTheLinkOpen) {
    Keys(100, "H");
    long receivesBefore = 0;
    Check(500, [&] {
        SendNow(Peer, MakeChat("waiting"));
        FakeNetFail(NetFault::Receive, 3, App.LinkSocket);
        receivesBefore = FakeNetReceiveCalls(App.LinkSocket);
    });
    // Each check runs in the pump of the next whole cycle: here after the
    // polls of 600, 700 and 800.
    Check(750, [&] {
        EXPECT_EQ(FakeNetReceiveCalls(App.LinkSocket) - receivesBefore, 3) << "one try in each of three cycles";
        EXPECT_STREQ(App.ChatLine, "");
        EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
    });
    Check(850, [&] {
        EXPECT_STREQ(App.ChatLine, "waiting");
        EnableEventConsumer(EventConsumer::Journal);
        ResetEvents();
        FakeNetFail(NetFault::Send, 2, App.LinkSocket);
    });
    Keys(1000, "S");  // "HLO" and "SST", both refused
    Keys(1100, "I");
    Check(1150, [&] {
        Event event;
        std::vector<std::string> sent;
        while (TakeEvent(EventConsumer::Journal, &event))
            if (event.Kind == EventKind::Sent) sent.push_back(std::string(event.Data, event.Data + 3));
        EXPECT_EQ(sent, std::vector<std::string>{"SST"});
    });
    Run(1500);
    EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
    EXPECT_EQ(TagsSent(), std::vector<std::string>{"SST"});
}

// A send or receive the system refuses is an event with the system's code
// and words, said once for each new error: again when the error changes,
// or when it comes back after a call of that kind that worked; never once
// a cycle. The status line says nothing of it.
TEST_F(LinkFaultsTest, FailuresAreRecordedOncePerChangeOfError) {
    const auto failSends = [this](int times, int error) {
        FakeNetFail(NetFault::Send, times, App.LinkSocket, error);
        for (int i = 0; i < times; ++i) SendTagPacket("SST", 0);
    };
    const auto failReceives = [this](int cycles, int error) {
        FakeNetFail(NetFault::Receive, cycles, App.LinkSocket, error);
    };
    Keys(100, "H");
    Check(150, [] {
        EnableEventConsumer(EventConsumer::Journal);
        Event drop;
        while (TakeEvent(EventConsumer::Journal, &drop)) {
        }
    });
    Check(1000, [&] {
        failSends(5, 11);  // five alike: one event
        failSends(2, 12);  // another error: one more
    });
    Check(1500, [&] {
        SendTagPacket("SST", 0);
        failSends(1, 12);  // the same again, but after a send that worked
    });
    Check(2000, [&] { failReceives(3, 11); });  // three cycles: one event
    PeerSend(2500, MakeChat("taken"));
    Check(3000, [&] { failReceives(1, 11); });  // after a datagram: again
    Check(3500, [&] { failReceives(1, 11); });  // only "nothing waiting" since: not again
    std::vector<std::string> failures;
    Check(4000, [&] {
        Event event;
        while (TakeEvent(EventConsumer::Journal, &event)) {
            if (event.Kind != EventKind::SendFailed && event.Kind != EventKind::ReceiveFailed) continue;
            EXPECT_EQ(event.Severity, Severity::Error);
            EXPECT_EQ(event.Id, StatusId::None);
            failures.push_back(std::string(event.Kind == EventKind::SendFailed ? "send " : "receive ") +
                               std::to_string(event.Code) + " " +
                               std::string(reinterpret_cast<const char*>(event.Data), event.Length));
        }
    });
    Run(4200);
    EXPECT_EQ(failures, (std::vector<std::string>{"send 11 fake error 11", "send 12 fake error 12",
                                                  "send 12 fake error 12", "receive 11 fake error 11",
                                                  "receive 11 fake error 11"}));
    EXPECT_STREQ(App.ChatLine, "taken");
    EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
    EXPECT_STREQ(App.StatusLine, "Press S to connect to Velor");
}

// Unattended, a socket that keeps failing is journaled: one error line for
// each new reason, not one a cycle or a send.
TEST_F(LinkFaultsTest, TheServiceJournalsASocketThatKeepsFailing) {
    FakeServiceReset(1797343200000, Start);
    FakeNotifySetWatchdogUsec(0);
    NetClose(TakeListenPort());
    // Every send fails from the start: the greeting, then each keep-alive.
    FakeNetFail(NetFault::Send, 1000, kNoSocket, 11);
    Check(35000, [] { FakeNetFail(NetFault::Send, 0); });
    Check(36000, [] { FakeNetFail(NetFault::Receive, 20, App.LinkSocket, 12); });
    ServiceConfig config;
    config.UnderJournal = true;
    ServiceConfigure(config);
    Repeat(0, FakeServiceCycleFromPump);
    EXPECT_EQ(Run(40000), 0);
    std::vector<std::string> failures;
    for (const std::string& line : FakeServiceOutputLines())
        if (line.find("failed") != std::string::npos) failures.push_back(line);
    EXPECT_EQ(failures, (std::vector<std::string>{R"(<3>link send-failed error=11 reason="fake error 11")",
                                                  R"(<3>link receive-failed error=12 reason="fake error 12")"}));
    EXPECT_EQ(TagsSent(), (std::vector<std::string>{"ACK", "ACK"})) << "the keep-alives after the fault";
}

// A sender faster than Tarvik reads, from the simulator or from a
// stranger: the receive never says "nothing waiting". Each cycle takes
// kMaxDatagramsPerCycle and goes on, so keys, refreshes and the exit keep
// the times they have without the stream.
TEST_F(LinkFaultsTest, EndlessStreamCannotHoldTheLoop) {
    const struct {
        const char* Name;
        const char* Source;  // null: no stream
        const char* Chat;    // the chat line afterwards
    } cases[] = {{"no stream", nullptr, ""}, {"from the simulator", "127.0.0.1", "flood"},
                 {"from a stranger", "127.0.0.2", ""}};
    std::vector<uint32_t> calmPaints;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        uint32_t source = 0;
        if (c.Source != nullptr) ParseDottedQuad(c.Source, &source);
        Keys(100, "H");
        std::vector<long> perCycle;
        long last = -1;
        if (c.Source != nullptr) Check(300, [&] { FakeNetEndlessStream(ListenPort, MakeChat("flood"), source); });
        Repeat(300, [&] {
            const long now = FakeNetReceiveCalls(App.LinkSocket);
            if (last >= 0) perCycle.push_back(now - last);
            last = now;
            return true;
        });
        Keys(2000, "Tok\r");
        EXPECT_EQ(Run(4500), 0);
        FakeNetEndlessStream(0, {}, 0);

        ASSERT_GT(perCycle.size(), 40u);
        const long expected = c.Source != nullptr ? kMaxDatagramsPerCycle : 1;
        for (size_t i = 0; i < perCycle.size(); ++i) EXPECT_EQ(perCycle[i], expected) << "cycle " << i;
        EXPECT_STREQ(App.ChatLine, c.Chat);
        ASSERT_EQ(ChatTextsSent(), std::vector<std::string>{"ok"});
        EXPECT_EQ(SentWithTag("MST")[0].Tick, At(2400));  // sent in the Enter's cycle
        std::vector<uint32_t> paints;
        for (uint64_t i = 0; i < HeadlessPictureCount(); ++i) paints.push_back(HeadlessPictureAt(i)->Tick - Start);
        if (c.Source == nullptr)
            calmPaints = paints;
        else
            EXPECT_EQ(paints, calmPaints);
    }
}

}  // namespace
