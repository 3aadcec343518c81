// Windows of the Guest program as drop targets: the drag answers of the mix-in (own list
// refused, copy on entering, move or copy with Ctrl, the owner's say), dropped files handed
// over one by one with their folder and move flags, drags from a file manager through Qt,
// and list items dragged between two panes under their private format.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include "lib/base/qtl_trace.h"
#include "platform/sys/codepage.h"
#include "platform/ui/afx_listtree.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/focus.h"
#include "platform/ui/ole_dragdrop.h"
#include "platform/ui/testing/shell_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/drop_target.h"
#include "products/winnt/guest/framework/file_drop_list.h"

namespace {

struct DroppedFile {
  std::u16string path;
  BOOL move;
  BOOL moveAgain;
  BOOL folder;
  DROPEFFECT effect;
};

// A pane that takes dropped files, as the phonebook pane does.
class FilePane : public CWnd, public CBaseDropTarget {
 public:
  BOOL Make(int x, UINT format) {
    if (!CreateEx(0, nullptr, u"pane", WS_POPUP | WS_VISIBLE, x, 100, 300, 200, nullptr, nullptr)) {
      return FALSE;
    }
    return RegisterDropTarget(this, format);
  }
  BOOL OnDropFile(const CString& path, BOOL move, BOOL moveAgain, BOOL isFolder, DROPEFFECT effect,
                  CPoint) override {
    drops.push_back({std::u16string(path.GetString()), move, moveAgain, isFolder, effect});
    return TRUE;
  }
  void OnDragOver(DROPEFFECT* effect, DWORD keyState, CPoint point) override {
    if (overHook) overHook(effect, keyState, point);
  }
  BOOL OnDragLeave() override {
    ++leaves;
    return TRUE;
  }

  std::vector<DroppedFile> drops;
  std::function<void(DROPEFFECT*, DWORD, CPoint)> overHook;
  int leaves = 0;
};

POINT Screen(HWND hwnd, int x, int y) {
  POINT p{x, y};
  ClientToScreen(hwnd, &p);
  return p;
}

std::u16string Wide(const std::string& s) { return pgr::sys::Utf8ToUtf16String(s); }

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/pgr_drop_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::u16string File(const std::string& name) {
    std::ofstream(path_ + "/" + name) << "#!/bin/sh\ntouch " << path_ << "/ran\n";
    std::filesystem::permissions(path_ + "/" + name, std::filesystem::perms::owner_all);
    return Wide(path_ + "/" + name);
  }
  std::u16string Folder(const std::string& name) {
    std::filesystem::create_directory(path_ + "/" + name);
    return Wide(path_ + "/" + name);
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ + "/" + name); }
  std::u16string Link(const std::string& name, const std::u16string& to) {
    std::string target;
    pgr::sys::Utf16ToUtf8String(to, &target);
    std::filesystem::create_symlink(target, path_ + "/" + name);
    return Wide(path_ + "/" + name);
  }

 private:
  std::string path_;
};

std::shared_ptr<pgr::ui::DataObject> Files(const std::vector<std::u16string>& paths) {
  auto data = std::make_shared<pgr::ui::DataObject>();
  data->SetFiles(paths);
  return data;
}

