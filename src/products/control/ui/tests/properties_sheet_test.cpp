// The Connection Properties sheet as a user drives it, opened by the control's own
// OnPropertyWindow: the tabs and their order, Apply enabling and the pages applied in their
// order, the Keyboard page's refusals, each page's Load and Apply against the control's
// properties read back through its COM face, the reload and locks when a session reaches
// state 5, and a language chosen on the About page re-texting the open sheet.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <QTest>

#include "lib/qfm/qfm_engine.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/trackbar_types.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/control/control_object.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/ui/property_pages.h"
#include "products/control/ui/tests/properties_sheet_driver.h"
#include "products/control/ui/string_table.h"

namespace QRavix::UI {
namespace {

using pgr::ui::testing::ModalAnswerer;

// A desktop control whose running connection is played by these fields: the Current*
// members read and write them, and SendRcArea is counted.
class SheetTestCtrl final : public CQRavixCtrl {
 public:
  // Says yes to every level asked about, so no answer from this member depends on how the test
  // process was set up.
  bool AllowSafetyLevel(QRavix::SafetyLevel) override { return true; }
  // Give and the `current` map play the running connection. The lookup uses operator[], so a name
  // the test has not filled in reads as 0 and is added to the map. The keys here have to match the
  // ones a test assigns letter for letter, since a misspelt one gives 0 instead of an error.
  HRESULT get_CurrentCompressionLevel__nocheck(LONG* v) override { return Give(v, current["Compression"]); }
  HRESULT put_CurrentCompressionLevel__nocheck(LONG v) override { return Take("Compression", v); }
  HRESULT get_CurrentEncryptionPreferred__nocheck(LONG* v) override { return Give(v, current["Encryption"]); }
  HRESULT get_CurrentGraphicsMaxColors__nocheck(LONG* v) override { return Give(v, current["MaxColors"]); }
  HRESULT put_CurrentGraphicsMaxColors__nocheck(LONG v) override { return Take("MaxColors", v); }
  HRESULT get_CurrentGraphicsMode__nocheck(LONG* v) override { return Give(v, current["Mode"]); }
  HRESULT get_CurrentGraphicsCompression__nocheck(LONG* v) override { return Give(v, current["GraphicsCompression"]); }
  HRESULT get_CurrentCacheSize__nocheck(LONG* v) override { return Give(v, current["Cache"]); }
  // The map holds LONGs, so the flag is turned into a proper VARIANT_BOOL here: any non-zero entry
  // gives VARIANT_TRUE, which is -1 and not 1.
  HRESULT get_CurrentGraphicsProgressiveQuality__nocheck(VARIANT_BOOL* v) override {
    *v = current["Progressive"] != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Values no property put takes (the control refuses them), as another program may leave
  // them; -1: the control's own.
  HRESULT get_EncryptionPreferred__nocheck(LONG* v) override {
    if (storedEncryption < 0) return CQRavixCtrl::get_EncryptionPreferred__nocheck(v);
    return Give(v, storedEncryption);
  }
  HRESULT put_EncryptionPreferred__nocheck(LONG v) override {
    // A put ends the pretended value, so the next get reads what was really written. Without this,
    // a test that plants an unknown level would read the same level back after Apply and could not
    // see the page's write.
    storedEncryption = -1;
    // The base class's put runs first, as the argument, and Note then passes its result on. The
    // page is therefore noted after the write, and also when the control refused the value.
    return Note("Encryption", CQRavixCtrl::put_EncryptionPreferred__nocheck(v));
  }
  HRESULT get_Language__nocheck(LONG* v) override {
    if (storedLanguage < 0) return CQRavixCtrl::get_Language__nocheck(v);
    return Give(v, storedLanguage);
  }
  HRESULT put_Language__nocheck(LONG v) override {
    storedLanguage = -1;
    return Note("About", CQRavixCtrl::put_Language__nocheck(v));
  }
  // The first member each page writes, to see the order the pages are applied in.
  HRESULT put_KeyboardMode__nocheck(LONG v) override { return Note("Keyboard", CQRavixCtrl::put_KeyboardMode__nocheck(v)); }
  // A page is told by one chosen member, not by all it writes. The label given here is what the
  // order test compares, so a page whose apply no longer writes its chosen member drops out of
  // that list.
  HRESULT put_CompressionLevel__nocheck(LONG v) override {
    return Note("Compression", CQRavixCtrl::put_CompressionLevel__nocheck(v));
  }
  HRESULT put_MouseMode__nocheck(LONG v) override { return Note("Mouse", CQRavixCtrl::put_MouseMode__nocheck(v)); }
  HRESULT put_AutoScroll__nocheck(VARIANT_BOOL v) override { return Note("Display", CQRavixCtrl::put_AutoScroll__nocheck(v)); }
  HRESULT put_LockHostKeyboardOnConnect__nocheck(VARIANT_BOOL v) override {
    return Note("Host protection", CQRavixCtrl::put_LockHostKeyboardOnConnect__nocheck(v));
  }
  HRESULT put_DesktopOptimizeMask__nocheck(LONG v) override {
    return Note("Remote desktop", CQRavixCtrl::put_DesktopOptimizeMask__nocheck(v));
  }
  HRESULT SendRcArea__nocheck(LONG* result) override {
    // Goes into the same list as the Current* writes, so a test can check where the sending of the
    // area falls among them and not just that it happened.
    writes.push_back("SendRcArea");
    *result = 0;
    return S_OK;
  }

  std::map<std::string, LONG> current;
  // The pages that wrote, in order, while `noting` is set.
  std::vector<std::string> pagesWritten;
  // Off by default, so that the values a test sets up through the same puts do not count as a
  // page's writes.
  bool noting = false;
  LONG storedEncryption = -1;
  LONG storedLanguage = -1;
  // The running connection's members written, in order.
  std::vector<std::string> writes;

 private:
  // Passes `hr` through untouched, so the page sees exactly the result the control gave.
  HRESULT Note(const char* page, HRESULT hr) {
    if (noting) pagesWritten.push_back(page);
    return hr;
  }
  static HRESULT Give(LONG* v, LONG value) {
    *v = value;
    return S_OK;
  }
  // Stores under the key the matching getter reads, so a page that loads again sees the new value.
  // The log line carries the name and the number: Take("Compression", 3) adds
  // "CurrentCompression=3".
  HRESULT Take(const std::string& name, LONG v) {
    current[name] = v;
    writes.push_back("Current" + name + "=" + std::to_string(v));
    return S_OK;
  }
};

using namespace sheet_driver;

// Gives each test a control with its own task window, an ISabrinCore20 reference to it and a fresh
// settings folder. RunSheet opens the sheet and blocks until it closes, so everything that looks
// at the open sheet has to happen in the steps passed to it, and what was written can be checked
// after it returns.
class PropertiesSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before any window is made, since Qt needs its application object before the first
    // widget.
    EnsureGuiApplication();
    // The process id keeps test programs that run at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() / ("pgr_properties_sheet_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    // Follows the change of XDG_CONFIG_HOME and precedes the control's window, so the control
    // starts from reset state with the new folder already in the environment.
    QfmResetForTesting();
    ASSERT_TRUE(control_.CreateTaskWindow());
    // QueryInterface hands over a reference of its own, which TearDown gives back.
    ASSERT_EQ(control_.QueryInterface(QRavix::IID_ISabrinCore20, reinterpret_cast<void**>(&core_)), S_OK);
    SetUiLanguage(1033);
  }
  void TearDown() override {
    // The interface language outlives a test, and some tests leave it at German or Russian.
    // Setting 1033 (English) at both ends keeps the English captions the other tests compare
    // against.
    SetUiLanguage(1033);
    // GoogleTest runs TearDown even when an ASSERT in SetUp failed, so the interface may never
    // have been obtained. It is released before the window goes.
    if (core_ != nullptr) core_->Release();
    control_.DestroyTaskWindow();
    // Messages still queued after the window is destroyed are handled here, while the settings
    // folder exists.
    pgr::ui::PumpMessages();
    std::filesystem::remove_all(folder_);
    QfmResetForTesting();
  }

