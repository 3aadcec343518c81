// The file manager window on the Guest's own engine: both panes list their start folders
// through their comm objects, navigation and sorting work on the rows, copies and moves run
// as transfer scripts on the GUI thread, and new folder, rename and delete reach the disk.

#include "lib/qfm/ui/qfm_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/tests/qfm_test_support.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qfm/qfm_options.h"
#include "lib/qfm/ui/dsl/dsl_window.h"
#include "lib/qfm/ui/qfm_script_window.h"
#include "lib/qfm/ui/qfm_window_internal.h"
#include "lib/qfm/ui/qfm_window_testing.h"
#include "lib/qfm/ui/tests/qfm_ui_test_screens.h"
#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>

#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "platform/ui/menu_qt.h"
#include "platform/ui/testing/modal_answerer.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace {

namespace fs = std::filesystem;

// The message hook is a plain function pointer and cannot capture a test's state, so the texts
// collect in one list shared by the process. Both fixtures empty it in SetUp, which lets a test
// compare the exact number of messages.
std::vector<std::u16string>& QfmWindowTestMessages() {
  static std::vector<std::u16string> messages;
  return messages;
}
void QfmWindowTestMessage(const std::u16string& text) { QfmWindowTestMessages().push_back(text); }

// The next popup menu: its items' texts kept, its picture saved (one per Qt platform, as
// the window pictures are), then the item of `command` chosen.
void QfmWindowAnswerMenu(pgr::ui::testing::ModalAnswerer* answerer, std::vector<std::u16string>* items,
                         const std::string& picture, UINT command) {
  // The handler must be registered before the menu opens, because the call that opens it returns
  // only once the menu is answered. It runs later, inside the menu's loop, and writes through the
  // items pointer, so that vector has to outlive the menu.
  answerer->ExpectMenu(0, [items, picture, command](HWND loop) {
    QMenu* menu = pgr::ui::PopupMenuWidget(loop);
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) items->push_back(action->text().toStdU16String());
    menu->adjustSize();
    const std::string platform = QGuiApplication::platformName().toStdString();
    pgr::test::SaveScreen(menu, platform == "offscreen" ? picture : picture + "_" + platform);
    // Choosing comes last, after the texts and the picture are taken, since the choice ends the
    // menu.
    pgr::ui::testing::ChooseMenuItem(command)(loop);
  });
}

// The engine's answer callback reads this value when the rights message arrives, so a test sets it
// before it opens a window. With 0x200 the write commands are refused, and with 0 the window
// closes for want of read rights.
std::uint32_t& QfmWindowTestRights() {
  static std::uint32_t rights = 0x300;
  return rights;
}

std::u16string& QfmWindowTestAnswer() {
  static std::u16string answer;
  return answer;
}
// Stands in for the input dialog: whatever the question, it puts in the text the test stored
// beforehand and reports the dialog as confirmed. A test therefore sets the answer first and sends
// the command after.
bool QfmWindowTestAsk(const std::u16string&, const std::u16string&, std::u16string* text) {
  *text = QfmWindowTestAnswer();
  return true;
}

// The transfers and listings make progress on the GUI thread, which is also the test's thread, so
// a plain sleep would wait for work that cannot run. Messages are pumped before the condition is
// looked at in every round. After 60 seconds the result is false, which the caller has to check.
template <typename Condition>
bool QfmWindowPumpUntil(Condition condition) {
  return pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return condition();
  }, std::chrono::seconds(60));
}

// The list view copies the cell into this buffer, at most 400 characters with the terminator. Each
// character is then narrowed to one byte, which suits the ASCII names used in these tests.
std::string QfmWindowRowText(HWND list, int row, int column) {
  WCHAR text[400] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 400;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  std::string out;
  for (const WCHAR* c = text; *c != 0; ++c) out += static_cast<char>(*c);
  return out;
}

// The list shows a file's name and its type in separate columns, so they are joined again here:
// "a" and "txt" give "a.txt". A folder's type reads "<DIR>" and is not appended, and neither is an
// empty type. Positions in the result equal row indexes in the list, which callers use to open or
// activate a row.
std::vector<std::string> QfmWindowRows(HWND window, int pane) {
  HWND list = GetDlgItem(window, kQfmListIds[pane]);
  std::vector<std::string> rows;
  const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    std::string name = QfmWindowRowText(list, i, 0);
    const std::string type = QfmWindowRowText(list, i, 1);
    if (type != "<DIR>" && !type.empty()) name += "." + type;
    rows.push_back(name);
  }
  return rows;
}

// Adds the row to the selection and moves the focus to it. The other rows keep their selected
// state, so two calls select two rows, and a test that wants a single row clears the selection
// first with command 4497. A name that is not listed changes nothing, and the failure shows up in
// a later check.
void QfmWindowSelect(HWND window, int pane, const std::string& name) {
  HWND list = GetDlgItem(window, kQfmListIds[pane]);
  const std::vector<std::string> rows = QfmWindowRows(window, pane);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != name) continue;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = state.stateMask;
    SendMessageW(list, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&state));
  }
}

// The same seed gives the same bytes in each run, and the three files of the fixture use different
// seeds, so a comparison of contents would notice one file taken for another.
void QfmWindowWrite(const fs::path& path, std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(bytes, '\0');
  for (char& c : data) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << data;
}

struct QfmWindowEnd {
  int calls = 0;
  std::string local, remote;
};
// Counts the calls as well as keeping the folders, so that an end reported twice is noticed. The
// owner pointer is the fixture's end_, handed over in the start record.
void QfmWindowEnded(void* owner, const char* local, const char* remote) {
  auto* end = static_cast<QfmWindowEnd*>(owner);
  ++end->calls;
  end->local = local;
  end->remote = remote;
}

