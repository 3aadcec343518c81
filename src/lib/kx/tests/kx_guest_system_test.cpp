#include "lib/kx/kx_guest_system.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/folders.h"
#include "platform/sys/process.h"
#include "platform/sys/registry.h"
#include "platform/sys/single_instance.h"
#include "platform/sys/sync.h"
#include "support/test_env.h"
#include "support/test_wait_hook.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD kLong = 10000;  // a time-out that only a fault reaches

std::u16string Wide(const KxString& s) { return s.GetWide(); }

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh folder per test.
class GuestFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = pgr::test::TestHome() / "guest-system" / info->name();
    std::error_code ec;
    fs::remove_all(folder_, ec);
    fs::create_directories(folder_);
  }
  fs::path P(const std::string& name) const { return folder_ / name; }
  std::u16string W(const std::string& name) const { return P(name).u16string(); }
  void Write(const std::string& name, const std::string& text = "x") const {
    pgr::test::WriteFile(P(name), text);
  }
  fs::path folder_;
};

// ---------------------------------------------------------------------------------------
// Version texts

struct VersionCase {
  DWORD major, minor, build;
  BYTE productType;
  WORD suite;
  DWORD edition;
  const char16_t* expected;
};

OSVERSIONINFOEXW Record(DWORD major, DWORD minor, DWORD build, BYTE productType, WORD suite) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.dwBuildNumber = build;
  info.dwPlatformId = VER_PLATFORM_WIN32_NT;
  info.wProductType = productType;
  info.wSuiteMask = suite;
  return info;
}

TEST(OsDisplayName, ModernWindowsByVersionBuildAndEdition) {
  const VersionCase cases[] = {
      {10, 0, 19045, 1, 0, 0x30, u"Windows 10.00 Pro"},
      // 10.0 from build 21996 on is Windows 11.
      {10, 0, 22000, 1, 0, 0x30, u"Windows 11.00 Pro"},
      {10, 0, 21995, 1, 0, 0x65, u"Windows 10.00 Windows Home"},
      {6, 0, 6002, 1, 0, 1, u"Windows Vista Ultimate Edition"},
      {6, 1, 7601, 1, 0, 26, u"Windows 7 Home Premium Edition"},
      {6, 1, 7601, 1, 0, 11, u"Windows 7Starter Edition"},
      {6, 2, 9200, 1, 0, 0x30, u"Windows 6.02 Pro"},
      {6, 0, 6002, 3, 0, 7, u"Windows Server 2008 Server Standard Edition (full installation)"},
      {6, 1, 7601, 2, 0, 8, u"Windows Server 2008 R2 Server Datacenter Edition (full installation)"},
      {6, 2, 9200, 3, 0, 7, u"Windows Server 2012 Server Standard Edition (full installation)"},
      {6, 3, 9600, 3, 0, 13, u"Windows Server 2012 R2 Server Standard Edition (core installation)"},
      {10, 0, 14393, 3, 0, 7, u"Windows Server 2016 Server Standard Edition (full installation)"},
      {10, 0, 16299, 3, 0, 145,
       u"Windows Server 10.00.16299 Server Datacenter, Semi - Annual Channel(core installation)"},
      {10, 0, 17763, 3, 0, 7, u"Windows Server 2019 Server Standard Edition (full installation)"},
      {10, 0, 20347, 3, 0, 7, u"Windows Server 2019 Server Standard Edition (full installation)"},
      {10, 0, 20348, 3, 0, 8, u"Windows Server 2022 Server Datacenter Edition (full installation)"},
      {10, 0, 25397, 3, 0, 8, u"Windows Server 2022 Server Datacenter Edition (full installation)"},
      {10, 0, 25398, 3, 0, 8, u"Windows Server 23H2 Server Datacenter Edition (full installation)"},
      {10, 0, 26100, 3, 0, 8, u"Windows Server 2025 Server Datacenter Edition (full installation)"},
      {10, 0, 19045, 1, 0, 0x1234, u"Windows 10.00 (ProductTypeEx = 0x1234)"},
      {10, 0, 19045, 1, 0, 0, u"Windows 10.00 An unknown product"},
      {10, 0, 19045, 1, 0, 0xABCDABCD, u"Windows 10.00 Unlicensed"},
  };
  for (const VersionCase& c : cases) {
    const KxOsVersionFacts facts =
        KxOsVersionFactsFrom(Record(c.major, c.minor, c.build, c.productType, c.suite), true,
                             c.edition);
    WCHAR modern[200];
    WCHAR full[200];
    EXPECT_TRUE(KxFormatModernOsDisplayName(facts, modern, 200)) << c.build;
    EXPECT_EQ(std::u16string(modern), c.expected) << c.build;
    EXPECT_TRUE(KxFormatOsDisplayName(facts, full, 200));
    EXPECT_EQ(std::u16string(full), c.expected) << c.build;
  }
}

TEST(OsDisplayName, ClassicWindowsBySuiteAndProductType) {
  constexpr WORD kEnterprise = 0x2, kTerminal = 0x10, kDataCenter = 0x80, kPersonal = 0x200,
                 kBlade = 0x400;
  const VersionCase cases[] = {
      {3, 51, 1057, 1, 0, 0, u"Microsoft Windows NT 3.51 Professional"},
      {4, 0, 1381, 1, 0, 0, u"Microsoft Windows NT 4 Professional"},
      {4, 0, 1381, 3, kEnterprise, 0, u"Microsoft Windows NT 4 Advanced Server"},
      {5, 0, 2195, 3, kEnterprise, 0, u"Microsoft Windows 2000 Enterprise Server"},
      {5, 0, 2195, 3, 0, 0, u"Microsoft Windows 2000 Server"},
      {5, 1, 2600, 1, kPersonal, 0, u"Microsoft Windows XP Home Edition"},
      {5, 1, 2600, 1, 0, 0, u"Microsoft Windows XP Professional"},
      {5, 2, 3790, 1, 0, 0, u"Microsoft Windows 2003 Professional"},
      {5, 2, 3790, 3, kDataCenter, 0, u"Microsoft Windows Server 2003 DataCenter Server"},
      {5, 2, 3790, 3, kTerminal, 0, u"Microsoft Windows Server 2003 Server (Terminal Server)"},
      {5, 2, 3790, 2, kBlade | kTerminal, 0,
       u"Microsoft Windows Server 2003 Server (Web Server, Terminal Server, Domain Controller)"},
  };
  for (const VersionCase& c : cases) {
    const KxOsVersionFacts facts =
        KxOsVersionFactsFrom(Record(c.major, c.minor, c.build, c.productType, c.suite), true, 0);
    WCHAR text[200];
    EXPECT_TRUE(KxFormatOsDisplayName(facts, text, 200)) << c.major << "." << c.minor;
    EXPECT_EQ(std::u16string(text), c.expected);
    // The modern text stays empty below Vista.
    WCHAR modern[200] = u"junk";
    EXPECT_FALSE(KxFormatModernOsDisplayName(facts, modern, 200));
    EXPECT_EQ(modern[0], 0);
  }
}