  // Opens the sheet as a container that leaves OnPropertyWindow to the control does, runs
  // `steps` inside its modal loop, and cancels it if the steps left it open. The result
  // the loop ended with.
  // `boxes` adds the message boxes the steps expect; `answered` (when given) gets how often
  // each text id's box was answered.
  void RunSheet(const std::function<void(HWND sheet)>& steps,
                const std::function<void(ModalAnswerer&)>& boxes = {}, std::map<UINT, int>* answered = nullptr) {
    // The answerer has to be told what to expect before the sheet opens, because OnPropertyWindow
    // does not return until the modal loop has ended.
    ModalAnswerer answerer;
    bool ran = false;
    answerer.ExpectDialog(IDD_PROPERTIES_SHEET, [&](HWND sheet) {
      ran = true;
      // A fatal assertion inside `steps` returns from `steps` only. The Cancel after it is still
      // pressed, so a failed step ends the modal loop instead of leaving the test hanging. The
      // same click closes the sheet after an OK that a page refused.
      steps(sheet);
      PressButton(sheet, IDC_SHEET_CANCEL);
    });
    if (boxes) boxes(answerer);
    EventParamRecord param;
    control_.Chain().Root().OnPropertyWindow(&param);
    // Without this, a sheet that never opened would pass every check written inside the steps,
    // since none of them would have run.
    EXPECT_TRUE(ran) << "the sheet did not open";
    if (answered != nullptr) {
      // Both known box ids are filled in whether or not a box came up, so a test reads 0 for one
      // that never appeared: 2076 is the duplicate shortcut, 120 the question about disabling the
      // status shortcut. A further box has to be added to this list before a test can count it.
      for (UINT id : {2076u, 120u}) (*answered)[id] = answerer.TimesAnswered(pgr::ui::ModalKind::kMessageBox, id);
    }
  }

  LONG GetI4(HRESULT (QRavix::ISabrinCore20::*get)(LONG*)) {
    // A value no property is expected to hold, so a getter that reports S_OK without writing its
    // result fails the comparison instead of passing on a leftover 0.
    LONG v = -12345;
    EXPECT_EQ((core_->*get)(&v), S_OK);
    return v;
  }
  bool GetBool(HRESULT (QRavix::ISabrinCore20::*get)(VARIANT_BOOL*)) {
    // Neither VARIANT_TRUE nor VARIANT_FALSE. A getter that leaves it alone reads as true here, so
    // such a fault shows where a test expects false.
    VARIANT_BOOL v = 7;
    EXPECT_EQ((core_->*get)(&v), S_OK);
    return v != VARIANT_FALSE;
  }
  // The caller owns the reference returned and must release it. The IDispatch reference is given
  // up as soon as the second interface has been asked for. The result is null when either step
  // gives no object.
  ISabrinRcArea* Area() {
    IDispatch* dispatch = nullptr;
    EXPECT_EQ(core_->get_RcArea(&dispatch), S_OK);
    if (dispatch == nullptr) return nullptr;
    void* area = nullptr;
    dispatch->QueryInterface(IID_ISabrinRcArea, &area);
    dispatch->Release();
    return static_cast<ISabrinRcArea*>(area);
  }
  // Plays the session's event towards the control with the old and the new state, then remembers
  // the new one for the next call. Starting from 0, SessionState(2) followed by SessionState(5)
  // reports 0 to 2 and then 2 to 5.
  void SessionState(LONG state) {
    control_.Chain().Root().OnSessionChanged(state_, state);
    state_ = state;
  }

  std::filesystem::path folder_;
  SheetTestCtrl control_;
  QRavix::ISabrinCore20* core_ = nullptr;
  LONG state_ = 0;
};

TEST_F(PropertiesSheetTest, OpensOnRemoteDesktopWithEightTabsInOrderAndApplyDisabled) {
  std::vector<std::u16string> labels;
  // Starts as the opposite of what is expected, so the check after the sheet closes can't pass on
  // a value nobody set. The other tests here choose their starting values the same way.
  bool applyAtStart = true;
  HWND first = nullptr;
  HWND shown = nullptr;
  RunSheet([&](HWND sheet) {
    // The count comes from the sheet and not from a fixed eight, so an extra or a missing tab
    // shows up as a difference in the list of labels.
    for (int i = 0; i < static_cast<int>(SendMessageW(Tabs(sheet), TCM_GETITEMCOUNT, 0, 0)); ++i) {
      labels.push_back(TabLabel(sheet, i));
    }
    applyAtStart = ApplyEnabled(sheet);
    first = ShownPage(sheet);
    shown = GetDlgItem(first, 350);  // the command mode button
    std::u16string caption(64, u'\0');
    // GetWindowTextW returns the number of characters copied, without the terminator. Cutting the
    // 64-character buffer to it lets the string compare equal to a literal.
    caption.resize(static_cast<std::size_t>(GetWindowTextW(sheet, caption.data(), 64)));
    EXPECT_EQ(caption, u"Sabrel Connection Properties");
    EXPECT_EQ(ItemText(sheet, IDC_SHEET_APPLY), u"&Apply");
  });
  EXPECT_EQ(labels, (std::vector<std::u16string>{u"Remote desktop", u"Keyboard", u"Mouse", u"Compression",
                                                 u"Encryption", u"Display", u"Host protection", u"About"}));
  EXPECT_FALSE(applyAtStart);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(shown, nullptr) << "the first page shown is the Remote desktop page";
}

TEST_F(PropertiesSheetTest, ApplyWritesOnlyChangedPagesThenDisablesAndOkWithNothingChangedWritesNothing) {
  ASSERT_EQ(core_->put_CompressionLevel(CompressionLevel_Auto), S_OK);
  ASSERT_EQ(core_->put_MouseMode(MouseMode_Remote), S_OK);
  ASSERT_EQ(core_->put_AutoTakeControl(VARIANT_FALSE), S_OK);
  bool enabledByChange = false, disabledByApply = true;
  RunSheet([&](HWND sheet) {
    // From here the compression level goes from Auto to Low by Apply, then to None behind the
    // sheet's back. The page still shows Low when OK is pressed, so a needless write would turn
    // None back into Low and be seen at the end.
    HWND page = ShowTab(sheet, kCompressionTab);
    Click(page, 278);  // High
    enabledByChange = ApplyEnabled(sheet);
    // Changing it back leaves the page unchanged, but Apply stays enabled.
    Click(page, 280);
    EXPECT_TRUE(ApplyEnabled(sheet));
    Click(page, 282);  // Low
    page = ShowTab(sheet, kMouseTab);
    Click(page, 279);  // Local
    PressButton(sheet, IDC_SHEET_APPLY);
    disabledByApply = !ApplyEnabled(sheet);
    EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_CompressionLevel), CompressionLevel_Low);
    EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_MouseMode), MouseMode_Local);
    // Written behind the sheet's back: an OK with nothing changed must not write it over.
    core_->put_CompressionLevel(CompressionLevel_None);
    core_->put_MouseMode(MouseMode_None);
    PressButton(sheet, IDC_SHEET_OK);
  });
  EXPECT_TRUE(enabledByChange);
  EXPECT_TRUE(disabledByApply);
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_CompressionLevel), CompressionLevel_None);
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_MouseMode), MouseMode_None);
  // The Host protection page is never opened or edited here, so its value must come through both
  // Apply and OK as it was set.
  EXPECT_FALSE(GetBool(&QRavix::ISabrinCore20::get_AutoTakeControl));
}

