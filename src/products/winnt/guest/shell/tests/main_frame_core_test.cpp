// The application object's pure parts (the command line's copy, the version texts, the
// section keys, the style colours) and the main frame's construction, start-up and end
// in a test home, with the stand-in engine control.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_registry.h"
#include "lib/kx/kx_trace_opener.h"
#include "platform/com/apartment.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/codepage.h"
#include "platform/sys/folders.h"
#include "platform/sys/module.h"
#include "platform/sys/registry.h"
#include "platform/sys/sys_testing.h"
#include "platform/ui/afx_ribbon.h"
#include "platform/ui/message.h"
#include "platform/ui/ole_dragdrop.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"
#include "products/winnt/guest/shell/tests/fake_sabrel/fake_sabrel.h"
#include "products/winnt/guest/shell/tests/control_library.h"
#include "products/winnt/guest/shell/tests/program_frame_fixture.h"
#include "support/test_env.h"
#include "support/ui_screens.h"
#include "support/test_wait.h"

namespace main_frame_core_test {

namespace fs = std::filesystem;

std::u16string Units(size_t count, char16_t c) { return std::u16string(count, c); }

// ---- the command line's copy -----------------------------------------------------------------

TEST(GuestArguments, CopiedIntoTheFixedBlockLeavingOutWhatDoesNotFit) {
  // 254 units is the longest argument a slot takes and 255 the first length left out, so the two
  // together pin the limit.
  const std::u16string fits = Units(254, u'a');
  const std::u16string tooLong = Units(255, u'b');
  std::vector<std::u16string> eleven;
  // The digit wraps at ten, so the eleventh argument reads arg0 like the first. The tenth slot
  // still has to hold arg9.
  for (int i = 0; i < 11; ++i) eleven.push_back(u"arg" + std::u16string(1, u'0' + i % 10));
  const struct Case {
    const char* name;
    std::vector<std::u16string> arguments;
    int count;
    // Counts the arguments left out for their length. One dropped because all ten slots are taken
    // is not counted, which is why the case of eleven expects 0.
    int tooLong;
    // The slots expected from the first on; the rest must read as empty. A skipped argument leaves
    // no gap: after one of 255 units, "next" lands in slot 0.
    std::vector<std::u16string> slots;
  } cases[] = {
      {"none", {}, 0, 0, {}},
      {"one", {u"-x"}, 1, 0, {u"-x"}},
      {"ten", std::vector<std::u16string>(eleven.begin(), eleven.begin() + 10), 10, 0,
       std::vector<std::u16string>(eleven.begin(), eleven.begin() + 10)},
      {"eleven: the last ignored", eleven, 10, 0,
       std::vector<std::u16string>(eleven.begin(), eleven.begin() + 10)},
      {"254 units fit", {fits}, 1, 0, {fits}},
      {"255 units are left out, not cut", {tooLong, u"next"}, 1, 1, {u"next"}},
  };
  for (const Case& c : cases) {
    GuestArgumentBlock block;
    block.count = 77;  // overwritten
    // Starting at -1 shows that the copy writes the number even when nothing was skipped.
    int skipped = -1;
    CopyArgumentsToBlock(c.arguments, block, &skipped);
    EXPECT_EQ(block.count, c.count) << c.name;
    EXPECT_EQ(skipped, c.tooLong) << c.name;
    for (int i = 0; i < kGuestArgumentSlots; ++i) {
      const std::u16string slot(block.slots[i]);
      EXPECT_EQ(slot, i < static_cast<int>(c.slots.size()) ? c.slots[i] : u"") << c.name << " " << i;
      // Every slot ends within itself.
      EXPECT_EQ(block.slots[i][kGuestArgumentSlotUnits - 1], 0) << c.name;
    }
  }
}

TEST(GuestArguments, GeneratedCommandLinesReadBackFromTheBlock) {
  // The fixed seed gives the same arguments on each run, so a failing round can be repeated.
  std::mt19937 random(20261229);
  for (int round = 0; round < 300; ++round) {
    // 0 to 14 arguments of 0 to 299 units each, so both the limit of ten slots and the limit of
    // 254 units are crossed often. An empty argument takes a slot like any other.
    std::vector<std::u16string> arguments(random() % 15);
    for (std::u16string& argument : arguments) {
      argument.resize(random() % 300);
      // Any unit but the terminator, surrogate halves included: slots hold units, not text.
      for (char16_t& unit : argument) unit = static_cast<char16_t>(1 + random() % 0xFFFF);
    }
    GuestArgumentBlock block;
    int tooLong = 0;
    CopyArgumentsToBlock(arguments, block, &tooLong);
    // The model: arguments in order, each that fits taken until ten are.
    std::vector<std::u16string> expected;
    int skipped = 0;
    for (const std::u16string& argument : arguments) {
      // The break stands before the length test: once ten are taken, a later argument that is too
      // long is not counted as skipped either.
      if (expected.size() == 10) break;
      if (argument.size() > 254) {
        ++skipped;
      } else {
        expected.push_back(argument);
      }
    }
    // This has to hold before the loop below, which indexes expected by the block's count.
    ASSERT_EQ(block.count, static_cast<int>(expected.size()));
    ASSERT_EQ(tooLong, skipped);
    for (int i = 0; i < kGuestArgumentSlots; ++i) {
      const std::u16string read(block.slots[i]);
      ASSERT_EQ(read, i < block.count ? expected[i] : u"") << round << " " << i;
    }
  }
}

// The scheme is compared without regard to case and needs both slashes, so "zovodudozud:/" is no
// link. A link in second place does not count, and neither does an empty block.
TEST(GuestArguments, OnlyALinkAsFirstArgumentMeansNoSplash) {
  const struct {
    std::vector<std::u16string> arguments;
    bool link;
  } cases[] = {
      {{}, false},
      {{u"zovodudozud://host/x"}, true},
      {{u"ZovoDUDozud://HOST"}, true},
      {{u"zovodudozud:/"}, false},
      {{u"-x", u"zovodudozud://host"}, false},
  };
  for (const auto& c : cases) {
    GuestArgumentBlock block;
    // The number of skipped arguments may be left out by passing null.
    CopyArgumentsToBlock(c.arguments, block, nullptr);
    EXPECT_EQ(FirstArgumentIsLink(block), c.link)
        << (c.arguments.empty() ? std::string("(none)") : std::string(c.arguments[0].begin(), c.arguments[0].end()));
  }
}

// ---- texts and colours ----------------------------------------------------------------------

TEST(GuestAboutTexts, VersionsAreRewrittenAsTheAboutBoxShowsThem) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } components[] = {
      {u"1.2.3.4", u"1.02 (3004)"},     {u"12.34.567.8901", u"12.34 (5678901)"},
      {u"1..3.", u"1.00 (3000)"},       {u"5", u"5.00 (000)"},
      {u"", u".00 (000)"},              {u"2.5.10.45", u"2.05 (10045)"},
  };
  for (const auto& c : components) {
    EXPECT_EQ(FormatComponentVersion(c.in), CString(c.out)) << std::string(CString(c.in).str().begin(), CString(c.in).str().end());
  }
  // The text is cut after its last closing bracket, so "(2) (3) x" keeps both brackets and loses
  // the x. A text without a bracket comes back whole.
  EXPECT_EQ(ShortVersionText(u"1.00 (0001) linux-1"), CString(u"1.00 (0001)"));
  EXPECT_EQ(ShortVersionText(u"1.00 (2) (3) x"), CString(u"1.00 (2) (3)"));
  EXPECT_EQ(ShortVersionText(u"no build"), CString(u"no build"));
}

