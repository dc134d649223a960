/*
 * Checks the bounded reads and writes that packets are built from, and the text copies around
 * them. Numbers are dropped whole when they don't fit, while texts are cut. Most buffers are
 * filled with a nonzero pattern first, so that a 0 byte found later must have been written.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "wire/bytes.h"
#include "wire/text.h"

TEST(Bytes, LittleEndianRoundTrip) {
    std::array<uint8_t, 8> buffer{};
    PutU16(buffer, 0, 0x1234);
    // Offset 2 is not a multiple of 4, so this also covers unaligned access; the bytes land as D4
    // C3 B2 A1 in places 2 to 5.
    PutU32(buffer, 2, 0xA1B2C3D4u);
    EXPECT_EQ(buffer[0], 0x34);
    EXPECT_EQ(buffer[1], 0x12);
    EXPECT_EQ(buffer[2], 0xD4);
    EXPECT_EQ(buffer[5], 0xA1);
    EXPECT_EQ(GetU16(buffer, 0), 0x1234);
    EXPECT_EQ(GetU32(buffer, 2), 0xA1B2C3D4u);
}

TEST(Bytes, AccessOutsideTheSpanTouchesNothing) {
    std::array<uint8_t, 6> storage{};
    // The span covers bytes 1 to 4 of the storage, leaving one guard byte on either side to reveal
    // a write outside it.
    std::span<uint8_t> inner(storage.data() + 1, 4);
    PutU32(inner, 1, 0xFFFFFFFFu);  // would reach one byte past the span
    PutU16(inner, 3, 0xFFFF);
    PutU8(inner, 4, 0xFF);
    PutText(inner, 2, 3, "abc");
    for (uint8_t b : storage) EXPECT_EQ(b, 0);
    EXPECT_EQ(GetU32(inner, 1), 0u);
    EXPECT_EQ(GetU8(inner, 4), 0u);
    // Adding 2 to SIZE_MAX wraps around to 1, so a bounds check written as offset + 2 <= size
    // would wrongly pass.
    EXPECT_EQ(GetU16(inner, SIZE_MAX), 0u);
    EXPECT_TRUE(FieldOf(inner, 9, 4).empty());
    // A field that starts inside the span is clipped to what is left: 4 - 2 = 2 bytes.
    EXPECT_EQ(FieldOf(inner, 2, 8).size(), 2u);
}

TEST(Bytes, TextFieldIsCutAndZeroFilled) {
    std::array<uint8_t, 6> field;
    field.fill(0xEE);
    PutText(field, 0, 6, "abcdefgh");
    EXPECT_EQ(std::string(field.begin(), field.begin() + 5), "abcde");
    EXPECT_EQ(field[5], 0);
    // The shorter text must also clear "bcde", left over from the write before.
    PutText(field, 0, 6, "x");
    EXPECT_EQ(field[0], 'x');
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(field[i], 0);
}

TEST(Text, CopiesAreBoundedAndTerminated) {
    char small[4];
    CopyText(small, "abcdef");
    EXPECT_STREQ(small, "abc");
    const uint8_t field[5] = {'n', 'a', 'm', 'e', 's'};  // no 0 byte in the field
    char out[16];
    CopyTextField(out, sizeof out, field, sizeof field);
    EXPECT_STREQ(out, "names");
    CopyTextField(small, sizeof small, field, sizeof field);
    EXPECT_STREQ(small, "nam");
    FormatText(small, sizeof small, "%d", 123456);
    EXPECT_STREQ(small, "123");
}

// Each copy ends at the first 0 byte, the end of the field or the room,
// whichever comes first, and reads nothing past the one that ends it.
TEST(Text, CopiesEndAtTheFirstOfTheirBounds) {
    const uint8_t field[6] = {'a', 'b', 0, 'x', 'y', 'z'};
    struct Case {
        size_t Room;
        size_t FieldWidth;
        const char* Expected;
    };
    // In order: the 0 byte ends the copy, then the field's width, then a room of 2 (one character
    // and the terminator), then a room for the terminator alone, then an empty field.
    const Case cases[] = {{16, 6, "ab"}, {16, 1, "a"}, {2, 6, "a"}, {1, 6, ""}, {16, 0, ""}};
    for (const Case& c : cases) {
        char out[16];
        std::memset(out, 0x55, sizeof out);
        CopyTextField(out, c.Room, field, c.FieldWidth);
        EXPECT_STREQ(out, c.Expected) << c.Room << " " << c.FieldWidth;
    }
    // A text ending well before the bound it is given.
    const char* shortText = new char[3]{'h', 'i', '\0'};
    char out[64];
    CopyText(out, shortText);
    EXPECT_STREQ(out, "hi");
    EXPECT_EQ(BoundedLength(shortText, 1000), 2u);
    // With no 0 byte inside the bound, the bound itself is the length.
    EXPECT_EQ(BoundedLength(shortText, 1), 1u);
    EXPECT_EQ(BoundedLength(shortText, 0), 0u);
    delete[] shortText;
    CopyText(out, nullptr);
    EXPECT_STREQ(out, "");
    std::array<uint8_t, 4> packet;
    packet.fill(0xEE);
    PutFieldText(packet, 0, 4, "abcd");  // as the simulator fills a full field: no 0 byte
    EXPECT_EQ(std::string(packet.begin(), packet.end()), "abcd");
    PutFieldText(packet, 1, 3, nullptr);
    // The length 4 is explicit because a plain literal would end at its first 0 byte. The 'a'
    // stays, as the field starts at offset 1.
    EXPECT_EQ(std::string(packet.begin(), packet.end()), std::string("a\0\0\0", 4));
}

TEST(Text, CaseIsIgnoredForAsciiLettersOnly) {
    EXPECT_TRUE(EqualsIgnoringAsciiCase("kx1", "KX1"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("KX1", "KX"));
    // The two accented bytes differ by 0x20, just as ASCII cases do, so folding by that bit alone
    // would wrongly match them.
    EXPECT_FALSE(EqualsIgnoringAsciiCase("\xe9t\xe9", "\xc9T\xc9"));  // é and É differ
    EXPECT_EQ(AsciiUpper(0xE9), 0xE9);
    EXPECT_EQ(AsciiUpper('z'), 'Z');
    // '{' directly follows 'z', so it tests the upper edge of the range.
    EXPECT_EQ(AsciiUpper('{'), '{');
}
