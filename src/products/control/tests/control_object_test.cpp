// The control object as a container meets it: made by the factory alone or aggregated,
// answering through its controlling unknown; Open and Close sharing the one application
// among controls, Close's wait ending when the session driver's close came back (or the
// window went, or the thread was told to quit, which stays told); the window's destruction
// closing an open control; UI tasks and trace lines reaching the control's thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/ui/qfm_window.h"
#include "platform/com/apartment.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/ole_page.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/window.h"
#include "products/control/com/com_events.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/engine/ui_task.h"
#include "products/control/tests/container_site.h"
#include "products/control/tests/control_test_objects.h"
#include "products/control/tests/exec_gate.h"
#include "products/control/ui/builtin_dialogs.h"
#include "products/control/ui/string_table.h"
// Last: it brings Qt's keyword macros, which the engine's headers must not see.
#include "platform/ui/testing/modal_answerer.h"

namespace {

// The application the fixture's factory hands to the module. ApplyEncryptionLevels is cut short to
// answer 0 without touching anything, so opening a control here does not depend on that step.
class LifeRavix : public KxAppRavix {
 public:
  // ClearLists runs here, while the object is still a complete LifeRavix. Once the base destructor
  // has begun, a virtual call no longer reaches this class's overrides.
  ~LifeRavix() override { ClearLists(); }
  DWORD ApplyEncryptionLevels() override { return 0; }
};

std::vector<std::string> Names(const CQRavixCtrl& control) { return control.RaisedNames(); }

// The module is a process-wide singleton, so what one test leaves behind would show in the next.
// The fixture therefore notes the lock count and the auxiliary object count on entry and has
// TearDown check that the tests got back to them.
class ControlLife : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    // The process id in the name keeps test processes that run side by side out of one another's
    // folder, which TearDown deletes with everything in it.
    folder_ = std::filesystem::temp_directory_path() /
              ("pgr_control_life_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    // XDG_CONFIG_HOME is the base folder for per-user configuration, so code that honours it works
    // in the temporary folder and not in the settings of whoever runs the tests.
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    QfmResetForTesting();
    // The lambda holds this fixture's address to count in made_. TearDown must take the factory
    // out again, or the singleton would keep a callback into a destroyed fixture.
    QRavixModule::Instance().SetAppFactory([this] {
      ++made_;
      return new LifeRavix;
    });
    // Baselines, not zeros: objects alive before this test may already hold the module, so later
    // checks compare with these two numbers.
    locksBefore_ = QRavixModule::Instance().GetLockCount();
    auxBefore_ = static_cast<long>(QRavix::LiveAuxObjects());
  }
  void TearDown() override {
    // Pumping comes before the counts are read, because messages still queued for this thread may
    // carry work the test left to run.
    pgr::ui::PumpMessages();
    QRavixModule& module = QRavixModule::Instance();
    // The expectation reports a leaked reference, and the loop after it then drops what is left.
    // One failing test thus does not hand a running application to the next one, which would make
    // its reference counts wrong too.
    EXPECT_EQ(module.GetAppRefs(), 0) << "every Open's reference was released";
    while (module.GetAppRefs() > 0) module.ReleaseApp();
    module.SetAppFactory(nullptr);
    EXPECT_EQ(module.GetLockCount(), locksBefore_) << "every factory-made control went";
    std::filesystem::remove_all(folder_);
    QfmResetForTesting();
  }
  // The answer comes on two levels: the HRESULT says that the call itself worked, the LONG says
  // what the control decided. Starting at -1 keeps a call that never wrote its result from passing
  // for the 0 of success. Close below works the same way.
  static LONG Open(CQRavixCtrl& control) {
    LONG result = -1;
    EXPECT_EQ(control.Open(&result), S_OK);
    return result;
  }
  static LONG Close(CQRavixCtrl& control) {
    LONG result = -1;
    EXPECT_EQ(control.Close(&result), S_OK);
    return result;
  }
  std::filesystem::path folder_;
  std::atomic<int> made_{0};
  long locksBefore_ = 0;
  long auxBefore_ = 0;
  // The module's locks beyond those of the auxiliary objects made since SetUp (each of
  // which holds the module too).
  long ControlLocks() const {
    // Takes out the locks of auxiliary objects made since SetUp. With 4 locks and 3 auxiliary
    // objects before, then one control and two new auxiliary objects, the module counts 7, and 7 -
    // (5 - 3) gives 5, which is the baseline plus one control.
    return QRavixModule::Instance().GetLockCount() -
           (static_cast<long>(QRavix::LiveAuxObjects()) - auxBefore_);
  }
};

// The pair is the same for an open that fails. The value that OnOpenPost carries tells the two
// apart, so tests that care look at the values as well as the names.
const std::vector<std::string> kOpenEvents{"OnOpenPre", "OnOpenPost"};
// This is the sequence for a control with a window. OnClosed arrives as a task through that window
// while Close waits, which is why it stands between OnInfoWindow and OnClosePost and is missing
// when there is no window or the wait ends early.
const std::vector<std::string> kCloseEvents{"OnClosePre", "OnInfoWindow", "OnClosed",
                                            "OnClosePost"};

// Takes one control through never opened, open, opened twice, closed and closed twice. The
// recorded events are cleared between the stages, so an empty list after a refused call shows that
// this very call raised nothing.
TEST_F(ControlLife, OpenAndCloseAnswerInvalidStatusOutOfTurnAndFireNothingThen) {
  CQRavixCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  EXPECT_EQ(control.Open(nullptr), E_POINTER);
  EXPECT_EQ(control.Close(nullptr), E_POINTER);

  EXPECT_EQ(Close(control), CQRavixCtrl::kErrInvalidStatus) << "never opened";
  EXPECT_TRUE(Names(control).empty());

  // These have to be set before Open, since the checks below read them back from the networker,
  // which is handed them as part of opening.
  control.smartCardRedirectMode = 2;
  control.smartCardRedirectReaderId = u"Reader 7";
  EXPECT_EQ(Open(control), 0);
  EXPECT_TRUE(control.IsOpened());
  EXPECT_EQ(Names(control), kOpenEvents);
  // Index 1 is OnOpenPost, and its one value is the success flag. VARIANT_TRUE is -1, not 1, so a
  // plain C++ true stored there would fail the comparison.
  EXPECT_EQ(control.RaisedEvents()[1].values, (std::vector<std::int64_t>{VARIANT_TRUE}));
  EXPECT_EQ(QRavixModule::Instance().GetAppRefs(), 1);
  // The driver got the smart-card settings with the open.
  EXPECT_EQ(control.GetNetworker().m_SmartCard.mode, 2);
  EXPECT_EQ(control.GetNetworker().m_SmartCard.readerId, u"Reader 7");

  control.ClearRaised();
  EXPECT_EQ(Open(control), CQRavixCtrl::kErrInvalidStatus);
  EXPECT_TRUE(Names(control).empty()) << "a second Open fires nothing";
  EXPECT_EQ(QRavixModule::Instance().GetAppRefs(), 1);

  EXPECT_EQ(Close(control), 0);
  EXPECT_EQ(Names(control), kCloseEvents);
  const auto raised = control.RaisedEvents();
  // The indexes follow kCloseEvents: 1 is OnInfoWindow with its reason, 3 is OnClosePost with the
  // success flag.
  EXPECT_EQ(raised[1].values, (std::vector<std::int64_t>{CQRavixCtrl::kInfoWindowClosing}));
  EXPECT_EQ(raised[3].values, (std::vector<std::int64_t>{VARIANT_TRUE}));
  EXPECT_FALSE(control.IsOpened());
  EXPECT_FALSE(control.IsClosing());
  // This control held the one reference, so closing it takes the count from 1 to 0, and the module
  // drops the application with it.
  EXPECT_EQ(QRavixModule::Instance().GetAppRefs(), 0);
  EXPECT_EQ(QRavixModule::Instance().GetApp(), nullptr) << "the last Close ends the application";
  // The driver's close went through its exec-thread handler: idle, nothing left pending.
  EXPECT_EQ(control.GetNetworker().GetSessionStatus(), 0);
  EXPECT_EQ(control.GetNetworker().m_bCloseRequested.load(), 0);
  const auto& traces = control.Traces();
  EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const std::string& line) {
    return line.find("QRavix::X::Networker::n_thread_Close}") != std::string::npos;
  }));

  control.ClearRaised();
  EXPECT_EQ(Close(control), CQRavixCtrl::kErrInvalidStatus) << "closed twice";
  EXPECT_TRUE(Names(control).empty());
  // A refused Close raises no event but does leave a trace, and its last line names the method
  // that refused.
  EXPECT_NE(control.Traces().back().find("CQRavixCtrl::Close__nocheck"), std::string::npos);
  control.DestroyTaskWindow();
}