TEST(GuestLooks, EachStyleHasItsDialogBackground) {
  const struct {
    UINT look;
    COLORREF color;
  } cases[] = {
      {30037, RGB(233, 241, 248)}, {30038, RGB(245, 245, 245)}, {30039, RGB(242, 242, 250)},
      {30040, RGB(228, 231, 238)}, {30041, RGB(251, 253, 255)},
  };
  for (const auto& c : cases) EXPECT_EQ(LookBackgroundColor(c.look), c.color) << c.look;
  // 30036 and 30042 lie just outside the five styles, and 0 is no style at all; each falls back to
  // the system's button colour.
  for (UINT other : {0u, 30036u, 30042u}) {
    EXPECT_EQ(LookBackgroundColor(other), static_cast<COLORREF>(GetSysColor(COLOR_BTNFACE)));
  }
}

// ---- the application and the frame in a test home -------------------------------------------

// The resources, an application with the program's registry key, the stand-in control
// registered, and a machine-wide configuration folder of the test's own.
class MainFrameCore : public guest_test::ProgramFrameTest {
 protected:
  void SetUp() override {
    ProgramFrameTest::SetUp();
    // Every test is a user's first start.
    DeleteRegistryTree(GuestRegistrySection(nullptr));
    // The error_code overloads do not throw, so a folder or file that is not there yet does not
    // end the test.
    std::error_code error;
    fs::remove_all(pgr::sys::ProductFolder(pgr::sys::Folder::Data), error);
    fs::remove_all(pgr::sys::ProductFolder(pgr::sys::Folder::Cache), error);
    // This file decides whether the frame seeds the user's folders. If it were left from an
    // earlier test, the next frame would not behave as at a first start.
    fs::remove(KxGuestConfigPath(), error);
    data_ = pgr::sys::ProductFolder(pgr::sys::Folder::Data);
    cache_ = pgr::sys::ProductFolder(pgr::sys::Folder::Cache);
  }


  // Makes the folders on the way and replaces a file that exists. Binary mode keeps the bytes as
  // given.
  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // A file that is missing reads as an empty text, so comparing with some content also proves that
  // the file is there.
  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A frame with its window, as the template makes it.
  void MakeFrameWindow() {
    frame_ = new CMainFrame;
    // Once this has returned, the control exists and its Open has been handed to the thread start.
    // The ASSERT leaves only this helper, so a test that goes on to use the window has to notice
    // the failure itself.
    ASSERT_TRUE(frame_->LoadFrame(100, WS_OVERLAPPEDWINDOW));
  }

