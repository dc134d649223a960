/*
 * Checks the Windows-1252 byte conversions, the UTF-8 encoder and decoder, and the folding and
 * classing of bytes, by calling each function directly with values at the edges of its ranges.
 * Input without a mapping is expected to give -1. The tests share no state, so their order is
 * free.
 */
#include <gtest/gtest.h>

#include <string>

#include "wire/cp1252.h"

TEST(Cp1252, MapsBothWays) {
    struct Case {
        uint8_t Byte;
        int32_t CodePoint;
    };
    // Only 0x80 to 0x9F depart from the code point of equal value, so both ends of that range and
    // its neighbour 0xA0 are tried.
    const Case cases[] = {{'A', 'A'}, {0x80, 0x20AC}, {0x92, 0x2019}, {0x9F, 0x0178}, {0xA0, 0xA0}, {0xE9, 0xE9}, {0xFF, 0xFF}};
    for (const Case& c : cases) {
        EXPECT_EQ(Cp1252ToUnicode(c.Byte), c.CodePoint) << int(c.Byte);
        EXPECT_EQ(Cp1252FromUnicode(static_cast<uint32_t>(c.CodePoint)), c.Byte) << int(c.Byte);
    }
    for (uint8_t undefined : {uint8_t{0x81}, uint8_t{0x8D}, uint8_t{0x8F}, uint8_t{0x90}, uint8_t{0x9D}}) {
        EXPECT_EQ(Cp1252ToUnicode(undefined), -1);
        EXPECT_TRUE(Cp1252IsControl(undefined));
    }
    EXPECT_EQ(Cp1252FromUnicode(0x0394), -1);  // Greek Delta has no byte
    EXPECT_EQ(Cp1252FromUnicode(0x85), -1);    // a C1 control is not the byte 0x85
}

TEST(Cp1252, ControlsAreNeverShown) {
    for (int b : {0x00, 0x07, 0x1B, 0x0D, 0x7F}) EXPECT_TRUE(Cp1252IsControl(static_cast<uint8_t>(b))) << b;
    for (int b : {0x20, int{'z'}, 0x80, 0xA0}) EXPECT_FALSE(Cp1252IsControl(static_cast<uint8_t>(b))) << b;
}

TEST(Cp1252, Utf8RoundTripAndMalformedInput) {
    char out[16];
    size_t used = 0;
    for (uint32_t point : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) used = AppendUtf8(out, sizeof out, used, point);
    EXPECT_EQ(std::string(out, used), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    size_t at = 0;
    std::vector<int32_t> decoded;
    while (at < used) {
        size_t consumed = 0;
        decoded.push_back(DecodeUtf8(out + at, used - at, &consumed));
        at += consumed;
    }
    EXPECT_EQ(decoded, (std::vector<int32_t>{0x41, 0xE9, 0x20AC, 0x1F600}));

    // U+20AC needs three bytes, but with 1 of 2 used only one is free, so the length stays 1.
    EXPECT_EQ(AppendUtf8(out, 2, 1, 0x20AC), 1u);  // does not fit: unchanged
    size_t consumed = 0;
    // In order: an overlong zero, a euro sign cut short, the surrogate U+D800, a byte UTF-8 never
    // uses, and a continuation byte without a lead. Consuming one byte each keeps a loop like the
    // one above advancing.
    for (const char* bad : {"\xC0\x80", "\xE2\x82", "\xED\xA0\x80", "\xFF", "\x80"}) {
        EXPECT_EQ(DecodeUtf8(bad, std::string(bad).size(), &consumed), -1) << bad;
        EXPECT_EQ(consumed, 1u);
    }
}

// Filter words are matched folded: every capital meets its small letter,
// and nothing else moves.
TEST(Cp1252, FoldsCapitalsOnly) {
    // No single offset serves: 0xC9 to 0xE9 adds 0x20, 0x8A to 0x9A adds 0x10, and 0x9F to 0xFF
    // adds 0x60.
    const struct {
        uint8_t Capital, Small;
    } pairs[] = {{'A', 'a'}, {'Z', 'z'}, {0xC0, 0xE0}, {0xC9, 0xE9}, {0xDE, 0xFE},
                 {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF}};
    for (const auto& p : pairs) {
        EXPECT_EQ(FoldCp1252Lower(p.Capital), p.Small) << int(p.Capital);
        EXPECT_EQ(FoldCp1252Lower(p.Small), p.Small) << int(p.Small);
    }
    // The multiplication sign sits among the capitals, ß has no capital
    // here, and "@" and "[" border A to Z.
    for (int b : {0xD7, 0xDF, 0xF7, int{'@'}, int{'['}, int{'1'}, 0x80})
        EXPECT_EQ(FoldCp1252Lower(static_cast<uint8_t>(b)), b) << b;
    // The counter is an int because a uint8_t wraps from 255 to 0 and would never reach 256.
    for (int b = 0; b < 256; ++b) {
        const uint8_t folded = FoldCp1252Lower(static_cast<uint8_t>(b));
        EXPECT_EQ(FoldCp1252Lower(folded), folded) << b;
        EXPECT_EQ(Cp1252IsWordByte(folded), Cp1252IsWordByte(static_cast<uint8_t>(b))) << b;
    }
}

TEST(Cp1252, WordBytes) {
    for (int b : {int{'a'}, int{'Q'}, int{'7'}, int{'\''}, 0xE9, 0xC0, 0x8A, 0x9F, 0xFF})
        EXPECT_TRUE(Cp1252IsWordByte(static_cast<uint8_t>(b))) << b;
    // 0xD7 and 0xF7 lie among the accented letters, so a plain range check would take them for
    // word bytes.
    for (int b : {int{' '}, int{'*'}, int{'-'}, int{'.'}, int{'!'}, 0xA0, 0xD7, 0xF7, 0x85, 0x00})
        EXPECT_FALSE(Cp1252IsWordByte(static_cast<uint8_t>(b))) << b;
}