TEST(OsDisplayName, WithoutTheExtendedRecordTheRegistryTypeNamesTheEdition) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"WinNT", u"Microsoft Windows 2000 Professional"},
      {u"LANMANNT", u"Microsoft Windows 2000 Server"},
      {u"SERVERNT", u"Microsoft Windows 2000 Advanced Server"},
      {u"", u"Microsoft Windows 2000"},
  };
  for (const auto& [type, expected] : cases) {
    KxOsVersionFacts facts = KxOsVersionFactsFrom(Record(5, 0, 2195, 3, 0x80), false, 0);
    facts.registryProductType = type;
    WCHAR text[200];
    EXPECT_TRUE(KxFormatOsDisplayName(facts, text, 200));
    EXPECT_EQ(std::u16string(text), expected);
  }
}

TEST(OsDisplayName, NoTextForUnknownOrNonNtSystemsAndCutToTheBuffer) {
  WCHAR text[200] = u"junk";
  EXPECT_FALSE(KxFormatOsDisplayName(KxOsVersionFacts{}, text, 200));
  EXPECT_EQ(text[0], 0);
  OSVERSIONINFOEXW nineX = Record(4, 10, 2222, 0, 0);
  nineX.dwPlatformId = 1;
  EXPECT_FALSE(KxFormatOsDisplayName(KxOsVersionFactsFrom(nineX, true, 0), text, 200));

  const KxOsVersionFacts facts = KxOsVersionFactsFrom(Record(10, 0, 19045, 1, 0), true, 0x30);
  WCHAR small[8];
  EXPECT_TRUE(KxFormatOsDisplayName(facts, small, 8));
  EXPECT_EQ(std::u16string(small), u"Windows");
}

TEST(OsDisplayName, ThisSystemReadsAsTheFixedWindows10) {
  const KxOsVersionFacts& facts = OsQueryEditionInfo();
  EXPECT_TRUE(facts.known);
  EXPECT_TRUE(facts.extended);
  EXPECT_EQ(facts.version, 0x0A00);
  EXPECT_EQ(facts.build, kFixedBuildNumber);
  WCHAR text[200];
  ASSERT_TRUE(GetOsDisplayName(text, 200));
  EXPECT_EQ(std::u16string(text).rfind(u"Windows 10.00 ", 0), 0u);
  WCHAR modern[200];
  ASSERT_TRUE(GetModernOsDisplayName(modern, 200));
  EXPECT_EQ(std::u16string(modern), std::u16string(text));
}

// ---------------------------------------------------------------------------------------
// Monitors and windows

HWND FakeWindow(std::intptr_t n) { return reinterpret_cast<HWND>(n); }

// Two monitors side by side: the primary at 0,0 (work area without a task bar of 40) and
// a second one to its left.
class FakeDesktop : public KxDesktop {
 public:
  int monitors = 2;
  std::vector<std::pair<HWND, bool>> topmostCalls;
  std::vector<HWND> foregroundCalls;
  std::u16string clipboard;
  std::function<HWND(int)> finder;
  int finds = 0;

  int SystemMetric(int index) override {
    switch (index) {
      case kMetricVirtualLeft: return monitors > 1 ? -1280 : 0;
      case kMetricVirtualTop: return 0;
      case kMetricVirtualWidth: return monitors > 1 ? 3200 : 1920;
      case kMetricVirtualHeight: return 1080;
      case kMetricMonitorCount: return monitors;
      default: return 0;
    }
  }
  bool PrimaryWorkArea(KxRect* area) override {
    *area = {0, 0, 1920, 1040};
    return true;
  }
  bool WorkAreaNearestWindow(HWND, KxRect* area) override {
    *area = {-1280, 0, 0, 1024};
    return true;
  }
  bool WorkAreaNearestRect(const KxRect& rect, KxRect* area) override {
    if (rect.right <= 0) *area = {-1280, 0, 0, 1024};
    else *area = {0, 0, 1920, 1040};
    return true;
  }
  bool ScaleFactorNearestPoint(LONG x, LONG, UINT* percent) override {
    if (x < 0) return false;  // that monitor cannot tell
    *percent = 150;
    return true;
  }
  bool SetTopmost(HWND window, bool topmost) override {
    topmostCalls.emplace_back(window, topmost);
    return true;
  }
  bool BringToForeground(HWND window) override {
    foregroundCalls.push_back(window);
    return true;
  }
  HWND FindTopLevelWindow(const WCHAR* className) override {
    EXPECT_EQ(std::u16string(className), u"PgrGuestClass");
    ++finds;
    return finder ? finder(finds) : nullptr;
  }
  bool SetClipboardText(const WCHAR* text) override {
    clipboard = text;
    return true;
  }
};

struct InstalledDesktop {
  explicit InstalledDesktop(KxDesktop* d) { previous = KxSetDesktop(d); }
  ~InstalledDesktop() { KxSetDesktop(previous); }
  KxDesktop* previous;
};

TEST(Desktop, WithoutAWindowLayerTheAnswersAreThoseOfNoScreen) {
  KxRect rect{1, 2, 3, 4};
  GetVirtualScreenRect(&rect);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.right, 0);
  EXPECT_EQ(rect.bottom, 0);
  EXPECT_FALSE(HasMultipleMonitors());
  EXPECT_EQ(GetMonitorScaleFactor(10, 10), 100u);
  EXPECT_FALSE(GetWorkAreaForRect({0, 0, 10, 10}, &rect));
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_FALSE(GetWorkAreaForWindow(FakeWindow(8), &rect));
  EXPECT_FALSE(SetWindowTopmost(FakeWindow(8), true));
  EXPECT_FALSE(CopyInstallerAddressToClipboard());
}