  // Runs the start-up timer on the test's clock until start-up is complete.
  bool DriveStartup() {
    // The control opens on its own thread, which the test's clock does not hurry. So the step is
    // repeated until start-up is done, for 30 seconds at most.
    return pgr::test::WaitUntil(
        [&] {
          pgr::sys::AdvanceTickForTest(CMainFrame::kStartupWaitPeriod);
          pgr::ui::PumpMessages();
          return frame_->IsStartupComplete();
        },
        std::chrono::seconds(30));
  }

  // The window as the program shows it: its view, start-up done, the navigation restored.
  void ShowWholeWindow() {
    MakeFrameWindow();
    // The view is made and set active before start-up runs, and the navigation is restored only
    // after start-up is complete.
    CView* view = frame_->CreateView(RUNTIME_CLASS(CMainAppViewBase), AFX_IDW_PANE_FIRST);
    ASSERT_NE(view, nullptr);
    frame_->SetActiveView(view);
    ASSERT_TRUE(DriveStartup());
    frame_->RestoreNavigationTab();
    frame_->SetWindowPos(nullptr, 0, 0, 1100, 760, SWP_NOZORDER);
    frame_->ShowWindow(SW_SHOW);
    pgr::ui::PumpMessages();
  }

  fs::path data_;
  fs::path cache_;
};

TEST_F(MainFrameCore, SectionKeysNameTheProgramsProfile) {
  // The section is given without a closing backslash and the key comes back with one, so a further
  // name can be appended directly.
  EXPECT_EQ(app_->GetSectionKey(u"History\\Chat"),
            CString(u"SOFTWARE\\Pelgar\\Pelgar Remote Desktop Guest\\History\\Chat\\"));
  EXPECT_EQ(app_->GetSettingsKey(),
            CString(u"SOFTWARE\\Pelgar\\Pelgar Remote Desktop Guest\\Settings\\"));
}

