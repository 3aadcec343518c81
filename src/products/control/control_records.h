#pragma once
// The plain records the control hands out: the web-access settings the engine reads for a
// connection, and the record kept of every event the control raises (with the login
// records a login event carries). Apart from the control object, so that code that only
// reads them needs none of the control's COM faces.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/types.h"
#include "products/control/engine/login_records.h"

// The settings the engine reads, for the control that owns a connection, when it sets up
// the connection's web access (and the driver when it provides a ticket login).
struct WebAccessSettings {
  WORD localPort = 0;   // 0 when not set above 0
  WORD remotePort = 0;  // likewise
  BYTE encapsulateHttp = 0;
  BYTE proxyHttp = 0;
  BYTE encapsulateTcp = 0;
  BYTE proxyTcp = 0;
  BYTE hasProxy = 0;
  std::u16string proxyAddress;  // empty unless hasProxy
};

// A raised COM event: its name, its numbers and its texts, in argument order.
struct RaisedEvent {
  std::string name;
  std::vector<std::int64_t> values;
  std::vector<std::u16string> texts;
  KxConnectionRecord connection;
  KxNacLoginRecord nac;
};