TEST_F(ControlLife, AFailedOpenLeavesTheControlCreatedAndSaysSo) {
  // Replaces the fixture's factory with one that makes nothing, so Open fails while starting the
  // application. The control answers 1, still raises both open events, the second with
  // VARIANT_FALSE, and takes no reference, which TearDown's count confirms.
  QRavixModule::Instance().SetAppFactory([]() -> KxAppRavix* { return nullptr; });
  CQRavixCtrl control;
  EXPECT_EQ(Open(control), 1);
  EXPECT_FALSE(control.IsOpened());
  EXPECT_EQ(Names(control), kOpenEvents);
  EXPECT_EQ(control.RaisedEvents()[1].values, (std::vector<std::int64_t>{VARIANT_FALSE}));
  EXPECT_EQ(Close(control), CQRavixCtrl::kErrInvalidStatus);
}

TEST_F(ControlLife, TwoControlsShareOneApplicationUntilTheLastCloses) {
  CQRavixCtrl first, second;
  ASSERT_TRUE(first.CreateTaskWindow());
  ASSERT_TRUE(second.CreateTaskWindow());
  EXPECT_EQ(Open(first), 0);
  // The pointer is kept to compare identity later. It may be followed after the first Close
  // because the second control's reference still holds the application; after the second Close it
  // must not be used.
  KxAppRavix* app = QRavixModule::Instance().GetApp();
  EXPECT_EQ(Open(second), 0);
  // Two opens but one factory call: the second control found the running application and added a
  // reference, so the closes below take the count from 2 to 1 and then to 0.
  EXPECT_EQ(made_.load(), 1) << "no second engine";
  EXPECT_EQ(QRavixModule::Instance().GetApp(), app);

  EXPECT_EQ(Close(first), 0);
  EXPECT_EQ(QRavixModule::Instance().GetApp(), app) << "the other control still runs on it";
  EXPECT_EQ(app->GetStatus(), kx_app_status::kExecuting);
  EXPECT_TRUE(second.IsOpened());
  EXPECT_EQ(Close(second), 0);
  EXPECT_EQ(QRavixModule::Instance().GetApp(), nullptr);
  first.DestroyTaskWindow();
  second.DestroyTaskWindow();
}

TEST_F(ControlLife, WithoutAWindowCloseDoesNotWait) {
  // No task window is made here. The driver's closed task needs one to arrive, so a Close that
  // waited for it regardless would hang this test.
  CQRavixCtrl control;
  EXPECT_EQ(Open(control), 0);
  EXPECT_EQ(Close(control), 0);
  EXPECT_EQ(Names(control),
            (std::vector<std::string>{"OnOpenPre", "OnOpenPost", "OnClosePre", "OnInfoWindow",
                                      "OnClosePost"}))
      << "no closed task can reach a control without a window";
  EXPECT_FALSE(control.IsOpened());
}

TEST_F(ControlLife, AnOpenFromOnInfoWindowEndsTheWaitAndKeepsOneReference) {
  CQRavixCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  ASSERT_EQ(Open(control), 0);
  LONG reopened = -1;
  // The handler runs on Close's own stack, between OnInfoWindow and the wait, so this Open is
  // nested in the Close. The name check matters: the nested Open raises events too, and they come
  // back into this handler.
  control.onRaised = [&](CQRavixCtrl& c, const CQRavixCtrl::Raised& raised) {
    if (raised.name == "OnInfoWindow") c.Open(&reopened);
  };
  control.ClearRaised();
  EXPECT_EQ(Close(control), 0);
  control.onRaised = nullptr;
  EXPECT_EQ(reopened, 0) << "accepted during the close";
  // The nested open's two events lie inside the close's. OnClosed is missing because Close found
  // the control opened anew and stopped waiting before the task came.
  EXPECT_EQ(Names(control),
            (std::vector<std::string>{"OnClosePre", "OnInfoWindow", "OnOpenPre", "OnOpenPost",
                                      "OnClosePost"}))
      << "the wait ended at once, before the closed task";
  EXPECT_FALSE(control.IsOpened()) << "Created after the Close";
  // The first Open made the count 1, the nested one 2, and Close released one. The control does
  // not count as opened any more, so a further Close would be refused, and the test has to return
  // the remaining reference through ReleaseApp itself.
  EXPECT_EQ(QRavixModule::Instance().GetAppRefs(), 1) << "the Open's reference is kept";
  // The closed task still comes, later.
  for (int round = 0; round < 100 && Names(control).size() < 6; ++round) {
    pgr::ui::PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Names(control).back(), "OnClosed");
  EXPECT_EQ(QRavixModule::Instance().ReleaseApp(), 0u);
  control.DestroyTaskWindow();
}

TEST_F(ControlLife, AQuitTakenByClosesWaitIsInTheQueueAgainAfterwards) {
  CQRavixCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  ASSERT_EQ(Open(control), 0);
  // The exec thread is held, so the driver's close cannot come back before the quit.
  Gate gate;
  // The gate task occupies the exec thread until the gate opens. Waiting for it to be entered
  // before Close makes the order certain: the driver's close queues behind it, so the quit is what
  // ends Close's wait.
  ASSERT_EQ(QRavix::X::PostTask(new GateTask(&gate)), 0u);
  ASSERT_TRUE(gate.WaitEntered());
  std::thread opener;
  control.onRaised = [&](CQRavixCtrl&, const CQRavixCtrl::Raised& raised) {
    if (raised.name != "OnInfoWindow") return;
    // Posted from inside Close, after its last event before the wait, so the quit is already there
    // when the wait starts reading messages. The code 7 is checked at the end to show that the
    // same quit came back with its exit code.
    PostQuitMessage(7);
    // Let the exec thread go once the wait has taken the quit, so the application can end.
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate.Open();
    });
  };
  EXPECT_EQ(Close(control), 0);
  // The thread uses the local gate, so it must end before this function does. Joining relies on
  // OnInfoWindow having been raised, since that handler is what starts the thread.
  opener.join();
  control.onRaised = nullptr;
  // OnClosed is missing because the quit ended the wait before the held exec thread could send it,
  // yet OnClosePost still comes and Close still answers 0.
  EXPECT_EQ(Names(control),
            (std::vector<std::string>{"OnOpenPre", "OnOpenPost", "OnClosePre", "OnInfoWindow",
                                      "OnClosePost"}));
  EXPECT_FALSE(control.IsOpened());

  // The quit is there again, behind the closed task the driver posted meanwhile.
  bool quit = false;
  int code = 0;
  // Reads messages by hand, since the test needs the WM_QUIT message itself and its wParam.
  // Everything else is dispatched, which lets the late closed task run. An empty queue means
  // sleeping and trying again, for about a second at most.
  for (int round = 0; round < 200 && !quit; ++round) {
    MSG msg{};
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (msg.message == WM_QUIT) {
      quit = true;
      code = static_cast<int>(msg.wParam);
    } else {
      DispatchMessageW(&msg);
    }
  }
  EXPECT_TRUE(quit);
  EXPECT_EQ(code, 7);
  control.DestroyTaskWindow();
}

TEST_F(ControlLife, DestroyingTheWindowClosesAnOpenControl) {
  CQRavixCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  ASSERT_EQ(Open(control), 0);
  control.ClearRaised();
  // Destroying the window of an open control runs the whole close sequence, including OnClosed, so
  // the window can still deliver the driver's task at that point. Afterwards the control object
  // lives on without a window and can be given a new one.
  control.DestroyTaskWindow();
  EXPECT_EQ(control.window, nullptr);
  EXPECT_EQ(Names(control), kCloseEvents);
  EXPECT_FALSE(control.IsOpened());
  EXPECT_EQ(QRavixModule::Instance().GetAppRefs(), 0) << "the application reference went";
  EXPECT_EQ(control.clipboardMode, CQRavixCtrl::kClipboardOff);
  // A task for the window that is gone fires nothing then; it waits for the next window.
  control.ClearRaised();
  // Made with new and handed to PostUiTask without being deleted here. It raises an event that is
  // easy to tell apart, so the list of names shows exactly when it ran.
  struct InfoTask final : KxUiTask {
    DWORD Run(CQRavixCtrl* c) override {
      c->OnInfoMsg(1, u"back");
      return 1;
    }
  };
  // Accepted although there is no window: the task is queued, and pumping alone does not run it.
  // Once CreateTaskWindow has made a new window, the next pump does.
  EXPECT_TRUE(control.PostUiTask(new InfoTask));
  pgr::ui::PumpMessages();
  EXPECT_TRUE(Names(control).empty());
  ASSERT_TRUE(control.CreateTaskWindow());
  pgr::ui::PumpMessages();
  EXPECT_EQ(Names(control), std::vector<std::string>{"OnInfoMsg"});
  control.DestroyTaskWindow();
}

