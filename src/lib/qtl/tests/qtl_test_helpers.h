// Helpers that several of the transport's test files share.
#pragma once

#include <cstring>
#include <vector>

#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_dcb.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_q0.h"
#include "platform/sys/wire_le.h"
#include "scripted_peer.h"

namespace qtl_test {

// The scripted far station's port.
inline constexpr BYTE kPeerPort = 7;

// Puts the upper layer's hooks back as the test found them.
struct HookGuard {
  QtlUpperHooks saved = *QtlUpper();
  ~HookGuard() { *QtlUpper() = saved; }
};

// Bytes that differ from their neighbours, so that a shifted or dropped piece shows.
inline std::vector<BYTE> StepPattern(std::size_t length, BYTE seed = 1) {
  std::vector<BYTE> data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<BYTE>(seed + i * 7);
  return data;
}

// ---- posts to the application ----

inline int g_postCount = 0;
inline void CountPost(QtlDcb*) { ++g_postCount; }

inline std::vector<QtlAppPostRecord> g_posts;
inline void KeepPost(QtlAppPostRecord* record) { g_posts.push_back(*record); }

// ---- names and addresses ----

// A station's name: the type byte, then its node.
inline QtlName StationName(BYTE type, const BYTE* node) {
  QtlName name;
  name.b[0] = type;
  std::memcpy(name.b + 1, node, 6);
  return name;
}

inline WORD Whole(const QtlName& name) {
  return static_cast<WORD>(QtlNameLength(name, kQtlWholeNameSearch));
}

// The data of a FIND NAME request (from byte 28): search length, type, the name, then room
// for `slots` names in all.
inline std::vector<BYTE> FindNameData(const QtlName& name, WORD type, WORD searchLength,
                                      int slots) {
  std::vector<BYTE> data(4 + 32, 0);
  data[0] = static_cast<BYTE>(searchLength);
  data[1] = static_cast<BYTE>(searchLength >> 8);
  data[2] = static_cast<BYTE>(type);
  data[3] = static_cast<BYTE>(type >> 8);
  std::memcpy(data.data() + 4, name.b, 32);
  data.resize(4 + 32 * static_cast<std::size_t>(slots), 0);
  return data;
}

// A name of `type` in its first byte and `text` after it.
inline QtlName TypedName(BYTE type, const char* text) {
  QtlName name = pgr_test_peer::TextName(text);
  name.b[0] = type;
  return name;
}

// The name server's second station.
inline constexpr BYTE kSecondaryNode[6] = {0x02, 0, 0, 0, 0, 0x03};

inline QtlAddr Addr(BYTE net, BYTE last, BYTE first = 0x02) {
  QtlAddr a;
  a.net = net;
  a.node[0] = first;
  a.node[5] = last;
  return a;
}

// A line in session: a master of its own unless `master` is given.
inline void MakeLine(Q0Cb* cb, BYTE protocol, WORD net, BYTE nodeByte, Q0Cb* master = nullptr) {
  cb->protocol = protocol;
  cb->state = kQ0CbStatSession;
  cb->net = net;
  cb->netAlias = net;
  const BYTE node[6] = {0x00, 0x50, 0x56, 0x00, 0x00, nodeByte};
  std::memcpy(cb->ownNode, node, 6);
  cb->master = master ? master : cb;
}

// ---- the packet queues ----

inline constexpr BYTE kDatagram = kQtlProtocolUdp;
inline constexpr BYTE kStream = kQtlProtocolTcp;
inline constexpr BYTE kData = 0x11;     // extended, session data
inline constexpr BYTE kControl = 0x01;  // extended, no session flag (class in byte 7)

inline WORD IdOf(const BYTE* p) { return KxLoadLe16(p + 5); }

struct TestLine {
  Q0Cb cb;
  std::vector<BYTE> buffer;
};

}  // namespace qtl_test