class GuestDropTarget : public ::testing::Test {
 protected:
  void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(GuestDropTarget, OwnListIsRefusedOtherFilesAreTaken) {
  RegisterGuestListClipboardFormats();
  FilePane pane;
  ASSERT_TRUE(pane.Make(100, GetPhoneBookListClipboardFormat()));
  EXPECT_FALSE(pane.RegisterDropTarget(&pane, GetPhoneBookListClipboardFormat()));  // once only

  // Phonebook rows dragged onto their own list: refused even when they carry files.
  auto own = Files({u"/tmp/entry.pgr"});
  own->SetData(GetPhoneBookListClipboardFormat(), {1, 2, 3});
  pgr::ui::DragSession self(own, DROPEFFECT_COPY | DROPEFFECT_MOVE);
  EXPECT_EQ(self.Move(Screen(pane, 10, 10), MK_LBUTTON), DROPEFFECT_NONE);
  EXPECT_EQ(self.Move(Screen(pane, 12, 10), MK_LBUTTON), DROPEFFECT_NONE);
  EXPECT_EQ(self.Drop(Screen(pane, 12, 10), 0), DROPEFFECT_NONE);
  EXPECT_TRUE(pane.drops.empty());

  // The tree's format is not the list's: the same files with it are taken.
  auto tree = Files({u"/tmp/entry.pgr"});
  tree->SetData(GetPhoneBookTreeClipboardFormat(), {1});
  pgr::ui::DragSession other(tree, DROPEFFECT_COPY | DROPEFFECT_MOVE);
  EXPECT_EQ(other.Move(Screen(pane, 10, 10), MK_LBUTTON), DROPEFFECT_COPY);  // entering: copy
  EXPECT_EQ(other.Move(Screen(pane, 11, 10), MK_LBUTTON), DROPEFFECT_MOVE);
  EXPECT_EQ(other.Drop(Screen(pane, 11, 10), 0), DROPEFFECT_MOVE);
  ASSERT_EQ(pane.drops.size(), 1u);

  // The four formats are distinct registered numbers.
  const UINT formats[] = {GetNimbaraListClipboardFormat(), GetNetworkListClipboardFormat(),
                          GetPhoneBookListClipboardFormat(), GetPhoneBookTreeClipboardFormat()};
  for (UINT a : formats) {
    EXPECT_GE(a, 0xC000u);
    int same = 0;
    for (UINT b : formats) same += a == b;
    EXPECT_EQ(same, 1);
  }
  EXPECT_EQ(RegisterClipboardFormatW(u"pelgardragdroptargetnetworklistclipboardformat"),
            GetNetworkListClipboardFormat());
}

TEST_F(GuestDropTarget, ThreeFilesArriveInOrderWithTheirFlags) {
  TempFolder dir;
  const std::u16string file = dir.File("run.sh");
  const std::u16string folder = dir.Folder("docs");
  const std::u16string hidden = dir.File(".profile");
  const std::u16string missing = Wide("/nonexistent/pgr/drop");
  FilePane pane;
  ASSERT_TRUE(pane.Make(100, GetPhoneBookListClipboardFormat()));
  pgr::ui::testing::ScopedShellRecorder shell;

  struct Case {
    const char* what;
    DWORD keys;
    DROPEFFECT effect;
    BOOL plainMove;  // the move flag of a file the shell does not show ghosted
  } cases[] = {{"without Ctrl: move", 0, DROPEFFECT_MOVE, TRUE},
               {"with Ctrl: copy", MK_CONTROL, DROPEFFECT_COPY, FALSE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pane.drops.clear();
    pgr::ui::DragSession drag(Files({file, folder, hidden, missing}), DROPEFFECT_COPY | DROPEFFECT_MOVE);
    drag.Move(Screen(pane, 10, 10), MK_LBUTTON | c.keys);
    EXPECT_EQ(drag.Move(Screen(pane, 20, 10), MK_LBUTTON | c.keys), c.effect);
    EXPECT_EQ(drag.Drop(Screen(pane, 20, 10), c.keys), c.effect);
    ASSERT_EQ(pane.drops.size(), 4u);
    EXPECT_EQ(pane.drops[0].path, file);
    EXPECT_EQ(pane.drops[1].path, folder);
    EXPECT_EQ(pane.drops[2].path, hidden);
    EXPECT_EQ(pane.drops[3].path, missing);
    const BOOL folders[] = {FALSE, TRUE, FALSE, FALSE};
    // A hidden file shows ghosted: it is a move whatever the effect.
    const BOOL moves[] = {c.plainMove, c.plainMove, TRUE, c.plainMove};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(pane.drops[i].folder, folders[i]) << i;
      EXPECT_EQ(pane.drops[i].move, moves[i]) << i;
      EXPECT_EQ(pane.drops[i].moveAgain, moves[i]) << i;
      EXPECT_EQ(pane.drops[i].effect, c.effect) << i;
    }
  }
  // Dropped paths are names only: nothing was opened or run.
  EXPECT_EQ(shell.Count(), 0u);
  EXPECT_FALSE(dir.Exists("ran"));

  // A link arrives as the link's own path, never as what it names; a link to a folder is a
  // folder on disk, as a folder's symbolic link is on Windows.
  const std::u16string link = dir.Link("to-docs", folder);
  pane.drops.clear();
  pgr::ui::DragSession drag(Files({link}), DROPEFFECT_COPY);
  EXPECT_EQ(drag.Drop(Screen(pane, 20, 10), MK_CONTROL), DROPEFFECT_COPY);
  ASSERT_EQ(pane.drops.size(), 1u);
  EXPECT_EQ(pane.drops[0].path, link);
  EXPECT_TRUE(pane.drops[0].folder);
}

TEST_F(GuestDropTarget, PlainTextIsRefusedAndLongPathsAreLeftOut) {
  FilePane pane;
  ASSERT_TRUE(pane.Make(100, GetPhoneBookTreeClipboardFormat()));
  auto text = std::make_shared<pgr::ui::DataObject>();
  text->SetText(u"/tmp/looks/like/a/path");
  pgr::ui::DragSession drag(text, DROPEFFECT_COPY | DROPEFFECT_MOVE);
  EXPECT_EQ(drag.Move(Screen(pane, 10, 10), MK_LBUTTON), DROPEFFECT_NONE);
  EXPECT_EQ(drag.Drop(Screen(pane, 10, 10), 0), DROPEFFECT_NONE);
  EXPECT_EQ(pane.leaves, 1);
  // Asked directly, the handler refuses the drop of anything but files.
  COleDataObject data;
  data.Attach(text.get());
  EXPECT_FALSE(pane.GetDropTargetHandler().OnDrop(&pane, &data, DROPEFFECT_COPY, CPoint(1, 1)));
  EXPECT_TRUE(pane.drops.empty());

  // A path of 260 characters is handed over; a longer one would be cut short into another
  // name, so it is left out whole.
  const std::u16string longest = u"/" + std::u16string(259, u'a');
  const std::u16string tooLong = u"/" + std::u16string(260, u'b');
  auto files = Files({tooLong, longest});
  data.Attach(files.get());
  EXPECT_TRUE(pane.GetDropTargetHandler().OnDrop(&pane, &data, DROPEFFECT_COPY, CPoint(1, 1)));
  ASSERT_EQ(pane.drops.size(), 1u);
  EXPECT_EQ(pane.drops[0].path, longest);
  // A file list that holds no path is no drop.
  const std::vector<BYTE> broken(12, 0);
  pgr::ui::DataObject malformed;
  malformed.SetData(CF_HDROP, broken);
  data.Attach(&malformed);
  EXPECT_FALSE(pane.GetDropTargetHandler().OnDrop(&pane, &data, DROPEFFECT_COPY, CPoint(1, 1)));
}

TEST_F(GuestDropTarget, OwnerMayChangeTheEffect) {
  FilePane pane;
  ASSERT_TRUE(pane.Make(100, GetPhoneBookListClipboardFormat()));
  std::vector<DROPEFFECT> proposed;
  // The left half takes nothing.
  pane.overHook = [&](DROPEFFECT* effect, DWORD, CPoint point) {
    proposed.push_back(*effect);
    if (point.x < 150) *effect = DROPEFFECT_NONE;
  };
  pgr::ui::DragSession drag(Files({u"/tmp/a"}), DROPEFFECT_COPY | DROPEFFECT_MOVE);
  drag.Move(Screen(pane, 200, 10), MK_LBUTTON);
  EXPECT_EQ(drag.Move(Screen(pane, 201, 10), MK_LBUTTON | MK_CONTROL), DROPEFFECT_COPY);
  EXPECT_EQ(drag.Move(Screen(pane, 20, 10), MK_LBUTTON), DROPEFFECT_NONE);
  EXPECT_EQ(drag.Drop(Screen(pane, 20, 10), 0), DROPEFFECT_NONE);
  EXPECT_EQ(proposed, (std::vector<DROPEFFECT>{DROPEFFECT_COPY, DROPEFFECT_MOVE}));
  EXPECT_TRUE(pane.drops.empty());
  EXPECT_EQ(pane.leaves, 1);
}

// ---- the drag-image helper -----------------------------------------------------------------------

std::vector<std::string>* g_helperLog = nullptr;

class FakeHelper : public IDropTargetHelper {
 public:
  HRESULT DragEnter(HWND, const pgr::ui::DataObject*, POINT*, DWORD effect) override {
    return Note("enter", effect);
  }
  HRESULT DragOver(POINT*, DWORD effect) override { return Note("over", effect); }
  HRESULT Drop(const pgr::ui::DataObject*, POINT*, DWORD effect) override { return Note("drop", effect); }
  HRESULT DragLeave() override { return Note("leave", 0); }
  HRESULT Show(BOOL) override { return S_OK; }
  void Release() override {
    g_helperLog->push_back("release");
    delete this;
  }

