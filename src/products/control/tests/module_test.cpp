// The control's module and session driver as the engine meets them: one application per
// process while a control is open, closed after the last one, kept when its exec worker
// will not stop; the driver's current phonebook entry registered with the application as
// it changes; a password answer sent once per request.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

#include "lib/qfm/qfm_engine.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/connection.h"
#include "lib/session/phonebook_entry_engine.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/tests/control_test_helpers.h"
#include "products/control/tests/exec_gate.h"

namespace {

using pgr::control_test::BareConnection;

// The control application without the key exchange's modules: these tests are about the
// module around it.
class ModuleRavix : public KxAppRavix {
 public:
  explicit ModuleRavix(DWORD encryptionResult) : encryptionResult_(encryptionResult) {}
  ~ModuleRavix() override { ClearLists(); }
  DWORD ApplyEncryptionLevels() override { return encryptionResult_; }

 private:
  DWORD encryptionResult_;
};

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("pgr_control_module_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old != nullptr) saved_ = old, hadOld_ = true;
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    QfmResetForTesting();
  }
  void TearDown() override {
    QRavixModule& module = QRavixModule::Instance();
    while (module.GetAppRefs() > 0) module.ReleaseApp();
    module.SetAppFactory(nullptr);
    module.SetReleaseWaits(10000, 2000);
    if (hadOld_)
      setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder_);
    QfmResetForTesting();
  }
  std::filesystem::path folder_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(ModuleTest, OneApplicationServesEveryOpenControlAndGoesWithTheLast) {
  QRavixModule& module = QRavixModule::Instance();
  std::atomic<int> made{0};
  module.SetAppFactory([&] {
    ++made;
    return new ModuleRavix(0);
  });
  const std::size_t waitsBefore = module.ReleaseWaitsMade().size();
  ASSERT_EQ(module.AddAppRef(), 0u);
  KxAppRavix* app = module.GetApp();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(KxAppRavix::GetRavix(), app);
  ASSERT_EQ(module.AddAppRef(), 0u);
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(module.GetApp(), app);
  EXPECT_EQ(module.GetAppRefs(), 2);
  // The worker runs the driver's tasks.
  class Ping : public QRavix::X::NetworkerTask {
   public:
    Ping() : NetworkerTask(true) {}
    DWORD Run() override { return 42; }
  };
  EXPECT_EQ(QRavix::X::HandOverTask(app, new Ping), 42u);
  EXPECT_EQ(app->GetStatus(), kx_app_status::kExecuting);

  EXPECT_EQ(module.ReleaseApp(), 0u);
  EXPECT_EQ(module.GetApp(), app) << "one control is still open";
  EXPECT_EQ(module.ReleaseApp(), 0u);
  EXPECT_EQ(module.GetApp(), nullptr);
  EXPECT_EQ(KxAppRavix::GetRavix(), nullptr);
  const auto waits = module.ReleaseWaitsMade();
  ASSERT_EQ(waits.size(), waitsBefore + 1) << "the worker ended within the first wait";
  EXPECT_EQ(waits.back(), 10000u);

  // The next control makes a new application.
  ASSERT_EQ(module.AddAppRef(), 0u);
  EXPECT_EQ(made.load(), 2);
  EXPECT_EQ(module.ReleaseApp(), 0u);
}

TEST_F(ModuleTest, AnApplicationThatFailsToOpenIsNotKept) {
  QRavixModule& module = QRavixModule::Instance();
  module.SetAppFactory([] { return new ModuleRavix(1); });
  EXPECT_EQ(module.AddAppRef(), 1u) << "the open's failure is passed on";
  EXPECT_EQ(module.GetApp(), nullptr);
  EXPECT_EQ(module.GetAppRefs(), 0);
  module.SetAppFactory([]() -> KxAppRavix* { return nullptr; });
  EXPECT_EQ(module.AddAppRef(), 1u);
  EXPECT_EQ(module.ReleaseApp(), 0u) << "nothing to release";
}

TEST_F(ModuleTest, AWorkerThatWillNotStopKeepsItsApplicationAndNoControlOpensAgain) {
  QRavixModule& module = QRavixModule::Instance();
  module.SetAppFactory([] { return new ModuleRavix(0); });
  module.SetReleaseWaits(200, 100);
  ASSERT_EQ(module.AddAppRef(), 0u);
  KxAppRavix* app = module.GetApp();
  Gate gate;
  ASSERT_EQ(QRavix::X::HandOverTask(app, new GateTask(&gate)), 0u);
  ASSERT_TRUE(gate.WaitEntered());

  const std::size_t waitsBefore = module.ReleaseWaitsMade().size();
  EXPECT_EQ(module.ReleaseApp(), 1u);
  const auto waits = module.ReleaseWaitsMade();
  ASSERT_EQ(waits.size(), waitsBefore + 2);
  EXPECT_EQ(waits[waitsBefore], 200u);
  EXPECT_EQ(waits[waitsBefore + 1], 100u) << "waited again after forcing the end";
  EXPECT_EQ(module.GetApp(), app) << "the worker still uses it";
  EXPECT_EQ(module.AddAppRef(), 1u);
  EXPECT_EQ(module.GetAppRefs(), 0);

  // Let the worker go: forced to the closed state, it ends without delivering more.
  KxAppRavix* stuck = module.TakeStuckApp();
  ASSERT_EQ(stuck, app);
  gate.Open();
  EXPECT_EQ(stuck->WaitExecThread(20000), 0u);
  delete stuck;
  EXPECT_EQ(module.GetApp(), nullptr);
}