TEST(Desktop, WorkAreasFollowTheMonitorsAndTheirCount) {
  FakeDesktop desktop;
  InstalledDesktop installed(&desktop);
  KxRect area{};
  KxRect virtualScreen{};
  GetVirtualScreenRect(&virtualScreen);
  EXPECT_EQ(virtualScreen.left, -1280);
  EXPECT_EQ(virtualScreen.right, -1280 + 3200);
  EXPECT_EQ(virtualScreen.bottom, 1080);
  EXPECT_TRUE(HasMultipleMonitors());

  ASSERT_TRUE(GetWorkAreaForWindow(FakeWindow(8), &area));
  EXPECT_EQ(area.left, -1280);  // the window's monitor
  ASSERT_TRUE(GetWorkAreaForWindow(nullptr, &area));
  EXPECT_EQ(area.left, 0);  // no window: the primary
  ASSERT_TRUE(GetWorkAreaForRect({-500, 0, -100, 100}, &area));
  EXPECT_EQ(area.left, -1280);

  desktop.monitors = 1;
  EXPECT_FALSE(HasMultipleMonitors());
  ASSERT_TRUE(GetWorkAreaForWindow(FakeWindow(8), &area));
  EXPECT_EQ(area.left, 0);
  EXPECT_EQ(area.bottom, 1040);

  EXPECT_EQ(GetMonitorScaleFactor(100, 100), 150u);
  EXPECT_EQ(GetMonitorScaleFactor(-100, 100), 100u);
}

TEST(Desktop, TopmostComesToTheForegroundOnlyWhenSwitchedOn) {
  FakeDesktop desktop;
  InstalledDesktop installed(&desktop);
  EXPECT_TRUE(SetWindowTopmost(FakeWindow(8), true));
  EXPECT_TRUE(SetWindowTopmost(FakeWindow(8), false));
  ASSERT_EQ(desktop.topmostCalls.size(), 2u);
  EXPECT_TRUE(desktop.topmostCalls[0].second);
  EXPECT_FALSE(desktop.topmostCalls[1].second);
  EXPECT_EQ(desktop.foregroundCalls, std::vector<HWND>{FakeWindow(8)});

  EXPECT_TRUE(CopyInstallerAddressToClipboard());
  EXPECT_EQ(desktop.clipboard, kInstallerAddress);
}

// ---------------------------------------------------------------------------------------
// Programs

