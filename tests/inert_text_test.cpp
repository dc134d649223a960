// Text from outside made inert, and the conversions between Windows-1252
// and UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_checks.h"
#include "wire/inert_text.h"

namespace {

// The encoding of the input. The inert text is UTF-8 for both: the kWire byte 0x80 comes out as E2
// 82 AC, while well-formed, visible kUtf8 letters pass through as they are.
constexpr TextEncoding kWire = TextEncoding::Windows1252;
constexpr TextEncoding kUtf8 = TextEncoding::Utf8;

// Runs AppendInert on a buffer that can't fill up, so that the tests of single characters see the
// whole output.
std::string Inert(const std::string& text, TextEncoding from, EscapeStyle style) {
    // The longest growth is a byte escaped in the Json style, five characters such as \\x1B. The
    // extra byte keeps the buffer from being empty when the text is.
    std::vector<char> out(text.size() * 5 + 1);
    LineWriter line(out.data(), out.size());
    AppendInert(line, text.data(), text.size(), from, style);
    // If this fails, the factor above no longer covers the longest escape, and the string returned
    // is cut short.
    EXPECT_FALSE(line.Full);
    return std::string(out.data(), line.Used);
}

}  // namespace

// Each kind of character, in both encodings and both styles: the JSON
// form is the plain one with its backslashes escaped once more (a quote
// needs none in the value), so that a JSON reader gets \xNN, never the
// byte; and each form reads back to the exact bytes.
TEST(InertText, EveryKindOfCharacter) {
    // Text holds raw bytes in the encoding From. Plain and Json are the expected output without
    // surrounding quotes. A backslash grows to two characters in Plain and four in Json; a quote
    // takes two in both.
    struct Case {
        const char* Name;
        TextEncoding From;
        std::string Text;
        std::string Plain;
        std::string Json;
    };
    // Some literals are split, as in "\xAE" "fed", because a hex escape would otherwise take the
    // letters after it as more digits. The escapes show the source bytes, not the converted ones:
    // the soft hyphen from the wire is \xAD, not \xC2\xAD. In LeadByteBeforeQuote the unfinished
    // character must not swallow the quote, which still needs its own escape.
    const Case cases[] = {
        {"Ascii", kUtf8, "gg wp 1:0 ~", "gg wp 1:0 ~", "gg wp 1:0 ~"},
        {"QuoteAndBackslash", kWire, "a\"b\\c", R"(a\"b\\c)", R"(a\"b\\\\c)"},
        {"ControlsAndDelete", kWire, "\n\x1b[2J\x7f", R"(\x0A\x1B[2J\x7F)", R"(\\x0A\\x1B[2J\\x7F)"},
        {"NulByte", kUtf8, std::string("a\0b", 3), R"(a\x00b)", R"(a\\x00b)"},
        {"WireEuroAsUtf8", kWire, "\x80", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"WireLetterAsUtf8", kWire, "\xE9\xA0", "\xC3\xA9\xC2\xA0", "\xC3\xA9\xC2\xA0"},
        {"WireUndefinedByte", kWire, "\x81\x9D", R"(\x81\x9D)", R"(\\x81\\x9D)"},
        {"WireSoftHyphen", kWire, "adm\xADin", R"(adm\xADin)", R"(adm\\xADin)"},
        {"Utf8Letters", kUtf8, "t\xC3\xA4rvik \xE4\xB8\xAD \xF0\x9F\x98\x80", "t\xC3\xA4rvik \xE4\xB8\xAD \xF0\x9F\x98\x80",
         "t\xC3\xA4rvik \xE4\xB8\xAD \xF0\x9F\x98\x80"},
        {"RightToLeftOverride", kUtf8, "abc\xE2\x80\xAE" "fed", R"(abc\xE2\x80\xAEfed)", R"(abc\\xE2\\x80\\xAEfed)"},
        {"Isolates", kUtf8, "\xE2\x81\xA6x\xE2\x81\xA9", R"(\xE2\x81\xA6x\xE2\x81\xA9)", R"(\\xE2\\x81\\xA6x\\xE2\\x81\\xA9)"},
        {"Marks", kUtf8, "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", R"(\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C)",
         R"(\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xD8\\x9C)"},
        {"C1NextLine", kUtf8, "a\xC2\x85" "b", R"(a\xC2\x85b)", R"(a\\xC2\\x85b)"},
        {"LineSeparator", kUtf8, "a\xE2\x80\xA8" "b", R"(a\xE2\x80\xA8b)", R"(a\\xE2\\x80\\xA8b)"},
        {"ZeroWidthAndByteOrderMark", kUtf8, "\xE2\x80\x8B\xEF\xBB\xBF", R"(\xE2\x80\x8B\xEF\xBB\xBF)",
         R"(\\xE2\\x80\\x8B\\xEF\\xBB\\xBF)"},
        {"TagCharacter", kUtf8, "\xF3\xA0\x81\x81", R"(\xF3\xA0\x81\x81)", R"(\\xF3\\xA0\\x81\\x81)"},
        {"MalformedUtf8", kUtf8, "\xFF\xC0\xAF" "a\xE2\x80", R"(\xFF\xC0\xAFa\xE2\x80)", R"(\\xFF\\xC0\\xAFa\\xE2\\x80)"},
        {"LeadByteBeforeQuote", kUtf8, "\xC3\"", R"(\xC3\")", R"(\\xC3\")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Inert(c.Text, c.From, EscapeStyle::Plain), c.Plain) << c.Name;
        EXPECT_EQ(Inert(c.Text, c.From, EscapeStyle::Json), c.Json) << c.Name;
        // Both reads below share this string without clearing it, so ReadInert has to replace what
        // it holds; appending would fail the second comparison.
        std::string back;
        EXPECT_TRUE(ReadInert(c.Plain, c.From, EscapeStyle::Plain, &back)) << c.Name;
        EXPECT_EQ(back, c.Text) << c.Name;
        std::vector<JsonString> strings;
        // The JSON parser takes off one layer of backslashes and ReadInert the other: \\x1B
        // becomes \x1B, then the byte 1B. These two checks are ASSERTs because strings[0] is read
        // next.
        ASSERT_TRUE(ParseJsonObject("{\"t\":\"" + c.Json + "\"}", &strings)) << c.Name;
        ASSERT_EQ(strings.size(), 1u);
        EXPECT_TRUE(ReadInert(strings[0].Value, c.From, EscapeStyle::Json, &back)) << c.Name;
        EXPECT_EQ(back, c.Text) << c.Name;
    }
}

// The table mostly holds the edges of each range, with the last point on one side and the first on
// the other: 0x1F is hidden and 0x20 is not, 0x202E is and 0x202F is not. A range moved by one
// point fails here.
TEST(InertText, WhatIsHiddenOrControl) {
    const struct {
        uint32_t Point;
        bool Hidden;
    } cases[] = {
        {0x00, true},    {0x1F, true},    {0x20, false},   {0x7E, false},   {0x7F, true},    {0x9F, true},
        {0xA0, false},   {0xAC, false},   {0xAD, true},    {0xAE, false},   {0x061B, false}, {0x061C, true},
        {0x200A, false}, {0x200B, true},  {0x200F, true},  {0x2010, false}, {0x2027, false}, {0x2028, true},
        {0x202E, true},  {0x202F, false}, {0x205F, false}, {0x2060, true},  {0x2066, true},  {0x2069, true},
        {0x206F, true},  {0x2070, false}, {0xFE0F, true},  {0xFEFF, true},  {0xFFFB, true},  {0xFFFC, false},
        {0xFFFD, false}, {0x1F600, false}, {0xE0001, true}, {0xE0FFF, true}, {0xE1000, false}, {0x10FFFF, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsHiddenOrControl(c.Point), c.Hidden) << std::hex << c.Point;
}

// A line that fills up ends between two characters: what it holds reads
// back to the start of the text, never half an escape or half a
// character.
TEST(InertText, ALineThatFillsUpEndsBetweenCharacters) {
    // One of each kind: plain letters, a control, a two-byte letter, a quote, a backslash, a
    // hidden three-byte character and a malformed byte.
    const std::string text = "ab\x1b\xC3\xA9\"\\\xE2\x80\xAE\xFFz";
    for (EscapeStyle style : {EscapeStyle::Plain, EscapeStyle::Json}) {
        // Whole, the quoted text takes 31 bytes in Plain and 38 in Json, so sizes up to 48 cover
        // every place it can be cut as well as lines with room to spare.
        for (size_t size = 0; size <= 48; ++size) {
            // One byte more than the writer is told of, so that there is a buffer even for size 0.
            std::vector<char> out(size + 1, '#');
            LineWriter line(out.data(), size);
            AppendQuoted(line, text.data(), text.size(), kUtf8, style);
            std::string written(out.data(), line.Used);
            // Not even the opening quote fitted, so there is nothing to read back.
            if (written.empty()) continue;
            ASSERT_EQ(written[0], '"');
            std::string inside = written.substr(1);
            // Only a complete line has its closing quote. On a full one everything after the
            // opening quote is content.
            if (!line.Full) {
                ASSERT_EQ(inside.back(), '"');
                inside.pop_back();
            }
            std::string value = inside;
            if (style == EscapeStyle::Json) {
                std::vector<JsonString> strings;
                // The closing quote is supplied here, so a cut inside a JSON escape makes the
                // parse fail. A cut such as \\x1 is still valid JSON, and it is ReadInert below
                // that refuses it.
                ASSERT_TRUE(ParseJsonObject("{\"t\":\"" + inside + "\"}", &strings)) << size;
                value = strings[0].Value;
            }
            std::string back;
            ASSERT_TRUE(ReadInert(value, kUtf8, style, &back)) << size << ": " << written;
            // A shorter beginning is accepted here, even an empty one; only a line that isn't full
            // must give back the whole text.
            EXPECT_EQ(text.substr(0, back.size()), back) << size;
            if (!line.Full) {
                EXPECT_EQ(back, text);
            }
        }
    }
}

// The conversion stops at the first character it can't write and keeps what came before it: "x",
// U+0394, "y" gives "x", stops at offset 1 and names 0x394.
TEST(InertText, Utf8ToWindows1252) {
    const struct {
        std::string Text;
        // Size of the output buffer, which includes the closing 0 byte: "abcd" into 3 bytes gives
        // "ab".
        size_t Size;
        ConversionResult Result;
        std::string Converted;
        // Offset in the UTF-8 input, not in the output. The first case reads 8 bytes and writes 4.
        size_t At;
        // Set only for NoByte; -1 in the other cases.
        int32_t CodePoint;
    } cases[] = {
        {"A\xC3\xA9\xE2\x82\xAC\xC5\xB8", 16, ConversionResult::Done, "A\xE9\x80\x9F", 8, -1},
        {"", 1, ConversionResult::Done, "", 0, -1},
        {"x\xCE\x94y", 16, ConversionResult::NoByte, "x", 1, 0x394},
        {"a\xC2\x85", 16, ConversionResult::NoByte, "a", 1, 0x85},  // a C1 control is not the byte 0x85
        {"ab\xFF", 16, ConversionResult::NotUtf8, "ab", 2, -1},
        {"ab\xED\xA0\x80", 16, ConversionResult::NotUtf8, "ab", 2, -1},  // a surrogate
        {"abcd", 3, ConversionResult::TooLong, "ab", 2, -1},
    };
    for (const auto& c : cases) {
        std::vector<char> out(c.Size, '#');
        const Conversion conversion = Utf8ToCp1252(c.Text.data(), c.Text.size(), out.data(), out.size());
        EXPECT_EQ(conversion.Result, c.Result) << c.Text;
        EXPECT_EQ(std::string(out.data(), conversion.Length), c.Converted) << c.Text;
        // The output is terminated whatever the result. The buffer starts filled with '#', so the
        // 0 byte must come from the call.
        EXPECT_EQ(out[conversion.Length], '\0');
        EXPECT_EQ(conversion.At, c.At) << c.Text;
        EXPECT_EQ(conversion.CodePoint, c.CodePoint) << c.Text;
    }
}

// Every byte Windows-1252 defines goes to UTF-8 and back unchanged; the
// five it leaves undefined become U+FFFD, which has no way back.
TEST(InertText, Windows1252ToUtf8AndBack) {
    std::string every, defined;
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        every += c;
        // Compared as char literals, since a plain 0x81 would never equal a char on platforms
        // where char is signed.
        if (c != '\x81' && c != '\x8D' && c != '\x8F' && c != '\x90' && c != '\x9D') defined += c;
    }
    // Room for all 256 bytes at three UTF-8 bytes each, 768 in total.
    char utf8[1024];
    const std::string all(utf8, Cp1252ToUtf8(every.data(), every.size(), utf8, sizeof utf8));
    size_t replaced = 0;
    for (size_t at = all.find("\xEF\xBF\xBD"); at != std::string::npos; at = all.find("\xEF\xBF\xBD", at + 1)) ++replaced;
    EXPECT_EQ(replaced, 5u);

    // Lengths are passed throughout because the text starts with a 0 byte. The buffer can be used
    // again, as "all" holds its own copy.
    const size_t length = Cp1252ToUtf8(defined.data(), defined.size(), utf8, sizeof utf8);
    char back[512];
    const Conversion conversion = Utf8ToCp1252(utf8, length, back, sizeof back);
    EXPECT_EQ(conversion.Result, ConversionResult::Done);
    EXPECT_EQ(std::string(back, conversion.Length), defined);

    // A character that does not fit whole ends the text.
    char small[4];
    // "a" and the three bytes of the euro sign would fill all 4 bytes and leave no room for the 0
    // byte, so only "a" is written.
    EXPECT_EQ(Cp1252ToUtf8("a\x80", 2, small, sizeof small), 1u);
    EXPECT_STREQ(small, "a");
}

// Each byte outside printable ASCII becomes one '?', so the escape sequence loses its 1B but keeps
// its visible "[31m". Copying ends at a 0 byte, at Width or when the buffer is full, whichever
// comes first.
TEST(InertText, PrintableAsciiFilter) {
    const struct {
        std::string Text;
        size_t Width;
        size_t Size;
        std::string Shown;
    } cases[] = {
        {"a\x1b[31m\xE9~ \x7F", 64, 64, "a?[31m?~ ?"},
        {"tarvik", 3, 64, "tar"},   // no further than its width
        {"tarvik", 64, 4, "tar"},   // cut to fit
        {std::string("ab\0cd", 5), 5, 64, "ab"},
        {"x", 64, 1, ""},
    };
    for (const auto& c : cases) {
        std::vector<char> out(c.Size, '#');
        CopyPrintableAscii(out.data(), out.size(), c.Text.data(), c.Width);
        // Read as a C string on purpose: the result has to be terminated even when Size is 1 and
        // no character fits.
        EXPECT_EQ(std::string(out.data()), c.Shown) << c.Text;
    }
}

// The readers the tests and fuzzers check with refuse what is not exactly
// inert text or JSON.
TEST(InertText, TheCheckingReadersAreStrict) {
    const struct {
        std::string Inert;
        // Json here means the value after JSON parsing, where a quote is already bare. That is why
        // a bare quote is good in Json and bad in Plain, and \" the other way round.
        EscapeStyle Style;
        bool Good;
    } inert[] = {
        {R"(a\"b\\c\x1B)", EscapeStyle::Plain, true},
        {"a\"b", EscapeStyle::Plain, false},      // a bare quote ends a plain field
        {"a\"b", EscapeStyle::Json, true},
        {R"(a\"b)", EscapeStyle::Json, false},
        {R"(\x41)", EscapeStyle::Plain, false},   // A needs no escape
        {R"(\x1b)", EscapeStyle::Plain, false},   // upper case only
        {R"(\q)", EscapeStyle::Plain, false},
        {"a\\", EscapeStyle::Plain, false},
        {"a\x1b", EscapeStyle::Plain, false},
        {"\xE2\x80\xAE", EscapeStyle::Plain, false},
        {"\xC3", EscapeStyle::Plain, false},
    };
    for (const auto& c : inert) {
        std::string bytes;
        EXPECT_EQ(ReadInert(c.Inert, kUtf8, c.Style, &bytes), c.Good) << c.Inert;
    }
    // The top level has to be an object with nothing but spaces around it. Surrogates are accepted
    // as a pair and refused alone.
    const struct {
        std::string Text;
        bool Good;
    } json[] = {
        {R"({"a":"x","b":[1,-0.5e+3,true,null,{"c":"\u00e9\ud83d\ude00"}]})", true},
        {R"( {} )", true},
        {R"([])", false},
        {R"({"a":1,})", false},
        {R"({"a":01})", false},
        {R"({"a":"\x41"})", false},
        {"{\"a\":\"\x01\"}", false},
        {"{\"a\":\"\xFF\"}", false},
        {R"({"a":"\ud800"})", false},
        {R"({"a":1} x)", false},
        {R"({"a":"b)", false},
    };
    for (const auto& c : json) {
        std::vector<JsonString> strings;
        EXPECT_EQ(ParseJsonObject(c.Text, &strings), c.Good) << c.Text;
    }
    std::vector<JsonString> strings;
    ASSERT_TRUE(ParseJsonObject(R"({"a":"x","b":["y",{"c":"\u00e9"}]})", &strings));
    // Only string values are listed, not keys, in the order they appear. "y" has no key of its own
    // and takes that of the array around it, "b".
    ASSERT_EQ(strings.size(), 3u);
    EXPECT_EQ(strings[1].Key, "b");
    EXPECT_EQ(strings[2].Key, "c");
    EXPECT_EQ(strings[2].Value, "\xC3\xA9");
}
