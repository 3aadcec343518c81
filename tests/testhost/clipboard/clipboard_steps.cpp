// The test Host's clipboard and chat steps on the call (clipboard_host.h).

#include <cstdint>
#include <string>

#include "clipboard_host.h"
#include "host.h"
#include "lib/base/InteropConstants.h"

namespace ix = pgr::interop;

namespace pgr_testhost {

int Host::ClipboardStep(const Step& s) {
  pgr_testhost::clip::StepIo io;
  io.receive = [this](Bytes* record, std::uint32_t ms) { return path_->Receive(record, ms, ix::kGuestReceiveBytes); };
  io.send = [this](const Bytes& record) { return path_->Send(record, timeoutMs_); };
  io.timeoutMs = static_cast<std::uint32_t>(timeoutMs_);
  std::string detail;
  if (!pgr_testhost::clip::RunStep(s, io, &detail)) {
    if (s.verb != "send") return Mismatch(s, detail);
    Line("send " + s.object, "failed: " + detail);
    return kExitTransport;
  }
  Line(s.verb + " " + s.object, (s.verb == "send" ? "sent " : "matched ") + detail);
  return kExitDone;
}

}  // namespace pgr_testhost
