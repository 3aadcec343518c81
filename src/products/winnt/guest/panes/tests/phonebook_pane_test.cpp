// The phonebook pane and the pane base under it: the records behind the rows, the folder's
// entries as rows, the command states the ribbon asks for and the requests the commands
// make of the main frame, connections binding to rows, the context menu's scripts, deleting
// and editing entries, and the view mode kept between runs.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/keyboard.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/sheet_types.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/prp_cfg_con_connection.h"
#include "products/winnt/guest/framework/tests/dialog_helpers.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/panes/pane_files.h"
#include "products/winnt/guest/panes/tests/phonebook_pane_fixture.h"
#include "support/ui_screens.h"

namespace pane_test {
namespace {

using pgr::ui::testing::ChooseMenuItem;
using pgr::ui::testing::ModalAnswerer;
using pgr::ui::testing::ClickResult;

// ---- the record behind a row ------------------------------------------------------------------

TEST(SessionListItem, UserTextAndLabelFollowTheUserNameAndDisplayName) {
  // user and display are the constructor's input; the other three fields are what the finished
  // record must hold.
  struct Case {
    const char16_t* user;
    const char16_t* display;
    const char16_t* userText;
    const char16_t* displayName;
    const char16_t* label;
  };
  // An empty display name falls back to the address, 10.0.0.7. The label gets the separator and
  // second line only when there is user text. The placeholder names turn into the logged-off text
  // by exact spelling: "Username" does, while "username" stays an ordinary user.
  const Case cases[] = {
      {u"", u"Office", u"", u"Office", u"Office"},
      {u"", u"", u"", u"10.0.0.7", u"10.0.0.7"},
      {u"anna", u"Office", u"anna", u"Office", u"Office - \nanna"},
      {u"Username", u"Office", u"<Logged off>", u"Office", u"Office - \n<Logged off>"},
      {u"<No user>", u"Office", u"<Logged off>", u"Office", u"Office - \n<Logged off>"},
      {u"[No user]", u"", u"<Logged off>", u"10.0.0.7", u"10.0.0.7 - \n<Logged off>"},
      {u"username", u"Office", u"username", u"Office", u"Office - \nusername"},
  };
  // The expected texts are the English ones, so the English resources are started before the first
  // record is built.
  const HINSTANCE module = guest_test::RegisterGuestResources();
  guest_test::StartEnglishResources(module);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(pgr::sys::Utf16ToUtf8String(c.user)));
    const CSessionListItem item(nullptr, KxString(u"10.0.0.7"), KxString(u"TCP/IP (TCP)"),
                                KxString(c.user), KxString(c.display), KxString(u"note"));
    // An empty user text may come back as a null pointer, hence the guard; the display name and
    // label are non-empty in each case here.
    EXPECT_EQ(std::u16string(item.userText.GetWide() ? item.userText.GetWide() : u""), c.userText);
    EXPECT_EQ(std::u16string(item.displayName.GetWide()), c.displayName);
    EXPECT_EQ(std::u16string(item.label.GetWide()), c.label);
    EXPECT_EQ(item.imageIndex, -1);
    EXPECT_FALSE(item.hasEntryFile);
    // Matching takes the user name as it was given, not the text shown. A record for "Username" is
    // found by "Username" although it displays the logged-off text. The display name passed is the
    // resolved one, so the address stands in where the name was empty.
    EXPECT_TRUE(item.Matches(KxString(u"10.0.0.7"), KxString(c.user), KxString(c.displayName)));
    // Only the address differs from the line above, which proves that it takes part in the match.
    EXPECT_FALSE(item.Matches(KxString(u"10.0.0.8"), KxString(c.user), KxString(c.displayName)));
  }
  guest_test::StopResources();
}

// A key is the base picture number with one high bit added for each open kind that has a picture.
// Base 6 with kinds 1, 2 and 4 gives 0x100000 + 0x200000 + 0x400000 + 6 = 0x700006. Kinds 1 and
// 0x80000000 on base 1 give 0x100000 + 0x2000000 + 1 = 0x2100001.
TEST(PaneImageKey, EachOpenKindAddsItsOwnBit) {
  struct Case {
    DWORD base;
    DWORD kinds;
    DWORD key;
  };
  const Case cases[] = {
      {1, 0, 1},
      {1, 1, 0x100001},
      {1, 2, 0x200001},
      {1, 4, 0x400001},
      {1, 8, 0x800001},
      {1, 0x8000, 0x1000001},
      {1, 0x80000001u, 0x2100001},
      // Kinds without a picture leave the key alone.
      {1, 16 | 32 | 64 | 1024 | 2048, 1},
      {6, 1 | 2 | 4, 0x700006},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakePaneImageKey(c.base, c.kinds), c.key) << std::hex << c.kinds;
  }
}

// Flags 2, 4, 8, 0x10 and 0x20 choose display name, address, profile, user and comment; bit 1
// reverses the result. Two pairs depend on ignoring case: "alpha" against "Beta" and "UDP" against
// "tcp" would both come out the other way in a plain character comparison.
TEST(PaneCompareItems, TheFirstKeyFlagDecidesWithoutCase) {
  CSessionListItem a(nullptr, KxString(u"b-host"), KxString(u"UDP"), KxString(u"zoe"),
                     KxString(u"alpha"), KxString(u"second"));
  CSessionListItem b(nullptr, KxString(u"A-host"), KxString(u"tcp"), KxString(u"Adam"),
                     KxString(u"Beta"), KxString(u"First"));
  struct Case {
    int flags;
    int order;  // of a against b
  };
  // With flags 0 no key is chosen and the records count as equal. With 2 | 4 the address alone
  // would give 1, so the -1 shows that the display name wins.
  const Case cases[] = {
      {0, 0},     {2, -1},    {3, 1},  {4, 1},   {5, -1},   {8, 1},
      {0x10, 1},  {0x20, 1},  {0x21, -1},
      {2 | 4, -1},  // display name first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CBaseActionDlg::CompareItems(&a, &b, c.flags), c.order) << std::hex << c.flags;
  }
  // A missing record compares as equal instead of being read. Notice rows carry no record, so a
  // sort can meet this.
  EXPECT_EQ(CBaseActionDlg::CompareItems(&a, nullptr, 2), 0);
  EXPECT_EQ(CBaseActionDlg::CompareItems(&a, &a, 2), 0);
}

