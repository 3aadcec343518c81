// The file-transfer glue: what the transfer engine reports (through its message routine and
// its session call-backs) reaches the control that started the transfer, on the control's
// thread, filled by sub-kind; reports for unknown jobs reach nobody; a peer's power and
// command requests are answered "not done"; the job map holds under concurrent use; a
// file-box action reaches the control of the reporting object.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_rights.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/session/connection_line.h"
#include "lib/session/phonebook_entry_engine.h"
#include "platform/ui/message.h"
#include "products/control/control_object.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/engine/tests/transfer_start.h"
#include "products/control/engine/transfer_face.h"
#include "products/control/engine/ui_task.h"
#include "products/control/tests/control_app_fixture.h"
#include "products/control/tests/control_test_objects.h"

namespace {

using pgr::control_test::TestRavix;

// An application with two controls, each with a window and a registered entry, and the
// transfer engine started with the application's call-backs (as Init does).
class TransferGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    ASSERT_NO_FATAL_FAILURE(StartTransferEngineForApp());
    for (CQRavixCtrl* control : {&a_, &b_}) ASSERT_TRUE(QRavix::UI::CreateUiTaskWindow(control));
    app_.RegisterControl(&entryA_, &a_);
    app_.RegisterControl(&entryB_, &b_);
  }
  void TearDown() override {
    pgr::ui::PumpMessages();
    for (CQRavixCtrl* control : {&a_, &b_}) {
      QRavix::UI::DestroyUiTaskWindow(control);
      QRavix::X::ForgetTransferFace(*control);
    }
    QfmResetForTesting();
  }
  QRavix::X::TransferFaceCalls Calls(CQRavixCtrl& control) {
    pgr::ui::PumpMessages();
    return QRavix::X::TakeTransferFaceCalls(control);
  }

  TestRavix app_;
  KxEnginePhonebookEntry entryA_, entryB_;
  CQRavixCtrl a_, b_;
};

QfmTransferStatus TransferGlueStatus(std::uint8_t kind) {
  QfmTransferStatus status;
  status.kind = kind;
  status.value = 333;
  status.done = 111;
  status.value16 = 0xBEEF;
  status.flag = 6;
  status.text = "C:/docs/a.txt";
  return status;
}

TEST_F(TransferGlue, TransferStatusIsFilledBySubKindAndRaisedOnTheJobsControl) {
  app_.AddTransferJob(41, 9001, &b_);
  struct Case {
    std::uint8_t subKind;
    std::uint32_t flag;
    std::uint32_t values[5];
    std::uint32_t value16;
    const char* text;
  } cases[] = {
      {9, 0, {0, 0, 0, 0, 0}, 0, "C:/docs/a.txt"},
      {3, 6, {333, 0, 333, 0, 0}, 0, "C:/docs/a.txt"},
      {2, 6, {222, 0, 333, 0, 0}, 0, "C:/docs/a.txt"},  // what remains, the total
      {7, 6, {0, 0, 0, 0, 0}, 0, ""},
      {5, 6, {333, 0, 0, 0, 0}, 0, "C:/docs/a.txt"},
      {6, 6, {0, 0, 0, 0, 0}, 0xBEEF, "C:/docs/a.txt"},
      {8, 6, {0, 0, 0, 0, 0}, 0xBEEF, "C:/docs/a.txt"},
      {4, 0, {0, 0, 0, 0, 0}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.subKind));
    // The context of a transfer status is the job number.
    QfmPostTransferStatus(nullptr, 41, TransferGlueStatus(c.subKind));
    const auto calls = Calls(b_);
    ASSERT_EQ(calls.statuses.size(), 1u);
    const KxTransferStatus& status = calls.statuses[0];
    EXPECT_EQ(status.subKind, c.subKind);
    EXPECT_EQ(status.jobValue, 9001u);
    EXPECT_EQ(status.flag, c.flag);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(status.values[i], c.values[i]) << i;
    EXPECT_EQ(status.value16, c.value16);
    EXPECT_EQ(status.text, c.text);
  }
  EXPECT_TRUE(Calls(a_).statuses.empty());

  // A text field without its terminator is taken up to its end, never beyond.
  QfmUserMessage full{};
  full.number = kQfmMsgTransferStatus;
  full.context = 41;
  QfmMessagePutByte(full, 20, 9);
  std::memset(full.payload + 1, 'x', 261 + 10);
  EXPECT_EQ(KxAppRavix::OnFileTransferCall(&full), 0u);
  const auto calls = Calls(b_);
  ASSERT_EQ(calls.statuses.size(), 1u);
  EXPECT_EQ(calls.statuses[0].text, std::string(261, 'x'));
}