// SetUp builds from the bottom up: transport, engine, script window, options and hooks, then the
// folders on disk. The file manager window itself is opened by the tests, because some need other
// rights or another start record first. TearDown goes the opposite way and starts with the window,
// as its panes still use everything below.
class QfmWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QtlTransportOwner owner;
    QtlName name;
    QtlTextToName(&name, "QFMWINDOW");
    owner.stationName = &name;
    ASSERT_TRUE(QtlTransportOpen(owner));
    ASSERT_NO_FATAL_FAILURE(qfm_test::StartEngine(kQfmMaskRights, 0, 1));
    // The application's rights for every caller: what the test says, all by default.
    QfmWindowTestRights() = 0x300;
    // The rights are read at the time of the message and not fixed here, so one test can open two
    // windows with different rights. Messages with another number are answered with 0.
    qfm_test::SetAnswer([](QfmUserMessage& message) -> std::uint32_t {
      if (message.number == kQfmMsgRights) {
        QfmMessagePutU32(message, 20, QfmWindowTestRights());
        QfmMessagePutU32(message, 24, 0x800);
        QfmMessagePutU32(message, 36, 1);
      }
      return 0;
    });
    ASSERT_TRUE(QfmScriptWindowStart());
    QfmOptions& options = QfmProcessOptions();
    // With the confirmations off, deletes and transfers go ahead without a question that no part
    // of these tests would answer.
    for (auto& c : options.confirmation) c = 0;
    options.transfer[kQfmTransferIncludeSubfolders] = 1;
    // Column 0 is the name and direction 1 is ascending. These options belong to the process, so
    // they are set again for each test and an earlier column click has no effect on the next one.
    options.sortColumnLocal = options.sortColumnRemote = 0;
    options.sortDirectionLocal = options.sortDirectionRemote = 1;
    options.autoArrangeLocal = options.autoArrangeRemote = 1;
    options.noSaveSessionPaths = 0;
    QfmSetMessageHook(&QfmWindowTestMessage);
    DslSetAskHook(&QfmWindowTestAsk);
    QfmWindowTestMessages().clear();
    root_ = pgr::test::TestHome() / ("qfm-window-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder's name is made of the random seed and the test's name and can repeat from run to
    // run, so what an earlier run left is removed before the tree is built.
    fs::remove_all(root_);
    fs::create_directories(root_ / "left" / "inner");
    fs::create_directories(root_ / "right");
    // The sizes are chosen against the names: a.txt comes first by name but is the larger file, so
    // sorting by name and sorting by size give different orders.
    QfmWindowWrite(root_ / "left" / "b.bin", 5000, 1);
    QfmWindowWrite(root_ / "left" / "a.txt", 70000, 2);
    QfmWindowWrite(root_ / "left" / "inner" / "deep.dat", 300, 3);
  }

  void TearDown() override {
    // A test may already have closed its window, or the window may have closed itself, so the
    // handle is checked before the close is sent.
    if (window_ != nullptr && IsWindow(window_)) {
      SendMessageW(window_, WM_CLOSE, 0, 0);
      // Closing takes further messages to finish, so the loop is pumped until the window is gone.
      // The hooks and the script window have to stay until then.
      QfmWindowPumpUntil([&] { return !IsWindow(window_); });
    }
    QfmSetMessageHook(nullptr);
    DslSetAskHook(nullptr);
    QfmScriptWindowStop();
    qfm_test::StopEngine();
    // The comm objects can end a little after their window. Waiting for the count to reach zero
    // keeps the transport open as long as one is left and reports an object that does not go away.
    EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)));
    QtlTransportClose();
  }

  // Opens the window with both sides on the Guest's own engine.
  void Open() {
    // Both addresses are the same, so the two panes are served by one engine and both folders lie
    // on the local disk, where the tests can check the results directly.
    QfmWindowStart start;
    std::strcpy(start.localAddress, "0qtl02000000000000");
    std::strcpy(start.hostAddress, "0qtl02000000000000");
    std::strcpy(start.guestName, "GUEST");
    std::strcpy(start.hostName, "HOST");
    // The window reports its folders with a trailing slash, so the start folders are given in that
    // form and can be compared as they are.
    const std::string left = (root_ / "left").string() + "/";
    const std::string right = (root_ / "right").string() + "/";
    std::strcpy(start.localStartFolder, left.c_str());
    std::strcpy(start.remoteStartFolder, right.c_str());
    std::u16string title = u"HOST";
    std::copy(title.begin(), title.end(), start.hostNameWide);
    start.ended = &QfmWindowEnded;
    // The window writes to end_ when it ends. The member lives as long as the fixture, and
    // TearDown closes the window before that.
    start.endOwner = &end_;
    window_ = QfmOpenWindow(&start);
    ASSERT_NE(window_, nullptr) << GetLastError();
    ASSERT_TRUE(QfmWindowPumpUntil([&] { return QfmWindowListed(window_, 0) && QfmWindowListed(window_, 1); }))
        << QfmWindowFolder(window_, 0) << " | " << QfmWindowFolder(window_, 1);
  }

  // The command is handled before this returns, but what it starts, such as a listing or a
  // transfer, is finished later by pumped messages. Callers follow it with Listed or ShowsRow.
  void Command(int id) { SendMessageW(window_, WM_COMMAND, static_cast<WPARAM>(id), 0); }
  // Commands act on the active pane, so the focus decides which side is the source: with the focus
  // on pane 1 a copy runs from right to left.
  void Focus(int pane) { SetFocus(GetDlgItem(window_, kQfmListIds[pane])); }
  bool Listed() {
    return QfmWindowPumpUntil([&] { return QfmWindowListed(window_, 0) && QfmWindowListed(window_, 1); });
  }
  void GoToAndWait(int pane, const std::string& path) {
    QfmWindow* record = reinterpret_cast<QfmWindow*>(DslGetUserData(window_));
    QfmGoToPath(record, pane, path, {});
    ASSERT_TRUE(Listed());
  }
  // Pumps until the pane has listed again and shows the row.
  bool ShowsRow(int pane, const std::string& name) {
    return QfmWindowPumpUntil([&] {
      // Both conditions are checked in one round, because a row by itself may already show while
      // the rest of its listing is still coming in.
      const std::vector<std::string> rows = QfmWindowRows(window_, pane);
      return QfmWindowListed(window_, pane) && std::find(rows.begin(), rows.end(), name) != rows.end();
    });
  }
  // Zero means the same tree with the same contents. A missing side also gives a value other than
  // zero, so a check for 0 covers existence too.
  int Diff(const fs::path& a, const fs::path& b) {
    return std::system(("diff -r '" + a.string() + "' '" + b.string() + "' >/dev/null").c_str());
  }

  fs::path root_;
  HWND window_ = nullptr;
  QfmWindowEnd end_;
};

TEST_F(QfmWindowTest, BothPanesListTheirStartFoldersFoldersFirstAndSorted) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(QfmWindowFolder(window_, 0), (root_ / "left").string() + "/");
  EXPECT_EQ(QfmWindowFolder(window_, 1), (root_ / "right").string() + "/");
  std::vector<std::string> rows = QfmWindowRows(window_, 0);
  ASSERT_GE(rows.size(), 3u);
  // The row that leads to the parent is taken out if it is there, so the expected lists name just
  // the folder's own contents.
  if (rows.front() == "..") rows.erase(rows.begin());
  EXPECT_EQ(rows, (std::vector<std::string>{"inner", "a.txt", "b.bin"}));
  // A second click on the name column turns the order; folders stay first.
  HWND list = GetDlgItem(window_, kQfmListIds[0]);
  // The header click is sent as the notification the list would give its parent. The pane is
  // already sorted by column 0 ascending, so this first click on the same column turns the order
  // around instead of choosing a new column.
  NMLISTVIEW click{};
  click.hdr = {list, static_cast<UINT_PTR>(kQfmListIds[0]), LVN_COLUMNCLICK};
  click.iSubItem = 0;
  SendMessageW(window_, WM_NOTIFY, static_cast<WPARAM>(kQfmListIds[0]), reinterpret_cast<LPARAM>(&click));
  rows = QfmWindowRows(window_, 0);
  if (rows.front() == "..") rows.erase(rows.begin());
  EXPECT_EQ(rows, (std::vector<std::string>{"inner", "b.bin", "a.txt"}));
  // By size: the larger file last when ascending.
  click.iSubItem = 2;
  SendMessageW(window_, WM_NOTIFY, static_cast<WPARAM>(kQfmListIds[0]), reinterpret_cast<LPARAM>(&click));
  rows = QfmWindowRows(window_, 0);
  if (rows.front() == "..") rows.erase(rows.begin());
  EXPECT_EQ(rows.front(), "inner");
  qfm_ui_test::SaveWindowPicture(window_, "QfmWindowBothPanes");
}

