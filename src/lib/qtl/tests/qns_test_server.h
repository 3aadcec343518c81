#pragma once
// A small name server for tests of the name-service client, shared by the tests that run
// the client on a scripted line and on a real UDP line. It keeps a table as a real one
// would: it registers and refreshes names, withdraws them, and answers look-ups of
// remote-procedure names in pages of five, continuing after the transport address the
// client sends back. It works on whole request packets (26-byte header and payload) and
// gives the reply's payload; the harness puts it on its line.

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_qns.h"
#include "lib/qtl/qtl_packet.h"

namespace pgr_qns_test {

using Addr8 = std::array<BYTE, 8>;  // net, port, node: compared as one big-endian number

// A text name, blank-padded as the engine keeps them.
inline QtlName QnsTextName(const char* text) {
  QtlName name;
  std::size_t i = 0;
  for (; i < 32 && text[i] != '\0'; ++i) name.b[i] = static_cast<BYTE>(text[i]);
  for (; i < 32; ++i) name.b[i] = ' ';
  return name;
}

inline Addr8 StationAddr(BYTE hi, BYTE lo) { return {0x0A, 0, 0x02, 0, 0, 0, hi, lo}; }

struct Registration {
  QtlName name;
  BYTE credential[8] = {};
  Addr8 addr{};
  BYTE ip[4] = {};
  WORD udpPort = 0;
};

inline BYTE Op(const std::vector<BYTE>& request) { return request[kQnsOpAt]; }

// True for a name-service request (a remote-procedure call on service 0xFF03).
inline bool IsNameServiceRequest(const std::vector<BYTE>& packet) {
  return packet.size() >= kQnsRequestSize && packet[7] == kQtlClassRpcCall &&
         (packet[1] & kQtlFlagSession) == 0 && packet[26] == 0xFF && packet[27] == 0x03;
}

// The header of the server's reply to `request`: a remote-procedure return from the node
// the request went to, back to the port and node that asked, on the line's own net.
inline QtlPacketHeader ReplyHeader(const std::vector<BYTE>& request, WORD payloadLength) {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended;
  h.payloadLength = payloadLength;
  h.byte7 = kQtlClassRpcReturn;
  h.destNet = 1;
  h.destPort = request[19];
  std::memcpy(h.destNode, request.data() + 20, 6);
  h.srcNet = 1;
  h.srcPort = kQtlBroadcastPort;
  std::memcpy(h.srcNode, request.data() + 12, 6);
  return h;
}

// A remote-procedure call for `procedure` to any node, as a line hands it to the engine
// (the line writes the nets it knows, hence the parameters).
inline std::vector<BYTE> ProcCall(const char* procedure, BYTE srcNet, BYTE destNet = 0) {
  const WORD length = static_cast<WORD>(std::strlen(procedure));
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended;
  h.byte7 = kQtlClassRpcCall;
  h.payloadLength = static_cast<WORD>(6 + length);
  h.destNet = destNet;
  h.srcNet = srcNet;
  std::vector<BYTE> packet(26 + 6 + length, 0);
  QtlWritePacketHeader(h, packet.data(), packet.size());
  packet[26] = 0x42;  // the service asked for, not the name service
  packet[26 + 2] = static_cast<BYTE>(length);
  packet[26 + 3] = static_cast<BYTE>(length >> 8);
  std::memcpy(packet.data() + 26 + 6, procedure, length);
  return packet;
}

class TestNameServer {
 public:
  TestNameServer(const BYTE node[6], WORD answerMinutes) : minutes(answerMinutes) {
    std::memcpy(node_, node, 6);
  }
  bool Serves(const BYTE* node) const { return std::memcmp(node, node_, 6) == 0; }

  // Another station's registration, as the server learnt it earlier: its address is
  // 198.51.<hi>.<lo>, port 7000.
  void AddStation(const char* name, const Addr8& addr) {
    Registration r;
    r.name = QnsTextName(name);
    r.addr = addr;
    r.ip[0] = 198;
    r.ip[1] = 51;
    r.ip[2] = addr[6];
    r.ip[3] = addr[7];
    r.udpPort = 7000;
    table.push_back(r);
  }
  bool Holds(const QtlName& name) const {
    return std::any_of(table.begin(), table.end(), [&](const Registration& r) { return r.name == name; });
  }
  std::vector<std::vector<BYTE>> Seen(BYTE op) const {
    std::vector<std::vector<BYTE>> out;
    for (const std::vector<BYTE>& w : seen)
      if (Op(w) == op) out.push_back(w);
    return out;
  }

