// COM calls from other threads reach the GUI thread's apartment and are waited for; the
// GUI thread serves them while it waits, and keeps what was posted meanwhile for later.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/sys/sync.h"
#include "platform/ui/com_apartment_host.h"
#include "platform/ui/message.h"
#include "message_test_window.h"

namespace pgr::ui {
namespace {

using pgr::ui::test::TestWindow;

class ComApartment : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_TRUE(pgr::com::OnApartmentThread());
    ASSERT_NE(ApartmentCallWindow(), nullptr);
  }
  void TearDown() override {
    if (pgr::com::ComInitializeCount() > 0) CoUninitialize();
  }
};

// An object of the GUI thread that counts the calls made to it.
struct GuiCounter {
  std::vector<std::vector<int>> seen;  // per caller, the sequence numbers in arrival order
  int calls = 0;
  bool offThread = false;
};

struct CounterCall {
  GuiCounter* counter;
  int caller;
  int sequence;
};

HRESULT CountCall(void* context) {
  auto* call = static_cast<CounterCall*>(context);
  if (!IsGuiThread()) call->counter->offThread = true;
  call->counter->seen[call->caller].push_back(call->sequence);
  ++call->counter->calls;
  return static_cast<HRESULT>(call->sequence);  // each caller checks it got its own answer
}

TEST_F(ComApartment, CallsFromFourThreadsAreNeitherLostNorDoubled) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 400;
  GuiCounter counter;
  counter.seen.resize(kThreads);
  HANDLE finished[kThreads];
  std::vector<std::thread> workers;
  std::vector<int> wrongAnswers(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    finished[t] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    workers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        CounterCall call{&counter, t, i};
        if (pgr::com::CallInApartment(&CountCall, &call) != static_cast<HRESULT>(i)) {
          ++wrongAnswers[t];
        }
      }
      SetEvent(finished[t]);
    });
  }
  // The GUI thread only waits; the wait serves the calls.
  EXPECT_EQ(WaitForMultipleObjects(kThreads, finished, TRUE, 30000), WAIT_OBJECT_0);
  for (auto& worker : workers) worker.join();
  for (HANDLE h : finished) CloseHandle(h);

  EXPECT_FALSE(counter.offThread);
  EXPECT_EQ(counter.calls, kThreads * kCalls);
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(wrongAnswers[t], 0);
    ASSERT_EQ(counter.seen[t].size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(counter.seen[t][i], i);
  }
}

constexpr UINT kUiTask = WM_APP + 40;

struct TaskLog {
  std::mutex mutex;
  std::vector<std::string> entries;
  HWND window = nullptr;
  void Add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> Copy() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

HRESULT CallThatPosts(void* context) {
  auto* log = static_cast<TaskLog*>(context);
  log->Add("call");
  // Posted by the GUI thread itself while it waits: queued behind the worker's first task.
  PostMessageW(log->window, kUiTask, 3, 0);
  return S_OK;
}

TEST_F(ComApartment, UiTasksPostedDuringTheWaitRunAfterItInPostingOrder) {
  TaskLog log;
  TestWindow window;
  log.window = window.hwnd();
  window.OnMessage([&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m != kUiTask) return std::nullopt;
    log.Add("task" + std::to_string(w));
    return 0;
  });
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HRESULT callResult = E_FAIL;
  std::thread worker([&] {
    PostMessageW(log.window, kUiTask, 1, 0);
    callResult = pgr::com::CallInApartment(&CallThatPosts, &log);
    PostMessageW(log.window, kUiTask, 2, 0);
    SetEvent(done);
  });
  ASSERT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  worker.join();
  CloseHandle(done);
  EXPECT_EQ(callResult, S_OK);
  // The wait served the call and nothing else.
  EXPECT_EQ(log.Copy(), std::vector<std::string>{"call"});
  PumpMessages();
  EXPECT_EQ(log.Copy(), (std::vector<std::string>{"call", "task1", "task3", "task2"}));
}

HRESULT RecordThread(void* context) {
  *static_cast<DWORD*>(context) = GetCurrentThreadId();
  return S_OK;
}

