// Entry files dragged out of the phonebook pane and dropped onto it: what a drag offers,
// which rows stay after each effect, the pane refusing its own rows, a file manager's
// file list arriving as a Qt drop, and dropped files that are not entries refused before
// anything is moved or copied.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ole_dragdrop.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "products/winnt/guest/framework/drop_target.h"
#include "products/winnt/guest/panes/tests/phonebook_pane_fixture.h"

namespace pane_test {
namespace {

// What the last drag offered, and what the stand-in for the drop does with the files.
struct DragRecord {
  std::vector<std::u16string> files;
  bool ownFormat = false;
  DWORD allowed = 0;
  std::function<DROPEFFECT(const pgr::ui::DataObject&)> drop;
};
DragRecord* g_drag = nullptr;

DROPEFFECT RecordDrag(const pgr::ui::DataObject& data, DWORD allowed) {
  g_drag->allowed = allowed;
  if (const std::vector<BYTE>* block = data.GetData(CF_HDROP)) {
    pgr::ui::ReadDropFilesBlock(block->data(), block->size(), &g_drag->files);
  }
  const std::vector<BYTE>* own = data.GetData(GetPhoneBookListClipboardFormat());
  g_drag->ownFormat = own != nullptr && own->size() == 1;
  return g_drag->drop ? g_drag->drop(data) : DROPEFFECT_NONE;
}

class PhonebookPaneDragTest : public PhonebookPaneTest {
 protected:
  void SetUp() override {
    PhonebookPaneTest::SetUp();
    g_drag = &drag_;
    previousRunner_ = SetPaneDragRunnerForTesting(&RecordDrag);
    target_ = root_ / "Desktop";
    fs::create_directories(target_);
  }
  void TearDown() override {
    SetPaneDragRunnerForTesting(previousRunner_);
    g_drag = nullptr;
    PhonebookPaneTest::TearDown();
  }
  void BeginDrag(int row) {
    NMLISTVIEW begin{};
    begin.hdr.hwndFrom = List();
    begin.hdr.idFrom = CDlgActionPhoneBook::IDC_ENTRIES;
    begin.hdr.code = LVN_BEGINDRAG;
    begin.iItem = row;
    ::SendMessageW(pane_->m_hWnd, WM_NOTIFY, CDlgActionPhoneBook::IDC_ENTRIES, reinterpret_cast<LPARAM>(&begin));
  }
  // The screen point of a client point of the list.
  POINT OverList(int x, int y) const {
    POINT point{x, y};
    ::ClientToScreen(List(), &point);
    return point;
  }

  DragRecord drag_;
  fs::path target_;

 private:
  PaneDragRunner previousRunner_ = nullptr;
};

TEST_F(PhonebookPaneDragTest, ADragOffersTheSelectedEntriesAndRemovesTheRowsOfFilesMovedAway) {
  struct Case {
    const char* name;
    DROPEFFECT effect;
    bool moveFiles;  // the drop took the files away
    bool copyFiles;
    std::vector<std::u16string> rowsLeft;  // descriptions
  };
  const Case cases[] = {
      {"moved", DROPEFFECT_MOVE, true, false, {u"Beta"}},
      {"move effect but the files stayed", DROPEFFECT_MOVE, false, false, {u"Alpha", u"Beta", u"Gamma"}},
      {"copied", DROPEFFECT_COPY, false, true, {u"Alpha", u"Beta", u"Gamma"}},
      // A drop target may move the files and still answer "none" (the shell's
      // optimised move does): the rows of files that are gone go all the same.
      {"none, files gone", DROPEFFECT_NONE, true, false, {u"Beta"}},
      {"none, files there", DROPEFFECT_NONE, false, false, {u"Alpha", u"Beta", u"Gamma"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target_);
    fs::create_directories(target_);
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    WriteEntry(folder_, "a.rzp", u"Alpha", u"10.0.0.1");
    WriteEntry(folder_, "b.rzp", u"Beta", u"10.0.0.2");
    WriteEntry(folder_, "g.rzp", u"Gamma", u"10.0.0.3");
    if (pane_ == nullptr) {
      ASSERT_NE(MakePane(), nullptr);
    } else {
      pane_->OnRefreshKey();
    }
    Select({0, 2});
    drag_ = DragRecord{};
    drag_.drop = [&](const pgr::ui::DataObject&) {
      for (const std::u16string& file : drag_.files) {
        const fs::path to = target_ / fs::path(file).filename();
        if (c.moveFiles) fs::rename(file, to);
        if (c.copyFiles) fs::copy_file(file, to);
      }
      return c.effect;
    };
    BeginDrag(0);
    EXPECT_EQ(drag_.files, (std::vector<std::u16string>{(folder_ / "a.rzp").u16string(), (folder_ / "g.rzp").u16string()}));
    EXPECT_TRUE(drag_.ownFormat) << "the pane's own format marks its rows";
    EXPECT_EQ(drag_.allowed, DROPEFFECT_COPY | DROPEFFECT_MOVE);
    EXPECT_EQ(Column(0), c.rowsLeft);
  }
}

TEST_F(PhonebookPaneDragTest, RowsDraggedOntoTheirOwnListAreRefused) {
  WriteEntry(folder_, "a.rzp", u"Alpha", u"10.0.0.1");
  ASSERT_NE(MakePane(), nullptr);
  Select({0});
  drag_.drop = [&](const pgr::ui::DataObject& data) {
    auto copy = std::make_shared<pgr::ui::DataObject>(data);
    pgr::ui::DragSession session(copy, DROPEFFECT_COPY | DROPEFFECT_MOVE);
    EXPECT_EQ(session.Move(OverList(40, 40), 0), DROPEFFECT_NONE);
    return session.Drop(OverList(40, 40), 0);
  };
  BeginDrag(0);
  EXPECT_EQ(Column(0), std::vector<std::u16string>{u"Alpha"});
  EXPECT_TRUE(fs::exists(folder_ / "a.rzp"));
  EXPECT_TRUE(host_.Calls("error").empty());
}

TEST_F(PhonebookPaneDragTest, AFileManagersFileListIsMovedOrCopiedIntoTheFolderShown) {
  WriteEntry(folder_, "a.rzp", u"Alpha", u"10.0.0.1");
  ASSERT_NE(MakePane(), nullptr);
  const fs::path incoming = root_ / "Downloads";
  fs::create_directories(incoming / "a folder");
  WriteEntry(incoming, "moved.rzp", u"Moved", u"10.0.1.1");
  WriteEntry(incoming, "copied.rzp", u"Copied", u"10.0.1.2");
  std::ofstream(incoming / "holiday.jpg") << "not an entry";

  QWidget* widget = pgr::ui::WidgetOf(pane_->m_hWnd);
  ASSERT_NE(widget, nullptr);
  const auto drop = [&](const std::vector<fs::path>& files, Qt::KeyboardModifiers keys) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const fs::path& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    mime.setUrls(urls);
    // Over the list, as the drop target asks.
    POINT inPane = OverList(30, 30);
    ::ScreenToClient(pane_->m_hWnd, &inPane);
    const QPointF at(inPane.x, inPane.y);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at.toPoint(), actions, &mime, Qt::LeftButton, keys);
    QApplication::sendEvent(widget, &enter);
    QDragMoveEvent move(at.toPoint(), actions, &mime, Qt::LeftButton, keys);
    QApplication::sendEvent(widget, &move);
    QDropEvent dropEvent(at, actions, &mime, Qt::NoButton, keys);
    QApplication::sendEvent(widget, &dropEvent);
    return dropEvent.isAccepted();
  };

