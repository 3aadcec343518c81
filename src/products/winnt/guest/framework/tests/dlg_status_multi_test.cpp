// The status window of a command sent to several Hosts: its rows as the main frame adds
// and updates them, the pending count, closing itself when every row succeeded with the
// check box on, and "Close" ending it through its owner.

#include "products/winnt/guest/framework/dlg_status_multi.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>

#include <optional>
#include <string>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "lib/kx/kx_registry.h"
#include "platform/sys/registry.h"
#include "platform/ui/afx_listtree.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "support/ui_screens.h"
#include "window_texts.h"

namespace {

using guest_test::Pump;
using guest_test::Text;
using pgr::ui::WidgetOf;

// The owner as the main frame acts: destroys the window, deletes the object, forgets it.
CDlgStatusMultiConnection* g_status = nullptr;
// Counts the close messages OwnerProc has received. SetUp zeroes it, and the loops that check it
// zero it again on each pass, so each expectation counts from 0.
int g_closeRequests = 0;

// Plays the main frame's part: the status window passes its own object in lParam and leaves its
// end to this procedure. Once it returns for that message the object is gone, so nothing may use
// the pointer afterwards. Other messages take the default path.
LRESULT OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kStatusWindowCloseMessage) {
    ++g_closeRequests;
    auto* dialog = reinterpret_cast<CDlgStatusMultiConnection*>(lParam);
    // The expectation does not stop the procedure; the object from the message is deleted even if
    // it is not the one being tracked.
    EXPECT_EQ(dialog, g_status);
    dialog->DestroyWindow();
    delete dialog;
    // The tests read a null g_status as "closed by the owner", and TearDown deletes whatever it
    // still points to, so leaving it set here would delete the object twice.
    g_status = nullptr;
    return 1;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Reads the stored choice straight from the registry, past the dialog. An empty result means the
// read failed, which keeps "never written" apart from a stored 0.
std::optional<DWORD> StoredCloseOnSuccess() {
  DWORD value = 0;
  if (!RegReadDword(HKEY_CURRENT_USER, kGuestRegistryKey, u"CloseMultiWindowOnSuccess", &value,
                    false)) {
    return std::nullopt;
  }
  return value;
}

// Gives each test an owner window with OwnerProc behind it, a cleared settings key and helpers
// that work on the one dialog in g_status.
class GuestDlgStatusMulti : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    // A choice stored by an earlier test would otherwise decide how the check box starts.
    DeleteRegistryTree(kGuestRegistryKey);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &OwnerProc;
    wc.lpszClassName = u"StatusOwner";
    // The result is not looked at: the class name stays registered in the process, so later tests
    // find it taken and use the first registration. A real failure shows in the window check
    // below.
    RegisterClassExW(&wc);
    owner_ = CreateWindowExW(0, u"StatusOwner", u"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
    ownerWnd_.Attach(owner_);
    g_closeRequests = 0;
  }
  void TearDown() override {
    // The dialog goes before the owner it was given. If OwnerProc has already deleted it, the
    // pointer is null and the delete does nothing.
    delete g_status;
    g_status = nullptr;
    // The wrapper lets go of the handle before the window behind it is destroyed in the next step.
    ownerWnd_.Detach();
    guest_test::DestroyAllTopLevel();
    DeleteRegistryTree(kGuestRegistryKey);
    GuestResourcesTest::TearDown();
  }

  // Overwrites g_status, so a previous dialog must have been deleted first. Uses EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  CDlgStatusMultiConnection* Open() {
    g_status = new CDlgStatusMultiConnection(&ownerWnd_);
    EXPECT_TRUE(g_status->CreateStatusWindow());
    return g_status;
  }
  HWND Window() const { return g_status ? g_status->GetSafeHwnd() : nullptr; }
  // Reads the list control, not the row records, so it checks what the user sees. Needs an open
  // dialog in g_status.
  std::u16string Cell(int row, int column) const {
    CListCtrl* list = static_cast<CListCtrl*>(g_status->GetDlgItem(IDC_STATUS_LIST));
    return std::u16string(list->GetItemText(row, column).GetString());
  }
  // Toggles the box as a user would, so the dialog's own handler runs and stores the choice. With
  // a stored 1, one click therefore turns it off.
  void ClickCloseOnSuccess() {
    guest_test::ClickBox(GetDlgItem(Window(), IDC_STATUS_CLOSE_ON_SUCCESS));
  }

  HWND owner_ = nullptr;
  CWnd ownerWnd_;
  // Stand for the requesters: rows are told apart by these addresses, and the values are never
  // read. No row is ever added with keys_[5], which serves as the unknown key.
  int keys_[6] = {};
};

