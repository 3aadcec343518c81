// The session driver's remote-control requests: key combinations, the container's commands
// to the Host, the blank-screen exchange with its monitor-driver check and installation,
// live display and input settings, session recording, and the control window's draw
// request. Each request runs its handler on the exec thread while the caller waits.

#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/phonebook_entry_engine.h"
#include "platform/sys/sync.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/control_testing.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/app_ravix.h"

namespace QRavix::X {

namespace {

constexpr DWORD kOk = 0;
constexpr DWORD kError = 1;
constexpr DWORD kErrInvalidParameter = 4097;
constexpr DWORD kErrInvalidStatus = 4098;
constexpr DWORD kErrNoSession = 4101;
constexpr DWORD kErrNotAvailable = 4103;

constexpr std::int32_t kSessionClearedToGo = 9;
constexpr std::int32_t kSessionUsableLow = 8, kSessionUsableHigh = 1024;

// The Host's answer "the monitor driver is needed" (also what an installation that is not
// needed reports).
constexpr DWORD kNeedsMonitorDriver = 50;
// Feature list ex3: the Host answers blank commands with a detail value and needs no check.
constexpr DWORD kEx3BlankResult = 0x2000000;
// Feature list: the Host knows the go-solo command.
constexpr DWORD kFeatureGoSolo = 0x4000000;
constexpr DWORD kPlatformNt = 0x10;
constexpr DWORD kVersionVista = 0x600;

// Live settings: the SendControl bits and the request-only bit.
constexpr DWORD kChangeColours = 0x1, kChangeCompression = 0x2, kChangeDesktop = 0x100,
                kChangeHostMouse = 0x200, kChangeArea = 0x80000, kChangeNimbara = 0x200000;

// The caption and English texts of the blank-screen exchange's boxes.
constexpr const WCHAR* kBoxCaption = u"Pelgar";
const std::map<UINT, const WCHAR*>& BoxTexts() {
  static const auto* texts = new std::map<UINT, const WCHAR*>{
      {2601,
       u"In order to use the blank screen feature a Pelgar monitor driver needs to be installed "
       u"on the Host machine. Are you sure you want to install it? The installation will take a "
       u"few moments to complete."},
      {2602, u"An error has occurred while installing the Pelgar monitor driver. "},
      {2603, u"The Pelgar monitor driver was installed successfully."},
      {2604, u"The blank screen feature has been activated."},
      {2605, u"The blank screen feature has been deactivated."},
      {2606, u"An error has occurred, the blank screen feature was not activated."},
      {2607, u"An error has occurred, the blank screen feature was not deactivated."},
      {2608,
       u"The blank screen feature was not activated:\r\ncheck if video adapter drivers are "
       u"installed and work correctly on the Host."},
      {2609,
       u"The blank screen feature was not activated:\r\nreinstall PgrHost, do not skip Pelgar "
       u"DPMS Monitor Driver."},
      {2610,
       u"The blank screen feature was not activated:\r\noverlay mode may not work with multiple "
       u"monitors on the Host.\r\nPlease, switch into one monitor mode first."},
  };
  return *texts;
}

// The real session behind the requests.
class RcSessionCommands final : public KxRcCommands {
 public:
  explicit RcSessionCommands(KxSessionSingleClientRc* s) : s_(s) {}
  std::int32_t Status() override { return s_->GetStatus(); }
  DWORD SendKeys(const BYTE* bytes, DWORD count) override { return s_->SendKeys(bytes, count); }
  DWORD SendRefreshScreen() override { return s_->SendRefreshScreen(); }
  DWORD SendTakeControl(bool take) override { return s_->SendTakeControl(take); }
  DWORD SendGoSolo() override {
    const std::int32_t status = s_->GetStatus();
    if (status < kSessionUsableLow || status > kSessionUsableHigh ||
        (s_->GetHostFeatureList() & kFeatureGoSolo) == 0)
      return kError;
    // The session has no record for the command to carry yet.
    return kErrNotAvailable;
  }
  DWORD SendGuardHost(bool on) override { return s_->SendGuardHost(on); }
  DWORD SendKeyboardLock(bool on) override { return s_->SendKeyboardLock(on); }
  DWORD SendMarkerMode(bool on) override { return s_->SendMarkerMode(on); }
  DWORD SendScreenBlank(bool on) override { return s_->SendScreenBlank(on); }
  DWORD SendCommandR() override { return s_->SendCommandR(); }
  DWORD SendInstallMonitorDriver() override { return s_->SendInstallMonitorDriver(); }
  DWORD SendControl(DWORD mask) override { return s_->SendControl(mask); }
  DWORD HostFeatureList() override { return s_->GetHostFeatureList(); }
  DWORD HostFeatureListEx3() override { return s_->GetHostFeatureListEx3(); }
  DWORD HostVersionNumber() override {
    // The Host's OS version carries major and minor in its high word; the mask says
    // whether that word is valid.
    DWORD version = 0, mask = 0;
    s_->GetHostOSVersion(&version, &mask);
    return (version & mask) >> 16;
  }
  DWORD HostPlatformFlags() override {
    // A Host that reports its OS version in this form is of the NT family.
    return HostVersionNumber() != 0 ? kPlatformNt : 0;
  }
  bool ResetCursor() override {
    KxWindow* window = s_->GetWindow();
    if (window == nullptr) return false;
    window->ResetCursor();
    return true;
  }
  bool Recording() override { return s_->GetRecording(); }
  bool RecordingPaused() override { return s_->IsRecordingPaused(); }
  bool SetRecording(bool on, const std::u16string& folder) override {
    if (on) s_->SetRecordingFolder(folder);
    return s_->SetRecording(on);
  }
  bool SetRecordingPaused(bool paused) override { return s_->SetRecordingPaused(paused); }

