/*
 * Implements the message queue of one GUI thread on top of Qt's event loop, with worker threads
 * able to post and send into it. Posts, sends and the quit request sit in one locked queue, and an
 * arrival wakes the GUI thread through a waiter, an event handle and a Qt event. The retrieval
 * calls share one cycle: serve waiting sends, try to take a message, otherwise block until
 * something may have arrived. A cross-thread sender blocks on its own record until the GUI thread
 * has delivered the message and filled in the result. No handler or hook runs while the queue's
 * lock is held, since either may call back into this code.
 */
#include "platform/ui/message.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/tick.h"
#include "platform/ui/modal.h"
#include "platform/ui/remote_window.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

namespace pgr::ui {
namespace {

// A send from another thread. The sender waits on `done` under the queue's lock; the
// record is shared so that a sender that gave up (time-out) leaves nothing dangling.
struct PendingSend {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  DWORD error = ERROR_SUCCESS;
  bool done = false;
  std::condition_variable cv;
};

// `seq` rises by one per post and is assigned under the queue's lock, so the deque stays sorted by
// it. It serves as the identity of a post when the lock was released between finding and erasing
// it, and as the cut-off for PumpMessages.
struct Posted {
  MSG msg;
  ULONGLONG seq;
};

// `mutex` guards the fields below it and also the result fields of each PendingSend. Quit is a
// flag and not a queued post, so it surfaces only once no matching post is left, and a second
// PostQuitMessage before retrieval just replaces the code.
struct Queue {
  std::mutex mutex;
  std::deque<std::shared_ptr<PendingSend>> sends;
  std::deque<Posted> posts;
  ULONGLONG nextSeq = 1;
  bool quit = false;
  int quitCode = 0;
  std::map<UINT, PostDiscardHook> discardHooks;
};

Queue& TheQueue() {
  static Queue* queue = new Queue;  // workers may still post while the process exits
  return *queue;
}

// 0 until PrepareGuiThread has run. It is stored last there, so a thread that sees a nonzero id
// also finds the waker and the arrival event in place.
std::atomic<DWORD> g_guiThreadId{0};
std::atomic<pgr::sys::ThreadWaker*> g_guiWaker{nullptr};
// Signalled on every arrival: what MsgWaitForMultipleObjects waits on beside its handles.
std::atomic<HANDLE> g_arrivalEvent{nullptr};
// One wake event in Qt's queue at a time; cleared by its handler before it serves.
std::atomic<bool> g_wakePending{false};

// A depth and not a flag: a handler running for one send may wait and so serve another, and the
// inner one finishing must not end the outer one's state.
thread_local int t_inCrossThreadSend = 0;
thread_local DWORD t_lastMessageTime = 0;
// Messages of ours delivered on this thread (sends served and dispatches), for
// PumpMessages' count.
thread_local long t_delivered = 0;

// The filter value -1 of GetMessageW and PeekMessageW: messages posted to the thread, with a null
// window. It is no real handle, so callers must test for it before IsWindow.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

int ServeSends();

QEvent::Type WakeEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Lives on the GUI thread; its wake events make Qt's event loop return to ours, and serve
// sends while a Qt-only loop (a QDialog, a test's processEvents) runs.
class Dispatcher final : public QObject {
 public:
  explicit Dispatcher(QObject* parent) : QObject(parent), timer_(this) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
  }
  ~Dispatcher() override;
  QTimer& Timer() { return timer_; }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == WakeEventType()) {
      // Clearing the flag after serving could lose a wake: a send arriving between the last look
      // at the queue and the clearing would find the flag still set and post no event.
      g_wakePending.store(false);
      ServeSends();
      return true;
    }
    return QObject::event(e);
  }

 private:
  QTimer timer_;  // wakes the loop when the next timer is due
};

std::atomic<Dispatcher*> g_dispatcher{nullptr};

// The application owns the dispatcher and may delete it while other code still runs. With the
// pointer cleared, QtLoopUsable turns false and WakeGuiThread posts no more events to it.
Dispatcher::~Dispatcher() { g_dispatcher.store(nullptr); }