TEST_F(GuestDlgStatusMulti, OpensUnownedWithTheFourColumnsAndTheStoredChoice) {
  // Must come before Open, because the box is expected to be checked as soon as the window exists.
  ASSERT_TRUE(SetCloseMultiWindowOnSuccess(kGuestRegistryKey, true));
  Open();
  const HWND window = Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  // For a popup window GetParent returns the owner, so null shows that the CWnd given to the
  // constructor did not become the window's owner.
  EXPECT_EQ(GetParent(window), nullptr);
  EXPECT_EQ(Text(window), u"Command Status");
  EXPECT_EQ(IsDlgButtonChecked(window, IDC_STATUS_CLOSE_ON_SUCCESS), BST_CHECKED);
  auto* list = static_cast<CListCtrl*>(g_status->GetDlgItem(IDC_STATUS_LIST));
  const char16_t* titles[] = {u"Command", u"Host Name", u"Communication profile", u"Status"};
  // At least these; the profile's title is wider than its 120 and widens it (below).
  const int widths[] = {120, 120, 120, 340};
  for (int c = 0; c < 4; ++c) {
    // A fresh buffer for each column, so a title left from the previous one cannot pass. The
    // control needs both the pointer and its size in cchTextMax.
    WCHAR buffer[64] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = buffer;
    column.cchTextMax = 64;
    ASSERT_TRUE(list->GetColumn(c, &column));
    EXPECT_EQ(std::u16string(buffer), titles[c]);
    if (c == 2) {
      EXPECT_GT(list->GetColumnWidth(c), widths[c]);
    } else {
      EXPECT_EQ(list->GetColumnWidth(c), widths[c]);
    }
  }
  EXPECT_TRUE(list->GetExtendedStyle() & LVS_EX_FULLROWSELECT);
}

