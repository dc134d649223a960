/*
 * Turns received datagrams and scenario events into changes of the simulated server state,
 * outgoing packets and log lines. Receive finds a packet's kind and hands it to a handler from
 * kHandlers, and a chat line beginning with a slash goes on to kCommands; Fire is the matching
 * entrance for scenario events. Both ways act on the same Now, VotePending and Drivers, and a
 * change to Now is made before SendState, which copies it into a report. Time arrives only through
 * Tick, so the counting of foreign traffic moves on only when the caller keeps calling it.
 */
#include "velorsim/simulator.h"

#include "velorsim/input.h"
#include "wire/address.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

constexpr uint32_t kForeignSecondMs = 1000;

// Compares in time that does not depend on where the texts differ.
bool SamePassword(const std::string& given, const std::string& expected) {
    // The lengths count as a difference of their own: the loop pads the shorter text with zeros,
    // so "ab" and "ab" followed by a zero byte would otherwise look equal.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (size_t i = 0; i < kPasswordWidth; ++i) {
        const uint8_t a = i < given.size() ? static_cast<uint8_t>(given[i]) : 0;
        const uint8_t b = i < expected.size() ? static_cast<uint8_t>(expected[i]) : 0;
        // Differences are gathered with OR and never end the loop early, so a later equal byte
        // cannot hide an earlier mismatch.
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

// A datagram of `size` bytes, filled by one of the wire's builders.
template <typename Build, typename... Fields>
ByteVector Packet(size_t size, Build build, Fields... fields) {
    // Zeroed first, so that a byte the builder leaves alone goes out as 0.
    ByteVector packet(size, 0);
    build(ByteSpan(packet), fields...);
    return packet;
}

// Changes ASCII letters only; accented Windows-1252 letters stay as they are and must match
// exactly where names are compared.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Accepts 1 to kTrackWidth bytes of visible ASCII. The range leaves out blanks and control bytes,
// and bytes above 127 fail whether char is signed (below '!') or unsigned (above '~').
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
    // The last non-blank surely exists because begin was found. For "/track  KX2 " with space = 6,
    // begin is 8 and the last non-blank 10, which gives 3 characters, "KX2".
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// What a logged packet line ends with: the decoder says what is wrong
// with a packet that does not fit its kind.
const char* Verdict(const PacketKind* kind, bool fits, bool fromPeer) {
    // Must come first: kind may be null when the packet does not fit.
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
    {"/kick", &Simulator::KickCommand},
};

Simulator::Simulator(std::string password, std::function<void(const ByteVector&)> send,
                     std::function<void(const std::string&)> log)
    : Password(std::move(password)), SendOut(std::move(send)), Log(std::move(log)) {}

// Compares the port the login came from, not ReplyPort, which can differ. HasPeer is needed
// because Admin is all zeros before the first login.
bool Simulator::FromPeer(uint32_t address, uint16_t port) const {
    return HasPeer && address == Admin.Address && port == Admin.SourcePort;
}

// Compares addresses, not tags, so it relies on PacketKindOf and FindPacketKind pointing into the
// same table. Null means that the kind is logged and nothing more.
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
    // MayLogForeign uses up one of the second's lines, so it is asked once per datagram, and the
    // && keeps the peer's own packets from spending any.
    in.Quiet = !fromPeer && !MayLogForeign();
    // Comes before the check of Quiet, so that a correct login still gets through during a flood.
    // Hello writes its own log lines.
    if (handler != nullptr && handler->FromAnyone) return (this->*handler->Handle)(in);
    if (in.Quiet) {
        ++Foreign.Unlogged;  // not even decoded
        return;
    }
    Log("recv " + PacketText(data, size) + Verdict(kind, fits, fromPeer));
    if (fromPeer && handler != nullptr) (this->*handler->Handle)(in);
}

// The counting second begins with the first foreign datagram, not on a fixed beat, and lasts until
// ReportForeign resets it. Ten calls return true, the eleventh false.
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
    // Unsigned subtraction stays right when the clock wraps: Start = 4294967000 and now = 704 give
    // 1000, so the report is due.
    if (Foreign.Open && now - Foreign.Start >= kForeignSecondMs) ReportForeign();
}

