// The control application object: its registry from phonebook entry to control (through
// every kind of engine object that works for an entry, across two controls and a
// reconnect), its own station name, its exec worker, and that it reads the user's settings.

#include "products/control/engine/app_ravix.h"

#include <gtest/gtest.h>

#include "lib/lines/hosted_client.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_xml_model.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/session/client_handler.h"
#include "lib/session/connection_line.h"
#include "lib/session/gateway.h"
#include "lib/session/handler_bases.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/webconnect.h"
#include "platform/ui/message.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/connect_face.h"
#include "products/control/engine/control_handlers.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/engine/ui_task.h"
#include "products/control/tests/control_app_fixture.h"
#include "support/test_wait.h"

namespace {

using pgr::control_test::TestRavix;

// Engine objects of every kind the look-up names, each working for an entry.
struct Fixture {
  KxEnginePhonebookEntry first, second, reconnected;
  CQRavixCtrl controlA, controlB;
};

TEST(KxAppRavixRegistry, EntriesFindTheirControlsAcrossTwoControlsAndAReconnect) {
  // A gateway listed with the application, not owned by it, stays its maker's: the test
  // frees it after the application, which still lists it as it ends.
  std::unique_ptr<KxGateway> listedGateway;
  TestRavix app;
  Fixture f;
  EXPECT_EQ(KxAppRavix::GetRavix(), &app);

  app.RegisterControl(&f.first, &f.controlA);
  app.RegisterControl(&f.second, &f.controlB);
  EXPECT_EQ(app.FindControl(&f.first), &f.controlA);
  EXPECT_EQ(app.FindControl(&f.second), &f.controlB);
  EXPECT_EQ(app.FindControl(nullptr), nullptr);
  EXPECT_EQ(QRavixModule::Instance().FindRegisteredOwner(&f.second), &f.controlB);

  // A direct line for the first entry, a gateway for the second with the line it made.
  KxConnectionLineTcp direct(nullptr);
  direct.SetKind(2);
  direct.SetOwnerEntry(&f.first);
  auto* gateway = new KxGateway();
  listedGateway.reset(gateway);
  gateway->SetPhonebookEntry(&f.second);
  ASSERT_EQ(app.AddGateway(gateway), 0u);
  KxConnectionLineTcp throughGateway(nullptr);
  throughGateway.SetKind(3);
  throughGateway.SetOwner(gateway);
  KxConnectionLineTcp strayOwner(nullptr);
  strayOwner.SetKind(3);
  strayOwner.SetOwner(&direct);
  KxConnectionLineTcp otherKind(nullptr);
  otherKind.SetKind(1);
  otherKind.SetOwnerEntry(&f.first);

  EXPECT_EQ(app.FindControlFor(&direct), &f.controlA);
  EXPECT_EQ(app.FindControlFor(gateway), &f.controlB);
  EXPECT_EQ(app.FindControlFor(&throughGateway), &f.controlB);
  EXPECT_EQ(app.GetOwnerEntry(&strayOwner), nullptr) << "type 3 owned by no gateway";
  EXPECT_EQ(app.GetOwnerEntry(&otherKind), nullptr);
  EXPECT_EQ(app.GetOwnerEntry(&app), nullptr);
  EXPECT_EQ(app.GetOwnerEntry(nullptr), nullptr);
  KxEvent* notEngine = KxEvent::NewArgs(nullptr, 1);  // an engine object of no listed kind
  EXPECT_EQ(app.GetOwnerEntry(notEngine), nullptr);
  delete notEngine;

  // The first control reconnects: its driver drops the old entry and takes a new one.
  EXPECT_EQ(app.UnregisterControl(&f.first), &f.controlA);
  EXPECT_EQ(app.UnregisterControl(&f.first), nullptr);
  app.RegisterControl(&f.reconnected, &f.controlA);
  KxConnectionLineTcp again(nullptr);
  again.SetKind(4);
  again.SetOwnerEntry(&f.reconnected);
  EXPECT_EQ(app.FindControlFor(&direct), nullptr) << "the old connection reaches nobody";
  EXPECT_EQ(app.FindControlFor(&again), &f.controlA);
  EXPECT_EQ(app.FindControlFor(&throughGateway), &f.controlB) << "the other control keeps its";

  // Registering an entry again overwrites it.
  app.RegisterControl(&f.second, &f.controlA);
  EXPECT_EQ(app.FindControlFor(gateway), &f.controlA);
}

// A control that goes leaves the registry at once, every entry of it and its driver, but
// an engine event that found it before keeps it until the event ends.
TEST(KxAppRavixRegistry, AControlThatGoesIsFoundNoMoreButWaitsForTheEventThatFoundIt) {
  TestRavix app;
  KxEnginePhonebookEntry entry, other;
  CQRavixCtrl going, staying;
  app.RegisterControl(&entry, &going);
  app.RegisterControl(&other, &staying);
  QRavix::X::Networker* driver = &going.GetNetworker();
  app.NoteDriver(driver, &going);

  std::atomic<bool> found{false}, release{false}, forgotten{false};
  std::thread event([&] {
    KxAppRavix::ControlUseScope inUse(app);
    EXPECT_EQ(app.FindControl(&entry), &going);
    EXPECT_TRUE(app.UseDriver(driver));
    found = true;
    while (!release.load()) std::this_thread::yield();
  });
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return found.load(); }, std::chrono::seconds(20)));
  std::thread forget([&] {
    app.ForgetControl(&going);
    forgotten = true;
  });
  // Once no entry finds it, the forgetting waits for the event alone.
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return app.FindControl(&entry) == nullptr; }, std::chrono::seconds(20)));
  EXPECT_FALSE(app.UseDriver(driver));
  EXPECT_FALSE(forgotten.load()) << "the event that found the control still runs";
  EXPECT_EQ(app.FindControl(&other), &staying);
  release = true;
  event.join();
  forget.join();
  EXPECT_TRUE(forgotten.load());
  // Outside any event nothing is kept: a control forgets at once.
  EXPECT_EQ(app.FindControl(&other), &staying);
  app.ForgetControl(&staying);
  EXPECT_EQ(app.FindControl(&other), nullptr);
}

