// The driver's requests and the control application's exec worker: the application names
// its worker as its exec thread while it runs, so that a request the worker itself makes
// is posted (it would otherwise wait for itself) and a waited question asked there is
// answered at once, while any other thread still waits for the worker's answer.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "lib/session/app_object.h"
#include "lib/session/engine_object.h"
#include "platform/sys/sync.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/tests/control_app_fixture.h"

namespace {

using QRavix::X::Networker;

class ExecTask : public QRavix::X::NetworkerTask {
 public:
  explicit ExecTask(std::function<DWORD()> run) : NetworkerTask(nullptr, true, 0), run_(std::move(run)) {}
  DWORD Run() override { return run_(); }

 private:
  std::function<DWORD()> run_;
};

class IdleTask : public KxTask {
 public:
  void Run() override {}
  void Done() override {}
};

// Runs `body` on the exec worker and waits for it.
DWORD OnWorker(std::function<DWORD()> body) {
  ExecTask task(std::move(body));
  DWORD result = ~DWORD{0};
  EXPECT_TRUE(QRavix::X::LendTask(&task, &result));
  return result;
}

int CountTraces(const CQRavixCtrl& control, const std::string& text) {
  int count = 0;
  for (const std::string& line : control.Traces()) count += line.find(text) != std::string::npos;
  return count;
}

class NetworkerExecThread : public pgr::control_test::OwnSettingsTest {
 protected:
  NetworkerExecThread() : OwnSettingsTest("pgr_networker_exec_") {}
  void SetUp() override {
    OwnSettingsTest::SetUp();
    QRavixModule::Instance().SetAppFactory([] { return new pgr::control_test::TaskRavix; });
    ASSERT_EQ(QRavixModule::Instance().AddAppRef(), 0u);
  }
};

TEST_F(NetworkerExecThread, TheApplicationNamesItsWorkerAsTheExecThread) {
  KxApp* app = KxApp::GetApp();
  ASSERT_NE(app, nullptr);
  const DWORD worker = OnWorker([] { return GetCurrentThreadId(); });
  ASSERT_NE(worker, GetCurrentThreadId());
  // Asked through the engine's own application type, as the driver asks.
  EXPECT_EQ(static_cast<DWORD>(app->GetExecThreadId()), worker);
  // On the worker a synchronous task is refused rather than left waiting for itself.
  EXPECT_EQ(OnWorker([app] {
              IdleTask inner;
              return app->RunTaskSync(&inner);
            }),
            1u);
}

TEST_F(NetworkerExecThread, ARequestFromTheWorkerIsPostedAndRunsAfterIt) {
  CQRavixCtrl control;  // no window; its driver's traces are kept
  Networker& driver = control.GetNetworker();
  const std::string handler = "n_thread_EndSession(session_type=53)";

  // From this thread the request waits for the handler's answer: no session to end.
  EXPECT_EQ(driver.EndSession(53), static_cast<DWORD>(QRavix::QGA_ERR_INVALID_STATUS));
  EXPECT_EQ(CountTraces(control, handler), 1);

  // From the worker the request returns at once as posted; its handler has not run yet.
  std::atomic<int> seenInside{-1};
  EXPECT_EQ(OnWorker([&] {
              const DWORD answer = driver.EndSession(53);
              seenInside = CountTraces(control, handler);
              return answer;
            }),
            0u);
  EXPECT_EQ(seenInside.load(), 1) << "the posted handler runs after the task that asked";
  // Anything sent behind it runs after it.
  OnWorker([] { return DWORD{0}; });
  EXPECT_EQ(CountTraces(control, handler), 2);
}

TEST_F(NetworkerExecThread, AWaitedQuestionOnTheWorkerIsAnsweredInPlace) {
  CQRavixCtrl control;
  Networker& driver = control.GetNetworker();
  const auto where = [] { return GetCurrentThreadId(); };
  const DWORD worker = OnWorker([] { return GetCurrentThreadId(); });
  // From this thread the question goes to the worker.
  EXPECT_EQ(QRavix::X::WaitOnExec(&driver, where, 7), worker);
  // On the worker it runs in place instead of failing.
  EXPECT_EQ(OnWorker([&] { return QRavix::X::WaitOnExec(&driver, where, 7); }), worker);
}

}  // namespace
