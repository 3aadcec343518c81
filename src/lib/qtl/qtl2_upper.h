#pragma once
// What the connection engine calls in the layers above it: remote procedures, name
// announcements and finds, packet-size probing, the stream layer, the name-service client
// and the session and network manager. Each entry has a default that does nothing (or
// refuses), so the engine runs on its own; a layer fills its entries when it is built in.

#include <cstdint>

#include "lib/qtl/qtl2_port.h"
#include "platform/sys/types.h"

struct QtlUpperHooks {
  // Received control packets (whole, checked).
  void (*rpcCall)(const BYTE* packet, DWORD length) = nullptr;                     // 0xF7, port 4
  void (*rpcReturn)(QtlPort* port, const BYTE* packet, DWORD length) = nullptr;    // 0xF8
  void (*addName)(const BYTE* packet, DWORD length) = nullptr;                     // 0xF1, port 2
  void (*nameFound)(QtlPort* port, const BYTE* packet, DWORD length) = nullptr;    // 0xF2
  // Port time-outs of kinds 1 (add name) and 6 (remote procedure).
  void (*addNameTimeout)(QtlPort* port) = nullptr;
  void (*rpcTimeout)(QtlPort* port) = nullptr;
  // Packet-size probing: start on a session, withdraw a running probe.
  void (*probeStart)(QtlPort* port) = nullptr;
  void (*probeWithdraw)(QtlPort* port) = nullptr;
  // The stream layer: its tick, its open and close.
  void (*streamTick)() = nullptr;
  void (*upperOpen)() = nullptr;
  void (*upperClose)() = nullptr;
  void (*streamClose)() = nullptr;
  // The name-service client's minute procedure and delete pass; name server stop.
  void (*nameClientMinute)() = nullptr;
  void (*nameServiceStop)() = nullptr;
  // A local name went away (its last user deleted it); a type-4 name came in, so the
  // client registers the station's names again.
  void (*nameClientDelete)(const QtlName& name) = nullptr;
  void (*nameClientRefresh)() = nullptr;
  // The tick's pass over the remote-procedure server blocks chained on port 4 (under the
  // reservation).
  void (*rpcServerTimer)(QtlPort* port) = nullptr;
  // After the threads stopped: requests given to servers that never answered go.
  void (*rpcClose)() = nullptr;
  // The session and network manager.
  void (*snmStop)() = nullptr;
  void (*snmEnd)() = nullptr;
};

// The installed hooks (never null).
QtlUpperHooks* QtlUpper();