TEST(KxAppRavixRegistry, TheOwnerOfAnEntryOrOfAnObjectServingItIsItsRegisteredControl) {
  TestRavix app;
  Fixture f;
  KxConnectionLineTcp line(nullptr);
  line.SetKind(2);
  line.SetOwnerEntry(&f.first);
  EXPECT_EQ(app.LookupOwner(&f.first), nullptr) << "nothing registered yet";
  EXPECT_EQ(app.LookupOwner(&line), nullptr);

  app.RegisterControl(&f.first, &f.controlA);
  app.RegisterControl(&f.second, &f.controlB);
  EXPECT_EQ(app.LookupOwner(&f.first), &f.controlA);
  EXPECT_EQ(app.LookupOwner(&f.second), &f.controlB);
  EXPECT_EQ(app.LookupOwner(&line), &f.controlA);
  // The module answers the same question.
  EXPECT_EQ(QRavixModule::Instance().FindRegisteredOwner(&f.first), app.LookupOwner(&f.first));
  EXPECT_EQ(app.LookupOwner(static_cast<KxEnginePhonebookEntry*>(nullptr)), nullptr);
  EXPECT_EQ(app.LookupOwner(static_cast<Kx*>(nullptr)), nullptr);
  EXPECT_EQ(app.LookupOwner(&app), nullptr) << "the application serves no entry";
  EXPECT_EQ(app.LookupOwner(&f.reconnected), nullptr);

  // Removed again by the driver: neither the entry nor its line finds it any more.
  EXPECT_EQ(app.UnregisterControl(&f.first), &f.controlA);
  EXPECT_EQ(app.LookupOwner(&f.first), nullptr);
  EXPECT_EQ(app.LookupOwner(&line), nullptr);
  EXPECT_EQ(app.LookupOwner(&f.second), &f.controlB);
}

TEST(KxAppRavixRegistry, ADirectLineStillServesTheEntryItHandedOnToItsSession) {
  TestRavix app;
  KxEnginePhonebookEntry entry;
  CQRavixCtrl control;
  app.RegisterControl(&entry, &control);
  KxConnectionLineTcp line(nullptr);
  line.SetKind(2);
  line.SetOwnerEntry(&entry);
  KxHandlerConnectionX handler;
  line.SetHandler(&handler);
  ASSERT_TRUE(handler.Bind(&line));
  // The line's open hands the entry on to the session it carries.
  line.SetOwnerEntry(nullptr);
  EXPECT_EQ(app.GetOwnerEntry(&line), &entry) << "the entry its control's handler recorded";
  EXPECT_EQ(app.FindControlFor(&line), &control);
  // A line without a control's handler serves nobody once its entry is gone.
  KxConnectionLineTcp plain(nullptr);
  plain.SetKind(2);
  EXPECT_EQ(app.GetOwnerEntry(&plain), nullptr);
  line.SetHandler(nullptr);
}

