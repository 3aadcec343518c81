#include "lib/layout/control_records.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <iterator>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "window_texts.h"

namespace {

// A module with the texts of one small dialog: English has them all, German some, and
// 41009 is in nobody's table (it sits in a block both languages have).
constexpr UINT kCaption = 40500;
constexpr int kLabel = 1001;    // static, string 41001
constexpr int kButton = 1002;   // button, string 41002 (English only)
constexpr int kCombo = 1003;    // drop-down list, items 42001..42005
constexpr int kIcon = 1004;     // static that shows an icon record's icon
constexpr int kRecordsOrphan = 1009;  // string 41009 exists nowhere
constexpr UINT kItems[] = {42001, 42002, 42003, 42004, 42005};
constexpr UINT kMissingItem = 42009;

constexpr pgr::ui::ResString kRecordsEnglish[] = {
    {kCaption, u"Records"}, {41001, u"Label"}, {41002, u"Press"}, {42001, u"One"},
    {42002, u"Two"},        {42003, u"Three"}, {42004, u"Four"},  {42005, u"Five"},
};
constexpr pgr::ui::ResString kRecordsGerman[] = {
    {kCaption, u"Datensätze"}, {41001, u"Beschriftung"}, {42001, u"Eins"}, {42002, u"Zwei"},
    {42003, u"Drei"},          {42004, u"Vier"},         {42005, u"Fünf"},
};
constexpr pgr::ui::ResLanguage kRecordsLanguages[] = {
    {1033, kRecordsEnglish, std::size(kRecordsEnglish), nullptr, 0, nullptr, 0, nullptr, 0},
    {1031, kRecordsGerman, std::size(kRecordsGerman), nullptr, 0, nullptr, 0, nullptr, 0},
};
constexpr pgr::ui::ResModule kRecordsModule{"control-records-test", kRecordsLanguages,
                                            std::size(kRecordsLanguages)};

constexpr pgr::ui::ResDialogItem kItemsOfDialog[] = {
    {kLabel, u"Static", u"before", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 7, 7, 80, 10},
    {kButton, u"Button", u"before", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 7, 20,
     60, 14},
    {kCombo, u"ComboBox", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 7, 40,
     80, 60},
    {kIcon, u"Static", nullptr, WS_CHILD | WS_VISIBLE, 0, 100, 7, 21, 20},
    {kRecordsOrphan, u"Static", u"kept", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 100, 40, 60, 10},
};
constexpr pgr::ui::ResDialog kDialog{
    500, u"template caption", WS_POPUP | WS_CAPTION, 0, u"MS Shell Dlg", 8, 0, 0, 180, 80,
    kItemsOfDialog, std::size(kItemsOfDialog)};

INT_PTR QuietProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

using guest_test::ComboItems;
using guest_test::Text;

// The dialog of the module, made from its template, and a resource manager over the module
// (English unless a test selects German).
class ControlRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgr::ui::RegisterResourceModule(kRecordsModule, module_);
    resources_ = std::make_unique<CResourceManager>(std::make_unique<CResourceManagerTranslator>(
        module_, [] { return std::array<LANGID, 3>{1033, 1033, 1033}; }));
    resources_->AddLanguage(1031);
    resources_->AddLanguage(1033);
    resources_->SelectLanguage(1033);
    dialog_ = CreateDialogIndirectParamW(module_, &kDialog, nullptr, &QuietProc, 0);
    ASSERT_NE(dialog_, nullptr);
  }
  void TearDown() override {
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
    resources_.reset();
    pgr::ui::UnregisterResourceModule(module_);
  }

  HWND Item(int id) const { return GetDlgItem(dialog_, id); }

  HINSTANCE module_ = reinterpret_cast<HINSTANCE>(0x6C10);
  std::unique_ptr<CResourceManager> resources_;
  HWND dialog_ = nullptr;
};

