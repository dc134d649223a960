#include "wire/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void CopyText(char* dest, size_t width, const char* source) {
    if (width == 0) return;
    // A run at a time rather than a byte: the webhooks copy each
    // notification's texts, of up to 3 KB, into every queue.
    const size_t n = source != nullptr ? strnlen(source, width - 1) : 0;
    if (n > 0) std::memmove(dest, source, n);
    dest[n] = '\0';
}

void CopyTextField(char* dest, size_t width, const uint8_t* field, size_t fieldWidth) {
    if (width == 0) return;
    size_t n = 0;
    while (n + 1 < width && n < fieldWidth && field[n] != 0) {
        dest[n] = static_cast<char>(field[n]);
        ++n;
    }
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
    size_t n = 0;
    while (n < width && text[n] != '\0') ++n;
    return n;
}