TEST(KxAppRavixRegistry, TheControlsOwnHandlersAreMadeAndFindTheirEntrysControl) {
  TestRavix app;
  KxEnginePhonebookEntry entry;
  CQRavixCtrl control;
  app.RegisterControl(&entry, &control);

  std::unique_ptr<KxHandlerConnection> connection(app.CreateConnectionHandler(nullptr));
  std::unique_ptr<KxHandlerConnection> gateway(app.CreateGatewayHandler(nullptr, nullptr));
  std::unique_ptr<KxHandlerConnection> web(app.CreateWebconnectHandler());
  KxGuiCallback* listener = app.CreateLoginListener();
  EXPECT_STREQ(connection->GetClassName(), "KxHandlerConnectionX");
  EXPECT_STREQ(gateway->GetClassName(), "KxHandlerConnectionGatewayX");
  EXPECT_STREQ(web->GetClassName(), "KxHandlerConnectionCsX");
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(app.CreateLoginListener(), listener) << "one listener serves every session";

  // A web-connect handler made for a web connect records its entry at once.
  KxWebconnect webconnect;
  webconnect.SetPhonebookEntry(&entry);
  KxHandlerConnectionCsX bound(&webconnect);
  EXPECT_EQ(app.GetOwnerEntry(&bound), &entry);
  EXPECT_EQ(app.FindControlFor(&bound), &control);
  EXPECT_EQ(app.GetOwnerEntry(web.get()), nullptr) << "not bound yet";
  webconnect.SetPhonebookEntry(nullptr);
}

// Every web connect the application makes sends its service requests through the one
// connection-server web session the application keeps.
TEST(KxAppRavixRegistry, WebConnectsShareTheApplicationsWebSession) {
  TestRavix app;
  ASSERT_NE(app.GetCsWebSession(), nullptr);
  KxEnginePhonebookEntry entry;
  std::unique_ptr<KxWebconnect> first(app.CreateWebconnect(&entry));
  std::unique_ptr<KxWebconnect> second(app.CreateWebconnect(&entry));
  EXPECT_EQ(first->GetServiceClient().requestFactory, app.GetCsWebSession());
  EXPECT_EQ(second->GetServiceClient().requestFactory, app.GetCsWebSession());
}

