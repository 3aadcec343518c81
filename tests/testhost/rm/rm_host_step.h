#pragma once
// The test Host's `expect rm` step: the Host's half of the remote-management bridge inside
// a remote-control call. The Guest's 'I' records are taken from its sends, the token
// server answers them, and its 'H' records go back as Host commands. One server lives for
// the call, so its record numbers and counts run on from step to step.
//
//   expect rm requests=N ops=S/O,... fail=S/O/C   takes N further request tokens and
//                                                 answers each; ops= lists their snap-in
//                                                 and operation in order; fail= makes
//                                                 operation S/O fail with Host error code
//                                                 C from this step on
//   expect rm hangup=1 stops=N                    serves the bridge until the Guest ends
//                                                 the call; stops= the stop records the
//                                                 call must have brought by then, and
//                                                 every reply must have had its answer
//
// The Guest answers each reply, but may send its next request first: the answers are
// checked as they come, at the end of whichever step reads them.
//
// Other commands of the Guest's sends (display requests, hook replies) pass.

#include <cstdint>
#include <functional>
#include <string>

#include "host_records.h"
#include "host_script.h"
#include "rm_token_server.h"

namespace pgr_testhost::rm {

struct StepIo {
  // 0 and a record, or the call's code: `pending` when nothing came within `ms`.
  std::function<std::uint8_t(Bytes* record, std::uint32_t ms)> receive;
  std::function<std::uint8_t(const Bytes& record)> send;
  std::uint32_t timeoutMs = 20000;
  std::uint8_t pending = 0;
};

enum class StepEnd { kMatched, kMismatched, kHungUp };

// Runs the step against `server`; `detail` says what came or what was wrong.
StepEnd RunStep(const Step& step, const StepIo& io, testhost::RmTokenServer* server, std::string* detail);

// "15000/5" -> snap-in and operation (and "15000/5/1223" -> the code as well); false for
// anything else.
bool ParseOperation(const std::string& text, long* snapin, long* operation, long* code);

}  // namespace pgr_testhost::rm