TEST_F(PropertiesSheetTest, OkWritesEveryChangedPageKeyboardFirstAndAboutLast) {
  ASSERT_EQ(core_->put_Language(1033), S_OK);
  // Switched on after the language has been set, so that put does not appear as a first "About" in
  // the list.
  control_.noting = true;
  RunSheet([&](HWND sheet) {
    // Changed in tab order, which is not the order they are applied in.
    Click(ShowTab(sheet, kDesktopTab), 221);
    // Control ids are unique within a page only: 220 is the None mode here but a window fit on the
    // Display page, and 241 is a shortcut box here but a host lock on the Host protection page. An
    // id therefore has to be used with the page that ShowTab returned.
    Click(ShowTab(sheet, kKeyboardTab), 220);
    Click(ShowTab(sheet, kMouseTab), 296);
    Click(ShowTab(sheet, kCompressionTab), 278);
    Click(ShowTab(sheet, kEncryptionTab), 284);
    Click(ShowTab(sheet, kDisplayTab), 239);
    Click(ShowTab(sheet, kProtectionTab), 241);
    Pick(ShowTab(sheet, kAboutTab), 369, 18);  // Russian
    PressButton(sheet, IDC_SHEET_OK);
  });
  control_.noting = false;
  // An exact comparison, so each page must also write its noted member just once. The first tab,
  // Remote desktop, comes seventh, and the Keyboard page, the one that can refuse, comes before
  // anything else is written.
  EXPECT_EQ(control_.pagesWritten,
            (std::vector<std::string>{"Keyboard", "Compression", "Encryption", "Mouse", "Display", "Host protection",
                                      "Remote desktop", "About"}));
  SetUiLanguage(1033);
}

TEST_F(PropertiesSheetTest, CancelAfterApplyKeepsTheAppliedValues) {
  ASSERT_EQ(core_->put_EncryptionPreferred(EncryptionLevel_None), S_OK);
  RunSheet([&](HWND sheet) {
    HWND page = ShowTab(sheet, kEncryptionTab);
    Click(page, 287);  // High
    PressButton(sheet, IDC_SHEET_APPLY);
    Click(page, 288);  // Very high, never applied
    PressButton(sheet, IDC_SHEET_CANCEL);
  });
  // Three levels are in play, and only High is right: None would mean that Cancel undid the Apply,
  // Very high that Cancel wrote the pending change.
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_EncryptionPreferred), EncryptionLevel_High);
}

// Tab walks from the sheet's buttons into the shown page (through the tab control and the
// page container) and back; the hidden pages' controls are never reached.
TEST_F(PropertiesSheetTest, TabWalksThroughTheShownPageAndTheButtonsOnly) {
  // Each stop of the walk from Cancel on: its id, and whether it is in the shown page.
  std::vector<std::pair<int, bool>> walk;
  RunSheet([&](HWND sheet) {
    const HWND page = ShowTab(sheet, kMouseTab);
    HWND at = GetDlgItem(sheet, IDC_SHEET_CANCEL);
    for (int i = 0; i < 5; ++i) {
      at = GetNextDlgTabItem(sheet, at, FALSE);
      // The parent is kept beside the id because different pages use the same ids. The id alone
      // could not show that a stop lies in the visible page and not in a hidden one.
      walk.emplace_back(GetDlgCtrlID(at), GetParent(at) == page);
    }
  });
  // From Cancel the walk comes round (Apply is disabled) into the Mouse page: its three
  // radio buttons and the box, then OK.
  const std::vector<std::pair<int, bool>> expected{
      {297, true}, {279, true}, {296, true}, {412, true}, {IDC_SHEET_OK, false}};
  EXPECT_EQ(walk, expected);
}

// ---- the Keyboard page ----

class KeyboardSheetTest : public PropertiesSheetTest {
 protected:
  // The entries are the process's: this table reads and writes the control's.
  ShortcutRecord Entry(int index) {
    ShortcutRecord record;
    shortcuts_.Get(index, &record);
    return record;
  }
  void SetEntry(int index, ShortcutRecord record) { shortcuts_.Set(index, record); }
  // A shortcut as a container reads it: the control's GetKeyboardShortcut object.
  ShortcutRecord ThroughCom(LONG type) {
    // The fields are Alt, Ctrl, Shift and the key. No real shortcut looks like this, so when one
    // of the two objects can't be had, the record returned fails the caller's comparison instead
    // of resembling a disabled entry, whose key is -1.
    ShortcutRecord record{9, 9, 9, -9};
    IDispatch* dispatch = nullptr;
    EXPECT_EQ(core_->GetKeyboardShortcut(type, &dispatch), S_OK);
    if (dispatch == nullptr) return record;
    void* object = nullptr;
    dispatch->QueryInterface(IID_ISabrinShortcut, &object);
    dispatch->Release();
    auto* shortcut = static_cast<ISabrinShortcut*>(object);
    if (shortcut == nullptr) return record;
    VARIANT_BOOL alt = 0, ctrl = 0, shift = 0;
    shortcut->get_Alt(&alt);
    shortcut->get_Ctrl(&ctrl);
    shortcut->get_Shift(&shift);
    shortcut->get_VkCode(&record.key);
    shortcut->Release();
    // A VARIANT_BOOL holds -1 for true, while the records of the table hold 1. Reducing each flag
    // to 0 or 1 lets the record compare equal to a default.
    record.alt = alt != VARIANT_FALSE;
    record.ctrl = ctrl != VARIANT_FALSE;
    record.shift = shift != VARIANT_FALSE;
    return record;
  }
  ShortcutTable shortcuts_;
  // The place of a key in the page's list, which is also its index in each row's drop-down list.
  // -1 is a real entry, the one for a disabled shortcut, so KeyPosition(-1) is a valid index. A
  // key that is not in the list gives the list's length and not -1.
  static int KeyPosition(LONG key) {
    const auto& keys = KeyboardPage::KeyList();
    return static_cast<int>(std::find(keys.begin(), keys.end(), key) - keys.begin());
  }
};

TEST_F(KeyboardSheetTest, ADuplicateShortcutIsRefusedWith2076AndNothingIsWritten) {
  ASSERT_EQ(core_->put_KeyboardMode(KeyboardMode_Local), S_OK);
  ASSERT_EQ(core_->put_CompressionLevel(CompressionLevel_Auto), S_OK);
  std::map<UINT, int> answered;
  HWND focusAfter = nullptr, row2Keys = nullptr;
  bool applyStays = false;
  RunSheet([&](HWND sheet) {
    // Row 2 (Ctrl+Alt+Del, Ctrl+Alt+D) becomes Ctrl+Alt+End, row 1's combination.
    HWND page = ShowTab(sheet, kKeyboardTab);
    // 0x23 is the virtual key code of End. Only the key is changed: the row keeps its Ctrl and
    // Alt, and that is what makes it equal to row 1.
    Pick(page, 260, KeyPosition(0x23));
    Click(page, 216);  // Remote keyboard: a second change on this page
    page = ShowTab(sheet, kCompressionTab);
    Click(page, 278);  // and one on a page applied after it
    page = ShowTab(sheet, kKeyboardTab);
    row2Keys = GetDlgItem(page, 260);
    PressButton(sheet, IDC_SHEET_OK);
    // Read while the refused sheet is still open: the refusal must leave the user at the key list
    // of the offending row.
    focusAfter = GetFocus();
    PressButton(sheet, IDC_SHEET_APPLY);
    applyStays = ApplyEnabled(sheet);
  }, [](ModalAnswerer& boxes) {
    // Any number of boxes is accepted here, so the test itself can state the count: one for the
    // refused OK and one for the refused Apply.
    boxes.ExpectMessageBox(2076, MB_OK | MB_ICONERROR, ModalAnswerer::EndWith(IDOK), pgr::ui::testing::Times::kAnyNumber);
  }, &answered);
  EXPECT_EQ(answered[2076], 2) << "OK and Apply each refused";
  EXPECT_EQ(focusAfter, row2Keys);
  // The edits are still pending after a refusal, so Apply has to stay available for another try.
  EXPECT_TRUE(applyStays);
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_KeyboardMode), KeyboardMode_Local);
  EXPECT_EQ(ThroughCom(ShortcutType_AltCtrlDel), ShortcutTable::Default(2));
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_CompressionLevel), CompressionLevel_Auto) << "applied after Keyboard";
}

