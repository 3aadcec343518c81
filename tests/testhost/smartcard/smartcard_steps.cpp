// The test Host's smart-card redirection steps on the call (host_smartcard.h).

#include <string>

#include "host.h"
#include "host_smartcard.h"
#include "lib/base/InteropConstants.h"

namespace ix = pgr::interop;

namespace pgr_testhost {

int Host::SmartcardStep(const Step& s) {
  // Smart-card redirection packets; one conversation per test Host.
  static pgr_testhost::sc::Conversation conversation;
  if (!path_) return Mismatch(s, "no call");
  pgr_testhost::sc::StepIo io;
  io.receive = [this](Bytes* r) { return path_->Receive(r, timeoutMs_, ix::kGuestReceiveBytes); };
  io.send = [this](const Bytes& r) { return path_->Send(r, timeoutMs_); };
  std::string detail;
  const pgr_testhost::sc::Outcome outcome = pgr_testhost::sc::RunStep(s, &conversation, io, &detail);
  if (outcome == pgr_testhost::sc::Outcome::kMismatch) return Mismatch(s, detail);
  Line(s.verb + " smartcard", detail);
  return outcome == pgr_testhost::sc::Outcome::kDone ? kExitDone : kExitTransport;
}

}  // namespace pgr_testhost
