#pragma once
// The look-up from an engine status text (English) to the message number the control
// shows it under, and the number each thread translated last: a status report asks for
// the translation of its text and then reports on the same thread, and the report picks
// the number up (once) to show the localised message.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/sys/types.h"

class KxStatusTextTable {
 public:
  // Filled with the control's status messages (2001 to 2108, then the engine's own from
  // 2401), in their order; a text entered again takes the later number. Texts are compared
  // exactly (case included, "%s" inserts unfilled). Not changed afterwards, so look-ups
  // take no lock.
  KxStatusTextTable();

  // True with the message number of an English status text; false when it is not listed
  // or null (`number` is then 0).
  bool Lookup(const WCHAR* text, std::uint32_t* number) const;
  // The message number of an English status text; 0 when it is not listed or null.
  std::uint32_t Lookup(const WCHAR* text) const;

  // Records `number` for the calling thread, replacing what it had.
  void SetThreadNumber(std::uint32_t number);
  // The number the calling thread recorded (0 when none); the thread's entry is removed.
  std::uint32_t TakeThreadNumber();
  // Whether the calling thread has an entry (for tests).
  bool HasThreadNumber() const;

 private:
  std::unordered_map<std::u16string, std::uint32_t> numbers_;
  mutable std::mutex lock_;
  std::unordered_map<std::thread::id, std::uint32_t> perThread_;
};
