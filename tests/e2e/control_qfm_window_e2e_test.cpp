// The file manager window as a container meets it: a file-transfer session with the test
// Host's files role opens the window on the GUI thread, the Guest's pane lists its home,
// the Host's pane its C: drive; a copy both ways lands on the other side whole, and
// closing the window ends the file transfer with the window's final folders.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "control_window_container.h"
#include "files_control.h"
#include "files_host_paths.h"
#include "password_login_script.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_types.h"
#include "products/control/com/com_events.h"
#include "support/test_env.h"
#include "support/ui_screens.h"
// Last: Qt's keyword macros must not reach the platform's headers.
#include "platform/ui/ui_qt.h"

namespace pgr::testcontainer {
namespace {

namespace fs = std::filesystem;
namespace Ev = QRavix::UI::EventId;
using namespace std::chrono_literals;

constexpr char kQfmWindowPassword[] = "Qfm-W1ndow!";
constexpr int kQfmLists[] = {4900, 4902};
constexpr int kQfmPaths[] = {4908, 4912};

BOOL QfmWindowFind(HWND window, LPARAM found) {
  WCHAR text[300] = {};
  GetWindowTextW(window, text, 300);
  const std::u16string title(text);
  const std::u16string tail = u" - Pelgar File Manager";
  if (title.size() >= tail.size() && title.compare(title.size() - tail.size(), tail.size(), tail) == 0) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

std::vector<std::string> QfmWindowE2eRows(HWND window, int pane) {
  HWND list = GetDlgItem(window, kQfmLists[pane]);
  std::vector<std::string> rows;
  const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    std::string name;
    for (int column : {0, 1}) {
      WCHAR text[400] = {};
      LVITEMW item{};
      item.iSubItem = column;
      item.pszText = text;
      item.cchTextMax = 400;
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      std::string part;
      for (const WCHAR* c = text; *c != 0; ++c) part += static_cast<char>(*c);
      if (column == 0) name = part;
      else if (!part.empty() && part != "<DIR>") name += "." + part;
    }
    rows.push_back(name);
  }
  return rows;
}

bool QfmWindowE2eHas(HWND window, int pane, const std::string& name) {
  const std::vector<std::string> rows = QfmWindowE2eRows(window, pane);
  return std::find(rows.begin(), rows.end(), name) != rows.end();
}

std::string QfmWindowE2eJoin(HWND window, int pane) {
  std::string out = "rows:";
  for (const std::string& row : QfmWindowE2eRows(window, pane)) out += " " + row;
  return out;
}

class ControlQfmWindow : public ControlWindowContainer {
 protected:
  ControlQfmWindow() : ControlWindowContainer(kScreenWidth, kScreenHeight) {}

  void TearDown() override {
    for (const auto& [name, value] : savedXdg_) {
      if (value.empty()) unsetenv(name.c_str());
      else setenv(name.c_str(), value.c_str(), 1);
    }
    if (!filesControl_.empty()) {
      std::string answer, error;
      pgr_testhost::files::FilesControlRequest(filesControl_, "{\"end\": true}", &answer, &error);
    }
    ControlWindowContainer::TearDown();
  }

  std::string Events() {
    std::string out;
    for (const RecordedEvent& e : container_.Sink()->Events()) out += "  " + Describe(e) + "\n";
    return out;
  }

  // Goes to a folder as the path combo's edit does when it loses the focus.
  void GoTo(int pane, const std::string& path) {
    HWND combo = GetDlgItem(window_, kQfmPaths[pane]);
    const std::u16string wide(path.begin(), path.end());
    SetWindowTextW(combo, wide.c_str());
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(kQfmPaths[pane], CBN_KILLFOCUS), reinterpret_cast<LPARAM>(combo));
  }

