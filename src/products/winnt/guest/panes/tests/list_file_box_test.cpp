// The file box's list: rows as they start, progress steps, errors moving a row to the end,
// each list's own remembered search row, selection by presses and releases, names that
// are dropped (and those refused), the rows dragged out and copied as file lists.
#include "products/winnt/guest/panes/list_file_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "platform/ui/file_lists.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "products/winnt/guest/panes/tests/file_box_fixture.h"

namespace list_file_box_test {

using file_box_test::FileBoxTest;

class FileBoxList : public FileBoxTest {
 protected:
  void SetUp() override {
    FileBoxTest::SetUp();
    MakeBox();
  }
  int AddFileRow(const char16_t* path, int id = 7, bool folder = false) {
    return List().AddItem(CString(path), u"From: Host", nullptr, FALSE, folder, id);
  }
  void Press(int row, UINT keys = 0, int x = 60) {
    RECT r{};
    List().GetItemRect(row, &r);
    List().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(x, r.top + 10));
  }
  void Release(int row, int x = 60) {
    RECT r{};
    List().GetItemRect(row, &r);
    List().SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(x, r.top + 10));
  }
  std::vector<int> Selected() {
    std::vector<int> rows;
    for (int i = 0; i < List().GetCount(); ++i)
      if (List().GetSel(i) > 0) rows.push_back(i);
    return rows;
  }
};

TEST_F(FileBoxList, AFileRowStartsWithoutProgressAndAFolderRowComplete) {
  const int file = AddFileRow(u"/box/report.txt");
  const int folder = AddFileRow(u"/box/photos", 8, true);
  const FileBoxItem* f = List().GetItem(file);
  const FileBoxItem* d = List().GetItem(folder);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(f->progress, -1);
  EXPECT_FALSE(f->complete);
  EXPECT_EQ(std::u16string(f->name.GetString()), u"report.txt");
  EXPECT_EQ(d->progress, 100);
  EXPECT_TRUE(d->complete);
  EXPECT_EQ(std::u16string(d->name.GetString()), u"/box/photos");
  EXPECT_EQ(List().GetItemHeight(file), CListFileBox::kRowHeight);
  EXPECT_EQ(List().GetItem(5), nullptr);
  List().RemoveItem(5);  // out of range: nothing
  EXPECT_EQ(List().GetCount(), 2);
}

TEST_F(FileBoxList, ProgressRedrawsOncePerStepOfFive) {
  const int row = AddFileRow(u"/box/a.bin");
  struct Step {
    int value;
    int stored;
    bool complete;
    bool redraws;
  };
  const Step steps[] = {
      {36, 36, false, true},   // step 35 after 0
      {37, 37, false, false},  // still 35
      {40, 40, false, true},   {40, 40, false, false}, {99, 99, false, true},
      {150, 100, true, true},  // 100 always redraws
      {100, 100, true, true},  {-5, -1, false, true},  // step 0 after 95
      {-1, -1, false, false},
  };
  for (const Step& s : steps) {
    const int before = List().RedrawCount();
    List().SetProgress(row, s.value);
    const FileBoxItem* item = List().GetItem(row);
    EXPECT_EQ(item->progress, s.stored) << s.value;
    EXPECT_EQ(item->complete != 0, s.complete) << s.value;
    EXPECT_EQ(List().RedrawCount() > before, s.redraws) << s.value;
  }
  List().SetProgress(9, 50);  // out of range: nothing
}

TEST_F(FileBoxList, AnErrorMovesTheRowToTheEndTallerAndUnselected) {
  AddFileRow(u"/box/a", 1);
  AddFileRow(u"/box/b", 2);
  AddFileRow(u"/box/c", 3);
  List().SetSel(0, TRUE);
  List().SetError(0, 16);
  ASSERT_EQ(List().GetCount(), 3);
  const FileBoxItem* moved = List().GetItem(2);
  EXPECT_EQ(moved->id, 1);
  EXPECT_EQ(moved->errorCode, 16);
  EXPECT_EQ(moved->progress, -1);
  EXPECT_FALSE(moved->complete);
  EXPECT_GE(moved->overlayIndex, 0);
  EXPECT_EQ(std::u16string(moved->errorText.GetString()), u"Transfer failed (16)");
  EXPECT_EQ(List().GetItemHeight(2), CListFileBox::kRowHeight + CListFileBox::kErrorLineHeight);
  EXPECT_EQ(List().GetSel(2), 0);
  EXPECT_EQ(List().FindById(1), 2);
  EXPECT_EQ(List().FindById(42), -1);

  // Without an owner the text is the list's own.
  List().SetHelper(nullptr);
  List().SetError(0, 7);
  EXPECT_EQ(std::u16string(List().GetItem(2)->errorText.GetString()), u"Error: 7");
}

