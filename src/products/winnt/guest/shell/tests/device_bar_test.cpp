// The device bar as its owner sees it: sections laid out in the bar, the messages its
// trees' selections, expansions, label edits and deletions send, the configuration passed
// to its views, drops on its items, and what it paints.

#include "products/winnt/guest/shell/device_bar.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QImage>
#include <QWidget>

#include <cstring>
#include <vector>

#include "platform/ui/afx_visual.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/tests/dialog_helpers.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "support/ui_screens.h"

namespace {

using pgr::ui::testing::MessageRecorder;

constexpr UINT kBarId = 0x4711;
constexpr UINT kTitlePhonebook = 20377;   // "Phonebook"
constexpr UINT kTitleProperties = 20376;  // "Connection properties"

WPARAM BarWParam(int section) { return (static_cast<WPARAM>(section) << 16) | (kBarId & 0xFFFF); }

// Counts what the bar hands an options view.
class CountingView : public CBaseView {
 public:
  void LoadFromConfig(KxXmlConfig* document) override { calls.push_back({'L', document}); }
  void StoreToConfig(KxXmlConfig* document) override { calls.push_back({'S', document}); }
  int OnExternalConfigChange() override {
    calls.push_back({'X', nullptr});
    return 0;
  }
  void OnConfigCommitted(KxXmlConfig* document) override { calls.push_back({'C', document}); }
  void SetConfigurationMode(DWORD flags, DWORD) override {
    calls.push_back({'M', reinterpret_cast<KxXmlConfig*>(static_cast<std::uintptr_t>(flags))});
  }
  struct Call {
    char kind;
    KxXmlConfig* document;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call>& calls;
  explicit CountingView(std::vector<Call>& log) : calls(log) {}
};

class RecordingHelper : public CDeviceBarHelper {
 public:
  BOOL OnDeviceBarDrop(int section, UINT barId, DWORD_PTR data, const CString& path, BOOL move,
                       BOOL, BOOL, DROPEFFECT, CPoint) override {
    drops.push_back({section, barId, data, CString(path), move});
    return answer;
  }
  struct Drop {
    int section;
    UINT barId;
    DWORD_PTR data;
    CString path;
    BOOL move;
  };
  std::vector<Drop> drops;
  BOOL answer = TRUE;
};

class DeviceBarTest : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    guest_test::DestroyAllTopLevel();
    parent_ = CreateWindowExW(0, guest_test::PlainParentClass(u"GuestDeviceBarParent"),
                              u"device bar", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 260, 420,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    bar_ = std::make_unique<CDeviceBar>();
    ASSERT_TRUE(bar_->Create(CRect(0, 0, 240, 380), CWnd::FromHandle(parent_), kBarId));
    recorder_ = std::make_unique<MessageRecorder>(
        parent_, [](UINT m) { return m >= kDeviceBarSelected && m <= kDeviceBarDeleting; });
  }
  void TearDown() override {
    recorder_.reset();
    bar_.reset();
    guest_test::DestroyAllTopLevel();
    GuestResourcesTest::TearDown();
  }

  // Two sections: a tree of three folders (the first with two children) and a list of
  // two items; data are 100 + their number.
  void Fill() {
    ASSERT_EQ(bar_->AddSection(kTitlePhonebook, kDeviceBarFirstTreeId, 0, 16, 16,
                               ILC_COLOR32 | ILC_MASK, 0, TRUE, -3, FALSE),
              0);
    ASSERT_EQ(bar_->AddSection(kTitleProperties, kDeviceBarSecondTreeId, 0, 16, 16,
                               ILC_COLOR32 | ILC_MASK, 0, FALSE, 2, FALSE),
              1);
    folderA_ = bar_->AddView(0, 0, u"Customers", 4, 4, nullptr, &viewA_, 101, FALSE, TRUE, TRUE);
    childA1_ = bar_->AddView(0, 0, u"North", 4, 4, folderA_, &viewA_, 102, TRUE, TRUE, TRUE);
    childA2_ = bar_->AddView(0, 0, u"South", 4, 4, folderA_, &viewA_, 103, TRUE, TRUE, FALSE);
    folderB_ = bar_->AddView(0, 0, u"Suppliers", 4, 4, nullptr, &viewA_, 104, FALSE, FALSE, TRUE);
    bar_->AddView(0, 0, u"Staff", 4, 4, nullptr, &viewA_, 105, FALSE, TRUE, TRUE);
    itemC_ = bar_->AddView(1, kTitlePhonebook, nullptr, 1, 1, nullptr, &viewB_, 106, FALSE, FALSE,
                           FALSE);
    bar_->AddView(1, 0, u"Second", 1, 1, nullptr, &viewB_, 107, FALSE, FALSE, FALSE);
    bar_->RecalcLayout();
    guest_test::Pump();
    recorder_->Clear();
  }