TEST_F(MainFrameCore, TheStoredPaneDividersAreDroppedBeforeTheWorkspaceIsRead) {
  // The name is added without a separator, so the section path already ends in a backslash.
  const CString path = app_->GetRegSectionPath(u"") + u"DockingManagers\\DockingManager-147";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD value = 1;
  // "Other" is the counter-check: it has to survive, which shows that LoadState deletes the one
  // value and not the whole key.
  for (const WCHAR* name : {u"DockingPaneAndPaneDividers", u"Other"}) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof value),
              ERROR_SUCCESS);
  }
  // No frame is passed, and LoadState still drops the value and answers true.
  EXPECT_TRUE(app_->LoadState(nullptr));
  DWORD size = sizeof(DWORD);
  DWORD read = 0;
  EXPECT_NE(RegQueryValueExW(key, u"DockingPaneAndPaneDividers", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&read), &size),
            ERROR_SUCCESS);
  // RegQueryValueExW writes the size back through its argument, so it is set anew for the second
  // query.
  size = sizeof(DWORD);
  EXPECT_EQ(RegQueryValueExW(key, u"Other", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(MainFrameCore, AFirstStartSeedsTheUsersFoldersAndASecondChangesNothing) {
  Write(shared_ / "PhoneBook" / "Team" / "host.rzp", "phonebook");
  Write(shared_ / "Nimbara" / "account.xml", "nimbara");
  Write(shared_ / "guest.xml", "<shared/>");
  Write(shared_ / "ConProp.xml", "<defaults/>");
  Write(cache_ / "Inventory" / "pc1.xml", "inventory");
  // Something of the user's own is never overwritten by the move.
  Write(data_ / "Phonebook" / "Team" / "host.rzp", "mine");

  // The constructor alone does the seeding; no window is loaded in this test.
  frame_ = new CMainFrame;
  EXPECT_FALSE(frame_->IsSecondInstance());
  EXPECT_TRUE(fs::is_directory(data_ / "Nimbara"));
  EXPECT_TRUE(fs::is_directory(data_ / "AD"));
  // Paths compare part by part, and a closing slash counts as an empty last part. So these lines
  // also check that the folders are returned with their slash.
  EXPECT_EQ(fs::path(frame_->GetInventoryFolderDefault().GetUtf8()), data_ / "Inventory/");
  EXPECT_EQ(fs::path(frame_->GetPhonebookFolderDefault().GetUtf8()), data_ / "Phonebook/");
  EXPECT_EQ(fs::path(frame_->GetScriptFolderDefault().GetUtf8()), data_ / "Script/");
  EXPECT_EQ(fs::path(frame_->GetRecordingFolderDefault().GetUtf8()), data_ / "SessionRecording/");
  EXPECT_EQ(Read(data_ / "Inventory" / "pc1.xml"), "inventory");
  EXPECT_EQ(Read(data_ / "Nimbara" / "account.xml"), "nimbara");
  // The shared phonebook held a file at the same place below its folder, and the user's own copy
  // won.
  EXPECT_EQ(Read(data_ / "Phonebook" / "Team" / "host.rzp"), "mine");
  EXPECT_FALSE(fs::exists(cache_ / "Inventory")) << "an emptied source goes";
  EXPECT_FALSE(fs::exists(shared_ / "Nimbara"));
  // The two shared files take new places: guest.xml becomes the user's configuration, and
  // ConProp.xml becomes ConPropDefault.xml in the data folder.
  EXPECT_EQ(Read(KxGuestConfigPath()), "<shared/>");
  EXPECT_EQ(Read(data_ / "ConPropDefault.xml"), "<defaults/>");
  EXPECT_TRUE(fs::exists(shared_ / "guest.xml")) << "copied, not moved";
  EXPECT_EQ(frame_->GetFMCacheIniPath(),
            CString(pgr::sys::Utf8ToUtf16String((cache_ / "FMCache.ini").string())));
  // The first frame has to go before the next is built, because a frame made while another holds
  // the instance lock counts as a second instance.
  delete frame_;
  frame_ = nullptr;

  // The second start: the user's configuration exists, so nothing is seeded again.
  Write(shared_ / "guest.xml", "<changed/>");
  Write(shared_ / "Nimbara" / "late.xml", "late");
  Write(cache_ / "Inventory" / "pc2.xml", "late");
  frame_ = new CMainFrame;
  // The shared file now says something else, but the user's configuration exists, so it is neither
  // replaced nor merged.
  EXPECT_EQ(Read(KxGuestConfigPath()), "<shared/>");
  EXPECT_FALSE(fs::exists(data_ / "Nimbara" / "late.xml"));
  EXPECT_FALSE(fs::exists(data_ / "Inventory" / "pc2.xml"));
}

TEST_F(MainFrameCore, TheUsersConnectionPropertiesBecomeItsDefaults) {
  // With a configuration in place this is not a first start, so the renaming below does not depend
  // on the seeding.
  Write(KxGuestConfigPath(), "<mine/>");
  Write(data_ / "ConProp.xml", "<old name/>");
  fs::remove(data_ / "ConPropDefault.xml");
  frame_ = new CMainFrame;
  // Renamed, not copied: the old name is gone and its content is found under the new one.
  EXPECT_FALSE(fs::exists(data_ / "ConProp.xml"));
  EXPECT_EQ(Read(data_ / "ConPropDefault.xml"), "<old name/>");
  delete frame_;
  frame_ = nullptr;

  // Defaults that exist already stay as they are.
  Write(data_ / "ConProp.xml", "<another/>");
  frame_ = new CMainFrame;
  // With defaults already present nothing is renamed, so the file under the old name stays as
  // well.
  EXPECT_EQ(Read(data_ / "ConProp.xml"), "<another/>");
  EXPECT_EQ(Read(data_ / "ConPropDefault.xml"), "<old name/>");
}

TEST_F(MainFrameCore, TheTemporaryFilesLiveInAPrivateFolderThatGoesWithTheFrame) {
  std::error_code error;
  // The name begins with Zuv, like the files put into the frame's own folder below, but it lies
  // directly in the common temporary folder. A deletion by name pattern there would take it, and
  // the last check would fail. The process id keeps parallel runs apart.
  const fs::path others = fs::temp_directory_path() / ("Zuv-someone-else-" + std::to_string(getpid()));
  Write(others, "not ours");
  frame_ = new CMainFrame;
  const std::string folder = frame_->PrivateTempFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(frame_->PrivateTempFolder(), folder) << "one folder per frame";
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // The mask leaves the permission bits without the file type. 0700 means that the owner alone can
  // list, read or write the folder.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, getuid());
  Write(fs::path(folder) / "Zuv1234.rtf", "message");
  // A folder inside the folder makes the frame remove a tree and not just single files.
  fs::create_directories(fs::path(folder) / "Zuvdir", error);
  // No window was ever loaded, so the removal belongs to the destructor and not to the window's
  // end.
  delete frame_;
  frame_ = nullptr;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(Read(others), "not ours");
  fs::remove(others, error);
}

TEST_F(MainFrameCore, TheEndWritesTheProfileAndDeletesOnlyItsOwnInventoryFiles) {
  const fs::path own = CMainFrame::InventoryTempFolder();
  ASSERT_FALSE(own.empty());
  // Both names begin with Inventory and end in .xml, and only that pair is deleted. Each of the
  // next two has one half of the pattern and has to stay.
  for (const char* name : {"Inventory1.xml", "Inventory-pc.xml"}) Write(own / name, "x");
  for (const char* name : {"Inventory.txt", "Other.xml"}) Write(own / name, "x");
  // The right kind of name in another folder, to show that the deletion keeps to the temporary
  // inventory folder.
  Write(data_ / "Inventory9.xml", "elsewhere");
  // 7 stands for any value but 0: it is read as minimised and written back as 1. The 99 given as
  // default below would show up if nothing had been stored.
  WriteGuestValue(u"RibbonMinimized", 7);

  MakeFrameWindow();
  ASSERT_TRUE(DriveStartup());
  // Ends the window but not the frame object, so the frame's members can still be asked below. By
  // then it has let go of its control and its configuration.
  frame_->DestroyWindow();

  // A minimised ribbon at the start stays so, and is stored as it ends.
  EXPECT_EQ(ReadGuestValue(u"RibbonMinimized", 99), 1u);
  EXPECT_FALSE(fs::exists(own / "Inventory1.xml"));
  EXPECT_FALSE(fs::exists(own / "Inventory-pc.xml"));
  EXPECT_TRUE(fs::exists(own / "Inventory.txt"));
  EXPECT_TRUE(fs::exists(own / "Other.xml"));
  EXPECT_TRUE(fs::exists(data_ / "Inventory9.xml"));
  EXPECT_EQ(frame_->GetControl(), nullptr);
  EXPECT_EQ(frame_->GetConfig(), nullptr);
  EXPECT_TRUE(frame_->IsClosing());
}

TEST_F(MainFrameCore, TheWindowIsFoundByItsClassAndTitledByTheProgram) {
  MakeFrameWindow();
  WCHAR className[64] = {};
  GetClassNameW(frame_->GetSafeHwnd(), className, 64);
  EXPECT_EQ(std::u16string(className), u"PgrGuestClass");
  EXPECT_EQ(FindWindowW(u"PgrGuestClass", nullptr), frame_->GetSafeHwnd());
  frame_->OnUpdateFrameTitle(TRUE);
  EXPECT_EQ(std::u16string(frame_->GetTitleText()), u"Pelgar Remote Desktop Guest");
  CString text;
  frame_->GetWindowText(text);
  EXPECT_EQ(text, CString(u"Pelgar Remote Desktop Guest"));
}

TEST_F(MainFrameCore, ClosingEndsTheOpenConnectionsFirst) {
  MakeFrameWindow();
  ASSERT_TRUE(DriveStartup());
  auto* control = new CISabrel(frame_);
  ASSERT_TRUE(control->Create(u"LumawebCtrl", nullptr, WS_CHILD, RECT{0, 0, 150, 50}, frame_,
                              10102, nullptr));
  // Taken now, because the control's object can no longer be asked after the close.
  const HWND controlWindow = control->GetSafeHwnd();
  // The record is put into the list by hand with its default values, so the close path is tested
  // without AddConnectionRecord.
  auto record = std::make_unique<TGuestConnectionListItem>();
  record->control = control;
  frame_->Connections().push_back(std::move(record));

  const HWND window = frame_->GetSafeHwnd();
  ::SendMessageW(window, WM_CLOSE, 0, 0);
  // The list is empty as soon as SendMessage returns, while the window itself goes through posted
  // messages, for which the loop below pumps.
  EXPECT_TRUE(frame_->Connections().empty());
  EXPECT_FALSE(IsWindow(controlWindow)) << "the connection's control went with it";
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return !IsWindow(window);
  }));
}