TEST_F(GuestDlgStatusMulti, RowsAreAddedFoundUpdatedAndCounted) {
  Open();
  // AddRow returns the index of the new row. The number after the profile can later narrow a
  // search; the state may be left out, as here.
  EXPECT_EQ(g_status->AddRow(&keys_[0], u"Run program", u"HOST-A", u"TCP/IP", 32), 0);
  EXPECT_EQ(g_status->AddRow(&keys_[1], u"Run program", u"HOST-B", u"TCP/IP", 32, 0), 1);
  EXPECT_EQ(g_status->AddRow(&keys_[2], u"Run program", u"HOST-C", u"Nimbara", 64, 0), 2);
  EXPECT_EQ(g_status->RowAt(0)->state, 1);  // -1 stands for 1
  EXPECT_EQ(Cell(1, 1), u"HOST-B");
  EXPECT_EQ(Cell(2, 2), u"Nimbara");
  // Row 0 is in state 1 and counts; rows 1 and 2 were added with state 0 and do not.
  EXPECT_EQ(g_status->CountPending(), 1);
  // The row given here is row 1, in state 0, the same one whose key FirstIdleKey returns, and not
  // row 0, which CountPending counts.
  EXPECT_EQ(g_status->NextPendingRow(), 1);
  EXPECT_EQ(g_status->FirstIdleKey(), &keys_[1]);

  EXPECT_EQ(g_status->FindRow(&keys_[2]), 2);
  EXPECT_EQ(g_status->FindRow(&keys_[2], 64), 2);
  // The number must match as well as the key: row 2 was added with 64, so asking for 32 finds
  // nothing.
  EXPECT_EQ(g_status->FindRow(&keys_[2], 32), -1);
  EXPECT_EQ(g_status->FindRow(&keys_[5]), -1);

  // Paragraphs become sentences on the one line.
  EXPECT_TRUE(g_status->UpdateRow(&keys_[1], u"Connecting\r\n\r\nPlease wait\r\n\r\n", -1, 3));
  // Each of the two blank-line breaks became ". ", the one at the end included, which is why the
  // text ends in a space.
  EXPECT_EQ(Cell(1, 3), u"Connecting. Please wait. ");
  // Row 1 went from state 0 to 3 and joins row 0 in the count, so the first idle row is now row 2.
  EXPECT_EQ(g_status->CountPending(), 2);
  EXPECT_EQ(g_status->FirstIdleKey(), &keys_[2]);
  EXPECT_FALSE(g_status->UpdateRow(&keys_[5], u"nobody", -1, 3));
  // The key exists, but its row has number 64 and not 7. The -1 used in the other updates matches
  // whatever number the row has.
  EXPECT_FALSE(g_status->UpdateRow(&keys_[2], u"other number", 7, 3));

  // A final row keeps its text and state, yet it is the row updated.
  EXPECT_TRUE(g_status->UpdateRow(&keys_[0], u"Failed", -1, kStatusRowFailed));
  // The result tells whether a row was found, not whether anything changed.
  EXPECT_TRUE(g_status->UpdateRow(&keys_[0], u"Later text", -1, 2));
  EXPECT_EQ(Cell(0, 3), u"Failed");
  EXPECT_EQ(g_status->RowAt(0)->state, kStatusRowFailed);
  // A success lets go of the requester's key.
  EXPECT_TRUE(g_status->UpdateRow(&keys_[1], u"Done", -1, kStatusRowDone));
  EXPECT_EQ(g_status->RowAt(1)->key, nullptr);
  EXPECT_EQ(g_status->FindRow(&keys_[1]), -1);
  // Row 1 now has a null key itself, so a plain comparison would find it; a null key must match no
  // row.
  EXPECT_EQ(g_status->FindRow(nullptr), -1);
  EXPECT_FALSE(g_status->UpdateRow(nullptr, u"stray", -1, 3));
  // Row 0 failed, row 1 is done and row 2 is still in state 0, so nothing counts.
  EXPECT_EQ(g_status->CountPending(), 0);

  // The rows behind a deleted one move up: HOST-B goes from row 1 to row 0. Index 5 is past the
  // end and is refused without touching the remaining two.
  EXPECT_TRUE(g_status->DeleteRow(0));
  EXPECT_FALSE(g_status->DeleteRow(5));
  EXPECT_EQ(g_status->RowCount(), 2);
  EXPECT_EQ(Cell(0, 1), u"HOST-B");
}

TEST_F(GuestDlgStatusMulti, TheCountCoversStatesOneToSix) {
  Open();
  // All eleven rows share one key, and each still becomes a row of its own: states 1 to 6 give
  // six, while 0 and 7 to 10 do not count.
  for (int state = 0; state <= 10; ++state) {
    g_status->AddRow(&keys_[0], u"cmd", u"h", u"p", state, state);
  }
  EXPECT_EQ(g_status->CountPending(), 6);
}