// The real path: a container's site embeds the factory-made control, activates it in
// place (the control's window is made), the control is opened, and the container
// deactivates and lets it go without Close: the window's end closes the control, and the
// control is freed only after its window's last message.
TEST_F(ControlLife, AContainerThatDeactivatesAnOpenControlReleasesItsApplication) {
  HWND container = pgr::test::MakeTestContainer(10, 10, 400, 300, WS_OVERLAPPEDWINDOW);
  pgr::ui::OleControlSite* site = nullptr;
  IUnknown* unknown = nullptr;
  // Run under ASSERT_NO_FATAL_FAILURE because a fatal failure in a helper returns from the helper
  // alone; without it the test would go on with null pointers.
  ASSERT_NO_FATAL_FAILURE(pgr::test::AttachFactoryControl(container, &site, &unknown));
  ASSERT_EQ(site->InPlaceActivate(RECT{10, 10, 210, 160}), S_OK);
  HWND window = site->ControlWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetParent(window), container);
  IOleWindow* oleWindow = nullptr;
  // Asks through the public interface as a container would, to check that the control reports the
  // same window as the site knows.
  ASSERT_EQ(unknown->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&oleWindow)), S_OK);
  HWND answered = nullptr;
  oleWindow->GetWindow(&answered);
  oleWindow->Release();
  EXPECT_EQ(answered, window);

  // The object behind the faces (the factory hands out no class pointer; the window does).
  auto* control = reinterpret_cast<CQRavixCtrl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // The window's user data holds the object's address. It gives no reference, so the pointer stays
  // good only as long as the site holds the control, which the steps below depend on.
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->window, window);
  EXPECT_EQ(control->clipboardMode, CQRavixCtrl::kClipboardAuto);
  EXPECT_EQ(Open(*control), 0);

  // The container lets go of the control first; its site still holds it.
  unknown->Release();
  // Deactivating destroys the window, and that closes the open control, so the application
  // reference is gone by the next checks although nobody called Close.
  EXPECT_EQ(site->Deactivate(), S_OK);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(QRavixModule::Instance().GetAppRefs(), 0);
  EXPECT_EQ(ControlLocks(), locksBefore_ + 1) << "the site holds it";
  const auto names = control->RaisedNames();
  // The first two names are the open events, so the comparison starts behind them. Both iterators
  // must come from the one vector stored above.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()), kCloseEvents);
  // Without its window a factory-made control keeps the task for a next window; going
  // with the control, it is named in the log as not run.
  EXPECT_TRUE(control->PostUiTask([](CQRavixCtrl& c) { c.OnInfoMsg(1, u"kept"); }));
  EXPECT_EQ(control->PendingUiTasks(), 1u);
  // The site holds the last reference, so from here on the control pointer must not be used. The
  // lock count below is the proof that the object was freed.
  site->Close();
  site->Release();
  EXPECT_EQ(QRavixModule::Instance().GetLockCount(), locksBefore_) << "freed with the site";
  DestroyWindow(container);
}

// ---- scripting safety ----

HWND MakeContainerWindow() { return pgr::test::MakeTestContainer(0, 0, 300, 200, WS_OVERLAPPEDWINDOW); }

// Whether a member guarded by a safety level (GetKeyboardShortcut: ActiveConnection, which
// no page of ours is trusted for and no connection was accepted) runs for a control made
// in a site of that kind: 1 yes, 0 no, -1 when the control's answers were wrong on the way.
int GuardedMemberAllowedIn(bool desktopSite, bool attach, bool askSafety) {
  HWND container = MakeContainerWindow();
  pgr::ui::OleControlSite* site = pgr::ui::OleControlSite::Create(container);
  // Set before Attach, so that the site already has its kind when the control first meets it.
  site->SetDesktopContainer(desktopSite);
  IUnknown* unknown = nullptr;
  if (CreateSabrelControl(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)) != S_OK)
    return -1;
  // Skipping this leaves the control without a client site, a state the policy must treat as not a
  // desktop, even if the unused site object is one.
  if (attach) site->Attach(unknown);
  if (askSafety) {
    IObjectSafety* safety = nullptr;
    unknown->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety));
    DWORD supported = 0, enabled = 0;
    // Two answers are wanted: IDispatch has safety options with 3 as the supported value, while an
    // interface that has none must be refused with E_NOINTERFACE. A wrong answer ends the helper
    // with -1, so that it is not mistaken for a refusal by the policy.
    const bool answered =
        safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled) == S_OK &&
        supported == 3 &&
        safety->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled) ==
            E_NOINTERFACE;
    safety->Release();
    if (!answered) return -1;
  }
  QRavix::ISabrinCore20* core = nullptr;
  unknown->QueryInterface(QRavix::IID_ISabrinCore20, reinterpret_cast<void**>(&core));
  IDispatch* shortcut = nullptr;
  core->GetKeyboardShortcut(0, &shortcut);
  // The pointer is what tells, not the HRESULT: a refused member leaves shortcut null, an allowed
  // one hands out an object that has to be released.
  const int allowed = shortcut != nullptr ? 1 : 0;
  if (shortcut != nullptr) shortcut->Release();
  core->Release();
  site->Close();
  site->Release();
  unknown->Release();
  DestroyWindow(container);
  return allowed;
}

TEST_F(ControlLife, TheSitePolicyAllowsGuardedMembersOnlyOnTheDesktop) {
  // The three calls change one condition at a time: a desktop site, the same without the desktop
  // mark, and a desktop site that is never attached. The last two must be refused, so the lack of
  // a site does not count as permission.
  EXPECT_EQ(GuardedMemberAllowedIn(true, true, false), 1);
  EXPECT_EQ(GuardedMemberAllowedIn(false, true, false), 0) << "a scripting site";
  EXPECT_EQ(GuardedMemberAllowedIn(true, false, false), 0) << "no site at all";
}

// Asking for object safety marks the whole process as scripted, so the check runs in a
// process of its own.
TEST_F(ControlLife, AskingForObjectSafetyMakesEvenADesktopSiteAWebContext) {
  // In this style the child process starts the test program afresh and runs just this test up to
  // the statement, so it does not inherit the threads and state this process has gathered. Control
  // and site are made and asked inside the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 10 + the answer: 10 refused, 11 allowed, 9 wrong safety answers.
  EXPECT_EXIT(std::exit(10 + GuardedMemberAllowedIn(true, true, true)),
              ::testing::ExitedWithCode(10), "");
}

