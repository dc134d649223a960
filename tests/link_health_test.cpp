// The link's health as the terminal's bar shows it, through the real loop
// in virtual time: no link, open, waiting for the first answer, the hint
// after 10 s without one, and the age of the last datagram.
#include <string>
#include <vector>

#include "console/link_health.h"
#include "platform/clock.h"
#include "support/harness.h"

namespace {

class LinkHealthTest : public LoopTest {
protected:
    struct Step {
        uint32_t At;
        const char* Health;
    };
    // Checks the text from the pump of the cycle at each step's time (the
    // cycles fall on every 100 ms), after that cycle's keys.
    void Expect(const std::vector<Step>& steps, uint32_t runUntil) {
        for (const Step& step : steps) {
            Check(step.At, [step] {
                char health[kLinkHealthWidth];
                FormatLinkHealth(health, sizeof health, GetTick());
                EXPECT_STREQ(health, step.Health) << "at " << step.At;
            });
        }
        Run(runUntil);
    }
};

}  // namespace

TEST_F(LinkHealthTest, FromNoLinkToTheAgeOfTheLastDatagram) {
    Keys(100, "H");
    Key(1000, 'S');                    // "HLO" leaves in the cycle at 1000
    PeerSend(13000, MakeState(1, 1));  // taken at 13100
    Expect({{0, "no link"},
            {500, "link open"},
            {1000, "waiting for the first answer"},
            {10900, "waiting for the first answer"},
            {11000, "no answer for 10 s: check address, ports, password"},
            {13000, "no answer for 12 s: check address, ports, password"},
            {13100, "last datagram 0 s ago"},
            {16100, "last datagram 3 s ago"},
            {13100 + 130000, "last datagram 2 min ago"}},
           13100 + 130100);
}

TEST_F(LinkHealthTest, AnotherSWaitsForItsOwnAnswer) {
    // Heard from, then S again: the earlier datagram does not answer it.
    Keys(100, "HS");
    PeerSend(500, MakeChat("hi"));  // taken at 600
    Key(5000, 's');
    Expect({{4900, "last datagram 4 s ago"},
            {5000, "last datagram 4 s ago"},
            {15000, "no answer for 10 s: check address, ports, password"}},
           15100);
}

TEST_F(LinkHealthTest, ARefusedDatagramIsNoAnswer) {
    // From the simulator's address, but refused: a program that answers
    // with garbage (or another program on that port) has not answered.
    Keys(100, "HS");
    PeerSend(1000, MakePacket("STA", 27));    // too short: "INVALID STA"
    PeerSend(2000, Bytes{'X', 'Y'});          // no packet at all: "INVALID PACKET"
    PeerSend(3000, [] { Bytes p = MakeChat("x"); p.back() = 'x'; return p; }());  // "CORRUPTED MSO"
    PeerSend(12000, MakePacket("XYZ", 8));    // a kind Tarvik does not use: taken, and an answer
    Expect({{1100, "waiting for the first answer"},
            {3100, "waiting for the first answer"},
            {11000, "no answer for 10 s: check address, ports, password"},
            {12100, "last datagram 0 s ago"}},
           12200);
}

TEST_F(LinkHealthTest, NoLinkWhenTheSettingsFailed) {
    WriteFile("orvane_cfg.txt", "Listen port\n0\n");
    Keys(100, "HS");
    Expect({{1000, "no link"}}, 1100);
}