// A thread start that runs nothing yet: the test decides when the open thread's work runs.
Q3HlpThreadRoutine g_heldRoutine = nullptr;
// What the routine has to be called with; the two are kept as a pair.
void* g_heldArgument = nullptr;
std::intptr_t HoldThread(Q3HlpThreadRoutine routine, std::uint32_t, void* argument, std::uint32_t) {
  g_heldRoutine = routine;
  g_heldArgument = argument;
  // 1 passes for a thread that has started, and the frame then waits for a result. The -1 from
  // NoThreadStart tells it that there will be none.
  return 1;
}
std::intptr_t NoThreadStart(Q3HlpThreadRoutine, std::uint32_t, void*, std::uint32_t) { return -1; }

TEST_F(MainFrameCore, StartUpEndsWhateverTheControlsOpenDoes) {
  // An answer is passed on as it is, 4099 included, while a failed HRESULT and an exception both
  // become kOpenFailed. Start-up has to complete in all four cases.
  const struct {
    FakeOpen mode;
    LONG value;
    LONG result;
  } cases[] = {
      {FakeOpen::Answer, 0, 0},
      {FakeOpen::Answer, 4099, 4099},
      {FakeOpen::FailHresult, static_cast<LONG>(0x80004005u), SabrelOpenResult::kOpenFailed},
      {FakeOpen::Throw, 0, SabrelOpenResult::kOpenFailed},
  };
  pgr::sys::SetTickForTest(1000);
  CMainFrame::SetOpenThreadStartForTesting(&HoldThread);
  for (const auto& c : cases) {
    // Cleared for each case, so that the check below sees this frame's thread start and not the
    // one before.
    g_heldRoutine = nullptr;
    MakeFrameWindow();
    ASSERT_NE(frame_->GetControl(), nullptr);
    ASSERT_NE(g_heldRoutine, nullptr);
    void* out = nullptr;
    ASSERT_EQ(frame_->GetControl()->Control()->QueryInterface(IID_IFakeSabrelControl, &out), S_OK);
    auto* fake = static_cast<IFakeSabrelControl*>(out);
    // The answer has to be chosen before the held routine runs, since the routine calls Open.
    fake->SetOpen(c.mode, c.value);

    // Start-up waits on its timer while Open has not answered.
    for (int tick = 0; tick < 5; ++tick) {
      pgr::sys::AdvanceTickForTest(CMainFrame::kStartupWaitPeriod);
      pgr::ui::PumpMessages();
    }
    EXPECT_FALSE(frame_->IsStartupComplete());
    // Five periods have passed and the result is still pending: time alone does not end the wait.
    EXPECT_EQ(frame_->GetControlOpenResult(), SabrelOpenResult::kPending);

    // Runs the open thread's work here on the test's thread, so the result is there when the call
    // returns. Start-up takes notice of it at its next timer period.
    g_heldRoutine(g_heldArgument);
    EXPECT_EQ(frame_->GetControlOpenResult(), c.result) << static_cast<int>(c.mode);
    pgr::sys::AdvanceTickForTest(CMainFrame::kStartupWaitPeriod);
    pgr::ui::PumpMessages();
    EXPECT_TRUE(frame_->IsStartupComplete()) << static_cast<int>(c.mode);
    EXPECT_EQ(fake->OpenCalls(), 1);
    // Gives back the reference that QueryInterface added, before the window and its control end.
    fake->Release();
    // Each case ends its frame completely; otherwise the next one would find it and take itself
    // for a second instance.
    frame_->DestroyWindow();
    delete frame_;
    frame_ = nullptr;
  }
}