TEST_F(GuestDlgStatusMulti, WithTheBoxOnItClosesWhenTheLastPendingRowSucceeds) {
  // Both rows leave the pending range in the first three cases, but a failure must keep the window
  // open; in the last case state 5 is still pending.
  struct Case {
    const char* what;
    int lastState;
    bool closes;
  } cases[] = {
      {"done", kStatusRowDone, true},
      {"closed", kStatusRowClosed, true},
      {"failed", kStatusRowFailed, false},
      {"still pending", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_closeRequests = 0;
    // The click below stores 1, so without this the next pass would open with the box already on
    // and the click would turn it off.
    DeleteRegistryTree(kGuestRegistryKey);
    Open();
    EXPECT_EQ(IsDlgButtonChecked(Window(), IDC_STATUS_CLOSE_ON_SUCCESS), BST_UNCHECKED);
    ClickCloseOnSuccess();
    EXPECT_EQ(IsDlgButtonChecked(Window(), IDC_STATUS_CLOSE_ON_SUCCESS), BST_CHECKED);
    EXPECT_EQ(StoredCloseOnSuccess(), 1u);  // stored at once
    g_status->AddRow(&keys_[0], u"Send message", u"HOST-A", u"TCP/IP", 1024);
    g_status->AddRow(&keys_[1], u"Send message", u"HOST-B", u"TCP/IP", 1024);
    g_status->UpdateRow(&keys_[0], u"Done", -1, kStatusRowDone);
    // Runs the waiting messages, so a close requested too early would have taken effect before the
    // check.
    Pump();
    // Stops the test here, because the next update goes through g_status.
    ASSERT_NE(g_status, nullptr) << "closed while a row was pending";
    g_status->UpdateRow(&keys_[1], u"Result", -1, c.lastState);
    Pump();
    EXPECT_EQ(g_status == nullptr, c.closes);
    EXPECT_EQ(g_closeRequests, c.closes ? 1 : 0);
    // Removes the dialog in the cases that stay open; where the owner closed it, the pointer is
    // already null.
    delete g_status;
    g_status = nullptr;
  }
}

TEST_F(GuestDlgStatusMulti, WithTheBoxOffItStaysOpen) {
  ASSERT_TRUE(SetCloseMultiWindowOnSuccess(kGuestRegistryKey, true));
  Open();
  // The box starts on from the stored 1, so this click turns it off, and the stored value must
  // become 0, not vanish.
  ClickCloseOnSuccess();
  EXPECT_EQ(StoredCloseOnSuccess(), 0u);
  g_status->AddRow(&keys_[0], u"Inventory", u"HOST-A", u"TCP/IP", 2048);
  // The one row succeeds, which would close the window with the box on; here the box alone makes
  // the difference.
  g_status->UpdateRow(&keys_[0], u"Done", -1, kStatusRowDone);
  Pump();
  ASSERT_NE(g_status, nullptr);
  EXPECT_TRUE(IsWindowVisible(Window()));
}

TEST_F(GuestDlgStatusMulti, CloseAndCancelEndItThroughTheOwner) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "Escape" : "Close");
    g_closeRequests = 0;
    Open();
    // The row is still pending, in state 1, so closing by hand does not wait for the command to
    // end.
    g_status->AddRow(&keys_[0], u"Run program", u"HOST-A", u"TCP/IP", 32);
    if (cancel) {
      // The key goes to the list, not the dialog, so it has to find its way from a child control
      // to the dialog's cancel handling.
      QTest::keyClick(WidgetOf(GetDlgItem(Window(), IDC_STATUS_LIST)), Qt::Key_Escape);
    } else {
      QTest::mouseClick(WidgetOf(GetDlgItem(Window(), IDC_STATUS_CLOSE)), Qt::LeftButton);
    }
    Pump();
    EXPECT_EQ(g_closeRequests, 1);
    EXPECT_EQ(g_status, nullptr);
  }
}

TEST_F(GuestDlgStatusMulti, WithoutAnOwnerCloseDestroysTheWindowOnly) {
  // Lives on the stack, so Close must not delete the object; its destructor runs at the end of the
  // test.
  CDlgStatusMultiConnection dialog(nullptr);
  ASSERT_TRUE(dialog.CreateStatusWindow());
  dialog.AddRow(&keys_[0], u"Run program", u"HOST-A", u"TCP/IP", 32);
  QTest::mouseClick(WidgetOf(GetDlgItem(dialog.GetSafeHwnd(), IDC_STATUS_CLOSE)), Qt::LeftButton);
  Pump();
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
  // The object outlives its window, but its rows do not.
  EXPECT_EQ(dialog.RowCount(), 0);
}