TEST_F(KeyboardSheetTest, DisablingTheStatusShortcutAsks120AndCancelKeepsItAndOkWritesIt) {
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "OK" : "Cancel");
    // A shortcut entry outlives the sheet that wrote it, so each round starts by putting the
    // status shortcut back to its default.
    SetEntry(1, ShortcutTable::Default(1));
    std::map<UINT, int> answered;
    bool boxesDisabled = false;
    RunSheet([&](HWND sheet) {
      HWND page = ShowTab(sheet, kKeyboardTab);
      Pick(page, 258, KeyPosition(-1));
      // Looked at before OK is pressed: picking the disabled entry must switch off the row's three
      // modifier boxes at once, not when the page is applied.
      boxesDisabled = !IsEnabled(page, 241) && !IsEnabled(page, 244) && !IsEnabled(page, 246);
      PressButton(sheet, IDC_SHEET_OK);
    }, [confirm](ModalAnswerer& boxes) {
      boxes.ExpectMessageBox(120, MB_OKCANCEL | MB_ICONWARNING, ModalAnswerer::EndWith(confirm ? IDOK : IDCANCEL));
    }, &answered);
    EXPECT_TRUE(boxesDisabled);
    EXPECT_EQ(answered[120], 1);
    // After Cancel in the box the entry still holds End (0x23), and the sheet, left open, is
    // closed by RunSheet. After OK in the box the entry holds -1.
    EXPECT_EQ(ThroughCom(ShortcutType_Status).key, confirm ? -1 : 0x23);
  }
}

TEST_F(KeyboardSheetTest, LoadShowsModeRowsAndResetWritesTheDefaultsEntryZeroIncluded) {
  ASSERT_EQ(core_->put_KeyboardMode(KeyboardMode_None), S_OK);
  ASSERT_EQ(core_->put_UnicodeKeyboardMode(VARIANT_TRUE), S_OK);
  // Entry 0 has no row on the page, so it gets a value unlike its default here to show that the
  // reset reaches it as well.
  SetEntry(0, ShortcutRecord{1, 0, 0, 7});
  SetEntry(3, ShortcutRecord{0, 1, 1, 0x70});        // Ctrl+Shift+F1
  SetEntry(4, ShortcutRecord{1, 1, 0, 0x90});        // a key the list does not hold
  SetEntry(5, ShortcutRecord{0, 0, 0, -1});          // disabled
  bool modeShown = false, unicodeShown = false;
  // -2 means not read yet. -1 won't do, because it is what a list with no selection answers, and
  // row 4 is expected to give just that.
  int row3 = -2, row4 = -2, row5 = -2;
  bool row3Shift = false, row5BoxesOff = false;
  RunSheet([&](HWND sheet) {
    HWND page = ShowTab(sheet, kKeyboardTab);
    modeShown = IsChecked(page, 220) && !IsChecked(page, 216) && !IsChecked(page, 218);
    unicodeShown = IsChecked(page, 238);
    row3 = Selection(page, 261);
    // Row 3 was set to Ctrl+Shift+F1, so the box left unchecked, 256, is the one for Alt.
    row3Shift = IsChecked(page, 249) && IsChecked(page, 254) && !IsChecked(page, 256);
    row4 = Selection(page, 262);
    row5 = Selection(page, 264);
    row5BoxesOff = !IsEnabled(page, 461);
    EXPECT_FALSE(ApplyEnabled(sheet));
    Click(page, 208);  // Reset to defaults
    EXPECT_TRUE(ApplyEnabled(sheet));
    PressButton(sheet, IDC_SHEET_OK);
  });
  EXPECT_TRUE(modeShown);
  EXPECT_TRUE(unicodeShown);
  EXPECT_EQ(row3, KeyPosition(0x70));
  EXPECT_TRUE(row3Shift);
  EXPECT_EQ(row4, -1) << "a key not in the list selects nothing";
  EXPECT_EQ(row5, KeyPosition(-1));
  EXPECT_TRUE(row5BoxesOff);
  // Checked through the table and not through the control's shortcut object, which the other five
  // entries use.
  EXPECT_EQ(Entry(0), ShortcutTable::Default(0)) << "the entry without a row";
  EXPECT_EQ(ThroughCom(ShortcutType_Status), ShortcutTable::Default(1));
  EXPECT_EQ(ThroughCom(ShortcutType_AltCtrlDel), ShortcutTable::Default(2));
  EXPECT_EQ(ThroughCom(ShortcutType_CtrlEsc), ShortcutTable::Default(3));
  EXPECT_EQ(ThroughCom(ShortcutType_AltTab), ShortcutTable::Default(4));
  EXPECT_EQ(ThroughCom(ShortcutType_FullScreen), ShortcutTable::Default(5));
  // Mode and layout were not touched, and stay.
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_KeyboardMode), KeyboardMode_None);
  EXPECT_TRUE(GetBool(&QRavix::ISabrinCore20::get_UnicodeKeyboardMode));
}

TEST_F(KeyboardSheetTest, TwoDisabledRowsAreNoDuplicateAndModeAndLayoutAreWritten) {
  RunSheet([&](HWND sheet) {
    HWND page = ShowTab(sheet, kKeyboardTab);
    // By default rows 1 and 2 both hold Ctrl+Alt, so with the key -1 in each they agree in every
    // part. The search for duplicates has to pass over disabled rows, or OK would be refused with
    // 2076. The one box expected is 120, as row 1 is the status shortcut.
    Pick(page, 258, KeyPosition(-1));
    Pick(page, 260, KeyPosition(-1));
    Click(page, 216);
    Click(page, 238);
    PressButton(sheet, IDC_SHEET_OK);
  }, [](ModalAnswerer& boxes) { boxes.ExpectMessageBox(120, ModalAnswerer::EndWith(IDOK)); });
  EXPECT_EQ(ThroughCom(ShortcutType_Status).key, -1);
  EXPECT_EQ(ThroughCom(ShortcutType_AltCtrlDel).key, -1);
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_KeyboardMode), KeyboardMode_Remote);
  EXPECT_TRUE(GetBool(&QRavix::ISabrinCore20::get_UnicodeKeyboardMode));
}

TEST_F(KeyboardSheetTest, KeyListsFollowTheLanguageWithTheirSelectionsAndAKeyEnablesTheBoxesAgain) {
  std::u16string endEnglish, endGerman;
  int selectedBefore = -2, selectedAfter = -2;
  bool offWhenDisabled = false, onWithAKey = false;
  RunSheet([&](HWND sheet) {
    HWND page = ShowTab(sheet, kKeyboardTab);
    selectedBefore = Selection(page, 258);
    WCHAR text[64] = {};
    SendDlgItemMessageW(page, 258, CB_GETLBTEXT, static_cast<WPARAM>(selectedBefore), reinterpret_cast<LPARAM>(text));
    endEnglish = text;
    // Changes the texts directly, without the control's Language property, so what is tested is
    // how the open page follows the notice. The selection must stay on the same key while its text
    // changes from End to Ende.
    StringTable::Instance().NotifyLanguage(1031);
    selectedAfter = Selection(page, 258);
    SendDlgItemMessageW(page, 258, CB_GETLBTEXT, static_cast<WPARAM>(selectedAfter), reinterpret_cast<LPARAM>(text));
    endGerman = text;
    StringTable::Instance().NotifyLanguage(1033);
    Pick(page, 260, KeyPosition(-1));
    offWhenDisabled = !IsEnabled(page, 248) && !IsEnabled(page, 250) && !IsEnabled(page, 252);
    // The virtual key code of a letter is its capital's ASCII code, so the character can be looked
    // up as it is.
    Pick(page, 260, KeyPosition('Q'));
    onWithAKey = IsEnabled(page, 248) && IsEnabled(page, 250) && IsEnabled(page, 252);
  });
  EXPECT_EQ(selectedBefore, KeyPosition(0x23));
  EXPECT_EQ(selectedAfter, selectedBefore);
  EXPECT_EQ(endEnglish, u"End");
  EXPECT_EQ(endGerman, u"Ende");
  EXPECT_TRUE(offWhenDisabled);
  EXPECT_TRUE(onWithAKey);
}

