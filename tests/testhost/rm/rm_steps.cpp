// The test Host's `expect rm` step on the call (rm_host_step.h).

#include <cstdint>
#include <cstdlib>
#include <memory>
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

namespace pgr_testhost {

// `set rm role=management seed=N` makes the token server answer as a managed Host over
// fixtures made from N; the knobs change its answers from the next request on:
//   page=N stuck=1 beyond=1 badmarkup=1 noattrs=1   rm.page (0 turns each off)
//   errorcode=S/O/C                                  rm.errorcode: header ErrorCode C
//   failop=S/O/C                                     rm.fail: C in the snap-in's failure form
//   unpaired=echo|status4|snapin|off                 rm.unpaired, for the next reply only
//   timing=never|twice|swap|off                      rm.timing
//   console=WxH                                      the command prompt's screen size
int Host::SetRm(const Step& s) {
  if (s.Get("role", "") == "management" || (s.Has("seed") && rmManagement_ == nullptr)) {
    rmManagement_ = std::make_unique<testhost::RmManagementHost>(static_cast<unsigned>(Num(s, "seed", 1)));
    rmServer_.management = rmManagement_.get();
  }
  auto flag = [&s](const char* name, bool current) { return s.Has(name) ? s.Get(name) != "0" : current; };
  if (rmManagement_ != nullptr) {
    testhost::RmPageKnobs& page = rmManagement_->page;
    if (s.Has("page")) page.count = std::atoi(s.Get("page").c_str());
    page.stuck = flag("stuck", page.stuck);
    page.beyond = flag("beyond", page.beyond);
    page.badMarkup = flag("badmarkup", page.badMarkup);
    page.noAttributes = flag("noattrs", page.noAttributes);
    if (s.Has("console")) {
      const std::string size = s.Get("console");
      const std::size_t x = size.find('x');
      rmManagement_->consoleWidth = std::atoi(size.substr(0, x).c_str());
      rmManagement_->consoleHeight = x == std::string::npos ? 25 : std::atoi(size.substr(x + 1).c_str());
    }
    if (s.Has("failop")) {
      long snapin = 0, operation = 0, code = 0;
      if (!rm::ParseOperation(s.Get("failop"), &snapin, &operation, &code)) return Mismatch(s, "failop= is not S/O/C");
      rmManagement_->failure = testhost::RmHostFailure{snapin, operation, code, u"Vorgang fehlgeschlagen ä"};
    }
  }
  if (s.Has("errorcode")) {
    long snapin = 0, operation = 0, code = 0;
    if (!rm::ParseOperation(s.Get("errorcode"), &snapin, &operation, &code)) return Mismatch(s, "errorcode= is not S/O/C");
    rmServer_.failSnapin = snapin;
    rmServer_.failOperation = operation;
    rmServer_.failErrorCode = code;
  }
  if (s.Has("unpaired")) {
    const std::string how = s.Get("unpaired");
    rmServer_.echo = how == "echo";
    rmServer_.status4 = how == "status4";
    rmServer_.replySnapin = how == "snapin" ? 15099 : 0;
    rmServer_.unpairedOnce = how != "off";
  }
  if (s.Has("timing")) {
    const std::string how = s.Get("timing");
    rmServer_.silent = how == "never";
    rmServer_.twice = how == "twice";
    rmServer_.swapped = how == "swap";
  }
  Line("set rm", "ok");
  return kExitDone;
}

}  // namespace pgr_testhost