TEST_F(ComApartment, CallsOnTheGuiThreadRunAtOnceAndFailOnceTheApartmentCloses) {
  DWORD ranOn = 0;
  EXPECT_EQ(pgr::com::CallInApartment(&RecordThread, &ranOn), S_OK);
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  EXPECT_EQ(pgr::com::ApartmentThreadId(), GuiThreadId());

  // A nested initialisation keeps the apartment; the last CoUninitialize closes it.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  CoUninitialize();
  EXPECT_NE(ApartmentCallWindow(), nullptr);
  CoUninitialize();
  EXPECT_EQ(ApartmentCallWindow(), nullptr);
  HRESULT fromWorker = S_OK;
  ranOn = 0;
  std::thread worker([&] { fromWorker = pgr::com::CallInApartment(&RecordThread, &ranOn); });
  worker.join();
  EXPECT_EQ(fromWorker, CO_E_NOTINITIALIZED);
  EXPECT_EQ(ranOn, 0u);

  // A worker that initialises COM first does not take the GUI thread's apartment.
  std::thread early([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_FALSE(pgr::com::OnApartmentThread());
    EXPECT_FALSE(pgr::com::ApartmentOpen());
    CoUninitialize();
  });
  early.join();
}

// A scriptable object of the GUI thread: member 1 adds its I4 argument to a total.
class GuiAdder final : public IDispatch {
 public:
  LONG total = 0;
  bool offThread = false;
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT* argError) override {
    if (!IsGuiThread()) offThread = true;
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    if (params == nullptr || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (params->rgvarg[0].vt != VT_I4) {
      if (argError) *argError = 0;
      return DISP_E_TYPEMISMATCH;
    }
    total += params->rgvarg[0].lVal;
    if (result) {
      result->vt = VT_I4;
      result->lVal = total;
    }
    return S_OK;
  }
};

TEST_F(ComApartment, WorkersInvokeAnApartmentObjectThroughItsDispatch) {
  GuiAdder adder;
  constexpr int kThreads = 4;
  constexpr int kCalls = 100;
  HANDLE finished[kThreads];
  std::vector<std::thread> workers;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    finished[t] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    workers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        VARIANT arg;
        VariantInit(&arg);
        arg.vt = VT_I4;
        arg.lVal = 1;
        DISPPARAMS params{&arg, nullptr, 1, 0};
        VARIANT result;
        VariantInit(&result);
        if (pgr::com::InvokeInApartment(&adder, 1, DISPATCH_METHOD, &params, &result, nullptr,
                                        nullptr) != S_OK ||
            result.vt != VT_I4) {
          ++failures[t];
        }
      }
      // A script's wrong argument comes back with its own error and index.
      VARIANT text;
      VariantInit(&text);
      text.vt = VT_BSTR;
      text.bstrVal = nullptr;
      DISPPARAMS params{&text, nullptr, 1, 0};
      UINT argError = 99;
      if (pgr::com::InvokeInApartment(&adder, 1, DISPATCH_METHOD, &params, nullptr, nullptr,
                                      &argError) != DISP_E_TYPEMISMATCH ||
          argError != 0) {
        ++failures[t];
      }
      SetEvent(finished[t]);
    });
  }
  EXPECT_EQ(WaitForMultipleObjects(kThreads, finished, TRUE, 30000), WAIT_OBJECT_0);
  for (auto& worker : workers) worker.join();
  for (HANDLE h : finished) CloseHandle(h);
  EXPECT_EQ(adder.total, kThreads * kCalls);
  EXPECT_FALSE(adder.offThread);
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(pgr::com::InvokeInApartment(nullptr, 1, DISPATCH_METHOD, nullptr, nullptr, nullptr,
                                        nullptr),
            E_POINTER);
}

// A worker whose call is still queued when the GUI thread closes the apartment is woken
// with a failure; its call never runs later.
TEST_F(ComApartment, ACallStillQueuedWhenTheApartmentClosesFails) {
  DWORD ranOn = 0;
  HRESULT fromWorker = S_OK;
  std::thread worker([&] { fromWorker = pgr::com::CallInApartment(&RecordThread, &ranOn); });
  bool queued = false;
  for (int i = 0; i < 10000 && !queued; ++i) {
    queued = (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0;
    if (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(queued);
  CoUninitialize();
  worker.join();
  EXPECT_EQ(fromWorker, RPC_E_DISCONNECTED);
  PumpMessages();
  EXPECT_EQ(ranOn, 0u);
}

}  // namespace
}  // namespace pgr::ui