TEST_F(QfmWindowTest, OpeningAFolderAndItsUpRowComesBackSelectingIt) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::vector<std::string> rows = QfmWindowRows(window_, 0);
  const auto inner = std::find(rows.begin(), rows.end(), "inner");
  ASSERT_NE(inner, rows.end());
  QfmWindow* record = reinterpret_cast<QfmWindow*>(DslGetUserData(window_));
  ASSERT_NE(record, nullptr);
  // The position in the vector is the row's index in the list, with the parent row counted,
  // because QfmWindowRows keeps the list's order.
  QfmOpenRow(record, 0, static_cast<int>(inner - rows.begin()));
  ASSERT_TRUE(Listed());
  EXPECT_EQ(QfmWindowFolder(window_, 0), (root_ / "left" / "inner").string() + "/");
  EXPECT_NE(std::find(QfmWindowRows(window_, 0).begin(), QfmWindowRows(window_, 0).end(), "deep.dat"),
            QfmWindowRows(window_, 0).end());
  Focus(0);
  Command(4544);  // Backspace: the parent
  ASSERT_TRUE(Listed());
  EXPECT_EQ(QfmWindowFolder(window_, 0), (root_ / "left").string() + "/");
  HWND list = GetDlgItem(window_, kQfmListIds[0]);
  // A start of -1 searches from the first row on. The answer is -1 when nothing is selected, hence
  // the check before the row's text is read.
  const int selected = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  ASSERT_GE(selected, 0);
  EXPECT_EQ(QfmWindowRowText(list, selected, 0), "inner");
}

TEST_F(QfmWindowTest, CopyAndMoveByKeyAndMenuReachTheOtherPane) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // F5 in the file manager's own layout copies the selection from the active pane.
  QfmSetHotkeyLayout(window_, 1);
  Focus(0);
  QfmWindowSelect(window_, 0, "a.txt");
  // This adds to the selection, so one key press has to copy a file and a folder with its
  // contents.
  QfmWindowSelect(window_, 0, "inner");
  // The key message goes straight to the translation step that turns shortcuts into commands. It
  // names the list as its window, since that is where a real key press would arrive.
  MSG key{GetDlgItem(window_, kQfmListIds[0]), WM_KEYDOWN, VK_F5, 0, 0, {}};
  EXPECT_TRUE(DslPreTranslateMessage(&key));
  ASSERT_TRUE(Listed());
  EXPECT_EQ(Diff(root_ / "left" / "inner", root_ / "right" / "inner"), 0);
  EXPECT_EQ(Diff(root_ / "left" / "a.txt", root_ / "right" / "a.txt"), 0);
  const std::vector<std::string> right = QfmWindowRows(window_, 1);
  EXPECT_NE(std::find(right.begin(), right.end(), "a.txt"), right.end()) << "the destination lists again";
  // The text after the check is built only when the check fails, and then the list has a first
  // element to show.
  EXPECT_TRUE(QfmWindowTestMessages().empty()) << std::string(QfmWindowTestMessages()[0].begin(), QfmWindowTestMessages()[0].end());

  // Move by the menu command: the source goes.
  QfmWindowSelect(window_, 0, "b.bin");
  Command(4481);
  ASSERT_TRUE(Listed());
  EXPECT_FALSE(fs::exists(root_ / "left" / "b.bin"));
  EXPECT_EQ(fs::file_size(root_ / "right" / "b.bin"), 5000u);
  const std::vector<std::string> left = QfmWindowRows(window_, 0);
  EXPECT_EQ(std::find(left.begin(), left.end(), "b.bin"), left.end());

  // Back from the right pane to the left one.
  Focus(1);
  // The copy from the left pane left the same file on both sides. Removing the left one first
  // means that its size below can only come from the copy back.
  fs::remove(root_ / "left" / "a.txt");
  QfmWindowSelect(window_, 1, "a.txt");
  Command(4480);
  ASSERT_TRUE(Listed());
  EXPECT_EQ(fs::file_size(root_ / "left" / "a.txt"), 70000u);
}

// Rows dragged onto the other pane: a copy with the left button, the drag menu with the
// right one ("Move here" chosen), nothing when let go over the list they came from.
TEST_F(QfmWindowTest, DragAndDropBetweenThePanesCopiesAndMoves) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // Plays a whole drag with two messages: the list's begin notification, after which the window
  // must hold the mouse capture, and the button's release over the middle of the target list,
  // after which the capture must be free again. No mouse moves are sent in between.
  auto drag = [&](int from, int to, bool right) {
    HWND source = GetDlgItem(window_, kQfmListIds[from]);
    NMLISTVIEW begin{};
    begin.hdr = {source, static_cast<UINT_PTR>(kQfmListIds[from]), right ? LVN_BEGINRDRAG : LVN_BEGINDRAG};
    // Row 0 is named as the start whatever is selected. The checks expect the selected file on the
    // other side, so the selection decides what is dragged.
    begin.iItem = 0;
    SendMessageW(window_, WM_NOTIFY, static_cast<WPARAM>(kQfmListIds[from]), reinterpret_cast<LPARAM>(&begin));
    EXPECT_EQ(GetCapture(), window_) << "the window holds the mouse while the drag runs";
    RECT r{};
    GetWindowRect(GetDlgItem(window_, kQfmListIds[to]), &r);
    POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // The list's rectangle is in screen coordinates, while a button message carries coordinates of
    // the window's client area. Without the conversion the drop could land on another pane,
    // depending on where the window stands.
    ScreenToClient(window_, &at);
    SendMessageW(window_, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    EXPECT_EQ(GetCapture(), nullptr);
  };
  Focus(0);
  QfmWindowSelect(window_, 0, "a.txt");
  drag(0, 0, false);
  EXPECT_FALSE(fs::exists(root_ / "right" / "a.txt")) << "a drop on its own list is none";
  drag(0, 1, false);
  ASSERT_TRUE(Listed());
  EXPECT_EQ(Diff(root_ / "left" / "a.txt", root_ / "right" / "a.txt"), 0);

  pgr::ui::testing::ModalAnswerer answerer;
  std::vector<std::u16string> items;
  // Expected before the drag, since the menu opens while the button's release is being handled and
  // the drag call does not return until it is answered. The command 4478 is the move.
  QfmWindowAnswerMenu(&answerer, &items, "QfmWindowDragMenu", 4478);
  QfmWindowSelect(window_, 0, "b.bin");
  drag(0, 1, true);
  ASSERT_TRUE(Listed());
  EXPECT_FALSE(fs::exists(root_ / "left" / "b.bin"));
  EXPECT_EQ(fs::file_size(root_ / "right" / "b.bin"), 5000u);
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kMenu, 0), 1);
  // The empty text is the separator, so the order of the whole menu is checked.
  EXPECT_EQ(items, (std::vector<std::u16string>{u"Copy here", u"Move here", u"", u"Cancel"}));
}