TEST_F(MainFrameCore, AnOpenThreadThatCannotStartEndsStartUpAtOnce) {
  pgr::sys::SetTickForTest(1000);
  CMainFrame::SetOpenThreadStartForTesting(&NoThreadStart);
  MakeFrameWindow();
  // The failure is recorded while the window is made, since no thread will ever report a result.
  EXPECT_EQ(frame_->GetControlOpenResult(), SabrelOpenResult::kOpenFailed);
  // The clock is not moved here: the pump alone completes start-up, so a failed thread start costs
  // no waiting period.
  pgr::ui::PumpMessages();
  EXPECT_TRUE(frame_->IsStartupComplete());
}

TEST_F(MainFrameCore, TheControlOpensOnItsOwnThread) {
  pgr::sys::SetTickForTest(1000);
  MakeFrameWindow();
  // No thread start is swapped in by this test, so Open runs on a thread while start-up polls for
  // its answer.
  ASSERT_TRUE(DriveStartup());
  EXPECT_EQ(frame_->GetControlOpenResult(), 0);
}

// The frame closed while its control still opens on the open thread: its end waits for that
// Open (and then closes the control), so no engine outlives the frame with nobody to close it.
TEST_F(MainFrameCore, AFrameClosedWhileItsControlOpensWaitsForTheOpen) {
  CMainFrame::SetOpenThreadStartForTesting(&HoldThread);
  g_heldRoutine = nullptr;
  MakeFrameWindow();
  ASSERT_NE(g_heldRoutine, nullptr);
  EXPECT_EQ(frame_->GetControlOpenResult(), SabrelOpenResult::kPending);
  // The open thread's work runs once the frame has begun to end.
  std::thread open([frame = frame_] {
    pgr::test::WaitUntil([&] { return frame->IsClosing(); }, std::chrono::seconds(30));
    g_heldRoutine(g_heldArgument);
  });
  frame_->DestroyWindow();
  // Read before the join on purpose. After the join the result would be 0 even if DestroyWindow
  // had not waited, and the test would prove nothing.
  const LONG atTheEnd = frame_->GetControlOpenResult();
  open.join();
  EXPECT_EQ(atTheEnd, 0) << "the end waited for Open";
}

// The frame opens the one trace log of the program and its engine, and closes it at its end.
TEST_F(MainFrameCore, TheFrameHoldsTheTraceLogForItsLife) {
  frame_ = new CMainFrame;
  // The constructor has already opened the log, before any window exists.
  EXPECT_TRUE(IsTraceLogValid()) << TraceLogMessage();
  delete frame_;
  frame_ = nullptr;
  EXPECT_FALSE(IsTraceLogValid());
}

TEST_F(MainFrameCore, ALaterFrameFindsTheRunningOneAndHandsOver) {
  // The first frame holds the instance lock and shares its window.
  MakeFrameWindow();
  CMainFrame* first = frame_;
  // A later frame of the same process stands in for a later instance; the window it finds
  // is the first one's.
  auto* later = new CMainFrame;
  // The later frame learns this in its constructor, without a window of its own.
  EXPECT_TRUE(later->IsSecondInstance());
  EXPECT_EQ(later->GetOtherInstance(), first->GetSafeHwnd());
  // It counts as closing from the start, so it is not meant to go on to LoadFrame.
  EXPECT_TRUE(later->IsClosing());
  EXPECT_TRUE(app_->IsSecondInstance());
  // Only the later frame is deleted here; frame_ still points at the first.
  delete later;
}

// ---- the whole window, as a user drives it ---------------------------------------------------

