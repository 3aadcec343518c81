#pragma once
// The GUI thread's message queue: sends (also from other threads, waited for), posts from
// any thread, thread messages, the quit message, retrieval and dispatch, and waits that
// keep serving sends.
//
// Every window lives on the GUI thread (the QApplication's thread); there is one queue, the
// GUI thread's. Retrieval order: sends from other threads are delivered first (inside
// GetMessageW/PeekMessageW, never returned), then posted messages in FIFO order, then
// WM_QUIT, then WM_PAINT, then WM_TIMER.
//
// Sends from other threads are also served while the GUI thread waits in any wait of
// platform/sys (WaitForSingleObject...): a worker that sends to a window while the GUI
// thread waits for that worker does not deadlock.
//
// Posted payloads: a post that FAILS leaves its payload with the poster (free it yourself).
// A post that succeeded but whose window is destroyed before it is retrieved is handed to
// the discard hook of its message number (SetPostDiscardHook), on the GUI thread, so its
// owner can free the payload; without a hook it is dropped.

#include "platform/sys/sync.h"
#include "platform/ui/ui_types.h"

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// MsgWaitForMultipleObjects wake masks; every mask is treated as QS_ALLINPUT.
inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_RAWINPUT = 0x0400;
inline constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
inline constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY | QS_RAWINPUT;
inline constexpr DWORD QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
inline constexpr DWORD QS_ALLINPUT =
    QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE;

// SendMessageTimeoutW flags.
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
inline constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;
inline constexpr UINT SMTO_ERRORONEXIT = 0x0020;

// InSendMessageEx answers.
inline constexpr DWORD ISMEX_NOSEND = 0x00000000;
inline constexpr DWORD ISMEX_SEND = 0x00000001;

inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// On the GUI thread: calls the window's procedure at once (re-entrantly). From another
// thread: queued ahead of every posted message; the caller blocks until the GUI thread has
// delivered it and gets the result. A stale handle, or a window destroyed before the send
// was served, gives 0 (ERROR_INVALID_WINDOW_HANDLE) and wakes the caller.
PGR_UI_API LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// As SendMessageW; from another thread the wait ends after `timeout` ms with 0 and
// ERROR_TIMEOUT (the send is withdrawn if not yet begun). *result gets the answer.
PGR_UI_API LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT flags, UINT timeout, DWORD_PTR* result);
// TRUE while the GUI thread runs a send that came from another thread.
PGR_UI_API BOOL InSendMessage();
PGR_UI_API DWORD InSendMessageEx(void* reserved);

// Queues a message for the window, from any thread; never blocks. FALSE with
// ERROR_INVALID_WINDOW_HANDLE for a stale handle (the payload stays the caller's). A null
// hwnd posts a thread message to the GUI thread when called on it (elsewhere FALSE with
// ERROR_INVALID_THREAD_ID: only the GUI thread has a queue).
PGR_UI_API BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Only the GUI thread has a queue: any other id fails with ERROR_INVALID_THREAD_ID.
PGR_UI_API BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// WM_QUIT is retrieved once every posted message has been; GetMessageW then returns 0.
PGR_UI_API void PostQuitMessage(int exitCode);

// Waits (running Qt's event loop, so input and repaints go on) until a message is there.
// 0 for WM_QUIT, -1 for a bad hwnd filter, else non-zero.
PGR_UI_API BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
PGR_UI_API BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
// A WM_TIMER with a non-zero lParam calls that TIMERPROC (of a live timer) instead of the
// window procedure, as Windows does.
PGR_UI_API LRESULT DispatchMessageW(const MSG* msg);
// Key text comes from Qt (WM_CHAR is made by the window bridge), so this makes nothing and
// returns FALSE.
PGR_UI_API BOOL TranslateMessage(const MSG* msg);
// Blocks until something new is in the queue (serving sends and Qt events meanwhile).
PGR_UI_API BOOL WaitMessage();
// Waits for sys handles or queue input; WAIT_OBJECT_0 + count when a message is there.
PGR_UI_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                           DWORD milliseconds, DWORD wakeMask);
// Filled from the last retrieved message.
PGR_UI_API DWORD GetMessageTime();
PGR_UI_API DWORD GetQueueStatus(UINT flags);

