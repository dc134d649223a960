// Every text Tarvik puts on its status line, each with an identity and a
// severity, so that whoever listens (the service's journal, the tests)
// knows what happened without reading the words. The words are written
// here and nowhere else; a few carry one value filled in where the text
// says: the key pressed, or a name received from the simulator.
#pragma once

#include <cstddef>
#include <cstdint>

// How much a text or an event matters, lowest first.
enum class Severity : uint8_t { Info, Notice, Warning, Error };

enum class StatusId : uint8_t {
    None,  // the line is empty
    // What the person at the keys is asked for next.
    PressH,
    PressS,
    TypeMessage,
    PressKeyToSend,
    UnknownKey,
    // The link's settings, read at start-up.
    LinkSettingsMissing,
    ListenPortInvalid,
    SendPortInvalid,
    AddressInvalid,
    // Opening the link.
    SocketsUnavailable,
    SocketNotOpened,
    BindFailed,
    WatchFailed,
    // Datagrams refused.
    InvalidPacket,
    InvalidSta,
    InvalidMso,
    InvalidMss,
    InvalidVtn,
    InvalidRst,
    InvalidRes,
    InvalidRtp,
    InvalidMps,
    CorruptedMso,
    CorruptedMss,
    // News from the simulator.
    MultiHost,
    MultiGuest,
    MultiEnd,
};

// What fills a text's one "%c" or "%s".
enum class StatusFill : uint8_t {
    None,
    Key,       // "%c": the key the operator pressed
    Received,  // "%s": text from the wire, so the whole line is shown inert
};

struct StatusText {
    StatusId Id;
    const char* Text;
    ::Severity Severity;
    StatusFill Fill;
    // A prompt asks the person at the keys for the next key: no news to a
    // program that presses those keys itself.
    bool Prompt;
};

const StatusText& StatusTextOf(StatusId id);

// The line `id` stands for, its fill put in (`key` or `received`, as the
// text wants), cut to `size`.
void FormatStatusText(char* out, size_t size, StatusId id, uint8_t key = 0, const char* received = "");