// The whole name has to match, so a further extension after .rzp fails. The star also matches
// nothing, which lets ".rzp" through, while the question mark needs exactly one character, so
// "b.rzp" fails against "?b.rzp".
TEST(PaneFiles, PatternsMatchAsTheFileDialogsDo) {
  struct Case {
    const char16_t* name;
    const char16_t* pattern;
    bool matches;
  };
  const Case cases[] = {
      {u"Server.rzp", u"*.rzp", true},  {u"SERVER.RZP", u"*.rzp", true},
      {u"Server.rzp.bak", u"*.rzp", false}, {u".rzp", u"*.rzp", true},
      {u"a.rzs", u"*.rzp", false},      {u"ab.rzp", u"?b.rzp", true},
      {u"b.rzp", u"?b.rzp", false},     {u"x", u"*", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PaneNameMatches(CString(c.name), CString(c.pattern)), c.matches)
        << pgr::sys::Utf16ToUtf8String(c.name) << " ~ " << pgr::sys::Utf16ToUtf8String(c.pattern);
  }
  // The title loses the folder and the extension, while the file name loses just the folder and
  // keeps its inner dot.
  EXPECT_EQ(std::u16string(FileTitleOf(CString(u"/s/Backup night.rzs")).GetString()), u"Backup night");
  EXPECT_EQ(std::u16string(FileNameOf(CString(u"/s/a.b.rzp")).GetString()), u"a.b.rzp");
}

// ---- the folder as rows ---------------------------------------------------------------------------

TEST_F(PhonebookPaneTest, TheDefaultFolderIsListedOnceTheConfigurationIsLoaded) {
  // File names and descriptions sort differently on purpose: by file name "a.rzp" would come
  // first, but its row is expected last. A pass therefore cannot come from the order in which the
  // files were read.
  WriteEntry(folder_, "b.rzp", u"Mail server", u"10.0.0.2", u"TCP/IP (TCP)", u"basement");
  WriteEntry(folder_, "a.rzp", u"", u"printer.lan");
  WriteEntry(folder_, "c.rzp", u"Accounts", u"10.0.0.3", u"Gone profile");
  std::ofstream(folder_ / "broken.rzp") << "not an entry";
  std::ofstream(folder_ / "notes.txt") << "other";
  // The pane is made by hand because MakePane loads the configuration at once, and this test needs
  // the moment before that.
  auto* pane = static_cast<CDlgActionPhoneBook*>(CreatePageView(new CDlgActionPhoneBook, CDlgActionPhoneBook::IDD));
  ASSERT_NE(pane, nullptr);
  pane_ = pane;
  // The folder and pattern are valid, so the empty list can only come from the configuration not
  // being loaded yet.
  pane->LoadFolder(CString(FolderText(folder_).c_str()), CString(u"*.rzp"), false);
  EXPECT_EQ(RowCount(), 0) << "before the first configuration load a folder request is ignored";
  pane->LoadFromConfig(nullptr);
  EXPECT_TRUE(pane->IsInitialised());
  // The unreadable file and the other extension give no row; the list orders by its first
  // column; an empty description shows the address.
  EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"Accounts", u"Mail server", u"printer.lan"}));
  EXPECT_EQ(Column(1), (std::vector<std::u16string>{u"10.0.0.3", u"10.0.0.2", u"printer.lan"}));
  EXPECT_EQ(Column(2), (std::vector<std::u16string>{u"Gone profile", u"TCP/IP (TCP)", u"TCP/IP (TCP)"}))
      << "a profile the configuration lacks shows as stored";
  EXPECT_EQ(Column(3), (std::vector<std::u16string>{u"", u"basement", u""}));
  // Row 1 is "Mail server" after sorting, whose file is b.rzp. The record must have moved with its
  // row.
  const CSessionListItem* item = pane->ItemAt(1);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->hasEntryFile);
  EXPECT_EQ(std::u16string(item->entryFile.GetWide()), (folder_ / "b.rzp").u16string());
  // A freshly listed entry starts with base picture 1, each kind allowed and no connection.
  EXPECT_EQ(item->baseImageKey, 1u);
  EXPECT_EQ(item->allowedKinds, pane_kinds::kAllKinds);
  EXPECT_EQ(item->connection, nullptr);
}

TEST_F(PhonebookPaneTest, TheSameFolderIsNotReloadedButF5AndForceAlwaysReload) {
  WriteEntry(folder_, "a.rzp", u"One", u"10.0.0.1");
  ASSERT_NE(MakePane(), nullptr);
  ASSERT_EQ(RowCount(), 1);
  // The second file is written after the folder was listed, so the row count tells whether the
  // folder was read again.
  WriteEntry(folder_, "b.rzp", u"Two", u"10.0.0.2");
  const CString folder(FolderText(folder_).c_str());
  pane_->LoadFolder(folder, CString(u"*.rzp"), false);
  EXPECT_EQ(RowCount(), 1) << "the folder shown is not read again";
  CString upper = folder;
  upper.MakeUpper();
  pane_->LoadFolder(upper, CString(u"*.rzp"), false);
  EXPECT_EQ(RowCount(), 1) << "folders compare without regard to case";

  // F5 in the list, as the key arrives through the program's message loop.
  MSG key{List(), WM_KEYDOWN, VK_F5, 0, 0, {}};
  // True means the pane consumed the key, so the message loop must not dispatch it further.
  EXPECT_TRUE(pane_->PreTranslateMessage(&key));
  EXPECT_EQ(RowCount(), 2);

  WriteEntry(folder_, "c.rzp", u"Three", u"10.0.0.3");
  // Force skips the comparison with the folder already shown.
  pane_->LoadFolder(folder, CString(u"*.rzp"), true);
  EXPECT_EQ(RowCount(), 3);

  const fs::path other = root_ / "Phonebook" / "Home";
  fs::create_directories(other);
  WriteEntry(other, "h.rzp", u"Home", u"192.168.1.9");
  pane_->LoadFolder(CString(FolderText(other).c_str()), CString(u"*.rzp"), false);
  EXPECT_EQ(Column(0), std::vector<std::u16string>{u"Home"});
  // The file exists and reads as an entry; it is turned down because the pane now shows the other
  // folder.
  EXPECT_EQ(pane_->AddEntryIfInFolder(CString((folder_ / "a.rzp").u16string().c_str())), -1)
      << "an entry of another folder is not listed";
  WriteEntry(other, "k.rzp", u"Kitchen", u"192.168.1.10");
  // The result is the new row's index. Its exact value depends on the sort order, so the test asks
  // just for a valid one.
  EXPECT_GE(pane_->AddEntryIfInFolder(CString((other / "k.rzp").u16string().c_str())), 0);
  EXPECT_EQ(RowCount(), 2);
}

