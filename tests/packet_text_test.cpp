// Packets written down as one line each, as velorsim's log and the
// service's journal write them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "wire/packet_text.h"
#include "wire/packets.h"

namespace {

// Returns the line DescribePacket writes into a buffer of `size` chars, read up to its 0 byte,
// which must therefore lie inside the buffer. The check ties the returned length to that 0 byte,
// so a wrong count fails in each case that comes through here.
std::string Describe(const Bytes& packet, size_t size = kPacketTextWidth) {
    std::vector<char> out(size);
    const size_t length = DescribePacket(packet.data(), packet.size(), out.data(), out.size());
    EXPECT_EQ(std::string(out.data()).size(), length);
    return out.data();
}

TEST(PacketText, EveryKindIsWrittenWithItsFields) {
    Bytes hello(kHelloSize);
    BuildHello(hello, 29999, "s3cret");
    Bytes keystroke(kSendCharSize);
    BuildSendChar(keystroke, 97, kModifierShift | kModifierCtrl);
    Bytes conn(kConnMessageSize);
    BuildConnMessage(conn, 3, "Not yet");
    Bytes value(kTagPacketSize);
    BuildTagPacket(value, "SST", 7);
    // Put together field by field at its offsets, not with BuildNamedChat, so the expected line
    // depends on the offsets alone.
    Bytes named = MakePacket("MSS", kNamedChatSize);
    PutField(named, kNameAOffset, "Ana");
    PutField(named, kNameBOffset, "Bo");
    PutField(named, kNamedTextOffset, "gg");
    Bytes multi = MakePacket("MPS", kMultiStartSize);
    multi[kIsHostOffset] = 1;
    PutField(multi, kMultiNameOffset, "Night");

    const std::vector<std::pair<Bytes, std::string>> cases = {
        {hello, "HLO port=29999"},
        {MakePacket("ACK", kTagPacketSize), "ACK"},
        {value, "SST value=7"},
        {keystroke, "SCH code=97 modifiers=3"},
        {conn, "MTC conn=3 text=\"Not yet\""},
        {MakeState(2, 3, "KX1", kFlagGame | kFlagFrontEnd | (1u << 9) | (1u << 12), 1, 2, 10, 5),
         "STA players=2 conns=3 finished=1 race=qual qual=10 laps=5 track=\"KX1\" flags=game,front_end,multi,bit12"},
        {MakeState(0, 1, "", 0, 0, 7), "STA players=0 conns=1 finished=0 race=7 qual=0 laps=0 track=\"\" flags=none"},
        {MakeChat("hello"), "MSO text=\"hello\""},
        {named, "MSS name_a=\"Ana\" name_b=\"Bo\" text=\"gg\""},
        {MakeVote(4), "VTN conn=4"},
        {MakePacket("RST", kRaceStartSize), "RST"},
        {multi, "MPS host=1 name=\"Night\""},
        {MakePacket("MPE", 600), "MPE size=600"},
        {MakePacket("STA", 27), "STA size=27 invalid, expected 28"},
        {MakePacket("XYZ", 8), "XYZ size=8 unknown"},
        {Bytes{'A', 'B'}, "??? size=2 hex=4142"},
        {Bytes{'s', 't', 'a', 0}, "??? size=4 hex=73746100"},
    };
    for (const auto& [packet, expected] : cases) EXPECT_EQ(Describe(packet), expected);
}

TEST(PacketText, ThePasswordIsNeverWritten) {
    Bytes hello(kHelloSize);
    BuildHello(hello, 1, "s3cret");
    // Searches the whole line instead of comparing it, so the check holds however the rest of the
    // HLO line is laid out.
    EXPECT_EQ(Describe(hello).find("s3cret"), std::string::npos);
}

// Received text cannot steer a terminal or start a line of its own.
TEST(PacketText, ReceivedTextIsQuotedAndInert) {
    // Control bytes come out as \xNN, and a quote or backslash gets a backslash before it. Bytes
    // above 127 are taken as Windows-1252 and written as UTF-8: 0xE9 becomes C3 A9 and 0x80
    // becomes E2 82 AC. 0x81 has no character there, so it is escaped like a control byte.
    const std::string hostile = "gg\n\nLINK LOST \x1b[2J\"q\\\x81\xe9\x80";
    EXPECT_EQ(Describe(MakeChat(hostile.c_str())),
              "MSO text=\"gg\\x0A\\x0ALINK LOST \\x1B[2J\\\"q\\\\\\x81\xc3\xa9\xe2\x82\xac\"");
}

TEST(PacketText, ALineTooLongIsCutBetweenPieces) {
    // A buffer of 40 holds 39 chars and the 0 byte. `MSO text="` takes 10, and each \x01 needs
    // four, so seven escapes fill 28 of the 29 left. A cut made by length alone would put a lone
    // backslash in the last place.
    const std::string line = Describe(MakeChat(std::string(120, '\x01').c_str()), 40);
    EXPECT_LE(line.size(), 39u);
    // Never half an escape: every backslash starts a whole \xNN.
    for (size_t at = line.find('\\'); at != std::string::npos; at = line.find('\\', at + 1))
        EXPECT_LE(at + 4, line.size()) << line;
}

}  // namespace