// The context menu of a file row offers its type's programs from the XDG folder; the
// default one runs on the Guest's file, and so does a double click.
TEST_F(QfmWindowTest, TheContextMenuAndActivationRunTheGuestsPrograms) {
  const fs::path xdg = root_ / "xdg";
  fs::create_directories(xdg / "data" / "applications");
  fs::create_directories(xdg / "config");
  fs::create_directories(xdg / "system");
  std::error_code ignored;
  fs::create_directory_symlink("/usr/share/mime", xdg / "system" / "mime", ignored);
  const fs::path marker = xdg / "mark.sh";
  // The script adds its first argument as one line to the file "opened". Each start leaves one
  // line, which lets the test count the starts and see the exact path they were given.
  std::ofstream(marker) << "#!/bin/sh\necho \"$1\" >> " << (xdg / "opened").string() << "\n";
  // The desktop entry runs the script directly, so it needs the execute permission that a newly
  // written file lacks.
  fs::permissions(marker, fs::perms::owner_all);
  std::ofstream(xdg / "data" / "applications" / "mark.desktop")
      << "[Desktop Entry]\nType=Application\nName=Marker\nExec=" << marker.string() << " %f\nMimeType=text/plain;\n";
  std::ofstream(xdg / "data" / "applications" / "other.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other Viewer\nExec=/bin/true %f\nMimeType=text/plain;\n";
  std::ofstream(xdg / "config" / "mimeapps.list") << "[Default Applications]\ntext/plain=mark.desktop;\n";
  // The environment goes back however the test ends.
  struct Restore {
    // The destructor of this holder writes the saved values back. That also happens when a failed
    // ASSERT returns from the middle of the test, which code at the end would miss.
    std::vector<std::pair<std::string, std::string>> saved;
    ~Restore() {
      for (const auto& [name, value] : saved) {
        if (value.empty()) unsetenv(name.c_str());
        else setenv(name.c_str(), value.c_str(), 1);
      }
    }
  } restore;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"}) {
    const char* value = std::getenv(name);
    restore.saved.push_back({name, value != nullptr ? value : ""});
  }
  // The variables change before the window opens and after their old values are saved; in the
  // other order the test's own folders would be restored.
  setenv("XDG_DATA_HOME", (xdg / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (xdg / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", (xdg / "system").c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(Open());
  // Reads the whole record of starts. Before the first start the file does not exist and the
  // result is an empty string, so it can be polled from the beginning.
  auto opened = [&] {
    std::ifstream in(xdg / "opened");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string file = (root_ / "left" / "a.txt").string();

  Focus(0);
  QfmWindowSelect(window_, 0, "a.txt");
  pgr::ui::testing::ModalAnswerer answerer;
  std::vector<std::u16string> items;
  QfmWindowAnswerMenu(&answerer, &items, "QfmWindowContextMenu", 4560);
  HWND list = GetDlgItem(window_, kQfmListIds[0]);
  NMITEMACTIVATE click{};
  click.hdr = {list, static_cast<UINT_PTR>(kQfmListIds[0]), NM_RCLICK};
  click.ptAction = POINT{20, 30};
  SendMessageW(window_, WM_NOTIFY, static_cast<WPARAM>(kQfmListIds[0]), reinterpret_cast<LPARAM>(&click));
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0], u"Marker");
  EXPECT_EQ(items[1], u"Open With") << "the open-with list in its sub-menu";
  // The program runs as a process of its own and may write after the menu call has returned, so
  // its output is polled. Comparing the whole text also rules out a second start.
  ASSERT_TRUE(QfmWindowPumpUntil([&] { return opened() == file + "\n"; })) << opened();

  // A double click runs the default program too.
  const std::vector<std::string> rows = QfmWindowRows(window_, 0);
  const auto at = std::find(rows.begin(), rows.end(), "a.txt");
  ASSERT_NE(at, rows.end());
  NMITEMACTIVATE activate{};
  activate.hdr = {list, static_cast<UINT_PTR>(kQfmListIds[0]), NM_DBLCLK};
  // Unlike the menu, which works on the selection made above, the double click names its row, so
  // the index is looked up in the rows as they are now.
  activate.iItem = static_cast<int>(at - rows.begin());
  SendMessageW(window_, WM_NOTIFY, static_cast<WPARAM>(kQfmListIds[0]), reinterpret_cast<LPARAM>(&activate));
  ASSERT_TRUE(QfmWindowPumpUntil([&] { return opened() == file + "\n" + file + "\n"; })) << opened();
}

TEST_F(QfmWindowTest, NewFolderRenameAndDeleteChangeTheDiskAndTheRows) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Focus(0);
  // The name has to be in place before the command, because the question is asked while the
  // command is being handled.
  QfmWindowTestAnswer() = u"made";
  Command(4484);
  ASSERT_TRUE(ShowsRow(0, "made"));
  EXPECT_TRUE(fs::is_directory(root_ / "left" / "made"));
  std::vector<std::string> rows;

  // A name with a separator is refused before anything goes out.
  QfmWindowTestAnswer() = u"../escape";
  Command(4484);
  // Joined to the left folder, "../escape" would name a folder directly under the test's root, so
  // that is where the check looks.
  EXPECT_FALSE(fs::exists(root_ / "escape"));
  EXPECT_EQ(QfmWindowTestMessages().size(), 1u);

  // Selecting adds to what is selected, so the selection is cleared first; otherwise the rename
  // could meet more than the one row meant here.
  Command(4497);
  QfmWindowSelect(window_, 0, "a.txt");
  QfmWindowTestAnswer() = u"renamed.txt";
  Command(4487);
  ASSERT_TRUE(ShowsRow(0, "renamed.txt"));
  EXPECT_TRUE(fs::exists(root_ / "left" / "renamed.txt"));
  EXPECT_FALSE(fs::exists(root_ / "left" / "a.txt"));

  Command(4497);
  QfmWindowSelect(window_, 0, "renamed.txt");
  QfmWindowSelect(window_, 0, "inner");
  Command(4486);
  // Both go, one after the other, and the pane lists what is left.
  ASSERT_TRUE(QfmWindowPumpUntil([&] {
    // The deletes finish one by one and the pane lists again afterwards. The rows are therefore
    // read anew in each round, and the wait ends when both names are gone from a finished listing.
    rows = QfmWindowRows(window_, 0);
    return QfmWindowListed(window_, 0) && std::find(rows.begin(), rows.end(), "inner") == rows.end() &&
           std::find(rows.begin(), rows.end(), "renamed.txt") == rows.end();
  }));
  EXPECT_FALSE(fs::exists(root_ / "left" / "inner"));
  EXPECT_FALSE(fs::exists(root_ / "left" / "renamed.txt"));
}

TEST_F(QfmWindowTest, TheEndHandsTheFinalFoldersToTheOwnerOnce) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // The cancel command closes the window as its close button would, and the end is reported on the
  // way out with the folders shown last.
  Command(kDslIdCancel);
  ASSERT_TRUE(QfmWindowPumpUntil([&] { return !IsWindow(window_); }));
  EXPECT_EQ(end_.calls, 1);
  EXPECT_EQ(end_.local, (root_ / "left").string() + "/");
  EXPECT_EQ(end_.remote, (root_ / "right").string() + "/");
}