  std::vector<std::pair<WPARAM, LPARAM>> Received(UINT message) const {
    std::vector<std::pair<WPARAM, LPARAM>> found;
    for (const auto& m : recorder_->Messages())
      if (m.message == message) found.emplace_back(m.wParam, m.lParam);
    return found;
  }

  CRect TreeRect(int section) const {
    CRect r;
    bar_->GetTree(section)->GetWindowRect(&r);
    bar_->ScreenToClient(&r);
    return r;
  }

  // The centre of an item's row, in the bar's client coordinates.
  CPoint ItemCentre(int section, HTREEITEM item) const {
    RECT r{};
    std::memcpy(&r, &item, sizeof item);
    EXPECT_TRUE(
        bar_->GetTree(section)->SendMessage(TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r)));
    CPoint centre((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    bar_->GetTree(section)->ClientToScreen(&centre);
    bar_->ScreenToClient(&centre);
    return centre;
  }

  HWND parent_ = nullptr;
  std::unique_ptr<CDeviceBar> bar_;
  std::unique_ptr<MessageRecorder> recorder_;
  CView viewA_;
  CView viewB_;
  HTREEITEM folderA_ = nullptr, childA1_ = nullptr, childA2_ = nullptr, folderB_ = nullptr;
  HTREEITEM itemC_ = nullptr;
};

TEST_F(DeviceBarTest, SectionsShareTheBarAsTheLayoutSays) {
  Fill();
  CRect client;
  bar_->GetClientRect(&client);
  const CRect first = TreeRect(0);
  const CRect second = TreeRect(1);
  EXPECT_EQ(first.top, 22);
  EXPECT_EQ(first.left, 0);
  EXPECT_EQ(first.Width(), client.Width());
  EXPECT_EQ(second.top, first.bottom + 22);
  EXPECT_EQ(second.bottom, client.bottom);
  // The first section shows its three folders and the two children below the expanded
  // one; the second section scrolls past its hint of 2 rows only when it has more.
  const CTreeCtrlEx& tree = *bar_->GetTree(0);
  EXPECT_EQ(CDeviceBar::CountVisibleItems(tree, TVI_ROOT, TRUE), 5);
  EXPECT_EQ(CDeviceBar::CountVisibleItems(tree, TVI_ROOT, FALSE), 3);
  EXPECT_EQ(CDeviceBar::CountVisibleItems(tree, folderA_, TRUE), 2);
  EXPECT_EQ(CDeviceBar::CountVisibleItems(tree, folderB_, TRUE), 0);
  EXPECT_EQ(bar_->FindSection(kDeviceBarSecondTreeId), 1);
  EXPECT_EQ(bar_->FindSection(9), -1);
  // Texts by id come in the user-interface language, literal ones as given.
  EXPECT_EQ(bar_->GetItemText(1, itemC_), CString(u"Phonebook"));
  EXPECT_EQ(bar_->GetItemText(0, folderB_), CString(u"Suppliers"));
  // A section or position that does not exist answers null, 0 or -1.
  EXPECT_EQ(bar_->Select(2, 0), nullptr);
  EXPECT_EQ(bar_->Select(0, 7), nullptr);
  EXPECT_EQ(bar_->GetSelectedPosition(5), -1);
  EXPECT_EQ(bar_->GetSelectedData(-1), 0u);
  EXPECT_FALSE(bar_->DeleteView(3, folderA_));
}

TEST_F(DeviceBarTest, SelectingInOneSectionClearsTheOthers) {
  Fill();
  EXPECT_EQ(bar_->GetActiveSection(), -1);
  EXPECT_EQ(bar_->Select(0, 1), childA1_);
  EXPECT_EQ(bar_->GetSelectedPosition(0), 1);
  EXPECT_EQ(bar_->GetSelectedData(0), 102u);
  EXPECT_EQ(bar_->GetActiveSection(), 0);
  bar_->SelectItem(1, itemC_);
  EXPECT_EQ(bar_->GetSelectedItem(0), nullptr);
  EXPECT_EQ(bar_->GetSelectedData(1), 106u);
  EXPECT_EQ(bar_->GetActiveSection(), 1);
  const auto selected = Received(kDeviceBarSelected);
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0], std::make_pair(WPARAM{kBarId}, reinterpret_cast<LPARAM>(&viewA_)));
  EXPECT_EQ(selected[1], std::make_pair(WPARAM{kBarId}, reinterpret_cast<LPARAM>(&viewB_)));
}