TEST_F(ModuleTest, TheDriversEntryIsRegisteredForItsControlAsItChanges) {
  QRavixModule& module = QRavixModule::Instance();
  module.SetAppFactory([] { return new ModuleRavix(0); });
  ASSERT_EQ(module.AddAppRef(), 0u);
  KxAppRavix* app = module.GetApp();
  CQRavixCtrl first, second;
  KxEnginePhonebookEntry a, b, c;

  first.GetNetworker().SetSession(&a);
  second.GetNetworker().SetSession(&b);
  EXPECT_EQ(app->FindControl(&a), &first);
  EXPECT_EQ(app->FindControl(&b), &second);
  EXPECT_EQ(module.FindRegisteredOwner(&a), &first);

  // The first control's next connection: its old entry reaches nobody.
  first.GetNetworker().SetSession(&c);
  EXPECT_EQ(first.GetNetworker().GetSessionEntry(), &c);
  EXPECT_EQ(app->FindControl(&a), nullptr);
  EXPECT_EQ(app->FindControl(&c), &first);
  EXPECT_EQ(app->FindControl(&b), &second);
  // The same entry again changes nothing.
  first.GetNetworker().SetSession(&c);
  EXPECT_EQ(app->FindControl(&c), &first);

  first.GetNetworker().SetSession(nullptr);
  second.GetNetworker().SetSession(nullptr);
  EXPECT_EQ(app->FindControl(&c), nullptr);
  EXPECT_EQ(app->FindControl(&b), nullptr);
  EXPECT_EQ(module.ReleaseApp(), 0u);
}

// A Close waits for the driver's own session: its deletion (not another's) ends the Close,
// and none of the driver's pointers outlives it.
TEST_F(ModuleTest, TheDriverWaitsForItsOwnConnectionAndSessionAndForgetsThem) {
  CQRavixCtrl control;
  QRavix::X::Networker& driver = control.GetNetworker();
  BareConnection connection, other;
  KxSessionSingleClientRc session, otherSession;
  driver.currentConnection = &connection;
  driver.currentSession = &session;
  driver.loginSession = &session;
  driver.nameSearchSession = &session;
  driver.SetSessionStatus(QRavix::X::kx_status::kAuthenticating);
  driver.m_bCloseRequested = 1;
  EXPECT_FALSE(driver.OnSessionDeleted(&otherSession));
  EXPECT_EQ(driver.loginSession, &session);
  EXPECT_TRUE(driver.OnSessionDeleted(&session));
  EXPECT_EQ(driver.currentSession, nullptr);
  EXPECT_EQ(driver.loginSession, nullptr) << "no answer may go to a deleted session";
  EXPECT_EQ(driver.nameSearchSession, nullptr);
  EXPECT_EQ(driver.currentConnection, nullptr) << "the connection ended with its session";
  EXPECT_FALSE(driver.OnSessionDeleted(&session)) << "waited for once";
  EXPECT_FALSE(driver.OnConnectionDeleted(&other, nullptr, nullptr));
  EXPECT_FALSE(driver.OnConnectionDeleted(&connection, nullptr, nullptr));
  driver.EndOfConnection();
  EXPECT_EQ(driver.m_bCloseRequested.load(), 0);
  EXPECT_EQ(driver.GetSessionStatus(), QRavix::X::kx_status::kIdle);
  EXPECT_EQ(driver.SendLoginPassword(u"secret"), 1u);
}

TEST_F(ModuleTest, WithoutAnApplicationOrARequestTheDriverSendsNothing) {
  CQRavixCtrl control;
  QRavix::X::Networker& driver = control.GetNetworker();
  EXPECT_EQ(driver.SendLoginPassword(u"secret"), 1u) << "no request waits";
  EXPECT_EQ(driver.Connect(new KxEnginePhonebookEntry(), 53), ~DWORD{0});
  EXPECT_EQ(QRavix::X::HandOverTask(nullptr, new GateTask(nullptr)), ~DWORD{0});
}

}  // namespace