TEST_F(PropertiesSheetTest, DisplayCountsAnEditOnlyOnceTheFocusLeavesItAndAReclickedAreaKeepsTheChange) {
  bool afterTyping = true, afterLeaving = false, afterReclick = false;
  RunSheet([&](HWND sheet) {
    HWND page = ShowTab(sheet, kDisplayTab);
    // Choosing the rectangle and applying it first opens the size edits and leaves Apply disabled,
    // so the checks below see the effect of the typing alone.
    Click(page, 217);
    PressButton(sheet, IDC_SHEET_APPLY);
    Type(page, 269, u"640", false);
    afterTyping = ApplyEnabled(sheet);
    // Moving to the neighbouring edit is enough to have the number counted. The focus need not go
    // to one of the sheet's buttons.
    SetFocus(GetDlgItem(page, 271));
    afterLeaving = ApplyEnabled(sheet);
    PressButton(sheet, IDC_SHEET_APPLY);
    Click(page, 220);  // another fit
    Click(page, 217);  // the area button already checked
    // Clicking an area button that is already checked changes nothing by itself, and it must not
    // drop the fit chosen just before, which OK still has to write.
    afterReclick = ApplyEnabled(sheet);
    PressButton(sheet, IDC_SHEET_OK);
  });
  EXPECT_FALSE(afterTyping);
  EXPECT_TRUE(afterLeaving);
  EXPECT_TRUE(afterReclick);
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_StretchToFitWindow), Stretch_FitNone);
}

// Showing a number and reading it back gives the number, for any 32-bit value.
TEST(DisplayPageNumbers, WhatIsShownReadsBackAsTheSameNumber) {
  // A fixed seed, so that a failing value comes up again on the next run.
  std::mt19937 random(20261230);
  std::uniform_int_distribution<std::int64_t> any(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 2000; ++i) {
    // The first two rounds are the ends of the range, which random values would hardly hit.
    // INT32_MIN matters most, as its digits without the sign, 2147483648, do not fit in a LONG.
    const LONG value = static_cast<LONG>(i < 2 ? (i == 0 ? INT32_MIN : INT32_MAX) : any(random));
    const std::string text = std::to_string(value);
    EXPECT_EQ(DisplayPage::ReadNumber(std::u16string(text.begin(), text.end())), value) << text;
  }
}

// ---- the pages' Load and Apply ----

struct PageCase {
  const char* name;
  int tab;
  std::function<void(QRavix::ISabrinCore20*)> before;  // the control's values
  std::function<void(HWND page)> shown;                 // what Load shows
  std::function<void(HWND page)> edit;                  // the user's changes
  std::function<void(QRavix::ISabrinCore20*)> after;    // what Apply wrote
};

class PageLoadApplyTest : public PropertiesSheetTest {
 protected:
  // Takes each case through the same path: set the control, open the sheet, check what is shown
  // and that Apply is off, edit, apply, close, read back. Cases in one call share the control, so
  // whatever a case doesn't set in `before` is what the earlier ones left. An edit that changes
  // nothing fails the case, because Apply must become enabled.
  void Run(const std::vector<PageCase>& cases) {
    for (const PageCase& c : cases) {
      SCOPED_TRACE(c.name);
      c.before(core_);
      bool applyBefore = true, applyAfterEdit = false;
      RunSheet([&](HWND sheet) {
        HWND page = ShowTab(sheet, c.tab);
        ASSERT_NE(page, nullptr);
        c.shown(page);
        applyBefore = ApplyEnabled(sheet);
        c.edit(page);
        applyAfterEdit = ApplyEnabled(sheet);
        PressButton(sheet, IDC_SHEET_APPLY);
        EXPECT_FALSE(ApplyEnabled(sheet));
        // Apply has already written everything, so this OK just closes the sheet with no change
        // pending.
        PressButton(sheet, IDC_SHEET_OK);
      });
      EXPECT_FALSE(applyBefore);
      EXPECT_TRUE(applyAfterEdit);
      c.after(core_);
    }
  }
  // Static, so that the cases' lambdas can call it without capturing the test. The HRESULT is not
  // checked: a getter that fails without writing shows up as -12345 in the comparison.
  static LONG Get(QRavix::ISabrinCore20* core, HRESULT (QRavix::ISabrinCore20::*get)(LONG*)) {
    LONG v = -12345;
    (core->*get)(&v);
    return v;
  }
  static bool GetB(QRavix::ISabrinCore20* core, HRESULT (QRavix::ISabrinCore20::*get)(VARIANT_BOOL*)) {
    VARIANT_BOOL v = 7;
    (core->*get)(&v);
    return v != VARIANT_FALSE;
  }
};

using Core = QRavix::ISabrinCore20;

TEST_F(PageLoadApplyTest, CompressionEncryptionMouseAndHostProtection) {
  Run({
      {"compression: Low shown, High written", kCompressionTab,
       [](Core* c) { c->put_CompressionLevel(CompressionLevel_Low); },
       [](HWND p) { EXPECT_TRUE(IsChecked(p, 282)); EXPECT_FALSE(IsChecked(p, 280)); },
       [](HWND p) { Click(p, 278); },
       [](Core* c) { EXPECT_EQ(Get(c, &Core::get_CompressionLevel), CompressionLevel_High); }},
      {"encryption: unknown checks none, any command writes Compatible", kEncryptionTab,
       [this](Core*) { control_.storedEncryption = EncryptionLevel_Unknown; },
       [](HWND p) {
         // With no button checked the page reads as Compatible, which differs from the unknown
         // level it loaded. So the bare WM_COMMAND sent below, which checks nothing, already
         // counts as a change, and Apply writes Compatible.
         for (int id : {371, 281, 282, 284, 285, 287, 288}) EXPECT_FALSE(IsChecked(p, id)) << id;
       },
       [](HWND p) { SendMessageW(p, WM_COMMAND, MAKEWPARAM(371, 0xFFFF), 0); },
       [](Core* c) { EXPECT_EQ(Get(c, &Core::get_EncryptionPreferred), EncryptionLevel_Compatible); }},
      {"encryption: None is the first button", kEncryptionTab,
       [](Core* c) { c->put_EncryptionPreferred(EncryptionLevel_Compatible); },
       [](HWND p) { EXPECT_TRUE(IsChecked(p, 281)); },
       [](HWND p) { Click(p, 371); },
       [](Core* c) { EXPECT_EQ(Get(c, &Core::get_EncryptionPreferred), EncryptionLevel_None); }},
      {"mouse: Remote, Local, None are 1, 0, 2", kMouseTab,
       [](Core* c) {
         c->put_MouseMode(MouseMode_None);
         c->put_ShowRemoteMouseMovements(VARIANT_FALSE);
       },
       [](HWND p) { EXPECT_TRUE(IsChecked(p, 296)); EXPECT_FALSE(IsChecked(p, 412)); },
       [](HWND p) {
         Click(p, 279);
         Click(p, 412);
       },
       [](Core* c) {
         EXPECT_EQ(Get(c, &Core::get_MouseMode), MouseMode_Local);
         EXPECT_TRUE(GetB(c, &Core::get_ShowRemoteMouseMovements));
       }},
      {"host protection: four boxes", kProtectionTab,
       [](Core* c) {
         // The values alternate so that two boxes swapped on the page would be noticed. The edit
         // then leaves box 241 alone, and its value has to come back as true although the page is
         // written.
         c->put_LockHostKeyboardOnConnect(VARIANT_TRUE);
         c->put_BlankHostScreenOnConnect(VARIANT_FALSE);
         c->put_GuardHostOnConnect(VARIANT_TRUE);
         c->put_AutoTakeControl(VARIANT_FALSE);
       },
       [](HWND p) {
         EXPECT_TRUE(IsChecked(p, 239));
         EXPECT_FALSE(IsChecked(p, 240));
         EXPECT_TRUE(IsChecked(p, 241));
         EXPECT_FALSE(IsChecked(p, 242));
         for (int id : {239, 240, 241, 242}) EXPECT_TRUE(IsEnabled(p, id)) << id;
       },
       [](HWND p) {
         Click(p, 239);
         Click(p, 240);
         Click(p, 242);
       },
       [](Core* c) {
         EXPECT_FALSE(GetB(c, &Core::get_LockHostKeyboardOnConnect));
         EXPECT_TRUE(GetB(c, &Core::get_BlankHostScreenOnConnect));
         EXPECT_TRUE(GetB(c, &Core::get_GuardHostOnConnect));
         EXPECT_TRUE(GetB(c, &Core::get_AutoTakeControl));
       }},
  });
}

