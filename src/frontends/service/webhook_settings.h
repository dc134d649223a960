// Notify.toml, the service's webhooks: one [[webhook]] table a URL, each
// with its own events and format. The URL itself is a secret (whoever
// holds it can post to the channel), so it lives in a file of its own
// that only the service's user reads, and nothing the service says ever
// holds more of it than the host. Read at start, by --check, and again at
// every reload; a file with findings is refused as a whole. Reading may
// allocate (toml++); nothing else here does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "settings/settings.h"

constexpr const char* kNotifyFile = "Notify.toml";

constexpr int kMostWebhooks = 16;
constexpr size_t kWebhookNameWidth = 32;
constexpr size_t kWebhookUrlWidth = 1024;
// "host" or "host:port", without any user or password.
constexpr size_t kWebhookHostWidth = 264;
constexpr size_t kWebhookPathWidth = 512;

constexpr uint32_t kDefaultWebhookTimeoutMs = 10000;
constexpr int kLongestWebhookTimeoutSeconds = 60;

enum class WebhookFormat : uint8_t { Discord, Slack, Json };

// The events an operator picks, one bit each.
enum WebhookEvent : uint8_t {
    kWebhookLink = 1,    // the link lost, and answered again
    kWebhookLogin = 2,   // logged in, or a login never answered
    kWebhookRules = 4,   // a rule's action, or a line of a rule refused or held
    kWebhookReload = 8,  // a reload taken or refused
    kWebhookChat = 16,   // every chat line received (the bridge)
};

// The words of Notify.toml, the journal and the JSON format for the
// events and formats: written here once, read both ways.
struct WebhookWord {
    const char* Word;
    uint8_t Value;
};
inline constexpr WebhookWord kWebhookEventWords[] = {
    {"link", kWebhookLink}, {"login", kWebhookLogin}, {"rules", kWebhookRules},
    {"reload", kWebhookReload}, {"chat", kWebhookChat},
};
inline constexpr WebhookWord kWebhookFormatWords[] = {
    {"discord", static_cast<uint8_t>(WebhookFormat::Discord)},
    {"slack", static_cast<uint8_t>(WebhookFormat::Slack)},
    {"json", static_cast<uint8_t>(WebhookFormat::Json)},
};
// The word of an event bit ("batch" for none or several), of a format.
const char* WebhookEventWord(uint8_t event);
const char* WebhookFormatWord(WebhookFormat format);

struct WebhookSettings {
    char Name[kWebhookNameWidth] = {};
    char Url[kWebhookUrlWidth] = {};    // never journaled, printed or in a finding
    char Host[kWebhookHostWidth] = {};  // what is said of it instead
    char CaFile[kWebhookPathWidth] = {};  // empty: the system's certificate authorities
    WebhookFormat Format = WebhookFormat::Discord;
    uint8_t Events = 0;
    // A post not answered in this time is a failure, and frees the slot.
    uint32_t TimeoutMs = kDefaultWebhookTimeoutMs;

    // Every byte of every field, as a defaulted comparison would have it,
    // but a field at a time instead of a character at a time.
    bool operator==(const WebhookSettings& other) const;
};

struct NotifyReading {
    WebhookSettings Hooks[kMostWebhooks];
    int Count = 0;
    FileRead File;  // Missing: no webhooks, and nothing to say
    // What --check says. A file with findings is not taken, except when
    // the only ones are of an address file others can read (Open), which
    // is said but does not stop the posts.
    SettingsFindings Findings;
    int Open = 0;
    bool Usable() const { return Findings.Count == Open; }
};

// How a file named in Notify.toml is read: ReadSettingsFile, or the
// fuzzer's stand-in, which reads nothing named by its input.
using FileReader = FileRead (*)(const char* name, uint8_t* buffer, size_t capacity);

// Notify.toml of the working folder.
void ReadNotifyFile(NotifyReading* reading);
// The same over text already read.
void ReadNotifySettings(const char* text, size_t length, FileReader readFile, NotifyReading* reading);

// The host of `url` ("host" or "host:port", without user and password),
// and whether it is a loopback address, where plain http:// is allowed.
// False when the URL is not one Tarvik posts to: https://, or http:// to
// loopback, with a host and nothing that could steer a request.
enum class UrlVerdict : uint8_t { Good, NotHttp, PlainHttp, NoHost, BadCharacter, TooLong };
UrlVerdict CheckWebhookUrl(const char* url, char* host, size_t hostSize);
