/*
 * Checks the packet builders against bytes laid out by hand, then the readers against the
 * builders. The byte table matters because a round trip alone would pass if a builder and its
 * reader shared the same wrong offset. Later tests give the readers what the builders do not
 * produce, such as filler in uninterpreted bytes, spans cut short and a last byte that is not 0.
 * Each test makes its own packets and shares no state with the others, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/harness.h"
#include "wire/packets.h"

namespace {

using Builder = std::function<void(ByteSpan)>;

// The bytes of a packet as the protocol lays them out, written with the
// offsets of the protocol's tables rather than the names of packets.h: a
// zero-filled packet of `size` with its tag, and `pieces` at their offsets.
struct Piece {
    // Counted from the start of the packet, tag included, so the first byte after the tag is at 4.
    size_t Offset;
    // A piece with a 0 byte inside needs the constructor that takes a length, as in
    // std::string("\x01\x00\x05", 3); a plain literal would end at the 0. Inside this struct the
    // name hides the type Bytes.
    std::string Bytes;
};
Bytes Layout(const char* tag, size_t size, std::vector<Piece> pieces = {}) {
    Bytes packet(size, 0);
    // Copies three letters only; the fourth byte of the tag is the 0 already there from the fill.
    std::memcpy(packet.data(), tag, 3);
    // at() throws if a piece runs past `size`, so a mistake in a table entry fails the test
    // instead of writing outside the packet. Where pieces overlap, the later one wins.
    for (const Piece& piece : pieces)
        for (size_t i = 0; i < piece.Bytes.size(); ++i) packet.at(piece.Offset + i) = static_cast<uint8_t>(piece.Bytes[i]);
    return packet;
}

std::string Repeat(size_t count, char c) {
    return std::string(count, c);
}

// A builder's packet, written into a buffer of 0xCC bytes with room to
// spare: what it leaves past the packet's size must stay untouched.
Bytes Built(const Builder& build, size_t size) {
    // The fill also works inside the packet: a byte the builder forgets to clear stays 0xCC and
    // differs from the 0 that Layout expects.
    Bytes buffer(size + 3, 0xCC);
    // The span includes the three spare bytes, so a builder with a fixed size must go by that size
    // and not by the length of the span.
    build(ByteSpan(buffer));
    for (size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xCC) << "byte " << i << " past the packet";
    // Cut only after the spare bytes have been checked, so that the result compares equal to a
    // packet of exactly `size`.
    buffer.resize(size);
    return buffer;
}

}  // namespace

// Every builder byte for byte, at the edges of its fields: texts that fit,
// texts cut to the field (keeping their 0 byte where the protocol wants
// one), numbers little-endian, and every byte no field covers left 0.
TEST(Packets, EveryBuilderByteForByte) {
    struct Case {
        const char* Name;
        Builder Build;
        // Given as plain numbers, like the offsets in Expected, so that a changed size constant in
        // packets.h fails here.
        size_t Size;
        Bytes Expected;
    };
    // Two kinds of text field are covered. Passwords, chat texts and messages keep a 0 byte, so 16
    // chars are cut to 15 and 64 to 63; tracks, names and the multi name may fill their field, 8,
    // 24 and 32 chars with no 0 after them. Numbers go low byte first: port 0x7531 is 31 75. A
    // modifier of 0xFC has neither of the two low bits that are kept, so its byte is 0. MPE has no
    // size of its own and fills the span it is given, hence first(5).
    const Case cases[] = {
        {"HelloPortOneEmptyPassword", [](ByteSpan out) { BuildHello(out, 1, ""); }, 24,
         Layout("HLO", 24, {{4, std::string("\x01\x00\x05", 3)}})},
        {"HelloPortLittleEndian", [](ByteSpan out) { BuildHello(out, 0x7531, "fifteen-chars!!"); }, 24,
         Layout("HLO", 24, {{4, "\x31\x75\x05"}, {8, "fifteen-chars!!"}})},
        {"HelloPasswordCutTo15", [](ByteSpan out) { BuildHello(out, 1, "sixteen-chars!!!"); }, 24,
         Layout("HLO", 24, {{4, std::string("\x01\x00\x05", 3)}, {8, "sixteen-chars!!"}})},
        {"KeepAlive", [](ByteSpan out) { BuildTagPacket(out, "ACK", 0); }, 8, Layout("ACK", 8)},
        {"TagValueLittleEndian", [](ByteSpan out) { BuildTagPacket(out, "VTC", 0x01020304); }, 8,
         Layout("VTC", 8, {{4, "\x04\x03\x02\x01"}})},
        {"KeystrokeShiftAndCtrl", [](ByteSpan out) { BuildSendChar(out, 97, kModifierShift | kModifierCtrl); }, 8,
         Layout("SCH", 8, {{4, "a\x03"}})},
        {"KeystrokeOtherModifierBitsDropped", [](ByteSpan out) { BuildSendChar(out, 0xE9, 0xFC); }, 8,
         Layout("SCH", 8, {{4, "\xE9"}})},
        {"ChatSendCutTo63", [](ByteSpan out) { BuildChatSend(out, Repeat(70, 'q').c_str()); }, 68,
         Layout("MST", 68, {{4, Repeat(63, 'q')}})},
        {"ConnMessage", [](ByteSpan out) { BuildConnMessage(out, 3, "hi"); }, 72, Layout("MTC", 72, {{4, "\x03"}, {8, "hi"}})},
        {"ConnMessageCutTo63", [](ByteSpan out) { BuildConnMessage(out, 255, Repeat(64, 'z').c_str()); }, 72,
         Layout("MTC", 72, {{4, "\xFF"}, {8, Repeat(63, 'z')}})},
        {"StateEveryField",
         [](ByteSpan out) { BuildStateReport(out, MakeReport(4, 5, "KX1R", 0x0301, 2, 3, 7, 12)); }, 28,
         Layout("STA", 28, {{8, "\x01\x03"}, {12, "\x04\x05\x02\x03\x07\x0C"}, {20, "KX1R"}})},
        {"StateTrackFillsItsField",
         [](ByteSpan out) { BuildStateReport(out, MakeReport(0, 0, "ABCDEFGH", 0, 0, 0, 0, 0)); }, 28,
         Layout("STA", 28, {{20, "ABCDEFGH"}})},
        {"ChatCutTo127", [](ByteSpan out) { BuildChat(out, Repeat(200, 'm').c_str()); }, 132,
         Layout("MSO", 132, {{4, Repeat(127, 'm')}})},
        {"NamedChatNamesFillTheirFields",
         [](ByteSpan out) { BuildNamedChat(out, Repeat(30, 'a').c_str(), Repeat(24, 'b').c_str(), Repeat(70, 't').c_str()); },
         116, Layout("MSS", 116, {{4, Repeat(24, 'a')}, {28, Repeat(24, 'b')}, {52, Repeat(63, 't')}})},
        {"Vote", [](ByteSpan out) { BuildVote(out, 7); }, 8, Layout("VTN", 8, {{4, "\x07"}})},
        {"RaceStart", [](ByteSpan out) { BuildRaceStart(out); }, 20, Layout("RST", 20)},
        {"Result", [](ByteSpan out) { BuildResult(out); }, 108, Layout("RES", 108)},
        {"Rtp", [](ByteSpan out) { BuildRtp(out); }, 8, Layout("RTP", 8)},
        {"MultiStartNameFillsItsField", [](ByteSpan out) { BuildMultiStart(out, 1, Repeat(40, 'N').c_str()); }, 40,
         Layout("MPS", 40, {{4, "\x01"}, {8, Repeat(32, 'N')}})},
        {"MultiEndAnySize", [](ByteSpan out) { BuildMultiEnd(out.first(5)); }, 5, Layout("MPE", 5)},
    };
    for (const Case& c : cases) EXPECT_EQ(Built(c.Build, c.Size), c.Expected) << c.Name;
}

// Each kind of the protocol's table has a builder, and what it builds is
// that kind at its size.
TEST(Packets, EveryKindHasABuilderThatMakesIt) {
    // Matched to kPacketKinds by tag, so the order of the entries does not matter.
    const struct {
        const char* Tag;
        Builder Build;
    } builders[] = {
        {"HLO", [](ByteSpan out) { BuildHello(out, 1, "pw"); }},
        {"SST", [](ByteSpan out) { BuildTagPacket(out, "SST", 0); }},
        {"ACK", [](ByteSpan out) { BuildTagPacket(out, "ACK", 0); }},
        {"VTC", [](ByteSpan out) { BuildTagPacket(out, "VTC", 0); }},
        {"SCH", [](ByteSpan out) { BuildSendChar(out, 'a', 0); }},
        {"MST", [](ByteSpan out) { BuildChatSend(out, "hi"); }},
        {"MTC", [](ByteSpan out) { BuildConnMessage(out, 1, "hi"); }},
        {"STA", [](ByteSpan out) { BuildStateReport(out, StateReport{}); }},
        {"MSO", [](ByteSpan out) { BuildChat(out, "hi"); }},
        {"MSS", [](ByteSpan out) { BuildNamedChat(out, "a", "b", "hi"); }},
        {"VTN", [](ByteSpan out) { BuildVote(out, 1); }},
        {"RST", [](ByteSpan out) { BuildRaceStart(out); }},
        {"RES", [](ByteSpan out) { BuildResult(out); }},
        {"RTP", [](ByteSpan out) { BuildRtp(out); }},
        {"MPS", [](ByteSpan out) { BuildMultiStart(out, 0, "n"); }},
        {"MPE", [](ByteSpan out) { BuildMultiEnd(out.first(kTagSize)); }},
    };
    // Walks the protocol's table, not the list above, so a kind added there without an entry here
    // fails.
    for (const PacketKind& kind : kPacketKinds) {
        const Builder* build = nullptr;
        for (const auto& b : builders)
            if (std::strcmp(b.Tag, kind.Tag) == 0) build = &b.Build;
        // ASSERT, because the lines below go through the pointer.
        ASSERT_NE(build, nullptr) << kind.Tag << " has no builder";
        // Size 0 marks a kind without a fixed size; it is built as a bare tag, which is why the
        // MPE entry above takes first(kTagSize).
        const size_t size = kind.Size != 0 ? kind.Size : kTagSize;
        const Bytes packet = Built(*build, size);
        // Compares addresses: the lookup must return this very entry of the table, not an equal
        // one.
        EXPECT_EQ(FindPacketKind(packet), &kind) << kind.Tag;
        EXPECT_TRUE(FitsKind(kind, packet.size())) << kind.Tag;
    }
}

// What a builder writes, its reader reads back: every value of every
// field, texts cut as the builder cuts them.
TEST(Packets, EveryReaderReadsWhatItsBuilderWrote) {
    const std::string high = "\xC9t\xE9 \x80\xFF";  // Windows-1252 bytes above 127
    // 63 and 64 chars lie on either side of the cut in a 64-byte field that keeps its 0 byte, and
    // 200 is longer than any of the text fields. `high` must come back byte for byte, since
    // readers do not convert it to UTF-8.
    const std::vector<std::string> texts = {"", "hi", high, Repeat(63, 'x'), Repeat(64, 'y'), Repeat(200, 'z')};
    // `most` is the field's width less one where a 0 byte is kept, and the full width where the
    // text may fill the field. A text shorter than `most` comes back whole.
    const auto cut = [](const std::string& text, size_t most) { return text.substr(0, most); };

    for (uint16_t port : {uint16_t{0}, uint16_t{1}, uint16_t{29999}, uint16_t{65535}}) {
        for (const std::string& password : texts) {
            Bytes packet(kHelloSize);
            BuildHello(packet, port, password.c_str());
            const Hello hello = ReadHello(packet);
            EXPECT_EQ(hello.Port, port);
            EXPECT_EQ(hello.Options, kHelloOptions);
            EXPECT_EQ(hello.Password, cut(password, kPasswordWidth - 1));
        }
    }
    for (const char* tag : {"SST", "ACK", "VTC"}) {
        // The values with the top bit set would show a sign extension or a lost high byte.
        for (uint32_t value : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
            Bytes packet(kTagPacketSize);
            BuildTagPacket(packet, tag, value);
            EXPECT_TRUE(HasTag(packet, tag));
            EXPECT_EQ(ReadTagValue(packet), value);
        }
    }
    for (uint8_t code : {uint8_t{0}, uint8_t{'a'}, uint8_t{255}}) {
        // Stops at 3 because the builder drops the other modifier bits, so a higher value would
        // not read back as it was given.
        for (uint8_t modifiers = 0; modifiers < 4; ++modifiers) {
            Bytes packet(kSendCharSize);
            BuildSendChar(packet, code, modifiers);
            const Keystroke key = ReadSendChar(packet);
            EXPECT_EQ(key.Code, code);
            EXPECT_EQ(key.Modifiers, modifiers);
        }
    }
    for (const std::string& text : texts) {
        Bytes chat(kChatSendSize);
        BuildChatSend(chat, text.c_str());
        EXPECT_EQ(ReadChatSend(chat).Text, cut(text, kOutgoingTextWidth - 1));
        for (uint8_t conn : {uint8_t{0}, uint8_t{1}, uint8_t{255}}) {
            Bytes message(kConnMessageSize);
            BuildConnMessage(message, conn, text.c_str());
            EXPECT_EQ(ReadConnMessage(message).ConnId, conn);
            EXPECT_EQ(ReadConnMessage(message).Text, cut(text, kOutgoingTextWidth - 1));
        }
        Bytes received(kChatSize);
        BuildChat(received, text.c_str());
        EXPECT_EQ(ReadChat(received).Text, cut(text, kChatTextWidth - 1));
        // Holds even for the 200-char text: the builder cuts it to 127, which leaves the last byte
        // 0.
        EXPECT_FALSE(ReadChat(received).Corrupted);
        Bytes named(kNamedChatSize);
        // NameB differs from NameA on purpose. When a long text fills NameA with no 0 byte, a
        // reader running on into the next field would add `high` to it.
        BuildNamedChat(named, text.c_str(), high.c_str(), text.c_str());
        const NamedChatMessage read = ReadNamedChat(named);
        EXPECT_EQ(read.NameA, cut(text, kNameWidth));
        EXPECT_EQ(read.NameB, high);
        EXPECT_EQ(read.Text, cut(text, kNamedTextWidth - 1));
        EXPECT_FALSE(read.Corrupted);
        // 0x80 shows that any nonzero byte counts as host, not just 1 or a set low bit.
        for (uint8_t isHost : {uint8_t{0}, uint8_t{1}, uint8_t{0x80}}) {
            Bytes multi(kMultiStartSize);
            BuildMultiStart(multi, isHost, text.c_str());
            EXPECT_EQ(ReadMultiStart(multi).IsHost, isHost != 0);
            EXPECT_EQ(ReadMultiStart(multi).Name, cut(text, kMultiNameWidth));
        }
    }
    // All fields at 0, all at their largest with a track that fills its 8 bytes, and then a report
    // whose fields mostly differ, so that two swapped fields would show.
    for (const StateReport& report :
         {StateReport{}, MakeReport(255, 255, "ABCDEFGH", 0xFFFF, 255, 255, 255, 255), MakeReport(4, 5, "kx1", 0x0201, 2, 1, 7, 12)}) {
        Bytes packet(kStateSize);
        BuildStateReport(packet, report);
        const StateReport read = ReadStateReport(packet);
        EXPECT_EQ(read.StateFlags, report.StateFlags);
        EXPECT_EQ(read.NumPlayers, report.NumPlayers);
        EXPECT_EQ(read.NumConns, report.NumConns);
        EXPECT_EQ(read.NumFinished, report.NumFinished);
        EXPECT_EQ(read.RaceState, report.RaceState);
        EXPECT_EQ(read.Qual, report.Qual);
        EXPECT_EQ(read.Laps, report.Laps);
        EXPECT_STREQ(read.Track, report.Track);
    }
    for (uint8_t conn : {uint8_t{0}, uint8_t{3}, uint8_t{255}}) {
        Bytes packet(kVoteSize);
        BuildVote(packet, conn);
        EXPECT_EQ(ReadVoteConn(packet), conn);
    }
}

TEST(Packets, StateReportFieldsIgnoreTheUninterpretedBytes) {
    // The 9s lie in bytes 4 to 7, 10 to 11 and 18 to 19, between the fields, and must not reach
    // any value: the flags are 01 03, so 0x0301 and nothing more. The ZZZ after the track's 0 byte
    // must be ignored as well.
    Bytes state = Layout("STA", 28, {{4, "\x09\x09\x09\x09"}, {8, "\x01\x03\x09\x09\x04\x05\x02\x03\x07\x0C\x09\x09"},
                                     {20, std::string("KX1R\0ZZZ", 8)}});
    StateReport report = ReadStateReport(state);
    EXPECT_EQ(report.StateFlags, 0x0301);
    EXPECT_EQ(report.NumPlayers, 4);
    EXPECT_EQ(report.NumConns, 5);
    EXPECT_EQ(report.NumFinished, 2);
    EXPECT_EQ(report.RaceState, 3);
    EXPECT_EQ(report.Qual, 7);
    EXPECT_EQ(report.Laps, 12);
    EXPECT_STREQ(report.Track, "KX1R");

    // Fills the field to the packet's last byte, so the reader has to stop at the width and add
    // the 0 byte itself.
    for (size_t i = 20; i < 28; ++i) state[i] = 'A';  // a track field with no 0 byte
    EXPECT_STREQ(ReadStateReport(state).Track, "AAAAAAAA");
}

// A reader never reads past its span: fields beyond a short one read as
// 0 or empty, and a text ends where the span does.
TEST(Packets, ReadersOfAShortSpanStayInsideIt) {
    const Bytes full = [] {
        Bytes packet(kStateSize);
        BuildStateReport(packet, MakeReport(4, 5, "KX1", 0x0101, 2, 1, 7, 12));
        return packet;
    }();
    // The span ends just after NumConns: the first two counts are read, while NumFinished, in the
    // next byte, gives 0 although the full packet holds 2 there.
    const StateReport cut = ReadStateReport(ConstByteSpan(full).first(kNumConnsOffset + 1));
    EXPECT_EQ(cut.NumPlayers, 4);
    EXPECT_EQ(cut.NumConns, 5);
    EXPECT_EQ(cut.NumFinished, 0);
    EXPECT_STREQ(cut.Track, "");
    // Two of the track's three letters are inside the span, so the text is cut there and still
    // ends in a 0 byte.
    EXPECT_STREQ(ReadStateReport(ConstByteSpan(full).first(kTrackOffset + 2)).Track, "KX");
    EXPECT_STREQ(ReadChat(ConstByteSpan(full).first(0)).Text, "");
    EXPECT_EQ(ReadVoteConn(ConstByteSpan(full).first(4)), 0);
}

// The simulator leaves the last byte of a chat text field 0; a packet
// whose last byte is not is corrupted, whatever the rest says.
TEST(Packets, ChatWithoutItsLastZeroIsCorrupted) {
    Bytes chat(kChatSize);
    BuildChat(chat, "dropped");
    // "dropped" has its own 0 byte long before this one, so the text alone looks whole; only the
    // field's last byte decides.
    chat.back() = 'x';
    EXPECT_TRUE(ReadChat(chat).Corrupted);
    Bytes named(kNamedChatSize);
    BuildNamedChat(named, "A", "B", "T");
    named.back() = 1;
    EXPECT_TRUE(ReadNamedChat(named).Corrupted);
}

TEST(Packets, ChatLineOfEachChatPacket) {
    const std::string a24(24, 'a'), b24(24, 'b'), t63(63, 't');
    Bytes chat(kChatSize), named(kNamedChatSize), full(kNamedChatSize), empty(kNamedChatSize), vote(kVoteSize);
    BuildChat(chat, "gg\nwp");
    BuildNamedChat(named, "Anna", "Bert", "go go");
    BuildNamedChat(full, a24.c_str(), b24.c_str(), t63.c_str());
    BuildNamedChat(empty, "", "", "");
    BuildVote(vote, 1);
    // Size is the room in the output with its 0 byte: 8 leaves seven chars, just "Anna / ". The
    // separators are written even when the names and the text are empty.
    const struct {
        Bytes Packet;
        size_t Size;
        bool Chat;
        std::string Line;
    } cases[] = {
        {chat, 256, true, "gg\nwp"},
        {named, 256, true, "Anna / Bert : go go"},
        // Full names without a 0 byte end at their field, not in the next.
        {full, 256, true, a24 + " / " + b24 + " : " + t63},
        {empty, 256, true, " /  : "},
        {named, 8, true, "Anna / "},  // cut to fit
        {vote, 256, false, ""},
    };
    for (const auto& c : cases) {
        // Filled with X so that a missing 0 byte shows. The vote case also relies on it:
        // FormatChatLine returns false there but must still leave an empty string in the buffer.
        std::vector<char> out(c.Size, 'X');
        EXPECT_EQ(FormatChatLine(c.Packet, out.data(), out.size()), c.Chat) << c.Line;
        EXPECT_EQ(std::string(out.data()), c.Line);
    }
}

TEST(Packets, TagNeedsTheZeroByte) {
    const uint8_t good[4] = {'S', 'T', 'A', 0};
    const uint8_t bad[4] = {'S', 'T', 'A', 'X'};
    const uint8_t lower[4] = {'s', 't', 'a', 0};
    EXPECT_TRUE(HasTag(good, "STA"));
    EXPECT_FALSE(HasTag(bad, "STA"));
    EXPECT_FALSE(HasTag(lower, "STA"));
    // The three letters match, but the span ends before the 0 byte, so it is no tag, even though
    // that byte follows in the array.
    EXPECT_FALSE(HasTag(std::span<const uint8_t>(good, 3), "STA"));
}