TEST_F(DeviceBarTest, ARightClickSelectsTheItemUnderTheCursorAndTellsTheOwner) {
  Fill();
  CTreeCtrlEx& tree = *bar_->GetTree(0);
  RECT r{};
  std::memcpy(&r, &childA2_, sizeof childA2_);
  ASSERT_TRUE(tree.SendMessage(TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r)));
  CPoint inTree((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  CPoint onScreen = inTree;
  tree.ClientToScreen(&onScreen);
  SetCursorPos(onScreen.x, onScreen.y);
  auto* area = qobject_cast<QAbstractScrollArea*>(pgr::ui::WidgetOf(tree.GetSafeHwnd()));
  ASSERT_NE(area, nullptr);
  const QPoint inViewport = QPoint(inTree.x, inTree.y) - area->viewport()->pos();
  QTest::mouseClick(area->viewport(), Qt::RightButton, {}, inViewport);
  guest_test::Pump();
  EXPECT_EQ(bar_->GetSelectedItem(0), childA2_);
  const auto clicked = Received(kDeviceBarRightClick);
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_EQ(clicked[0], std::make_pair(BarWParam(0), LPARAM{103}));
}

TEST_F(DeviceBarTest, RelocalizingRereadsTextsByIdOnly) {
  Fill();
  bar_->SetItemText(1, itemC_, u"stale");
  bar_->SetItemText(0, folderB_, u"renamed");
  bar_->Relocalize();
  EXPECT_EQ(bar_->GetItemText(1, itemC_), CString(u"Phonebook"));
  EXPECT_EQ(bar_->GetItemText(0, folderB_), CString(u"renamed"));
  // Sorting orders a level by its texts, without regard to case.
  EXPECT_TRUE(bar_->SortChildren(0, nullptr));
  const CTreeCtrlEx& tree = *bar_->GetTree(0);
  std::vector<CString> order;
  for (HTREEITEM i = tree.GetChildItem(TVI_ROOT); i; i = tree.GetNextSiblingItem(i))
    order.push_back(tree.GetItemText(i));
  EXPECT_EQ(order, (std::vector<CString>{u"Customers", u"renamed", u"Staff"}));
}

TEST_F(DeviceBarTest, ExpandingPostsTheItemsData) {
  Fill();
  // As the user does it: a program's own Expand tells no one.
  bar_->GetTree(0)->Expand(folderB_, TVE_EXPAND);
  bar_->SelectItem(0, folderA_);
  bar_->GetTree(0)->SetFocus();
  recorder_->Clear();
  QTest::keyClick(pgr::ui::WidgetOf(bar_->GetTree(0)->GetSafeHwnd()), Qt::Key_Left);
  guest_test::Pump();
  const auto expanded = Received(kDeviceBarExpanded);
  ASSERT_EQ(expanded.size(), 1u);
  EXPECT_EQ(expanded[0], std::make_pair(BarWParam(0), LPARAM{101}));
  EXPECT_FALSE(CDeviceBar::IsExpanded(*bar_->GetTree(0), folderA_));
}

TEST_F(DeviceBarTest, LabelEditsTellWhetherANewItemWasNamed) {
  Fill();
  const struct {
    HTREEITEM* item;
    BYTE mode;
    bool cancel;
    UINT message;
  } cases[] = {
      {&childA1_, kDeviceBarEditNewItem, true, kDeviceBarLabelNamed},
      {&childA1_, kDeviceBarEditRename, true, kDeviceBarLabelCancelled},
      {&childA2_, kDeviceBarEditRename, false, kDeviceBarLabelNamed},
  };
  for (const auto& c : cases) {
    recorder_->Clear();
    ASSERT_TRUE(bar_->EditViewLabel(0, *c.item, c.mode));
    CEdit* edit = bar_->GetTree(0)->GetEditControl();
    ASSERT_NE(edit, nullptr);
    if (!c.cancel) edit->SetWindowText(u"West");
    bar_->GetTree(0)->EndEditLabelNow(c.cancel ? TRUE : FALSE);
    guest_test::Pump();
    const auto named = Received(c.message);
    ASSERT_EQ(named.size(), 1u) << c.message;
    EXPECT_EQ(named[0].first, BarWParam(0));
    EXPECT_EQ(named[0].second, static_cast<LPARAM>(bar_->FindView(0, *c.item)->data));
    EXPECT_EQ(recorder_->Count(kDeviceBarLabelNamed) + recorder_->Count(kDeviceBarLabelCancelled),
              1);
  }
  EXPECT_EQ(bar_->GetItemText(0, childA2_), CString(u"West"));
  // An item that is not editable cannot be edited.
  bar_->EditViewLabel(0, folderB_, kDeviceBarEditRename);
  EXPECT_EQ(bar_->GetTree(0)->GetEditControl(), nullptr);
}

TEST_F(DeviceBarTest, DeletingTellsTheOwnerChildrenFirst) {
  Fill();
  EXPECT_TRUE(bar_->DeleteChildren(0, folderA_));
  EXPECT_FALSE(bar_->DeleteChildren(0, folderA_));  // none left
  auto deleted = Received(kDeviceBarDeleting);
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0], std::make_pair(BarWParam(0), LPARAM{102}));
  EXPECT_EQ(deleted[1], std::make_pair(BarWParam(0), LPARAM{103}));
  EXPECT_EQ(bar_->FindView(0, childA1_), nullptr);
  EXPECT_NE(bar_->FindView(0, folderA_), nullptr);

  // A subtree goes with its children, after them.
  const HTREEITEM grand =
      bar_->AddView(0, 0, u"Inner", 4, 4, folderB_, nullptr, 201, TRUE, TRUE, TRUE);
  bar_->AddView(0, 0, u"Deep", 4, 4, grand, nullptr, 202, TRUE, TRUE, TRUE);
  recorder_->Clear();
  EXPECT_FALSE(bar_->DeleteSubtree(0, folderB_));
  deleted = Received(kDeviceBarDeleting);
  ASSERT_EQ(deleted.size(), 3u);
  EXPECT_EQ(deleted[0].second, 202);
  EXPECT_EQ(deleted[1].second, 201);
  EXPECT_EQ(deleted[2].second, 104);
  // Deleting one view with children takes their records too, so none is left behind.
  const HTREEITEM kid = bar_->AddView(0, 0, u"Kid", 4, 4, folderA_, nullptr, 301, TRUE, TRUE, TRUE);
  recorder_->Clear();
  EXPECT_TRUE(bar_->DeleteView(0, folderA_));
  deleted = Received(kDeviceBarDeleting);
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0].second, 301);
  EXPECT_EQ(deleted[1].second, 101);
  EXPECT_EQ(bar_->FindView(0, kid), nullptr);
  EXPECT_FALSE(bar_->DeleteView(0, folderA_));
  EXPECT_EQ(bar_->GetTree(0)->GetCount(), 1u);  // "Staff"
}