TEST(KxAppRavixForwarders, TheSessionStartsQuestionsReachTheEntrysControl) {
  TestRavix app;
  KxEnginePhonebookEntry entry, stranger;
  CQRavixCtrl control;
  app.RegisterControl(&entry, &control);

  // Without a control: the answers of "not available".
  KxString texts[11];
  KxConnectSettings settings;
  EXPECT_EQ(app.GetWebconnectSettingsEx(&stranger, texts), 1u);
  EXPECT_EQ(app.AdjustConnectSettings(&stranger, &settings), 1u);
  EXPECT_EQ(app.OnConnectSettingsUsed(&stranger, &settings), 1u);
  EXPECT_EQ(app.GetOpenWebconnect(&stranger), nullptr);
  EXPECT_EQ(app.GetOpenWebconnect(nullptr), nullptr);

  // The control's ports (negative as 0), switches and proxy reach the record.
  QRavix::X::ControlConnectProperties values;
  values.localPort = -5;
  values.remotePort = 1970;
  values.httpIsHttp = false;
  values.httpUseProxy = false;
  values.tcpIsHttp = true;
  values.tcpUseProxy = true;
  values.httpProxyAddress = u"proxy.example:3128";
  QRavix::X::SetControlConnectProperties(control, values);
  ASSERT_EQ(app.AdjustConnectSettings(&entry, &settings), 0u);
  EXPECT_EQ(settings.localPort, 0);
  EXPECT_EQ(settings.remotePort, 1970);
  EXPECT_FALSE(settings.httpIsHttp);
  EXPECT_FALSE(settings.httpUseProxy);
  EXPECT_TRUE(settings.tcpIsHttp);
  EXPECT_TRUE(settings.tcpUseProxy);
  EXPECT_TRUE(settings.forceProxy);
  EXPECT_STREQ(settings.proxyAddress.GetUtf8(), "proxy.example:3128");
  // No proxy address: a proxy forced before is dropped.
  values.httpProxyAddress.clear();
  QRavix::X::SetControlConnectProperties(control, values);
  ASSERT_EQ(app.AdjustConnectSettings(&entry, &settings), 0u);
  EXPECT_FALSE(settings.forceProxy);
  EXPECT_STREQ(settings.proxyAddress.GetUtf8(), "");

  // The driver's hosted-service settings, the settings used, the prepared web connect.
  QRavix::X::SetDriverCsSettings(control, 0, {"https://cs.example", "account"});
  EXPECT_EQ(app.GetWebconnectSettingsEx(&entry, texts), 0u);
  EXPECT_STREQ(texts[0].GetUtf8(), "https://cs.example");
  EXPECT_STREQ(texts[1].GetUtf8(), "account");
  // A plain http address (or none that parses as https) carries no login: the answer is
  // 31 before any web connect is made; the address itself stays as the container set it.
  for (const char* address : {"http://cs.example/cm", "HTTP://cs.example", "cs.example/cm",
                              "ftp://cs.example"}) {
    SCOPED_TRACE(address);
    QRavix::X::SetDriverCsSettings(control, 0, {address, "account", "domain", "secret"});
    EXPECT_EQ(app.GetWebconnectSettingsEx(&entry, texts), 31u);
    EXPECT_STREQ(texts[0].GetUtf8(), address);
  }
  QRavix::X::SetDriverCsSettings(control, 0, {"HTTPS://cs.example/cm", "account"});
  EXPECT_EQ(app.GetWebconnectSettingsEx(&entry, texts), 0u);
  // The driver's own refusal and a missing address stay the driver's answers.
  QRavix::X::SetDriverCsSettings(control, 17, {"http://cs.example"});
  EXPECT_EQ(app.GetWebconnectSettingsEx(&entry, texts), 17u);
  QRavix::X::SetDriverCsSettings(control, 0, {"", "account"});
  EXPECT_EQ(app.GetWebconnectSettingsEx(&entry, texts), 0u);
  settings.usedHttp = true;
  EXPECT_EQ(app.OnConnectSettingsUsed(&entry, &settings), 0u);
  const auto used = QRavix::X::TakeDriverSettingsUsed(control);
  ASSERT_EQ(used.size(), 1u);
  EXPECT_TRUE(used[0].usedHttp);
  KxWebconnect prepared;
  QRavix::X::SetDriverPendingWebconnect(control, &prepared);
  EXPECT_EQ(app.GetOpenWebconnect(&entry), &prepared);
  EXPECT_EQ(app.GetOpenWebconnect(&entry), nullptr) << "handed over once";
  QRavix::X::ForgetConnectFace(control);
}

TEST(KxAppRavixNames, ANameNoticeReachesTheCurrentControlOnItsThread) {
  EnsureGuiApplication();
  TestRavix app;
  CQRavixCtrl control;
  ASSERT_TRUE(QRavix::UI::CreateUiTaskWindow(&control));
  std::uint8_t record[KxAppRavix::kStationRecordBytes];
  for (std::size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<std::uint8_t>(i);

  EXPECT_EQ(app.OnNameNotice(u"HOST", record, 3), 0);  // no current control yet: nobody
  app.SetCurrentControl(&control);
  std::thread([&] { app.OnNameNotice(u"TESTHOST", record, 0x102); }).join();
  app.OnNameCleared();
  pgr::ui::PumpMessages();
  const auto notices = QRavix::X::TakeControlNameNotices(control);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].name, u"TESTHOST");
  EXPECT_EQ(notices[0].kind, 2) << "the kind as one byte";
  ASSERT_EQ(notices[0].record.size(), KxAppRavix::kStationRecordBytes - 5);
  EXPECT_EQ(notices[0].record.front(), 5);
  EXPECT_EQ(notices[0].record.back(), KxAppRavix::kStationRecordBytes - 1);
  EXPECT_EQ(notices[1].name, u"");
  EXPECT_TRUE(notices[1].record.empty());
  QRavix::X::ForgetConnectFace(control);
  QRavix::UI::DestroyUiTaskWindow(&control);
}