TEST(ControlRecordsSet, AddControlMakesTheKindAndALaterRecordReplaces) {
  CControlRecordSet records;
  // Added out of order: the set hands them back by ascending control id.
  EXPECT_TRUE(CSimpleControl::AddControl(records, kRecordIcon, 40, {32516}));
  EXPECT_TRUE(CSimpleControl::AddControl(records, kRecordCombo, 30, {7, 8, 9}));
  EXPECT_TRUE(CSimpleControl::AddControl(records, kRecordStatic, 20, {41020, 99}));
  EXPECT_TRUE(CSimpleControl::AddControl(records, kRecordSimple, 10, {41010}));
  EXPECT_FALSE(CSimpleControl::AddControl(records, 5, 50, {41050}));
  EXPECT_FALSE(CSimpleControl::AddControl(records, 0, 60, {41060}));
  EXPECT_FALSE(CSimpleControl::AddControl(records, kRecordSimple, 70, {}));

  std::vector<int> order;
  for (const auto& [id, record] : records) order.push_back(record->ControlId());
  EXPECT_EQ(order, (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(dynamic_cast<CSimpleControl*>(records.Find(10))->StringId(), 41010);
  EXPECT_EQ(dynamic_cast<CStaticControl*>(records.Find(20))->StringId(), 41020);
  EXPECT_EQ(dynamic_cast<CComboControl*>(records.Find(30))->StringIds(), (std::vector<int>{7, 8, 9}));
  EXPECT_EQ(dynamic_cast<CIconControl*>(records.Find(40))->IconId(), 32516);

  ASSERT_TRUE(CSimpleControl::AddControl(records, kRecordStatic, 10, {41011}));
  EXPECT_EQ(records.size(), 4u);
  auto* replaced = dynamic_cast<CStaticControl*>(records.Find(10));
  ASSERT_NE(replaced, nullptr) << "the later record takes the control id's place";
  EXPECT_EQ(replaced->StringId(), 41011);
}

TEST(ControlRecordsSet, ClearLayoutDropsEveryRecordAndTheRoot) {
  CControlRecordSet records;
  records.SetRootForTemplate(300);
  ASSERT_NE(records.Root(), nullptr);
  EXPECT_EQ(records.Root()->ControlId(), 300);
  EXPECT_EQ(records.Root()->StringId(), 40300);
  CSimpleControl::AddControl(records, kRecordSimple, 2, {40002});
  CSimpleControl::ClearLayout(records);
  EXPECT_EQ(records.Root(), nullptr);
  EXPECT_TRUE(records.empty());
}

TEST(ControlRecordsSet, CloneKeepsTheClassAndTakesTheNewIds) {
  const CSimpleControl simple(1, 41001);
  const CStaticControl label(2, 41002);
  const CIconControl icon(3, 32516);
  const CComboControl combo(4, {1, 2});
  struct Case {
    const CControlBase* original;
    std::vector<int> ids;
  } cases[] = {{&simple, {7, 8}}, {&label, {7, 8}}, {&icon, {7, 8}}, {&combo, {7, 8}}};
  for (const auto& c : cases) {
    auto copy = c.original->Clone(99, c.ids);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ControlId(), 99);
    EXPECT_EQ(typeid(*copy), typeid(*c.original));
  }
  EXPECT_EQ(dynamic_cast<CSimpleControl&>(*simple.Clone(9, {7, 8})).StringId(), 7);
  EXPECT_EQ(dynamic_cast<CIconControl&>(*icon.Clone(9, {7, 8})).IconId(), 7);
  EXPECT_EQ(dynamic_cast<CComboControl&>(*combo.Clone(9, {7, 8})).StringIds(), (std::vector<int>{7, 8}));
}

TEST_F(ControlRecordsTest, GetTextsStopsAtTheFirstMissingString) {
  std::vector<std::u16string> texts;
  const CComboControl broken(kCombo, {42001, 42002, static_cast<int>(kMissingItem), 42003});
  EXPECT_FALSE(broken.GetTexts(*resources_, texts));
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"One", u"Two"}));

  texts.clear();
  EXPECT_TRUE(CStaticControl(kLabel, 41001).GetTexts(*resources_, texts));
  EXPECT_TRUE(CSimpleControl(kButton, 41002).GetTexts(*resources_, texts));
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Label", u"Press"}));

  texts.clear();
  EXPECT_TRUE(CIconControl(kIcon, IDI_ASTERISK_ID).GetTexts(*resources_, texts));
  EXPECT_FALSE(CIconControl(kIcon, 4711).GetTexts(*resources_, texts));
  EXPECT_TRUE(texts.empty()) << "an icon record has no text";
}

TEST_F(ControlRecordsTest, ApplyPutsTextsAndAMissingStringChangesNothing) {
  EXPECT_TRUE(CSimpleControl(kDialog.id, kCaption).Apply(*resources_, dialog_));
  EXPECT_EQ(Text(dialog_), u"Records");
  EXPECT_TRUE(CStaticControl(kLabel, 41001).Apply(*resources_, Item(kLabel)));
  EXPECT_EQ(Text(Item(kLabel)), u"Label");
  EXPECT_TRUE(CSimpleControl(kButton, 41002).Apply(*resources_, Item(kButton)));
  EXPECT_EQ(Text(Item(kButton)), u"Press");

  EXPECT_FALSE(CStaticControl(kRecordsOrphan, 41009).Apply(*resources_, Item(kRecordsOrphan)));
  EXPECT_FALSE(CSimpleControl(kRecordsOrphan, 41009).Apply(*resources_, Item(kRecordsOrphan)));
  EXPECT_EQ(Text(Item(kRecordsOrphan)), u"kept");

  // Not a page of a property sheet: the caption stays the window's own text.
  HWND tab = reinterpret_cast<HWND>(1);
  int index = 5;
  EXPECT_FALSE(FindSheetTabOfPage(dialog_, &tab, &index));
  EXPECT_EQ(tab, nullptr);
  EXPECT_EQ(index, -1);
}