// A Host that only lets the user read refuses the write commands with its reason; one that
// grants nothing closes the window.
TEST_F(QfmWindowTest, ReadOnlyRefusesWritingAndNoRightsCloseTheWindow) {
  // Set before Open, because the rights are asked for while the panes connect.
  QfmWindowTestRights() = 0x200;
  ASSERT_NO_FATAL_FAILURE(Open());
  Focus(0);
  QfmWindowSelect(window_, 0, "a.txt");
  QfmWindowTestAnswer() = u"made";
  for (int id : {4484, 4486, 4487}) Command(id);
  // Three refused commands give three equal messages, one for each of new folder, delete and
  // rename. The disk checks below show that nothing was done besides.
  EXPECT_EQ(QfmWindowTestMessages(), std::vector<std::u16string>(3, u"User does not have write rights"));
  EXPECT_FALSE(fs::exists(root_ / "left" / "made"));
  EXPECT_TRUE(fs::exists(root_ / "left" / "a.txt"));
  // The first window is closed here by hand, since window_ is about to hold the second one and
  // TearDown closes just the window it finds there. Its end is the first of the two counted at the
  // bottom.
  SendMessageW(window_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(QfmWindowPumpUntil([&] { return !IsWindow(window_); }));

  QfmWindowTestMessages().clear();
  QfmWindowTestRights() = 0;
  QfmWindowStart start;
  std::strcpy(start.localAddress, "0qtl02000000000000");
  std::strcpy(start.hostAddress, "0qtl02000000000000");
  start.ended = &QfmWindowEnded;
  start.endOwner = &end_;
  window_ = QfmOpenWindow(&start);
  ASSERT_NE(window_, nullptr);
  // Opening succeeds, and the refusal arrives later with the rights, so the window has to be
  // pumped until it closes itself.
  ASSERT_TRUE(QfmWindowPumpUntil([&] { return !IsWindow(window_); }));
  ASSERT_FALSE(QfmWindowTestMessages().empty());
  EXPECT_EQ(QfmWindowTestMessages()[0], u"User does not have read rights");
  EXPECT_EQ(end_.calls, 2) << "each window reports its end once";
}

// A start folder that cannot be listed says why once and falls back to the pane's first
// known folder; Refresh lists both panes again from their drives.
TEST_F(QfmWindowTest, AStartFolderThatCannotBeListedFallsBackAndRefreshListsAgain) {
  QfmWindowStart start;
  std::strcpy(start.localAddress, "0qtl02000000000000");
  std::strcpy(start.hostAddress, "0qtl02000000000000");
  const std::string missing = (root_ / "no-such-folder").string() + "/";
  std::strcpy(start.localStartFolder, missing.c_str());
  const std::string right = (root_ / "right").string() + "/";
  std::strcpy(start.remoteStartFolder, right.c_str());
  start.ended = &QfmWindowEnded;
  start.endOwner = &end_;
  window_ = QfmOpenWindow(&start);
  ASSERT_NE(window_, nullptr);
  ASSERT_TRUE(QfmWindowPumpUntil([&] {
    // A finished listing is not enough to wait for: the folder must also have changed from the
    // missing one, which shows that the fallback took place.
    return QfmWindowListed(window_, 0) && QfmWindowListed(window_, 1) && QfmWindowFolder(window_, 0) != missing;
  })) << QfmWindowFolder(window_, 0);
  ASSERT_EQ(QfmWindowTestMessages().size(), 1u);
  EXPECT_NE(QfmWindowFolder(window_, 0), missing);
  EXPECT_FALSE(QfmWindowFolder(window_, 0).empty());

  // Made after the panes have listed, so its row can come from nothing but the refresh. Command
  // 4516 is sent without choosing a pane, and the right one must still list again.
  fs::create_directories(root_ / "right" / "later");
  Command(4516);
  ASSERT_TRUE(ShowsRow(1, "later")) << "Refresh lists the folder again";
  EXPECT_EQ(QfmWindowFolder(window_, 1), right);
}

// The toolbar and menu rules, as the focused row and the listing say.
TEST_F(QfmWindowTest, TheCommandRulesFollowTheFocusedRowAndTheListing) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Focus(0);
  struct Rule {
    int id;
    bool withFileFocused;
  };
  QfmWindowSelect(window_, 0, "a.txt");
  // After the clear the row has the focus but is not selected. Selecting it again brings the state
  // the table below describes.
  Command(4497);  // a clear keeps the focus
  QfmWindowSelect(window_, 0, "a.txt");
  const Rule focused[] = {{4480, true}, {4481, true}, {4486, true}, {4487, true}, {4484, true},
                          {4493, true}, {4496, true}, {4497, true}, {4488, false}, {4485, false},
                          {4482, false}, {4494, false}, {4520, false}, {4516, true}};
  for (const Rule& r : focused) EXPECT_EQ(QfmWindowCommandEnabled(window_, r.id), r.withFileFocused) << r.id;
  // The toolbar's buttons follow the same rules.
  HWND toolbar = GetDlgItem(window_, 1000);
  ASSERT_NE(toolbar, nullptr);
  for (int id : {4480, 4486, 4488, 4494})
    EXPECT_EQ(SendMessageW(toolbar, TB_ISBUTTONENABLED, static_cast<WPARAM>(id), 0) != 0,
              QfmWindowCommandEnabled(window_, id))
        << id;
  EXPECT_EQ(std::u16string(QfmToolbarTip(4484)), u"Make New Folder");
  EXPECT_EQ(std::u16string(QfmToolbarTip(4514)), u"Local");
  EXPECT_EQ(std::u16string(QfmToolbarTip(4516)), u"") << "no button, no tip";
  // An empty folder: nothing to copy, move, delete or select.
  GoToAndWait(0, (root_ / "right").string() + "/");
  for (int id : {4480, 4481, 4486, 4487, 4493, 4496, 4497}) EXPECT_FALSE(QfmWindowCommandEnabled(window_, id)) << id;
  EXPECT_TRUE(QfmWindowCommandEnabled(window_, 4484)) << "a new folder needs only a listed folder";
}