// The container hears each status of its transfer as OnFileTransferStatus, on the
// control of the job only.
TEST_F(TransferGlue, TransferStatusIsFiredToTheContainerOfTheJobsControl) {
  RecordingEventSink sinkA, sinkB;
  DWORD cookieA = 0, cookieB = 0;
  ASSERT_EQ(a_.EventsPoint().Advise(&sinkA, &cookieA), S_OK);
  ASSERT_EQ(b_.EventsPoint().Advise(&sinkB, &cookieB), S_OK);
  app_.AddTransferJob(42, 9002, &b_);
  for (std::uint8_t kind : {3, 2, 5}) QfmPostTransferStatus(nullptr, 42, TransferGlueStatus(kind));
  EXPECT_EQ(Calls(b_).statuses.size(), 3u);
  EXPECT_EQ(sinkB.ids, (std::vector<DISPID>{143, 143, 143}));
  EXPECT_TRUE(sinkA.ids.empty());
  a_.EventsPoint().Unadvise(cookieA);
  b_.EventsPoint().Unadvise(cookieB);
}

TEST_F(TransferGlue, ReportsForUnknownJobsReachNobody) {
  QfmPostTransferStatus(nullptr, 77, TransferGlueStatus(9));
  app_.AddTransferJob(0, 1, &a_);  // job number 0 is never a job
  QfmPostTransferStatus(nullptr, 0, TransferGlueStatus(9));
  QfmPostJobNotice(nullptr, 0, 1, 2, "notice");
  // Session call-backs for a job that neither the map nor any driver knows.
  QfmSession unknown;
  unknown.jobNumber = 77;
  unknown.jobHandle = 0x5000;
  QfmDeliverState(&unknown, 1, 2);
  QfmDeliverProgress(&unknown, QfmProgress{});
  QfmSession none;
  QfmDeliverState(&none, 1, 2);  // handle 0: idle drivers run no job
  for (CQRavixCtrl* control : {&a_, &b_}) {
    const auto calls = Calls(*control);
    EXPECT_TRUE(calls.statuses.empty());
    EXPECT_TRUE(calls.driverCalls.empty());
  }
}

TEST_F(TransferGlue, PeerRequestsAreAnsweredNotDoneAndOtherMessagesKeepTheEnginesAnswers) {
  for (std::uint16_t number = kQfmMsgLogOff; number <= kQfmMsgLockWorkstation; ++number) {
    SCOPED_TRACE(number);
    EXPECT_EQ(QfmPostPeerRequest(nullptr, 0, number), kQfmRequestNotDone);
    // Whatever the poster preset, the routine writes the refusal.
    QfmUserMessage message{};
    message.number = number;
    EXPECT_EQ(KxAppRavix::OnFileTransferCall(&message), 0u) << "taken, not lost";
    EXPECT_EQ(QfmMessageU32(message, 20), kQfmRequestNotDone);
  }
  EXPECT_EQ(QfmPostUserCommand(nullptr, 0, "shutdown -r now"), kQfmRequestNotDone);
  EXPECT_EQ(QfmLostSessionWord(), 0u);

  // Message 18 keeps its built-in names, message 2 is not asked (mask 32): local defaults.
  std::uint8_t names[kQfmProtocolNamesSize];
  QfmGetProtocolNames(names);
  EXPECT_STREQ(reinterpret_cast<const char*>(names), "NetBios");
  QfmRights rights;
  QfmGetRights(&rights, nullptr, true);
  EXPECT_EQ(rights.fileBits, 0x300u);
  EXPECT_EQ(rights.extendedBits, 0x800u);
}

TEST_F(TransferGlue, SessionCallBacksGoByTheJobMapElseByTheDriversJob) {
  app_.AddTransferJob(12, 3003, &a_);
  QfmSession mapped;
  mapped.jobNumber = 12;
  mapped.jobHandle = 0x7000;
  mapped.sessionValue = 4;
  QfmDeliverState(&mapped, 5, 6);
  QfmProgress progress;
  progress.values[0] = 99;  // the engine's own
  progress.values[1] = 10;
  progress.values[2] = 20;
  progress.values[3] = 30;
  QfmDeliverProgress(&mapped, progress);
  EXPECT_EQ(Calls(a_).driverCalls,
            (std::vector<std::string>{"state 4 5 6 job 3003", "progress 10 20 30 job 3003"}));

  // Not in the map: the control whose driver runs the job handle, with job value 0.
  QRavix::X::SetDriverTransferJob(b_, 0x8000);
  QfmSession unmapped;
  unmapped.jobNumber = 13;
  unmapped.jobHandle = 0x8000;
  unmapped.sessionValue = 1;
  QfmDeliverState(&unmapped, 2, 3);
  EXPECT_EQ(Calls(b_).driverCalls, (std::vector<std::string>{"state 1 2 3 job 0"}));

  // A job forgotten after a failed start is no longer found through the map.
  app_.ForgetTransferJob(12);
  QfmDeliverState(&mapped, 5, 6);
  EXPECT_TRUE(Calls(a_).driverCalls.empty());
  EXPECT_EQ(app_.FindControlByTransferJob(0x8000), &b_);
  EXPECT_EQ(app_.FindControlByTransferJob(0x7000), nullptr);
}