TEST_F(PageLoadApplyTest, RemoteDesktop) {
  Run({
      {"normal bitmap shows bitmap mode and is written as accelerated bitmap", kDesktopTab,
       [](Core* c) {
         c->put_GraphicsMode(GraphicsMode_NormalBitmap);
         c->put_GraphicsCompression(0);
         c->put_GraphicsMaxColors(MaxColors_16);
         // 5000 is not one of the trackbar's stops. It is shown as stop 1, "3 MB", and since the
         // page writes the stop and not the number it loaded, the control ends with 3000 although
         // nobody moves that trackbar.
         c->put_CacheSize(5000);
         c->put_DesktopOptimizeMask(DesktopOptimization_DisableWallpaper | 0x20);
       },
       [](HWND p) {
         EXPECT_TRUE(IsChecked(p, 351));
         EXPECT_EQ(Selection(p, 356), 2);
         EXPECT_TRUE(IsEnabled(p, 356)) << "full quality leaves the colour limit open";
         EXPECT_FALSE(IsEnabled(p, 455)) << "progressive quality only at quality 1 or 2";
         EXPECT_EQ(SendDlgItemMessageW(p, 453, TBM_GETPOS, 0, 0), 1);
         EXPECT_EQ(ItemText(p, 354), u"3 MB");
         EXPECT_EQ(ItemText(p, 352), u"Full quality");
         EXPECT_TRUE(IsChecked(p, 222));
         EXPECT_TRUE(IsChecked(p, 359));
         EXPECT_TRUE(IsEnabled(p, 360));
       },
       [](HWND p) {
         // Moves the quality from 0 to 1, where two controls trade places: the progressive quality
         // box opens and the colour limit closes. The closed list keeps its choice, so
         // MaxColors_16 is still there after Apply.
         Slide(p, 450, 1);
         EXPECT_TRUE(IsEnabled(p, 455));
         EXPECT_FALSE(IsEnabled(p, 356));
         EXPECT_EQ(ItemText(p, 352), u"Lossy compression \u2013 Low");
         Click(p, 455);
         Click(p, 360);
       },
       [](Core* c) {
         EXPECT_EQ(Get(c, &Core::get_GraphicsMode), GraphicsMode_AccBitmap);
         EXPECT_EQ(Get(c, &Core::get_GraphicsCompression), 1);
         EXPECT_TRUE(GetB(c, &Core::get_GraphicsProgressiveQuality));
         EXPECT_EQ(Get(c, &Core::get_CacheSize), 3000);
         EXPECT_EQ(Get(c, &Core::get_GraphicsMaxColors), MaxColors_16);
         // The bit without a box is gone.
         EXPECT_EQ(Get(c, &Core::get_DesktopOptimizeMask),
                   DesktopOptimization_DisableWallpaper | DesktopOptimization_DisableScreenSaver);
       }},
      {"full optimisation shows every box checked and locked; custom keeps them", kDesktopTab,
       [](Core* c) {
         c->put_GraphicsMode(GraphicsMode_Hook);
         c->put_DesktopOptimizeMask(DesktopOptimization_DisableEverything);
       },
       [](HWND p) {
         EXPECT_TRUE(IsChecked(p, 350));
         EXPECT_TRUE(IsChecked(p, 221));
         // Full optimisation shows the seven boxes as a picture of what it covers, so they are
         // checked but can't be changed.
         for (int id = 359; id <= 365; ++id) {
           EXPECT_TRUE(IsChecked(p, id)) << id;
           EXPECT_FALSE(IsEnabled(p, id)) << id;
         }
         for (int id : {450, 453, 356, 455}) EXPECT_FALSE(IsEnabled(p, id)) << "command mode: " << id;
       },
       [](HWND p) {
         // Going over to the custom choice unlocks the boxes and keeps them checked. Apply then
         // writes the bits of the boxes instead of DisableEverything: 0x4821E has seven bits set,
         // as many as there are boxes from 359 to 365.
         Click(p, 222);
         for (int id = 359; id <= 365; ++id) EXPECT_TRUE(IsEnabled(p, id)) << id;
       },
       [](Core* c) { EXPECT_EQ(Get(c, &Core::get_DesktopOptimizeMask), 0x4821E); }},
      {"bitmap mode opens the trackbars and the colour list", kDesktopTab,
       [](Core* c) {
         c->put_GraphicsMode(GraphicsMode_Hook);
         c->put_GraphicsCompression(0);
         c->put_GraphicsMaxColors(MaxColors_Actual);
         c->put_CacheSize(0);
       },
       [](HWND p) { EXPECT_EQ(ItemText(p, 354), u"Disabled"); },
       [](HWND p) {
         // The command mode loaded above locks these three controls, so the bitmap button has to
         // be clicked before the list and the trackbar are used.
         Click(p, 351);
         EXPECT_TRUE(IsEnabled(p, 450));
         EXPECT_TRUE(IsEnabled(p, 453));
         EXPECT_TRUE(IsEnabled(p, 356));
         Pick(p, 356, 1);
         // Four steps up from "Disabled" at a size of 0 reach the stop labelled 30 MB. The size is
         // held as 1000 for each megabyte shown, so 30000 is written.
         Slide(p, 453, 4);
         EXPECT_EQ(ItemText(p, 354), u"30 MB");
       },
       [](Core* c) {
         EXPECT_EQ(Get(c, &Core::get_GraphicsMode), GraphicsMode_AccBitmap);
         EXPECT_EQ(Get(c, &Core::get_GraphicsMaxColors), MaxColors_2);
         EXPECT_EQ(Get(c, &Core::get_CacheSize), 30000);
       }},
  });
}