 private:
  KxSessionSingleClientRc* s_;
};

struct TestSeams {
  std::mutex lock;
  std::map<const Networker*, KxRcCommands*> commands;
  std::map<const Networker*, std::function<int(UINT, UINT)>> boxes;
};
// Ends with the library, so that unloading it loses nothing.
TestSeams& TheTestSeams() {
  static TestSeams t;
  return t;
}
KxRcCommands* TestCommandsOf(const Networker* driver) {
  TestSeams& t = TheTestSeams();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.commands.find(driver);
  return it == t.commands.end() ? nullptr : it->second;
}

// One request as a task the exec thread runs while the caller waits; on the exec thread
// itself the handler runs at once.
template <typename F>
DWORD SendAndWait(Networker* driver, F handler) {
  return WaitOnExec(driver, std::move(handler), kError);
}

bool IdleOrClosing(std::int32_t status) {
  return status == kx_status::kIdle || status == kx_status::kClosing;
}

}  // namespace

void SetRcCommandsForTest(Networker* driver, KxRcCommands* commands) {
  TestSeams& t = TheTestSeams();
  std::lock_guard<std::mutex> g(t.lock);
  if (commands == nullptr) {
    t.commands.erase(driver);
  } else {
    t.commands[driver] = commands;
  }
}

void SetBlankBoxForTest(Networker* driver, std::function<int(UINT, UINT)> box) {
  TestSeams& t = TheTestSeams();
  std::lock_guard<std::mutex> g(t.lock);
  if (!box) {
    t.boxes.erase(driver);
  } else {
    t.boxes[driver] = std::move(box);
  }
}

template <typename F>
auto Networker::WithRcCommands(F use) {
  if (KxRcCommands* test = TestCommandsOf(this)) return use(test);
  KxSessionSingleClientRc* rc = RcSession();
  if (rc == nullptr) return use(static_cast<KxRcCommands*>(nullptr));
  RcSessionCommands commands(rc);
  return use(static_cast<KxRcCommands*>(&commands));
}

int Networker::BlankBox(UINT text, UINT type) {
  std::function<int(UINT, UINT)> test;
  {
    TestSeams& t = TheTestSeams();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.boxes.find(this);
    if (it != t.boxes.end()) test = it->second;
  }
  if (test) return test(text, type);
  const auto found = BoxTexts().find(text);
  if (found == BoxTexts().end()) return 0;
  HWND owner = m_pCtrl != nullptr ? m_pCtrl->window : nullptr;
  return MessageBoxW(owner, found->second, kBoxCaption, type);
}

// ---- key combinations ----

std::vector<BYTE> Networker::KeyCombinationBytes(DWORD code, bool altUp) {
  switch (code) {
    case kKeysCtrlAltDel:
      // A left-Shift press and release first, so that no Shift the Host believes held
      // turns the combination into another.
      return {0x2A, 0xAA, 0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D};
    case kKeysCtrlEsc:
      return {0x1D, 0x01, 0x81, 0x9D};
    case kKeysAltTab: {
      std::vector<BYTE> bytes{0x9D, 0x38, 0x0F, 0x8F};
      if (altUp) bytes.push_back(0xB8);
      return bytes;
    }
    case kKeysAltShiftTab: {
      std::vector<BYTE> bytes{0x38, 0x2A, 0x0F, 0x8F, 0xAA};
      if (altUp) bytes.push_back(0xB8);
      return bytes;
    }
    case kKeysAltUp:
      return {0xB8};
    default:
      return {};
  }
}

// ---- state tests (exec thread) ----

bool Networker::RcRunning() {
  return WithRcCommands([this](KxRcCommands* c) {
    return c != nullptr && c->Status() == kSessionClearedToGo &&
           GetSessionStatus() == kx_status::kRcRunning;
  });
}

bool Networker::SessionUsable() {
  return WithRcCommands([this](KxRcCommands* c) {
    if (c == nullptr) return false;
    const std::int32_t own = c->Status();
    const std::int32_t status = GetSessionStatus();
    return own >= kSessionUsableLow && own <= kSessionUsableHigh &&
           (status == kx_status::kStarting || status == kx_status::kRcRunning);
  });
}

bool Networker::NeedsMonitorDriverCheck() {
  return WithRcCommands([](KxRcCommands* c) {
    return c != nullptr && (c->HostFeatureListEx3() & kEx3BlankResult) == 0 &&
           (c->HostPlatformFlags() & kPlatformNt) != 0 && c->HostVersionNumber() >= kVersionVista;
  });
}

// ---- requests (the container's thread) ----

DWORD Networker::SendKeyCombination(DWORD code, bool altUp) {
  if (m_pSession == nullptr && TestCommandsOf(this) == nullptr) return kError;
  return SendAndWait(this, [=, this] { return n_thread_SendKeys(code, altUp); });
}
DWORD Networker::SendRefreshScreen() {
  return SendAndWait(this, [this] { return n_thread_SendRefreshScreen(); });
}
DWORD Networker::RequestKeyboardAndMouseControl() {
  return SendAndWait(this, [this] { return n_thread_RequestKeyboardAndMouseControl(); });
}
DWORD Networker::SendGoSolo() {
  return SendAndWait(this, [this] { return n_thread_SendGoSolo(); });
}
DWORD Networker::SendGuardHost(bool on) {
  return SendAndWait(this, [=, this] { return n_thread_SendGuardHost(on); });
}
DWORD Networker::SendLockKeyboardAndMouse(bool on) {
  return SendAndWait(this, [=, this] { return n_thread_SendLockKeyboardAndMouse(on); });
}
DWORD Networker::SendMarkerMode(bool on) {
  return SendAndWait(this, [=, this] { return n_thread_SendMarkerMode(on); });
}

DWORD Networker::SendBlankScreen(bool on, bool forced) {
  m_BlankOn = on ? 1 : 0;
  const DWORD outcome =
      SendAndWait(this, [=, this] { return n_thread_SendBlankScreen(on, forced); });
  BlankScreenStateEvent(outcome == kOk ? 1 : 2, false, 0);
  return outcome;
}

DWORD Networker::SendInstallMonitorDriver() {
  LockCallbacks();
  const bool check = NeedsMonitorDriverCheck();
  UnlockCallbacks();
  if (!check) {
    // Nothing to install: the answer comes as if the Host had given it.
    if (m_pCtrl != nullptr)
      m_pCtrl->PostUiTask([](CQRavixCtrl& c) {
        c.GetNetworker().OnInstallMonitorDriverResult(kNeedsMonitorDriver);
      });
    return kOk;
  }
  const DWORD outcome = SendAndWait(this, [this] { return n_thread_SendInstallMonitorDriver(); });
  BlankScreenStateEvent(outcome == kOk ? 6 : 7, false, 0);
  return outcome;
}

DWORD Networker::ApplyProperties(const ConnectionProperties& record, DWORD changeMask) {
  return SendAndWait(this, [=, this] { return n_thread_ApplyProperties(record, changeMask); });
}

DWORD Networker::SendRcArea(LONG mode, LONG left, LONG top, LONG width, LONG height, LONG monitor) {
  ConnectionProperties change;
  change.HAMode = mode;
  change.HALeft = left;
  change.HATop = top;
  change.HAWidth = width;
  change.HAHeight = height;
  change.HAMonitor = monitor;
  return ApplyProperties(change, kChangeArea);
}

DWORD Networker::SessionRecording(DWORD operation, DWORD* state) {
  if (state != nullptr) *state = 0;
  DWORD answer = 0;
  const DWORD outcome = SendAndWait(this, [=, this, &answer] {
    return n_thread_SessionRecording(operation, &answer);
  });
  if (state != nullptr) *state = answer;
  return outcome;
}

DWORD Networker::DrawToWindow(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY) {
  // The call-back lock keeps the session from being deleted while it draws: its deletion
  // clears the driver's pointer under the same lock first.
  LockCallbacks();
  DWORD drawn = 0;
  KxSessionSingleClientRc* rc = RcSession();
  if (rc != nullptr && rc->GetStatus() == kSessionClearedToGo)
    drawn = rc->DrawToWindow(dc, x, y, sourceX, sourceY, width, height);
  UnlockCallbacks();
  return drawn;
}

// ---- handlers (exec thread) ----

DWORD Networker::n_thread_SendKeys(DWORD code, bool altUp) {
  return WithRcCommands([&](KxRcCommands* c) -> DWORD {
    const std::int32_t status = GetSessionStatus();
    if (c == nullptr || IdleOrClosing(status) || c->Status() != kSessionClearedToGo ||
        status != kx_status::kRcRunning || code > kKeysAltUp)
      return kError;
    const std::vector<BYTE> bytes = KeyCombinationBytes(code, altUp);
    return c->SendKeys(bytes.data(), static_cast<DWORD>(bytes.size()));
  });
}

DWORD Networker::n_thread_SendRefreshScreen() {
  return WithRcCommands([&](KxRcCommands* c) -> DWORD {
    const std::int32_t status = GetSessionStatus();
    if (IdleOrClosing(status)) return kError;
    if (status != kx_status::kRcRunning || c == nullptr || c->Status() != kSessionClearedToGo)
      return kErrInvalidStatus;
    return c->SendRefreshScreen();
  });
}

// The commands that need only a session cleared to go, in any running status.
#define PGR_CLEARED_SESSION_REQUEST(call)                                       \
  WithRcCommands([&](KxRcCommands* c) -> DWORD {                               \
    if (IdleOrClosing(GetSessionStatus())) return kError;                      \
    if (c == nullptr || c->Status() != kSessionClearedToGo) return kErrInvalidStatus; \
    return c->call;                                                            \
  })

DWORD Networker::n_thread_RequestKeyboardAndMouseControl() {
  return PGR_CLEARED_SESSION_REQUEST(SendTakeControl(true));
}
DWORD Networker::n_thread_SendGoSolo() { return PGR_CLEARED_SESSION_REQUEST(SendGoSolo()); }
DWORD Networker::n_thread_SendGuardHost(bool on) {
  return PGR_CLEARED_SESSION_REQUEST(SendGuardHost(on));
}
#undef PGR_CLEARED_SESSION_REQUEST

DWORD Networker::n_thread_SendLockKeyboardAndMouse(bool on) {
  if (!RcRunning()) return kErrNoSession;
  return WithRcCommands([&](KxRcCommands* c) { return c != nullptr ? c->SendKeyboardLock(on) : kErrNoSession; });
}

DWORD Networker::n_thread_SendMarkerMode(bool on) {
  if (!SessionUsable()) return kErrNoSession;
  return WithRcCommands([&](KxRcCommands* c) { return c != nullptr ? c->SendMarkerMode(on) : kErrNoSession; });
}

DWORD Networker::n_thread_SendBlankScreen(bool on, bool forced) {
  if (!SessionUsable()) return kErrNoSession;
  const bool check = !forced && NeedsMonitorDriverCheck();
  return WithRcCommands([&](KxRcCommands* c) -> DWORD {
    if (c == nullptr) return kErrNoSession;
    if (check) {
      const DWORD sent = c->SendCommandR();
      if (sent == kOk) m_BlankCheckPending = 1;
      return sent;
    }
    return c->SendScreenBlank(on);
  });
}

DWORD Networker::n_thread_SendInstallMonitorDriver() {
  if (!SessionUsable()) return kErrNoSession;
  return WithRcCommands(
      [](KxRcCommands* c) { return c != nullptr ? c->SendInstallMonitorDriver() : kErrNoSession; });
}

DWORD Networker::n_thread_ApplyProperties(const ConnectionProperties& record, DWORD changeMask) {
  using Field = ConnectionProperties::Field;
  KxEnginePhonebookEntry* entry = m_pPhonebookEntry.load();
  if (entry == nullptr) return kErrNoSession;
  DWORD outcome = kErrNoSession;
  std::unique_lock<std::recursive_mutex> hold(m_Lock);
  m_PendingChanges |= changeMask;
  if (m_PendingChanges & kChangeNimbara) {
    m_Props.CopyNimbaraFrom(record);
    m_PendingChanges &= ~kChangeNimbara;
    outcome = kOk;
  }
  // Each setting the record carries goes into the entry and the driver's record; the ones
  // the Host must hear of are marked pending.
  auto take = [&](Field field, DWORD bit) {
    if (!record.Write(field, nullptr) || !record.Write(field, entry)) return false;
    record.MergeInto(field, m_Props);
    m_PendingChanges |= bit;
    return true;
  };
  if (record.MouseMode != -1) take(Field::MouseMode, 0);
  hold.unlock();
  WithRcCommands([](KxRcCommands* c) { return c != nullptr && c->ResetCursor(); });
  hold.lock();
  if (record.AutoTakeControl == 0 || record.AutoTakeControl == 1) take(Field::AutoTakeControl, 0);
  if (record.HAMode != -1) take(Field::RcArea, kChangeArea);
  if (record.ShowRemoteMouseMovements != -1) take(Field::ShowRemoteMouseMovements, kChangeHostMouse);
  if (record.GraphicsMaxColors != -1) take(Field::GraphicsMaxColors, kChangeColours);
  if (record.CompressionLevel != -1) take(Field::CompressionLevel, kChangeCompression);
  if (record.DesktopOptimization != -1 && record.Write(Field::DesktopOptimization, entry)) {
    // Its writer needs the entry to tell valid; all ones is the unset value.
    m_Props.DesktopOptimization = record.DesktopOptimization;
    m_PendingChanges |= kChangeDesktop;
  }
  const DWORD pending = m_PendingChanges;
  hold.unlock();

  const bool running = WithRcCommands([this](KxRcCommands* c) {
    return c != nullptr && c->Status() == kSessionClearedToGo &&
           GetSessionStatus() == kx_status::kRcRunning;
  });
  if (!running) return outcome;  // pending until remote control resumes
  if (pending == 0) return kOk;
  {
    std::lock_guard<std::recursive_mutex> again(m_Lock);
    m_Props.WriteTo(entry, [this](const std::string& line) { Trace("%s", line.c_str()); });
  }
  const DWORD sent =
      WithRcCommands([pending](KxRcCommands* c) { return c != nullptr ? c->SendControl(pending) : kError; });
  std::lock_guard<std::recursive_mutex> again(m_Lock);
  m_PendingChanges = 0;
  return sent;
}

DWORD Networker::n_thread_SessionRecording(DWORD operation, DWORD* state) {
  if (state != nullptr) *state = 0;
  bool running = false;
  {
    std::lock_guard<std::recursive_mutex> hold(m_Lock);
    if (m_pSession != nullptr || TestCommandsOf(this) != nullptr) {
      running = m_pState->m_SessionStatus == kx_status::kRcRunning;
      for (int slot = 0; slot < kKindSlots && !running; ++slot)
        running = m_pState->kinds[slot] == 2;
    }
  }
  if (!running) return operation == 0 ? kOk : kErrNoSession;
  if (operation > 4) return kErrInvalidParameter;
  std::u16string folder;
  {
    std::lock_guard<std::recursive_mutex> hold(m_Lock);
    if (m_pCtrl != nullptr) folder = m_pCtrl->sessionRecordingFolder;
  }
  return WithRcCommands([operation, state, &folder](KxRcCommands* c) -> DWORD {
    if (c == nullptr) return kErrNoSession;
    bool done = true;
    if (operation == 1 || operation == 2) done = c->SetRecording(operation == 1, folder);
    if (operation == 3 || operation == 4) done = c->SetRecordingPaused(operation == 3);
    if (state != nullptr && c->Recording()) *state = c->RecordingPaused() ? 3 : 1;
    return done ? kOk : kErrInvalidStatus;
  });
}

// ---- the Host's answers of the blank-screen exchange (the container's thread) ----

void Networker::OnBlankScreenResult(DWORD hostResult) {
  bool handled = false;
  if (m_pCtrl != nullptr) m_pCtrl->OnBlankScreenResult(hostResult, &handled);
  LockCallbacks();
  const bool detailed =
      WithRcCommands([](KxRcCommands* c) { return c != nullptr && (c->HostFeatureListEx3() & kEx3BlankResult) != 0; });
  UnlockCallbacks();
  const int event = hostResult == kNeedsMonitorDriver ? 5 : hostResult != 0 ? 4 : 3;
  BlankScreenStateEvent(event, handled, detailed ? hostResult : 0);
}

void Networker::OnInstallMonitorDriverResult(DWORD hostResult) {
  bool handled = false;
  if (m_pCtrl != nullptr) m_pCtrl->OnInstallMonitorDriverResult(hostResult, &handled);
  // A container that handled the answer has told the operator and goes on with the blank
  // itself: a second notice, and a second blank request, would be ours.
  BlankScreenStateEvent(hostResult != 0 ? 9 : 8, handled, 0);
}

void Networker::OnBlankCheckAnswer(DWORD answer) {
  if (m_BlankCheckPending == 0) return;
  m_BlankCheckPending = 0;
  if (answer == 1) {
    OnBlankScreenResult(kNeedsMonitorDriver);
  } else {
    SendBlankScreen(m_BlankOn != 0, true);
  }
}

void Networker::BlankScreenAtConnect() {
  m_BlankOn = 1;
  const DWORD outcome = n_thread_SendBlankScreen(true, false);
  BlankScreenStateEvent(outcome == kOk ? 1 : 2, false, 0);
}

void Networker::BlankScreenStateEvent(int event, bool handled, DWORD detail) {
  if (handled) {
    m_BlankState = 0;
    return;
  }
  auto errorBox = [&] {
    UINT text = 2607;
    if (m_BlankOn != 0) text = detail == 1 ? 2608 : detail == 2 ? 2609 : detail == 4 ? 2610 : 2606;
    BlankBox(text, MB_OK | MB_ICONERROR);
  };
  switch (event) {
    case 0:
    case 2:
    case 7:
      m_BlankState = 0;
      break;
    case 1:
      m_BlankState = m_BlankState == 1 ? 2 : 1;
      break;
    case 3:
      if (m_BlankState == 1 || m_BlankState == 2) {
        m_BlankState = 0;
        BlankBox(m_BlankOn != 0 ? 2604 : 2605, MB_OK | MB_ICONINFORMATION);
      }
      break;
    case 4:
      if (m_BlankState == 1 || m_BlankState == 2) {
        m_BlankState = 0;
        errorBox();
      }
      break;
    case 5:
      if (m_BlankState == 1) {
        if (BlankBox(2601, MB_YESNO | MB_ICONQUESTION) != IDYES) {
          m_BlankState = 0;
        } else {
          SendInstallMonitorDriver();
          if (m_BlankState == 0) BlankBox(2602, MB_OK | MB_ICONERROR);
        }
      } else if (m_BlankState == 2) {
        m_BlankState = 0;
        errorBox();
      }
      break;
    case 8:
      BlankBox(2603, MB_OK | MB_ICONINFORMATION);
      if (m_BlankState == 1) SendBlankScreen(m_BlankOn != 0, false);
      break;
    case 9:
      m_BlankState = 0;
      BlankBox(2602, MB_OK | MB_ICONERROR);
      break;
    default:  // 6: an installation request went out
      break;
  }
}

}  // namespace QRavix::X