TEST_F(PhonebookPaneTest, HeaderClicksSortByTheColumnsKeyAndFlipOnTheSecondClick) {
  WriteEntry(folder_, "1.rzp", u"Bravo", u"10.0.0.1", u"UDP", u"z");
  WriteEntry(folder_, "2.rzp", u"alpha", u"10.0.0.3", u"TCP/IP (TCP)", u"y");
  WriteEntry(folder_, "3.rzp", u"Charlie", u"10.0.0.2", u"udp", u"x");
  ASSERT_NE(MakePane(), nullptr);
  struct Case {
    int column;
    std::vector<std::u16string> order;  // the descriptions
  };
  // The cases build on one another, since each click depends on the column and direction left by
  // the one before. In the click on column 2, "UDP" and "udp" are equal keys: Charlie stood before
  // Bravo after the sort by comment, and stays there. Returning to column 0 starts ascending again
  // because another column was clicked in between.
  const Case cases[] = {
      {1, {u"Bravo", u"Charlie", u"alpha"}},   // by address
      {1, {u"alpha", u"Charlie", u"Bravo"}},   // again: descending
      {3, {u"Charlie", u"alpha", u"Bravo"}},   // by comment
      {2, {u"alpha", u"Charlie", u"Bravo"}},   // by profile name; equal keys keep their order
      {0, {u"alpha", u"Bravo", u"Charlie"}},   // by description
      {0, {u"Charlie", u"Bravo", u"alpha"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    NMLISTVIEW click{};
    click.hdr.hwndFrom = List();
    click.hdr.idFrom = CDlgActionPhoneBook::IDC_ENTRIES;
    click.hdr.code = LVN_COLUMNCLICK;
    // A header click concerns no row, so the item is -1 and the column travels in iSubItem.
    click.iItem = -1;
    click.iSubItem = c.column;
    ::SendMessageW(pane_->m_hWnd, WM_NOTIFY, CDlgActionPhoneBook::IDC_ENTRIES, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(Column(0), c.order);
  }
  // A refresh keeps the chosen column and direction.
  pane_->OnRefreshKey();
  // The last click left the descriptions descending, and reloading the folder must not fall back
  // to ascending.
  EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"Charlie", u"Bravo", u"alpha"}));
}

// ---- command states and what the commands ask for ---------------------------------------------------

