// The in-process drag model: targets found under a point through the window tree, enter,
// over, leave and drop in the order Windows gives them, the MFC-like target's client
// points, effect fitting and drop rules, Qt drags from other programs on a registered
// window, DoDragDrop driven by the mouse and keys, and the shell's attributes of a path.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include "platform/ui/afx_ole.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/ole_dragdrop.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ole_dragdrop_qt.h"
#include "platform/ui/shell_info.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "ui_test_window.h"

namespace {

// Windows of this class run DefWindowProcW, which takes no part in a drag, so what a test records
// comes from the target it registered.
const WCHAR* DropClass() { return pgr::ui::test::TestClass(u"UiDragDropTest", DefWindowProcW); }

// Makes the window alone; each test registers its own target. The window is 200 wide, so two of
// them at x = 50 and x = 400 cover 50 to 250 and 400 to 600 and never overlap.
HWND MakeDropTarget(int x, int y = 100) {
  return CreateWindowExW(0, DropClass(), u"drop", WS_POPUP | WS_VISIBLE, x, y, 200, 150, nullptr,
                         nullptr, nullptr, nullptr);
}

// Drag calls take screen points while the tests think in client points. Every expected position
// goes through the same conversion, so no test depends on where the window's client area starts.
POINT Screen(HWND hwnd, int x, int y) {
  POINT p{x, y};
  ClientToScreen(hwnd, &p);
  return p;
}

// Writes down every call, answering `answer` (fitted by nothing) from enter and over.
class RecordingTarget : public IDropTarget {
 public:
  // `*effect` comes in as what the source allows and goes out masked by `answer`. With `answer` at
  // DROPEFFECT_MOVE (2) and a source that allows DROPEFFECT_COPY (1), 2 & 1 is 0, so the target
  // refuses.
  HRESULT DragEnter(const pgr::ui::DataObject* data, DWORD keyState, POINTL point,
                    DWORD* effect) override {
    log.push_back("enter");
    // Replaced on each call, not added to: after a drop this holds the formats seen by the drop,
    // not by the enter.
    formats = data->Formats();
    keys = keyState;
    last = point;
    *effect = answer & *effect;
    return S_OK;
  }
  // An over carries no data object, so `formats` keeps what the enter saw.
  HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) override {
    log.push_back("over");
    keys = keyState;
    last = point;
    *effect = answer & *effect;
    return S_OK;
  }
  HRESULT DragLeave() override {
    log.push_back("leave");
    return S_OK;
  }
  HRESULT Drop(const pgr::ui::DataObject* data, DWORD keyState, POINTL point, DWORD* effect) override {
    log.push_back("drop");
    formats = data->Formats();
    // Data without a file list leaves `dropped` as it was, so a drag of a private format alone is
    // recorded through `formats`.
    if (const auto* files = data->GetData(CF_HDROP)) {
      pgr::ui::ReadDropFilesBlock(files->data(), files->size(), &dropped);
    }
    keys = keyState;
    last = point;
    *effect = answer & *effect;
    return S_OK;
  }

  // A bit mask, not a single choice: COPY | MOVE hands both bits back when the source allows both,
  // which the DoDragDrop tests rely on to see the answer come through unchanged.
  DWORD answer = DROPEFFECT_COPY;
  std::vector<std::string> log;
  std::vector<UINT> formats;
  std::vector<std::u16string> dropped;
  // State of the latest enter, over or drop. A leave brings neither keys nor point, so it changes
  // neither this nor `last`.
  DWORD keys = 0;
  POINTL last{};
};

class UiDragDrop : public pgr::ui::test::NoWindowsTest {};

