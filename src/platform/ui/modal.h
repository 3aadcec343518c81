#pragma once
// Nested modal loops: dialog boxes, message boxes and other modal windows run a message
// loop inside the caller's call, with the owner's root window disabled. Loops end last
// in, first out: ending a loop while a later one is still open only records the end,
// which takes effect once the later loops have ended.
//
// Tests answer modal loops through the modal hook (see testing/modal_answerer.h), which is
// called once the window is shown and its loop has begun.

#include <string>

#include "platform/ui/ui_types.h"

namespace pgr::ui {

// kMenu: a popup menu (TrackPopupMenu); its id is the menu's resource id, 0 for a menu
// built at run time.
enum class ModalKind { kDialog, kMessageBox, kOther, kMenu };

// What runs, for the modal hook and failure messages.
struct ModalInfo {
  ModalKind kind = ModalKind::kOther;
  // The dialog's template id, the message box's text id or the menu's resource id; 0 when
  // there is none.
  UINT id = 0;
  // Message boxes: the MB_* type flags.
  UINT type = 0;
  // A short description (a caption, a class name).
  std::string description;
  // Gets each message before dispatch (a dialog's keyboard handling); true consumes it.
  bool (*preTranslate)(void* context, MSG* msg) = nullptr;
  void* preTranslateContext = nullptr;
};

PGR_UI_API const char* ModalKindName(ModalKind kind);

// Runs `window`'s modal loop on the GUI thread: disables the root of `owner` (if it was
// enabled), shows and activates the window, calls the modal hook, then retrieves and
// dispatches messages (posted messages, timers and sends from other threads keep
// arriving) until EndModalLoop(window). Then re-enables and activates the owner's root;
// the window stays for the caller to destroy.
// Returns the result given to EndModalLoop. A window destroyed while its loop runs ends
// the loop with IDCANCEL (or the result already given); a WM_QUIT ends it with IDCANCEL
// (or the result already given) and is posted again for the outer loop. -1 for a stale
// window or a call off the GUI thread (the caller's creation failure is also its -1).
PGR_UI_API INT_PTR RunModalLoop(HWND window, HWND owner, const ModalInfo& info);

// Ends `window`'s modal loop with `result`; never blocks, safe from any thread. Before the
// loop has begun (a dialog ending itself while it initialises) the end is kept and the loop
// returns at once without showing the window. FALSE for a stale window.
PGR_UI_API BOOL EndModalLoop(HWND window, INT_PTR result);

// The window of the innermost running modal loop, or null.
PGR_UI_API HWND CurrentModalWindow();
// How many modal loops are open.
PGR_UI_API int ModalLoopDepth();

// Told about each modal loop once its window is shown. It acts as the user (clicks a
// button, ends the loop); when it does nothing the loop runs normally.
class ModalHook {
 public:
  virtual ~ModalHook() = default;
  virtual void OnModalStarted(HWND window, const ModalInfo& info) = 0;
};
// Installs the hook (null removes it); returns the previous one. GUI thread only.
PGR_UI_API ModalHook* SetModalHook(ModalHook* hook);
PGR_UI_API ModalHook* CurrentModalHook();

namespace detail {
// The queue forgets ends kept for a window that is destroyed before its loop began.
PGR_UI_API void ForgetModalWindow(HWND hwnd);
// The next dialog box run on this thread (DialogBoxParamW...) offers each message to
// `preTranslate` before its dialog manager, as an MFC modal dialog's loop offers it to the
// window chain's PreTranslateMessage first. Taken by that dialog box; null clears it.
PGR_UI_API void SetNextDialogPreTranslate(bool (*preTranslate)(void* context, MSG* msg),
                                          void* context);
}  // namespace detail

}  // namespace pgr::ui