  void Select(int pane, const std::string& name) {
    HWND list = GetDlgItem(window_, kQfmLists[pane]);
    SetFocus(list);
    const std::vector<std::string> rows = QfmWindowE2eRows(window_, pane);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      LVITEMW state{};
      state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      state.state = rows[i] == name ? state.stateMask : 0;
      SendMessageW(list, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&state));
    }
  }

  std::string filesControl_;
  fs::path root_;
  HWND window_ = nullptr;
  std::vector<std::pair<std::string, std::string>> savedXdg_;
};

TEST_F(ControlQfmWindow, AFileTransferSessionOpensTheWindowAndCopiesBothWays) {
  std::string first;
  ASSERT_TRUE(host_.Start(pgr::e2e::PasswordLoginScript("QFMWIN", kQfmWindowPassword,
                                                        "features=0x80024B40 ex=0x80001000 ex2=0x80070C00") +
                              "serve files ms=600000\n",
                          &first))
      << first;
  ASSERT_NO_FATAL_FAILURE(AimAtHost());
  container_.Sink()->AnswerHandled(Ev::OnLoginPassword, true);
  ASSERT_EQ(CallLong(u"Open", {}), 0);
  ASSERT_EQ(CallLong(u"BeginSession", {LongArg(2)}), 0);
  ASSERT_TRUE(Pump([&] { return Seen(Ev::OnLoginPassword); })) << Events() << host_.Transcript();
  const std::u16string password(kQfmWindowPassword, kQfmWindowPassword + sizeof kQfmWindowPassword - 1);
  EXPECT_EQ(CallLong(u"SendLoginPassword", {TextArg(password)}), 0);
  ASSERT_TRUE(host_.WaitFor("NOTE files root=", 30000)) << host_.Transcript();
  for (const std::string& l : host_.lines()) {
    if (l.rfind("NOTE files", 0) != 0) continue;
    root_ = pgr::e2e::FilesNoteField(l, "root");
    filesControl_ = pgr::e2e::FilesNoteField(l, "control");
  }
  fs::create_directories(pgr::e2e::FilesHostReal(root_, "C:\\Box"));
  const fs::path guest = pgr::test::TestHome() / "qfm-window-e2e";
  fs::create_directories(guest);
  {
    std::mt19937 random(23);
    std::string data(150000, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::ofstream(guest / "up.bin", std::ios::binary) << data;
    std::ofstream(pgr::e2e::FilesHostReal(root_, "C:\\Box\\down.txt"), std::ios::binary) << "from the Host\n";
  }

  ASSERT_TRUE(Pump([&] { return Seen(Ev::OnSessionStarted); })) << Events() << host_.Transcript();
  ASSERT_TRUE(Pump([&] {
    EnumWindows(&QfmWindowFind, reinterpret_cast<LPARAM>(&window_));
    return window_ != nullptr;
  })) << Events();
  // With no start folders: pane 0 the root of the Guest's system drive, pane 1 the Host's
  // C: with its folders.
  ASSERT_TRUE(Pump([&] { return QfmWindowE2eHas(window_, 0, "usr"); })) << QfmWindowE2eJoin(window_, 0);
  ASSERT_TRUE(Pump([&] { return QfmWindowE2eHas(window_, 1, "Box"); })) << QfmWindowE2eJoin(window_, 1);
  pgr::test::SaveScreen(pgr::ui::WidgetOf(window_), "QfmWindowE2eBothPanes");

  GoTo(0, guest.string() + "/");
  GoTo(1, "C:\\Box\\");
  ASSERT_TRUE(Pump([&] { return QfmWindowE2eHas(window_, 0, "up.bin") && QfmWindowE2eHas(window_, 1, "down.txt"); }))
      << QfmWindowE2eJoin(window_, 0) << " | " << QfmWindowE2eJoin(window_, 1);

  // Up to the Host by the copy command, then the Host's file down.
  Select(0, "up.bin");
  SendMessageW(window_, WM_COMMAND, 4480, 0);
  ASSERT_TRUE(Pump([&] { return QfmWindowE2eHas(window_, 1, "up.bin"); }, 60s)) << host_.Transcript();
  EXPECT_EQ(std::system(("cmp -s '" + (guest / "up.bin").string() + "' '" +
                         pgr::e2e::FilesHostReal(root_, "C:\\Box\\up.bin").string() + "'")
                            .c_str()),
            0);
  Select(1, "down.txt");
  SendMessageW(window_, WM_COMMAND, 4480, 0);
  ASSERT_TRUE(Pump([&] { return QfmWindowE2eHas(window_, 0, "down.txt"); }, 60s)) << host_.Transcript();
  EXPECT_EQ(std::system(("diff -r '" + (guest / "down.txt").string() + "' '" +
                         pgr::e2e::FilesHostReal(root_, "C:\\Box\\down.txt").string() + "'")
                            .c_str()),
            0);

  // Open With: the Host file opens with the test XDG folder's default program, which edits
  // its local copy; the changed copy goes back to the Host and then leaves the Guest.
  const fs::path xdg = pgr::test::TestHome() / "qfm-window-xdg";
  fs::create_directories(xdg / "data" / "applications");
  fs::create_directories(xdg / "config");
  fs::create_directories(xdg / "system");
  std::error_code ignored;
  fs::create_directory_symlink("/usr/share/mime", xdg / "system" / "mime", ignored);
  const fs::path editor = xdg / "edit.sh";
  std::ofstream(editor) << "#!/bin/sh\nprintf 'edited on the Guest\\n' >> \"$1\"\n";
  fs::permissions(editor, fs::perms::owner_all);
  std::ofstream(xdg / "data" / "applications" / "qfm-edit.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=" << editor.string()
      << " %f\nMimeType=text/plain;\n";
  std::ofstream(xdg / "config" / "mimeapps.list") << "[Default Applications]\ntext/plain=qfm-edit.desktop;\n";
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"}) {
    const char* value = std::getenv(name);
    savedXdg_.push_back({name, value != nullptr ? value : ""});
  }
  setenv("XDG_DATA_HOME", (xdg / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (xdg / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", (xdg / "system").c_str(), 1);
  {
    // The Host's pane lists again after the copies; the row is there once that listing is.
    std::vector<std::string> rows;
    ASSERT_TRUE(Pump([&] {
      rows = QfmWindowE2eRows(window_, 1);
      return std::find(rows.begin(), rows.end(), "down.txt") != rows.end();
    }));
    const auto at = std::find(rows.begin(), rows.end(), "down.txt");
    NMITEMACTIVATE activate{};
    activate.hdr = {GetDlgItem(window_, kQfmLists[1]), static_cast<UINT_PTR>(kQfmLists[1]), LVN_ITEMACTIVATE};
    activate.iItem = static_cast<int>(at - rows.begin());
    SendMessageW(window_, WM_NOTIFY, static_cast<WPARAM>(kQfmLists[1]), reinterpret_cast<LPARAM>(&activate));
  }
  const fs::path hostFile = pgr::e2e::FilesHostReal(root_, "C:\\Box\\down.txt");
  auto hostText = [&] {
    std::ifstream in(hostFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(Pump([&] { return hostText() == "from the Host\nedited on the Guest\n"; }, 60s)) << hostText();
  const char* cache = std::getenv("XDG_CACHE_HOME");
  ASSERT_NE(cache, nullptr);
  const fs::path copies = fs::path(cache) / "pelgar" / "open-with";
  ASSERT_TRUE(Pump([&] { return !fs::exists(copies / "down.txt"); })) << "the copy the Host has goes";
  EXPECT_EQ(fs::status(copies).permissions() & fs::perms::all, fs::perms::owner_all) << "the user's alone";

  // The window's end is the file transfer's: the container hears its final folders.
  container_.Sink()->Clear();
  SendMessageW(window_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Pump([&] { return Seen(Ev::OnQfmUIEnd); })) << Events();
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(CallLong(u"Close", {}), 0);
}

}  // namespace
}  // namespace pgr::testcontainer