// The hotkey layouts change the menu's shortcut texts and the keys at once.
TEST_F(QfmWindowTest, SwitchingTheHotkeyLayoutChangesMenuTextsAndKeysAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Open());
  QfmSetHotkeyLayout(window_, 0);
  EXPECT_EQ(QfmWindowMenuText(window_, 4486), u"&Delete\tDelete");
  EXPECT_EQ(QfmWindowMenuText(window_, 4488), u"&Properties\tAlt+Enter");
  // The part after the tab is the shortcut. Copy has none in this layout, so its text ends without
  // a tab, while 4544 in the next line has a shortcut and no label and therefore begins with one.
  EXPECT_EQ(QfmWindowMenuText(window_, 4480), u"&Copy File(s)");
  EXPECT_EQ(QfmWindowMenuText(window_, 4544), u"\tBackspace");
  // One message serves both layouts. The key is looked up when it is translated, so the layout set
  // at that moment decides which command it means.
  MSG f5{GetDlgItem(window_, kQfmListIds[0]), WM_KEYDOWN, VK_F5, 0, 0, {}};
  QfmSetHotkeyLayout(window_, 1);
  EXPECT_EQ(QfmWindowMenuText(window_, 4486), u"&Delete\tF8");
  EXPECT_EQ(QfmWindowMenuText(window_, 4488), u"&Properties\tShift+F1");
  EXPECT_EQ(QfmWindowMenuText(window_, 4500), u"by &Name\tCtrl+F3");
  EXPECT_EQ(QfmWindowMenuText(window_, 4494), u"Select &By\t+");
  EXPECT_EQ(QfmWindowMenuText(window_, 4516), u"&Refresh\tCtrl+R");
  // F5 is Refresh in the system layout and Copy in the application one: with nothing
  // selected the copy has nothing to do, and the key is taken either way.
  EXPECT_TRUE(DslPreTranslateMessage(&f5));
  QfmSetHotkeyLayout(window_, 0);
  EXPECT_TRUE(DslPreTranslateMessage(&f5));
  ASSERT_TRUE(Listed()) << "Refresh lists both panes again";
}

// ---- records fed straight to a pane of a window without connections ----

template <typename Layout>
QfmWireRecord QfmWindowRecord(WORD command, const Layout& layout, std::size_t length = sizeof(Layout)) {
  // The record starts zeroed and takes the whole layout, even when a shorter length is given. The
  // length field is what a test varies to act as a peer that sends fewer bytes than the structure
  // has.
  QfmWireRecord record{};
  record.command = command;
  record.length = static_cast<WORD>(length);
  std::memcpy(record.payload, &layout, sizeof(Layout));
  return record;
}
// A record of length zero ends a part of a listing: one closes the folders and another closes the
// files.
QfmWireRecord QfmWindowEmpty(WORD command) {
  QfmWireRecord record{};
  record.command = command;
  return record;
}

// Drives one pane without engine or network. Feed puts a record through pane 0's receive
// processing as if the peer had sent it, so a test decides the order of the answers exactly. SetUp
// plays the session's start and the answer with the drives, after which the pane waits for the
// listing of its first folder.
class QfmWindowFed : public ::testing::Test {
 protected:
  void SetUp() override {
    QfmSetMessageHook(&QfmWindowTestMessage);
    QfmWindowTestMessages().clear();
    QfmOptions& options = QfmProcessOptions();
    options.autoArrangeLocal = 1;
    options.sortColumnLocal = 0;
    options.sortDirectionLocal = 1;
    options.layout[kQfmLayoutStatusBar] = 1;
    options.layout[kQfmLayoutToolbar] = 1;
    QfmWindowStart start;
    std::strcpy(start.guestName, "GUEST");
    std::strcpy(start.hostName, "HOST");
    window_ = QfmOpenWindowUnconnected(&start);
    ASSERT_NE(window_, nullptr);
    pgr::ui::PumpMessages();
    QfmRecSessionStart info;
    info.capabilities = 0x2300;
    Feed(QfmWindowRecord(kQfmCmdSessionStart, info));
    QfmAnsDrivesAndFolders drives;
    // The start record names no folder, so the pane goes to the first known one, which is this.
    // The listing it asks for then is the one the tests acknowledge with Ack(1).
    std::strcpy(drives.folders[0], "/home/x/");
    drives.count = 1;
    drives.entries[0].drive = 2;
    drives.entries[0].type = 3;
    Feed(QfmWindowRecord(kQfmCmdDrivesAndFolders, drives));
  }
  void TearDown() override {
    if (IsWindow(window_)) DestroyWindow(window_);
    QfmSetMessageHook(nullptr);
  }
  void Feed(const QfmWireRecord& record) { QfmWindowFeed(window_, 0, record); }
  // Tells the pane which listing the following entries belong to. Each navigation asks for a new
  // number: the first folder has 1, and two further navigations have 2 and 3. Entries that come
  // under an outdated number are dropped.
  void Ack(std::uint16_t epoch) {
    QfmRecEpoch e;
    e.epoch = epoch;
    Feed(QfmWindowRecord(kQfmCmdEpoch, e));
  }
  void Folder(const char* name) {
    QfmAnsFolderEntry entry;
    std::strcpy(entry.names, name);
    Feed(QfmWindowRecord(kQfmCmdFolders, entry));
  }
  void File(const char* name, std::uint64_t size) {
    QfmAnsFileEntry entry;
    std::strcpy(entry.names, name);
    entry.size = QfmPairOf(size);
    Feed(QfmWindowRecord(kQfmCmdFiles, entry));
  }
  std::string Status() {
    WCHAR text[200] = {};
    GetDlgItemTextW(window_, kQfmStatusIds[0], text, 200);
    std::string out;
    for (const WCHAR* c = text; *c != 0; ++c) out += static_cast<char>(*c);
    return out;
  }
  HWND window_ = nullptr;
};

