#include "lib/qfm/ui/qfm_script_window.h"

#include <atomic>
#include <functional>
#include <string>
#include <new>

#include "lib/qfm/qfm_script_run.h"
#include "lib/qfm/ui/dsl/dsl_window.h"
#include "platform/sys/codepage.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

#include <QGuiApplication>

namespace {

// The control window's message for the slots' and runs' work.
constexpr UINT kScriptWork = 4802;
// A stop asked from another thread, done when the GUI thread takes it.
constexpr UINT kStopRequest = WM_USER + 0x51;
constexpr UINT_PTR kTickTimer = 1;
const WCHAR kClassName[] = u"QfmScriptWindow";

std::atomic<HWND> g_window{nullptr};  // posted to from any thread

class WindowLoop final : public QfmScriptLoop {
 public:
  // Work for a window that has gone meanwhile goes to the loop that took over.
  void Post(std::function<void()> work) override {
    HWND window = g_window.load();
    if (window == nullptr) return Forward(std::move(work));
    auto* task = new (std::nothrow) std::function<void()>(std::move(work));
    if (task == nullptr) return;
    if (!PostMessageW(window, kScriptWork, 0, reinterpret_cast<LPARAM>(task))) {
      Forward(std::move(*task));
      delete task;
    }
  }
  void Forward(std::function<void()> work) {
    QfmScriptLoop& now = QfmScriptLoopInUse();
    if (&now != this) now.Post(std::move(work));
  }
  bool OnLoop() const override { return pgr::ui::IsGuiThread(); }
  // A nested loop of the GUI thread: the script work, the transport's events, the timer
  // and every window keep being served while the caller waits.
  // The wait also ends when the window goes meanwhile: the work is the engine's thread's
  // then, which the caller waits for in its own way.
  bool RunUntil(const std::function<bool()>& done) override {
    if (!pgr::ui::IsGuiThread() || g_window.load() == nullptr) return false;
    if (done()) return true;
    const std::function<bool()> over = [&] { return g_window.load() == nullptr || done(); };
    int quitCode = 0;
    const bool ended = pgr::ui::RunMessageLoopUntil(
        [](void* context) { return (*static_cast<const std::function<bool()>*>(context))(); },
        const_cast<std::function<bool()>*>(&over), nullptr, nullptr, &quitCode);
    // A quit ends the outer loop as well.
    if (!ended) PostQuitMessage(quitCode);
    return true;
  }
};

WindowLoop& Loop() {
  static WindowLoop loop;
  return loop;
}

void StopOnGuiThread(HWND window);

LRESULT ScriptWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kScriptWork) {
    auto* task = reinterpret_cast<std::function<void()>*>(lParam);
    if (task != nullptr) (*task)();
    delete task;
    return 0;
  }
  if (message == kStopRequest) {
    StopOnGuiThread(hwnd);
    return 0;
  }
  if (message == WM_TIMER && wParam == kTickTimer) {
    QfmScriptTimerStep();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Work that reached the window as it went runs on the loop that took over.
void DiscardWork(HWND, UINT, WPARAM, LPARAM lParam) {
  auto* task = reinterpret_cast<std::function<void()>*>(lParam);
  if (task == nullptr) return;
  Loop().Forward(std::move(*task));
  delete task;
}

// ---- the confirmations ----

struct Question {
  std::uint32_t templateId = 0;
  std::u16string text;
  std::uint32_t* decision = nullptr;
};

// The check boxes of the rules dialog and the bits of the decision word they stand for; a
// cleared box of the second kind sets its bit.
struct RuleBox {
  int id;
  std::uint32_t bit;
  bool setWhenCleared;
};
const RuleBox kRuleBoxes[] = {
    {4500, 0x1000, false},   {4501, 0x2000, false},   {4502, 0x4000, false},
    {4503, 0x8000, false},   {4504, 0x10000, false},  {4505, 0x20000, false},
    {4506, 0x100000, true},  {4509, 0x200000, true},  {4510, 0x400000, true},
    {4511, 0x800000, true}};

void ShowRules(HWND dialog, std::uint32_t word) {
  for (const RuleBox& box : kRuleBoxes) {
    const bool set = (word & box.bit) != 0;
    CheckDlgButton(dialog, box.id, set != box.setWhenCleared ? BST_CHECKED : BST_UNCHECKED);
  }
}
std::uint32_t ReadRules(HWND dialog) {
  std::uint32_t word = 0;
  for (const RuleBox& box : kRuleBoxes) {
    const bool checked = IsDlgButtonChecked(dialog, box.id) == BST_CHECKED;
    if (checked != box.setWhenCleared) word |= box.bit;
  }
  return word;
}

std::uint32_t QuestionProc(HWND dialog, std::uint32_t event, std::uintptr_t first, std::uintptr_t,
                           std::uintptr_t user) {
  auto* question = reinterpret_cast<Question*>(user);
  if (event == kDslEventInit) {
    SetDlgItemTextW(dialog, 1002, question->text.c_str());
    if (question->templateId == 10047) ShowRules(dialog, *question->decision);
    return 0;
  }
  if (event == kDslEventClose) return 0xFFFFFFFFu;
  if (event != kDslEventCommand) return 0;
  const int id = LOWORD(first);
  if (question->templateId == 10031) {
    if (id >= 4400 && id <= 4402) DslEndDialog(dialog, id);
    return 0;
  }
  // The rules dialog: OK (and the read-error box) take its rules for the rest of the job,
  // Cancel leaves the word and skips the file.
  if (id == kDslIdOk || (id == 4505 && IsDlgButtonChecked(dialog, 4505) == BST_CHECKED)) {
    *question->decision = (*question->decision & ~0xFFF000u) | ReadRules(dialog);
    DslEndDialog(dialog, 4402);
  } else if (id == kDslIdCancel) {
    DslEndDialog(dialog, 4400);
  }
  return 0;
}

std::u16string Wide(const std::string& text) {
  std::u16string out;
  for (unsigned char c : text) out += static_cast<char16_t>(c);
  return out;
}

// Asks the user on the GUI thread; a dialog that cannot be shown skips the file.
std::uint32_t WindowConfirm(std::uint32_t templateId, std::uint32_t code, const std::string& text,
                            std::uint32_t* decision) {
  Question question;
  question.templateId = templateId;
  question.text = Wide(text) + u" (" + Wide(std::to_string(code)) + u")";
  question.decision = decision;
  const std::intptr_t result =
      DslCreateDialog(nullptr, static_cast<std::uint16_t>(templateId), 0, g_window.load(),
                      &QuestionProc, 0, reinterpret_cast<std::uintptr_t>(&question));
  return result >= 4400 && result <= 4402 ? static_cast<std::uint32_t>(result) : 4400;
}

// ---- the run windows ([QFM] "ShowScriptDebug") ----

std::u16string FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return Wide(text);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The run owns its window: the user's close leaves it standing until the run ends.
std::uint32_t RunWindowProc(HWND, std::uint32_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
  return 0;
}

void* OpenRunWindow(QfmScriptHandle) {
  const std::intptr_t made =
      DslCreateDialog(nullptr, 10030, 0, nullptr, &RunWindowProc, kDslModeless, 0);
  HWND window = reinterpret_cast<HWND>(made);
  if (window != nullptr) ShowWindow(window, SW_SHOW);
  return window;
}
void RunWindowLine(void* window, const std::string& text) {
  const std::u16string line = FromUtf8(text);
  SendDlgItemMessageW(static_cast<HWND>(window), 1000, LB_ADDSTRING, 0,
                      reinterpret_cast<LPARAM>(line.c_str()));
}
void RunWindowStatus(void* window, const std::string& text) {
  SetDlgItemTextW(static_cast<HWND>(window), 1001, FromUtf8(text).c_str());
}
void CloseRunWindow(void* window) { DslEndDialog(static_cast<HWND>(window), 0); }

const QfmScriptRunWindowHooks kRunWindowHooks{&OpenRunWindow, &RunWindowLine, &RunWindowStatus,
                                              &CloseRunWindow};

}  // namespace

