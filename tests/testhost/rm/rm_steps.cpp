// The test Host's `expect rm` step on the call (rm_host_step.h).

#include <cstdint>
#include <string>

#include "host.h"
#include "lib/base/InteropConstants.h"
#include "rm_host_step.h"

namespace ix = pgr::interop;

namespace pgr_testhost {

int Host::ExpectRm(const Step& s) {
  pgr_testhost::rm::StepIo io;
  io.receive = [this](Bytes* record, std::uint32_t ms) { return path_->Receive(record, ms, ix::kGuestReceiveBytes); };
  io.send = [this](const Bytes& record) { return path_->Send(record, timeoutMs_); };
  io.timeoutMs = static_cast<std::uint32_t>(timeoutMs_);
  io.pending = kQtlRcPending;
  std::string detail;
  const auto end = pgr_testhost::rm::RunStep(s, io, &rmServer_, &detail);
  if (end == pgr_testhost::rm::StepEnd::kMismatched) return Mismatch(s, detail);
  if (end == pgr_testhost::rm::StepEnd::kHungUp) hungUp_ = true;
  Line("expect rm", "matched " + detail);
  return kExitDone;
}

}  // namespace pgr_testhost