// The listing of the known home folder: names that are no names stay out, the selection's
// figures hold above 4 GB, and the entries of a listing that a newer one made stale go.
TEST_F(QfmWindowFed, RowsSelectionFiguresAndStaleEntries) {
  EXPECT_EQ(QfmWindowFolder(window_, 0), "/home/x/") << "no start folder: the first known folder";
  Ack(1);
  Folder("sub");
  Folder("..");
  Folder("a/b");
  Folder("c\\d");
  Folder(".");
  Feed(QfmWindowEmpty(kQfmCmdFolders));
  // 5 shifted by 30 plus 3 shifted by 30 is 8 times 1073741824, or 8589934592 bytes. That needs
  // more than 32 bits, and so does the first file alone.
  File("big1.iso", 5ull << 30);
  File("big2.iso", 3ull << 30);
  File("..", 1);
  File(".", 1);
  File("x\\..\\y", 1);
  Feed(QfmWindowEmpty(kQfmCmdFiles));
  // The parent row was accepted as a folder and refused as a file. The single dot and the names
  // with a slash or backslash are missing from both groups.
  EXPECT_EQ(QfmWindowRows(window_, 0), (std::vector<std::string>{"..", "sub", "big1.iso", "big2.iso"}));
  QfmWindowSelect(window_, 0, "big1.iso");
  QfmWindowSelect(window_, 0, "big2.iso");
  EXPECT_EQ(Status(), "8589934592 bytes in 2 selected file(s)");
  qfm_ui_test::SaveWindowPicture(window_, "QfmWindowSelection");

  // Two navigations in a row: what still comes for the first is dropped.
  QfmWindow* record = reinterpret_cast<QfmWindow*>(DslGetUserData(window_));
  QfmGoToPath(record, 0, "/home/x/sub/", {});
  QfmGoToPath(record, 0, "/home/y/", {});
  // The second navigation has already made number 2 outdated, so the file fed under it must not
  // show. Number 3 is the current one, and its listing replaces the old rows completely.
  Ack(2);
  File("stale.txt", 1);
  Ack(3);
  File("fresh.txt", 1);
  Feed(QfmWindowEmpty(kQfmCmdFiles));
  EXPECT_EQ(QfmWindowRows(window_, 0), (std::vector<std::string>{"fresh.txt"}));
}

// The path combo keeps the 30 newest folders; one shown again moves nothing in.
TEST_F(QfmWindowFed, ThePathHistoryKeepsThirtyFolders) {
  QfmWindow* record = reinterpret_cast<QfmWindow*>(DslGetUserData(window_));
  // The folders /f0 to /f30 are 31, one more than the combo keeps. The newest stands first, so
  // folder n is at index 30 - n: /f30/ at 0, /f1/ at 29, and /f0/ has dropped out.
  for (int i = 0; i < 31; ++i) QfmGoToPath(record, 0, "/f" + std::to_string(i), {});
  HWND combo = GetDlgItem(window_, kQfmPathIds[0]);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 30);
  auto item = [&](int index) {
    WCHAR text[300] = {};
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    std::string out;
    for (const WCHAR* c = text; *c != 0; ++c) out += static_cast<char>(*c);
    return out;
  };
  EXPECT_EQ(item(0), "/f30/");
  EXPECT_EQ(item(29), "/f1/") << "the first folder went";
  QfmGoToPath(record, 0, "/F5", {});
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 30);
  // The folder /f5/ stood at 30 - 5 = 25 and stays there, selected and not moved to the front. The
  // pane itself takes the spelling just given, as the next check shows.
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 25) << "the same folder in another case";
  EXPECT_EQ(QfmWindowFolder(window_, 0), "/F5/");
}

// The four view modes switched at run time, and the second local pane on the right.
TEST_F(QfmWindowFed, ViewModesAndTheSecondLocalPaneInPictures) {
  Ack(1);
  Folder("sub");
  Feed(QfmWindowEmpty(kQfmCmdFolders));
  for (int i = 0; i < 12; ++i) File(("file" + std::to_string(i) + (i % 2 ? ".txt" : ".bin")).c_str(), 1000u * i);
  Feed(QfmWindowEmpty(kQfmCmdFiles));
  HWND list = GetDlgItem(window_, kQfmListIds[0]);
  const struct {
    int command;
    DWORD style;
    const char* picture;
  } modes[] = {{4510, LVS_ICON, "QfmWindowLargeIcons"},
               {4511, LVS_SMALLICON, "QfmWindowSmallIcons"},
               {4512, LVS_LIST, "QfmWindowList"},
               {4513, LVS_REPORT, "QfmWindowDetails"}};
  for (const auto& m : modes) {
    SendMessageW(window_, WM_COMMAND, static_cast<WPARAM>(m.command), 0);
    // The window style holds many other bits, so it is masked down to the list's view type before
    // it is compared.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(list, GWL_STYLE)) & LVS_TYPEMASK, m.style) << m.command;
    // The commands 4510 to 4513 store the modes 1 to 4. The loop below checks that the mode's own
    // button is pressed and the other three are not.
    EXPECT_EQ(QfmProcessOptions().viewMode, m.command - 4509);
    for (int id = 4510; id <= 4513; ++id)
      EXPECT_EQ(SendMessageW(GetDlgItem(window_, 1000), TB_ISBUTTONCHECKED, static_cast<WPARAM>(id), 0) != 0, id == m.command);
    pgr::ui::PumpMessages();
    qfm_ui_test::SaveWindowPicture(window_, m.picture);
  }
  // This command is a switch. The first time it shows list 2 in place of the Host's list 1, and
  // the second time, below, list 1 returns.
  SendMessageW(window_, WM_COMMAND, 4514, 0);
  EXPECT_NE(SendMessageW(GetDlgItem(window_, 1000), TB_ISBUTTONCHECKED, 4514, 0), 0);
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(window_, kQfmListIds[2])));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(window_, kQfmListIds[1])));
  qfm_ui_test::SaveWindowPicture(window_, "QfmWindowLocalOnTheRight");
  SendMessageW(window_, WM_COMMAND, 4514, 0);
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(window_, kQfmListIds[1])));
}

int QfmWindowRowImage(HWND window, int pane, const std::string& name) {
  HWND list = GetDlgItem(window, kQfmListIds[pane]);
  const std::vector<std::string> rows = QfmWindowRows(window, pane);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != name) continue;
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = static_cast<int>(i);
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
  }
  // No row of that name. The value matches none of the image numbers the tests expect, so a
  // missing row fails the comparison.
  return -100;
}