void Simulator::ReportForeign() {
    if (Foreign.Unlogged > 0)
        Log("note ignored " + std::to_string(Foreign.Unlogged) + " more datagrams from others in the last second");
    // Also closes the second, so the next foreign datagram opens a new one with its full share of
    // lines.
    Foreign = {};
}

// A login attempt, heard from anyone. The password itself is never
// shown, only whether it matched.
void Simulator::Hello(const Incoming& in) {
    // The leading :: picks the wire's struct, which the method of the same name hides here.
    const ::Hello hello = ReadHello(in.Packet);
    const uint16_t replyPort = hello.Port;
    const bool accepted = SamePassword(hello.Password, Password);
    // Only a refused attempt is kept quiet; an accepted one changes the peer and is logged even
    // when the second's lines are spent.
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
    // A new login replaces the earlier peer, whereas a refused one has returned above and leaves
    // it in place.
    Admin.Address = in.Address;
    Admin.SourcePort = in.Port;
    // Port 0 names no port to report to: answer where the HLO came from.
    Admin.ReplyPort = replyPort != 0 ? replyPort : in.Port;
    HasPeer = true;
    Log("note HLO accepted: reporting to " + Endpoint(in.Address, Admin.ReplyPort));
}

void Simulator::ChatPromptPacket(const Incoming& in) {
    ChatPrompt(ReadChatSend(in.Packet).Text);
}

// Sends no packet. VotePending is set by SendVote and is also cleared when a race starts or the
// game ends.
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
    // Without a blank, space is npos and substr takes the whole text. Lowering it lets "/END"
    // match "/end".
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
    // A refused code leaves Track as it was and is answered by chat, without a state report.
    if (!IsTrackCode(argument)) return SendChat("/track needs a track code of 1 to 8 characters");
    Now.Track = argument;
    SendState();
}

void Simulator::LapsCommand(const std::string& argument) {
    uint32_t laps = 0;
    if (!ParseWholeNumber(argument, 255, laps)) return SendChat("/laps needs a number from 0 to 255");
    // The limit of 255 above keeps this narrowing free of loss.
    Now.Laps = static_cast<uint8_t>(laps);
    SendState();
}

// A driver sent away: their connection is dropped, everyone is told in
// the chat, and the report counts one player and one connection fewer.
void Simulator::KickCommand(const std::string& argument) {
    for (auto it = Drivers.begin(); it != Drivers.end(); ++it) {
        // The first match in order of speaking goes. SendNamedChat tells names apart by case, so
        // "Bob" and "bob" can both be listed, and one kick removes the earlier.
        if (Lower(*it) != Lower(argument)) continue;
        // Copied before the erase, which ends the life of the string that `it` points to.
        const std::string name = *it;
        Drivers.erase(it);
        Log("note kicked " + QuotedText(name) + ": connection dropped");
        // A scenario can set these counts apart from Drivers, so they may already be at their
        // floor: 0 must not wrap to 255, and the server's own connection stays counted.
        if (Now.Players > 0) --Now.Players;
        if (Now.Conns > 1) --Now.Conns;
        SendChat(name + " was kicked");
        return SendState();
    }
    SendChat("/kick needs the name of a driver on the server");
}

// Fields the change does not carry keep their value.
void Simulator::ApplyChange(const StateChange& change) {
    if (change.Players) Now.Players = *change.Players;
    if (change.Conns) Now.Conns = *change.Conns;
    if (change.Finished) Now.Finished = *change.Finished;
    if (change.RaceState) Now.RaceState = *change.RaceState;
    if (change.Qual) Now.Qual = *change.Qual;
    if (change.Laps) Now.Laps = *change.Laps;
    if (change.Track) Now.Track = *change.Track;
    if (change.Flags) Now.Flags = *change.Flags;
    // Applied after a whole new Flags value, and clearing wins over setting: Flags 1, SetFlags 6
    // and ClearFlags 4 give 7, then 3.
    Now.Flags = static_cast<uint16_t>((Now.Flags | change.SetFlags) & ~change.ClearFlags);
}

// Shared by "/restart" and the race start event. The start packet goes out before the report that
// shows the new race.
void Simulator::StartRace() {
    Send(Packet(kRaceStartSize, BuildRaceStart));
    Now.RaceState = 1;
    Now.Finished = 0;
    Now.Flags = static_cast<uint16_t>((Now.Flags | kFlagGame) & ~kFlagFrontEnd);
    VotePending = false;
    SendState();
}