 private:
  HRESULT Note(const char* what, DWORD effect) {
    g_helperLog->push_back(std::string(what) + " " + std::to_string(effect));
    return S_OK;
  }
};

std::string* g_trace = nullptr;

TEST_F(GuestDropTarget, HelperIsToldOfTheDragWhenThereIsOne) {
  std::vector<std::string> log;
  g_helperLog = &log;
  const DropTargetHelperFactory previous =
      SetDropTargetHelperFactory([]() -> IDropTargetHelper* { return new FakeHelper; });
  {
    FilePane pane;
    ASSERT_TRUE(pane.Make(100, GetPhoneBookListClipboardFormat()));
    EXPECT_TRUE(pane.GetDropTargetHandler().m_bHelperCreated);
    pgr::ui::DragSession drag(Files({u"/tmp/a"}), DROPEFFECT_COPY | DROPEFFECT_MOVE);
    drag.Move(Screen(pane, 10, 10), MK_LBUTTON);
    drag.Move(Screen(pane, 11, 10), MK_LBUTTON | MK_CONTROL);
    drag.Move(POINT{1900, 1000}, MK_LBUTTON);  // out
    drag.Move(Screen(pane, 12, 10), MK_LBUTTON);
    drag.Drop(Screen(pane, 12, 10), 0);
  }
  SetDropTargetHelperFactory(previous);
  g_helperLog = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"enter 1", "over 1", "leave 0", "enter 1", "over 2",
                                           "drop 2", "release"}));

  // Without one the drag works all the same, and the trace says once that there is none.
  std::string traced;
  g_trace = &traced;
  const auto sink = pgr::base::SetTraceSink([](const char* text, std::size_t length) {
    g_trace->append(text, length);
  });
  FilePane first, second;
  pgr::base::SetTraceSink(sink);
  g_trace = nullptr;
  EXPECT_FALSE(first.GetDropTargetHandler().m_bHelperCreated);
  std::size_t lines = 0;
  for (std::size_t at = traced.find("no drag-image helper"); at != std::string::npos;
       at = traced.find("no drag-image helper", at + 1)) {
    ++lines;
  }
  EXPECT_LE(lines, 1u);
}