  EXPECT_TRUE(drop({incoming / "moved.rzp", incoming / "a folder"}, Qt::NoModifier));
  EXPECT_FALSE(fs::exists(incoming / "moved.rzp")) << "without Ctrl the file moves";
  EXPECT_TRUE(fs::exists(folder_ / "moved.rzp"));
  EXPECT_TRUE(fs::exists(incoming / "a folder")) << "a folder is left where it is";
  EXPECT_TRUE(drop({incoming / "copied.rzp"}, Qt::ControlModifier));
  EXPECT_TRUE(fs::exists(incoming / "copied.rzp")) << "with Ctrl it is copied";
  EXPECT_TRUE(fs::exists(folder_ / "copied.rzp"));
  EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"Alpha", u"Copied", u"Moved"}));

  // A file that does not read as an entry stays where it was: no row could ever show it.
  drop({incoming / "holiday.jpg"}, Qt::NoModifier);
  EXPECT_TRUE(fs::exists(incoming / "holiday.jpg"));
  EXPECT_FALSE(fs::exists(folder_ / "holiday.jpg"));
  EXPECT_EQ(RowCount(), 3);

  // Copying over an entry of the same name fails and says so; the entry is kept.
  WriteEntry(incoming, "a.rzp", u"Other Alpha", u"10.0.9.9");
  drop({incoming / "a.rzp"}, Qt::ControlModifier);
  ASSERT_EQ(host_.Calls("error").size(), 1u);
  EXPECT_EQ(host_.Calls("error")[0].textId, 23105u);
  EXPECT_EQ(RowCount(), 3);
  // Moving it there fails the same way, with the move's text.
  drop({incoming / "a.rzp"}, Qt::NoModifier);
  ASSERT_EQ(host_.Calls("error").size(), 2u);
  EXPECT_EQ(host_.Calls("error")[1].textId, 23106u);
  EXPECT_TRUE(fs::exists(incoming / "a.rzp"));
  EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"Alpha", u"Copied", u"Moved"}));
}

TEST_F(PhonebookPaneDragTest, OnlyCopyOrMoveOverTheListIsOffered) {
  WriteEntry(folder_, "a.rzp", u"Alpha", u"10.0.0.1");
  ASSERT_NE(MakePane(), nullptr);
  CRect list;
  ::GetWindowRect(List(), &list);
  pane_->ScreenToClient(&list);
  struct Case {
    DROPEFFECT proposed;
    CPoint at;
    DROPEFFECT result;
  };
  const Case cases[] = {
      {DROPEFFECT_MOVE, list.CenterPoint(), DROPEFFECT_MOVE},
      {DROPEFFECT_COPY, list.CenterPoint(), DROPEFFECT_COPY},
      {DROPEFFECT_LINK, list.CenterPoint(), DROPEFFECT_NONE},
      {DROPEFFECT_MOVE, CPoint(list.left - 3, list.top - 3), DROPEFFECT_NONE},
  };
  for (const Case& c : cases) {
    DROPEFFECT effect = c.proposed;
    pane_->OnDragOver(&effect, 0, c.at);
    EXPECT_EQ(effect, c.result) << c.proposed << " at " << c.at.x << "," << c.at.y;
  }
}

}  // namespace
}  // namespace pane_test
