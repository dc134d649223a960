#include "settings/settings.h"

#include <climits>
#include <cstring>

#include "core/app_state.h"
#include "wire/address.h"
#include "wire/text.h"

namespace {

constexpr int kEndOfFile = -1;
constexpr int kCtrlZ = 26;
constexpr int kLinkLabelWidth = 64;
constexpr int kRulesLabelWidth = 128;
constexpr int kNumberWidth = 16;

int NextChar(TextFile& file) {
    if (file.Ended) return kEndOfFile;
    int c = std::fgetc(file.File);
    if (c == EOF || c == kCtrlZ) {
        file.Ended = true;
        return kEndOfFile;
    }
    if (c == '\r') {
        int next = std::fgetc(file.File);
        if (next == '\n') return '\n';
        if (next != EOF) std::ungetc(next, file.File);
    }
    return c;
}

// Reads a port line into `port`, which keeps its value when the line holds
// no number; false when the result is outside 1 to 65535.
bool ReadPort(TextFile& file, int* port) {
    char label[kLinkLabelWidth];
    char number[kNumberWidth];
    ReadLine(file, label, sizeof label);
    ReadLine(file, number, sizeof number);
    ParseDecimal(number, port);
    return *port >= 1 && *port <= 65535;
}

// Blanks and tabs left at the end of the address line are easy to miss
// and no part of an address.
void TrimTrailingBlanks(char* text) {
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) text[--length] = '\0';
}

TextFile OpenText(const char* name) {
    TextFile file;
    file.File = std::fopen(name, "rb");
    return file;
}

}  // namespace

void ReadLine(TextFile& file, char* destination, int limit) {
    if (limit <= 0) return;
    int stored = 0;
    for (;;) {
        if (stored >= limit - 1) break;
        int c = NextChar(file);
        if (c == kEndOfFile || c == 0 || c == '\r' || c == '\n') break;
        destination[stored++] = static_cast<char>(c);
    }
    destination[stored] = '\0';
}

bool ParseDecimal(const char* text, int* value) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') return false;
    long long magnitude = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit) magnitude = limit;
    }
    *value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

void FailWithStatus(StatusId why) {
    App.LinkStatus = LinkStatus::Failed;
    SetStatusLine(why);
}

bool LoadLinkSettings() {
    TextFile file = OpenText(kLinkSettingsFile);
    if (file.File == nullptr) {
        FailWithStatus(StatusId::LinkSettingsMissing);
        return false;
    }
    bool loaded = ReadLinkSettings(file);
    std::fclose(file.File);
    return loaded;
}

bool ReadLinkSettings(TextFile& file) {
    LinkSettings& link = App.LinkSettings;
    // One working number for both ports: a send port line without a number
    // leaves the listen port's value, so both ports are then the same.
    int port = 0;
    if (!ReadPort(file, &port)) {
        FailWithStatus(StatusId::ListenPortInvalid);
        return false;
    }
    link.ListenPort = static_cast<uint16_t>(port);
    if (!ReadPort(file, &port)) {
        FailWithStatus(StatusId::SendPortInvalid);
        return false;
    }
    link.SendPort = static_cast<uint16_t>(port);
    char label[kLinkLabelWidth];
    ReadLine(file, label, sizeof label);
    ReadLine(file, link.HostAddress, sizeof link.HostAddress);
    TrimTrailingBlanks(link.HostAddress);
    ReadLine(file, label, sizeof label);
    ReadLine(file, link.AdminPassword, sizeof link.AdminPassword);
    // An address that is none would give a link that opens and then drops
    // every send and every datagram without a word: refused here, as a bad
    // port is, so the link never opens.
    uint32_t host = 0;
    if (!ParseDottedQuad(link.HostAddress, &host)) {
        FailWithStatus(StatusId::AddressInvalid);
        return false;
    }
    return true;
}

void LoadRaceRules() {
    TextFile file = OpenText(kRaceRulesFile);
    if (file.File == nullptr) return;
    ReadRaceRules(file);
    std::fclose(file.File);
}

void ReadRaceRules(TextFile& file) {
    RaceRules& rules = App.RaceRules;
    char label[kRulesLabelWidth];
    char number[kNumberWidth];
    ReadLine(file, label, sizeof label);
    ReadLine(file, rules.WelcomeText, sizeof rules.WelcomeText);
    ReadLine(file, label, sizeof label);
    ReadLine(file, rules.VoteReplyText, sizeof rules.VoteReplyText);
    ReadLine(file, label, sizeof label);
    ReadLine(file, number, sizeof number);
    ParseDecimal(number, &rules.VoteWindowSeconds);
    // The reject text follows the window directly, with no label line.
    ReadLine(file, rules.TrackRejectText, sizeof rules.TrackRejectText);
    ReadLine(file, label, sizeof label);
    ReadLine(file, number, sizeof number);
    ParseDecimal(number, &rules.TrackCount);
    ReadLine(file, label, sizeof label);
    if (rules.TrackCount < 0 || rules.TrackCount > kMaxAllowedTracks) {
        rules.TrackCount = 0;
        return;
    }
    for (int row = 0; row < rules.TrackCount; ++row)
        ReadLine(file, rules.AllowedTracks[row], kTrackCodeWidth);
}