TEST_F(PhonebookPaneTest, KindCommandsFollowTheSelectionsOpenKinds) {
  WriteEntry(folder_, "a.rzp", u"A", u"10.0.0.1");
  WriteEntry(folder_, "b.rzp", u"B", u"10.0.0.2");
  ASSERT_NE(MakePane(), nullptr);
  // Rows are looked up by address so that the cases do not rely on the sort order.
  const int a = RowOfAddress(u"10.0.0.1");
  const int b = RowOfAddress(u"10.0.0.2");
  // The user name "x" is not in the entry, yet the row is bound: an opened connection finds its
  // row by address and profile.
  pane_->OnConnectionOpened(Connection(1), KxString(u"10.0.0.1"), KxString(u"x"), KxString(u"tcp/ip (tcp)"));
  EXPECT_EQ(pane_->ItemAt(a)->connection, Connection(1)) << "address and profile match without case";
  // The result tells whether a row was found: 1 for the bound row and 0 for a connection that no
  // row holds.
  EXPECT_EQ(pane_->SetItemOpenKinds(Connection(1), pane_kinds::kRemoteDesktop), 1);
  EXPECT_EQ(pane_->SetItemOpenKinds(Connection(9), 1), 0) << "no row for that connection";

  struct Case {
    const char* name;
    std::vector<int> rows;
    UINT command;
    bool enabled;
    int check;
  };
  // 32850 belongs to remote desktop, which is open on row a. With both rows selected, one session
  // already open disables the command, while 32851 is open on neither and stays available. With
  // row a alone the same command is enabled and checked, because it then ends the session.
  const Case cases[] = {
      {"nothing selected", {}, 32850, false, 0},
      {"two rows, kind open on one", {a, b}, 32850, false, 0},
      {"two rows, kind open on none", {a, b}, 32851, true, 0},
      {"the row with the session", {a}, 32850, true, 1},
      {"the row without a connection", {b}, 32850, true, 0},
      {"every kind for an unbound row", {b}, 32853, true, 0},
      {"scripts for an unbound row", {b}, 35000, true, 0},
      {"execute command for an unbound row", {b}, 32884, true, 0},
      {"disconnect needs open kinds", {b}, 30700, false, 0},
      {"disconnect the row with the session", {a}, 30700, true, 0},
      {"edit needs a focused row", {a}, 32856, true, 0},
      {"delete needs a focused row", {}, 32861, false, 0},
      {"add is always there", {}, 32860, true, 0},
      {"the view switch is shown, not offered", {a}, 32808, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Select(c.rows);
    const CommandState state = StateOf(c.command);
    EXPECT_EQ(state.enabled, c.enabled);
    EXPECT_EQ(state.check, c.check);
  }

  // The checked command toggles its session off; on the other Host it connects.
  Select({a});
  // Remote desktop is open on this row, so the command ends it and passes just that one kind.
  Command(32850);
  ASSERT_EQ(host_.Calls("end").size(), 1u);
  EXPECT_EQ(host_.Calls("end")[0].connection, Connection(1));
  EXPECT_EQ(host_.Calls("end")[0].kinds, pane_kinds::kRemoteDesktop);
  // The row already has a connection, so the pane starts a session on it instead of connecting
  // anew.
  Command(32851);
  ASSERT_EQ(host_.Calls("start").size(), 1u) << "a further kind on the open connection";
  EXPECT_EQ(host_.Calls("start")[0].kinds, pane_kinds::kFileTransfer);
  Select({b});
  // Row b has no connection, so the same sort of command becomes a connect that carries the
  // entry's file.
  Command(32853);
  ASSERT_EQ(host_.Calls("connect").size(), 1u);
  EXPECT_EQ(host_.Calls("connect")[0].kinds, pane_kinds::kRemoteManagement);
  EXPECT_EQ(host_.Calls("connect")[0].file, (folder_ / "b.rzp").u16string()) << "the entry's own file";
  EXPECT_FALSE(host_.Calls("connect")[0].multiple);
}

TEST_F(PhonebookPaneTest, ADeviceHostOffersOnlyTheExecuteMenuAndRestart) {
  WriteEntry(folder_, "a.rzp", u"A", u"10.0.0.1");
  ASSERT_NE(MakePane(), nullptr);
  // This has to be set before a row gains the focus, because that is when the pane asks and stores
  // the answer in the row's record.
  host_.deviceHost = Connection(1);
  pane_->OnConnectionOpened(Connection(1), KxString(u"10.0.0.1"), KxString(), KxString(u"TCP/IP (TCP)"));
  struct Case {
    DWORD allowed;
    UINT command;
    bool enabled;
  };
  // Command 32883 stays enabled even when the allowed kinds shrink to 1, while 32886 then goes
  // off. The other commands listed are disabled for a device whatever is allowed.
  const Case cases[] = {
      {pane_kinds::kAllKinds, 32883, true},  {pane_kinds::kAllKinds, 32886, true},
      {pane_kinds::kAllKinds, 32884, false}, {pane_kinds::kAllKinds, 32885, false},
      {pane_kinds::kAllKinds, 32887, false}, {1, 32886, false},
      {1, 32883, true},                       {1, 32851, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The allowed kinds change before the selection. Select first clears the focus, so each round
    // makes the row gain it again and the pane asks the host anew.
    pane_->SetItemAllowedKinds(Connection(1), c.allowed);
    Select({0});  // gaining the focus asks the frame whether the Host is a device
    EXPECT_TRUE(pane_->FocusedItem()->deviceHost);
    EXPECT_EQ(StateOf(c.command).enabled, c.enabled);
  }
}

TEST_F(PhonebookPaneTest, SeveralSelectedHostsConnectOneAfterAnotherSharingTheRequest) {
  WriteEntry(folder_, "a.rzp", u"A", u"10.0.0.1");
  WriteEntry(folder_, "b.rzp", u"B", u"10.0.0.2");
  WriteEntry(folder_, "c.rzp", u"C", u"10.0.0.3");
  ASSERT_NE(MakePane(), nullptr);
  // Row 1 is left out so that the test shows the selection being followed, not a run of
  // neighbouring rows.
  Select({0, 2});
  Command(32850);
  const auto connects = host_.Calls("connect");
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(connects[0].address, u"10.0.0.1");
  EXPECT_EQ(connects[1].address, u"10.0.0.3");
  for (const HostCall& c : connects) {
    // Both calls are marked as part of a group, the first one included.
    EXPECT_TRUE(c.multiple);
    EXPECT_EQ(c.kinds, pane_kinds::kRemoteDesktop);
    EXPECT_EQ(c.commandId, 32850u);
  }
}

TEST_F(PhonebookPaneTest, ADoubleClickConnectsAnUnboundRowWithTheDefaultKind) {
  WriteEntry(folder_, "a.rzp", u"A", u"10.0.0.1");
  WriteEntry(folder_, "b.rzp", u"B", u"10.0.0.2");
  ASSERT_NE(MakePane(), nullptr);
  // Row 1 gets a connection but no open kinds, so the double click has to look at the connection
  // and not at the sessions.
  pane_->OnConnectionOpened(Connection(2), KxString(u"10.0.0.2"), KxString(), KxString(u"TCP/IP (TCP)"));
  struct Case {
    int row;
    size_t connects;
  };
  // Row 0 has no connection and is connected. Row 1 already has one, and -1 is a click on empty
  // space; neither asks the host for a connection.
  const Case cases[] = {{0, 1}, {1, 0}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    host_.calls.clear();
    NMITEMACTIVATE click{};
    click.hdr.hwndFrom = List();
    click.hdr.idFrom = CDlgActionPhoneBook::IDC_ENTRIES;
    click.hdr.code = NM_DBLCLK;
    click.iItem = c.row;
    ::SendMessageW(pane_->m_hWnd, WM_NOTIFY, CDlgActionPhoneBook::IDC_ENTRIES, reinterpret_cast<LPARAM>(&click));
    const auto connects = host_.Calls("connect");
    ASSERT_EQ(connects.size(), c.connects);
    if (!connects.empty()) {
      // Kinds 0 names no session kind and leaves the choice to the frame, unlike the ribbon
      // commands, which pass their own kind.
      EXPECT_EQ(connects[0].kinds, 0u) << "the frame's default session kind";
    }
    EXPECT_TRUE(host_.Calls("start").empty());
  }
}

TEST_F(PhonebookPaneTest, DisconnectSelectedEndsOpenKindsOrSaysWhyNot) {
  WriteEntry(folder_, "a.rzp", u"A", u"10.0.0.1");
  WriteEntry(folder_, "b.rzp", u"B", u"10.0.0.2");
  WriteEntry(folder_, "c.rzp", u"C", u"10.0.0.3");
  ASSERT_NE(MakePane(), nullptr);
  pane_->OnConnectionOpened(Connection(1), KxString(u"10.0.0.1"), KxString(), KxString(u"TCP/IP (TCP)"));
  pane_->OnConnectionOpened(Connection(3), KxString(u"10.0.0.3"), KxString(), KxString(u"TCP/IP (TCP)"));
  // Row 0 gets two kinds, 1 + 2 = 3, and row 2 gets kind 4; row 1 stays without a connection.
  pane_->SetItemOpenKinds(Connection(1), 1 | 2);
  pane_->SetItemOpenKinds(Connection(3), 4);
  struct Case {
    std::vector<int> rows;
    UINT message;  // 0: none
    size_t ends;
  };
  // An empty selection and a selection without open kinds have different messages. With all three
  // rows selected, the unconnected one is passed over without a message and the other two give one
  // end each.
  const Case cases[] = {{{}, 20170, 0}, {{1}, 20171, 0}, {{0, 1, 2}, 0, 2}};
  for (const Case& c : cases) {
    host_.calls.clear();
    Select(c.rows);
    Command(30702);
    const auto messages = host_.Calls("message");
    EXPECT_EQ(messages.size(), c.message != 0 ? 1u : 0u);
    if (!messages.empty()) {
      EXPECT_EQ(messages[0].textId, c.message);
    }
    EXPECT_EQ(host_.Calls("end").size(), c.ends);
  }
  // The log is cleared at the start of each case, so it still holds the calls of the last case, in
  // row order.
  EXPECT_EQ(host_.Calls("end")[0].kinds, 3u);
  EXPECT_EQ(host_.Calls("end")[1].kinds, 4u);

  // Disconnect on the focused Host ends all its kinds.
  host_.calls.clear();
  // Ending the sessions in the log changed nothing in the rows, so row 0 still counts as open and
  // the command is enabled.
  Select({0});
  Command(30700);
  ASSERT_EQ(host_.Calls("end").size(), 1u);
  EXPECT_EQ(host_.Calls("end")[0].connection, Connection(1));

  // The frame's end of every connection unbinds every row.
  pane_->OnConnectionClosed(nullptr);
  // After a close with a null connection each row is back in the state of a fresh entry: unbound,
  // nothing open and each kind allowed.
  for (int row = 0; row < RowCount(); ++row) {
    EXPECT_EQ(pane_->ItemAt(row)->connection, nullptr);
    EXPECT_EQ(pane_->ItemAt(row)->openKinds, 0u);
    EXPECT_EQ(pane_->ItemAt(row)->allowedKinds, pane_kinds::kAllKinds);
  }
}

// ---- the context menu's scripts ----------------------------------------------------------------------

TEST_F(PhonebookPaneTest, TheRunScriptSubmenuListsTheScriptFolderAndRunsTheChosenScript) {
  WriteEntry(folder_, "a.rzp", u"A", u"10.0.0.1");
  ASSERT_NE(MakePane(), nullptr);
  host_.menuOwner = pane_;  // the commands come back to the pane, as the frame forwards them
  NMITEMACTIVATE click{};
  click.hdr.hwndFrom = List();
  click.hdr.idFrom = CDlgActionPhoneBook::IDC_ENTRIES;
  click.hdr.code = NM_RCLICK;
  click.iItem = 0;
  const auto rightClick = [&] {
    ::SendMessageW(pane_->m_hWnd, WM_NOTIFY, CDlgActionPhoneBook::IDC_ENTRIES, reinterpret_cast<LPARAM>(&click));
  };

  // No scripts: the submenu says so, and its one entry does nothing.
  {
    // The answer is prepared before the click because the menu runs inside the notification, and
    // the click does not return until the menu has closed.
    ModalAnswerer answerer;
    answerer.ExpectMenu(CDlgActionPhoneBook::kContextMenu, ChooseMenuItem(32889));
    Select({0});
    rightClick();
  }
  EXPECT_TRUE(pane_->ScriptPaths().empty());
  EXPECT_TRUE(host_.Calls("connect").empty());

  // The scripts are written after the first menu was shown. Their appearance in the next one
  // proves that the folder is read for each menu.
  std::ofstream(host_.scripts / "Nightly backup.rzs") << "x";
  std::ofstream(host_.scripts / "Logs.rzs") << "x";
  std::ofstream(host_.scripts / "readme.txt") << "x";
  struct Case {
    bool shift;
    LONG mode;
  };
  // The same script is chosen twice: without Shift the request carries mode 2, and with Shift held
  // it carries mode 1.
  for (const Case& c : {Case{false, 2}, Case{true, 1}}) {
    SCOPED_TRACE(c.shift);
    host_.calls.clear();
    {
      ModalAnswerer answerer;
      answerer.ExpectMenu(CDlgActionPhoneBook::kContextMenu, [&](HWND loop) {
        // Shift held as the script is chosen.
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        // The high bit, 0x80, marks a key as held down in the keyboard state table. It is set
        // while the menu is open, just before the choice is made.
        keys[VK_SHIFT] = c.shift ? 0x80 : 0;
        SetKeyboardState(keys);
        ChooseMenuItem(35001)(loop);
      });
      rightClick();
    }
    // The key is released again, since the keyboard state would otherwise carry over into later
    // steps.
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    ASSERT_EQ(pane_->ScriptPaths().size(), 2u) << "only the folder's scripts";
    ASSERT_EQ(host_.Calls("connect").size(), 1u);
    const HostCall call = host_.Calls("connect")[0];
    EXPECT_EQ(call.kinds, pane_kinds::kRunScript);
    // The script travels in the request slot, not in the connect arguments, so the host must find
    // a request there.
    EXPECT_TRUE(call.hadRequest);
    // Command numbers count up from 35000, so 35001 is index 1 of the listed paths. The path is
    // compared with the pane's own list, which leaves the order of the files open.
    EXPECT_EQ(call.script, std::u16string(pane_->ScriptPaths()[1].GetString()));
    EXPECT_EQ(call.scriptMode, c.mode);
  }
  // Clearing the calls leaves this list alone, so it holds both menus with two scripts each. The
  // first menu, without scripts, registered nothing.
  EXPECT_EQ(host_.registered, (std::vector<UINT>{35000, 35001, 35000, 35001}));
  // A script number the last menu did not list does nothing.
  host_.calls.clear();
  // Two scripts were listed, so index 2 lies just past the end and must be ignored.
  Command(35002);
  EXPECT_TRUE(host_.calls.empty());
}

TEST_F(PhonebookPaneTest, AtMostAHundredScriptsAreOffered) {
  WriteEntry(folder_, "a.rzp", u"A", u"10.0.0.1");
  ASSERT_NE(MakePane(), nullptr);
  host_.menuOwner = pane_;
  // One file more than the limit, so the cut-off itself is exercised.
  for (int i = 0; i < 101; ++i) std::ofstream(host_.scripts / ("s" + std::to_string(i) + ".rzs")) << "x";
  NMITEMACTIVATE click{};
  click.hdr.hwndFrom = List();
  click.hdr.idFrom = CDlgActionPhoneBook::IDC_ENTRIES;
  click.hdr.code = NM_RCLICK;
  click.iItem = 0;
  ModalAnswerer answerer;
  // 35099 is index 99, the last of the hundred, and it must still run.
  answerer.ExpectMenu(CDlgActionPhoneBook::kContextMenu, ChooseMenuItem(35099));
  Select({0});
  ::SendMessageW(pane_->m_hWnd, WM_NOTIFY, CDlgActionPhoneBook::IDC_ENTRIES, reinterpret_cast<LPARAM>(&click));
  EXPECT_EQ(pane_->ScriptPaths().size(), 100u);
  // The ribbon commands are limited along with the paths, so no number is registered without a
  // script behind it.
  EXPECT_EQ(host_.registered.size(), 100u);
  EXPECT_EQ(host_.Calls("connect").size(), 1u);
}

// ---- editing entries ----------------------------------------------------------------------------------

TEST_F(PhonebookPaneTest, DeleteAsksFirstAndNoKeepsFileAndRow) {
  const fs::path a = WriteEntry(folder_, "a.rzp", u"A", u"10.0.0.1");
  ASSERT_NE(MakePane(), nullptr);
  // The command needs a focused row; with nothing selected it is disabled and there would be no
  // question.
  Select({0});
  {
    ModalAnswerer answerer;
    // The question is expected before the command is sent, as the command does not return until
    // the box is answered.
    answerer.ExpectMessageBox(20016, ClickResult(IDNO));
    Command(32861);
  }
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(RowCount(), 1);
  {
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(20016, ClickResult(IDYES));
    Command(32861);
  }
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(RowCount(), 0);
  // The focus must not keep pointing at the record of the deleted row.
  EXPECT_EQ(pane_->FocusedItem(), nullptr);
}

TEST_F(PhonebookPaneTest, AFailedDeleteReportsTheErrorAndKeepsTheRow) {
  WriteEntry(folder_, "a.rzp", u"A", u"10.0.0.1");
  ASSERT_NE(MakePane(), nullptr);
  // The row is still listed, so the pane asks as usual and fails only when it tries to delete the
  // file.
  fs::remove(folder_ / "a.rzp");  // gone behind the pane's back
  Select({0});
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(20016, ClickResult(IDYES));
  // The second box reports the failure after the first was answered with Yes.
  answerer.ExpectMessageBox(20017, ClickResult(IDOK));
  Command(32861);
  // The row stays although its file is gone: a row is removed after a successful delete, and the
  // list is not reloaded here.
  EXPECT_EQ(RowCount(), 1);
}

TEST_F(PhonebookPaneTest, AddAndEditGoThroughTheSheetAndShowWhatItSaved) {
  WriteEntry(folder_, "a.rzp", u"Alpha", u"10.0.0.1");
  ASSERT_NE(MakePane(), nullptr);
  // Captured by reference below, so setting it later turns the same callback from Cancel into OK.
  bool ok = false;
  // Plays the part of the properties sheet: it writes the entry file itself and hands back the
  // path, from which the pane has to refresh its row.
  host_.edit = [&](const CString& file, bool create, const CString& folder, CString& saved) {
    if (!ok) return false;
    if (create) {
      saved = CString((fs::path(folder.GetString()) / "new.rzp").u16string().c_str());
      WriteEntry(fs::path(folder.GetString()), "new.rzp", u"New one", u"10.0.0.9");
    } else {
      saved = file;
      // Writes over the edited file under its own name with an empty description and a new
      // address, so the row must change in place.
      WriteEntry(fs::path(file.GetString()).parent_path(), fs::path(file.GetString()).filename().string(), u"",
                 u"10.0.0.11", u"UDP", u"edited");
    }
    return true;
  };
  Command(32860);  // Cancel
  EXPECT_EQ(RowCount(), 1);
  // The cancelled attempt is in the log too, which is why the edit further down is the third call,
  // at index 2.
  ASSERT_EQ(host_.Calls("edit").size(), 1u);
  EXPECT_EQ(host_.Calls("edit")[0].textId, 20376u);
  EXPECT_TRUE(host_.Calls("edit")[0].multiple) << "a new entry";
  EXPECT_EQ(host_.Calls("edit")[0].address, FolderText(folder_)) << "in the folder shown";
  ok = true;
  Command(32860);
  // The new row shows up without a refresh and is placed by the sort order.
  EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"Alpha", u"New one"}));

  Select({0});
  Command(32856);
  ASSERT_EQ(host_.Calls("edit").size(), 3u);
  EXPECT_EQ(host_.Calls("edit")[2].textId, 20377u);
  EXPECT_FALSE(host_.Calls("edit")[2].multiple);
  EXPECT_EQ(host_.Calls("edit")[2].file, (folder_ / "a.rzp").u16string());
  // An edited empty description shows empty (a fresh load would show the address).
  const int row = RowOfAddress(u"10.0.0.11");
  // The row is found by its new address, which already shows that the edited values reached the
  // list.
  ASSERT_GE(row, 0);
  EXPECT_EQ(RowText(row, 0), u"");
  EXPECT_EQ(RowText(row, 2), u"UDP");
  EXPECT_EQ(RowText(row, 3), u"edited");
  // The edited row must end up selected and focused, so that a following command acts on it.
  EXPECT_EQ(pane_->List().GetItemState(row, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);

  Command(32862);
  EXPECT_EQ(host_.Calls("folder").size(), 1u);
}