// Returns the members alone, with no braces around them, as AppendPacketJson leaves them in the
// buffer behind `line`.
std::string DescribeJson(const Bytes& packet) {
    std::vector<char> out(kPacketTextWidth);
    LineWriter line(out.data(), out.size());
    AppendPacketJson(line, packet.data(), packet.size());
    return out.data();
}

// The journal's JSON form names the same fields, typed: numbers bare,
// words and texts quoted, the flags an array.
TEST(PacketText, JsonMembersForEveryShapeOfPacket) {
    Bytes hello(kHelloSize);
    BuildHello(hello, 29999, "s3cret");
    Bytes value(kTagPacketSize);
    BuildTagPacket(value, "SST", 7);
    Bytes conn(kConnMessageSize);
    BuildConnMessage(conn, 3, "Not yet");
    Bytes named = MakePacket("MSS", kNamedChatSize);
    PutField(named, kNameAOffset, "Ana");
    PutField(named, kNameBOffset, "Bo");
    PutField(named, kNamedTextOffset, "gg");

    // A race state without a word stays a bare number, 7, where a known one is a quoted word, so a
    // reader of "race" meets both types. No flags gives an empty array, not the word "none" of the
    // plain line.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {hello, R"("tag":"HLO","port":29999)"},
        {MakePacket("ACK", kTagPacketSize), R"("tag":"ACK")"},
        {value, R"("tag":"SST","value":7)"},
        {conn, R"("tag":"MTC","conn":3,"text":"Not yet")"},
        {MakeState(2, 3, "KX1", kFlagGame | (1u << 9) | (1u << 12), 1, 2, 10, 5),
         R"("tag":"STA","players":2,"conns":3,"finished":1,"race":"qual","qual":10,"laps":5,"track":"KX1","flags":["game","multi","bit12"])"},
        {MakeState(0, 1, "", kFlagFrontEnd, 0, 7),
         R"("tag":"STA","players":0,"conns":1,"finished":0,"race":7,"qual":0,"laps":0,"track":"","flags":["front_end"])"},
        {MakeState(0, 1, "KX1"),
         R"("tag":"STA","players":0,"conns":1,"finished":0,"race":"none","qual":0,"laps":0,"track":"KX1","flags":[])"},
        {named, R"("tag":"MSS","name_a":"Ana","name_b":"Bo","text":"gg")"},
        {MakePacket("MPE", 600), R"("tag":"MPE","size":600)"},
        {MakePacket("STA", 27), R"("tag":"STA","size":27,"invalid":true,"expected":28)"},
        {MakePacket("XYZ", 8), R"("tag":"XYZ","size":8,"unknown":true)"},
        {Bytes{'A', 'B'}, R"("tag":"???","size":2,"hex":"4142")"},
    };
    for (const auto& [packet, expected] : cases) EXPECT_EQ(DescribeJson(packet), expected);
    // The JSON form is written by a different call from the plain line, so the password needs its
    // own check here.
    EXPECT_EQ(DescribeJson(hello).find("s3cret"), std::string::npos);
}

// A JSON reader gets back the same inert text the plain line shows:
// no control character, and a backslash always begins \\ or \xNN.
TEST(PacketText, JsonTextIsInertOnceDecoded) {
    // The text is escaped twice: a line feed becomes \x0A and then \\x0A in JSON, and the
    // backslash before the letter n ends up as four, so decoding cannot turn it into a line break.
    // A quote gets only JSON's own backslash and is bare again once decoded. The UTF-8 bytes
    // expected at the end stand in an ordinary literal because a raw one would not read their
    // escapes.
    const std::string hostile = "gg\n\"q\"\\n\x1b[2J\x81\xe9\x80";
    EXPECT_EQ(DescribeJson(MakeChat(hostile.c_str())),
              R"("tag":"MSO","text":"gg\\x0A\"q\"\\\\n\\x1B[2J\\x81)"
              "\xc3\xa9\xe2\x82\xac\"");
}