std::vector<std::u16string> g_opened;
HANDLE RecordingOpener(const std::u16string& target) {
  g_opened.push_back(target);
  return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TEST(Programs, ExplorerOpensThePathOrTheHomeFolder) {
  auto previous = pgr::sys::SetDocumentOpenerForTest(&RecordingOpener);
  g_opened.clear();
  HANDLE a = OpenExplorer(u"/data/Session Recordings");
  HANDLE b = OpenExplorer(nullptr);
  HANDLE c = OpenExplorer(u"");
  pgr::sys::SetDocumentOpenerForTest(previous);
  for (HANDLE h : {a, b, c}) {
    EXPECT_NE(h, nullptr);
    CloseHandle(h);
  }
  const std::u16string home = pgr::test::TestHome().u16string();
  EXPECT_EQ(g_opened, (std::vector<std::u16string>{u"/data/Session Recordings", home, home}));
}

TEST(Programs, StartProcessRunsTheArgumentVector) {
  HANDLE p = StartProcess({u"sh", u"-c", u"exit $#", u"sh", u"one; two", u"$(three)"});
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(WaitForSingleObject(p, kLong), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(p, &code));
  EXPECT_EQ(code, 2u);  // two arguments, neither split nor run
  CloseHandle(p);
  EXPECT_EQ(StartProcess({}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------
// Files and folders

TEST_F(GuestFiles, PathTests) {
  Write("file");
  fs::create_directory(P("dir"));
  bool notDirectory = true;
  EXPECT_TRUE(PathExists(W("dir").c_str(), &notDirectory));
  EXPECT_FALSE(notDirectory);
  EXPECT_TRUE(PathExists(W("file").c_str(), &notDirectory));
  EXPECT_TRUE(notDirectory);
  EXPECT_FALSE(PathExists(W("none").c_str(), &notDirectory));
  EXPECT_TRUE(IsExistingFile(W("file").c_str()));
  EXPECT_FALSE(IsExistingFile(W("dir").c_str()));
  EXPECT_TRUE(IsExistingDirectory(W("dir").c_str()));
  EXPECT_FALSE(IsExistingDirectory(W("file").c_str()));
  EXPECT_FALSE(IsExistingDirectory(W("none").c_str()));
}

TEST(CutToDirectory, KeepsTheFolderAndItsSlash) {
  WCHAR path[] = u"/home/user/file.rzp";
  EXPECT_TRUE(CutToDirectory(path));
  EXPECT_EQ(std::u16string(path), u"/home/user/");
  WCHAR bare[] = u"file.rzp";
  EXPECT_FALSE(CutToDirectory(bare));
  EXPECT_EQ(std::u16string(bare), u"file.rzp");
}

TEST_F(GuestFiles, CreateDirectoryPathMakesEveryLevel) {
  bool already = true;
  DWORD error = 99;
  EXPECT_TRUE(CreateDirectoryPath(W("a/b/c").c_str(), &already, &error));
  EXPECT_FALSE(already);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(fs::is_directory(P("a/b/c")));

  EXPECT_TRUE(CreateDirectoryPath(W("a/b/c").c_str(), &already, &error));
  EXPECT_TRUE(already);
  EXPECT_TRUE(CreateDirectoryPath((W("a//b/d") + u"/").c_str(), &already, &error));
  EXPECT_FALSE(already);
  EXPECT_TRUE(fs::is_directory(P("a/b/d")));

  Write("a/file");
  EXPECT_FALSE(CreateDirectoryPath(W("a/file").c_str(), &already, &error));
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CreateDirectoryPath(W("a/file/below").c_str(), nullptr, &error));
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(GuestFiles, DeleteFilesByExtensionThroughTheTree) {
  Write("keep.txt");
  Write("a.rzp");
  Write("B.RZP");
  Write("noext");
  Write("sub/c.Rzp");
  Write("sub/deeper/d.rzp");
  Write("mixed/e.rzp");
  Write("mixed/f.txt");
  // A link into a folder outside must never lead the deletion there.
  Write("../outside-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
        "/g.rzp");
  const fs::path outside =
      folder_.parent_path() /
      ("outside-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  fs::create_directory_symlink(outside, P("link"));

  EXPECT_TRUE(DeleteFilesRecursive(folder_.u16string().c_str(), u".rzp"));
  EXPECT_TRUE(fs::exists(P("keep.txt")));
  EXPECT_TRUE(fs::exists(P("noext")));
  EXPECT_FALSE(fs::exists(P("a.rzp")));
  EXPECT_FALSE(fs::exists(P("B.RZP")));
  EXPECT_FALSE(fs::exists(P("sub")));  // emptied, so removed
  EXPECT_TRUE(fs::exists(P("mixed/f.txt")));
  EXPECT_FALSE(fs::exists(P("mixed/e.rzp")));
  EXPECT_TRUE(fs::exists(outside / "g.rzp"));
  EXPECT_TRUE(fs::is_symlink(P("link")));

  EXPECT_TRUE(DeleteFolder(folder_.u16string().c_str(), nullptr));
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_TRUE(fs::exists(outside / "g.rzp"));
  EXPECT_FALSE(DeleteFilesRecursive(folder_.u16string().c_str(), nullptr));
}

TEST_F(GuestFiles, MoveFolderContentsMergesAndReplaces) {
  Write("src/one", "new one");
  Write("src/sub/two", "two");
  Write("src/sub/three", "new three");
  Write("dst/sub/three", "old three");
  Write("dst/sub/other", "other");
  EXPECT_TRUE(MoveFolderContents(W("src").c_str(), W("dst").c_str()));
  EXPECT_EQ(Read(P("dst/one")), "new one");
  EXPECT_EQ(Read(P("dst/sub/two")), "two");
  EXPECT_EQ(Read(P("dst/sub/three")), "new three");
  EXPECT_EQ(Read(P("dst/sub/other")), "other");
  EXPECT_TRUE(fs::is_directory(P("src")));
  EXPECT_TRUE(fs::is_empty(P("src")));

  Write("src2/x", "x");
  EXPECT_TRUE(MoveFolderContents(W("src2").c_str(), W("made/below").c_str()));
  EXPECT_EQ(Read(P("made/below/x")), "x");

  // A file where a folder of that name waits: it stays where it was.
  Write("src3/clash", "file");
  Write("dst3/clash/inner", "inner");
  EXPECT_FALSE(MoveFolderContents(W("src3").c_str(), W("dst3").c_str()));
  EXPECT_EQ(Read(P("src3/clash")), "file");
  EXPECT_EQ(Read(P("dst3/clash/inner")), "inner");
}

TEST_F(GuestFiles, MoveAndCopyGiveTheWindowsError) {
  Write("a", "A");
  DWORD error = 99;
  EXPECT_TRUE(CopyPath(W("a").c_str(), W("b").c_str(), &error, true));
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(CopyPath(W("a").c_str(), W("b").c_str(), &error, true));
  EXPECT_EQ(error, ERROR_FILE_EXISTS);
  EXPECT_TRUE(CopyPath(W("a").c_str(), W("b").c_str(), nullptr, false));
  EXPECT_TRUE(MovePath(W("b").c_str(), W("c").c_str(), &error));
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(MovePath(W("b").c_str(), W("d").c_str(), &error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteFileQuiet(W("c").c_str()), 0u);
  EXPECT_EQ(DeleteFileQuiet(W("c").c_str()), ERROR_FILE_NOT_FOUND);
}

TEST_F(GuestFiles, FileTimesCompareAndCopy) {
  Write("old");
  Write("new");
  const auto now = fs::last_write_time(P("new"));
  fs::last_write_time(P("old"), now - std::chrono::hours(1));
  EXPECT_EQ(CompareFileTimes(W("old").c_str(), W("new").c_str()), -1);
  EXPECT_EQ(CompareFileTimes(W("new").c_str(), W("old").c_str()), 1);
  EXPECT_EQ(CompareFileTimes(W("new").c_str(), W("new").c_str()), 0);
  EXPECT_EQ(CompareFileTimes(W("none").c_str(), W("new").c_str()), -2);
  EXPECT_EQ(CompareFileTimes(W("new").c_str(), W("none").c_str()), 2);

  EXPECT_TRUE(CopyFileTimes(W("old").c_str(), W("new").c_str()));
  // Equal to the system's 100-nanosecond unit.
  const auto difference = fs::last_write_time(P("old")) - fs::last_write_time(P("new"));
  EXPECT_GE(difference, std::chrono::nanoseconds(0));
  EXPECT_LT(difference, std::chrono::nanoseconds(100));
  EXPECT_EQ(CompareFileTimes(W("old").c_str(), W("new").c_str()), 0);
  EXPECT_FALSE(CopyFileTimes(W("none").c_str(), W("new").c_str()));
}

TEST_F(GuestFiles, HasSubfolderSeesFoldersOnly) {
  Write("files/a");
  EXPECT_FALSE(HasSubfolder(W("files").c_str()));
  fs::create_directory(P("files/sub"));
  EXPECT_TRUE(HasSubfolder(W("files").c_str()));
  fs::create_directory(P("linked"));
  fs::create_directory_symlink(P("files"), P("linked/to"));
  EXPECT_TRUE(HasSubfolder(W("linked").c_str()));
  EXPECT_FALSE(HasSubfolder(W("none").c_str()));
}

TEST(MakeValidFileName, ReplacesTheCharactersWindowsForbids) {
  struct Case {
    const char16_t* text;
    WCHAR replacement;
    bool keepDots;
    std::size_t capacity;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"a\"b*c/d:e<f>g?h\\i|j.k", u'_', false, 64, u"a_b_c_d_e_f_g_h_i_j_k"},
      {u"host.example.com", u'_', true, 64, u"host.example.com"},
      {u"a:b", 0, false, 64, u"a#3Ab"},
      {u"x.y", 0, false, 64, u"x#2Ey"},
      {u"\u2603*", 0, true, 64, u"\u2603#2A"},
      // The copy stops where the next character or its "#XX" form leaves no room.
      {u"abcdef", u'_', false, 4, u"abc"},
      {u"ab:c", 0, false, 5, u"ab"},
      {u"ab:c", 0, false, 6, u"ab#3A"},
      {u"", u'_', false, 8, u""},
  };
  for (const Case& c : cases) {
    const std::u16string text = c.text;
    std::vector<WCHAR> out(c.capacity, u'@');
    const std::size_t n =
        MakeValidFileName(text.c_str(), text.size(), out.data(), c.capacity, c.replacement,
                          c.keepDots);
    EXPECT_EQ(std::u16string(out.data()), c.expected);
    EXPECT_EQ(n, std::u16string(c.expected).size());
  }
}

TEST(MakeValidFileName, InPlaceWithTheLongerFormLosesNothing) {
  WCHAR text[32] = u"a:b:c";
  MakeValidFileName(text, 5, text, 32, 0, false);
  EXPECT_EQ(std::u16string(text), u"a#3Ab#3Ac");
  EXPECT_EQ(Wide(MakeValidFileNameString(KxString(u"a*b.c"), 0, true)), u"a#2Ab.c");
  EXPECT_EQ(Wide(MakeValidFileNameString(KxString(u"***"), 0, true)), u"#2A#2A#2A");
  EXPECT_TRUE(MakeValidFileNameString(KxString(), u'_', true).IsEmpty());
}

TEST_F(GuestFiles, UniqueFileNamesForSavedConnections) {
  WCHAR name[MAX_PATH];
  ASSERT_TRUE(MakeUniqueFileName(folder_.u16string().c_str(), u"", name));
  EXPECT_EQ(std::u16string(name), W("Host.rzp"));
  Write("Host.rzp");
  ASSERT_TRUE(MakeUniqueFileName((folder_.u16string() + u"/").c_str(), nullptr, name));
  EXPECT_EQ(std::u16string(name), W("Host_001.rzp"));

  ASSERT_TRUE(MakeUniqueFileName(folder_.u16string().c_str(), u"srv:1/a.b", name));
  EXPECT_EQ(std::u16string(name), W("srv_1_a_b.rzp"));

  for (int i = 1; i <= 999; ++i) {
    char n[32];
    std::snprintf(n, sizeof n, "Host_%03d.rzp", i);
    Write(n);
  }
  EXPECT_FALSE(MakeUniqueFileName(folder_.u16string().c_str(), u"", name));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  // "/" + 252 + "/" + "h" + "_000.rzp" reaches MAX_PATH.
  const std::u16string longFolder = u"/" + std::u16string(252, u'f');
  EXPECT_FALSE(MakeUniqueFileName(longFolder.c_str(), u"h", name));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(GuestFiles, TemporaryFileNameIsANewFileInTheTemporaryFolder) {
  const char* saved = std::getenv("TEMP");
  const std::string keep = saved ? saved : "";
  setenv("TEMP", folder_.c_str(), 1);
  const KxString first = MakeTempFileNameString();
  const KxString second = MakeTempFileNameString();
  if (saved) setenv("TEMP", keep.c_str(), 1);
  else unsetenv("TEMP");

  ASSERT_FALSE(first.IsEmpty());
  const fs::path a(std::u16string(first.GetWide()));
  EXPECT_EQ(a.parent_path(), folder_);
  EXPECT_EQ(a.filename().string().rfind("PGR", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(a));
  EXPECT_NE(Wide(first), Wide(second));
}

TEST(UnexpandEnvironmentPath, LongestValueFirstAndOnlyAtAFolderBoundary) {
  // The block as the system gives it: "NAME=value" texts and an empty one at the end.
  const std::u16string block = std::u16string(u"=C:=/ignored\0", 13) +
                               std::u16string(u"SYSTEMROOT=/win\0", 16) +
                               std::u16string(u"HOME=/home/bob\0", 15) +
                               std::u16string(u"WINDIR=/win\0", 12) +
                               std::u16string(u"DATA=/home/bob/data\0", 20) +
                               std::u16string(u"PWD=/home/bob/work\0", 19) +
                               std::u16string(u"TMPDIR=/tmp/\0", 13) +
                               std::u16string(u"EMPTY=\0", 7) + std::u16string(1, u'\0');
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"/home/bob/data/x.rzp", u"%DATA%/x.rzp"},
      {u"/home/bob/docs", u"%HOME%/docs"},
      {u"/home/bob", u"%HOME%"},
      {u"/home/bobby/x", u"/home/bobby/x"},
      {u"/win/system", u"%WINDIR%/system"},
      {u"/home/bob/work/x", u"%HOME%/work/x"},  // never the current folder
      {u"/tmp/file", u"%TMPDIR%file"},
      {u"/HOME/BOB/x", u"/HOME/BOB/x"},  // paths tell case apart here
      {u"/ignored/x", u"/ignored/x"},
      {u"", u""},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(Wide(KxUnexpandPath(path, block.c_str())), expected) << Wide(KxString(path)).size();
  }
}

TEST(UnexpandEnvironmentPath, UsesTheProcessEnvironment) {
  setenv("PGR_UNEXPAND_TEST", "/pgr/unexpand/test/folder", 1);
  EXPECT_EQ(Wide(UnexpandEnvironmentPath(u"/pgr/unexpand/test/folder/file")),
            u"%PGR_UNEXPAND_TEST%/file");
  unsetenv("PGR_UNEXPAND_TEST");
}

TEST(UrlDecodeText, PercentEscapesBecomeTheirBytes) {
  const std::pair<const char*, const char16_t*> cases[] = {
      {"a%20b", u"a b"},
      {"%C3%A9t%c3%a9", u"\u00e9t\u00e9"},
      {"caf%E9", u"caf\u00e9"},  // a Latin byte, read in the "ANSI" code page
      {"100%", u"100%"},
      {"%zz%4", u"%zz%4"},
      {"plain", u"plain"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Wide(UrlDecodeText(KxString(text, true))), expected) << text;
  }
  EXPECT_TRUE(UrlDecodeText(KxString()).IsEmpty());
}

TEST(PadVersionText, NumbersBecomeSortableText) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"1.2.3.4", u"001.002.003.004"},
      {u"15.10", u"015.010.000.000"},
      {u"1.2.3.4.5", u"001.002.003.004"},
      {u"12345.1", u"12345.001.000.000"},
      {u"2.0beta", u"002.000.000.000"},
      {u"", u"000.000.000.000"},
      {u"x", u"000.000.000.000"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Wide(PadVersionText(text)), expected);
  }
  EXPECT_LT(Wide(PadVersionText(u"9.1")), Wide(PadVersionText(u"10.0")));
}

// ---------------------------------------------------------------------------------------
// Registry

constexpr const char16_t* kKey = u"Software\\Pelgar\\GuestTest";

class GuestRegistry : public ::testing::Test {
 protected:
  void TearDown() override { DeleteRegistryTree(u"Software\\Pelgar"); }
};

TEST_F(GuestRegistry, StringsRoundTripInEveryStringType) {
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, kKey, u"Name", u"v\u00e4lue"));
  WCHAR buffer[64];
  ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, kKey, u"Name", buffer, sizeof buffer, false));
  EXPECT_EQ(std::u16string(buffer), u"v\u00e4lue");

  HKEY key = RegOpenKeyHelper(HKEY_CURRENT_USER, kKey, KEY_SET_VALUE, false);
  ASSERT_NE(key, nullptr);
  const char16_t expand[] = u"%HOME%\\x";
  const char16_t multi[] = u"first\0second\0";
  const char16_t unterminated[] = {u'a', u'b'};
  RegSetValueExW(key, u"Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand),
                 sizeof expand);
  RegSetValueExW(key, u"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi),
                 sizeof multi);
  RegSetValueExW(key, u"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated),
                 sizeof unterminated);
  const DWORD number = 5;
  RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  RegCloseKey(key);

  ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, kKey, u"Expand", buffer, sizeof buffer, true));
  EXPECT_EQ(std::u16string(buffer), u"%HOME%\\x");
  ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, kKey, u"Multi", buffer, sizeof buffer, false));
  EXPECT_EQ(std::u16string(buffer), u"first");
  ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, kKey, u"Bare", buffer, sizeof buffer, false));
  EXPECT_EQ(std::u16string(buffer), u"ab");

  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, kKey, u"Number", buffer, sizeof buffer, false));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, kKey, u"Name", buffer, 8, false));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, kKey, u"Name", buffer, 12, false));  // exact fit
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, kKey, u"Name", buffer, 1, false));
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, kKey, u"Missing", buffer, sizeof buffer, false));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(GuestRegistry, DwordsOfEitherByteOrder) {
  ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, kKey, u"Little", 0x12345678));
  HKEY key = RegOpenKeyHelper(HKEY_CURRENT_USER, kKey, KEY_SET_VALUE, false);
  ASSERT_NE(key, nullptr);
  const BYTE big[] = {0x12, 0x34, 0x56, 0x78};
  RegSetValueExW(key, u"Big", 0, REG_DWORD_BIG_ENDIAN, big, 4);
  RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"1"), 4);
  RegCloseKey(key);

  DWORD value = 0;
  ASSERT_TRUE(RegReadDword(HKEY_CURRENT_USER, kKey, u"Little", &value, false));
  EXPECT_EQ(value, 0x12345678u);
  value = 0;
  ASSERT_TRUE(RegReadDword(HKEY_CURRENT_USER, kKey, u"Big", &value, true));
  EXPECT_EQ(value, 0x12345678u);
  value = 7;
  EXPECT_FALSE(RegReadDword(HKEY_CURRENT_USER, kKey, u"Text", &value, false));
  EXPECT_FALSE(RegReadDword(HKEY_CURRENT_USER, kKey, u"Missing", &value, false));
  EXPECT_EQ(value, 7u);
}