// The program's editor is the connection-properties sheet with its Connection page: a new
// entry typed there is saved in the folder shown and listed; an edit shows what was saved.
TEST_F(PhonebookPaneTest, TheConnectionPropertiesSheetAddsAndEditsEntries) {
  ASSERT_NE(MakePane(), nullptr);
  // Passes the request on to the frame's real editor with an empty third argument; the titles are
  // the two the pane itself uses for adding and editing.
  host_.edit = [](const CString& file, bool create, const CString& folder, CString& saved) {
    return CMainFrame::EditHostEntry(create ? 20376 : 20377, file, CString(), create, folder, saved);
  };
  const auto typeInto = [](HWND sheet, int id, const char16_t* text) {
    // The controls are children of the current page and not of the sheet, so the page's window has
    // to be asked for first.
    const HWND page = reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    // A failed assertion here leaves just this lambda. The test goes on, with the failure
    // recorded.
    ASSERT_NE(::GetDlgItem(page, id), nullptr) << id;
    ::SetWindowTextW(::GetDlgItem(page, id), text);
  };
  {
    ModalAnswerer answerer;
    // This box may appear any number of times, including none, so the test does not depend on
    // whether the sheet shows it.
    answerer.ExpectMessageBox(20018, ClickResult(IDOK), pgr::ui::testing::Times::kAnyNumber);
    answerer.ExpectDialog(IDD_CONPROP_CONNECTION, [&](HWND sheet) {
      typeInto(sheet, IDC_CONPROP_HOST, u"10.7.7.7");
      typeInto(sheet, IDC_CONPROP_DESCRIPTION, u"Lab bench");
      typeInto(sheet, IDC_CONPROP_COMMENT, u"new");
      guest_test::Click(sheet, IDOK);
    });
    Command(32860);
  }
  ASSERT_EQ(RowCount(), 1);
  EXPECT_EQ(RowText(0, 0), u"Lab bench");
  EXPECT_EQ(RowText(0, 1), u"10.7.7.7");
  // The sheet chooses the file's name, so the test checks just the folder it was saved in.
  const fs::path saved(pane_->GetEntryFilePath(0).GetString());
  EXPECT_EQ(saved.parent_path(), folder_) << "saved in the folder shown";
  {
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(20018, ClickResult(IDOK), pgr::ui::testing::Times::kAnyNumber);
    answerer.ExpectDialog(IDD_CONPROP_CONNECTION, [&](HWND sheet) {
      // Nothing but the comment is typed; the sheet has to load the other fields from the entry's
      // file.
      typeInto(sheet, IDC_CONPROP_COMMENT, u"edited");
      guest_test::Click(sheet, IDOK);
    });
    Select({0});
    Command(32856);
  }
  EXPECT_EQ(RowText(0, 3), u"edited");
  // Cancel changes nothing.
  {
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(20018, ClickResult(IDOK), pgr::ui::testing::Times::kAnyNumber);
    answerer.ExpectDialog(IDD_CONPROP_CONNECTION, [&](HWND sheet) { guest_test::Click(sheet, IDCANCEL); });
    // The folder already holds one entry, so a row added in spite of Cancel would make the count
    // 2.
    Command(32860);
  }
  EXPECT_EQ(RowCount(), 1);
}