TEST_F(PageLoadApplyTest, DisplayAndAbout) {
  Run({
      {"display: a rectangle, fit and auto scroll", kDisplayTab,
       [this](Core* c) {
         c->put_StretchToFitWindow(Stretch_FitNone);
         c->put_AutoScroll(VARIANT_FALSE);
         ISabrinRcArea* area = Area();
         ASSERT_NE(area, nullptr);
         // Starts in monitor mode, so that the edit has to change the mode as well as the numbers.
         // The monitor number must outlast that change, and is read back as 2 at the end.
         area->put_Mode(RcAreaMode_Monitor);
         area->put_Monitor(2);
         area->put_Left(0);
         area->Release();
       },
       [](HWND p) {
         EXPECT_TRUE(IsChecked(p, 218));
         EXPECT_TRUE(IsChecked(p, 220));
         EXPECT_EQ(ItemText(p, 418), u"2");
         EXPECT_TRUE(IsEnabled(p, 418));
         EXPECT_FALSE(IsEnabled(p, 416));
       },
       [](HWND p) {
         // Comes before the typing, since the position and size edits are disabled while the area
         // is a monitor. Each Type below then moves the focus to OK, which is when its number is
         // counted.
         Click(p, 217);
         EXPECT_TRUE(IsEnabled(p, 416));
         EXPECT_FALSE(IsEnabled(p, 418));
         Type(p, 416, u"40");
         Type(p, 417, u"30");
         Type(p, 269, u"800");
         Type(p, 271, u"600");
         Click(p, 219);
         // This 239 is the Display page's auto scroll box, not the keyboard lock with the same id
         // on the Host protection page.
         EXPECT_FALSE(IsEnabled(p, 239)) << "fitting the Host to the window leaves no scrolling";
       },
       [this](Core* c) {
         EXPECT_EQ(Get(c, &Core::get_StretchToFitWindow), Stretch_FitHostToWindow);
         ISabrinRcArea* area = Area();
         ASSERT_NE(area, nullptr);
         LONG mode = -1, left = -1, top = -1, width = -1, height = -1, monitor = -1;
         area->get_Mode(&mode);
         area->get_Left(&left);
         area->get_Top(&top);
         area->get_Width(&width);
         area->get_Height(&height);
         area->get_Monitor(&monitor);
         area->Release();
         EXPECT_EQ(mode, RcAreaMode_Rect);
         EXPECT_EQ(left, 40);
         EXPECT_EQ(top, 30);
         EXPECT_EQ(width, 800);
         EXPECT_EQ(height, 600);
         EXPECT_EQ(monitor, 2);
         EXPECT_TRUE(control_.writes.empty()) << "no session: the area is not sent";
       }},
      {"display: a number too large for its type reads as no number", kDisplayTab,
       [this](Core*) {
         ISabrinRcArea* area = Area();
         area->put_Mode(RcAreaMode_Rect);
         area->put_Width(1024);
         area->Release();
       },
       [](HWND p) { EXPECT_EQ(ItemText(p, 269), u"1024"); },
       [](HWND p) { Type(p, 269, u"4294967376"); },
       [this](Core*) {
         // The typed 4294967376 is 4294967296 + 80. Cut down to 32 bits it would become a
         // believable width of 80, so 0 shows that the text was refused as a whole. The 1024 set
         // beforehand rules out that nothing was written.
         ISabrinRcArea* area = Area();
         LONG width = -1;
         area->get_Width(&width);
         area->Release();
         EXPECT_EQ(width, 0) << "never wrapped into range";
       }},
      {"about: Russian shown, Swedish written", kAboutTab,
       [](Core* c) { c->put_Language(1049); },
       [](HWND p) { EXPECT_EQ(Selection(p, 369), 18); },
       [](HWND p) { Pick(p, 369, 19); },
       [](Core* c) { EXPECT_EQ(Get(c, &Core::get_Language), 1053); }},
  });
}

TEST(DisplayPageNumbers, SignedDecimalsInRangeElseNoNumber) {
  // A result of 0 means either a real zero or no number. Text with anything after the digits is
  // refused as a whole, so "12a" gives 0 and not 12, while a leading space is passed over. The
  // twenty-digit case is too large even for a 64-bit integer.
  const std::pair<const char16_t*, LONG> cases[] = {
      {u"0", 0},          {u"640", 640},           {u"-12", -12},         {u" 7", 7},
      {u"", 0},           {u"12a", 0},             {u"-", 0},             {u"2147483647", 2147483647},
      {u"2147483648", 0}, {u"-2147483648", INT32_MIN}, {u"-2147483649", 0}, {u"4294967376", 0},
      {u"99999999999999999999", 0},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(DisplayPage::ReadNumber(text), value) << std::string(text, text + std::char_traits<char16_t>::length(text));
  }
}

// Seeded rounds over the radio and box pages and the Display page's numbers: what the
// control holds is what each page shows, and what the user then picks is what the control
// reads back through its face after OK.
TEST_F(PageLoadApplyTest, WhatThePagesShowAndWriteMatchesTheControlOverSeededRounds) {
  struct Group {
    int tab;
    // `buttons` and `values` run side by side: checking buttons[i] stands for values[i]. The
    // buttons' order on the page need not follow the values, as with encryption, where the first
    // button, 371, is level 1 and the second, 281, is level 0.
    std::vector<int> buttons;
    std::vector<LONG> values;
    HRESULT (Core::*put)(LONG);
    HRESULT (Core::*get)(LONG*);
  };
  const Group groups[] = {
      {kCompressionTab, {280, 281, 282, 278}, {0, 1, 2, 3}, &Core::put_CompressionLevel, &Core::get_CompressionLevel},
      {kEncryptionTab, {371, 281, 282, 284, 285, 287, 288}, {1, 0, 2, 3, 4, 5, 6}, &Core::put_EncryptionPreferred,
       &Core::get_EncryptionPreferred},
      {kMouseTab, {297, 279, 296}, {1, 0, 2}, &Core::put_MouseMode, &Core::get_MouseMode},
      {kDisplayTab, {422, 219, 220}, {0, 1, 2}, &Core::put_StretchToFitWindow, &Core::get_StretchToFitWindow},
  };
  // These ids and the two tables of members below share one index, so a box added to one has to be
  // added at the same place in the others.
  const int boxes[] = {239, 240, 241, 242};
  HRESULT (Core::*const boxPut[])(VARIANT_BOOL) = {&Core::put_LockHostKeyboardOnConnect, &Core::put_BlankHostScreenOnConnect,
                                                   &Core::put_GuardHostOnConnect, &Core::put_AutoTakeControl};
  HRESULT (Core::*const boxGet[])(VARIANT_BOOL*) = {&Core::get_LockHostKeyboardOnConnect, &Core::get_BlankHostScreenOnConnect,
                                                    &Core::get_GuardHostOnConnect, &Core::get_AutoTakeControl};
  // The values are drawn with % straight from the engine, whose output the C++ standard fixes for
  // a given seed, so the rounds are the same with every standard library. One more draw anywhere
  // in the loop changes all that follow it.
  std::mt19937 random(562026);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::size_t> held, picked;
    for (const Group& g : groups) {
      // Drawn independently, so the held and the picked value are sometimes the same. The click
      // then lands on the button already checked, and the value has to stay.
      held.push_back(random() % g.values.size());
      picked.push_back(random() % g.values.size());
      ASSERT_EQ((core_->*g.put)(g.values[held.back()]), S_OK);
    }
    std::array<bool, 4> boxHeld{}, boxPicked{};
    for (std::size_t i = 0; i < 4; ++i) {
      boxHeld[i] = random() % 2 != 0;
      boxPicked[i] = random() % 2 != 0;
      ASSERT_EQ((core_->*boxPut[i])(boxHeld[i] ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    }
    const LONG width = static_cast<LONG>(random() % 100000);
    RunSheet([&](HWND sheet) {
      // All the pages are edited before the one OK at the end, so the changes are pending together
      // and the round also shows that leaving a page does not lose them.
      for (std::size_t k = 0; k < std::size(groups); ++k) {
        const Group& g = groups[k];
        HWND page = ShowTab(sheet, g.tab);
        for (std::size_t b = 0; b < g.buttons.size(); ++b) {
          EXPECT_EQ(IsChecked(page, g.buttons[b]), b == held[k]) << "tab " << g.tab << " button " << g.buttons[b];
        }
        Click(page, g.buttons[picked[k]]);
      }
      HWND page = ShowTab(sheet, kProtectionTab);
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(IsChecked(page, boxes[i]), boxHeld[i]) << boxes[i];
        // A click turns a box over, so it is sent only when the wanted state differs from the one
        // held.
        if (boxPicked[i] != boxHeld[i]) Click(page, boxes[i]);
      }
      // The Display page's second visit in the round: its fit was already picked in the loop
      // above, and that choice must survive the change of area made here.
      page = ShowTab(sheet, kDisplayTab);
      Click(page, 217);
      const std::string digits = std::to_string(width);
      Type(page, 269, std::u16string(digits.begin(), digits.end()).c_str());
      PressButton(sheet, IDC_SHEET_OK);
    });
    for (std::size_t k = 0; k < std::size(groups); ++k) {
      EXPECT_EQ(Get(core_, groups[k].get), groups[k].values[picked[k]]) << "tab " << groups[k].tab;
    }
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(GetB(core_, boxGet[i]), boxPicked[i]) << boxes[i];
    ISabrinRcArea* area = Area();
    ASSERT_NE(area, nullptr);
    LONG shownWidth = -1, mode = -1;
    area->get_Width(&shownWidth);
    area->get_Mode(&mode);
    area->Release();
    EXPECT_EQ(shownWidth, width);
    EXPECT_EQ(mode, RcAreaMode_Rect);
  }
}