TEST_F(TransferGlue, AnEndedFileManagerWindowReachesItsRegisteredControlOnly) {
  const std::uint32_t context = app_.TransferContext(&a_);
  ASSERT_NE(context, 0u);
  EXPECT_EQ(app_.TransferContext(&a_), context) << "one context per control";
  EXPECT_NE(app_.TransferContext(&b_), context);
  QfmPostWindowEnded(context, "/home/anna", "/srv/b", true);
  EXPECT_EQ(QfmLostSessionWord(), 0u) << "taken";
  EXPECT_EQ(Calls(a_).driverCalls, (std::vector<std::string>{"EndGuiQfm /home/anna|/srv/b"}));

  // A field without its terminator is read to its end.
  QfmUserMessage message{};
  message.number = kQfmMsgWindowEnded;
  message.context = context;
  QfmMessagePutText(message, 20, 256, "/home/anna");
  std::memset(message.payload + 256, 'y', 256);
  KxAppRavix::OnFileTransferCall(&message);
  EXPECT_EQ(Calls(a_).driverCalls,
            (std::vector<std::string>{"EndGuiQfm /home/anna|" + std::string(256, 'y')}));

  CQRavixCtrl stranger;  // never registered: it gets no context
  EXPECT_EQ(app_.TransferContext(&stranger), 0u);
  QfmPostWindowEnded(0, "/x", "/y", true);
  QfmPostWindowEnded(context + 1000, "/x", "/y", true);
  // A control that left is not found through its old context.
  app_.UnregisterControl(&entryA_);
  QfmPostWindowEnded(context, "/x", "/y", true);
  EXPECT_TRUE(QRavix::X::TakeTransferFaceCalls(stranger).driverCalls.empty());
  EXPECT_TRUE(Calls(a_).driverCalls.empty());
  EXPECT_TRUE(Calls(b_).driverCalls.empty());
}

TEST_F(TransferGlue, TheJobMapHoldsWhileControlsChangeItAndTheEngineReports) {
  // Two control threads add and forget their jobs while an engine thread reports on all of
  // them: every report that finds a job goes to that job's control with its value.
  constexpr std::uint32_t kJobs = 64;
  // Jobs 1 to kJobs change all the time; kJobs + 1 (the first control's) and kJobs + 2
  // (the second's) are added once the changes are over, so that some reports surely land.
  std::atomic<bool> stop{false};
  std::atomic<int> roundsAfterStop{0};
  std::thread engine([&] {
    const QfmTransferStatus status = TransferGlueStatus(7);
    while (roundsAfterStop.load() < 3) {
      const bool stopped = stop.load();
      for (std::uint32_t job = 1; job <= kJobs + 2; ++job) QfmPostTransferStatus(nullptr, job, status);
      if (stopped) ++roundsAfterStop;
    }
  });
  std::vector<std::thread> controls;
  for (int side = 0; side < 2; ++side) {
    controls.emplace_back([&, side] {
      CQRavixCtrl* control = side == 0 ? &a_ : &b_;
      for (int round = 0; round < 3000; ++round) {
        const std::uint32_t job = static_cast<std::uint32_t>(round % (kJobs / 2)) * 2 + side + 1;
        app_.AddTransferJob(job, job * 10 + static_cast<std::uint32_t>(side), control);
        CQRavixCtrl* found = nullptr;
        std::uint32_t value = 0;
        if (app_.LookupTransferJob(job, &found, &value)) {
          EXPECT_EQ(found, control);
          EXPECT_EQ(value, job * 10 + static_cast<std::uint32_t>(side));
        }
        if (round % 3 == 0) app_.ForgetTransferJob(job);
      }
    });
  }
  for (auto& thread : controls) thread.join();
  app_.AddTransferJob(kJobs + 1, (kJobs + 1) * 10, &a_);
  app_.AddTransferJob(kJobs + 2, (kJobs + 2) * 10 + 1, &b_);
  stop = true;
  engine.join();
  for (int side = 0; side < 2; ++side) {
    CQRavixCtrl& control = side == 0 ? a_ : b_;
    int seen = 0;
    for (int round = 0; round < 50; ++round) pgr::ui::PumpMessages();
    for (const KxTransferStatus& status : QRavix::X::TakeTransferFaceCalls(control).statuses) {
      ++seen;
      EXPECT_EQ(status.jobValue % 10, static_cast<std::uint32_t>(side));
      EXPECT_EQ((status.jobValue / 10 - 1) % 2, static_cast<std::uint32_t>(side));
    }
    EXPECT_GT(seen, 0);
  }
}