TEST_F(GuestRegistry, KeysAreMadeAndDeletedWithTheirSubkeys) {
  EXPECT_TRUE(EnsureRegistryKey(kKey));
  EXPECT_TRUE(EnsureRegistryKey(kKey));
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, u"Software\\Pelgar\\GuestTest\\A\\B", u"v", u"1"));
  ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, u"Software\\Pelgar\\GuestTest\\C", u"v", 1));

  EXPECT_TRUE(DeleteRegistryTree(kKey));
  HKEY gone = RegOpenKeyHelper(HKEY_CURRENT_USER, kKey, 0, false);
  EXPECT_EQ(gone, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(DeleteRegistryTree(kKey));  // not there: nothing to do
}

TEST_F(GuestRegistry, CloseMultiWindowOnSuccessSwitch) {
  bool on = true;
  EXPECT_FALSE(GetCloseMultiWindowOnSuccess(kKey, &on));
  EXPECT_TRUE(SetCloseMultiWindowOnSuccess(kKey, true));
  ASSERT_TRUE(GetCloseMultiWindowOnSuccess(kKey, &on));
  EXPECT_TRUE(on);
  EXPECT_TRUE(SetCloseMultiWindowOnSuccess(kKey, false));
  ASSERT_TRUE(GetCloseMultiWindowOnSuccess(kKey, &on));
  EXPECT_FALSE(on);
  DWORD raw = 9;
  ASSERT_TRUE(RegReadDword(HKEY_CURRENT_USER, kKey, u"CloseMultiWindowOnSuccess", &raw, false));
  EXPECT_EQ(raw, 0u);
}