TEST_F(PageLoadApplyTest, AboutPageCountsUnchangedUntilACommandWhenTheLanguageIsUnknown) {
  control_.storedLanguage = 1050;  // not in the list
  // Starts at -2, because -1, no selection, is the result being looked for.
  int selection = -2;
  bool afterPickingEnglish = false;
  RunSheet([&](HWND sheet) {
    // From the tab control, so the focus does not land in the list on its own.
    SetFocus(Tabs(sheet));
    HWND page = ShowTab(sheet, kAboutTab);
    selection = Selection(page, 369);
    EXPECT_FALSE(ApplyEnabled(sheet));
    // The empty list reads English, which differs from what was loaded.
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(369, CBN_SETFOCUS), 0);
    // The notice sent is only that the list got the focus, yet it counts, because the page
    // compares its current reading with what it loaded: 1033 against 1050.
    afterPickingEnglish = ApplyEnabled(sheet);
  });
  EXPECT_EQ(selection, -1);
  EXPECT_TRUE(afterPickingEnglish);
}

TEST_F(PropertiesSheetTest, ALanguageChosenOnTheAboutPageRetextsTheOpenSheetTabsIncluded) {
  std::u16string caption, firstTab, lastTab, productLine, legend;
  int stillSelected = -2;
  RunSheet([&](HWND sheet) {
    HWND page = ShowTab(sheet, kAboutTab);
    Pick(page, 369, 5);  // German
    // Apply and not OK, because the sheet must stay open for its new texts to be read.
    PressButton(sheet, IDC_SHEET_APPLY);
    caption.resize(64);
    caption.resize(static_cast<std::size_t>(GetWindowTextW(sheet, caption.data(), 64)));
    firstTab = TabLabel(sheet, 0);
    lastTab = TabLabel(sheet, 7);
    productLine = ItemText(page, 216);
    // The Display page was not the one shown when the language changed, so its legend tells
    // whether hidden pages follow too.
    legend = ItemText(ShowTab(sheet, kDisplayTab), 419);
    stillSelected = Selection(ShowTab(sheet, kAboutTab), 369);
  });
  EXPECT_EQ(caption, u"Sabrel Verbindungseigenschaften");
  EXPECT_EQ(firstTab, u"Remote-Desktop");
  EXPECT_EQ(lastTab, u"Info");
  BSTR version = nullptr;
  // The caller owns the string returned and frees it below, after the comparison that still needs
  // it. The number is taken from the control, so the test holds for whatever version it reports.
  ASSERT_EQ(core_->get_Version(&version), S_OK);
  EXPECT_EQ(productLine, u"Sabrel " + std::u16string(version, SysStringLen(version)));
  SysFreeString(version);
  EXPECT_EQ(legend, u"Remote-Bildschirmbereich");
  EXPECT_EQ(stillSelected, 5);
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_Language), 1031);
}

// ---- a session reaching state 5 ----

TEST_F(PropertiesSheetTest, ASessionInStateFiveReloadsThePagesLocksAndAppliesToTheRunningConnection) {
  // The control's stored values are chosen to differ from the running connection's below:
  // compression None against Low, encryption None against High, graphics Hook against AccBitmap.
  // Each page can then be seen to show one and not the other.
  ASSERT_EQ(core_->put_CompressionLevel(CompressionLevel_None), S_OK);
  ASSERT_EQ(core_->put_EncryptionPreferred(EncryptionLevel_None), S_OK);
  ASSERT_EQ(core_->put_GraphicsMode(GraphicsMode_Hook), S_OK);
  ASSERT_EQ(core_->put_GraphicsMaxColors(MaxColors_Actual), S_OK);
  ASSERT_EQ(core_->put_LockHostKeyboardOnConnect(VARIANT_TRUE), S_OK);
  ASSERT_EQ(core_->put_AutoTakeControl(VARIANT_FALSE), S_OK);
  control_.current = {{"Compression", CompressionLevel_Low}, {"Encryption", EncryptionLevel_High},
                      {"MaxColors", MaxColors_Actual},       {"Mode", GraphicsMode_AccBitmap},
                      {"GraphicsCompression", 0},            {"Cache", 10000},
                      {"Progressive", 0}};
  RunSheet([&](HWND sheet) {
    // An edit before the session starts is discarded by the reload.
    HWND page = ShowTab(sheet, kEncryptionTab);
    Click(page, 288);
    SessionState(2);
    // Reaching 5 is what makes the pages load again. The encryption page could now show three
    // levels: Very high from the edit, None from the control or High from the connection, and only
    // the last is right.
    SessionState(5);
    EXPECT_TRUE(IsChecked(page, 287)) << "the running connection's level";
    for (int id : {371, 281, 282, 284, 285, 287, 288}) EXPECT_FALSE(IsEnabled(page, id)) << id;

    page = ShowTab(sheet, kCompressionTab);
    EXPECT_TRUE(IsChecked(page, 282));
    // This page stays open during a session, so the change has to reach both the control's
    // property and the running connection's.
    Click(page, 278);

    page = ShowTab(sheet, kDesktopTab);
    EXPECT_TRUE(IsChecked(page, 351));
    EXPECT_FALSE(IsEnabled(page, 350));
    EXPECT_FALSE(IsEnabled(page, 351));
    EXPECT_FALSE(IsEnabled(page, 450));
    EXPECT_FALSE(IsEnabled(page, 453));
    EXPECT_TRUE(IsEnabled(page, 356)) << "the colour limit stays open";
    // The index in the list is not the property's value: entry 3 is MaxColors_256, which the
    // running connection is sent as 1.
    Pick(page, 356, 3);

    page = ShowTab(sheet, kProtectionTab);
    for (int id : {239, 240, 241}) EXPECT_FALSE(IsEnabled(page, id)) << id;
    EXPECT_TRUE(IsEnabled(page, 242));
    // Of the four boxes this one alone can still be changed. The three locks act on connecting, as
    // their properties' names and the disabled boxes agree, while taking control can still be set.
    Click(page, 242);

    page = ShowTab(sheet, kDisplayTab);
    // A changed fit alone is enough to have the area sent to the running connection. Without a
    // session the same page sends nothing.
    Click(page, 219);
    PressButton(sheet, IDC_SHEET_OK);
  });
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_CompressionLevel), CompressionLevel_High);
  EXPECT_EQ(control_.current["Compression"], CompressionLevel_High);
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_EncryptionPreferred), EncryptionLevel_None) << "locked: not written";
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_GraphicsMaxColors), MaxColors_256);
  EXPECT_EQ(control_.current["MaxColors"], MaxColors_256);
  // The running connection's values become the next connection's too.
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_GraphicsMode), GraphicsMode_AccBitmap);
  // Neither the mode nor the cache size could be edited, as their controls were locked. They
  // arrive here because the page writes back all it loaded from the connection once its colour
  // limit has changed.
  EXPECT_EQ(GetI4(&QRavix::ISabrinCore20::get_CacheSize), 10000);
  EXPECT_TRUE(GetBool(&QRavix::ISabrinCore20::get_LockHostKeyboardOnConnect)) << "written back unchanged";
  EXPECT_TRUE(GetBool(&QRavix::ISabrinCore20::get_AutoTakeControl));
  // Lists all that was sent to the running connection, in order, and it follows the order the
  // pages are applied in: Compression, then Display, then Remote desktop. The Encryption page is
  // locked and adds nothing.
  EXPECT_EQ(control_.writes,
            (std::vector<std::string>{"CurrentCompression=3", "SendRcArea", "CurrentMaxColors=1"}));
}

}  // namespace
}  // namespace QRavix::UI
