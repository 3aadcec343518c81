// Binding a call between this station and the peer program to a key, as a session's owner
// does: a key agreed with the peer's key-exchange server for the service's purpose, then
// dispatch records both ways naming the service, then hello records naming the key as
// each reader knows it. Shared by the two-process tests and benchmarks.

#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lib/qel/qel_derive.h"
#include "peer_process.h"
#include "station.h"

namespace pgr_test_line {

inline constexpr BYTE kDispatchType = 1;
inline constexpr WORD kDispatchVersion = 6;  // 6 and up: hello records follow
inline constexpr char kServiceName[] = "TWO STATIONS";

inline std::string Hex(const std::vector<BYTE>& bytes) {
  std::string text;
  char two[3];
  for (BYTE b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    text += two;
  }
  return text;
}

// The service's type, version and 32-byte name.
inline std::vector<BYTE> DispatchRecord() {
  std::vector<BYTE> d(35, 0);
  d[0] = kDispatchType;
  d[1] = static_cast<BYTE>(kDispatchVersion);
  d[2] = static_cast<BYTE>(kDispatchVersion >> 8);
  std::copy(kServiceName, kServiceName + sizeof kServiceName - 1, d.begin() + 3);
  return d;
}

inline std::vector<BYTE> ServicePurpose() {
  std::vector<BYTE> purpose(kQelPurposeBytes);
  QelPurposeDispatch(purpose.data(), kDispatchType, kDispatchVersion, kServiceName);
  return purpose;
}

// A key handle after a fixed mark, then the SHA-1 of "abc".
inline std::vector<BYTE> HelloRecord(DWORD handle) {
  std::vector<BYTE> h(32, 0);
  h[6] = h[7] = 0xFF;
  for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<BYTE>(handle >> (8 * i));
  const BYTE abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                        0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  std::copy(abc, abc + 20, h.begin() + 12);
  return h;
}

// One record from the station to the peer, which reads it; false with `error` set.
inline bool RecordToPeer(Station& station, PeerProcess& peer, QtlPort* port, const std::vector<BYTE>& record,
                         std::string* error) {
  if (!peer.Command("brecv", 0).empty()) return *error = "the peer answered too early", false;
  if (const BYTE rc = station.SendBytes(port, record, 10000); rc != 0)
    return *error = "send " + std::to_string(rc), false;
  const std::string answer = peer.ReadLine(10000);
  if (answer != "brecv 0 " + Hex(record)) return *error = "the peer read " + answer, false;
  return true;
}

// One record from the peer to the station.
inline bool RecordFromPeer(Station& station, PeerProcess& peer, QtlPort* port, const std::vector<BYTE>& record,
                           std::string* error) {
  std::vector<BYTE> got;
  BYTE rc = 0xFF;
  std::thread reader([&] { rc = station.ReceiveBytes(port, &got, 10000); });
  const std::string answer = peer.Command("bsend " + Hex(record));
  reader.join();
  if (answer != "bsend 0") return *error = "the peer sent " + answer, false;
  if (rc != 0 || got != record) return *error = "received " + std::to_string(rc), false;
  return true;
}

// Agrees a key with the peer (station 2) and binds the call on `port` to it; the key's
// handle here, or 0 with `error` set. `choice` gets the algorithm taken.
inline DWORD KeyedCall(Station& station, PeerProcess& peer, QtlPort* port, BYTE wanted, BYTE* choice,
                       std::string* error) {
  DWORD handle = 0;
  if (const WORD rc = station.GetKey(2, wanted, ServicePurpose().data(), &handle, choice); rc != 0) {
    *error = "the key exchange answered " + std::to_string(rc);
    return 0;
  }
  if (!RecordToPeer(station, peer, port, DispatchRecord(), error) ||
      !RecordFromPeer(station, peer, port, DispatchRecord(), error))
    return 0;
  const std::string answer = peer.Command("khandle " + std::to_string(handle));
  const DWORD farHandle = static_cast<DWORD>(std::strtoul(answer.c_str() + std::min(answer.size(), std::size_t{8}), nullptr, 10));
  if (farHandle < 256) {
    *error = "the peer has no handle for the key: " + answer;
    return 0;
  }
  if (!RecordToPeer(station, peer, port, HelloRecord(farHandle), error) ||
      !RecordFromPeer(station, peer, port, HelloRecord(handle), error))
    return 0;
  return handle;
}

}  // namespace pgr_test_line