bool QtLoopUsable() {
  return g_dispatcher.load() != nullptr && QCoreApplication::instance() != nullptr;
}

// Lets a GUI thread that blocks in a sys wait still answer sends. Without it, a GUI thread waiting
// for a worker that is itself inside SendMessageW to the GUI thread would deadlock. Posts are not
// counted as work: they wait for a retrieval call. A hook installed earlier keeps working through
// `previous_`.
class GuiWaitHook final : public pgr::sys::WaitHook {
 public:
  bool HasWork() override {
    if (previous_ && previous_->HasWork()) return true;
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    return !q.sends.empty();
  }
  void Serve() override {
    ServeSends();
    if (previous_ && previous_->HasWork()) previous_->Serve();
  }
  void SetPrevious(pgr::sys::WaitHook* previous) { previous_ = previous; }

 private:
  pgr::sys::WaitHook* previous_ = nullptr;
};

void CallDiscardHook(const MSG& msg) {
  // The hook is copied out and called after the lock is released. It may post or change hooks, and
  // both take the same non-recursive mutex.
  PostDiscardHook hook = nullptr;
  {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    auto it = q.discardHooks.find(msg.message);
    if (it != q.discardHooks.end()) hook = it->second;
  }
  if (hook) hook(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

// Runs when a window goes away. Senders still waiting for it are released with an error, as
// nothing would otherwise answer them, and its posts are collected under the lock but handed to
// their discard hooks after it.
void OnWindowDestroyed(HWND hwnd) {
  std::vector<MSG> dropped;
  {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    for (auto it = q.sends.begin(); it != q.sends.end();) {
      if ((*it)->hwnd == hwnd) {
        (*it)->error = ERROR_INVALID_WINDOW_HANDLE;
        (*it)->done = true;
        (*it)->cv.notify_all();
        // Dropping the queue's reference is harmless to the sender, which holds its own shared
        // pointer and still reads `error` and `done` from the record.
        it = q.sends.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = q.posts.begin(); it != q.posts.end();) {
      if (it->msg.hwnd == hwnd) {
        dropped.push_back(it->msg);
        it = q.posts.erase(it);
      } else {
        ++it;
      }
    }
  }
  detail::DropTimersOf(hwnd);
  detail::ForgetModalWindow(hwnd);
  for (const MSG& m : dropped) CallDiscardHook(m);
}

// Delivers every send waiting now and those arriving meanwhile. Runs on the GUI thread
// outside the queue's lock: a handler may send, post or wait in turn.
int ServeSends() {
  Queue& q = TheQueue();
  int served = 0;
  for (;;) {
    std::shared_ptr<PendingSend> send;
    {
      std::lock_guard lock(q.mutex);
      if (q.sends.empty()) break;
      // The send leaves the queue before it is delivered, so a nested ServeSends inside the
      // handler cannot deliver it twice. It also marks the point after which a timed-out sender
      // can no longer withdraw it.
      send = std::move(q.sends.front());
      q.sends.pop_front();
    }
    LRESULT result = 0;
    DWORD error = ERROR_SUCCESS;
    // Checked again here because the window may have been destroyed since the sender looked, for
    // instance by the send served just before.
    if (IsWindow(send->hwnd)) {
      ++t_inCrossThreadSend;
      result = detail::DeliverMessage(send->hwnd, send->message, send->wParam, send->lParam);
      --t_inCrossThreadSend;
    } else {
      error = ERROR_INVALID_WINDOW_HANDLE;
    }
    {
      // The result is written under the same lock the sender's wait predicate reads it with, so
      // the sender sees either nothing or the complete answer.
      std::lock_guard lock(q.mutex);
      send->result = result;
      send->error = error;
      send->done = true;
      send->cv.notify_all();
    }
    ++served;
    ++t_delivered;
  }
  return served;
}

// Bounds are inclusive, and 0 with 0 means no filter. With 0x0100 to 0x0109, message 0x0102 passes
// and 0x000F does not.
bool InRange(UINT message, UINT filterMin, UINT filterMax) {
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

// Unlike IsGuiThread, this lets the calling thread become the GUI thread when no Qt application
// exists yet. With an application present, only that application's thread can claim the role.
bool EnsureGuiThread() {
  if (g_guiThreadId.load() == 0) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread()) detail::PrepareGuiThread();
  }
  return g_guiThreadId.load() == GetCurrentThreadId();
}

// Where retrieval stops: PumpMessages takes only what was there when it began.
struct Limits {
  ULONGLONG maxSeq = ~0ull;
  ULONGLONG timersDueBy = ~0ull;
  bool allowQuit = true;
  const std::set<HWND>* paintedAlready = nullptr;  // null: paints unlimited
  bool allowPaint = true;
};

// The next message in retrieval order (sends must have been served). Posts whose window
// went stale between posting and now go to their discard hook here.
bool TakeMessage(MSG* out, HWND filter, UINT filterMin, UINT filterMax, bool remove,
                 const Limits& limits) {
  Queue& q = TheQueue();
  // Sources are tried in a fixed order: posts, quit, paint, then timers. The loop repeats only
  // after a stale post was found, to look for the next one.
  for (;;) {
    bool found = false;
    Posted candidate{};
    if (filter == nullptr || filter == kThreadMessagesOnly) {
      std::lock_guard lock(q.mutex);
      for (const Posted& p : q.posts) {
        // Stopping here is enough because the posts are ordered by `seq`: whatever follows is
        // newer still.
        if (p.seq > limits.maxSeq) break;
        if (filter == kThreadMessagesOnly && p.msg.hwnd != nullptr) continue;
        if (!InRange(p.msg.message, filterMin, filterMax)) continue;
        candidate = p;
        found = true;
        break;
      }
    } else {
      // The window or its children: IsChild asks the window table, never under our lock.
      std::vector<Posted> snapshot;
      {
        std::lock_guard lock(q.mutex);
        // Copying lets IsChild run without the lock. The price is that the queue may change
        // meanwhile, so the chosen post is looked up again by `seq` before it is erased.
        snapshot.assign(q.posts.begin(), q.posts.end());
      }
      for (const Posted& p : snapshot) {
        if (p.seq > limits.maxSeq) break;
        if (!InRange(p.msg.message, filterMin, filterMax)) continue;
        if (p.msg.hwnd != filter && !(p.msg.hwnd && IsChild(filter, p.msg.hwnd))) continue;
        candidate = p;
        found = true;
        break;
      }
    }
    if (found) {
      // A post whose window is gone is removed even on a peek, so it is never returned to a
      // caller.
      const bool stale = candidate.msg.hwnd != nullptr && !IsWindow(candidate.msg.hwnd);
      if (stale || remove) {
        bool erased = false;
        {
          std::lock_guard lock(q.mutex);
          for (auto it = q.posts.begin(); it != q.posts.end(); ++it) {
            if (it->seq == candidate.seq) {
              q.posts.erase(it);
              erased = true;
              break;
            }
          }
        }
        if (stale) {
          // If the post was no longer there, the purge in OnWindowDestroyed took it and passes it
          // to the hook itself. Testing `erased` keeps the hook from being called twice for one
          // post.
          if (erased) CallDiscardHook(candidate.msg);
          continue;
        }
      }
      *out = candidate.msg;
      return true;
    }
    break;
  }

  if (limits.allowQuit) {
    std::lock_guard lock(q.mutex);
    if (q.quit) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<INT_PTR>(q.quitCode)), 0,
                 GetTickCount(), POINT{0, 0}};
      // A peek without removal leaves the flag set, so the next retrieval finds WM_QUIT again.
      // Once removed, it is not reported again until another PostQuitMessage.
      if (remove) q.quit = false;
      return true;
    }
  }

  if (limits.allowPaint && InRange(WM_PAINT, filterMin, filterMax) &&
      filter != kThreadMessagesOnly) {
    HWND dirty = nullptr;
    if (detail::NextWindowNeedingPaint(&dirty) && dirty &&
        (filter == nullptr || dirty == filter || IsChild(filter, dirty)) &&
        (!limits.paintedAlready || !limits.paintedAlready->count(dirty))) {
      // WM_PAINT stays until the window is validated, whatever `remove` says.
      *out = MSG{dirty, WM_PAINT, 0, 0, GetTickCount(), POINT{0, 0}};
      return true;
    }
  }

  return detail::TakeDueTimer(filter == kThreadMessagesOnly ? nullptr : filter, filterMin,
                              filterMax, limits.timersDueBy, remove, out) &&
         (filter != kThreadMessagesOnly || out->hwnd == nullptr);
}