// Notice rows carry no record; a tool's tip is the string of its control's id.
TEST_F(PhonebookPaneTest, NoticeRowsAndToolTips) {
  ASSERT_NE(MakePane(), nullptr);
  EXPECT_TRUE(pane_->AddMessageRow(20214));
  // A missing string still adds a row, with empty text, and the call still reports success.
  EXPECT_TRUE(pane_->AddMessageRow(59999));  // no such string
  ASSERT_EQ(RowCount(), 2);
  // The list's order puts the empty text first.
  EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"", u"<No scripts found>"}));
  // The notice text stands in the second column as well as in the first.
  EXPECT_EQ(RowText(1, 1), u"<No scripts found>");
  EXPECT_EQ(pane_->ItemAt(0), nullptr);
  EXPECT_EQ(pane_->ItemAt(1), nullptr);
  // Chosen, a notice row runs nothing.
  Select({1});
  // The row is selected but has no record behind it, so the pane has no host to connect and must
  // not call out.
  Command(32850);
  EXPECT_TRUE(host_.calls.empty());

  // The control's id is set to 20213, the number of the string expected as its tip. As a child of
  // the pane it is destroyed together with it.
  const HWND tool = ::CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 10, 10, pane_->m_hWnd,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(20213)), nullptr, nullptr);
  struct Case {
    HWND tool;
    std::u16string text;
  };
  // The list's own id has no matching string, so its tip must be empty.
  for (const Case& c : {Case{tool, u"Run Script"}, Case{List(), u""}}) {
    NMTTDISPINFOW info{};
    info.hdr.code = TTN_NEEDTEXTW;
    info.hdr.idFrom = reinterpret_cast<UINT_PTR>(c.tool);
    // The flag says that idFrom holds a window handle, so the pane has to get the control's id
    // from that window before it can look up the text.
    info.uFlags = TTF_IDISHWND;
    ::SendMessageW(pane_->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(std::u16string(info.lpszText != nullptr ? info.lpszText : u""), c.text);
  }
}

