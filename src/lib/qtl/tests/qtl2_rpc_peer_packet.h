#pragma once
// Remote-procedure packets of a test's scripted far station, as its line hands them to the
// engine: long headers with both nets written as 1, as a real line writes them.

#include <cstring>
#include <vector>

#include "lib/qtl/qtl_packet.h"
#include "scripted_peer.h"

namespace qtl2_rpc_test {

// A packet of `packetClass` from the far station's `fromPort` (and `fromNode`, else its
// own node) to the engine's `toPort`. A call is whole in one packet, hence its last flag.
inline std::vector<BYTE> PeerPacket(const pgr_test_peer::ScriptedPeer& peer, BYTE packetClass,
                                    BYTE fromPort, BYTE toPort, const std::vector<BYTE>& payload,
                                    const BYTE* fromNode = nullptr) {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = packetClass == kQtlClassRpcCall ? kQtlFlagExtended | kQtlFlagLast
                                                          : kQtlFlagExtended;
  h.payloadLength = static_cast<WORD>(payload.size());
  h.byte7 = packetClass;
  h.destNet = 1;
  h.destPort = toPort;
  std::memcpy(h.destNode, peer.options().localNode, 6);
  h.srcNet = 1;
  h.srcPort = fromPort;
  std::memcpy(h.srcNode, fromNode ? fromNode : peer.options().peerNode, 6);
  std::vector<BYTE> bytes(kQtlLongHeaderSize + payload.size());
  QtlWritePacketHeader(h, bytes.data(), bytes.size());
  if (!payload.empty()) std::memcpy(bytes.data() + kQtlLongHeaderSize, payload.data(), payload.size());
  return bytes;
}

// A call from `fromPort` to the engine's port 4: the service id (high byte first), then
// `data`.
inline std::vector<BYTE> PeerRequest(const pgr_test_peer::ScriptedPeer& peer, BYTE fromPort,
                                     WORD service, std::vector<BYTE> data) {
  data.insert(data.begin(), {static_cast<BYTE>(service >> 8), static_cast<BYTE>(service)});
  return PeerPacket(peer, kQtlClassRpcCall, fromPort, kQtlBroadcastPort, data);
}

// The far station's port in the remote-procedure tests.
inline constexpr BYTE kRpcPeerPort = 9;

// A call from the far station's own port.
inline std::vector<BYTE> PeerRequest(const pgr_test_peer::ScriptedPeer& peer, WORD service,
                                     std::vector<BYTE> data) {
  return PeerRequest(peer, kRpcPeerPort, service, std::move(data));
}

}  // namespace qtl2_rpc_test