// Blocks until something may have arrived: a wake, a Qt event, or the next timer.
void WaitForWork(DWORD maxMilliseconds) {
  const DWORD toTimer = detail::MillisecondsToNextTimer();
  // INFINITE is the largest DWORD, so the minimum picks the timer whenever one is pending. With a
  // limit of INFINITE and a timer due in 40 ms the wait is 40; with no timer either it stays
  // INFINITE and the Qt timer is not started.
  const DWORD wait = std::min(maxMilliseconds, toTimer);
  if (wait == 0) return;
  Dispatcher* dispatcher = g_dispatcher.load();
  if (dispatcher && QtLoopUsable()) {
    // The timer has no slot: its expiry alone makes the blocking processEvents return. The clamp
    // keeps a wait above 0x7FFFFFFF from turning negative as an int.
    if (wait != INFINITE) dispatcher->Timer().start(static_cast<int>(std::min<DWORD>(wait, 0x7FFFFFFF)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Loaded again because the events just processed may have destroyed the dispatcher. Returning
    // early is fine, as callers look at the queue again and wait anew.
    if (Dispatcher* d = g_dispatcher.load()) d->Timer().stop();
    return;
  }
  // Without Qt: a sys wait (whose hook serves sends) on the arrival event.
  if (HANDLE arrival = g_arrivalEvent.load()) WaitForSingleObject(arrival, wait);
}

// The number is taken and the post appended under one lock; taking them apart would let two
// threads append out of order and break the early stop in TakeMessage. The wake follows once the
// lock is free.
bool Enqueue(const MSG& msg) {
  Queue& q = TheQueue();
  {
    std::lock_guard lock(q.mutex);
    q.posts.push_back(Posted{msg, q.nextSeq++});
  }
  WakeGuiThread();
  return true;
}

}  // namespace

namespace detail {

// Must run on the thread that is to become the GUI thread, since the wait hook, the waker and the
// recorded id are those of the caller. The first call wins and later ones return at once.
void PrepareGuiThread() {
  static std::mutex prepareMutex;
  std::lock_guard lock(prepareMutex);
  if (g_guiThreadId.load() != 0) return;

  static GuiWaitHook hook;
  hook.SetPrevious(pgr::sys::SetThreadWaitHook(&hook));
  g_guiWaker.store(pgr::sys::CurrentThreadWaker());
  g_arrivalEvent.store(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // Without an application on this thread no dispatcher is made, and WaitForWork then blocks on
  // the arrival event instead of in Qt.
  if (QCoreApplication* app = QCoreApplication::instance();
      app && app->thread() == QThread::currentThread()) {
    // A child of the application: it goes with it, and wakes stop then.
    g_dispatcher.store(new Dispatcher(app));
  }
  AddWindowDestroyListener(&OnWindowDestroyed);
  g_guiThreadId.store(GetCurrentThreadId());
}

}  // namespace detail

// The caller cannot know where the GUI thread is blocked, so each way of waiting gets its own
// signal: the sys waiter, the arrival event and Qt's event loop.
void WakeGuiThread() {
  if (pgr::sys::ThreadWaker* waker = g_guiWaker.load()) pgr::sys::WakeWaitingThread(waker);
  if (HANDLE arrival = g_arrivalEvent.load()) SetEvent(arrival);
  // The exchange lets one caller post the event and the others skip it: a hundred posts before the
  // GUI thread reacts put a single wake event in Qt's queue.
  if (Dispatcher* dispatcher = g_dispatcher.load(); dispatcher && !g_wakePending.exchange(true)) {
    QCoreApplication::postEvent(dispatcher, new QEvent(WakeEventType()));
  }
}

bool IsGuiThread() {
  // Before any window exists nothing has recorded the GUI thread yet: it is the
  // application's thread, so a message box shown first thing still runs there.
  if (g_guiThreadId.load() == 0) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || app->thread() != QThread::currentThread()) return false;
    detail::PrepareGuiThread();
  }
  return g_guiThreadId.load() == GetCurrentThreadId();
}