// The three icon modes: the Guest's own icons asked once per extension, the Host's icons of
// its program files one record at a time (an answer of another size is none), the fixed
// images back in the default mode.
TEST_F(QfmWindowFed, IconModesShellLookUpsAndHostIcons) {
  QfmOptions& options = QfmProcessOptions();
  options.layout[kQfmLayoutIcons] = 2;
  Ack(1);
  // The counter runs on for the whole process, so the test looks at the difference from here.
  const int before = QfmShellLookups();
  for (int i = 0; i < 6; ++i) File(("note" + std::to_string(i) + ".txt").c_str(), 10);
  File("setup.exe", 100);
  File("tool.exe", 100);
  Feed(QfmWindowEmpty(kQfmCmdFolders));
  Feed(QfmWindowEmpty(kQfmCmdFiles));
  // Six .txt files share the answer for their extension, and the two .exe files ask for nothing,
  // which leaves one look-up for eight files.
  EXPECT_EQ(QfmShellLookups() - before, 1) << "one look-up for every .txt";
  QfmWindow* record = reinterpret_cast<QfmWindow*>(DslGetUserData(window_));
  QfmRefreshIcons(record, 0, false);
  EXPECT_EQ(QfmShellLookups() - before, 1) << "and none when the rows are refreshed";
  EXPECT_EQ(QfmWindowRowImage(window_, 0, "setup.exe"), 2) << "a program's own icon is the Host's or none";

  // Host icons: a Windows Host (platform 3) is asked for each program's icon in turn.
  options.layout[kQfmLayoutIcons] = 1;
  record->panes[0].platform = 3;
  QfmRefreshIcons(record, 0, true);
  // A reference and not a copy, because the checks below follow how the pane's pending command
  // changes with each answer fed.
  const QfmPane& pane = record->panes[0];
  ASSERT_EQ(pane.command.command, kQfmCmdIcons);
  EXPECT_STREQ(reinterpret_cast<const char*>(pane.command.payload), "setup.exe");
  // The name has 9 characters, so the length is 14.
  EXPECT_EQ(pane.command.length, std::strlen("setup.exe") + 5);
  QfmAnsIcons icon;
  icon.size = 800;
  for (int b = 0; b < 512; ++b) icon.bytes[b] = 0x9C;  // red and blue, mask clear: opaque
  // The length covers the two bytes of the size field and the 800 bytes of the icon it announces.
  QfmWireRecord answer = QfmWindowRecord(kQfmCmdIcons, icon, 2 + 800);
  Feed(answer);
  const int hostImage = QfmWindowRowImage(window_, 0, "setup.exe");
  EXPECT_GE(hostImage, 5) << "a learned icon";
  // The answer for the first program makes the pane ask for the next one, so one request is out at
  // a time.
  EXPECT_STREQ(reinterpret_cast<const char*>(pane.command.payload), "tool.exe");
  icon.size = 700;
  Feed(QfmWindowRecord(kQfmCmdIcons, icon, 2 + 700));
  EXPECT_EQ(QfmWindowRowImage(window_, 0, "tool.exe"), 2) << "700 bytes are no icon";
  // An answer that is not usable still counts as one: the row keeps its fixed image and, with no
  // program left, there is no next icon to ask for.
  EXPECT_EQ(pane.nextIcon, -1);

  // Default: the fixed images again.
  options.layout[kQfmLayoutIcons] = 3;
  QfmRefreshIcons(record, 0, false);
  EXPECT_EQ(QfmWindowRowImage(window_, 0, "setup.exe"), 2);
  EXPECT_EQ(QfmWindowRowImage(window_, 0, "note0.txt"), 3);
  // The options belong to the process and outlast this window, so the test does not leave its last
  // mode behind.
  options.layout[kQfmLayoutIcons] = 1;
}

// The least recently used slot goes first; the stamps start again at 65534 in their order.
TEST_F(QfmWindowFed, TheIconCacheForgetsTheLeastRecentlyUsedAndRenumbersInOrder) {
  QfmWindow* record = reinterpret_cast<QfmWindow*>(DslGetUserData(window_));
  QImage picture(16, 16, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::red);
  // Makes a new icon at each call, so the two handles given with a key are separate icons and no
  // two slots share one.
  auto icon = [&] { return pgr::gdi::CreateIconFromImage(picture); };
  // Five slots are not free for new keys, so this number of keys fills the cache exactly without
  // pushing one out.
  for (int i = 0; i < kQfmIconSlots - 5; ++i) QfmAddIcon(record, "k" + std::to_string(i), icon(), icon());
  // Every slot holds a key now: the next one replaces k0, the oldest.
  QfmIconSlot* k1 = nullptr;
  for (QfmIconSlot& slot : record->iconSlots)
    if (slot.key == "k1") k1 = &slot;
  ASSERT_NE(k1, nullptr);
  // Using k1 makes it newer than the rest, which leaves k0 the oldest, then k2 and k3. Adding one
  // more key therefore has to take k0's slot.
  QfmTouchIcon(record, *k1);
  QfmAddIcon(record, "new", icon(), icon());
  int keys = 0;
  for (const QfmIconSlot& slot : record->iconSlots) keys += slot.key == "k0" ? 1 : 0;
  EXPECT_EQ(keys, 0);
  // Near the wrap: the order of use survives the renumbering.
  record->lastStamp = 65533;
  QfmIconSlot* k2 = nullptr;
  for (QfmIconSlot& slot : record->iconSlots)
    if (slot.key == "k2") k2 = &slot;
  ASSERT_NE(k2, nullptr);
  QfmTouchIcon(record, *k2);
  // A small number shows that the stamps started again. By now k0 is gone and k1 and k2 have been
  // used, so k3 must be the next to be replaced; had the order been lost, another key would come
  // up.
  EXPECT_LT(record->lastStamp, 1000);
  EXPECT_EQ(k2->stamp, record->lastStamp) << "the newest";
  EXPECT_EQ(QfmIconSlotFor(record)->key, "k3") << "the oldest stays the oldest";
}

TEST(QfmWindowOpen, RefusesWithoutARecordOrAnEngine) {
  EXPECT_EQ(QfmOpenWindow(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Takes the engine away, so the window is refused for that reason although the start record is
  // given.
  QfmResetForTesting();
  QfmWindowStart start;
  EXPECT_EQ(QfmOpenWindow(&start), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
}

TEST(QfmWindowNames, APeerNameIsOneNameOfTheFolder) {
  struct Case {
    const char* name;
    bool folder;
    bool shown;
  };
  // Two dots are accepted as a folder, where they lead to the parent, but not as a file. A single
  // dot, an empty name and a name with either separator are refused, the backslash too, although
  // it is an ordinary character in a Linux file name.
  const Case cases[] = {
      {"a.txt", false, true}, {"..", true, true},     {"..", false, false}, {".", false, false},
      {".", true, false},     {"a/b", false, false},  {"a\\b", true, false}, {"", false, false},
  };
  for (const Case& c : cases) {
    char field[300] = {};
    std::strcpy(field, c.name);
    EXPECT_EQ(QfmNameAcceptable(field, sizeof field, c.folder), c.shown) << c.name;
  }
  // Eight characters fill the field without a terminator. The check has to stop at the given size
  // and refuse the name instead of reading on past the end.
  char unterminated[8];
  std::memset(unterminated, 'x', sizeof unterminated);
  EXPECT_FALSE(QfmNameAcceptable(unterminated, sizeof unterminated, false));
}

}  // namespace
