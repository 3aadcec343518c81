#pragma once
// The client session's log: lines go to the application's trace sink (the trace log, and
// its second sink when one is set), or to the debug trace when there is no application.
// Nothing secret is ever written here: no credential, no login mask.

#include <cstdarg>

#include "lib/session/session_codec.h"

void KxClientLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The codec's refusals, written to the same log.
class KxClientCodecLog : public CodecLog {
 public:
  void LogV(const char* format, va_list args) override __attribute__((format(printf, 2, 0)));
};