DWORD GuiThreadId() { return g_guiThreadId.load(); }

void SetPostDiscardHook(UINT message, PostDiscardHook hook) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  if (hook) {
    q.discardHooks[message] = hook;
  } else {
    q.discardHooks.erase(message);
  }
}

// Handles what is pending now and returns without blocking, giving the number of messages
// delivered, including sends served inside Qt's event processing. A quit request is left for a
// real message loop to find. Off the GUI thread it does nothing and returns 0.
int PumpMessages() {
  if (!EnsureGuiThread()) return 0;
  const long before = t_delivered;
  if (QtLoopUsable()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  Limits limits;
  {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    // With three posts numbered 1 to 3, `nextSeq` is 4 and the limit is 3. A post made by a
    // handler during the pump gets 4 and stays queued, so handlers that keep posting cannot make
    // the pump endless.
    limits.maxSeq = q.nextSeq - 1;
  }
  limits.timersDueBy = GetTickCount64();
  limits.allowQuit = false;
  // A window whose WM_PAINT handler leaves it invalid is painted once per pump.
  std::set<HWND> painted;
  limits.paintedAlready = &painted;
  for (;;) {
    ServeSends();
    MSG msg;
    if (!TakeMessage(&msg, nullptr, 0, 0, true, limits)) break;
    if (msg.message == WM_PAINT) painted.insert(msg.hwnd);
    t_lastMessageTime = msg.time;
    DispatchMessageW(&msg);
  }
  ServeSends();
  if (QtLoopUsable()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return static_cast<int>(t_delivered - before);
}

namespace {

// One entry per running loop, the innermost at the back. A loop without a pre-translate function
// still pushes a null one, which hides the function of the loop around it.
struct LoopEntry {
  PreTranslateFn fn;
  void* context;
};
// GUI thread only.
std::vector<LoopEntry>& Loops() {
  static auto* loops = new std::vector<LoopEntry>;
  return *loops;
}

// The typed key under pre-translation: its dispatch by the pre-translation is noted, not
// done (the bridge delivers it once pre-translation is over).
struct TypedKey {
  MSG msg;
  bool shift = false;
  bool dispatched = false;
};
thread_local TypedKey* t_typed = nullptr;

// Time and point are left out of the comparison, so a copy of the message that differs only in
// those still counts as the same key.
bool SameMessage(const MSG& a, const MSG& b) {
  return a.hwnd == b.hwnd && a.message == b.message && a.wParam == b.wParam && a.lParam == b.lParam;
}

}  // namespace

LoopPreTranslateScope::LoopPreTranslateScope(PreTranslateFn preTranslate, void* context) {
  Loops().push_back({preTranslate, context});
}

// Entries are popped from the back regardless of which scope pushed them, so scopes must end in
// the reverse order of their creation.
LoopPreTranslateScope::~LoopPreTranslateScope() {
  if (!Loops().empty()) Loops().pop_back();
}

namespace detail {

// Returns true when the key was used up and must not be delivered. The innermost loop's function
// sees it first. If that function dispatched the key, the result is false so that the caller
// delivers it; if it did neither, the dialog manager gets its turn while the window still exists.
bool PreTranslateTypedKey(MSG* msg, bool shift) {
  // A copy is kept because the function receives `msg` itself and may change it;
  // NoteTypedKeyDispatch compares with the key as it came in.
  TypedKey typed{*msg, shift, false};
  TypedKey* const outer = t_typed;
  t_typed = &typed;
  bool consumed = false;
  if (!Loops().empty() && Loops().back().fn != nullptr) {
    const LoopEntry loop = Loops().back();
    consumed = loop.fn(loop.context, msg);
  }
  if (typed.dispatched) {
    consumed = false;
  } else if (!consumed && IsWindow(msg->hwnd)) {
    consumed = DialogManagerTypedKey(msg);
  }
  // A handler may run a nested loop that pre-translates another key, so the outer record is
  // restored instead of being cleared.
  t_typed = outer;
  return consumed;
}

bool TypedKeyShift() { return t_typed != nullptr && t_typed->shift; }

// Called by DispatchMessageW: true when `msg` is the typed key under pre-translation.
bool NoteTypedKeyDispatch(const MSG* msg) {
  if (t_typed == nullptr || !SameMessage(*msg, t_typed->msg)) return false;
  t_typed->dispatched = true;
  return true;
}

}  // namespace detail

// Returns true once `done` says so, or at once when called off the GUI thread, and false when
// WM_QUIT ended the loop. That WM_QUIT has been removed from the queue, so the caller must pass
// the quit on if outer loops are to end too.
bool RunMessageLoopUntil(bool (*done)(void* context), void* context, PreTranslateFn preTranslate,
                         void* preContext, int* quitCode) {
  if (!EnsureGuiThread()) return true;
  LoopPreTranslateScope loop(preTranslate, preContext);
  for (;;) {
    if (done && done(context)) return true;
    ServeSends();
    // Asked again because a send just served may have met the condition, and blocking or taking
    // another message then would be wrong.
    if (done && done(context)) return true;
    MSG msg;
    if (TakeMessage(&msg, nullptr, 0, 0, true, Limits{})) {
      t_lastMessageTime = msg.time;
      if (msg.message == WM_QUIT) {
        // The code was sign-extended into wParam when the message was made, so an exit code of -1
        // comes back as -1 after narrowing.
        if (quitCode) *quitCode = static_cast<int>(static_cast<INT_PTR>(msg.wParam));
        return false;
      }
      if (preTranslate && preTranslate(preContext, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      continue;
    }
    WaitForWork(INFINITE);
  }
}

}  // namespace pgr::ui

using namespace pgr::ui;

namespace {

// The cross-thread half of SendMessageW/SendMessageTimeoutW. False on time-out.
bool SendAcross(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                LRESULT* result) {
  // Shared between sender and queue: after a time-out the sender leaves while the GUI thread may
  // still be writing the result into the record.
  auto send = std::make_shared<PendingSend>();
  send->hwnd = hwnd;
  send->message = message;
  send->wParam = wParam;
  send->lParam = lParam;
  Queue& q = TheQueue();
  {
    std::lock_guard lock(q.mutex);
    q.sends.push_back(send);
  }
  WakeGuiThread();
  std::unique_lock lock(q.mutex);
  if (timeout == INFINITE) {
    // The predicate covers an answer that arrived before this wait began, as well as spurious
    // wake-ups.
    send->cv.wait(lock, [&] { return send->done; });
  } else if (!send->cv.wait_for(lock, std::chrono::milliseconds(timeout),
                                [&] { return send->done; })) {
    // Withdrawn if not yet begun; a send already being delivered finishes unobserved.
    auto it = std::find(q.sends.begin(), q.sends.end(), send);
    if (it != q.sends.end()) q.sends.erase(it);
    lock.unlock();
    SetLastError(ERROR_TIMEOUT);
    *result = 0;
    return false;
  }
  *result = send->result;
  const DWORD error = send->error;
  lock.unlock();
  if (error != ERROR_SUCCESS) SetLastError(error);
  return true;
}

}  // namespace

// On the GUI thread the procedure is called directly, ahead of whatever is posted. Other threads
// block without limit until the GUI thread serves the send. A failure returns 0, which a handler
// may return too.
PGR_UI_API LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsRemoteWindowHandle(hwnd)) {
    LRESULT result = 0;
    detail::SendToRemoteWindow(hwnd, message, wParam, lParam, kRemoteSendTimeout, &result);
    return result;
  }
  if (IsGuiThread()) return detail::DeliverMessage(hwnd, message, wParam, lParam);
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT result = 0;
  SendAcross(hwnd, message, wParam, lParam, INFINITE, &result);
  return result;
}

PGR_UI_API LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT /*flags*/, UINT timeout, DWORD_PTR* result) {
  LRESULT answer = 0;
  bool ok = true;
  if (IsRemoteWindowHandle(hwnd)) {
    ok = detail::SendToRemoteWindow(hwnd, message, wParam, lParam, timeout, &answer);
  } else if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    ok = false;
  } else if (IsGuiThread()) {
    // A call on the GUI thread runs to its end here; the time-out applies to the cross-thread and
    // remote paths.
    answer = detail::DeliverMessage(hwnd, message, wParam, lParam);
  } else {
    ok = SendAcross(hwnd, message, wParam, lParam, timeout, &answer);
  }
  if (result) *result = static_cast<DWORD_PTR>(answer);
  return ok ? 1 : 0;
}