TEST_F(DeviceBarTest, DestroyingTellsEveryItemLastSectionFirst) {
  Fill();
  bar_->DestroyWindow();
  std::vector<LPARAM> order;
  std::vector<WPARAM> sections;
  for (const auto& [w, l] : Received(kDeviceBarDeleting)) {
    order.push_back(l);
    sections.push_back(w >> 16);
  }
  EXPECT_EQ(order, (std::vector<LPARAM>{106, 107, 101, 102, 103, 104, 105}));
  EXPECT_EQ(sections, (std::vector<WPARAM>{1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bar_->GetSectionCount(), 0);
}

TEST_F(DeviceBarTest, ConfigurationReachesEveryOptionsView) {
  std::vector<CountingView::Call> calls;
  CountingView first(calls);
  CountingView second(calls);
  ASSERT_EQ(bar_->AddSection(kTitlePhonebook, 1, 0, 16, 16, ILC_COLOR32, 0, FALSE, 0, FALSE), 0);
  ASSERT_EQ(bar_->AddSection(kTitleProperties, 2, 0, 16, 16, ILC_COLOR32, 0, FALSE, 0, FALSE), 1);
  bar_->AddView(0, 0, u"first", 0, 0, nullptr, &first, 1, FALSE, FALSE, FALSE);
  bar_->AddView(0, 0, u"plain", 0, 0, nullptr, &viewA_, 2, FALSE, FALSE, FALSE);
  bar_->AddView(1, 0, u"none", 0, 0, nullptr, nullptr, 3, FALSE, FALSE, FALSE);
  bar_->AddView(1, 0, u"second", 0, 0, nullptr, &second, 4, FALSE, FALSE, FALSE);
  auto* document = reinterpret_cast<KxXmlConfig*>(std::uintptr_t{0x1000});
  bar_->LoadViews(document);
  bar_->StoreViews(document);
  bar_->NotifyExternalChange();
  bar_->NotifyConfigurationReplacing(u"/tmp/other.xml");
  bar_->SetConfigurationMode(7, 0);
  auto* mode = reinterpret_cast<KxXmlConfig*>(std::uintptr_t{7});
  const std::vector<CountingView::Call> expected = {
      {'L', document}, {'L', document}, {'S', document}, {'S', document}, {'C', document},
      {'C', document}, {'X', nullptr},  {'X', nullptr},  {'M', mode},     {'M', mode},
  };
  EXPECT_EQ(calls, expected);
}

TEST_F(DeviceBarTest, DropsOnDropTargetsGoToTheOwner) {
  Fill();
  RecordingHelper helper;
  const CPoint onTarget = ItemCentre(0, childA1_);
  const CPoint onOther = ItemCentre(0, childA2_);  // no drop target
  // Without an owner interface a drop on a target is refused.
  EXPECT_FALSE(bar_->OnDropFile(u"/tmp/a.rzp", TRUE, TRUE, FALSE, DROPEFFECT_MOVE, onTarget));
  bar_->SetHelper(&helper);

  DROPEFFECT effect = DROPEFFECT_MOVE;
  bar_->OnDragOver(&effect, MK_CONTROL, onTarget);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  effect = DROPEFFECT_COPY;
  bar_->OnDragOver(&effect, 0, onTarget);
  EXPECT_EQ(effect, DROPEFFECT_MOVE);
  effect = DROPEFFECT_MOVE;
  bar_->OnDragOver(&effect, 0, onOther);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  effect = DROPEFFECT_LINK;
  bar_->OnDragOver(&effect, 0, onTarget);
  EXPECT_EQ(effect, DROPEFFECT_LINK);

  EXPECT_TRUE(bar_->OnDropFile(u"/tmp/b.rzp", FALSE, FALSE, FALSE, DROPEFFECT_COPY, onOther));
  EXPECT_TRUE(helper.drops.empty());
  helper.answer = FALSE;
  EXPECT_FALSE(bar_->OnDropFile(u"/tmp/c.rzp", TRUE, TRUE, FALSE, DROPEFFECT_MOVE, onTarget));
  ASSERT_EQ(helper.drops.size(), 1u);
  EXPECT_EQ(helper.drops[0].section, 0);
  EXPECT_EQ(helper.drops[0].barId, kBarId);
  EXPECT_EQ(helper.drops[0].data, 102u);
  EXPECT_EQ(helper.drops[0].path, CString(u"/tmp/c.rzp"));
  EXPECT_TRUE(helper.drops[0].move);
  EXPECT_TRUE(bar_->OnDragLeave());
}

TEST_F(DeviceBarTest, PaintsTitledHeadersAboveTheTrees) {
  Fill();
  bar_->Select(0, 1);
  QWidget* widget = pgr::ui::WidgetOf(parent_);
  ASSERT_NE(widget, nullptr);
  const QImage picture = pgr::ui::WidgetOf(bar_->GetSafeHwnd())->grab().toImage();
  pgr::test::SaveScreen(pgr::ui::WidgetOf(bar_->GetSafeHwnd()), "device_bar_two_sections");
  // The header bands carry the bar face colour at their ends and title ink inside.
  const COLORREF face = CMFCVisualManager::GetInstance()->GetBarFaceColor();
  const QColor faceColour(GetRValue(face), GetGValue(face), GetBValue(face));
  const CRect second = TreeRect(1);
  for (const int y : {11, second.top - 11}) {
    EXPECT_EQ(picture.pixelColor(picture.width() - 3, y), faceColour) << y;
    int ink = 0;
    for (int x = 10; x < 120; ++x)
      if (picture.pixelColor(x, y - 3) != faceColour || picture.pixelColor(x, y) != faceColour)
        ++ink;
    EXPECT_GT(ink, 0) << y;
  }
}

}  // namespace