TEST_F(UiDragDrop, RegistrationRules) {
  const HWND a = MakeDropTarget(50);
  RecordingTarget t;
  // The two bad calls must leave no trace: the good registration that follows on the same window
  // has to succeed.
  EXPECT_EQ(RegisterDragDrop(nullptr, &t), DRAGDROP_E_INVALIDHWND);
  EXPECT_EQ(RegisterDragDrop(a, nullptr), E_INVALIDARG);
  EXPECT_EQ(RegisterDragDrop(a, &t), S_OK);
  EXPECT_EQ(RegisterDragDrop(a, &t), DRAGDROP_E_ALREADYREGISTERED);
  // Qt delivers drag events just to widgets that accept drops, so this flag has to follow the
  // registration both ways.
  EXPECT_TRUE(pgr::ui::WidgetOf(a)->acceptDrops());
  EXPECT_EQ(RevokeDragDrop(a), S_OK);
  EXPECT_EQ(RevokeDragDrop(a), DRAGDROP_E_NOTREGISTERED);
  EXPECT_FALSE(pgr::ui::WidgetOf(a)->acceptDrops());
  // A destroyed window's registration goes with it.
  EXPECT_EQ(RegisterDragDrop(a, &t), S_OK);
  // No RevokeDragDrop comes first on purpose: destroying the window alone must drop the pointer to
  // `t`, or it would dangle once the test returns.
  DestroyWindow(a);
  EXPECT_EQ(pgr::ui::DropTargetOf(a), nullptr);
}

TEST_F(UiDragDrop, SessionWalksTargetsInWindowsOrder) {
  const HWND a = MakeDropTarget(50);
  const HWND b = MakeDropTarget(400);
  // A child of a registered window belongs to its parent's target.
  const HWND child = CreateWindowExW(0, DropClass(), u"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, a,
                                     nullptr, nullptr, nullptr);
  RecordingTarget ta, tb;
  // Differs from the default answer of `ta`, so each returned effect tells which target gave it.
  tb.answer = DROPEFFECT_MOVE;
  ASSERT_EQ(RegisterDragDrop(a, &ta), S_OK);
  ASSERT_EQ(RegisterDragDrop(b, &tb), S_OK);
  auto data = std::make_shared<pgr::ui::DataObject>();
  data->SetFiles({u"/tmp/one"});
  {
    // The scope ends the session before the logs are compared, so a call made by its destruction
    // would show up in them.
    pgr::ui::DragSession drag(data, DROPEFFECT_COPY | DROPEFFECT_MOVE);
    // The first move onto a target makes the enter and nothing else; the over in the log of `ta`
    // comes from the second move. The point is on the child, yet the target found is that of `a`.
    EXPECT_EQ(drag.Move(Screen(child, 5, 5), MK_LBUTTON), DROPEFFECT_COPY);
    EXPECT_EQ(drag.Target(), a);
    EXPECT_EQ(drag.Move(Screen(a, 100, 100), MK_LBUTTON | MK_CONTROL), DROPEFFECT_COPY);
    EXPECT_EQ(ta.keys, MK_LBUTTON | MK_CONTROL);
    EXPECT_EQ(ta.last.x, Screen(a, 100, 100).x);
    // Leaving for a spot without a target sends `ta` its leave at once, before `b` is reached.
    EXPECT_EQ(drag.Move(POINT{1800, 1000}, MK_LBUTTON), DROPEFFECT_NONE);  // over no target
    EXPECT_EQ(drag.Move(Screen(b, 20, 20), MK_LBUTTON), DROPEFFECT_MOVE);
    // This call makes two log entries: `tb` has had just its enter, so an over comes first and
    // then the drop. In the file manager test the over has already been made by a move, and the
    // drop follows it directly.
    EXPECT_EQ(drag.Drop(Screen(b, 30, 30), 0), DROPEFFECT_MOVE);
    // Has to be the drop's own point, 30, and not the 20 of the move before it.
    EXPECT_EQ(tb.last.x, Screen(b, 30, 30).x);
  }
  EXPECT_EQ(ta.log, (std::vector<std::string>{"enter", "over", "leave"}));
  EXPECT_EQ(tb.log, (std::vector<std::string>{"enter", "over", "drop"}));  // no leave after a drop
  EXPECT_EQ(tb.dropped, std::vector<std::u16string>{u"/tmp/one"});

  // A target that refuses gets a leave where the drop would be; effects the source does not
  // allow never come back.
  RecordingTarget tc;
  tc.answer = DROPEFFECT_MOVE;
  // `tb` must go first, because a window that already has a target refuses another with
  // DRAGDROP_E_ALREADYREGISTERED.
  RevokeDragDrop(b);
  ASSERT_EQ(RegisterDragDrop(b, &tc), S_OK);
  pgr::ui::DragSession copyOnly(data, DROPEFFECT_COPY);
  // Without any move before it, the drop makes the enter itself. The target answers MOVE & COPY =
  // 0, so neither an over nor a drop follows, and the leave closes the pair.
  EXPECT_EQ(copyOnly.Drop(Screen(b, 30, 30), 0), DROPEFFECT_NONE);
  EXPECT_EQ(tc.log, (std::vector<std::string>{"enter", "leave"}));
}

