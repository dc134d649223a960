// Dotted-quad addresses, as the settings and the command lines write them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wire/address.h"

TEST(Address, OnlyDottedQuadsParse) {
    struct Case {
        const char* Text;
        bool Valid;
        uint8_t Bytes[4];
    };
    const Case cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"10.20.30.40", true, {10, 20, 30, 40}},
        {"256.0.0.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.4 ", false, {}},
        {" 1.2.3.4", false, {}},
        {"1..3.4", false, {}},
        {"01.2.3.4", false, {}},
        {"1.2.3.-4", false, {}},
        {"+1.2.3.4", false, {}},
        {"1234.1.1.1", false, {}},
        {"0x7f.0.0.1", false, {}},
        {"1", false, {}},
        {"localhost", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        // A sentinel no case expects shows whether a refused text wrote to the output. Starting
        // from 0 would hide a stray write of 0.
        uint32_t address = 0xDEADBEEF;
        EXPECT_EQ(ParseDottedQuad(c.Text, &address), c.Valid) << '"' << c.Text << '"';
        if (!c.Valid) {
            EXPECT_EQ(address, 0xDEADBEEFu) << "a refused text leaves the address alone: " << c.Text;
            // Refused cases have no expected bytes, only the zeros of their empty initializer, so
            // the checks below must not run for them.
            continue;
        }
        uint8_t bytes[4];
        std::memcpy(bytes, &address, sizeof bytes);  // network order: first part first
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(c.Bytes, c.Bytes + 4)) << c.Text;
        EXPECT_EQ(address, AddressOf(c.Bytes[0], c.Bytes[1], c.Bytes[2], c.Bytes[3]));
        char text[kDottedQuadWidth];
        FormatDottedQuad(address, text, sizeof text);
        EXPECT_STREQ(text, c.Text);
    }
    uint32_t unused = 0;
    EXPECT_FALSE(ParseDottedQuad(nullptr, &unused));
}
