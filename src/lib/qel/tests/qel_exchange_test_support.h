// Helpers the key-exchange tests share: the handle table's lock, the work block a handle's
// messages pass through, the record check both ends of a finished exchange must pass, and
// the request timing the tests give the RPC.

#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_messages.h"
#include "lib/qel/qel_record.h"
#include "lib/qel/tests/qel_test_support.h"

namespace qel_test {

// Holds the handle table's lock for its scope.
class KxLockHold {
 public:
  KxLockHold() { QelKxLock(); }
  ~KxLockHold() { QelKxUnlock(); }
  KxLockHold(const KxLockHold&) = delete;
  KxLockHold& operator=(const KxLockHold&) = delete;
};

// ---- the work block -----------------------------------------------------------------

inline BYTE* Out(QEL2CHandle* h) { return h->workBlock + kQelWorkOut; }
inline BYTE* In(QEL2CHandle* h) { return h->workBlock + kQelWorkIn; }
inline DWORD UnitsOf(const Bytes& message) { return DWORD(message.size() / kQelUnitBytes); }

// Delivers `units` of a message into the receiver's incoming area.
inline void Deliver(QEL2CHandle* to, const BYTE* message, DWORD units) {
  std::memcpy(In(to), message, units * kQelUnitBytes);
  std::memcpy(to->workBlock + kQelWorkInUnits, &units, 4);
}
inline void Deliver(QEL2CHandle* to, const Bytes& message) {
  Deliver(to, message.data(), UnitsOf(message));
}

// A record sealed under one end's send key opens under the other end's receive key; the
// plain text is to be seen in it only under a suite that does not encrypt.
inline void ExpectRecordPasses(QelRecordKey* send, QelRecordKey* receive) {
  const bool encrypts = QelSuite[send->suite & 15].primary != nullptr;
  const std::string text = "keyed between client and server";
  Bytes record(1024 + kQelRecordSlack);
  std::memcpy(record.data() + 8, text.data(), text.size());
  const DWORD units = QelRecordSeal(send, record.data(), DWORD(text.size()));
  ASSERT_NE(0u, units);
  EXPECT_EQ(encrypts, std::string(record.begin(), record.begin() + units * 32).find(text) ==
                          std::string::npos);
  ASSERT_EQ(units, QelRecordPeek(receive, record.data()));
  ASSERT_EQ(int(text.size()), QelRecordOpen(receive, record.data()));
  EXPECT_EQ(text, std::string(record.begin() + 8, record.begin() + 8 + text.size()));
}

// ---- requests over the RPC ----------------------------------------------------------

// Short enough that a test letting every attempt run out stays quick.
inline constexpr WORD kTimeoutTicks = 5;
inline constexpr BYTE kAttempts = 3;

}  // namespace qel_test