TEST_F(ControlRecordsTest, ComboKeepsItsSelectionIndexAcrossLanguages) {
  const HWND combo = Item(kCombo);
  CComboControl record(kCombo, std::vector<int>(std::begin(kItems), std::end(kItems)));
  ASSERT_TRUE(record.Apply(*resources_, combo));
  EXPECT_EQ(ComboItems(combo), (std::vector<std::u16string>{u"One", u"Two", u"Three", u"Four", u"Five"}));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);

  resources_->SelectLanguage(1031);
  ASSERT_TRUE(record.Apply(*resources_, combo));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR) << "no selection stays none";
  EXPECT_EQ(ComboItems(combo), (std::vector<std::u16string>{u"Eins", u"Zwei", u"Drei", u"Vier", u"Fünf"}));

  SendMessageW(combo, CB_SETCURSEL, 3, 0);
  resources_->SelectLanguage(1033);
  ASSERT_TRUE(record.Apply(*resources_, combo));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(ComboItems(combo)[3], u"Four");

  // One missing item: the list stays exactly as it was (German is not half applied).
  resources_->SelectLanguage(1031);
  CComboControl broken(kCombo, {42001, static_cast<int>(kMissingItem)});
  EXPECT_FALSE(broken.Apply(*resources_, combo));
  EXPECT_EQ(ComboItems(combo), (std::vector<std::u16string>{u"One", u"Two", u"Three", u"Four", u"Five"}));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
}

TEST_F(ControlRecordsTest, IconRecordTakesTheControlOverAndPaintsTheIcon) {
  const HWND control = Item(kIcon);
  EXPECT_FALSE(CIconControl(kIcon, 4711).Apply(*resources_, control));
  EXPECT_NE(GetWindowLongPtrW(control, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&IconControlProc))
      << "an icon that does not load leaves the control alone";

  ASSERT_TRUE(CIconControl(kIcon, IDI_ASTERISK_ID).Apply(*resources_, control));
  HICON expected = nullptr;
  ASSERT_TRUE(resources_->LoadIcon(IDI_ASTERISK_ID, expected));
  EXPECT_EQ(GetWindowLongPtrW(control, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(expected));
  EXPECT_EQ(GetWindowLongPtrW(control, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&IconControlProc));

  // Every message is answered 0: the control takes no text and reports none.
  EXPECT_EQ(SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"text")), 0);
  EXPECT_EQ(SendMessageW(control, WM_GETTEXTLENGTH, 0, 0), 0);

  // What the user sees: the icon the procedure paints at the control's top-left corner, in
  // place of the static's own drawing (which is a plain background here, having no text).
  QWidget* widget = pgr::ui::WidgetOf(control);
  ASSERT_NE(widget, nullptr);
  const QImage shown = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The icon drawn on black and on white: where both agree the icon is opaque.
  auto drawn = [&](Qt::GlobalColor background) {
    QImage image(shown.size(), QImage::Format_RGB32);
    image.fill(background);
    HDC dc = pgr::gdi::CreateDCOnImage(&image);
    EXPECT_NE(dc, nullptr);
    DrawIcon(dc, 0, 0, expected);
    DeleteDC(dc);
    return image;
  };
  const QImage onBlack = drawn(Qt::black);
  const QImage onWhite = drawn(Qt::white);
  int opaque = 0;
  int mismatches = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      if (onBlack.pixel(x, y) != onWhite.pixel(x, y)) continue;
      ++opaque;
      if (shown.pixel(x, y) != onBlack.pixel(x, y)) ++mismatches;
    }
  }
  EXPECT_GT(opaque, 100);
  EXPECT_EQ(mismatches, 0) << "the control does not show the icon at its top-left corner";
}

TEST_F(ControlRecordsTest, LocalizeAppliesTheCaptionAndEveryControlWithAWindow) {
  CControlRecordSet records;
  records.SetRootForTemplate(kDialog.id);
  CSimpleControl::AddControl(records, kRecordSimple, 7777, {41001});  // no such control
  CSimpleControl::AddControl(records, kRecordSimple, kRecordsOrphan, {41009});
  CSimpleControl::AddControl(records, kRecordSimple, kButton, {41002});
  CSimpleControl::AddControl(records, kRecordStatic, kLabel, {41001});

  // Which windows took a text, in order.
  std::vector<int> order;
  auto observer = [](void* context, HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT) {
    if (message == WM_SETTEXT) static_cast<std::vector<int>*>(context)->push_back(GetDlgCtrlID(hwnd));
  };
  for (HWND window : {dialog_, Item(kLabel), Item(kButton), Item(kRecordsOrphan)}) {
    pgr::ui::detail::AddMessageObserver(window, observer, &order);
  }

  resources_->SelectLanguage(1031);
  LocalizeWindowRecords(dialog_, records, *resources_);
  EXPECT_EQ(order, (std::vector<int>{GetDlgCtrlID(dialog_), kLabel, kButton}))
      << "the caption first, then the controls by ascending id";
  EXPECT_EQ(Text(dialog_), u"Datensätze");
  EXPECT_EQ(Text(Item(kLabel)), u"Beschriftung");
  EXPECT_EQ(Text(Item(kButton)), u"Press") << "German lacks it: English";
  EXPECT_EQ(Text(Item(kRecordsOrphan)), u"kept");

  RECT invalid{};
  EXPECT_TRUE(GetUpdateRect(dialog_, &invalid, FALSE)) << "the window repaints";
}

}  // namespace