// Every column title shows whole, in English and German: the header's own measure of
// what its title needs (its font and its margins) fits the column as it is.
TEST_F(GuestDlgStatusMulti, EveryColumnTitleShowsWholeInEitherLanguage) {
  for (const LANGID language : {LANGID{1033}, LANGID{1031}}) {
    SCOPED_TRACE(language);
    GuestLanguageSwitch(language, [](LANGID) {});
    for (const bool switched : {false, true}) {
      SCOPED_TRACE(switched ? "switched to while open" : "opened in it");
      if (switched) {
        // Starts in the other language so that the switch below really changes the titles of an
        // open window.
        GuestLanguageSwitch(language == 1031 ? 1033 : 1031, [](LANGID) {});
        Open();
        g_status->AddRow(&keys_[0], u"Run program", u"HOST-A", u"TCP/IP", 32);
        GuestLanguageSwitch(language, [](LANGID) {});
        // The callback passed to the switch does nothing, so the test itself tells the open window
        // to take the new texts and widths.
        g_status->Localize(CResourceManager::Instance());
      } else {
        Open();
      }
      auto* header = WidgetOf(GetDlgItem(Window(), IDC_STATUS_LIST))->findChild<QHeaderView*>();
      ASSERT_NE(header, nullptr);
      ASSERT_EQ(header->count(), 4);
      for (int c = 0; c < header->count(); ++c) {
        SCOPED_TRACE(header->model()->headerData(c, Qt::Horizontal).toString().toStdString());
        // The size hint is the width the header wants for its title, so a smaller section would
        // cut the text.
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c));
      }
      delete g_status;
      g_status = nullptr;
    }
  }
  // The last pass leaves German in force; this puts English back.
  GuestLanguageSwitch(1033, [](LANGID) {});
}

TEST_F(GuestDlgStatusMulti, PicturesWithRowsInEnglishAndGerman) {
  Open();
  g_status->AddRow(&keys_[0], u"Run program", u"HOST-A", u"TCP/IP", 32);
  g_status->AddRow(&keys_[1], u"Run program", u"HOST-B", u"HTTP tunnel", 32);
  g_status->AddRow(&keys_[2], u"Run program", u"HOST-C", u"Nimbara", 32, 0);
  g_status->UpdateRow(&keys_[0], u"Program started", -1, kStatusRowDone);
  g_status->UpdateRow(&keys_[1], u"Connection failed\r\n\r\nThe Host did not answer", -1,
                      kStatusRowFailed);
  // Gives the idle row a new text while it stays in state 0.
  g_status->UpdateRow(&keys_[2], u"Scheduled ...", -1, 0);
  pgr::test::SaveScreen(WidgetOf(Window()), "guest_status_multi_622_en");

  GuestLanguageSwitch(1031, [](LANGID) {});
  g_status->Localize(CResourceManager::Instance());
  EXPECT_EQ(Text(Window()), u"Befehlsstatus");
  EXPECT_EQ(Text(GetDlgItem(Window(), IDC_STATUS_CLOSE)), u"Schließen");
  EXPECT_EQ(Text(GetDlgItem(Window(), IDC_STATUS_CLOSE_ON_SUCCESS)),
            u"Fenster nach erfolgreichem Abschluss schließen");
  auto* list = static_cast<CListCtrl*>(g_status->GetDlgItem(IDC_STATUS_LIST));
  WCHAR buffer[64] = {};
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT;
  column.pszText = buffer;
  column.cchTextMax = 64;
  ASSERT_TRUE(list->GetColumn(1, &column));
  EXPECT_EQ(std::u16string(buffer), u"Host-Name");
  // Localize changes titles and controls; the row texts stay in the language they arrived in.
  EXPECT_EQ(Cell(1, 3), u"Connection failed. The Host did not answer");
  pgr::test::SaveScreen(WidgetOf(Window()), "guest_status_multi_622_de");
}

}  // namespace