PGR_UI_API BOOL InSendMessage() { return t_inCrossThreadSend > 0 ? TRUE : FALSE; }

PGR_UI_API DWORD InSendMessageEx(void* /*reserved*/) {
  return t_inCrossThreadSend > 0 ? ISMEX_SEND : ISMEX_NOSEND;
}

PGR_UI_API BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsRemoteWindowHandle(hwnd)) return detail::PostToRemoteWindow(hwnd, message, wParam, lParam);
  // A null window makes a thread message, accepted from the GUI thread alone because only that
  // thread has a queue.
  if (hwnd == nullptr) {
    if (!IsGuiThread()) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
  } else if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A window destroyed between the check and the queueing has already had its posts
  // purged: retrieval finds this one stale and hands it to the discard hook.
  return Enqueue(MSG{hwnd, message, wParam, lParam, GetTickCount(), POINT{0, 0}}) ? TRUE : FALSE;
}

PGR_UI_API BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  // The id stays 0 until a GUI thread is recorded, so without the first test a thread id of 0
  // would match it.
  if (threadId == 0 || threadId != GuiThreadId()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return Enqueue(MSG{nullptr, message, wParam, lParam, GetTickCount(), POINT{0, 0}}) ? TRUE
                                                                                     : FALSE;
}

PGR_UI_API void PostQuitMessage(int exitCode) {
  {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.quit = true;
    q.quitCode = exitCode;
  }
  WakeGuiThread();
}