// Changes state without sending anything; the caller follows with SendState.
void Simulator::EndGame() {
    // Back to the lobby, not to the front end: the server stays up and a
    // track can be chosen.
    Now.Flags = static_cast<uint16_t>(Now.Flags & ~kFlagGame);
    Now.RaceState = 0;
    Now.Finished = 0;
    VotePending = false;
}

// Does not look at HasPeer: datagrams reach SendOut whether or not someone is logged in, and
// Connected tells the caller which it is.
void Simulator::Fire(const ScenarioEvent& event) {
    switch (event.Kind) {
        case ScenarioEventKind::State:
            ApplyChange(event.Change);
            return SendState();
        case ScenarioEventKind::Report:
            return SendState();
        case ScenarioEventKind::Chat:
            return SendChat(event.Text);
        case ScenarioEventKind::NamedChat:
            return SendNamedChat(event);
        case ScenarioEventKind::Vote:
            return SendVote(event.Number);
        case ScenarioEventKind::RaceStart:
            return StartRace();
        case ScenarioEventKind::Result:
            return SendResult();
        case ScenarioEventKind::MultiStart:
            return SendMultiStart(event);
        case ScenarioEventKind::MultiEnd:
            return SendMultiEnd(event.Size);
        case ScenarioEventKind::Rtp:
            return Send(Packet(kRtpSize, BuildRtp));
        case ScenarioEventKind::Raw:
            return SendRaw(event.Bytes);
    }
}

// Logged before it is handed over, so the line is there even if SendOut throws.
void Simulator::Send(const ByteVector& datagram) {
    Log("send " + PacketText(datagram));
    SendOut(datagram);
}

void Simulator::SendState() {
    StateReport report;
    report.StateFlags = Now.Flags;
    report.NumPlayers = Now.Players;
    report.NumConns = Now.Conns;
    report.NumFinished = Now.Finished;
    report.RaceState = Now.RaceState;
    report.Qual = Now.Qual;
    report.Laps = Now.Laps;
    CopyText(report.Track, Now.Track.c_str());
    Send(Packet(kStateSize, BuildStateReport, report));
}

void Simulator::SendChat(const std::string& text) {
    Send(Packet(kChatSize, BuildChat, text.c_str()));
}

void Simulator::SendNamedChat(const ScenarioEvent& event) {
    bool known = false;
    for (const std::string& driver : Drivers) known = known || driver == event.NameA;
    // Remembered for "/kick" only; Players and Conns do not change here. An empty name is not
    // kept.
    if (!known && !event.NameA.empty()) Drivers.push_back(event.NameA);
    Send(Packet(kNamedChatSize, BuildNamedChat, event.NameA.c_str(), event.NameB.c_str(), event.Text.c_str()));
}

// One vote is tracked at a time, so a newer one takes the place of a pending one.
void Simulator::SendVote(uint8_t conn) {
    VotePending = true;
    VoteConn = conn;
    Send(Packet(kVoteSize, BuildVote, conn));
}

void Simulator::SendResult() {
    Send(Packet(kResultSize, BuildResult));
    // Stops at 255 instead of wrapping to 0, and is raised before the report that carries it.
    if (Now.Finished < 255) ++Now.Finished;
    SendState();
}

void Simulator::SendMultiStart(const ScenarioEvent& event) {
    Send(Packet(kMultiStartSize, BuildMultiStart, event.Number, event.Text.c_str()));
    Now.Flags = static_cast<uint16_t>(Now.Flags | kFlagMulti);
    SendState();
}

void Simulator::SendMultiEnd(size_t size) {
    // The length comes from the event, not from a constant as with the other built packets.
    Send(Packet(size, BuildMultiEnd));
    Now.Flags = static_cast<uint16_t>(Now.Flags & ~kFlagMulti);
    SendState();
}

// Any bytes, packet or not: written down as they are, not decoded.
void Simulator::SendRaw(const ByteVector& bytes) {
    // HexText shows at most 32 bytes, so the size tells the real length; SendOut gets them all.
    Log("send raw size=" + std::to_string(bytes.size()) + " hex=" + HexText(bytes));
    SendOut(bytes);
}