TEST_F(PhonebookPaneTest, TheViewModeIsKeptBetweenRuns) {
  WriteEntry(folder_, "a.rzp", u"A", u"10.0.0.1");
  // The values are written before the pane is made, since the pane takes its starting view from
  // them.
  WriteGuestValue(CDlgActionPhoneBook::kViewReportValue, 0);
  WriteGuestValue(CDlgActionPhoneBook::kViewLargeIconValue, 0);
  ASSERT_NE(MakePane(), nullptr);
  EXPECT_FALSE(pane_->IsReportView());
  EXPECT_FALSE(pane_->IsLargeIcons());
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(List(), GWL_STYLE)) & LVS_TYPEMASK, LVS_ICON);
  // The command flips the view, so from the icon view set up above it leads to the report view.
  Command(32808);
  EXPECT_TRUE(pane_->IsReportView());
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(List(), GWL_STYLE)) & LVS_TYPEMASK, LVS_REPORT);
  // Not a report, but large icons: the list must then take its pictures from image list 2.
  pane_->SetViewMode(false, true);
  EXPECT_EQ(pane_->List().GetImageList(LVSIL_NORMAL), pane_->ImageList(2)->GetSafeHandle());
  views_.clear();  // the pane's window goes and writes its mode
  // The 7 matches neither expected result, so it cannot be mistaken for a mode the pane wrote.
  EXPECT_EQ(ReadGuestValue(CDlgActionPhoneBook::kViewReportValue, 7), 0u);
  EXPECT_EQ(ReadGuestValue(CDlgActionPhoneBook::kViewLargeIconValue, 7), 1u);
  // The setting outlives this test, so it is set back to the report view for whatever runs next.
  WriteGuestValue(CDlgActionPhoneBook::kViewReportValue, 1);
}