// Returns -1 on an error, 0 for WM_QUIT and 1 otherwise. As -1 counts as true, a loop must compare
// the result with 0 or -1 and not merely test it.
PGR_UI_API BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hwnd && hwnd != kThreadMessagesOnly && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  if (!EnsureGuiThread()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return -1;
  }
  for (;;) {
    ServeSends();
    if (TakeMessage(msg, hwnd, filterMin, filterMax, true, Limits{})) {
      t_lastMessageTime = msg->time;
      return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    WaitForWork(INFINITE);
  }
}

// Unlike GetMessageW it returns TRUE for WM_QUIT as well, so the caller has to look at the
// message. Waiting sends are served even when nothing is found.
PGR_UI_API BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hwnd && hwnd != kThreadMessagesOnly && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!EnsureGuiThread()) return FALSE;
  ServeSends();
  if (!TakeMessage(msg, hwnd, filterMin, filterMax, (remove & PM_REMOVE) != 0, Limits{})) {
    return FALSE;
  }
  if (remove & PM_REMOVE) t_lastMessageTime = msg->time;
  return TRUE;
}

PGR_UI_API LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    // The message may have been taken from the queue before its timer was killed, so the callback
    // is run only if the timer still has it. This comes before the null-window test because a
    // timer without a window has a callback too.
    if (detail::IsLiveTimerProc(msg->hwnd, msg->wParam, proc)) {
      ++t_delivered;
      proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    }
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;  // a thread message has no procedure
  // While a typed key is being pre-translated, dispatching it is merely recorded. Delivering it
  // here would give the window the key twice.
  if (detail::NoteTypedKeyDispatch(msg)) return 0;
  if (!IsGuiThread()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  ++t_delivered;
  return detail::DeliverMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

PGR_UI_API BOOL TranslateMessage(const MSG* /*msg*/) { return FALSE; }

PGR_UI_API BOOL WaitMessage() {
  if (!EnsureGuiThread()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  for (;;) {
    ServeSends();
    MSG msg;
    // Peeked without removal, so the message is still there for the caller's own GetMessageW or
    // PeekMessageW.
    if (TakeMessage(&msg, nullptr, 0, 0, false, Limits{})) return TRUE;
    WaitForWork(INFINITE);
  }
}

PGR_UI_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                           DWORD milliseconds, DWORD /*wakeMask*/) {
  // One slot is kept back for the arrival event: with a maximum of 64 objects the caller may pass
  // 63.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Only the GUI thread has a queue; elsewhere this is a plain wait on the handles.
  const bool gui = IsGuiThread();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  std::vector<HANDLE> all(handles, handles + count);
  HANDLE arrival = g_arrivalEvent.load();
  // Left out when waiting for all handles, since the wait would then also need a message to
  // arrive. That case looks at the queue in slices of at most 20 ms instead.
  const bool withArrival = gui && arrival && !waitAll;
  if (withArrival) all.push_back(arrival);
  for (;;) {
    if (gui) {
      ServeSends();
      if (QtLoopUsable()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (count > 0) {
      // Handles are polled before the queue, so a signalled handle wins over a waiting message.
      const DWORD r = WaitForMultipleObjects(count, handles, waitAll, 0);
      if (r != WAIT_TIMEOUT) return r;
    }
    if (gui) {
      MSG msg;
      // One past the last handle index means input: with two handles the results are 0 and 1 for
      // them and 2 for a message, which stays queued.
      if (TakeMessage(&msg, nullptr, 0, 0, false, Limits{})) return WAIT_OBJECT_0 + count;
    }
    DWORD slice = INFINITE;
    if (milliseconds != INFINITE) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WAIT_TIMEOUT;
      slice = static_cast<DWORD>(left);
    }
    if (gui) {
      slice = std::min(slice, detail::MillisecondsToNextTimer());
      // Qt's own events (input, repaints) are looked at between slices.
      if (QtLoopUsable()) slice = std::min<DWORD>(slice, 20);
      if (!withArrival) slice = std::min<DWORD>(slice, 20);
    }
    if (all.empty()) {
      Sleep(slice == INFINITE ? 20 : slice);
      continue;
    }
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(all.size()), all.data(),
                                           withArrival ? FALSE : waitAll, slice);
    if (r == WAIT_FAILED) return r;
    // With two handles, index 2 is the arrival event. It is not returned but falls through to the
    // next round, which serves sends and checks whether there really is a message.
    if (r != WAIT_TIMEOUT && r < WAIT_OBJECT_0 + count) return r;
    if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) return r;
  }
}

PGR_UI_API DWORD GetMessageTime() { return t_lastMessageTime; }

PGR_UI_API DWORD GetQueueStatus(UINT flags) {
  DWORD status = 0;
  {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    if (!q.posts.empty() || q.quit) status |= QS_POSTMESSAGE;
    if (!q.sends.empty()) status |= QS_SENDMESSAGE;
  }
  MSG timer;
  if (detail::TakeDueTimer(nullptr, 0, 0, ~0ull, false, &timer)) status |= QS_TIMER;
  HWND dirty = nullptr;
  if (IsGuiThread() && detail::NextWindowNeedingPaint(&dirty)) status |= QS_PAINT;
  status &= flags;
  // Both words carry the same bits, as no record is kept of what is new since the last call. A
  // waiting post alone, 0x0008, gives 0x00080008.
  return (status << 16) | status;
}
