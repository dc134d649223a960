#include "velorsim/simulator.h"

#include "velorsim/input.h"
#include "wire/address.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

constexpr size_t kMaxChatOut = kChatTextWidth - 1;  // byte 131 stays 0
constexpr uint16_t kFlagMulti = 1u << 9;
constexpr uint32_t kForeignSecondMs = 1000;

// Compares in time that does not depend on where the texts differ.
bool SamePassword(const std::string& given, const std::string& expected) {
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (size_t i = 0; i < kPasswordWidth; ++i) {
        const uint8_t a = i < given.size() ? static_cast<uint8_t>(given[i]) : 0;
        const uint8_t b = i < expected.size() ? static_cast<uint8_t>(expected[i]) : 0;
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

// A received text field, up to its first 0 byte or the end of the field.
std::string FieldString(ConstByteSpan packet, size_t offset, size_t width) {
    const ConstByteSpan field = FieldOf(packet, offset, width);
    const char* text = reinterpret_cast<const char*>(field.data());
    return std::string(text, BoundedLength(text, field.size()));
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
    if (code.empty() || code.size() > kTrackWidth) return false;
    for (char c : code)
        if (c < '!' || c > '~') return false;
    return true;
}

std::string Endpoint(uint32_t address, uint16_t port) {
    char dotted[kDottedQuadWidth];
    FormatDottedQuad(address, dotted, sizeof dotted);
    return std::string(dotted) + ":" + std::to_string(port);
}

// The text after a command word, without the blanks around it.
std::string ArgumentOf(const std::string& text, size_t space) {
    if (space == std::string::npos) return "";
    const size_t begin = text.find_first_not_of(' ', space);
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// What a logged packet line ends with: the decoder says what is wrong
// with a packet that does not fit its kind.
const char* Verdict(const PacketKind* kind, bool fits, bool fromPeer) {
    if (!fits) return "";
    if (kind->Direction != PacketDirection::ToSimulator) return " (ignored: a packet the simulator sends)";
    return fromPeer ? "" : " (ignored: not logged in)";
}

}  // namespace

// What velorsim does with each kind Tarvik sends beyond logging it: "HLO"
// is heard from anyone, the rest only from the logged-in peer.
const Simulator::Handler Simulator::kHandlers[] = {
    {"HLO", true, &Simulator::Hello},
    {"SST", false, &Simulator::Information},
    {"MST", false, &Simulator::ChatPromptPacket},
    {"VTC", false, &Simulator::CancelVote},
};

// The slash commands of the chat prompt.
const Simulator::Command Simulator::kCommands[] = {
    {"/end", &Simulator::EndCommand},
    {"/track", &Simulator::TrackCommand},
    {"/restart", &Simulator::RestartCommand},
    {"/laps", &Simulator::LapsCommand},
};

Simulator::Simulator(std::string password, std::function<void(const ByteVector&)> send,
                     std::function<void(const std::string&)> log)
    : Password(std::move(password)), SendOut(std::move(send)), Log(std::move(log)) {}

bool Simulator::FromPeer(uint32_t address, uint16_t port) const {
    return HasPeer && address == Admin.Address && port == Admin.SourcePort;
}

const Simulator::Handler* Simulator::HandlerOf(const PacketKind& kind) {
    for (const Handler& handler : kHandlers)
        if (PacketKindOf(handler.Tag) == &kind) return &handler;
    return nullptr;
}

void Simulator::Receive(const uint8_t* data, size_t size, uint32_t address, uint16_t port) {
    Incoming in{ConstByteSpan(data, size), address, port, false};
    const PacketKind* kind = FindPacketKind(in.Packet);
    const bool fits = kind != nullptr && FitsKind(*kind, size);
    const Handler* handler = fits ? HandlerOf(*kind) : nullptr;
    const bool fromPeer = FromPeer(address, port);
    in.Quiet = !fromPeer && !MayLogForeign();
    if (handler != nullptr && handler->FromAnyone) return (this->*handler->Handle)(in);
    if (in.Quiet) {
        ++Foreign.Unlogged;  // not even decoded
        return;
    }
    Log("recv " + PacketText(data, size) + Verdict(kind, fits, fromPeer));
    if (fromPeer && handler != nullptr) (this->*handler->Handle)(in);
}

bool Simulator::MayLogForeign() {
    if (!Foreign.Open) {
        Foreign.Open = true;
        Foreign.Start = Clock;
    }
    if (Foreign.Logged >= kForeignLinesPerSecond) return false;
    ++Foreign.Logged;
    return true;
}

void Simulator::Tick(uint32_t now) {
    Clock = now;
    if (Foreign.Open && now - Foreign.Start >= kForeignSecondMs) ReportForeign();
}

void Simulator::ReportForeign() {
    if (Foreign.Unlogged > 0)
        Log("note ignored " + std::to_string(Foreign.Unlogged) + " more datagrams from others in the last second");
    Foreign = {};
}

// A login attempt, heard from anyone. The password itself is never
// shown, only whether it matched.
void Simulator::Hello(const Incoming& in) {
    const uint16_t replyPort = GetU16(in.Packet, 4);
    const bool accepted = SamePassword(FieldString(in.Packet, 8, kPasswordWidth), Password);
    if (!accepted && in.Quiet) {
        ++Foreign.Unlogged;
        return;
    }
    if (!accepted) {
        Log("recv " + PacketText(in.Packet.data(), in.Packet.size()) + " password=wrong");
        Log("note HLO refused: wrong password from " + Endpoint(in.Address, in.Port));
        return;
    }
    Log("recv " + PacketText(in.Packet.data(), in.Packet.size()) + " password=ok");
    Admin.Address = in.Address;
    Admin.SourcePort = in.Port;
    // Port 0 names no port to report to: answer where the HLO came from.
    Admin.ReplyPort = replyPort != 0 ? replyPort : in.Port;
    HasPeer = true;
    Log("note HLO accepted: reporting to " + Endpoint(in.Address, Admin.ReplyPort));
}

void Simulator::ChatPromptPacket(const Incoming& in) {
    ChatPrompt(FieldString(in.Packet, 4, kOutgoingTextWidth));
}

void Simulator::CancelVote(const Incoming&) {
    if (!VotePending) return Log("note no vote in progress to cancel");
    Log("note vote of connection " + std::to_string(VoteConn) + " cancelled");
    VotePending = false;
}

// A line typed at the chat prompt: chat, or a command when it starts
// with "/".
void Simulator::ChatPrompt(const std::string& text) {
    if (text.empty()) return;
    if (text[0] != '/') return SendChat(text);
    const size_t space = text.find(' ');
    const std::string command = Lower(text.substr(0, space));
    for (const Command& known : kCommands)
        if (command == known.Name) return (this->*known.Run)(ArgumentOf(text, space));
    SendChat("Unknown command: " + text.substr(0, space));
}

void Simulator::EndCommand(const std::string&) {
    EndGame();
    SendState();
}

void Simulator::TrackCommand(const std::string& argument) {
    if (!IsTrackCode(argument)) return SendChat("/track needs a track code of 1 to 8 characters");
    Now.Track = argument;
    SendState();
}

void Simulator::LapsCommand(const std::string& argument) {
    uint32_t laps = 0;
    if (!ParseWholeNumber(argument, 255, laps)) return SendChat("/laps needs a number from 0 to 255");
    Now.Laps = static_cast<uint8_t>(laps);
    SendState();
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
    Send(Packet("RST", kRaceStartSize));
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
            return SendState();
        case EventKind::Report:
            return SendState();
        case EventKind::Chat:
            return SendChat(event.Text);
        case EventKind::NamedChat:
            return SendNamedChat(event);
        case EventKind::Vote:
            return SendVote(event.Number);
        case EventKind::RaceStart:
            return StartRace();
        case EventKind::Result:
            return SendResult();
        case EventKind::MultiStart:
            return SendMultiStart(event);
        case EventKind::MultiEnd:
            return SendMultiEnd(event.Size);
        case EventKind::Rtp:
            return Send(Packet("RTP", kRtpSize));
        case EventKind::Raw:
            return SendRaw(event.Bytes);
    }
}

void Simulator::Send(const ByteVector& datagram) {
    Log("send " + PacketText(datagram));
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
    Send(packet);
}

void Simulator::SendChat(const std::string& text) {
    ByteVector packet = Packet("MSO", kChatSize);
    PutBytes(packet, kChatTextOffset, text.substr(0, kMaxChatOut));
    Send(packet);
}

void Simulator::SendNamedChat(const ScenarioEvent& event) {
    ByteVector packet = Packet("MSS", kNamedChatSize);
    PutBytes(packet, kNameAOffset, event.NameA.substr(0, kNameWidth));
    PutBytes(packet, kNameBOffset, event.NameB.substr(0, kNameWidth));
    PutBytes(packet, kNamedTextOffset, event.Text.substr(0, kNamedTextWidth - 1));
    Send(packet);
}

void Simulator::SendVote(uint8_t conn) {
    ByteVector packet = Packet("VTN", kVoteSize);
    packet[kVoteConnOffset] = conn;
    VotePending = true;
    VoteConn = conn;
    Send(packet);
}

void Simulator::SendResult() {
    Send(Packet("RES", kResultSize));
    if (Now.Finished < 255) ++Now.Finished;
    SendState();
}

void Simulator::SendMultiStart(const ScenarioEvent& event) {
    ByteVector packet = Packet("MPS", kMultiStartSize);
    packet[kIsHostOffset] = event.Number;
    PutBytes(packet, kMultiNameOffset, event.Text.substr(0, kMultiNameWidth));
    Send(packet);
    Now.Flags = static_cast<uint16_t>(Now.Flags | kFlagMulti);
    SendState();
}

void Simulator::SendMultiEnd(size_t size) {
    Send(Packet("MPE", size));
    Now.Flags = static_cast<uint16_t>(Now.Flags & ~kFlagMulti);
    SendState();
}

// Any bytes, packet or not: written down as they are, not decoded.
void Simulator::SendRaw(const ByteVector& bytes) {
    Log("send raw size=" + std::to_string(bytes.size()) + " hex=" + HexText(bytes));
    SendOut(bytes);
}