namespace {

// Clicks the navigation bar's button of the tab, as the user does.
void ClickNavigationTab(CMainFrame& frame, int tab) {
  CMFCOutlookBarTabCtrl* tabs = frame.NavigationBar().GetUnderlyingWindow();
  ASSERT_NE(tabs, nullptr);
  // The rectangle is in the tab control's own coordinates, as is the point the click takes on that
  // control's widget. An empty one would mean that the button is not shown and cannot be clicked.
  const CRect button = tabs->GetTabButtonRect(tab);
  ASSERT_FALSE(button.IsRectEmpty()) << tab;
  QTest::mouseClick(pgr::ui::WidgetOf(tabs->GetSafeHwnd()), Qt::LeftButton, {},
                    QPoint(button.CenterPoint().x, button.CenterPoint().y));
  pgr::ui::PumpMessages();
}

// Expected texts are read from the resources, so the tests hold when a wording changes and fail
// when the wrong language is shown.
std::u16string String(UINT id, LANGID language) {
  std::u16string text;
  EXPECT_TRUE(LoadStringForLanguage(text, nullptr, id, language)) << id << " " << language;
  return text;
}

}  // namespace user_tests

// Every tab by its button and every view of every section by its item: the frame shows the
// view, the commands follow the tab's kind, and each tab's picture is kept.
TEST_F(MainFrameCore, AsAUserEveryTabAndEveryViewShows) {
  ShowWholeWindow();
  // A failed ASSERT in ShowWholeWindow returns only from there, so the test has to stop itself
  // before it uses a window that may be missing.
  if (HasFatalFailure()) return;
  ASSERT_EQ(frame_->TabViews().size(), 3u);

  // In the order of the tabs, so the index of a tab also finds its kind.
  const int kinds[] = {kTabKindConfiguration, kTabKindInventory, kTabKindRemoteControl};
  for (int tab = 0; tab < 3; ++tab) {
    SCOPED_TRACE(tab);
    ClickNavigationTab(*frame_, tab);
    EXPECT_EQ(frame_->GetActiveTabKind(), kinds[tab]);
    TNavigationBarTabView* view = frame_->GetActiveTabView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->kind, kinds[tab]);
    int shown = 0;
    for (int section = 0; section < view->deviceBar.GetSectionCount(); ++section) {
      // Select answers null after a section's last item and so ends the loop; 20 is only an upper
      // bound.
      for (int position = 0; position < 20; ++position) {
        const HTREEITEM item = view->deviceBar.Select(section, position);
        if (item == nullptr) break;
        pgr::ui::PumpMessages();
        const TViewItem* record = view->deviceBar.FindView(section, item);
        ASSERT_NE(record, nullptr);
        // An item may have no view of its own, and then there is nothing to compare.
        if (record->view == nullptr) continue;
        EXPECT_EQ(frame_->GetActiveView(), record->view) << section << "/" << position;
        EXPECT_TRUE(record->view->IsWindowVisible()) << section << "/" << position;
        ++shown;
      }
    }
    // Without this count the test would pass if each item had been skipped for want of a view.
    EXPECT_GT(shown, 0);
    // The configuration's Save as is offered but on the Inventory tab; the phonebook's
    // import on the Remote Control tab alone.
    const CMainFrame::CommandState state = frame_->CurrentCommandState();
    EXPECT_EQ(CMainFrame::IsCommandEnabled(32841, state), kinds[tab] != kTabKindInventory);
    EXPECT_EQ(CMainFrame::IsCommandEnabled(32846, state), kinds[tab] == kTabKindRemoteControl);
    // SaveScreen answers with an empty result when no picture was kept.
    EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(frame_->GetSafeHwnd()),
                                       "guest_main_window_tab" + std::to_string(tab))
                     .empty());
  }
}

// German through the ribbon's language box, then the five styles through the style menu's
// commands: texts, tab labels and the look follow, and the choice is kept for the next start.
TEST_F(MainFrameCore, AsAUserTheLanguageAndTheStylesChange) {
  ShowWholeWindow();
  if (HasFatalFailure()) return;

  auto* box = dynamic_cast<CMFCRibbonComboBox*>(frame_->Ribbon().FindByID(30100, FALSE));
  ASSERT_NE(box, nullptr);
  // The cast picks the overload that looks for an item's data; a plain int would be taken as a
  // position in the list.
  ASSERT_TRUE(box->SelectItem(static_cast<DWORD_PTR>(1031)));
  // Selecting an item from code does not send the command that a user's choice would, so it is
  // sent by hand.
  frame_->SendMessage(WM_COMMAND, 30100, 0);
  pgr::ui::PumpMessages();
  EXPECT_EQ(frame_->GetUiLanguage(), 1031);
  EXPECT_EQ(std::u16string(frame_->Ribbon().GetCategory(0)->GetName().GetString()),
            String(20904, 1031));
  CString label;
  ASSERT_TRUE(frame_->NavigationBar().GetUnderlyingWindow()->GetTabLabel(2, label));
  EXPECT_EQ(std::u16string(label.GetString()), String(21046, 1031));

  // The styles are taken in rising order, so 30041 is the last one chosen and the one that has to
  // be stored.
  for (UINT look = 30037; look <= 30041; ++look) {
    frame_->SendMessage(WM_COMMAND, look, 0);
    pgr::ui::PumpMessages();
    EXPECT_EQ(frame_->GetApplicationLook(), look);
    EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(frame_->GetSafeHwnd()),
                                       "guest_main_window_de_" + std::to_string(look))
                     .empty());
  }
  EXPECT_EQ(ReadGuestValue(u"ApplicationLook", 0), 30041u)
      << "the next start takes the last style";
}

