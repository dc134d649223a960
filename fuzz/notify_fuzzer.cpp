// Any bytes as Notify.toml, read as the service reads it at start, at a
// reload and for --check, with its address files stood in for: a file
// named "u:URL" holds URL followed by a secret path, "missing..." is not
// there, "open..." is readable by anyone, anything else holds nothing. No
// file named by the input is ever read. After each input:
//  - no finding, host or name holds the secret, and no finding holds a
//    byte that could steer a terminal or a line end;
//  - each finding names Notify.toml or a file the input named, and reading
//    the same bytes again finds the same (one input in eight: a second
//    read costs as much as the first);
//  - a file taken (no findings but those of open address files) has only
//    webhooks that can post: a name, a format, events, and a URL of
//    https:// (or http:// to loopback) whose host the journal may say.
#include <cstring>
#include <string>
#include <string_view>

#include "frontends/service/webhook_settings.h"
#include "fuzz_fail.h"
#include "fuzz_sample.h"
#include "support/text_checks.h"
#include "wire/text.h"

namespace {

// After "?": never part of the host, whatever URL the input gives.
constexpr char kSecret[] = "?token=S3CRET";

FileRead StandIn(const char* name, uint8_t* buffer, size_t capacity) {
    FileRead read;
    if (std::strncmp(name, "missing", 7) == 0) {
        read.Status = FileStatus::Missing;
        CopyText(read.Reason, sizeof read.Reason, "No such file or directory");
        return read;
    }
    std::string content;
    if (std::strncmp(name, "u:", 2) == 0) content = std::string(name + 2) + kSecret + "\n";
    read.Status = FileStatus::Read;
    read.OthersRead = std::strncmp(name, "open", 4) == 0;
    read.Mode = read.OthersRead ? 0644 : 0600;
    read.Length = content.size() < capacity ? content.size() : capacity;
    std::memcpy(buffer, content.data(), read.Length);
    return read;
}

std::string AllFindings(const NotifyReading& reading) {
    std::string all;
    for (int i = 0; i < reading.Findings.Kept(); ++i) all += std::string(reading.Findings.Text[i]) + "\n";
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input may name the secret itself, which is then no secret.
    if (std::string_view(reinterpret_cast<const char*>(data), size).find("S3CRET") != std::string_view::npos) return 0;
    static NotifyReading reading, again;
    reading = NotifyReading{};
    const char* text = reinterpret_cast<const char*>(data);
    ReadNotifySettings(text, size, StandIn, &reading);
    const std::string findings = AllFindings(reading);
    if (OneInEight(data, size)) {
        again = NotifyReading{};
        ReadNotifySettings(text, size, StandIn, &again);
        FUZZ_CHECK(findings == AllFindings(again));
        FUZZ_CHECK(reading.Findings.Count == again.Findings.Count);
    }
    FUZZ_CHECK(findings.find("S3CRET") == std::string::npos);
    for (int i = 0; i < reading.Findings.Kept(); ++i) {
        const std::string one = reading.Findings.Text[i];
        FUZZ_CHECK(ShowsOnlyWhatItSays(one));
        FUZZ_CHECK(one.find('\n') == std::string::npos);
        FUZZ_CHECK(one.rfind("Notify.toml:", 0) == 0 || one.find(": ") != std::string::npos);
    }
    FUZZ_CHECK(reading.Count >= 0 && reading.Count <= kMostWebhooks);
    FUZZ_CHECK(reading.Open <= reading.Findings.Count);
    for (int i = 0; i < reading.Count; ++i) {
        const WebhookSettings& hook = reading.Hooks[i];
        FUZZ_CHECK(std::strstr(hook.Host, "S3CRET") == nullptr);
        FUZZ_CHECK(ShowsOnlyWhatItSays(hook.Host));
        if (!reading.Usable()) continue;
        FUZZ_CHECK(hook.Name[0] != '\0' && hook.Events != 0 && hook.Host[0] != '\0');
        char host[kWebhookHostWidth];
        FUZZ_CHECK(CheckWebhookUrl(hook.Url, host, sizeof host) == UrlVerdict::Good);
        FUZZ_CHECK(std::strcmp(host, hook.Host) == 0);
        FUZZ_CHECK(hook.TimeoutMs >= 1000 && hook.TimeoutMs <= 60000);
    }
    return 0;
}