  // The reply's payload to a whole request packet, or false when the server is down.
  bool Reply(const std::vector<BYTE>& rq, std::vector<BYTE>* payload) {
    seen.push_back(rq);
    if (Op(rq) == kQnsOpLookup && beforePage) beforePage(static_cast<int>(Seen(kQnsOpLookup).size()));
    if (down) return false;
    std::vector<BYTE> p(rq.begin() + 26, rq.end());
    BYTE* out = p.data() - 26;  // offsets as in the whole packet
    WORD code = 0;
    const BYTE count = std::min<BYTE>(rq[kQnsCountAt], kQnsMaxEntries);
    auto entry = [&](int i) { return rq.data() + kQnsEntriesAt + i * kQnsEntrySize; };
    switch (Op(rq)) {
      case kQnsOpRegister:
        for (int i = 0; i < count; ++i) {
          Registration r;
          std::memcpy(r.name.b, entry(i) + kQnsEntryNameAt, 32);
          std::memcpy(r.credential, entry(i) + kQnsEntryCredentialAt, 8);
          std::copy_n(rq.begin() + 18, 8, r.addr.begin());  // the caller's address
          std::erase_if(table, [&](const Registration& o) { return o.name == r.name && o.addr == r.addr; });
          table.push_back(r);
        }
        out[kQnsMinutesAt] = static_cast<BYTE>(minutes);
        out[kQnsMinutesAt + 1] = static_cast<BYTE>(minutes >> 8);
        break;
      case kQnsOpWithdraw:
        for (int i = 0; i < count; ++i) {
          std::erase_if(table, [&](const Registration& o) {
            return std::memcmp(o.name.b, entry(i) + kQnsEntryNameAt, 32) == 0 &&
                   std::memcmp(o.credential, entry(i) + kQnsEntryCredentialAt, 8) == 0;
          });
        }
        break;
      case kQnsOpLookup:
        Lookup(rq, out);
        break;
      default:
        code = 1;
    }
    out[kQnsReturnCodeAt] = static_cast<BYTE>(code);
    out[kQnsReturnCodeAt + 1] = static_cast<BYTE>(code >> 8);
    if (mangle) mangle(p);
    *payload = std::move(p);
    return true;
  }

  WORD minutes;
  bool down = false;
  std::vector<Registration> table;
  std::vector<std::vector<BYTE>> seen;
  // A server whose pages never end: every page is full, of entries made up after the key.
  bool endless = false;
  // A server that gives the first page again for every continuation.
  bool repeats = false;
  // Applied to every reply's payload before it goes out.
  std::function<void(std::vector<BYTE>&)> mangle;
  // Called for each look-up request as it arrives, with the number asked so far (this one
  // included), before the server decides whether it is there to answer.
  std::function<void(int)> beforePage;

 private:
  void Lookup(const std::vector<BYTE>& rq, BYTE* out) {
    const int length = std::clamp(rq[kQnsLookupLengthAt] - 8, 0, 32);
    const BYTE* wanted = rq.data() + kQnsEntriesAt + kQnsEntryNameAt;
    Addr8 key{};
    if (rq[kQnsLookupLength2At] == kQnsContinuationMark && !repeats)
      std::copy_n(rq.begin() + kQnsEntryKeyAt, 8, key.begin());
    std::vector<Registration> hits;
    if (endless) {
      for (BYTE i = 0; i < kQnsMaxEntries; ++i) {
        Registration r;
        std::memcpy(r.name.b, wanted, length);
        r.addr = key;
        r.addr[7] = static_cast<BYTE>(r.addr[7] + i);
        r.addr[6] = static_cast<BYTE>(r.addr[6] + 1);
        hits.push_back(r);
      }
    } else {
      for (const Registration& r : table)
        if (std::memcmp(r.name.b, wanted, length) == 0 && r.addr >= key) hits.push_back(r);
      std::sort(hits.begin(), hits.end(),
                [](const Registration& a, const Registration& b) { return a.addr < b.addr; });
      if (hits.size() > kQnsMaxEntries) hits.resize(kQnsMaxEntries);
    }
    std::memset(out + kQnsEntriesAt, 0, kQnsMaxEntries * kQnsEntrySize);
    out[kQnsCountAt] = static_cast<BYTE>(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
      BYTE* e = out + kQnsEntriesAt + i * kQnsEntrySize;  // no credential: it is not ours to give
      std::memcpy(e + kQnsEntryNameAt, hits[i].name.b, 32);
      std::copy(hits[i].addr.begin(), hits[i].addr.end(), e + kQnsEntryAddrAt);
      e[kQnsEntryProtocolAt] = kQnsProtocolUdp;
      std::memcpy(e + kQnsEntryIpAt, hits[i].ip, 4);
      e[kQnsEntryUdpPortAt] = static_cast<BYTE>(hits[i].udpPort >> 8);
      e[kQnsEntryUdpPortAt + 1] = static_cast<BYTE>(hits[i].udpPort);
    }
  }
  BYTE node_[6];
};

}  // namespace pgr_qns_test