TEST_F(UiDragDrop, TargetDestroyedDuringTheDragIsNotCalledAgain) {
  const HWND a = MakeDropTarget(50);
  RecordingTarget t;
  ASSERT_EQ(RegisterDragDrop(a, &t), S_OK);
  // An empty data object is enough, since RecordingTarget answers without looking at the formats.
  pgr::ui::DragSession drag(std::make_shared<pgr::ui::DataObject>(), DROPEFFECT_COPY);
  drag.Move(Screen(a, 10, 10), MK_LBUTTON);
  DestroyWindow(a);
  // The session was inside this target when its window went. It must look the target up again
  // instead of using the one it entered, so not even a leave arrives.
  EXPECT_EQ(drag.Drop(Screen(a, 10, 10), 0), DROPEFFECT_NONE);
  EXPECT_EQ(t.log, std::vector<std::string>{"enter"});
}

// ---- COleDropTarget -------------------------------------------------------------------------------

class RecordingOleTarget : public COleDropTarget {
 public:
  // Answers by format alone and ignores what the source allows; fitting the answer is left to the
  // caller, which is what the tests of this class check.
  DROPEFFECT OnDragEnter(CWnd*, COleDataObject* data, DWORD, CPoint point) override {
    log.push_back("enter");
    points.push_back(point);
    return data->IsDataAvailable(CF_HDROP) ? answer : DROPEFFECT_NONE;
  }
  DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD, CPoint point) override {
    log.push_back("over");
    points.push_back(point);
    return data->IsDataAvailable(CF_HDROP) ? answer : DROPEFFECT_NONE;
  }
  BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, CPoint) override {
    log.push_back("drop");
    // The effect after fitting, so it can differ from `answer`.
    dropEffect = effect;
    HGLOBAL h = data->GetGlobalData(CF_HDROP);
    // Index 0xFFFFFFFF asks DragQueryFileW for the number of files instead of a name, hence no
    // buffer.
    files = DragQueryFileW(HDropOf(h), 0xFFFFFFFFu, nullptr, 0);
    // The block from GetGlobalData belongs to the caller, so it is freed here once the count is
    // read.
    GlobalFree(h);
    return accept;
  }
  void OnDragLeave(CWnd*) override { log.push_back("leave"); }

  DROPEFFECT answer = DROPEFFECT_MOVE;
  // FALSE turns down a drop that enter and over had agreed to, so a refusal can come as late as
  // the drop itself.
  BOOL accept = TRUE;
  std::vector<std::string> log;
  std::vector<CPoint> points;
  DROPEFFECT dropEffect = 0;
  UINT files = 0;
};