// ---- pictures -------------------------------------------------------------------------------------

TEST_F(PhonebookPaneTest, RowPicturesFollowTheOpenKinds) {
  WriteEntry(folder_, "a.rzp", u"A", u"10.0.0.1");
  WriteEntry(folder_, "b.rzp", u"B", u"10.0.0.2");
  ASSERT_NE(MakePane(), nullptr);
  ASSERT_TRUE(pane_->HasImages());
  // Asks the list control itself for the picture index, so the checks see what is drawn and not
  // what the record holds.
  const auto imageOf = [&](int row) {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    pane_->List().GetItem(&item);
    return item.iImage;
  };
  const int plain = imageOf(0);
  EXPECT_GE(plain, 0);
  // Both rows have the same key, so they share one picture instead of adding one each.
  EXPECT_EQ(imageOf(1), plain) << "one picture per key";
  pane_->OnConnectionOpened(Connection(1), KxString(u"10.0.0.1"), KxString(), KxString(u"TCP/IP (TCP)"));
  pane_->SetItemOpenKinds(Connection(1), 1 | 2);
  const int both = imageOf(0);
  EXPECT_NE(both, plain);
  pane_->SetItemOpenKinds(Connection(1), 2);
  // Kind 2 alone gives a different key from kinds 1 and 2 together, and therefore another picture.
  EXPECT_NE(imageOf(0), both);
  pane_->SetItemOpenKinds(Connection(1), 1 | 2);
  EXPECT_EQ(imageOf(0), both) << "a key composed once is reused";
  pane_->OnConnectionClosed(Connection(1));
  // Closing the connection clears the open kinds, which takes the key back to its base and the row
  // back to the first picture.
  EXPECT_EQ(imageOf(0), plain);
  // The small, large and extra-large lists grow in step.
  EXPECT_EQ(pane_->ImageList(0)->GetImageCount(), pane_->ImageList(1)->GetImageCount());
  // One index is used in whichever list the view shows, so a picture missing from one size would
  // shift the pictures of rows added later.
  EXPECT_EQ(pane_->ImageList(1)->GetImageCount(), pane_->ImageList(2)->GetImageCount());
}

TEST_F(PhonebookPaneTest, PicturesInReportAndIconViewsInEnglishAndGerman) {
  WriteEntry(folder_, "a.rzp", u"Mail server", u"10.0.0.2", u"TCP/IP (TCP)", u"basement");
  WriteEntry(folder_, "b.rzp", u"Accounts", u"10.0.0.3");
  WriteEntry(folder_, "c.rzp", u"", u"printer.lan", u"UDP", u"second floor");
  // A fixed size keeps the saved pictures comparable from run to run.
  frame_->MoveWindow(0, 0, 760, 420, TRUE);
  WriteGuestValue(CDlgActionPhoneBook::kViewReportValue, 1);
  WriteGuestValue(CDlgActionPhoneBook::kViewLargeIconValue, 1);
  ASSERT_NE(MakePane(), nullptr);
  pane_->OnConnectionOpened(Connection(1), KxString(u"10.0.0.2"), KxString(), KxString(u"TCP/IP (TCP)"));
  // Row 1 gets a picture composed of three kinds: 0x100000 + 0x200000 + 0x2000000 on top of its
  // base key.
  pane_->SetItemOpenKinds(Connection(1), 1 | 2 | 0x80000000u);
  pane_->OnConnectionOpened(Connection(2), KxString(u"printer.lan"), KxString(), KxString(u"UDP"));
  // The second connected row shows another mix, 0x400000 + 0x1000000, so the pictures cover five
  // kinds between them.
  pane_->SetItemOpenKinds(Connection(2), 4 | 0x8000);
  Select({1});
  for (const LANGID language : {LANGID{1033}, LANGID{1031}}) {
    GuestLanguageSwitch(language, nullptr);
    // The switch changes the program's language; the pane's column titles are renewed by this
    // call, so it has to come after the switch.
    pane_->Localize(CResourceManager::Instance());
    const std::string suffix = language == 1031 ? "_german" : "";
    // Changing the language must leave the rows and their order as they were.
    EXPECT_EQ(std::u16string(pane_->List().GetItemText(0, 0).GetString()), u"Accounts");
    LVCOLUMNW column{};
    WCHAR title[64] = {};
    column.mask = LVCF_TEXT;
    column.pszText = title;
    column.cchTextMax = 64;
    ASSERT_TRUE(pane_->List().GetColumn(0, &column));
    EXPECT_EQ(std::u16string(title), language == 1031 ? u"Beschreibung" : u"Description");
    // The first flag chooses the report and the second the large icons, so the three saved
    // pictures show the three ways the pane can look.
    pane_->SetViewMode(true, true);
    pgr::test::SaveScreen(pgr::ui::WidgetOf(pane_->m_hWnd), "guest_phonebook_pane_report" + suffix);
    pane_->SetViewMode(false, true);
    pgr::test::SaveScreen(pgr::ui::WidgetOf(pane_->m_hWnd), "guest_phonebook_pane_icons" + suffix);
    pane_->SetViewMode(false, false);
    pgr::test::SaveScreen(pgr::ui::WidgetOf(pane_->m_hWnd), "guest_phonebook_pane_small_icons" + suffix);
  }
  // The language is shared by the whole process, so it goes back to English; tests that follow
  // compare English texts.
  GuestLanguageSwitch(1033, nullptr);
  // The pane stores its view when its window goes, so it is left in the report view it started
  // with.
  pane_->SetViewMode(true, true);
}

}  // namespace
}  // namespace pane_test