TEST_F(TransferGlue, AFileBoxActionReachesTheControlOfTheReportingSession) {
  KxConnectionLineTcp line(nullptr);
  line.SetKind(2);
  line.SetOwnerEntry(&entryB_);
  const std::uint32_t values[6] = {1, 2, 3, 4, 5, 6};
  std::u16string longName(300, u'n');
  ASSERT_TRUE(app_.PostFileBoxAction(&line, values, u"report.pdf", longName.c_str()));
  const auto calls = Calls(b_);
  ASSERT_EQ(calls.fileBoxActions.size(), 1u);
  const KxFileBoxAction& action = calls.fileBoxActions[0];
  for (int i = 0; i < 6; ++i) EXPECT_EQ(action.values[i], values[i]);
  EXPECT_EQ(action.fileName, u"report.pdf");
  EXPECT_EQ(action.toFileName, std::u16string(256, u'n')) << "at most 256 characters";

  // An object no control owns reports into the void.
  KxConnectionLineTcp orphan(nullptr);
  orphan.SetKind(2);
  EXPECT_FALSE(app_.PostFileBoxAction(&orphan, values, nullptr, nullptr));
  EXPECT_TRUE(Calls(a_).fileBoxActions.empty());
}

TEST_F(TransferGlue, TheHostsFileBoxRecordReachesTheControlWithItsNamesBounded) {
  KxConnectionLineTcp line(nullptr);
  line.SetKind(2);
  line.SetOwnerEntry(&entryA_);
  // The Host's names are not terminated when they fill their fields.
  KxFileBoxActionRecord record{};
  record.length = sizeof record;
  for (int i = 0; i < 6; ++i) record.values[i] = 3 + static_cast<DWORD>(i);
  std::fill(std::begin(record.fileName), std::end(record.fileName), u'f');
  const std::u16string to = u"backup\\report.pdf";
  std::copy(to.begin(), to.end(), record.toFileName);
  app_.OnFileBoxAction(&line, &record);
  const auto calls = Calls(a_);
  ASSERT_EQ(calls.fileBoxActions.size(), 1u);
  EXPECT_EQ(calls.fileBoxActions[0].values[0], 3u);
  EXPECT_EQ(calls.fileBoxActions[0].values[5], 8u);
  EXPECT_EQ(calls.fileBoxActions[0].fileName, std::u16string(256, u'f'));
  EXPECT_EQ(calls.fileBoxActions[0].toFileName, to);
  EXPECT_TRUE(Calls(b_).fileBoxActions.empty());

  app_.OnFileBoxAction(&line, nullptr);  // an event without its record changes nothing
  EXPECT_TRUE(Calls(a_).fileBoxActions.empty());
}

// The Host's file-box action is fired to the container of that control only: its file box
// opens on it.
TEST_F(TransferGlue, TheHostsFileBoxActionIsFiredToItsControlsContainer) {
  RecordingEventSink sinkA, sinkB;
  DWORD cookieA = 0, cookieB = 0;
  ASSERT_EQ(a_.EventsPoint().Advise(&sinkA, &cookieA), S_OK);
  ASSERT_EQ(b_.EventsPoint().Advise(&sinkB, &cookieB), S_OK);
  KxConnectionLineTcp line(nullptr);
  line.SetKind(2);
  line.SetOwnerEntry(&entryA_);
  KxFileBoxActionRecord record{};
  record.length = sizeof record;
  record.values[0] = 1;
  const std::u16string name = u"C:\\Box\\a.txt";
  std::copy(name.begin(), name.end(), record.fileName);
  app_.OnFileBoxAction(&line, &record);
  EXPECT_EQ(Calls(a_).fileBoxActions.size(), 1u);
  EXPECT_EQ(sinkA.ids, (std::vector<DISPID>{142}));
  EXPECT_TRUE(sinkB.ids.empty());
  a_.EventsPoint().Unadvise(cookieA);
  b_.EventsPoint().Unadvise(cookieB);
}

}  // namespace
