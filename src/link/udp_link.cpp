#include "link/udp_link.h"

#include "core/app_state.h"
#include "core/events.h"
#include "link/own_lines.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "wire/address.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

// Room for one cycle's worth of the most PollLink takes: that many
// datagrams of the largest size read. Windows counts payload bytes, so that
// is what it holds; Linux charges each datagram its kernel buffer as well
// (about 830 bytes for a small report on loopback) and grants twice the
// request, up to net.core.rmem_max: some 1,260 small reports, against 256
// with its default buffer.
constexpr int kReceiveBufferBytes = kMaxDatagramsPerCycle * static_cast<int>(kReceiveBufferSize);

// Asked for before the socket is bound, so that no stranger's datagram is
// queued in between. The link works without either, so a refusal is let
// be: ReceiveDatagram still drops whatever is not from HostAddress.
void KeepRoomForTheSimulator(NetSocket socket) {
    NetSetReceiveBuffer(socket, kReceiveBufferBytes);
    uint32_t host = 0;
    if (ParseDottedQuad(App.LinkSettings.HostAddress, &host)) NetAcceptOnlyFrom(socket, host);
}

// Every failure after the library has started leaves the link as it was
// before H, so the operator can simply press H again.
bool FailSetup(StatusId why) {
    SetStatusLine(why);
    if (App.LinkSocket != kNoSocket) {
        NetClose(App.LinkSocket);
        App.LinkSocket = kNoSocket;
    }
    NetCleanup();
    return false;
}

// Records a failure the first time its error shows, and again only when
// the error changes or the call has worked in between: a socket that
// keeps failing the same way is said once, not every cycle.
void NoteFailure(EventKind kind, int32_t* last) {
    const int32_t code = NetLastError();
    if (code == *last) return;
    *last = code;
    char reason[kEventDataWidth];
    NetErrorText(code, reason, sizeof reason);
    RecordFailureEvent(kind, code, reason);
}

}  // namespace

bool Init() {
    if (!NetStartup()) {
        // Nothing was started, so there is nothing to give back: a cleanup
        // here would end a start-up that is not the link's.
        SetStatusLine(StatusId::SocketsUnavailable);
        return false;
    }
    if (!SetupUDPSocket()) return false;
    App.LinkStatus = LinkStatus::Ready;
    RecordEvent(EventKind::LinkOpened, nullptr, 0);
    SetStatusLine(StatusId::PressS);
    return true;
}

bool SetupUDPSocket() {
    App.LinkSocket = NetOpenUdp();
    if (App.LinkSocket == kNoSocket) return FailSetup(StatusId::SocketNotOpened);
    KeepRoomForTheSimulator(App.LinkSocket);
    if (!NetBindAny(App.LinkSocket, App.LinkSettings.ListenPort))
        return FailSetup(StatusId::BindFailed);
    if (!NetWatchReadable(App.LinkSocket)) return FailSetup(StatusId::WatchFailed);
    return true;
}

int SendPacket(const uint8_t* bytes, size_t length) {
    // The address is converted at every send, so nothing stale is kept;
    // a text that is no address makes the send a no-op.
    uint32_t host = 0;
    if (App.LinkSocket == kNoSocket || !ParseDottedQuad(App.LinkSettings.HostAddress, &host)) return -1;
    const int result = NetSendTo(App.LinkSocket, bytes, static_cast<int>(length), host, App.LinkSettings.SendPort);
    if (result < 0) {
        NoteFailure(EventKind::SendFailed, &App.SendError);
        return result;
    }
    // Only what really left is a packet sent.
    App.SendError = 0;
    if (const PacketKind* kind = FindPacketKind({bytes, length})) ++App.Counts.Sent[kind - kPacketKinds];
    RecordEvent(EventKind::Sent, bytes, length);
    return result;
}

int SendTagPacket(const char* tag, uint32_t value) {
    uint8_t packet[kTagPacketSize];
    BuildTagPacket(packet, tag, value);
    return SendPacket(packet, sizeof packet);
}

void SendHello() {
    uint8_t packet[kHelloSize];
    BuildHello(packet, App.LinkSettings.ListenPort, App.LinkSettings.AdminPassword);
    SendPacket(packet, sizeof packet);
    App.Announced = true;
    App.AnnounceTick = GetTick();
}

void Announce() {
    SendHello();
    SendTagPacket("SST", 0);
}

void SendChatText(const char* text) {
    uint8_t packet[kChatSendSize];
    BuildChatSend(packet, text);
    if (SendPacket(packet, sizeof packet) >= 0) NoteOwnLine(text, GetTick());
}

void SendConnText(uint8_t connId, const char* text) {
    uint8_t packet[kConnMessageSize];
    BuildConnMessage(packet, connId, text);
    SendPacket(packet, sizeof packet);
}

void SendKeystroke(uint8_t code, uint8_t modifiers) {
    uint8_t packet[kSendCharSize];
    BuildSendChar(packet, code, modifiers);
    SendPacket(packet, sizeof packet);
}

TARVIK_IDLE_PATH int ReceiveDatagram(uint8_t* buffer) {
    NetDatagram datagram;
    const NetReceived got =
        NetReceive(App.LinkSocket, buffer, static_cast<int>(kReceiveBufferSize), &datagram);
    if (got == NetReceived::Failed) NoteFailure(EventKind::ReceiveFailed, &App.ReceiveError);
    if (got != NetReceived::Datagram) return kNothingReceived;
    App.ReceiveError = 0;
    // Only the simulator may steer Tarvik; its port plays no part.
    uint32_t host = 0;
    if (!ParseDottedQuad(App.LinkSettings.HostAddress, &host) || datagram.Source != host) return kDatagramDropped;
    return datagram.Length;
}