TEST_F(GuestRegistry, MissingArgumentsSetTheirErrors) {
  EXPECT_EQ(RegOpenKeyHelper(nullptr, kKey, 0, true), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_UNIDENTIFIED_ERROR);
  EXPECT_EQ(RegOpenKeyHelper(HKEY_CURRENT_USER, nullptr, 0, true), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(RegWriteString(HKEY_CURRENT_USER, kKey, u"v", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(RegWriteDword(nullptr, kKey, u"v", 1));
  EXPECT_EQ(GetLastError(), ERROR_UNIDENTIFIED_ERROR);
}

// ---------------------------------------------------------------------------------------
// Single instance

TEST(SingleInstance, FirstInstanceKeepsTheLockLaterOnesSeeIt) {
  HANDLE mine = nullptr;
  ASSERT_FALSE(IsAnotherInstanceRunning(&mine));
  ASSERT_NE(mine, nullptr);
  HANDLE other = reinterpret_cast<HANDLE>(1);
  EXPECT_TRUE(IsAnotherInstanceRunning(&other));
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(IsAnotherInstanceRunning(nullptr));
  CloseHandle(mine);
  EXPECT_FALSE(IsAnotherInstanceRunning(nullptr));  // a test only: nothing kept
  EXPECT_FALSE(IsAnotherInstanceRunning(&mine));
  CloseHandle(mine);
}

struct PollSettings {
  PollSettings(DWORD tries, DWORD pause) { KxSetInstancePollForTest(tries, pause); }
  ~PollSettings() { KxSetInstancePollForTest(0, 0); }
};

TEST(SingleInstance, AloneTheProgramLooksForNoWindow) {
  FakeDesktop desktop;
  InstalledDesktop installed(&desktop);
  HANDLE mine = nullptr;
  EXPECT_EQ(FindRunningInstanceWindow(&mine), nullptr);
  EXPECT_NE(mine, nullptr);
  EXPECT_EQ(desktop.finds, 0);
  CloseHandle(mine);
}

TEST(SingleInstance, LooksForTheRunningWindowUntilItAppearsOrTheTriesEnd) {
  HANDLE first = nullptr;
  ASSERT_FALSE(IsAnotherInstanceRunning(&first));
  PollSettings settings(5, 10);
  FakeDesktop desktop;
  InstalledDesktop installed(&desktop);

  desktop.finder = [](int n) { return n == 3 ? FakeWindow(44) : nullptr; };
  HANDLE mine = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(FindRunningInstanceWindow(&mine), FakeWindow(44));
  EXPECT_EQ(mine, nullptr);
  EXPECT_EQ(desktop.finds, 3);

  desktop.finds = 0;
  desktop.finder = nullptr;
  EXPECT_EQ(FindRunningInstanceWindow(&mine), nullptr);
  EXPECT_EQ(desktop.finds, 5);
  CloseHandle(first);
}

// The pauses between the looks are the layer's waits: a thread with a wait hook (the GUI
// thread) keeps serving what other threads send it.
using QueueHook = pgr::test::WorkQueueHook;

TEST(SingleInstance, PausesKeepServingTheWaitingThread) {
  HANDLE first = nullptr;
  ASSERT_FALSE(IsAnotherInstanceRunning(&first));
  PollSettings settings(100, 50);
  FakeDesktop desktop;
  InstalledDesktop installed(&desktop);
  QueueHook hook;
  pgr::sys::WaitHook* previous = pgr::sys::SetThreadWaitHook(&hook);
  pgr::sys::ThreadWaker* waker = pgr::sys::CurrentThreadWaker();
  const DWORD self = GetCurrentThreadId();
  std::atomic<DWORD> servedOn{0};
  std::thread other;

  desktop.finder = [&](int n) -> HWND {
    if (n == 1) {
      // Another thread sends work to this one while it pauses.
      other = std::thread([&] {
        hook.Queue([&] { servedOn.store(GetCurrentThreadId()); });
        pgr::sys::WakeWaitingThread(waker);
      });
      return nullptr;
    }
    return servedOn.load() == self ? FakeWindow(7) : nullptr;
  };
  HANDLE mine = nullptr;
  // The work is served during a pause; the look after it finds the window.
  EXPECT_EQ(FindRunningInstanceWindow(&mine), FakeWindow(7));
  other.join();
  EXPECT_EQ(servedOn.load(), self);
  pgr::sys::SetThreadWaitHook(previous);
  CloseHandle(first);
}

// The intended wiring: the window layer's desktop finds the main window of an instance
// in another process through the instance channel.
class ChannelDesktop : public FakeDesktop {
 public:
  HWND FindTopLevelWindow(const WCHAR* className) override {
    EXPECT_EQ(std::u16string(className), kGuestWindowClass);
    ++finds;
    return pgr::sys::IsInstanceListening(kGuestInstanceName) ? FakeWindow(99) : nullptr;
  }
};

// The running instance of FindsTheInstanceOfAnotherProcess: this test program started
// again with this test alone. In a normal run it has nothing to do.
TEST(GuestInstanceHelper, RunningInstance) {
  const char* runtime = std::getenv("PGR_TEST_GUEST_RUNTIME");
  if (!runtime) GTEST_SKIP() << "runs only as a helper process";
  pgr::sys::SetFolderOverride(pgr::sys::Folder::Runtime, runtime);
  HANDLE lock = nullptr;
  ASSERT_FALSE(IsAnotherInstanceRunning(&lock));
  ASSERT_NE(lock, nullptr);
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(pgr::sys::StartInstanceListener(
      lock, [quit](DWORD message, const std::vector<BYTE>&, pgr::sys::InstanceDelivery) {
        if (message == 1) SetEvent(quit);
        return 0;
      }));
  EXPECT_EQ(WaitForSingleObject(quit, kLong), WAIT_OBJECT_0);
  CloseHandle(lock);
  CloseHandle(quit);
}

TEST(SingleInstance, FindsTheInstanceOfAnotherProcess) {
  setenv("PGR_TEST_GUEST_RUNTIME", pgr::sys::ProductFolder(pgr::sys::Folder::Runtime).c_str(), 1);
  const std::u16string self = fs::read_symlink("/proc/self/exe").u16string();
  HANDLE running = pgr::sys::StartProcess(
      {self, u"--gtest_filter=GuestInstanceHelper.RunningInstance", u"--gtest_brief=1"});
  unsetenv("PGR_TEST_GUEST_RUNTIME");
  ASSERT_NE(running, nullptr);

  // Until it listens it may not hold the lock yet; asking for the lock here would take it.
  HANDLE pause = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int i = 0; i < 1000 && !pgr::sys::IsInstanceListening(kGuestInstanceName); ++i) {
    WaitForSingleObject(pause, 10);
  }
  CloseHandle(pause);

  PollSettings settings(5, 20);
  ChannelDesktop desktop;
  InstalledDesktop installed(&desktop);
  HANDLE mine = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(FindRunningInstanceWindow(&mine), FakeWindow(99));
  EXPECT_EQ(mine, nullptr);

  EXPECT_TRUE(pgr::sys::PostToRunningInstance(kGuestInstanceName, 1, nullptr, 0, kLong));
  EXPECT_EQ(WaitForSingleObject(running, kLong), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(running, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(running);
}

// ---------------------------------------------------------------------------------------
// Date and time

struct LocaleSetting {
  explicit LocaleSetting(const char* name) { KxSetDateTimeLocaleForTest(name); }
  ~LocaleSetting() { KxSetDateTimeLocaleForTest(nullptr); }
};

struct DateCase {
  const char16_t* text;
  bool withTime;
  bool withSeconds;
  const char16_t* expected;
};

void CheckDates(const DateCase* begin, const DateCase* end) {
  for (const DateCase* c = begin; c != end; ++c) {
    WCHAR out[100] = u"junk";
    const bool made = FormatDateTimeText(c->text, out, 100, c->withTime, c->withSeconds);
    EXPECT_EQ(made, *c->expected != 0) << std::string(c->text, c->text + 10);
    EXPECT_EQ(std::u16string(out), c->expected);
  }
}

TEST(FormatDateTimeText, ReadsTheTextAndWritesTheLocaleForms) {
  LocaleSetting c("C");  // "%m/%d/%y" and "%H:%M:%S"
  const DateCase cases[] = {
      {u"2024-05-01T13:45:07", true, false, u"05/01/24, 13:45"},
      {u"2024-05-01T13:45:07", true, true, u"05/01/24, 13:45:07"},
      {u"2024-05-01T13:45:07", false, false, u"05/01/24"},
      {u"2024-05-01,13:45:07.250+02:00", true, false, u"05/01/24, 13:45 +02:00"},
      {u"2024-05-01T13-45-07-05:00", true, true, u"05/01/24, 13:45:07 -05:00"},
      {u"2024-05-01", true, false, u"05/01/24, 00:00"},
      // A duration: the day count, then the time.
      {u"0-0-3T04:05:06", true, true, u"003, 04:05:06"},
      {u"0000-00-012", false, false, u"012, "},
      {u"2024-02-30", false, false, u""},
      {u"2024-13-01", false, false, u""},
      {u"2024-05-01T25:00:00", true, false, u""},
      {u"yesterday", false, false, u""},
      {u"", true, true, u""},
  };
  CheckDates(std::begin(cases), std::end(cases));
}

TEST(FormatDateTimeText, TwoDigitYearsAndTheUsersFormat) {
  if (locale_t l = newlocale(LC_TIME_MASK, "en_US.UTF-8", nullptr)) {
    freelocale(l);
  } else {
    GTEST_SKIP() << "en_US.UTF-8 is not installed";
  }
  LocaleSetting us("en_US.UTF-8");  // "%m/%d/%Y" and "%I:%M:%S %p"
  const DateCase cases[] = {
      {u"24-05-01T13:45:07", true, false, u"05/01/2024, 01:45 PM"},
      {u"85-05-01T13:45:07+02:00", true, true, u"05/01/1985, 01:45:07 PM +02:00"},
      {u"59-12-31", false, false, u"12/31/2059"},
      {u"60-01-01", false, false, u"01/01/1960"},
      {u"0-05-01", false, false, u"05/01/2000"},
      {u"1999-05-01", false, false, u"05/01/1999"},
  };
  CheckDates(std::begin(cases), std::end(cases));
}

TEST(FormatNowForFileName, IsTheLocalTimeInAFileNameForm) {
  WCHAR buffer[100];
  const std::time_t before = std::time(nullptr);
  FormatNowForFileName(buffer);
  const std::u16string text = buffer;
  ASSERT_EQ(text.size(), 19u);
  for (std::size_t i : {4u, 7u, 13u, 16u}) EXPECT_EQ(text[i], u'-') << i;
  EXPECT_EQ(text[10], u'T');
  std::tm local{};
  localtime_r(&before, &local);
  char year[16];
  std::snprintf(year, sizeof year, "%04d", local.tm_year + 1900);
  EXPECT_EQ(text.substr(0, 4), std::u16string(year, year + 4));
}

TEST(GetLanguageName, NativeNamesAndTheSortSuffix) {
  const std::pair<DWORD, const char16_t*> cases[] = {
      {0x0407, u"Deutsch"},       {0x0807, u"Deutsch"},          {0x0409, u"English"},
      {0x040C, u"français"},      {0x0411, u"日本語"},           {0x0804, u"中文(简体)"},
      {0x0404, u"中文(繁體)"},    {0x041A, u"hrvatski"},         {0x081A, u"srpski"},
      {0x0C1A, u"српски"},        {0x0814, u"norsk (nynorsk)"},  {0x00010407, u"Deutsch 0001"},
      {0x0000, u""},              {0x007F, u""},
  };
  for (const auto& [id, expected] : cases) {
    WCHAR buffer[64] = u"junk";
    EXPECT_EQ(GetLanguageName(id, buffer, 64), *expected != 0) << std::hex << id;
    EXPECT_EQ(std::u16string(buffer), expected) << std::hex << id;
  }
}

// ---------------------------------------------------------------------------------------
// Small text helpers

TEST(TextHelpers, DashedDigitCodes) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"123-456-789", true}, {u"000-000-000", true}, {u"123-456-7890", false},
      {u"123-456-78", false}, {u"1234-56-789", false}, {u"12a-456-789", false},
      {u"123 456 789", false}, {u"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsDashedDigitCode(text), expected);
  EXPECT_FALSE(IsDashedDigitCode(nullptr));
}

TEST(TextHelpers, SplitFromTo) {
  struct Case {
    const char16_t* text;
    bool split;
    const char16_t* from;
    const char16_t* to;
  };
  const Case cases[] = {
      {u"alice:to:bob", true, u"alice", u"bob"},
      {u"a:to:b", false, u"", u"a:to:b"},         // not longer than 6
      {u":to:bobby", false, u"", u":to:bobby"},   // not after the first character
      {u"alice:to:", false, u"", u"alice:to:"},   // nothing after it
      {u"a:to:b:to:c", true, u"a", u"b:to:c"},
      {u"plain text", false, u"", u"plain text"},
  };
  for (const Case& c : cases) {
    KxString from(u"old"), to(u"old");
    EXPECT_EQ(SplitFromTo(c.text, &from, &to), c.split);
    EXPECT_EQ(IsFromToText(c.text), c.split);
    EXPECT_EQ(Wide(from), c.from);
    EXPECT_EQ(Wide(to), c.to);
  }
}

TEST(TextHelpers, HexDigitsBothWays) {
  EXPECT_EQ(std::u16string(ByteToHex(0x00).data()), u"00");
  EXPECT_EQ(std::u16string(ByteToHex(0xA5).data()), u"A5");
  EXPECT_EQ(std::u16string(ByteToHex(0xFF).data()), u"FF");
  for (unsigned v = 0; v < 16; ++v) EXPECT_EQ(HexDigitValue(HexDigit(v)), v);
  EXPECT_EQ(HexDigitValue(u'a'), 16u);
  EXPECT_EQ(HexDigitValue(u'G'), 16u);
  EXPECT_EQ(HexDigitValue(u'/'), 16u);
  EXPECT_EQ(HexDigitValue(u':'), 16u);
}

TEST(TextHelpers, NameCharacters) {
  const std::string refused = "/:;<=>?@[\\]^`{|}~\x7F";
  for (int c = 0; c < 256; ++c) {
    const bool expected = refused.find(static_cast<char>(c)) == std::string::npos;
    EXPECT_EQ(IsNameCharacter(static_cast<BYTE>(c)), expected) << c;
  }
}

TEST(Random, TheRunTimeSequenceOfFifteenBitValues) {
  // A fresh thread starts with seed 1, as the C run-time does.
  std::vector<int> first;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) first.push_back(Random15Bits());
  }).join();
  EXPECT_EQ(first, (std::vector<int>{41, 18467, 6334}));
  SeedRandomFromTime();
  for (int i = 0; i < 1000; ++i) {
    const int v = Random15Bits();
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 0x7FFF);
    const int f = Random4Bits();
    EXPECT_GE(f, 0);
    EXPECT_LE(f, 0xF);
  }
}

