#include "platform/ui/modal.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/sys/error.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui {
namespace {

struct Frame {
  HWND window;
  bool ended = false;
  INT_PTR result = 0;
};

// Frames live on the GUI thread's stack; EndModalLoop may come from any thread, so the
// stack and the ends kept for loops not yet begun are under one lock.
struct ModalState {
  std::mutex mutex;
  std::vector<Frame*> frames;
  std::map<HWND, INT_PTR> earlyEnds;
};

ModalState& State() {
  static ModalState* state = new ModalState;
  return *state;
}

ModalHook* g_hook = nullptr;  // GUI thread only

bool FrameDone(void* context) {
  auto* frame = static_cast<Frame*>(context);
  {
    std::lock_guard lock(State().mutex);
    if (frame->ended) return true;
  }
  return !IsWindow(frame->window);  // destroyed meanwhile (its owner went, say)
}

}  // namespace

const char* ModalKindName(ModalKind kind) {
  switch (kind) {
    case ModalKind::kDialog:
      return "dialog";
    case ModalKind::kMessageBox:
      return "message box";
    case ModalKind::kMenu:
      return "popup menu";
    case ModalKind::kOther:
      break;
  }
  return "modal window";
}

INT_PTR RunModalLoop(HWND window, HWND owner, const ModalInfo& info) {
  if (!IsGuiThread()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return -1;
  }
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  ModalState& state = State();
  Frame frame{window};
  {
    std::lock_guard lock(state.mutex);
    auto early = state.earlyEnds.find(window);
    if (early != state.earlyEnds.end()) {
      const INT_PTR result = early->second;
      state.earlyEnds.erase(early);
      return result;
    }
    state.frames.push_back(&frame);
  }

  HWND root = owner && IsWindow(owner) ? GetAncestor(owner, GA_ROOT) : nullptr;
  if (root == window) root = nullptr;
  const bool disabledRoot = root && IsWindowEnabled(root);
  if (disabledRoot) EnableWindow(root, FALSE);
  ShowWindow(window, SW_SHOW);
  if (IsWindow(window)) SetActiveWindow(window);

  int quitCode = 0;
  bool ended = true;
  {
    // The loop runs from here on: what the hook types passes its pre-translation too.
    const LoopPreTranslateScope loop(info.preTranslate, info.preTranslateContext);
    if (g_hook && !FrameDone(&frame)) g_hook->OnModalStarted(window, info);
    ended = RunMessageLoopUntil(&FrameDone, &frame, info.preTranslate, info.preTranslateContext,
                                &quitCode);
  }
  INT_PTR result = IDCANCEL;
  {
    std::lock_guard lock(state.mutex);
    std::erase(state.frames, &frame);
    if (frame.ended) result = frame.result;
  }
  // The owner is usable and active again before the caller destroys the window, so the
  // activation does not pass through some other window first.
  if (disabledRoot && IsWindow(root)) EnableWindow(root, TRUE);
  if (root && IsWindow(root)) SetActiveWindow(root);
  if (!ended) PostQuitMessage(quitCode);  // the outer loop ends too
  return result;
}

BOOL EndModalLoop(HWND window, INT_PTR result) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ModalState& state = State();
  bool running = false;
  {
    std::lock_guard lock(state.mutex);
    for (auto it = state.frames.rbegin(); it != state.frames.rend(); ++it) {
      if ((*it)->window == window) {
        (*it)->ended = true;
        (*it)->result = result;
        running = true;
        break;
      }
    }
    if (!running) state.earlyEnds[window] = result;
  }
  // The loop looks at its end after the message it is dispatching, or when woken.
  if (running && !IsGuiThread()) WakeGuiThread();
  return TRUE;
}

HWND CurrentModalWindow() {
  std::lock_guard lock(State().mutex);
  return State().frames.empty() ? nullptr : State().frames.back()->window;
}

int ModalLoopDepth() {
  std::lock_guard lock(State().mutex);
  return static_cast<int>(State().frames.size());
}

ModalHook* SetModalHook(ModalHook* hook) {
  ModalHook* previous = g_hook;
  g_hook = hook;
  return previous;
}

ModalHook* CurrentModalHook() { return g_hook; }

namespace detail {

void ForgetModalWindow(HWND hwnd) {
  std::lock_guard lock(State().mutex);
  State().earlyEnds.erase(hwnd);
}

}  // namespace detail

}  // namespace pgr::ui