TEST_F(UiDragDrop, OleTargetGetsClientPointsAndFittedEffects) {
  CWnd window(MakeDropTarget(300, 200));
  RecordingOleTarget target;
  ASSERT_TRUE(target.Register(&window));
  // A target serves one registration at a time, so the same call fails when repeated.
  EXPECT_FALSE(target.Register(&window));
  auto files = std::make_shared<pgr::ui::DataObject>();
  files->SetFiles({u"/a", u"/b"});
  // A move the source does not allow becomes a copy.
  pgr::ui::DragSession drag(files, DROPEFFECT_COPY);
  EXPECT_EQ(drag.Move(Screen(window, 7, 9), MK_LBUTTON), DROPEFFECT_COPY);
  EXPECT_EQ(drag.Drop(Screen(window, 7, 9), 0), DROPEFFECT_COPY);
  EXPECT_EQ(target.log, (std::vector<std::string>{"enter", "over", "drop"}));
  // The window stands at (300, 200), so a screen point passed on unconverted would be far from (7,
  // 9).
  EXPECT_EQ(target.points.front().x, 7);
  EXPECT_EQ(target.points.front().y, 9);
  EXPECT_EQ(target.dropEffect, DROPEFFECT_COPY);
  EXPECT_EQ(target.files, 2u);

  // A drop the handler turns down performs nothing; data it does not take is left.
  target.log.clear();
  target.accept = FALSE;
  // A temporary session runs a whole drag in one call: enter, over and drop are made, and the
  // handler's FALSE turns the agreed move into DROPEFFECT_NONE.
  EXPECT_EQ(pgr::ui::DragSession(files, DROPEFFECT_MOVE).Drop(Screen(window, 8, 9), 0), DROPEFFECT_NONE);
  auto text = std::make_shared<pgr::ui::DataObject>();
  text->SetText(u"hello");
  EXPECT_EQ(pgr::ui::DragSession(text, DROPEFFECT_MOVE).Drop(Screen(window, 8, 9), 0), DROPEFFECT_NONE);
  // The first three entries are the refused file drop, the last two the text drag, which ends at
  // its enter because it offers no CF_HDROP.
  EXPECT_EQ(target.log, (std::vector<std::string>{"enter", "over", "drop", "enter", "leave"}));
  target.Revoke();
  window.DestroyWindow();
}

TEST(AfxFilterDropEffect, FitsToWhatTheSourceAllows) {
  // Copy and move stand in for each other when the wanted one is not allowed; link is never a
  // substitute nor replaced by one. An effect that is allowed stays, as the first row shows with
  // both on offer.
  struct Case {
    DROPEFFECT effect, allowed, fitted;
  } cases[] = {
      {DROPEFFECT_MOVE, DROPEFFECT_MOVE | DROPEFFECT_COPY, DROPEFFECT_MOVE},
      {DROPEFFECT_MOVE, DROPEFFECT_COPY, DROPEFFECT_COPY},
      {DROPEFFECT_COPY, DROPEFFECT_MOVE, DROPEFFECT_MOVE},
      {DROPEFFECT_LINK, DROPEFFECT_COPY, DROPEFFECT_NONE},
      {DROPEFFECT_COPY, DROPEFFECT_LINK, DROPEFFECT_NONE},
      {DROPEFFECT_NONE, DROPEFFECT_COPY, DROPEFFECT_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(AfxFilterDropEffect(c.effect, c.allowed), c.fitted);
}

// ---- drags from other programs -----------------------------------------------------------------

TEST(DataObjectFromMime, OnlyLocalFilesBecomeFiles) {
  QMimeData mime;
  // Of the five, two are local: the one with no host and the one with localhost. Escapes are
  // decoded, %20 to a space and the UTF-8 pair %C3%A4 to U+00E4. Another host or scheme gives no
  // path.
  mime.setUrls({QUrl("file:///home/u/a%20b.txt"), QUrl("https://example.com/x"),
                QUrl("file://otherhost/share/y"), QUrl("file://localhost/tmp/%C3%A4"),
                QUrl("smb://server/z")});
  const UINT own = RegisterClipboardFormatW(u"UiDragDropTestItems");
  // The length is given because the data ends in a zero byte, which a plain C string would lose.
  // The MIME name made from the format must lead back to the same format number.
  mime.setData(QString::fromStdString(pgr::ui::MimeTypeOfFormat(own)), QByteArray("\x01\x02\x00", 3));
  // `%zz` is no valid percent escape. The conversion has to get past it and still deliver the
  // files and the other format.
  mime.setData("application/x-pgr-format;name=%zz", "bad");
  auto data = pgr::ui::DataObjectFromMime(mime);
  const auto* block = data->GetData(CF_HDROP);
  ASSERT_NE(block, nullptr);
  std::vector<std::u16string> paths;
  ASSERT_TRUE(pgr::ui::ReadDropFilesBlock(block->data(), block->size(), &paths));
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"/home/u/a b.txt", u"/tmp/\u00E4"}));
  ASSERT_NE(data->GetData(own), nullptr);
  EXPECT_EQ(*data->GetData(own), (std::vector<BYTE>{1, 2, 0}));

  QMimeData remoteOnly;
  remoteOnly.setUrls({QUrl("https://example.com/x")});
  // With no local file left there is no CF_HDROP at all, not an empty list, so a target that just
  // tests for the format refuses the drag.
  EXPECT_FALSE(pgr::ui::DataObjectFromMime(remoteOnly)->HasFormat(CF_HDROP));
  QMimeData text;
  text.setText("plain");
  auto t = pgr::ui::DataObjectFromMime(text);
  EXPECT_FALSE(t->HasFormat(CF_HDROP));
  EXPECT_TRUE(t->HasFormat(CF_UNICODETEXT));
}