bool QfmScriptWindowStart() {
  if (g_window.load() != nullptr) return true;
  // Without a GUI application whose thread this is, nobody would ever run the loop.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr || !pgr::ui::IsGuiThread())
    return false;
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ScriptWindowProc;
    wc.lpszClassName = kClassName;
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return false;
  HWND window = CreateWindowExW(0, kClassName, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  if (window == nullptr) return false;
  pgr::ui::SetPostDiscardHook(kScriptWork, &DiscardWork);
  SetTimer(window, kTickTimer, 1000, nullptr);
  g_window.store(window);
  QfmScriptSetLoop(&Loop());
  QfmScriptSetConfirmer(&WindowConfirm);
  QfmScriptSetRunWindowHooks(&kRunWindowHooks);
  return true;
}

namespace {

// Gives the engine's own loop back: the work still queued for the window goes there, in
// its order, so a line or a run's end that was on its way is not lost.
void StopOnGuiThread(HWND window) {
  if (g_window.load() != window) {
    // A window of an earlier start.
    if (IsWindow(window)) DestroyWindow(window);
    return;
  }
  // The engine's loop first: whoever finds no window then finds it.
  QfmScriptSetConfirmer(nullptr);
  QfmScriptSetRunWindowHooks(nullptr);
  QfmScriptSetLoop(nullptr);
  g_window.store(nullptr);
  KillTimer(window, kTickTimer);
  MSG msg;
  bool quit = false;
  int quitCode = 0;
  while (PeekMessageW(&msg, window, kScriptWork, kScriptWork, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // A quit comes past every filter: it goes back for the loop it was meant for.
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      continue;
    }
    auto* task = reinterpret_cast<std::function<void()>*>(msg.lParam);
    if (task == nullptr) continue;
    QfmScriptLoopInUse().Post(std::move(*task));
    delete task;
  }
  if (quit) PostQuitMessage(quitCode);
  DestroyWindow(window);
}

}  // namespace

void QfmScriptWindowStop() {
  HWND window = g_window.load();
  if (window == nullptr) return;
  if (pgr::ui::IsGuiThread()) {
    StopOnGuiThread(window);
    return;
  }
  // Another thread may not touch the window nor the runs the GUI thread is working on: the
  // GUI thread stops it when it next takes its messages.
  PostMessageW(window, kStopRequest, 0, 0);
}

HWND QfmScriptWindowHandle() { return g_window.load(); }