namespace pgr::ui {

// Called on the GUI thread, once per message, for posts whose window was destroyed before
// they were retrieved: the owner frees the payload there. Not called for failed posts.
// A null hook removes it.
using PostDiscardHook = void (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
PGR_UI_API void SetPostDiscardHook(UINT message, PostDiscardHook hook);

// Delivers everything queued now (sends, posts, due timers, pending paints, Qt events),
// but nothing queued by the handlers it runs; WM_QUIT stays queued. Returns how many of
// our messages it delivered. GUI thread only.
PGR_UI_API int PumpMessages();

// Runs retrieval and dispatch until `done` says so (checked after every message and every
// wake) or WM_QUIT arrives: then returns false and *quitCode has its code, the quit taken
// from the queue. `preTranslate` (may be null) gets each message first; true consumes it.
// Ending from another thread: change what `done` reads, then call WakeGuiThread().
using PreTranslateFn = bool (*)(void* context, MSG* msg);
PGR_UI_API bool RunMessageLoopUntil(bool (*done)(void* context), void* context,
                                    PreTranslateFn preTranslate, void* preContext,
                                    int* quitCode);

// Keys typed through Qt never sit in the queue, yet on Windows every key passes the running
// loop's pre-translation (an application's PreTranslateMessage, a dialog's
// IsDialogMessageW). So each running loop registers its pre-translation for as long as it
// runs (RunMessageLoopUntil does so itself; a loop of its own around GetMessageW uses this
// scope), and the innermost one gets every WM_KEYDOWN/WM_SYSKEYDOWN, WM_KEYUP/WM_SYSKEYUP
// and WM_CHAR/WM_SYSCHAR typed through Qt before the window does; true consumes it and the
// key never reaches the window nor its Qt control. A pre-translation that dispatches the
// very message it was given (IsDialogMessageW with a key that is no dialog key) leaves it
// to the normal delivery. Keys not consumed by a loop (or arriving while no loop with
// pre-translation runs) still reach a modeless dialog's manager. A null function registers
// a loop without pre-translation. GUI thread only; scopes end in reverse order.
class PGR_UI_API LoopPreTranslateScope {
 public:
  LoopPreTranslateScope(PreTranslateFn preTranslate, void* context);
  ~LoopPreTranslateScope();
  LoopPreTranslateScope(const LoopPreTranslateScope&) = delete;
  LoopPreTranslateScope& operator=(const LoopPreTranslateScope&) = delete;
};

// Makes the GUI thread look at its queue again (its wait or Qt event loop returns).
// Safe from any thread.
PGR_UI_API void WakeGuiThread();
// True on the GUI thread: the one that created the first window, else the QApplication's.
PGR_UI_API bool IsGuiThread();
PGR_UI_API DWORD GuiThreadId();

namespace detail {
// Records the calling thread as the GUI thread, installs its wait hook (sends from other
// threads are served in every sys wait) and the Qt wake-up. Idempotent; the window table
// calls it before creating the first window.
PGR_UI_API void PrepareGuiThread();

// A key typed through Qt, before it goes to its window: offered to the innermost running
// loop's pre-translation, then (not consumed) to the dialog manager of the dialog holding
// the window. `shift`: Shift was down (the dialog manager's Tab goes backwards). True when
// consumed.
PGR_UI_API bool PreTranslateTypedKey(MSG* msg, bool shift);
// Whether the typed key being pre-translated came with Shift (false for any other message).
PGR_UI_API bool TypedKeyShift();
// The dialog manager's part (dlg_manager.cpp): the key in the outermost dialog holding its
// window, when that dialog is not the innermost modal loop's (which had it already).
bool DialogManagerTypedKey(MSG* msg);
}  // namespace detail

}  // namespace pgr::ui