TEST_F(GuestFiles, OpenH264LibraryInTheFolder) {
  EXPECT_FALSE(KxOpenH264PresentIn(folder_.u16string().c_str()));
  Write(kOpenH264LibraryName);
  EXPECT_TRUE(KxOpenH264PresentIn(folder_.u16string().c_str()));
}

TEST_F(GuestFiles, DebugWriterAppends) {
  {
    KxDebug debug(W("debug.txt").c_str());
    EXPECT_TRUE(debug.Write("one\n"));
    EXPECT_EQ(Read(P("debug.txt")), "one\n");  // flushed and closed at once
    EXPECT_TRUE(debug.Printf("%s %d\n", "two", 2));
    EXPECT_TRUE(debug.Write(u"dr\u00e9i\n"));
  }
  EXPECT_EQ(Read(P("debug.txt")), "one\ntwo 2\ndr\xC3\xA9i\n");
  {
    KxDebug debug(W("kept.txt").c_str(), true);
    EXPECT_TRUE(debug.Printf("%s", std::string(5000, 'x').c_str()));
    EXPECT_EQ(Read(P("kept.txt")).size(), 4095u);  // cut to 4096 with the terminator
  }
  KxDebug nowhere(W("none/debug.txt").c_str());
  EXPECT_FALSE(nowhere.Write("x"));
}

}  // namespace