TEST_F(UiDragDrop, FileManagerDragReachesTheRegisteredWindow) {
  const HWND a = MakeDropTarget(300, 200);
  RecordingTarget t;
  t.answer = DROPEFFECT_MOVE | DROPEFFECT_COPY;
  ASSERT_EQ(RegisterDragDrop(a, &t), S_OK);
  QWidget* widget = pgr::ui::WidgetOf(a);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile("/tmp/x one"), QUrl::fromLocalFile("/tmp/x two")});
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;

  // Events are sent to the widget directly and carry widget points; the target must still see
  // screen points, as the checks on `last` show.
  QDragEnterEvent enter(QPoint(10, 12), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(QPoint(20, 22), actions, &mime, Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(widget, &move);
  EXPECT_TRUE(move.isAccepted());
  // Qt's left button and Ctrl modifier arrive as the MK_ bits of Windows.
  EXPECT_EQ(t.keys, MK_LBUTTON | MK_CONTROL);
  EXPECT_EQ(t.last.x, Screen(a, 20, 22).x);
  EXPECT_EQ(t.last.y, Screen(a, 20, 22).y);
  QDropEvent drop(QPointF(20, 22), actions, &mime, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &drop);
  EXPECT_TRUE(drop.isAccepted());
  // The target moved; the file manager is told copy, so it never deletes the originals.
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  EXPECT_EQ(t.log, (std::vector<std::string>{"enter", "over", "drop"}));
  EXPECT_EQ(t.dropped, (std::vector<std::u16string>{u"/tmp/x one", u"/tmp/x two"}));

  // A refused drag: the enter is taken so that the target goes on hearing of the drag, as a
  // Windows target does; the moves show the refusal, and the leave reaches the target.
  t.log.clear();
  t.answer = DROPEFFECT_NONE;
  QDragEnterEvent again(QPoint(10, 12), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &again);
  EXPECT_TRUE(again.isAccepted());
  EXPECT_EQ(again.dropAction(), Qt::IgnoreAction);
  QDragMoveEvent refused(QPoint(20, 22), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &refused);
  // The answer to a move is the one that shows the user the refusal, unlike the enter above.
  EXPECT_FALSE(refused.isAccepted());
  QDragLeaveEvent leave;
  QApplication::sendEvent(widget, &leave);
  EXPECT_EQ(t.log, (std::vector<std::string>{"enter", "over", "leave"}));
  RevokeDragDrop(a);
}

// ---- DoDragDrop ---------------------------------------------------------------------------------------

void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  // sendEvent handles the event before it returns, so calls in a row keep their order. `button` is
  // the one that changed and `buttons` those still down: a release names LeftButton with none
  // down, a move names none with LeftButton down.
  QMouseEvent e(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, mods);
  QApplication::sendEvent(widget, &e);
}