TEST_F(FileBoxList, FindByNameMatchesExactlyAndRemembersPerList) {
  AddFileRow(u"C:\\x\\a.txt", 1);
  AddFileRow(u"C:\\x\\b.txt", 2);
  AddFileRow(u"C:\\x\\a.txt", 3);
  EXPECT_EQ(List().FindByName(u"", FALSE), -1);  // nothing found yet
  EXPECT_EQ(List().FindByName(u"C:\\X\\A.TXT", FALSE), -1);  // case counts
  EXPECT_EQ(List().FindByName(u"C:\\x\\b.txt", FALSE), 1);
  EXPECT_EQ(List().FindByName(u"", FALSE), 1);
  List().SetProgress(0, 100);
  EXPECT_EQ(List().FindByName(u"C:\\x\\a.txt", TRUE), 2);  // the complete row is skipped
  EXPECT_EQ(List().FindByName(u"C:\\x\\a.txt", FALSE), 2);  // the remembered row first
  EXPECT_EQ(List().FindByName(u"C:\\x\\none", FALSE), -1);
  EXPECT_EQ(List().FindByName(u"", TRUE), 2);  // unchanged by a failed search

  // Another box's list has a remembered row of its own.
  CDlgPrmFileBox other(nullptr);
  ASSERT_TRUE(other.CreateBox(u"Host 2 - File Box"));
  EXPECT_EQ(other.GetList().FindByName(u"", FALSE), -1);
  other.GetList().AddItem(u"C:\\y\\z", u"From: Host", nullptr, FALSE, FALSE, 9);
  EXPECT_EQ(other.GetList().FindByName(u"C:\\y\\z", FALSE), 0);
  EXPECT_EQ(List().FindByName(u"", FALSE), 2);
  EXPECT_EQ(other.GetList().FindByName(u"", FALSE), 0);
}

TEST_F(FileBoxList, PressesAndReleasesSelectAsTheirModifiersSay) {
  for (int id = 1; id <= 3; ++id) AddFileRow(u"/box/f", id);
  for (int row = 0; row < 3; ++row) List().SetSel(row, TRUE);
  // A plain click on a row of a selection keeps only that row.
  Press(1);
  EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2}));  // decided at the release
  Release(1);
  EXPECT_EQ(Selected(), (std::vector<int>{1}));
  // Ctrl adds a row; Ctrl on a selected row of a selection takes it away.
  Press(2, MK_CONTROL);
  Release(2);
  EXPECT_EQ(Selected(), (std::vector<int>{1, 2}));
  Press(1, MK_CONTROL);
  Release(1);
  EXPECT_EQ(Selected(), (std::vector<int>{2}));
  // The only selected row stays selected.
  Press(2);
  Release(2);
  EXPECT_EQ(Selected(), (std::vector<int>{2}));
  // Below the last row: nothing selected.
  RECT last{};
  List().GetItemRect(2, &last);
  List().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, last.bottom + 5));
  EXPECT_TRUE(Selected().empty());
  // Without an owner a press changes nothing.
  List().SetHelper(nullptr);
  Press(0);
  EXPECT_TRUE(Selected().empty());
}

TEST_F(FileBoxList, TheDiagnosticFlagTellsOfEachStepOfAPress) {
  AddFileRow(u"/box/f", 1);
  CListFileBox::SetDiagnosticBoxes(true);
  {
    pgr::ui::testing::ModalAnswerer answer;
    for (const char16_t* text : {u"m_pListFileBoxHelper valid", u"GetItemFromPoint", u"Return"}) {
      answer.ExpectMessageBoxText(text, MB_OK, pgr::ui::testing::ClickResult(IDOK));
    }
    Press(0);
    Release(0);
  }
  CListFileBox::SetDiagnosticBoxes(false);
  EXPECT_EQ(Selected(), (std::vector<int>{0}));
}

TEST_F(FileBoxList, DroppedNamesThatExistReachTheOwnerAndLongOnesAreRefusedWhole) {
  const std::u16string file = MakeFile("drop/a file.txt");
  const std::u16string folder = (Root() / "drop").u16string();
  // A real file whose path is longer than the list takes.
  std::filesystem::path deep = Root() / "deep";
  while (deep.u16string().size() <= static_cast<std::size_t>(kFileBoxMaxDroppedName)) deep /= std::string(40, 'd');
  std::filesystem::create_directories(deep);
  const std::u16string longFile = MakeFile(std::filesystem::relative(deep / "x.txt", Root()).string());
  ASSERT_GT(longFile.size(), static_cast<std::size_t>(kFileBoxMaxDroppedName));

  List().HandleDroppedFiles({file, folder, longFile, (Root() / "missing.txt").u16string(), u""});
  EXPECT_EQ(helper_.added, (std::vector<std::u16string>{file, folder}));
  ASSERT_EQ(List().GetCount(), 2);
  EXPECT_TRUE(List().GetItem(0)->outgoing);
  EXPECT_FALSE(List().GetItem(0)->folder);
  EXPECT_TRUE(List().GetItem(1)->folder);
  EXPECT_EQ(std::u16string(List().GetItem(0)->origin.GetString()), u"From: You");
}