TEST(KxAppRavixRegistry, LookUpsStayRightWhileControlsComeAndGo) {
  TestRavix app;
  constexpr int kControls = 8;
  KxEnginePhonebookEntry entries[kControls];
  CQRavixCtrl controls[kControls];
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (int i = 0; i < kControls; ++i) {
          CQRavixCtrl* found = app.FindControl(&entries[i]);
          if (found != nullptr && found != &controls[i]) ++wrong;
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 2000; ++round) {
        const int i = (round + w * 3) % kControls;
        app.RegisterControl(&entries[i], &controls[i]);
        CQRavixCtrl* had = app.UnregisterControl(&entries[i]);
        if (had != nullptr && had != &controls[i]) ++wrong;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(KxAppRavixInit, TheStationNameIsCutToTheStationsLimit) {
  struct Case {
    const char16_t* user;
    const char16_t* computer;
    std::u16string expected;
  } cases[] = {
      {u"anna", u"desk", u"anna@desk"},
      {u"", u"desk", u"@desk"},
      {u"anna", u"", u"anna@"},
      // 32 characters of user name alone: the old fixed buffer ran over here.
      {u"abcdefghijklmnopqrstuvwxyz012345", u"desk", u"abcdefghijklmnopqrstuvwxyz01234"},
      {u"abcdefghijklmnopqrstuvwxyz0123", u"desk", u"abcdefghijklmnopqrstuvwxyz0123@"},
      {u"abcdefghijklmnopqrstuvwxyz01", u"desk", u"abcdefghijklmnopqrstuvwxyz01@de"},
      // A character outside the basic plane is never cut in half.
      {u"abcdefghijklmnopqrstuvwxyz012", u"\U0001F600x", u"abcdefghijklmnopqrstuvwxyz012@"},
  };
  for (const Case& c : cases) {
    const KxString name = KxAppRavix::BuildStationName(c.user, c.computer);
    EXPECT_EQ(std::u16string(name.GetWide()), c.expected) << std::u16string(c.user).size();
    EXPECT_LE(std::u16string(name.GetWide()).size(), KxAppRavix::kStationNameChars);
  }
  EXPECT_EQ(std::u16string(KxAppRavix::BuildStationName(nullptr, nullptr).GetWide()), u"@");
  EXPECT_EQ(std::u16string(KxAppRavix::BuildStationName(u"anna", u"desk", 3).GetWide()), u"ann");
}

// The user's settings folder, pointed at a folder of the test's own.
class UserSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old != nullptr) saved_ = old, hadOld_ = true;
    folder_ = std::filesystem::temp_directory_path() /
              ("pgr_app_ravix_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_)
      setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(UserSettings, TheControlReadsTheUsersGuestXmlAndKeepsNoneOffByDefault) {
  {
    TestRavix app;
    ASSERT_EQ(app.LoadGuestConfig(), 0u);
    EXPECT_EQ(std::string(app.GetGuestConfigPath().GetUtf8()), KxGuestConfigPath());
    BYTE switches[8];
    app.GetAllowedEncryption(switches, 8);
    EXPECT_EQ(switches[2], 0) << "None is not allowed without the operator's say";
    EXPECT_EQ(switches[7], 1);
  }
  {
    KxXmlConfigKovraGuest document;
    ASSERT_EQ(document.CreateDefault(), 0u);
    KxXmlTagInstance* security = document.GetRootElement()
                                     ->FindChild(kKxGuestTagConfiguration)
                                     ->FindChild(kKxGuestTagSecurity);
    ASSERT_NE(security, nullptr);
    KxXmlSetNumber(security, kKxGuestEncVeryHigh, 0);
    KxXmlSetNumber(security, kKxGuestEncCompatible + 1, 1);  // enc_none
    ASSERT_EQ(document.WriteFile(KxGuestConfigPath().c_str(), 0), 0u);
  }
  TestRavix app;
  ASSERT_EQ(app.LoadGuestConfig(), 0u);
  BYTE switches[8];
  app.GetAllowedEncryption(switches, 8);
  EXPECT_EQ(switches[7], 0) << "the operator switched very high off in guest.xml";
  EXPECT_EQ(switches[6], 1);
  EXPECT_EQ(switches[2], 1) << "the operator's own choice for None is honoured";
}


class CountingTask : public KxTask {
 public:
  explicit CountingTask(std::atomic<int>* runs, std::atomic<std::int32_t>* thread)
      : runs_(runs), thread_(thread) {}
  void Run() override {
    ++*runs_;
    thread_->store(KxAppRavix::GetRavix() != nullptr ? OsCurrentThreadId() : 0);
  }

 private:
  std::atomic<int>* runs_;
  std::atomic<std::int32_t>* thread_;
};

// The key exchange needs its modules and a transport of its own; these tests are about
// what the control application does around the Guest application's open.
class OpenRavix : public TestRavix {
 public:
  explicit OpenRavix(DWORD encryptionResult) : encryptionResult_(encryptionResult) {}
  DWORD ApplyEncryptionLevels() override { return encryptionResult_; }

 private:
  DWORD encryptionResult_;
};

TEST_F(UserSettings, AFailedOpenNamesTheStationAndStartsNothingElse) {
  QfmResetForTesting();
  OpenRavix app(1);
  EXPECT_EQ(app.Init(), 1u) << "the base open's failure is passed on";
  EXPECT_NE(std::strchr(app.GetMyName(), '@'), nullptr) << "the name is set in any case";
  EXPECT_FALSE(QfmGetEngineState().started);
  EXPECT_EQ(QfmGetEngineState().initQfmCalls, 0);
  EXPECT_EQ(app.WaitExecThread(0), 1u) << "no worker";
}

TEST_F(UserSettings, TheWorkerRunsEventsUntilTheCloseAndStartsOnce) {
  QfmResetForTesting();
  OpenRavix app(0);
  EXPECT_EQ(app.WaitExecThread(0), 1u) << "no worker yet";
  // Events posted before the worker runs wait in its queue.
  std::atomic<int> runs{0};
  std::atomic<std::int32_t> ranOn{0};
  ASSERT_EQ(app.RunTask(new CountingTask(&runs, &ranOn)), 0u);
  EXPECT_EQ(app.QueueX().GetCount(), 1u);
  EXPECT_EQ(app.Queue().GetCount(), 0u) << "the base queue is not used";

  ASSERT_EQ(app.Init(), 0u);
  EXPECT_EQ(app.StartExecThread(), 1u) << "a second start starts nothing";
  EXPECT_STRNE(app.GetMyName(), "");
  EXPECT_NE(std::strchr(app.GetMyName(), '@'), nullptr);

  // The transfer engine got the control's record.
  const QfmEngineState qfm = QfmGetEngineState();
  EXPECT_TRUE(qfm.started);
  EXPECT_EQ(qfm.initQfmCalls, 1) << "InitQfm comes first";
  EXPECT_EQ(QfmLookupUserProc(qfm.block.userProc), &KxAppRavix::OnFileTransferCall);
  EXPECT_EQ(qfm.block.version, kQfmInitVersion);
  EXPECT_EQ(qfm.block.eventMask, kQfmMaskTransferStatus);
  EXPECT_STREQ(qfm.block.localPath, "./");
  EXPECT_STREQ(qfm.block.remotePath, "./");
  EXPECT_EQ(qfm.block.flag, 1);
  EXPECT_EQ(qfm.block.kind, 1);
  EXPECT_NE(qfm.sharedBlock, nullptr) << "kind 1 makes the shared working block";

  ASSERT_EQ(app.RunTaskSync(new CountingTask(&runs, &ranOn)), 0u);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_NE(ranOn.load(), 0);
  EXPECT_NE(ranOn.load(), OsCurrentThreadId());
  EXPECT_EQ(KxAppRavix::GetExecThreadId(), ranOn.load()) << "the delivering thread is kept";
  EXPECT_EQ(app.GetStatus(), kx_app_status::kExecuting);
  EXPECT_EQ(app.ExecX(), 1u) << "a second loop is refused while one executes";

  ASSERT_EQ(app.CloseThread(), 0u);
  EXPECT_EQ(app.WaitClosed(10), 0u);
  EXPECT_EQ(app.WaitExecThread(10000), 0u);
  EXPECT_EQ(app.GetStatus(), kx_app_status::kExecEnded);
  EXPECT_FALSE(QfmGetEngineState().started) << "the close shut the transfer engine down";
  EXPECT_EQ(app.WaitExecThread(0), 1u);
  // With the worker gone, a synchronous task is taken back from the own queue and refused,
  // instead of waiting for a loop that delivers nothing more; a refused task stays ours.
  auto* refused = new CountingTask(&runs, &ranOn);
  const DWORD lateResult = app.RunTaskSync(refused);
  EXPECT_EQ(lateResult, 1u);
  if (lateResult != 0) delete refused;
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(app.QueueX().GetCount(), 0u);
  QfmResetForTesting();
}

}  // namespace
