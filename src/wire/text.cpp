#include "wire/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// A block at a time rather than a byte at a time: these copy every chat
// line, name and rule text the program handles, several times each.
void CopyText(char* dest, size_t width, const char* source) {
    if (width == 0) return;
    // A run at a time rather than a byte: the webhooks copy each
    // notification's texts, of up to 3 KB, into every queue.
    const size_t n = source != nullptr ? BoundedLength(source, width - 1) : 0;
    if (n > 0) std::memmove(dest, source, n);
    dest[n] = '\0';
}

void CopyTextField(char* dest, size_t width, const uint8_t* field, size_t fieldWidth) {
    if (width == 0) return;
    const size_t n = BoundedLength(reinterpret_cast<const char*>(field), width - 1 < fieldWidth ? width - 1 : fieldWidth);
    if (n > 0) std::memcpy(dest, field, n);
    dest[n] = '\0';
}

void FormatText(char* dest, size_t width, const char* format, ...) {
    if (width == 0) return;
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(dest, width, format, args);
    va_end(args);
    if (written < 0) dest[0] = '\0';
}

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        uint8_t x = AsciiUpper(static_cast<uint8_t>(*a));
        uint8_t y = AsciiUpper(static_cast<uint8_t>(*b));
        if (x != y) return false;
        if (x == 0) return true;
    }
}

size_t BoundedLength(const char* text, size_t width) {
    // memchr stops at the first 0 byte, as a loop would: nothing past it
    // is read.
    const void* end = width > 0 ? std::memchr(text, '\0', width) : nullptr;
    return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : width;
}
