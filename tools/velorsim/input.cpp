/*
 * Checks and reads what velorsim is handed, and prepares text for its messages. ReadWholeFile
 * builds its errors from Quoted, which wraps the output of Inert, so a path is escaped before it
 * reaches a message. The number and digit parsers work on their arguments alone.
 */
#include "velorsim/input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wire/inert_text.h"

namespace {

// Reading through stdio need not set errno, and the system's text for 0 would describe no error,
// so 0 gets a fixed wording.
std::string SystemReason(int number) {
    return number != 0 ? std::strerror(number) : "read error";
}

}  // namespace

bool ParseWholeNumber(std::string_view text, uint32_t max, uint32_t& value) {
    // Nine digits reach at most 999999999, which fits in 32 bits, so the sum below cannot wrap
    // before it is compared with max. Leading zeros count too: "0000000001" is refused.
    if (text.empty() || text.size() > 9) return false;
    uint32_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<uint32_t>(c - '0');
    }
    if (result > max) return false;
    value = result;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Inert(std::string_view text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const InertPiece piece =
            NextInertPiece(text.data() + at, text.size() - at, TextEncoding::Utf8, EscapeStyle::Plain);
        out.append(piece.Bytes, piece.Length);
        // Input and output advance separately: a double quote consumes one byte but appends two,
        // the backslash and the quote.
        at += piece.Consumed;
    }
    return out;
}

std::string Quoted(std::string_view text) {
    // Built by appending: GCC 12 warns of overlaps that cannot happen in
    // "..." + std::string when optimising (-Wrestrict, inside libstdc++).
    std::string quoted(1, '"');
    quoted += Inert(text);
    quoted += '"';
    return quoted;
}

bool ReadWholeFile(const std::string& path, const char* what, size_t maxBytes, std::string& text,
                   std::string& error) {
    const std::string name = std::string("the ") + what + " " + Quoted(path);
    // Cleared first, so that a nonzero value seen later comes from this read and not from an
    // earlier call.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot read " + name + ": " + SystemReason(errno);
        return false;
    }
    text.clear();
    char chunk[4096];
    bool tooLong = false;
    size_t got = 0;
    while (!tooLong && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // Tested before appending, so text never grows past maxBytes. With a limit of 4096, a file
        // of exactly 4096 bytes passes and one more byte ends the loop.
        tooLong = text.size() + got > maxBytes;
        if (!tooLong) text.append(chunk, got);
    }
    // A folder opens on some systems and fails at the first read.
    const int readError = std::ferror(file) ? errno : 0;
    // Both results are taken before fclose, which ends the use of the stream and may change errno.
    // The failure has its own flag because readError can be 0 even then.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + name + ": " + SystemReason(readError);
        return false;
    }
    if (tooLong) {
        error = name + " is longer than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    return true;
}
