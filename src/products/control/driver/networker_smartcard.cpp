// The connection's smart-card support (see networker_smartcard.h) and the driver's
// smart-card requests that reach it.

#include "products/control/driver/networker_smartcard.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/smartcard/smartcard_packet.h"
#include "lib/session/app_object.h"
#include "lib/session/client_handler.h"
#include "platform/sc/sc.h"
#include "platform/sys/codepage.h"
#include "platform/sys/sync.h"
#include "platform/sys/tick.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/ui_task.h"

namespace QRavix::X {
namespace {

constexpr DWORD kOk = 0;
constexpr DWORD kInvalidStatus = 4098;
constexpr DWORD kNotAvailable = 4103;
// A trace fragment or line is cut at this many characters.
constexpr std::size_t kLineLimit = 399;

std::string Fmt(const char* format, ...) {
  char text[kLineLimit + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

using pgr::sys::Utf16ToUtf8String;

using Sub = UiEvent::Sub;

}  // namespace

// The support's waits for answers: one lock and signal for all of them, and the support's
// end, which ends every wait.
struct SmartCardWaitHub {
  std::mutex lock;
  std::condition_variable signal;
  bool closing = false;
};

namespace {

// The waits of one possible notice: first the window thread, then the exec thread.
struct PossibleWait {
  explicit PossibleWait(std::shared_ptr<SmartCardWaitHub> h) : hub(std::move(h)) {}
  std::shared_ptr<SmartCardWaitHub> hub;
  bool uiDone = false;
  bool execDone = false;
  BYTE handled = 0;
  BYTE focus = 0;
  SCG::PossibleAnswer answer;
};

// Fires OnSmartCardRedirectionPossible on the control's thread; ends the worker's wait
// when it ran or when it was dropped unrun.
class PossibleTask final : public KxUiTask {
 public:
  explicit PossibleTask(std::shared_ptr<PossibleWait> wait) : wait_(std::move(wait)) {}
  ~PossibleTask() override {
    {
      std::lock_guard<std::mutex> guard(wait_->hub->lock);
      wait_->uiDone = true;
    }
    wait_->hub->signal.notify_all();
  }
  DWORD Run(CQRavixCtrl* control) override {
    if (control == nullptr) return 0;
    ::QRavix::UI::EventParamRecord param;
    BYTE focus = 0;
    control->AddRef();
    control->Root().OnSmartCardRedirectionPossible(&param, &focus);
    control->Release();
    std::lock_guard<std::mutex> guard(wait_->hub->lock);
    wait_->handled = param.Handled;
    wait_->focus = focus;
    return 1;
  }

 private:
  std::shared_ptr<PossibleWait> wait_;
};

}  // namespace

const char* SmartCardModeName(LONG mode) {
  switch (mode) {
    case 0: return "Disabled";
    case 1: return "Manual";
    case 2: return "Auto";
    default: return "??";
  }
}
const char* SmartCardStateName(LONG state) {
  static const char* const names[] = {"Idle", "Opening", "Stopped", "Starting", "Started", "Stopping", "Closing"};
  return state >= 0 && state < 7 ? names[state] : "??";
}
const char* SmartCardPossibilityName(LONG possibility) {
  static const char* const names[] = {"Undefined", "Possible", "Impossible"};
  return possibility >= 0 && possibility < 3 ? names[possibility] : "??";
}
const char* SmartCardStopReasonName(LONG reason) {
  static const char* const names[] = {"EndedByGuest", "EndedByHost", "NoCard", "ReaderError", "AutostartFailed", "Falure"};
  return reason >= 0 && reason < 6 ? names[reason] : "??";
}

SmartCardSupport::SmartCardSupport(Networker* driver, SCG::RedirectionService& service)
    : driver_(driver),
      client_(std::make_unique<SCG::RedirectionClient>(this, service)),
      lastProgressTick_(GetTickCount() - 2000),
      alive_(std::make_shared<std::atomic<SmartCardSupport*>>(this)),
      hub_(std::make_shared<SmartCardWaitHub>()) {}

SmartCardSupport::~SmartCardSupport() { Stop(); }

void SmartCardSupport::Stop() {
  if (client_ == nullptr) return;
  // Work posted to the exec thread finds the support gone; a worker waiting for an answer
  // to a possible notice stops waiting, so the client's end below cannot wait on it.
  alive_->store(nullptr);
  {
    std::lock_guard<std::mutex> guard(hub_->lock);
    hub_->closing = true;
  }
  hub_->signal.notify_all();
  client_.reset();
}

template <typename F>
void SmartCardSupport::Post(F work) {
  struct Task final : NetworkerTask {
    Task(Networker* d, std::shared_ptr<std::atomic<SmartCardSupport*>> alive, F f)
        : NetworkerTask(d, false), alive_(std::move(alive)), f_(std::move(f)) {}
    DWORD Run() override {
      if (SmartCardSupport* s = alive_->load()) f_(*s);
      return 0;
    }
    std::shared_ptr<std::atomic<SmartCardSupport*>> alive_;
    F f_;
  };
  auto* task = new (std::nothrow) Task(driver_, alive_, std::move(work));
  if (task != nullptr) PostTask(task);
}

void SmartCardSupport::Emit(const std::string& line) {
  const std::string cut = line.substr(0, kLineLimit);
  if (driver_ != nullptr) driver_->Trace("\r\nSmartCardSupport: %s\r\n", cut.c_str());
}

void SmartCardSupport::Log(const std::string& line) {
  const std::string cut = line.substr(0, kLineLimit);
  if (driver_ != nullptr) driver_->Trace("\r\nSmartCardLib: %s\r\n", cut.c_str());
}

// The support's state belongs to the exec thread; a call from elsewhere is only logged.
// The control's application delivers on a worker of its own, so the thread is the one
// that application names.
void SmartCardSupport::EnsureNthread() {
  if (KxApp::GetApp() == nullptr) {
    Emit("EnsureNthread: No app found");
  } else if (static_cast<DWORD>(KxAppRavix::GetExecThreadId()) != GetCurrentThreadId()) {
    Emit("EnsureNthread: wrong thread assertion");
  }
}

// A call that waits for the exec thread must not come from it.
void SmartCardSupport::EnsureNotNthread() {
  if (KxApp::GetApp() == nullptr) {
    Emit("EnsureNotNthread: No app found");
  } else if (static_cast<DWORD>(KxAppRavix::GetExecThreadId()) == GetCurrentThreadId()) {
    Emit("EnsureNotNthread: wrong thread assertion");
  }
}

void SmartCardSupport::SetState(State s) {
  Emit(Fmt("State: %s --> %s", SmartCardStateName(state_), SmartCardStateName(s)));
  state_ = s;
  active = s != kIdle;
}

void SmartCardSupport::RcSessionStops() {
  Post([](SmartCardSupport& s) { s.OnRcSessionStopped(); });
}

// ---- watching ----

DWORD SmartCardSupport::InternalWatch(std::string& line) {
  line += "App-->WatchSmartCardReader()";
  if (state_ != kIdle) {
    line += Fmt(" ERR_INVALID_STATUS invalid state: %s", SmartCardStateName(state_));
    return kInvalidStatus;
  }
  if (session_ == nullptr) {
    line += " ERR_INVALID_STATUS no RC Session";
    return kInvalidStatus;
  }
  if (!KxHostFeaturesHasSmartCard(session_->GetHostFeatureListEx2())) {
    line += " QGA_ERR_NOT_AVAILABLE not supported on host";
    return kNotAvailable;
  }
  const int rv = client_->WatchReader(readerId);
  if (rv != 0) {
    line += Fmt(" WatchReader error: %d", rv);
    return kInvalidStatus;
  }
  SetState(kOpening);
  line += " QGA_OK";
  return kOk;
}

DWORD SmartCardSupport::InternalUnwatch(std::string& line) {
  line += "App-->UnwatchSmartCardReader()";
  if (state_ != kStopped && state_ != kStarted) {
    line += Fmt(" ERR_INVALID_STATUS invalid state: %s", SmartCardStateName(state_));
    return kInvalidStatus;
  }
  const int rv = client_->UnwatchReader();
  if (rv != 0) {
    line += Fmt(" UnwatchReader error: %d", rv);
    return kInvalidStatus;
  }
  SetState(kClosing);
  line += " QGA_OK";
  return kOk;
}

void SmartCardSupport::UnwatchByState(std::string& line) {
  switch (state_) {
    case kIdle:
    case kClosing:
      line += " idle or closing";
      break;
    case kOpening:
    case kStarting:
    case kStopping:
      line += Fmt(" Unwatch Sceduled, current state is :%s", SmartCardStateName(state_));
      unwatchScheduled_ = true;
      break;
    case kStopped:
    case kStarted: {
      std::string inner;
      const DWORD rv = InternalUnwatch(inner);
      Emit(inner);
      line += rv == kOk ? " UnwatchSmartCardReader QGA_OK" : " UnwatchSmartCardReader: Fatal Error";
      break;
    }
    default:
      line += Fmt("unknown state %d", static_cast<int>(state_));
  }
}

bool SmartCardSupport::ManualCall(const char* call) {
  EnsureNthread();
  if (mode == 1) return true;
  Emit(std::string("App-->") + call + "() INVALID_STATUS: mode not manual");
  return false;
}

DWORD SmartCardSupport::WatchSmartCardReader() {
  if (!ManualCall("WatchSmartCardReader")) return kInvalidStatus;
  std::string line;
  const DWORD rv = InternalWatch(line);
  Emit(line);
  return rv;
}

DWORD SmartCardSupport::UnwatchSmartCardReader() {
  if (!ManualCall("UnwatchSmartCardReader")) return kInvalidStatus;
  std::string line;
  const DWORD rv = InternalUnwatch(line);
  Emit(line);
  return rv;
}

DWORD SmartCardSupport::StartSmartCardRedirection() {
  if (!ManualCall("StartSmartCardRedirection")) return kInvalidStatus;
  std::string line = "App-->StartSmartCardRedirection()";
  DWORD result = kOk;
  if (state_ != kStopped) {
    line += Fmt(" ERR_INVALID_STATUS invalid state: %s", SmartCardStateName(state_));
    result = kInvalidStatus;
  } else if (possibility_ != kPossible) {
    line += Fmt(" ERR_INVALID_STATUS invalid watch state: %s", SmartCardPossibilityName(possibility_));
    result = kInvalidStatus;
  } else if (session_ == nullptr) {
    line += " ERR_INVALID_STATUS no RC Session";
    result = kInvalidStatus;
  } else if (const int rv = client_->StartRedirection(); rv != 0) {
    line += Fmt(" StartRedirection error: %d", rv);
    result = kInvalidStatus;
  } else {
    SetState(kStarting);
    line += " QGA_OK";
  }
  Emit(line);
  return result;
}

DWORD SmartCardSupport::StopSmartCardRedirection() {
  if (!ManualCall("StopSmartCardRedirection")) return kInvalidStatus;
  std::string line = "App-->StopSmartCardRedirection()";
  DWORD result = kOk;
  if (state_ != kStarted) {
    line += Fmt(" ERR_INVALID_STATUS invalid state: %s", SmartCardStateName(state_));
    result = kInvalidStatus;
  } else if (session_ == nullptr) {
    line += " ERR_INVALID_STATUS no RC Session";
    result = kInvalidStatus;
  } else if (const int rv = client_->StopRedirection(); rv != 0) {
    line += Fmt(" StopRedirection error: %d", rv);
    result = kInvalidStatus;
  } else {
    SetState(kStopping);
    line += " QGA_OK";
  }
  Emit(line);
  return result;
}

void SmartCardSupport::SetRedirectionMode(LONG newMode) {
  EnsureNthread();
  if (newMode == mode) return;
  std::string line = Fmt("App-->SetRedirectionMode(%s)", SmartCardModeName(newMode));
  if (newMode == 1) {
    Emit(Fmt("RedirectionMode: %s --> Manual", SmartCardModeName(mode)));
    mode = 1;
  } else if (newMode == 2) {
    Emit(Fmt("RedirectionMode: %s --> Auto", SmartCardModeName(mode)));
    mode = 2;
    if (session_ == nullptr) {
      line += " - ok (no session)";
    } else if (unwatchScheduled_) {
      line += " - ok (closing)";
    } else if (state_ == kIdle) {
      line += " - watch reader";
      std::string inner;
      const DWORD rv = InternalWatch(inner);
      Emit(inner);
      line += rv == kOk ? std::string(" - ok") : Fmt(" - error %d", static_cast<int>(rv));
    } else {
      line += Fmt(" nothing to do from mode :%s", SmartCardStateName(state_));
    }
  } else {
    Emit(Fmt("RedirectionMode: %s --> Disabled", SmartCardModeName(mode)));
    UnwatchByState(line);
    mode = 0;
  }
  Emit(line);
}

void SmartCardSupport::SetRedirecitonReaderId(const std::u16string& id) {
  EnsureNthread();
  std::string line = Fmt("App-->SetRedirecitonReaderId(%s)", Utf16ToUtf8String(id).c_str());
  if (id == readerId) {
    line += " - ignored, same";
  } else if (mode == 2 && state_ != kIdle) {
    line += " - scheduled";
    ScheduleSwitchReader(id);
  } else {
    readerId = id;
    line += " - ok";
  }
  Emit(line);
}

void SmartCardSupport::ScheduleSwitchReader(const std::u16string& id) {
  switchScheduled_ = true;
  scheduledReaderId_ = id;
  std::string line = "AutoMode Schedule Switch Reader";
  switch (state_) {
    case kOpening:
    case kStarting:
    case kStopping:
      line += Fmt(" Unwatch Sceduled, current state is :%s", SmartCardStateName(state_));
      unwatchScheduled_ = true;
      break;
    case kStopped:
    case kStarted: {
      std::string inner;
      line += InternalUnwatch(inner) == kOk ? " UnwatchSmartCardReader OK" : " UnwatchSmartCardReader: Fatal Error";
      Emit(inner);
      break;
    }
    case kClosing:
      line += " closing";
      break;
    default:
      line += Fmt("unexpected state %d", static_cast<int>(state_));
  }
  Emit(line);
}

bool SmartCardSupport::PerformScheduledUnwatch() {
  if (!unwatchScheduled_ && !switchScheduled_) return false;
  Emit("PerformScheduledUnwatch");
  std::string line;
  const DWORD rv = InternalUnwatch(line);
  Emit(line);
  if (rv != kOk) Emit(Fmt("PerformScheduledUnwatch failed: %d", static_cast<int>(rv)));
  return true;
}

DWORD SmartCardSupport::EnumerateSmartCardReaders() {
  EnsureNthread();
  std::vector<std::u16string> readers;
  const int rv = client_->GetInstalledReaders(&readers);
  if (rv != 0) {
    Emit(Fmt("GetInstalledReaders failed: %d", rv));
    return 1;
  }
  if (readers.empty()) {
    driver_->PostUi(UiEvent::TextFlag(&Sub::OnSmartCardEnumerateReaders, u"", VARIANT_TRUE));
    return 0;
  }
  for (std::size_t i = 0; i < readers.size(); ++i) {
    driver_->PostUi(UiEvent::TextFlag(&Sub::OnSmartCardEnumerateReaders, readers[i],
                                      i + 1 == readers.size() ? VARIANT_TRUE : VARIANT_FALSE));
  }
  return 0;
}

void SmartCardSupport::OnRcSessionStarted(KxSessionSingleClientRc* session) {
  EnsureNthread();
  std::string line = Fmt("Networker-->OnRcSessionStarted(0x%p)", static_cast<void*>(session));
  if (session_ != nullptr || session == nullptr) {
    line += " ignored";
    Emit(line);
    return;
  }
  session_ = session;
  bytesOut_ = bytesIn_ = packetsOut_ = packetsIn_ = 0;
  client_->SetMaxPacket(session->GetMaxPacket());
  if (mode == 2) {
    line += " RedirecitonMode_Auto-->WatchSmartCardReader()";
    std::string inner;
    const DWORD rv = InternalWatch(inner);
    Emit(inner);
    if (rv != kOk) line += Fmt(" error: %d", static_cast<int>(rv));
  }
  Emit(line);
}

void SmartCardSupport::OnRcSessionStopped() {
  EnsureNthread();
  std::string line = Fmt("Networker-->OnRcSessionStopped(0x%p)", static_cast<void*>(session_));
  if (session_ == nullptr) {
    line += " ignored";
    Emit(line);
    return;
  }
  if (switchScheduled_) {
    readerId = scheduledReaderId_;
    switchScheduled_ = false;
  }
  client_->SessionStopped();
  session_ = nullptr;
  UnwatchByState(line);
  Emit(line);
}

// ---- traffic ----

void SmartCardSupport::OnHostNtSmartCardData(std::vector<BYTE> packet) {
  EnsureNthread();
  Emit("Host-->OnHostNtSmartCardData");
  ++packetsIn_;
  bytesIn_ += static_cast<DWORD>(packet.size());
  client_->DeliverHostData(std::move(packet));
  ReportProgress();
}

void SmartCardSupport::ReportProgress() {
  snapshot_[0] = bytesIn_;
  snapshot_[1] = bytesOut_;
  snapshot_[2] = packetsIn_;
  snapshot_[3] = packetsOut_;
  const DWORD now = GetTickCount();
  if (now - lastProgressTick_ > 1000) {
    lastProgressTick_ = now;
    progressPending_ = false;
    Post([](SmartCardSupport& s) { s.FireProgress(); });
  } else {
    progressPending_ = true;
  }
}

void SmartCardSupport::FireProgress() {
  driver_->PostUi(UiEvent::Quad(&Sub::OnSmartCardRedirectionProgress, static_cast<LONG>(snapshot_[0]),
                                static_cast<LONG>(snapshot_[1]), static_cast<LONG>(snapshot_[2]),
                                static_cast<LONG>(snapshot_[3])));
}

// ---- the library's reports ----

void SmartCardSupport::SendNtSmartCardData(SCG::Bytes packet) {
  Emit(Fmt("RedirLib-->SendNtSmartCardData(%d bytes)", static_cast<int>(packet.size())));
  Post([packet = std::move(packet)](SmartCardSupport& s) {
    if (s.session_ == nullptr) {
      s.Emit("assert(SendNtSmartCardData without RcSession)");
      return;
    }
    ++s.packetsOut_;
    s.bytesOut_ += static_cast<DWORD>(packet.size());
    // The library keeps its packets within the command's 16-bit length; a reply the session
    // cannot carry is answered as too large for the buffer, without its output, so that
    // the Host's request is never left unanswered.
    DWORD rv = packet.size() <= SCG::kMaxPacketSize
                   ? s.session_->SendNtSmartCardData(packet.data(), static_cast<DWORD>(packet.size()))
                   : 1;
    if (rv != 0) {
      const SCG::GuestPacket sent = SCG::ParseGuestPacket(packet.data(), packet.size());
      if (sent.valid && sent.type == SCG::kTypeIoctlReply && !sent.data.empty()) {
        const SCG::Bytes small = SCG::BuildReplyPacket(sent.sequence, pgr::sc::kErrInsufficientBuffer, {});
        rv = s.session_->SendNtSmartCardData(small.data(), static_cast<DWORD>(small.size()));
      }
      if (rv != 0) s.Emit(Fmt("SendNtSmartCardData failed: %d", static_cast<int>(rv)));
    }
    s.ReportProgress();
  });
}

SCG::PossibleAnswer SmartCardSupport::OnRedirectionPossible() {
  EnsureNotNthread();
  Emit("RedirLib-->OnRedirectionPossible()");
  auto wait = std::make_shared<PossibleWait>(hub_);
  std::shared_ptr<SmartCardWaitHub> hub = hub_;
  // Each wait ends when its answer came or when the support goes (its destructor may be
  // waiting for this very thread through the client's end).
  auto finished = [&](bool PossibleWait::*flag) {
    std::unique_lock<std::mutex> guard(hub->lock);
    hub->signal.wait(guard, [&] { return (*wait).*flag || hub->closing; });
    return (*wait).*flag && !hub->closing;
  };
  SCG::PossibleAnswer answer;
  driver_->PostUi(new (std::nothrow) PossibleTask(wait));
  if (!finished(&PossibleWait::uiDone)) return answer;
  BYTE handled = 0, focus = 0;
  {
    std::lock_guard<std::mutex> guard(hub->lock);
    handled = wait->handled;
    focus = wait->focus;
  }
  Post([wait, handled, focus](SmartCardSupport& s) {
    s.possibility_ = kPossible;
    SCG::PossibleAnswer a;
    a.focus = focus != 0;
    if (s.session_ != nullptr && !s.unwatchScheduled_) {
      // The session keeps no input-assigned flag of a multi-Guest Host: input held stays false.
      a.startWanted = s.mode == 2 ? true : s.mode == 1 ? handled != 0 : false;
      s.SetState(a.startWanted ? kStarting : kStopped);
    } else {
      s.SetState(kStopped);
      s.Post([](SmartCardSupport& t) { t.PerformScheduledUnwatch(); });
    }
    {
      std::lock_guard<std::mutex> guard(wait->hub->lock);
      wait->answer = a;
      wait->execDone = true;
    }
    wait->hub->signal.notify_all();
  });
  if (!finished(&PossibleWait::execDone)) return answer;
  std::lock_guard<std::mutex> guard(hub->lock);
  return wait->answer;
}

void SmartCardSupport::OnRedirectionImpossible(int reason) {
  Emit(Fmt("RedirLib-->OnRedirectionImpossible(%d)", reason));
  Post([reason](SmartCardSupport& s) {
    s.SetState(kStopped);
    s.possibility_ = kImpossible;
    s.driver_->PostUi(UiEvent::Value(&Sub::OnSmartCardRedirectionImpossible, reason));
    s.PerformScheduledUnwatch();
  });
}

void SmartCardSupport::OnRedirectionStarted() {
  Emit("RedirLib-->OnRedirectionStarted()");
  Post([](SmartCardSupport& s) {
    s.SetState(kStarted);
    s.driver_->PostUi(UiEvent::Plain(&Sub::OnSmartCardRedirectionStarted));
    s.PerformScheduledUnwatch();
  });
}

void SmartCardSupport::OnRedirectionStopped(int reason, const char* text) {
  Emit(Fmt("RedirLib-->OnRedirectionStopped(%s, %s)", SmartCardStopReasonName(reason), text ? text : "NULL"));
  std::u16string wide = text != nullptr ? pgr::sys::Utf8ToUtf16String(text) : std::u16string();
  Post([reason, wide = std::move(wide)](SmartCardSupport& s) {
    if (s.progressPending_) {
      s.progressPending_ = false;
      s.lastProgressTick_ = GetTickCount();
      s.FireProgress();
    }
    s.SetState(kStopped);
    s.driver_->PostUi(UiEvent::ValueText(&Sub::OnSmartCardRedirectionStopped, reason, wide));
    s.PerformScheduledUnwatch();
  });
}

void SmartCardSupport::OnClosed() {
  Emit("RedirLib-->OnClosed()");
  Post([](SmartCardSupport& s) { s.nthread_OnClosed(); });
}

void SmartCardSupport::nthread_OnClosed() {
  EnsureNthread();
  std::string line = "RedirLib-->nthread_OnClosed()";
  SetState(kIdle);
  possibility_ = kUndefined;
  if (unwatchScheduled_) {
    unwatchScheduled_ = false;
    if (switchScheduled_) {
      switchScheduled_ = false;
      readerId = scheduledReaderId_;
      line += Fmt(" - reader switched %s", Utf16ToUtf8String(readerId).c_str());
    }
    driver_->RunDeferredFinalEvents();
    line += " - session can be deleted";
  } else if (switchScheduled_) {
    switchScheduled_ = false;
    readerId = scheduledReaderId_;
    scheduledReaderId_.clear();
    if (mode == 2) {
      line += Fmt(" - switched reader to %s", Utf16ToUtf8String(readerId).c_str());
      std::string inner;
      const DWORD rv = InternalWatch(inner);
      Emit(inner);
      line += rv == kOk ? std::string(" - ok") : Fmt(" - error: %d", static_cast<int>(rv));
    }
  } else {
    line += " - smart card support can be deleted";
    Post([](SmartCardSupport& s) { s.driver_->RunDeferredFinalEvents(); });
  }
  Emit(line);
}

}  // namespace QRavix::X