// ---- a file manager's drag ------------------------------------------------------------------------

TEST_F(GuestDropTarget, FileManagerDropArrivesAsTheFileList) {
  TempFolder dir;
  const std::u16string a = dir.File("report one.txt");
  const std::u16string b = dir.Folder("photos \u00E4");
  FilePane pane;
  ASSERT_TRUE(pane.Make(100, GetPhoneBookListClipboardFormat()));
  QWidget* widget = pgr::ui::WidgetOf(pane);
  QMimeData mime;
  auto qpath = [](const std::u16string& p) {
    return QString::fromUtf16(p.data(), static_cast<qsizetype>(p.size()));
  };
  // What a file manager offers: file URLs (one remote one, which is no file here) and text.
  mime.setUrls({QUrl::fromLocalFile(qpath(a)), QUrl("sftp://server/etc/passwd"),
                QUrl::fromLocalFile(qpath(b))});
  mime.setText("ignored when files come too");
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

  QDragEnterEvent enter(QPoint(10, 10), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDragMoveEvent move(QPoint(40, 30), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
  EXPECT_TRUE(move.isAccepted());
  EXPECT_EQ(move.dropAction(), Qt::MoveAction);
  QDragMoveEvent ctrl(QPoint(40, 30), actions, &mime, Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(widget, &ctrl);
  EXPECT_EQ(ctrl.dropAction(), Qt::CopyAction);
  QDropEvent drop(QPointF(40, 30), actions, &mime, Qt::NoButton, Qt::ControlModifier);
  QApplication::sendEvent(widget, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);

  ASSERT_EQ(pane.drops.size(), 2u);
  EXPECT_EQ(pane.drops[0].path, a);
  EXPECT_FALSE(pane.drops[0].folder);
  EXPECT_EQ(pane.drops[1].path, b);
  EXPECT_TRUE(pane.drops[1].folder);
  EXPECT_EQ(pane.drops[1].effect, DROPEFFECT_COPY);
  EXPECT_FALSE(pane.drops[1].move);

  // Phonebook rows dragged from another instance of the program carry the list's format by
  // name: the pane knows them for its own and refuses them, files and all.
  QMimeData rows;
  rows.setUrls({QUrl::fromLocalFile(qpath(a))});
  rows.setData(QString::fromStdString(pgr::ui::MimeTypeOfFormat(GetPhoneBookListClipboardFormat())),
               QByteArray("row"));
  QDragEnterEvent rowsEnter(QPoint(10, 10), actions, &rows, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &rowsEnter);
  QDragMoveEvent rowsMove(QPoint(11, 10), actions, &rows, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &rowsMove);
  EXPECT_FALSE(rowsMove.isAccepted());
  QDropEvent rowsDrop(QPointF(11, 10), actions, &rows, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &rowsDrop);
  EXPECT_FALSE(rowsDrop.isAccepted());
  EXPECT_EQ(pane.drops.size(), 2u);

  // The same list as a file box would build it arrives the same way from our own drag.
  CFileDropList list;
  list.Add(CString(a));
  list.Add(CString(b));
  ASSERT_TRUE(list.Build());
  auto data = std::make_shared<pgr::ui::DataObject>();
  data->SetData(CF_HDROP, std::vector<BYTE>(list.GetData(), list.GetData() + list.GetSize()));
  pane.drops.clear();
  pgr::ui::DragSession own(data, DROPEFFECT_COPY);
  EXPECT_EQ(own.Drop(Screen(pane, 5, 5), 0), DROPEFFECT_COPY);
  ASSERT_EQ(pane.drops.size(), 2u);
  EXPECT_EQ(pane.drops[1].path, b);
}

// ---- list items between two panes -----------------------------------------------------------------

// A pane with a list whose rows can be dragged out under a private format (as the network
// list offers its items) and dropped onto another pane's list that takes that format.
class ListPane : public CWnd {
 public:
  explicit ListPane(UINT format) : format_(format), target_(this) {}
  BOOL Make(int x) {
    if (!CreateEx(0, nullptr, u"list pane", WS_POPUP | WS_VISIBLE, x, 100, 300, 200, nullptr, nullptr)) {
      return FALSE;
    }
    return list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(0, 0, 300, 200), this, 100) &&
           list.InsertColumn(0, u"Name", LVCFMT_LEFT, 200) == 0 && target_.Register(this);
  }
  // What a begin-drag handler does: the selected rows' names, one per line, as the drag.
  HRESULT DragSelectedRows(DWORD* effect) {
    std::u16string names;
    for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED)) {
      names += list.GetItemText(i, 0).GetString();
      names += u'\n';
    }
    pgr::ui::DataObject data;
    std::vector<BYTE> bytes(names.size() * 2);
    std::memcpy(bytes.data(), names.data(), bytes.size());
    data.SetData(format_, std::move(bytes));
    return DoDragDrop(&data, DROPEFFECT_COPY | DROPEFFECT_MOVE, effect);
  }

  CListCtrl list;
  std::vector<UINT> arrivedFormats;

 private:
  class Target : public COleDropTarget {
   public:
    explicit Target(ListPane* pane) : pane_(pane) {}
    DROPEFFECT OnDragEnter(CWnd*, COleDataObject* data, DWORD, CPoint) override { return Answer(data); }
    DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD, CPoint) override { return Answer(data); }
    BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT, CPoint) override {
      pane_->arrivedFormats = data->GetData()->Formats();
      const std::vector<BYTE>* bytes = data->GetDataBytes(static_cast<CLIPFORMAT>(pane_->format_));
      if (bytes == nullptr) return FALSE;
      std::u16string names(bytes->size() / 2, u'\0');
      std::memcpy(names.data(), bytes->data(), names.size() * 2);
      for (std::size_t at = 0, end; (end = names.find(u'\n', at)) != std::u16string::npos; at = end + 1) {
        pane_->list.InsertItem(pane_->list.GetItemCount(), names.substr(at, end - at).c_str());
      }
      return TRUE;
    }

   private:
    // Items from another list of the same kind are taken; rows of this very list are not.
    DROPEFFECT Answer(COleDataObject* data) const {
      return data->IsDataAvailable(static_cast<CLIPFORMAT>(pane_->format_)) ? DROPEFFECT_COPY
                                                                              : DROPEFFECT_NONE;
    }
    ListPane* pane_;
  };

  UINT format_;
  Target target_;
};