TEST_F(UiDragDrop, DoDragDropFollowsTheMouseAndKeys) {
  const HWND source = MakeDropTarget(50);
  const HWND target = MakeDropTarget(400);
  RecordingTarget t;
  t.answer = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  ASSERT_EQ(RegisterDragDrop(target, &t), S_OK);
  pgr::ui::DataObject data;
  const UINT items = RegisterClipboardFormatW(u"UiDragDropTestRows");
  data.SetData(items, {7, 8, 9});
  const POINT start = Screen(source, 10, 10);
  // The source window has no target, so a drag starting here logs nothing until the mouse reaches
  // `target`.
  SetCursorPos(start.x, start.y);
  QWidget* targetWidget = pgr::ui::WidgetOf(target);
  // DoDragDrop does not return until the drag ends, so the input is queued beforehand and runs
  // inside its event loop. Capturing locals by reference works because they outlive that loop.
  QTimer::singleShot(0, [&] {
    SendMouse(targetWidget, QEvent::MouseMove, QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
    QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(targetWidget, &ctrl);
    SendMouse(targetWidget, QEvent::MouseButtonRelease, QPoint(31, 30), Qt::LeftButton, Qt::NoButton,
              Qt::ControlModifier);
  });
  // A value no drag gives, so the check below proves that the call wrote the effect.
  DWORD effect = 99;
  EXPECT_EQ(DoDragDrop(&data, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_DROP);
  // Over the target: enter, the Ctrl press (an over with the new key state), then the drop.
  EXPECT_EQ(t.log, (std::vector<std::string>{"enter", "over", "drop"}));
  EXPECT_EQ(t.formats, std::vector<UINT>{items});
  // The button is already up at the drop, so Ctrl is the one key bit left.
  EXPECT_EQ(t.keys, MK_CONTROL);
  EXPECT_EQ(effect, DROPEFFECT_COPY | DROPEFFECT_MOVE);
  POINT cursor;
  GetCursorPos(&cursor);
  // The mouse events were sent to the widget and did not move the cursor themselves; the drag has
  // to carry the cursor along.
  EXPECT_EQ(cursor.x, Screen(target, 31, 30).x);

  // Esc ends the drag without a drop.
  t.log.clear();
  // The first drag left the cursor over the target. Back on the source, the second one starts
  // outside it again.
  SetCursorPos(start.x, start.y);
  QTimer::singleShot(0, [&] {
    SendMouse(targetWidget, QEvent::MouseMove, QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(targetWidget, &esc);
  });
  EXPECT_EQ(DoDragDrop(&data, DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(t.log, (std::vector<std::string>{"enter", "leave"}));
  // No allowed effect is an error before any drag starts. No input is queued here, so nothing
  // would end a drag that did start.
  EXPECT_EQ(DoDragDrop(&data, 0, &effect), E_INVALIDARG);
  RevokeDragDrop(target);
}

// A row dragged out of a list as a pane drags it: the list's LVN_BEGINDRAG starts the drag
// of a file-drop block and a one-byte block of the pane's own format; a foreign target gets
// both and the paths, the pane's own target refuses what carries its format.
class OwnFormatRefusingTarget : public RecordingTarget {
 public:
  explicit OwnFormatRefusingTarget(UINT own) : own_(own) {}
  // The decision falls here because DragOver gets no data object. The base call logs first, then
  // the effect is overruled. Drop needs no override: a target that refuses gets a leave instead.
  HRESULT DragEnter(const pgr::ui::DataObject* data, DWORD keyState, POINTL point, DWORD* effect) override {
    refuse_ = data->HasFormat(own_);
    RecordingTarget::DragEnter(data, keyState, point, effect);
    if (refuse_) *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) override {
    RecordingTarget::DragOver(keyState, point, effect);
    if (refuse_) *effect = DROPEFFECT_NONE;
    return S_OK;
  }

 private:
  UINT own_;
  // Holds from one enter to the next, which works it out anew.
  bool refuse_ = false;
};

TEST_F(UiDragDrop, RowsDraggedOutOfAListCarryFilesAndTheOwnFormat) {
  const HWND pane = MakeDropTarget(50);
  const HWND folder = MakeDropTarget(400);
  const UINT own = RegisterClipboardFormatW(u"UiDragDropTestPaneRows");
  OwnFormatRefusingTarget paneTarget(own);
  RecordingTarget folderTarget;
  folderTarget.answer = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  ASSERT_EQ(RegisterDragDrop(pane, &paneTarget), S_OK);
  ASSERT_EQ(RegisterDragDrop(folder, &folderTarget), S_OK);
  // The list fills 190 by 140 of the pane and has no target of its own, so points over it belong
  // to the pane's target. For a child window the menu argument carries the control's id.
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 190, 140, pane,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(6205)), nullptr, nullptr);
  ASSERT_NE(list, nullptr);
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH | LVCF_TEXT;
  column.cx = 180;
  column.pszText = const_cast<WCHAR*>(u"Name");
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  LVITEMW row{};
  row.mask = LVIF_TEXT;
  row.pszText = const_cast<WCHAR*>(u"Office PC");
  SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));

  // The pane's handler of LVN_BEGINDRAG, as the list's parent window procedure.
  DWORD result = 99;
  HRESULT hr = E_FAIL;
  QWidget* over = pgr::ui::WidgetOf(pane);
  QWidget* targetWidget = pgr::ui::WidgetOf(folder);
  // A window procedure is a plain function and can capture nothing, so the test hands it its state
  // through this struct and the static pointer `current`.
  struct Drag {
    UINT own;
    DWORD* result;
    HRESULT* hr;
    QWidget* first;
    QWidget* second;
    int begun = 0;
  };
  static Drag* current = nullptr;
  Drag drag{own, &result, &hr, over, targetWidget};
  current = &drag;
  // The unary plus turns the lambda into a function pointer, which the cast to LONG_PTR needs.
  SetWindowLongPtrW(pane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_NOTIFY && reinterpret_cast<const NMHDR*>(l)->code == LVN_BEGINDRAG && current != nullptr) {
      ++current->begun;
      // May live on the stack, since DoDragDrop below returns after the drag is over.
      pgr::ui::DataObject data;
      data.SetFiles({u"/tmp/office.rzp"});
      data.SetData(current->own, {1});
      // The user carries the row over the pane itself, then to the folder, and lets go.
      QTimer::singleShot(0, [] {
        // Client point (100, 100) of the pane lies on the list, so this move finds the pane's
        // target through its child.
        SendMouse(current->first, QEvent::MouseMove, QPoint(100, 100), Qt::NoButton, Qt::LeftButton);
        SendMouse(current->second, QEvent::MouseMove, QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
        SendMouse(current->second, QEvent::MouseButtonRelease, QPoint(31, 30), Qt::LeftButton, Qt::NoButton);
      });
      *current->hr = DoDragDrop(&data, DROPEFFECT_COPY | DROPEFFECT_MOVE, current->result);
      return 0;
    }
    return DefWindowProcW(h, m, w, l);
  }));

  QTreeView* view = dynamic_cast<QTreeView*>(pgr::ui::WidgetOf(list));
  ASSERT_NE(view, nullptr);
  const QPoint start = view->visualRect(view->model()->index(0, 0)).center();
  const QPoint startScreen = view->viewport()->mapToGlobal(start);
  // Puts the cursor on the pressed row, so the drag begins over the pane.
  SetCursorPos(startScreen.x(), startScreen.y());
  QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, start);
  // 30 pixels is well past Qt's default start distance of 10. The list then notifies the pane, and
  // the whole drag runs nested inside this call.
  SendMouse(view->viewport(), QEvent::MouseMove, start + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
  // The drag is over by now. `drag` is on the stack while the pointer is static, so it is cleared
  // before it can dangle.
  current = nullptr;

  // The moves sent during the drag must not make the list begin another.
  EXPECT_EQ(drag.begun, 1);
  EXPECT_EQ(hr, DRAGDROP_S_DROP);
  EXPECT_EQ(result, DROPEFFECT_COPY | DROPEFFECT_MOVE) << "what the folder answered";
  EXPECT_EQ(paneTarget.log, (std::vector<std::string>{"enter", "over", "leave"})) << "passed over, never dropped on";
  EXPECT_EQ(folderTarget.log.back(), "drop");
  // Both formats arrive, in the order the handler set them.
  EXPECT_EQ(folderTarget.formats, (std::vector<UINT>{CF_HDROP, own}));
  EXPECT_EQ(folderTarget.dropped, (std::vector<std::u16string>{u"/tmp/office.rzp"}));
  // Takes the test's procedure off the pane before the window is cleaned up.
  SetWindowLongPtrW(pane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW));
  RevokeDragDrop(pane);
  RevokeDragDrop(folder);
}