// A page's client site as a scripting host offers it: the page-location service, no
// desktop-container service.
class PageSite final : public IOleClientSite, public IServiceProvider, public IPgrPageLocation {
 public:
  // The address and the zone are fixed for the object's life, so a test decides completely what
  // the page claims to be.
  PageSite(std::u16string url, LONG zone) : url_(std::move(url)), zone_(zone) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IUnknown is always answered with the IOleClientSite base. The class has three bases that
    // each bring their own IUnknown, and COM identity requires one and the same pointer. The
    // page-location interface is not given out here; a control has to ask QueryService for it.
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *object = static_cast<IOleClientSite*>(this);
    } else if (iid == IID_IServiceProvider) {
      *object = static_cast<IServiceProvider*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Counts without deleting, because the test keeps the object on its stack. The count starts at 1
  // for the test's own hold, so a final 1 means that the control returned all it took.
  ULONG Release() override { return --refs; }
  HRESULT SaveObject() override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetContainer(IOleContainer** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT QueryService(REFGUID service, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Both the service and the interface must match, and the out pointer is already null by then,
    // so a request for another service, such as the desktop container, gets a clean refusal.
    if (service != SID_PgrPageLocation || iid != IID_IPgrPageLocation) return E_NOINTERFACE;
    *object = static_cast<IPgrPageLocation*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT GetLocationURL(BSTR* url) override {
    // SysAllocString makes a new string for each call, which belongs to the caller and is freed
    // there.
    if (url == nullptr) return E_POINTER;
    *url = SysAllocString(url_.c_str());
    return S_OK;
  }
  HRESULT MapUrlToZone(LPCOLESTR, LONG* zone) override {
    if (zone == nullptr) return E_POINTER;
    *zone = zone_;
    return S_OK;
  }
  ULONG refs = 1;

 private:
  std::u16string url_;
  LONG zone_;
};

// The policy of a control in a page: the page address comes from the site's page-location
// service; a TrustedSite member is refused (no rule trusts the page); a WithConfirmation
// member asks the local user with the confirmation dialog and goes on only when accepted.
TEST_F(ControlLife, APageSiteNamesThePageAndOnlyAnAcceptedPromptLetsItConnect) {
  using namespace QRavix::UI;
  PageSite page(u"https://Example.COM/support/start.html?x=1", URLZONE_INTERNET);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(CreateSabrelControl(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  IOleObject* ole = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
  ASSERT_EQ(ole->SetClientSite(&page), S_OK);
  QRavix::ISabrinCore20* core = nullptr;
  ASSERT_EQ(unknown->QueryInterface(QRavix::IID_ISabrinCore20, reinterpret_cast<void**>(&core)),
            S_OK);

  LONG result = 0;
  BSTR text = SysAllocString(u"x");
  // A refusal by the policy is no COM failure. The call returns S_OK and the reason stands in
  // result, which is why both are checked.
  EXPECT_EQ(core->SetCustomString(1, text, &result), S_OK);
  EXPECT_EQ(result, QRavix::QGA_ERR_NOT_SAFE) << "TrustedSite from an untrusted page";
  SysFreeString(text);

  struct Case {
    const char* how;
    pgr::ui::testing::ModalAnswerer::Action action;
    LONG result;
  };
  // Three ways out of the dialog must count as a no: the refuse button, closing the window, and an
  // end code that belongs to neither button. Accepting is recognised by a different error,
  // QGA_ERR_NOT_OPENED, which the member can reach only after the policy let it through.
  const Case cases[] = {
      {"refuse", pgr::ui::testing::ClickControl(IDC_CONFIRM_REFUSE), QRavix::QGA_ERR_NOT_SAFE},
      {"close", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); }, QRavix::QGA_ERR_NOT_SAFE},
      {"ended otherwise", pgr::ui::testing::ModalAnswerer::EndWith(7), QRavix::QGA_ERR_NOT_SAFE},
      // Past the policy, the open test refuses: the control is not open.
      {"accept", pgr::ui::testing::ClickControl(IDC_CONFIRM_ACCEPT), QRavix::QGA_ERR_NOT_OPENED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    pgr::ui::testing::ModalAnswerer answerer;
    std::u16string shownPage, shownHost, shownProfile;
    // The dialog is modal, so BeginSession does not return until this handler has ended it. The
    // texts must be copied out before c.action, because the dialog may be gone afterwards.
    answerer.ExpectDialog(IDD_USER_CONFIRMATION, [&](HWND dialog) {
      WCHAR buffer[256] = {};
      GetDlgItemTextW(dialog, IDC_CONFIRM_PAGE, buffer, 256);
      shownPage = buffer;
      GetDlgItemTextW(dialog, IDC_CONFIRM_HOST, buffer, 256);
      shownHost = buffer;
      GetDlgItemTextW(dialog, IDC_CONFIRM_PROFILE, buffer, 256);
      shownProfile = buffer;
      c.action(dialog);
    });
    result = 0;
    EXPECT_EQ(core->BeginSession(0, &result), S_OK);
    EXPECT_EQ(result, c.result);
    // Doubles as proof that the dialog came up: had it not been shown, shownPage would still be
    // empty.
    EXPECT_EQ(shownPage, u"https://example.com");
    EXPECT_EQ(shownHost, u"") << "no Host address set";
    EXPECT_EQ(shownProfile, u"TCP");
  }
  core->Release();
  // Taking the site away makes the control release its references to page, which lives on this
  // stack and would otherwise still be referred to after it went.
  ole->SetClientSite(nullptr);
  ole->Release();
  unknown->Release();
  EXPECT_EQ(page.refs, 1u) << "the control let go of the site";
}

// The same TrustedSite member passes the policy in a desktop container.
TEST_F(ControlLife, ATrustedSiteMemberRunsInADesktopContainer) {
  HWND container = MakeContainerWindow();
  pgr::ui::OleControlSite* site = pgr::ui::OleControlSite::Create(container);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(CreateSabrelControl(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  ASSERT_EQ(site->Attach(unknown), S_OK);
  QRavix::ISabrinCore20* core = nullptr;
  ASSERT_EQ(unknown->QueryInterface(QRavix::IID_ISabrinCore20, reinterpret_cast<void**>(&core)),
            S_OK);
  LONG result = 0;
  BSTR text = SysAllocString(u"x");
  EXPECT_EQ(core->SetCustomString(1, text, &result), S_OK);
  // The control is not open, so some other error may well stand in result. The check rules out
  // just the policy's refusal, which is all that this test is about.
  EXPECT_NE(result, QRavix::QGA_ERR_NOT_SAFE);
  SysFreeString(text);
  core->Release();
  site->Close();
  site->Release();
  unknown->Release();
  DestroyWindow(container);
}

// A new control hands the built-in user interface's language to the file manager, whatever
// it spoke before.
TEST_F(ControlLife, ConstructionGivesTheFileManagerTheUiLanguage) {
  // The invariant locale: never a language the control resolves to.
  QfmSetLanguage(0x007F);
  CQRavixCtrl control;
  // The language set beforehand is one the control never resolves to, so finding the control's own
  // language in the file manager shows that the constructor put it there.
  EXPECT_EQ(control.UiLanguage(), QRavix::UI::GetLanguage());
  EXPECT_EQ(QfmRequestedLanguage(), static_cast<std::uint16_t>(control.UiLanguage()));
}

// A login message: the control's own text of the message id wins over the Host's text,
// the arguments go in for "{i}", and UTF-8 arrives as the characters it encodes.
TEST(FormatMessageText, TheTablesTextWinsAndArgumentsGoInByNumber) {
  QRavix::UI::StringTable& table = QRavix::UI::StringTable::Instance();
  constexpr std::uint32_t kId = 2042;
  std::u16string english;
  // Loaded while the table is still in English, so it can serve as the expected text of the first
  // case. The loop switches back to English after each case to keep that true.
  ASSERT_TRUE(table.Load(kId, &english));
  struct Case {
    const char* how;
    std::uint32_t id;
    bool german;  // false: the table's English text
    std::string hostText;
    std::vector<std::string> arguments;
    std::u16string expected;
  };
  // Arguments go in one number after the other. In "unknown id", putting in {1} gives "{2} then
  // {2}", and the pass for {2} then turns both into b. In "translated", the third argument is the
  // text {1}; the pass for {1} is over by then, so it stays as written. A "%1" is no placeholder,
  // and without arguments {1} remains.
  const Case cases[] = {
      {"table text", kId, false, "Host {1}", {"x"}, english},
      {"translated", 1240, true, "Host", {"x", "y", "{1}", "J\xC3\xBCrgen"},
       u"Bitte geben Sie den Best\u00E4tigungscode Ihrer Authenticator-App f\u00FCr "
       u"J\u00FCrgen ein: {1}"},
      {"no id", 0, false, "{1}-{1} {2} %1", {"x", "y"}, u"x-x y %1"},
      {"unknown id", 65000, false, "{2} then {1}", {"{2}", "b"}, u"b then b"},
      {"no arguments", 0, false, "plain {1}", {}, u"plain {1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    if (c.german) table.NotifyLanguage(1031);
    KxConnectionRecord record;
    record.messageId = c.id;
    record.messageText = c.hostText;
    record.arguments = c.arguments;
    QRavix::UI::FormatMessageText(&record);
    // The result goes to displayText and the Host's messageText is left alone, so formatting again
    // in another language still has the original to start from.
    EXPECT_EQ(record.displayText, c.expected);
    EXPECT_EQ(record.messageText, c.hostText) << "the Host's text is kept";
    table.NotifyLanguage(1033);
  }
  // A null record is allowed, and the call just has to return.
  QRavix::UI::FormatMessageText(nullptr);
}

// ---- the elevation prompt ----

// A control whose Host reports the given elevation bits and which records what the prompt
// sends on.
class ElevationCtrl : public CQRavixCtrl {
 public:
  // The prompt reads the status and sends its answer through these three virtual methods, so
  // overriding them puts the test in the Host's place: bits is what the Host reports, sent is what
  // would have gone out to it.
  HRESULT get_GetEleRequestStatusBits__nocheck(LONG* value) override {
    *value = bits;
    return S_OK;
  }
  HRESULT SendRequestElevation__nocheck(LONG* result) override {
    sent.push_back(u"request");
    *result = 0;
    return S_OK;
  }
  HRESULT SendLoginElevation__nocheck(BSTR user, BSTR domain, BSTR password,
                                      LONG* result) override {
    // The three strings are joined into one entry, so a swapped user, domain or password shows as
    // a wrong text and not merely as a wrong count.
    sent.push_back(std::u16string(u"login ") + user + u"/" + domain + u"/" + password);
    *result = 0;
    return S_OK;
  }
  LONG bits = 0;
  std::vector<std::u16string> sent;
};

TEST_F(ControlLife, PromptElevationAsksTheUserAndSendsOnlyWhatWasAccepted) {
  using namespace QRavix::UI;
  using pgr::ui::testing::ClickControl;
  HWND container = MakeContainerWindow();
  pgr::ui::OleControlSite* site = pgr::ui::OleControlSite::Create(container);
  ElevationCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  // The site takes a reference to a control that lives on the stack. The site must therefore be
  // closed and released before this function ends, as it is at the bottom.
  ASSERT_EQ(site->Attach(control.GetInnerUnknown()), S_OK);
  QRavix::ISabrinCore20* core = nullptr;
  ASSERT_EQ(control.QueryInterface(QRavix::IID_ISabrinCore20, reinterpret_cast<void**>(&core)),
            S_OK);
  LONG result = 0;
  // Asked before Open, so the answer is about the control's state; the bits are not what decides
  // here, and no dialog is expected.
  EXPECT_EQ(core->PromptElevation(&result), S_OK);
  EXPECT_EQ(result, QRavix::QGA_ERR_NOT_OPENED);
  ASSERT_EQ(Open(control), 0);

  // Loads the text from the same table the dialog uses, so the comparison does not hang on the
  // language the tests run in.
  auto uiText = [](std::uint32_t id) {
    std::u16string text;
    EXPECT_TRUE(StringTable::Instance().Load(id, &text)) << id;
    return text;
  };
  // The fields must be filled before the button is clicked, because the click is what makes the
  // dialog read them.
  auto enterAndLogin = [](HWND dialog) {
    SetDlgItemTextW(dialog, IDC_ELEVATION_USER, u"admin");
    SetDlgItemTextW(dialog, IDC_ELEVATION_DOMAIN, u"corp");
    SetDlgItemTextW(dialog, IDC_ELEVATION_PASSWORD, u"secret");
    ClickControl(1)(dialog);
  };
  struct Case {
    LONG bits;
    UINT dialog;  // 0: none may show
    pgr::ui::testing::ModalAnswerer::Action action;
    int textControl;
    std::uint32_t textId;
    LONG result;
    std::vector<std::u16string> sent;
  };
  // Bit 1 must be set for a prompt, adding 2 turns the confirmation into the login dialog, and 4
  // changes nothing but the text: 1 and 5 ask for confirmation with texts 1281 and 1282, 3 and 7
  // ask for a login. 2 lacks bit 1, and 9 and -1 have further bits, so they are an invalid status,
  // while 0 means not available. A dialog not accepted gives 48 and sends nothing.
  const Case cases[] = {
      {5, IDD_ELEVATION_CONFIRMATION, ClickControl(1), IDC_ELEVATION_TEXT, 1282, 0, {u"request"}},
      {1, IDD_ELEVATION_CONFIRMATION, ClickControl(2), IDC_ELEVATION_TEXT, 1281, 48, {}},
      {1, IDD_ELEVATION_CONFIRMATION, pgr::ui::testing::ModalAnswerer::EndWith(-1),
       IDC_ELEVATION_TEXT, 1281, 48, {}},
      {7, IDD_ELEVATION_LOGIN, enterAndLogin, IDC_ELEVATION_HINT, 1285, 0,
       {u"login admin/corp/secret"}},
      {3, IDD_ELEVATION_LOGIN, ClickControl(2), IDC_ELEVATION_HINT, 1286, 48, {}},
      {9, 0, nullptr, 0, 0, QRavix::QGA_ERR_INVALID_STATUS, {}},
      {2, 0, nullptr, 0, 0, QRavix::QGA_ERR_INVALID_STATUS, {}},
      {-1, 0, nullptr, 0, 0, QRavix::QGA_ERR_INVALID_STATUS, {}},
      {0, 0, nullptr, 0, 0, QRavix::QGA_ERR_NOT_AVAILABLE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << " dialog " << c.dialog);
    control.bits = c.bits;
    control.sent.clear();
    pgr::ui::testing::ModalAnswerer answerer;
    std::u16string shown;
    // For the cases without a dialog nothing is announced to the answerer, and the member has to
    // answer straight from the bits.
    if (c.dialog != 0) {
      answerer.ExpectDialog(c.dialog, [&](HWND dialog) {
        WCHAR buffer[512] = {};
        GetDlgItemTextW(dialog, c.textControl, buffer, 512);
        shown = buffer;
        c.action(dialog);
      });
    }
    // No case expects -5, so a member that forgets to write its result cannot pass.
    result = -5;
    EXPECT_EQ(core->PromptElevation(&result), S_OK);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(control.sent, c.sent);
    if (c.dialog != 0) { EXPECT_EQ(shown, uiText(c.textId)); }
  }
  EXPECT_EQ(core->PromptElevation(nullptr), E_POINTER);
  core->Release();
  EXPECT_EQ(Close(control), 0);
  site->Close();
  site->Release();
  DestroyWindow(container);
}

// ---- the UI events ----

// A container's event sink: records (DISPID, first argument) of every event.
// A window of the control that hears UI events through one of the chain's sets.
class SetMember final : public QRavix::UI::SubscriberBase {
 public:
  SetMember(std::vector<std::string>* order, std::string tag) : order_(order), tag_(std::move(tag)) {}
  // Overrides this one event, so OnOpenPre and the close events leave no entry from a window in
  // the expected orders. The tag tells which of the two sets brought the call.
  void OnOpenPost(VARIANT_BOOL) override { order_->push_back(tag_ + "OpenPost"); }

 private:
  std::vector<std::string>* order_;
  std::string tag_;
};

TEST_F(ControlLife, EventsReachEarlyWindowsThenSinksAndScriptThenLateWindows) {
  // The control keeps the script handler until it goes itself: the handler (and the
  // record both sinks write to) must outlive it.
  std::vector<std::string> order;
  // Both sinks and both windows write into the one vector, which is what makes their order
  // relative to each other visible.
  RecordingEventSink sink(&order, "sink:"), script(&order, "script:");
  CQRavixCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  DWORD cookie = 0;
  ASSERT_EQ(control.EventsPoint().Advise(&sink, &cookie), S_OK);
  ASSERT_NE(control.ScriptEvents(), nullptr);
  VARIANT handler;
  VariantInit(&handler);
  handler.vt = VT_DISPATCH;
  handler.pdispVal = &script;
  ASSERT_EQ(control.ScriptEvents()->put_OnOpenPost(handler), S_OK);
  SetMember early(&order, "early:"), late(&order, "late:");
  // Which set a window subscribes to decides whether it hears an event before or after the
  // container's sinks; the order of the Subscribe calls has no part in it.
  control.Chain().EarlySet().Subscribe(&early);
  control.Chain().LateSet().Subscribe(&late);

  ASSERT_EQ(Open(control), 0);
  const std::string post = std::to_string(QRavix::UI::EventId::OnOpenPost);
  const std::string pre = std::to_string(QRavix::UI::EventId::OnOpenPre);
  // OnOpenPre shows up from the sink alone, as the windows do not override it and the script has a
  // handler just for OnOpenPost. The script's entry is 0, not the event's id, because a handler
  // object is called through its default member, DISPID 0.
  EXPECT_EQ(order, (std::vector<std::string>{"sink:" + pre, "early:OpenPost", "sink:" + post,
                                             "script:0", "late:OpenPost"}));
  ASSERT_EQ(sink.firstArgs.size(), 2u);
  EXPECT_EQ(sink.firstArgs[1], VARIANT_TRUE) << "OnOpenPost(ok)";

  EXPECT_EQ(Close(control), 0);
  // The first two ids belong to the open and are skipped. What follows is the close as the
  // container sees it, one event shorter than kCloseEvents.
  const std::vector<DISPID> closing(sink.ids.begin() + 2, sink.ids.end());
  // OnClosed is no event of the source interface.
  EXPECT_EQ(closing, (std::vector<DISPID>{QRavix::UI::EventId::OnClosePre,
                                          QRavix::UI::EventId::OnInfoWindow,
                                          QRavix::UI::EventId::OnClosePost}));
  // The two windows were declared after the control and so are destroyed before it. They must
  // leave the chain first, or it would keep pointers to dead objects.
  control.Chain().EarlySet().Unsubscribe(&early);
  control.Chain().LateSet().Unsubscribe(&late);
  EXPECT_EQ(control.EventsPoint().Unadvise(cookie), S_OK);
  control.DestroyTaskWindow();
}

// ---- the COM object ----

// The members reach the control's life cycle through both faces alike.
TEST_F(ControlLife, TheMemberFacesOpenAndCloseTheControl) {
  QRavix::ISabrinCore20* core = nullptr;
  ASSERT_EQ(CreateSabrelControl(nullptr, QRavix::IID_ISabrinCore20, reinterpret_cast<void**>(&core)),
            S_OK);
  LONG result = -1;
  // Starts as the opposite of the expected answer, so a getter that writes nothing is caught.
  VARIANT_BOOL open = VARIANT_TRUE;
  EXPECT_EQ(core->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);
  // No window is ever made in this test, so the successful Close further down returns without
  // waiting for a closed task.
  EXPECT_EQ(core->Close(&result), S_OK);
  EXPECT_EQ(result, CQRavixCtrl::kErrInvalidStatus);
  EXPECT_EQ(core->Open(&result), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(core->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_TRUE);
  EXPECT_EQ(QRavixModule::Instance().GetAppRefs(), 1);

  // By name through IDispatch.
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(core->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  OLECHAR name[] = u"Close";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  DISPPARAMS none{};
  VARIANT answer;
  VariantInit(&answer);
  // Close takes no arguments by name: its result parameter becomes the return value, which arrives
  // in answer as a VT_I4. The open control being closed this way shows that IDispatch and the
  // direct interface act on the same object.
  EXPECT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &answer, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(answer.vt, VT_I4);
  EXPECT_EQ(answer.lVal, 0);
  EXPECT_EQ(QRavixModule::Instance().GetAppRefs(), 0);

  ISupportErrorInfo* errors = nullptr;
  ASSERT_EQ(core->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errors)), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(QRavix::IID__ISabrel20), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IOleObject), S_FALSE);
  errors->Release();
  dispatch->Release();
  // The other two interfaces were released just before, so this is the last reference and the
  // control goes with it.
  EXPECT_EQ(core->Release(), 0u);
}

TEST_F(ControlLife, TheFactoryMakesTheControlAloneOrAggregated) {
  // A deliberately bad non-null pointer, so the checks for nullptr below prove that a failing
  // factory clears the out parameter and does not leave it as it was.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateSabrelControl(nullptr, IID_IUnknown, nullptr), E_POINTER);
  Outer outer;
  // An outer object may ask for nothing but IUnknown at creation, since it needs the control's own
  // unknown to control its life. A request for another interface is turned down before a control
  // is handed out.
  EXPECT_EQ(CreateSabrelControl(&outer, IID_IOleObject, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  const IID unknownFace{0x12345678, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(CreateSabrelControl(nullptr, unknownFace, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(QRavixModule::Instance().GetLockCount(), locksBefore_) << "freed again";

  // Alone: every face leads to one identity.
  IOleObject* object = nullptr;
  ASSERT_EQ(CreateSabrelControl(nullptr, IID_IOleObject, reinterpret_cast<void**>(&object)), S_OK);
  EXPECT_EQ(ControlLocks(), locksBefore_ + 1) << "locks the module";
  IUnknown* identity = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // COM's identity rule: asking any interface of an object for IUnknown must lead to the same
  // pointer, as clients compare those pointers to see whether two interfaces are one object.
  for (const IID* iid : {&IID_IOleInPlaceObject, &IID_IOleControl, &IID_IConnectionPointContainer,
                         &IID_IProvideClassInfo2, &IID_IObjectSafety, &IID_IPersistStreamInit,
                         &QRavix::IID__ISabrel20, &QRavix::IID_ISabrinCore20, &IID_IDispatch,
                         &IID_ISupportErrorInfo}) {
    IUnknown* face = nullptr;
    ASSERT_EQ(object->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK);
    IUnknown* again = nullptr;
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, identity);
    again->Release();
    face->Release();
  }
  identity->Release();
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(QRavixModule::Instance().GetLockCount(), locksBefore_);

  // Aggregated: the faces count on the outer object; its hold on the control's own unknown
  // is what keeps the control.
  IUnknown* inner = nullptr;
  ASSERT_EQ(CreateSabrelControl(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  // Lets Outer pass on requests for interfaces it does not have. The plain pointer adds no
  // reference; the one from the factory call stays with the test, which releases it at the end.
  outer.inner = inner;
  IOleControl* control = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&control)), S_OK);
  EXPECT_EQ(outer.refs, 2u) << "the face's reference is the outer object's";
  IUnknown* seen = nullptr;
  ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&seen)), S_OK);
  EXPECT_EQ(seen, &outer) << "the controlling unknown answers";
  seen->Release();
  control->Release();
  EXPECT_EQ(outer.refs, 1u);
  // Cleared before the release, so that outer is not left with a pointer to the freed control.
  outer.inner = nullptr;
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(QRavixModule::Instance().GetLockCount(), locksBefore_);
}

// The settings objects and the script handler object outlive their control in a
// container's hands: they answer, then refuse once the control went.
TEST_F(ControlLife, ObjectsAContainerKeepsOutliveTheControlSafely) {
  // Held by a unique_ptr so that the control can be destroyed in the middle of the test while the
  // objects it gave out are still in hand.
  auto control = std::make_unique<CQRavixCtrl>();
  IDispatch* shortcut = nullptr;
  ASSERT_EQ(control->GetKeyboardShortcut__nocheck(2, &shortcut), S_OK);
  ASSERT_NE(shortcut, nullptr);
  IDispatch* again = nullptr;
  ASSERT_EQ(control->GetKeyboardShortcut__nocheck(2, &again), S_OK);
  EXPECT_EQ(again, shortcut) << "one object per shortcut type";
  again->Release();
  IDispatch* none = reinterpret_cast<IDispatch*>(1);
  // 2 was accepted above, while 5 and -1 lie outside the range of shortcut types. The out pointer,
  // set to a bad value first, must come back null.
  EXPECT_EQ(control->GetKeyboardShortcut__nocheck(5, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(control->GetKeyboardShortcut__nocheck(-1, &none), E_INVALIDARG);
  // Goes through the getters by member pointer and releases each object at once, so these do not
  // hold the module when the locks are counted below. The shortcut and the events object are the
  // two that are kept.
  for (auto get : {&CQRavixCtrl::get_ChatFont__nocheck, &CQRavixCtrl::get_RcArea__nocheck,
                   &CQRavixCtrl::get_Skins__nocheck, &CQRavixCtrl::get_QfmOptions__nocheck}) {
    IDispatch* object = nullptr;
    ASSERT_EQ(((*control).*get)(&object), S_OK);
    ASSERT_NE(object, nullptr);
    object->Release();
  }
  VARIANT events;
  VariantInit(&events);
  ASSERT_EQ(control->get_Events__nocheck(&events), S_OK);
  ASSERT_EQ(events.vt, VT_DISPATCH);

  auto* shortcutFace = static_cast<ISabrinShortcut*>(shortcut);
  LONG key = 0;
  EXPECT_EQ(shortcutFace->put_VkCode(0x41), S_OK);
  EXPECT_EQ(shortcutFace->get_VkCode(&key), S_OK);
  EXPECT_EQ(key, 0x41);

  control.reset();
  // The object itself is still valid memory, since the test holds a reference. It knows that its
  // control has gone and answers with an error instead of reaching for it.
  EXPECT_EQ(shortcutFace->get_VkCode(&key), E_UNEXPECTED) << "its control is gone";
  // One lock although two objects are still held: the shortcut object locks the module, while the
  // script handler object does not.
  EXPECT_EQ(QRavixModule::Instance().GetLockCount(), locksBefore_ + 1)
      << "the kept shortcut object holds the module";
  shortcut->Release();
  EXPECT_EQ(QRavixModule::Instance().GetLockCount(), locksBefore_);
  // The handler object still answers, without its control.
  auto* handlers = static_cast<QRavix::UI::SabrinEvents*>(events.pdispVal);
  // Unlike the shortcut, the handler object has state of its own to answer from, so its getters
  // keep succeeding after its link to the control is cleared.
  EXPECT_EQ(handlers->control(), nullptr);
  VARIANT handler;
  VariantInit(&handler);
  EXPECT_EQ(handlers->get_OnOpenPre(&handler), S_OK);
  VariantClear(&handler);
  // Clearing the variant releases the events object it holds, so handlers must not be used after
  // this.
  VariantClear(&events);
}

TEST_F(ControlLife, ConnectionPointsClassInfoAndSafetyAnswerAsTheContainerExpects) {
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(CreateSabrelControl(nullptr, IID_IConnectionPointContainer,
                                reinterpret_cast<void**>(&container)),
            S_OK);
  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
  std::vector<IID> order;
  IConnectionPoint* point = nullptr;
  // Fetches one connection point at a time until Next no longer answers S_OK. Each one arrives
  // with a reference that the loop has to release.
  while (points->Next(1, &point, nullptr) == S_OK) {
    IID iid{};
    point->GetConnectionInterface(&iid);
    order.push_back(iid);
    point->Release();
  }
  points->Release();
  const QRavix::ControlIds& ids = QRavix::GetControlIds();
  ASSERT_EQ(order.size(), 3u);
  // The order is part of the check: the event source comes first, then the trace sink, then the
  // property notifications.
  EXPECT_EQ(order[0], ids.eventSource);
  EXPECT_EQ(order[1], ids.traceSink);
  EXPECT_EQ(order[2], IID_IPropertyNotifySink);
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);

  IProvideClassInfo2* info = nullptr;
  ASSERT_EQ(container->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info)),
            S_OK);
  GUID source{};
  EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_EQ(source, ids.eventSource);
  EXPECT_EQ(info->GetGUID(7, &source), E_INVALIDARG);
  EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);
  info->Release();

  // Neither property-bag persistence nor a site of the object-with-site kind.
  const IID persistPropertyBag{0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
  const IID objectWithSite{0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};
  void* none = nullptr;
  // Asks for two interfaces by their raw ids and expects a refusal, so adding either to the
  // control later would change what containers see and fail here.
  EXPECT_EQ(container->QueryInterface(persistPropertyBag, &none), E_NOINTERFACE);
  EXPECT_EQ(container->QueryInterface(objectWithSite, &none), E_NOINTERFACE);
  container->Release();
}

// A trace sink that records its lines.
class TraceSink final : public ISabrelTrace {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == QRavix::GetControlIds().traceSink) {
      *object = static_cast<ISabrelTrace*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The sink lives on the test's stack, so the count is mere bookkeeping and reaching zero deletes
  // nothing.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT Trace(DWORD threadId, DWORD, DWORD a, DWORD b, DWORD c, BSTR text) override {
    threads.push_back(threadId);
    // The three numbers are summed so that one comparison with 0 at the end covers all lines.
    words += a + b + c;
    lines.emplace_back(text, SysStringLen(text));
    return S_OK;
  }
  ULONG refs = 1;
  std::vector<DWORD> threads;
  DWORD words = 0;
  std::vector<std::u16string> lines;
};

TEST_F(ControlLife, TraceLinesReachAdvisedSinksOnTheControlsThreadInOrder) {
  CQRavixCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  // The counter covers the whole process, so it is compared with its earlier value. Equality shows
  // that a trace without a listener costs no task at all.
  const int before = QRavix::UI::UiTasksRun();
  CQRavixCtrl::PostTrace(&control, "nobody listens");
  pgr::ui::PumpMessages();
  EXPECT_EQ(QRavix::UI::UiTasksRun(), before) << "no sink: no task";

  TraceSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(control.TracePoint().Advise(&sink, &cookie), S_OK);
  DWORD poster = 0;
  std::thread([&] {
    // The sink must be told the thread that wrote the line, not the one that delivers it, so the
    // id is taken down here for the comparison.
    poster = GetCurrentThreadId();
    for (int i = 0; i < 20; ++i)
      CQRavixCtrl::PostTrace(&control, ("line " + std::to_string(i)).c_str());
  }).join();
  // The posting thread has already ended, but this one has not pumped yet. An entry at this point
  // would mean that the sink was called on the wrong thread.
  EXPECT_TRUE(sink.lines.empty()) << "delivered on the control's thread";
  for (int round = 0; round < 50 && sink.lines.size() < 20; ++round) pgr::ui::PumpMessages();
  ASSERT_EQ(sink.lines.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    const std::string number = std::to_string(i);
    EXPECT_EQ(sink.lines[i], u"line " + std::u16string(number.begin(), number.end()));
  }
  EXPECT_EQ(sink.threads.front(), poster);
  EXPECT_EQ(sink.words, 0u);
  // A line holds at most 511 characters.
  CQRavixCtrl::PostTrace(&control, std::string(700, 'x').c_str());
  for (int round = 0; round < 50 && sink.lines.size() < 21; ++round) pgr::ui::PumpMessages();
  ASSERT_EQ(sink.lines.size(), 21u);
  // Of the 700 characters posted the first 511 arrive; the line is cut, not dropped or split in
  // two.
  EXPECT_EQ(sink.lines.back(), std::u16string(511, u'x'));
  EXPECT_EQ(control.TracePoint().Unadvise(cookie), S_OK);
  control.DestroyTaskWindow();
}

TEST_F(ControlLife, WebAccessSettingsComeFromTheNextConnection) {
  CQRavixCtrl control;
  QRavix::ConnectionProperties& next = control.NextConnection();
  WebAccessSettings settings;
  // Filled beforehand to show that a call that finds no proxy clears the old address and does not
  // leave it standing.
  settings.proxyAddress = u"stale";
  // The values cover the conversions: a remote port of -1 becomes 0, a flag of -1 counts as on and
  // becomes 1, while 0 and 1 stay what they are.
  next.PortLocal = 0;
  next.PortNumber = -1;
  next.HttpEncapHttpFlag = -1;
  next.HttpProxyHttpFlag = 0;
  next.HttpEncapTcpFlag = 0;
  next.HttpProxyTcpFlag = 1;
  next.HttpProxyAddress = std::u16string();
  EXPECT_EQ(control.GetWebAccessSettings(&settings), 0u);
  EXPECT_EQ(settings.localPort, 0);
  EXPECT_EQ(settings.remotePort, 0);
  EXPECT_EQ(settings.encapsulateHttp, 1);
  EXPECT_EQ(settings.proxyHttp, 0);
  EXPECT_EQ(settings.encapsulateTcp, 0);
  EXPECT_EQ(settings.proxyTcp, 1);
  EXPECT_EQ(settings.hasProxy, 0);
  EXPECT_TRUE(settings.proxyAddress.empty());

  next.PortLocal = 5405;
  next.PortNumber = 443;
  next.HttpProxyAddress = u"proxy.example:8080";
  EXPECT_EQ(control.GetWebAccessSettings(&settings), 0u);
  EXPECT_EQ(settings.localPort, 5405);
  EXPECT_EQ(settings.remotePort, 443);
  EXPECT_EQ(settings.hasProxy, 1);
  EXPECT_EQ(settings.proxyAddress, u"proxy.example:8080");
  // No value at all must give the same answer as the empty address earlier in the test: hasProxy
  // is 0 in both cases.
  next.HttpProxyAddress.reset();
  EXPECT_EQ(control.GetWebAccessSettings(&settings), 0u);
  EXPECT_EQ(settings.hasProxy, 0);
}

// A timer procedure is a plain function without room for a context pointer, so the test passes its
// list through this global. While it is null, RecordTimer ignores the call.
std::vector<std::pair<UINT, UINT_PTR>>* g_timerCalls = nullptr;
void RecordTimer(HWND, UINT message, UINT_PTR id, DWORD) {
  if (g_timerCalls != nullptr) g_timerCalls->emplace_back(message, id);
}

// The timer tasks run their procedure at once, then as the control window's timer, and a
// last time when stopped.
TEST_F(ControlLife, TimerTasksRunTheirProcedureOnTheControlsWindow) {
  CQRavixCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  std::vector<std::pair<UINT, UINT_PTR>> calls;
  g_timerCalls = &calls;
  std::thread([&] {
    // Posted from another thread, though a window's timer has to be set on the thread that owns
    // the window; the task carries the request over there. The period is 10 milliseconds and the
    // timer id 77.
    control.PostUiTask(new QRavix::X::UiTimerStartTask(10, 77, &RecordTimer));
  }).join();
  for (int round = 0; round < 100 && calls.size() < 3; ++round) {
    pgr::ui::PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(calls.size(), 3u) << "once at once, then ticking";
  // The message tells the calls apart: WM_USER marks the direct call at the start, and 0 marks the
  // last one after the stop. The calls in between are the timer's own.
  EXPECT_EQ(calls[0], (std::pair<UINT, UINT_PTR>{WM_USER, 77}));
  EXPECT_EQ(calls[1].second, 77u);
  control.PostUiTask(new QRavix::X::UiTimerStopTask(77, &RecordTimer));
  for (int round = 0; round < 50 && calls.back().first != 0; ++round) pgr::ui::PumpMessages();
  ASSERT_EQ(calls.back(), (std::pair<UINT, UINT_PTR>{0, 77}));
  // The 40 milliseconds below are four periods of the stopped timer, long enough for a timer still
  // running to add a call.
  const std::size_t stopped = calls.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  pgr::ui::PumpMessages();
  EXPECT_EQ(calls.size(), stopped) << "no tick after the stop";

  // A period of 0 calls the procedure once and starts no timer.
  control.PostUiTask(new QRavix::X::UiTimerStartTask(0, 78, &RecordTimer));
  control.PostUiTask(new QRavix::X::UiRefreshTask);
  control.PostUiTask(new QRavix::X::UiEndSessionTask(1));  // not open: answered, nothing ends
  pgr::ui::PumpMessages();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pgr::ui::PumpMessages();
  // Exactly one call more than at the stop: id 78 ran once and did not tick during the 30
  // milliseconds, and neither of the other two tasks calls the procedure.
  EXPECT_EQ(calls.back(), (std::pair<UINT, UINT_PTR>{WM_USER, 78}));
  EXPECT_EQ(calls.size(), stopped + 1);
  // Cut off before calls goes out of scope, so that a late call finds null and not a destroyed
  // vector.
  g_timerCalls = nullptr;
  control.DestroyTaskWindow();
}

// What the UI-event tasks hand the chain.
class EventRecorder final : public QRavix::UI::SubscriberBase {
 public:
  // Flags are written as numbers, so VARIANT_TRUE appears as -1 in the expected strings and a
  // plain 1 that slipped through unconverted would show.
  void OnBeginSessionPost(LONG type, VARIANT_BOOL ok) override {
    seen.push_back("BeginSessionPost " + std::to_string(type) + " " + std::to_string(ok));
  }
  void OnSessionStarted(LONG type) override {
    seen.push_back("SessionStarted " + std::to_string(type));
  }
  void OnConnectPost(VARIANT_BOOL ok) override { seen.push_back("ConnectPost " + std::to_string(ok)); }
  void OnErrorMsg(LONG number, const WCHAR* text, QRavix::UI::EventParamRecord* param) override {
    // The characters are narrowed one by one, which is right for the plain ASCII texts used in
    // this test and would garble others.
    const std::u16string wide(text);
    seen.push_back("ErrorMsg " + std::to_string(number) + " " +
                   std::string(wide.begin(), wide.end()) + (param != nullptr ? " param" : ""));
  }
  void OnInfoWindow(LONG reason, QRavix::UI::EventParamRecord* param) override {
    seen.push_back("InfoWindow " + std::to_string(reason) + (param != nullptr ? " param" : ""));
  }
  void OnHostScreenSizeInfo(LONG width, LONG height) override {
    seen.push_back("HostScreenSizeInfo " + std::to_string(width) + "x" + std::to_string(height));
  }
  void OnConnectionLost() override { seen.push_back("ConnectionLost"); }
  void OnLoginPelgar(LONG reason, VARIANT_BOOL server, QRavix::UI::EventParamRecord* param,
                     const QRavix::UI::LoginDataRecord* data) override {
    // It answers the login itself, so the built-in dialog stays shut.
    if (param != nullptr) param->Handled = 1;
    seen.push_back("LoginPelgar " + std::to_string(reason) + " " + std::to_string(server) +
                   (param != nullptr && data != nullptr ? " " + data->messageText : ""));
  }
  void OnEnterRsaPincode(LONG reason, LONG mode, const WCHAR* pin, LONG minLength,
                         LONG maxLength, VARIANT_BOOL nonNumeric,
                         QRavix::UI::EventParamRecord* param) override {
    // Marks the event as dealt with, like the login above, so no built-in prompt comes up and
    // blocks the pump.
    if (param != nullptr) param->Handled = 1;
    const std::u16string wide(pin);
    seen.push_back("RsaPincode " + std::to_string(reason) + " " + std::to_string(mode) + " " +
                   std::string(wide.begin(), wide.end()) + " " + std::to_string(minLength) +
                   "-" + std::to_string(maxLength) + " " + std::to_string(nonNumeric));
  }
  std::vector<std::string> seen;
};

TEST_F(ControlLife, UiEventTasksFromAnotherThreadReachTheChainInOrder) {
  using QRavix::UI::Subscriber;
  namespace ev = QRavix::X::UiEvent;
  CQRavixCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  EventRecorder recorder;
  control.Chain().LateSet().Subscribe(&recorder);
  std::thread([&] {
    std::u16string text = u"lost";
    // The tasks translate engine values on the way: target 65 becomes session type 5 and 1 becomes
    // VARIANT_TRUE, hence "BeginSessionPost 5 -1". Target 99 is not a known one and becomes 0.
    // Further down, the 7 given to Ok also becomes -1.
    control.PostUiTask(ev::SessionOfOk(&Subscriber::OnBeginSessionPost, 65, 1));
    control.PostUiTask(ev::SessionOfOk(&Subscriber::OnBeginSessionPost, 99, 0));
    control.PostUiTask(ev::SessionOf(&Subscriber::OnSessionStarted, 54));
    control.PostUiTask(ev::Ok(&Subscriber::OnConnectPost, 7));
    control.PostUiTask(ev::Message(&Subscriber::OnErrorMsg, 2007, text));
    text.assign(u"overwritten");  // the task holds its own copy
    control.PostUiTask(ev::ValueParam(&Subscriber::OnInfoWindow, 5));
    control.PostUiTask(ev::Pair(&Subscriber::OnHostScreenSizeInfo, 1024, 768));
    control.PostUiTask(ev::Plain(&Subscriber::OnConnectionLost));
    KxConnectionRecord record;
    record.messageText = "login please";
    control.PostUiTask(ev::LoginPelgar(3, 1, record));
    record.messageText = "changed";  // the task holds its own copy
    control.PostUiTask(ev::RsaPincode(1, 2, u"1234", 4, 8, 0));
  }).join();
  // The ten tasks were all queued before the posting thread ended, so the recorded order is the
  // order of posting.
  for (int round = 0; round < 50 && recorder.seen.size() < 10; ++round) pgr::ui::PumpMessages();
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{
                               "BeginSessionPost 5 -1", "BeginSessionPost 0 0",
                               "SessionStarted 2", "ConnectPost -1", "ErrorMsg 2007 lost param",
                               "InfoWindow 5 param", "HostScreenSizeInfo 1024x768",
                               "ConnectionLost", "LoginPelgar 3 -1 login please",
                               "RsaPincode 1 2 1234 4-8 0"}));
  control.DestroyTaskWindow();
  // A task for a control whose window went is kept: nothing runs it until the control's
  // thread asks.
  EXPECT_TRUE(control.PostUiTask(ev::Plain(&Subscriber::OnConnectionLost)));
  pgr::ui::PumpMessages();
  EXPECT_EQ(recorder.seen.size(), 10u);
  // Runs the kept task directly, without a window or a message, and returns how many tasks it ran.
  EXPECT_EQ(control.RunUiTasks(), 1);
  ASSERT_EQ(recorder.seen.size(), 11u);
  EXPECT_EQ(recorder.seen.back(), "ConnectionLost");
  // The recorder is destroyed before the control, so it has to leave the set here.
  control.Chain().LateSet().Unsubscribe(&recorder);
}

TEST(UiTaskCatalogue, SessionTypesOfEngineTargets) {
  // The five known targets do not map in numeric order, so each is listed. The others are 0 and
  // the direct neighbours 51, 56, 64 and 66, which catch a range check that reaches one too far.
  const std::pair<DWORD, LONG> cases[] = {{53, 1}, {55, 4}, {52, 3}, {54, 2}, {65, 5},
                                          {0, 0},  {51, 0}, {56, 0}, {64, 0}, {66, 0}};
  for (const auto& [target, type] : cases)
    EXPECT_EQ(QRavix::X::SessionTypeOfTarget(target), type) << target;
  // A non-zero value such as 2 has to be turned into -1, because callers may compare with
  // VARIANT_TRUE itself.
  EXPECT_EQ(QRavix::X::ToVariantBool(2), VARIANT_TRUE);
  EXPECT_EQ(QRavix::X::ToVariantBool(0), VARIANT_FALSE);
}

}  // namespace