void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &e);
}

TEST_F(GuestDropTarget, ListItemsDraggedBetweenPanesArriveWithTheirFormat) {
  RegisterGuestListClipboardFormats();
  const UINT format = GetNetworkListClipboardFormat();
  ListPane from(format), to(format);
  ASSERT_TRUE(from.Make(50));
  ASSERT_TRUE(to.Make(500));
  from.list.InsertItem(0, u"host-a");
  from.list.InsertItem(1, u"host-b \u00FC");
  from.list.InsertItem(2, u"host-c");
  from.list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  from.list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  const POINT start = Screen(from, 20, 20);
  SetCursorPos(start.x, start.y);

  // The user moves over the other pane's list and lets go there.
  QWidget* targetList = pgr::ui::WidgetOf(to.list);
  QTimer::singleShot(0, [&] {
    SendMouse(targetList, QEvent::MouseMove, QPoint(40, 40), Qt::NoButton, Qt::LeftButton);
    SendMouse(targetList, QEvent::MouseButtonRelease, QPoint(40, 40), Qt::LeftButton, Qt::NoButton);
  });
  DWORD effect = 0;
  EXPECT_EQ(from.DragSelectedRows(&effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(to.arrivedFormats, std::vector<UINT>{format});
  ASSERT_EQ(to.list.GetItemCount(), 2);
  EXPECT_EQ(std::u16string(to.list.GetItemText(0, 0).GetString()), u"host-a");
  EXPECT_EQ(std::u16string(to.list.GetItemText(1, 0).GetString()), u"host-b \u00FC");

  // Rows let go over a phonebook list that takes only files: nothing arrives there.
  FilePane phonebook;
  ASSERT_TRUE(phonebook.Make(900, GetPhoneBookListClipboardFormat()));
  SetCursorPos(start.x, start.y);
  QWidget* pbWidget = pgr::ui::WidgetOf(phonebook);
  QTimer::singleShot(0, [&] {
    SendMouse(pbWidget, QEvent::MouseMove, QPoint(40, 40), Qt::NoButton, Qt::LeftButton);
    SendMouse(pbWidget, QEvent::MouseButtonRelease, QPoint(40, 40), Qt::LeftButton, Qt::NoButton);
  });
  EXPECT_EQ(from.DragSelectedRows(&effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_TRUE(phonebook.drops.empty());
  EXPECT_EQ(phonebook.leaves, 1);
}

}  // namespace