// The notification-area menu: Show/Hide minimises the uncovered window and brings it back;
// Exit ends the program's window.
TEST_F(MainFrameCore, AsAUserTheTrayMenuShowsHidesAndExits) {
  MakeFrameWindow();
  ASSERT_TRUE(DriveStartup());
  frame_->SetWindowPos(nullptr, 0, 0, 900, 600, SWP_NOZORDER);
  frame_->ShowWindow(SW_SHOW);
  pgr::ui::PumpMessages();
  const HWND window = frame_->GetSafeHwnd();

  frame_->SendMessage(WM_COMMAND, 32811, 0);
  // The window's state changes while messages are handled, so each look at it comes after a pump.
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return IsIconic(window) != FALSE;
  }));
  // The same command again: what it does depends on whether the window is minimised at that
  // moment.
  frame_->SendMessage(WM_COMMAND, 32811, 0);
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return IsIconic(window) == FALSE && IsWindowVisible(window) != FALSE;
  }));

  // Exit works on the frame's own window, whose handle was kept above for the check after its end.
  frame_->SendMessage(WM_COMMAND, 32812, 0);
  EXPECT_TRUE(pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return !IsWindow(window);
  }));
}

// A phonebook entry dragged from a file manager onto a folder of the phonebook tree: with
// Ctrl it is copied there, and the same name there already is not overwritten.
TEST_F(MainFrameCore, AsAUserAnEntryDroppedOnAPhonebookFolderIsCopiedThere) {
  ShowWholeWindow();
  if (HasFatalFailure()) return;
  const fs::path phonebook(frame_->GetPhonebookFolderPath().GetUtf8());
  fs::create_directories(phonebook / "Work");
  // The folder was made on disk behind the frame's back, so the tree has to be read again to show
  // it.
  ASSERT_TRUE(frame_->RefreshPhonebookTree());
  // The phonebook tree is on the third tab, which has to be in front before an item can be hit by
  // its place on the screen.
  ClickNavigationTab(*frame_, 2);
  TNavigationBarTabView* remote = frame_->RemoteControlTab();
  ASSERT_NE(remote, nullptr);
  CTreeCtrlEx* tree = remote->deviceBar.GetTree(remote->phonebookSection);
  ASSERT_NE(tree, nullptr);
  // Takes the root's first child, so the name is checked next to be sure that the drop goes to
  // Work.
  const HTREEITEM work = tree->GetChildItem(remote->phonebookRootItem);
  ASSERT_NE(work, nullptr);
  ASSERT_EQ(std::u16string(tree->GetItemText(work).GetString()), u"Work");
  pgr::ui::PumpMessages();

  const fs::path outside = fs::path(testing::TempDir()) / ("drop-" + std::to_string(getpid()));
  fs::create_directories(outside);
  Write(outside / "Office.rzp", "entry");
  auto files = std::make_shared<pgr::ui::DataObject>();
  files->SetFiles({std::u16string(CString((outside / "Office.rzp").string().c_str()).GetString())});
  const auto dropOnWork = [&] {
    // The item's rectangle is in the tree's coordinates, while the drag works on the screen's,
    // hence the conversion. It is measured anew for each drop, in case the tree has moved its
    // items.
    CRect item;
    EXPECT_TRUE(tree->GetItemRect(work, &item, TRUE));
    POINT point{item.CenterPoint().x, item.CenterPoint().y};
    ClientToScreen(tree->GetSafeHwnd(), &point);
    // The source allows both copy and move, so the Ctrl key alone makes this a copy.
    pgr::ui::DragSession drag(files, DROPEFFECT_COPY | DROPEFFECT_MOVE);
    drag.Move(point, MK_LBUTTON | MK_CONTROL);
    // The left button is missing from the keys here, since letting it go is what makes the drop.
    return drag.Drop(point, MK_CONTROL);
  };
  EXPECT_EQ(dropOnWork(), static_cast<DROPEFFECT>(DROPEFFECT_COPY));
  EXPECT_EQ(Read(phonebook / "Work" / "Office.rzp"), "entry");
  EXPECT_TRUE(fs::exists(outside / "Office.rzp")) << "a copy leaves the source";

  // Other content under the same name, so that overwriting would show in the target.
  Write(outside / "Office.rzp", "another");
  {
    pgr::ui::testing::ModalAnswerer answerer;
    // Has to be set up before the drop: the message box is modal and would hold the test until
    // somebody answered it.
    answerer.ExpectMessageBox(23105, MB_OK, pgr::ui::testing::ClickResult(IDOK));
    dropOnWork();
    EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kMessageBox, 23105), 1)
        << "\"Could not copy file.\" with the system's reason";
  }
  EXPECT_EQ(Read(phonebook / "Work" / "Office.rzp"), "entry") << "not overwritten";
  fs::remove_all(outside);
}

}  // namespace main_frame_core_test