TEST_F(FileBoxList, AFileManagersDropOfAFileAndAFolderSendsBoth) {
  const std::u16string file = MakeFile("fm/notes.txt");
  const std::u16string folder = (Root() / "fm").u16string();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdU16String(file)), QUrl::fromLocalFile(QString::fromStdU16String(folder))});
  QWidget* widget = pgr::ui::WidgetOf(List().m_hWnd);
  ASSERT_NE(widget, nullptr);
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(QPoint(20, 20), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &enter);
  QDragMoveEvent move(QPoint(22, 22), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
  EXPECT_TRUE(move.isAccepted());
  QDropEvent drop(QPointF(22, 22), actions, &mime, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);  // the file manager keeps its files
  EXPECT_EQ(helper_.added, (std::vector<std::u16string>{file, folder}));
  EXPECT_EQ(List().GetCount(), 2);
}

TEST_F(FileBoxList, RowsDragOutAsCopiesOfTheSelectedFiles) {
  const std::u16string a = MakeFile("out/a.txt");
  const std::u16string b = MakeFile("out/b c.txt");
  List().AddItem(C(a), u"From: You", nullptr, TRUE, FALSE, 1);
  List().AddItem(C(b), u"From: You", nullptr, TRUE, FALSE, 2);
  List().AddItem(u"/elsewhere", u"From: You", nullptr, TRUE, FALSE, 3);
  List().SetSel(0, TRUE);
  List().SetSel(1, TRUE);

  std::vector<pgr::ui::FileListMimeItem> offered;
  DROPEFFECT overSelf = 99;
  CListFileBox* list = &List();
  pgr::ui::SetFilesDragRunner([&](const pgr::ui::DataObject& data, const std::vector<pgr::ui::FileListMimeItem>& mime) {
    offered = mime;
    // Over the list itself the drag is refused.
    COleDataObject object;
    object.Attach(&data);
    RECT r{};
    list->GetItemRect(0, &r);
    POINT p{r.left + 5, r.top + 5};
    ::ClientToScreen(list->m_hWnd, &p);
    pgr::ui::DragSession session(std::make_shared<pgr::ui::DataObject>(data), DROPEFFECT_COPY);
    overSelf = session.Move(p, MK_LBUTTON);
    session.Cancel();
    return DROPEFFECT_MOVE;  // a receiver that says it moved them
  });
  Press(1);
  List().SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(62, 14));
  pgr::ui::SetFilesDragRunner({});

  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered[0].type, "text/uri-list");
  const QString uris = QString::fromStdString(offered[0].bytes);
  EXPECT_EQ(uris, QUrl::fromLocalFile(QString::fromStdU16String(a)).toString(QUrl::FullyEncoded) + "\r\n" +
                      QUrl::fromLocalFile(QString::fromStdU16String(b)).toString(QUrl::FullyEncoded) + "\r\n");
  EXPECT_EQ(overSelf, DROPEFFECT_NONE);
  // Copies only: every row stays, and the box's files are where they were.
  EXPECT_EQ(List().GetCount(), 3);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(a)));
  EXPECT_EQ(List().PressedRow(), -1);
}

TEST_F(FileBoxList, SelectedRowsCopyAsAFileListThatPastesBack) {
  const std::u16string a = MakeFile("clip/a.txt");
  const std::u16string folder = (Root() / "clip").u16string();
  List().AddItem(C(a), u"From: You", nullptr, TRUE, FALSE, 1);
  List().AddItem(C(folder), u"From: You", nullptr, TRUE, TRUE, 2);
  EXPECT_FALSE(List().CanCopy());
  List().SetSel(-1, TRUE);
  ASSERT_TRUE(List().CanCopy());
  box_->SendMessage(WM_COMMAND, kFileBoxCopyCommand, 0);
  EXPECT_EQ(pgr::ui::ClipboardFiles(), (std::vector<std::u16string>{a, folder}));
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_TRUE(mime->hasFormat("x-special/gnome-copied-files"));
  EXPECT_TRUE(CListFileBox::CanPaste());

  box_->SendMessage(WM_COMMAND, kFileBoxPasteCommand, 0);
  EXPECT_EQ(helper_.added, (std::vector<std::u16string>{a, folder}));

  QGuiApplication::clipboard()->setText("no files");
  EXPECT_FALSE(CListFileBox::CanPaste());
  box_->SendMessage(WM_COMMAND, kFileBoxPasteCommand, 0);
  EXPECT_EQ(helper_.added.size(), 2u);
}

}  // namespace list_file_box_test
