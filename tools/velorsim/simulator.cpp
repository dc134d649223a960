#include "velorsim/simulator.h"

#include <cstring>

#include "wire/bytes.h"
#include "wire/packets.h"

namespace {

// What Tarvik sends, with the one size each kind has.
struct IncomingKind {
    const char* Tag;
    size_t Size;
};
constexpr IncomingKind kIncoming[] = {
    {"HLO", kHelloSize},      {"SST", kTagPacketSize},  {"ACK", kTagPacketSize},       {"VTC", kTagPacketSize},
    {"SCH", kSendCharSize},   {"MST", kChatSendSize},   {"MTC", kConnMessageSize},
};

constexpr size_t kChatPromptWidth = 64;
constexpr size_t kMaxChatOut = kChatTextWidth - 1;  // byte 131 stays 0
constexpr size_t kMaxTrack = kTrackWidth;
constexpr uint16_t kFlagMulti = 1u << 9;

bool IsUpperTag(const uint8_t* data) {
    for (int i = 0; i < 3; ++i)
        if (data[i] < 'A' || data[i] > 'Z') return false;
    return true;
}

// Compares in time that does not depend on where the texts differ.
bool SamePassword(const std::string& given, const std::string& expected) {
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (size_t i = 0; i < kPasswordWidth; ++i) {
        uint8_t a = i < given.size() ? static_cast<uint8_t>(given[i]) : 0;
        uint8_t b = i < expected.size() ? static_cast<uint8_t>(expected[i]) : 0;
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

std::string ValueSuffix(ConstByteSpan packet) {
    uint32_t value = GetU32(packet, 4);
    return value == 0 ? "" : " value=" + std::to_string(value);
}

std::string RaceName(uint8_t raceState) {
    switch (raceState) {
        case 0:
            return "none";
        case 1:
            return "race";
        case 2:
            return "qual";
        default:
            return std::to_string(raceState);
    }
}

void PutBytes(ByteVector& packet, size_t offset, const std::string& text) {
    for (size_t i = 0; i < text.size() && offset + i < packet.size(); ++i)
        packet[offset + i] = static_cast<uint8_t>(text[i]);
}

ByteVector Packet(const char* tag, size_t size) {
    ByteVector packet(size, 0);
    PutTag(packet, tag);
    return packet;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsTrackCode(const std::string& code) {
    if (code.empty() || code.size() > kMaxTrack) return false;
    for (char c : code)
        if (c < '!' || c > '~') return false;
    return true;
}

}  // namespace

std::string AddressText(uint32_t address) {
    uint8_t b[4];
    std::memcpy(b, &address, sizeof b);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

Simulator::Simulator(std::string password, std::function<void(const ByteVector&)> send,
                     std::function<void(const std::string&)> log)
    : Password(std::move(password)), SendOut(std::move(send)), Log(std::move(log)) {}

bool Simulator::FromPeer(uint32_t address, uint16_t port) const {
    return HasPeer && address == Admin.Address && port == Admin.SourcePort;
}

void Simulator::Receive(const uint8_t* data, size_t size, uint32_t address, uint16_t port) {
    ConstByteSpan packet(data, size);
    if (size < kTagSize || data[3] != 0 || !IsUpperTag(data)) {
        Log("recv ??? size=" + std::to_string(size) + " hex=" + HexBytes(data, size));
        return;
    }
    const std::string tag(reinterpret_cast<const char*>(data), 3);
    const IncomingKind* kind = nullptr;
    for (const IncomingKind& k : kIncoming)
        if (tag == k.Tag) kind = &k;
    if (kind == nullptr) {
        Log("recv " + tag + " size=" + std::to_string(size) + " unknown");
        return;
    }
    if (size != kind->Size) {
        Log("recv " + tag + " size=" + std::to_string(size) + " invalid, expected " + std::to_string(kind->Size));
        return;
    }

    std::string line = "recv " + tag;
    if (tag == "HLO") {
        Hello(data, address, port, line);
        return;
    }
    if (tag == "SST" || tag == "ACK" || tag == "VTC") {
        line += ValueSuffix(packet);
    } else if (tag == "SCH") {
        line += " code=" + std::to_string(GetU8(packet, 4)) + " modifiers=" + std::to_string(GetU8(packet, 5));
    } else if (tag == "MST") {
        line += " text=" + QuoteWireText(FieldText(data + 4, kChatPromptWidth));
    } else if (tag == "MTC") {
        line += " conn=" + std::to_string(GetU8(packet, 4)) + " text=" + QuoteWireText(FieldText(data + 8, kChatPromptWidth));
    }
    // Only whoever logged in may steer the simulator.
    if (!FromPeer(address, port)) {
        Log(line + " (ignored: not logged in)");
        return;
    }
    Log(line);

    if (tag == "SST") {
        SendState();
    } else if (tag == "MST") {
        ChatPrompt(FieldText(data + 4, kChatPromptWidth));
    } else if (tag == "VTC") {
        if (VotePending) {
            Log("note vote of connection " + std::to_string(VoteConn) + " cancelled");
            VotePending = false;
        } else {
            Log("note no vote in progress to cancel");
        }
    }
}

void Simulator::Hello(const uint8_t* data, uint32_t address, uint16_t port, std::string& line) {
    ConstByteSpan packet(data, kHelloSize);
    uint16_t replyPort = GetU16(packet, 4);
    bool accepted = SamePassword(FieldText(data + 8, kPasswordWidth), Password);
    // The password itself is never shown, only whether it matched.
    Log(line + " port=" + std::to_string(replyPort) + " password=" + (accepted ? "ok" : "wrong"));
    if (!accepted) {
        Log("note HLO refused: wrong password from " + AddressText(address) + ":" + std::to_string(port));
        return;
    }
    Admin.Address = address;
    Admin.SourcePort = port;
    // Port 0 names no port to report to: answer where the HLO came from.
    Admin.ReplyPort = replyPort != 0 ? replyPort : port;
    HasPeer = true;
    Log("note HLO accepted: reporting to " + AddressText(address) + ":" + std::to_string(Admin.ReplyPort));
}

// A line typed at the chat prompt: chat, or a command when it starts
// with "/".
void Simulator::ChatPrompt(const std::string& text) {
    if (text.empty()) return;
    if (text[0] != '/') {
        SendChat(text);
        return;
    }
    size_t space = text.find(' ');
    std::string command = Lower(text.substr(0, space));
    std::string argument;
    if (space != std::string::npos) {
        size_t begin = text.find_first_not_of(' ', space);
        if (begin != std::string::npos) argument = text.substr(begin, text.find_last_not_of(' ') - begin + 1);
    }

    if (command == "/end") {
        EndGame();
        SendState();
    } else if (command == "/track") {
        if (!IsTrackCode(argument)) {
            SendChat("/track needs a track code of 1 to 8 characters");
            return;
        }
        Now.Track = argument;
        SendState();
    } else if (command == "/restart") {
        StartRace();
    } else if (command == "/laps") {
        bool number = !argument.empty() && argument.size() <= 3;
        for (char c : argument)
            if (c < '0' || c > '9') number = false;
        if (!number || std::stoi(argument) > 255) {
            SendChat("/laps needs a number from 0 to 255");
            return;
        }
        Now.Laps = static_cast<uint8_t>(std::stoi(argument));
        SendState();
    } else {
        SendChat("Unknown command: " + text.substr(0, space));
    }
}

void Simulator::ApplyChange(const StateChange& change) {
    if (change.Players) Now.Players = *change.Players;
    if (change.Conns) Now.Conns = *change.Conns;
    if (change.Finished) Now.Finished = *change.Finished;
    if (change.RaceState) Now.RaceState = *change.RaceState;
    if (change.Qual) Now.Qual = *change.Qual;
    if (change.Laps) Now.Laps = *change.Laps;
    if (change.Track) Now.Track = *change.Track;
    if (change.Flags) Now.Flags = *change.Flags;
    Now.Flags = static_cast<uint16_t>((Now.Flags | change.SetFlags) & ~change.ClearFlags);
}

void Simulator::StartRace() {
    Send(Packet("RST", kRaceStartSize), "send RST");
    Now.RaceState = 1;
    Now.Finished = 0;
    Now.Flags = static_cast<uint16_t>((Now.Flags | kFlagGame) & ~kFlagFrontEnd);
    VotePending = false;
    SendState();
}

void Simulator::EndGame() {
    // Back to the lobby, not to the front end: the server stays up and a
    // track can be chosen.
    Now.Flags = static_cast<uint16_t>(Now.Flags & ~kFlagGame);
    Now.RaceState = 0;
    Now.Finished = 0;
    VotePending = false;
}

void Simulator::Fire(const ScenarioEvent& event) {
    switch (event.Kind) {
        case EventKind::State:
            ApplyChange(event.Change);
            SendState();
            break;
        case EventKind::Report:
            SendState();
            break;
        case EventKind::Chat:
            SendChat(event.Text);
            break;
        case EventKind::NamedChat: {
            ByteVector packet = Packet("MSS", kNamedChatSize);
            PutBytes(packet, kNameAOffset, event.NameA.substr(0, kNameWidth));
            PutBytes(packet, kNameBOffset, event.NameB.substr(0, kNameWidth));
            PutBytes(packet, kNamedTextOffset, event.Text.substr(0, kNamedTextWidth - 1));
            Send(packet, "send MSS name_a=" + QuoteWireText(event.NameA) + " name_b=" + QuoteWireText(event.NameB) +
                             " text=" + QuoteWireText(event.Text));
            break;
        }
        case EventKind::Vote: {
            ByteVector packet = Packet("VTN", kVoteSize);
            packet[kVoteConnOffset] = event.Number;
            VotePending = true;
            VoteConn = event.Number;
            Send(packet, "send VTN conn=" + std::to_string(event.Number));
            break;
        }
        case EventKind::RaceStart:
            StartRace();
            break;
        case EventKind::Result:
            Send(Packet("RES", kResultSize), "send RES");
            if (Now.Finished < 255) ++Now.Finished;
            SendState();
            break;
        case EventKind::MultiStart: {
            ByteVector packet = Packet("MPS", kMultiStartSize);
            packet[kIsHostOffset] = event.Number;
            PutBytes(packet, kMultiNameOffset, event.Text.substr(0, kMultiNameWidth));
            Send(packet, "send MPS host=" + std::to_string(event.Number) + " name=" + QuoteWireText(event.Text));
            Now.Flags = static_cast<uint16_t>(Now.Flags | kFlagMulti);
            SendState();
            break;
        }
        case EventKind::MultiEnd:
            Send(Packet("MPE", event.Size), "send MPE size=" + std::to_string(event.Size));
            Now.Flags = static_cast<uint16_t>(Now.Flags & ~kFlagMulti);
            SendState();
            break;
        case EventKind::Rtp:
            Send(Packet("RTP", kRtpSize), "send RTP");
            break;
        case EventKind::Raw:
            Send(event.Bytes,
                 "send raw size=" + std::to_string(event.Bytes.size()) + " hex=" + HexBytes(event.Bytes.data(), event.Bytes.size()));
            break;
    }
}

void Simulator::Send(const ByteVector& datagram, const std::string& description) {
    Log(description);
    SendOut(datagram);
}

void Simulator::SendState() {
    ByteVector packet = Packet("STA", kStateSize);
    PutU16(packet, kStateFlagsOffset, Now.Flags);
    packet[kNumPlayersOffset] = Now.Players;
    packet[kNumConnsOffset] = Now.Conns;
    packet[kNumFinishedOffset] = Now.Finished;
    packet[kRaceStateOffset] = Now.RaceState;
    packet[kQualOffset] = Now.Qual;
    packet[kLapsOffset] = Now.Laps;
    PutBytes(packet, kTrackOffset, Now.Track.substr(0, kTrackWidth));
    Send(packet, "send STA players=" + std::to_string(Now.Players) + " conns=" + std::to_string(Now.Conns) +
                     " finished=" + std::to_string(Now.Finished) + " race=" + RaceName(Now.RaceState) +
                     " qual=" + std::to_string(Now.Qual) + " laps=" + std::to_string(Now.Laps) +
                     " track=" + QuoteWireText(Now.Track) + " flags=" + DescribeFlags(Now.Flags));
}

void Simulator::SendChat(const std::string& text) {
    ByteVector packet = Packet("MSO", kChatSize);
    std::string cut = text.substr(0, kMaxChatOut);
    PutBytes(packet, kChatTextOffset, cut);
    Send(packet, "send MSO text=" + QuoteWireText(cut));
}