// ---- shell attributes -----------------------------------------------------------------------------------

TEST(ShellFileInfo, AttributesComeFromTheFileSystem) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
  char pattern[] = "/tmp/pgr_shellinfo_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // queried.
  std::ofstream(dir + "/plain.txt") << "x";
  std::ofstream(dir + "/.hidden") << "x";
  std::filesystem::create_directory(dir + "/folder");
  std::filesystem::create_symlink(dir + "/folder", dir + "/link");
  struct Case {
    std::string name;
    bool exists;
    // All bits of `set` must be on and all bits of `clear` off; a bit in neither is not checked.
    DWORD set, clear;
  } cases[] = {
      {"plain.txt", true, SFGAO_FILESYSTEM, SFGAO_FOLDER | SFGAO_GHOSTED | SFGAO_LINK},
      {".hidden", true, SFGAO_GHOSTED | SFGAO_HIDDEN, SFGAO_FOLDER},
      {"folder", true, SFGAO_FOLDER, SFGAO_GHOSTED | SFGAO_LINK},
      {"folder/", true, SFGAO_FOLDER, SFGAO_GHOSTED},
      // A link is described as itself: not followed into the folder it names.
      {"link", true, SFGAO_LINK, SFGAO_FOLDER},
      {"missing", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    // Widening byte by byte is right just for ASCII, which all names here are.
    const std::u16string wide(path.begin(), path.end());
    SHFILEINFOW info{};
    const DWORD_PTR ok = SHGetFileInfoW(wide.c_str(), 0, &info, sizeof info, SHGFI_ATTRIBUTES | SHGFI_DISPLAYNAME);
    EXPECT_EQ(ok != 0, c.exists);
    // After a failed call the attributes mean nothing, so they are not looked at.
    if (!c.exists) continue;
    EXPECT_EQ(info.dwAttributes & c.set, c.set);
    EXPECT_EQ(info.dwAttributes & c.clear, 0u);
  }
  SHFILEINFOW info{};
  EXPECT_EQ(SHGetFileInfoW(nullptr, 0, &info, sizeof info, SHGFI_ATTRIBUTES), 0u);
  // remove_all deletes a symlink itself and does not follow it, so `link` does no harm here.
  std::filesystem::remove_all(dir);
}

}  // namespace
