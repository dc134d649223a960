// Any bytes through the module that makes text inert and converts it
// (wire/inert_text.h), taken as Windows-1252 and as UTF-8. What the
// escapers write shows only what it says (no control byte, nothing that
// reorders or hides text), every JSON string they make parses, and both
// forms read back to exactly the bytes given, also when the line fills up
// part way. The conversions round-trip wherever the other encoding has
// the characters, and stop where it has not; the printable filter lets
// through nothing but printable ASCII.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"
#include "support/text_checks.h"
#include "wire/cp1252.h"
#include "wire/inert_text.h"

namespace {

constexpr size_t kMaxInput = 1024;
// A character of at most four bytes comes out as at most 20.
char Escaped[kMaxInput * 5 + 3];
char Converted[kMaxInput * 3 + 1];
char Back[kMaxInput * 3 + 1];

// The value a JSON reader gets from a string the escaper made.
std::string JsonValue(std::string_view quoted) {
    std::vector<JsonString> strings;
    FUZZ_CHECK(ParseJsonObject("{\"v\":" + std::string(quoted) + "}", &strings));
    FUZZ_CHECK(strings.size() == 1);
    return strings[0].Value;
}

// `written` (a quoted text, or the start of one when the line filled up)
// reads back to the start of `text`, all of it when the line did not.
void CheckReadsBack(std::string_view text, std::string_view written, bool full, TextEncoding from,
                    EscapeStyle style) {
    if (written.empty()) {
        FUZZ_CHECK(full);
        return;
    }
    FUZZ_CHECK(ShowsOnlyWhatItSays(written));
    FUZZ_CHECK(written.front() == '"');
    std::string quoted(written);
    if (full) {
        quoted += '"';  // cut, but between two characters: closing it makes a whole string
    } else {
        FUZZ_CHECK(written.size() >= 2 && written.back() == '"');
    }
    const std::string value =
        style == EscapeStyle::Json ? JsonValue(quoted) : quoted.substr(1, quoted.size() - 2);
    FUZZ_CHECK(ShowsOnlyWhatItSays(value));
    std::string bytes;
    FUZZ_CHECK(ReadInert(value, from, style, &bytes));
    if (full) {
        FUZZ_CHECK(bytes.size() <= text.size() && text.compare(0, bytes.size(), bytes) == 0);
    } else {
        FUZZ_CHECK(bytes == text);
    }
}

void CheckEscapes(std::string_view text, size_t room) {
    for (TextEncoding from : {TextEncoding::Windows1252, TextEncoding::Utf8}) {
        for (EscapeStyle style : {EscapeStyle::Plain, EscapeStyle::Json}) {
            LineWriter whole(Escaped, sizeof Escaped);
            AppendQuoted(whole, text.data(), text.size(), from, style);
            FUZZ_CHECK(!whole.Full);
            CheckReadsBack(text, {Escaped, whole.Used}, false, from, style);

            LineWriter cut(Escaped, room);
            AppendQuoted(cut, text.data(), text.size(), from, style);
            CheckReadsBack(text, {Escaped, cut.Used}, cut.Full, from, style);
        }
    }
}

void CheckConversions(std::string_view text, size_t room) {
    // UTF-8 to Windows-1252: what converted comes back whole, and the
    // conversion stops exactly at a character it cannot take.
    Conversion conversion = Utf8ToCp1252(text.data(), text.size(), Converted, text.size() + 1);
    FUZZ_CHECK(conversion.Result != ConversionResult::TooLong);
    FUZZ_CHECK(conversion.Length <= conversion.At && conversion.At <= text.size());
    size_t length = Cp1252ToUtf8(Converted, conversion.Length, Back, sizeof Back);
    FUZZ_CHECK(std::string_view(Back, length) == text.substr(0, conversion.At));
    if (conversion.Result == ConversionResult::Done) {
        FUZZ_CHECK(conversion.At == text.size());
    } else {
        const Utf8Character stop = NextUtf8Character(text.data() + conversion.At, text.size() - conversion.At);
        FUZZ_CHECK(conversion.Result == ConversionResult::NotUtf8 ? stop.CodePoint < 0 : stop.Byte < 0);
    }
    // The same into too little room: the part that fits, whole.
    const Conversion cut = Utf8ToCp1252(text.data(), text.size(), Converted, room);
    if (room > 0) FUZZ_CHECK(cut.Length < room && Converted[cut.Length] == '\0');
    FUZZ_CHECK(cut.Length <= conversion.Length);

    // Windows-1252 to UTF-8 and back: every defined byte returns.
    length = Cp1252ToUtf8(text.data(), text.size(), Converted, sizeof Converted);
    conversion = Utf8ToCp1252(Converted, length, Back, sizeof Back);
    size_t defined = 0;
    while (defined < text.size() && Cp1252ToUnicode(static_cast<uint8_t>(text[defined])) >= 0) ++defined;
    FUZZ_CHECK(std::string_view(Back, conversion.Length) == text.substr(0, defined));
    if (defined < text.size()) FUZZ_CHECK(conversion.CodePoint == 0xFFFD);
}

void CheckPrintable(std::string_view text, size_t room) {
    char out[kMaxInput + 1];
    const size_t size = room < sizeof out ? room : sizeof out;
    CopyPrintableAscii(out, size, text.data(), text.size());
    if (size == 0) return;
    const size_t length = std::strlen(out);
    for (size_t i = 0; i < length; ++i) FUZZ_CHECK(out[i] >= 0x20 && out[i] < 0x7F);
    const size_t expected = std::min({text.find('\0'), text.size(), size - 1});
    FUZZ_CHECK(length == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    // The first byte chooses how much room the cut forms get.
    const size_t room = data[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    CheckEscapes(text, room);
    CheckConversions(text, room);
    CheckPrintable(text, room);
    return 0;
}
