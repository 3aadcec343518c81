// Notification-area icons: requests, what shows, clicks reaching the owner, and the area
// coming and going.

#include "platform/ui/notify_icon.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"
#include "platform/sys/sys_testing.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/testing/notification_area.h"
#include "message_test_window.h"

namespace pgr::ui {
namespace {

using pgr::ui::test::TestWindow;
using pgr::ui::testing::MessageRecorder;
using pgr::ui::testing::ScopedNotificationArea;

// Shell_NotifyIconW requests are run here against a notification area the test controls, and the
// outcome is read back from that area. Record fills the request, the area's Find and Icons tell
// what shows, and simulated clicks are posted to the owner window, so PumpMessages has to run
// before Callbacks can see them. The fixture keeps the owner window and the icons to destroy. A
// derived fixture also holds the tick count, so that a poll period passes when the test advances
// it and not by waiting.
constexpr UINT kCallback = 0xA02;
// Asked for by watchers of the area. One test gives its second watcher kAreaBack + 1, so the two
// notices can be told apart.
constexpr UINT kAreaBack = 0xA07;
constexpr UINT kIconId = 106;
// The record size a program of the third version gives.
constexpr DWORD kRecordSize = 952;

// The caller owns the returned handle and must destroy it; UiNotifyIcon::Icon leaves that to
// TearDown.
HICON Solid(const QColor& color) {
  QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return pgr::gdi::CreateIconFromImage(image);
}

// The icon, tip and callback message are filled in whatever the flags say, so the flags decide
// what a request applies. A NIF_ICON record with an empty tip, for example, must leave the shown
// tip alone.
NOTIFYICONDATAW Record(HWND owner, UINT flags, HICON icon, const std::u16string& tip) {
  // Value-initialising clears the text arrays, which is what terminates the tip, and later the
  // balloon texts, copied in without a terminator.
  NOTIFYICONDATAW data{};
  data.cbSize = kRecordSize;
  data.hWnd = owner;
  data.uID = kIconId;
  data.uFlags = flags;
  data.uCallbackMessage = kCallback;
  data.hIcon = icon;
  // At most 127 units are copied, so the last of the 128 stays zero: a tip of 200 becomes 127
  // characters and the terminator.
  const std::size_t n = std::min<std::size_t>(tip.size(), 127);
  std::copy_n(tip.data(), n, data.szTip);
  return data;
}

// (wParam, lParam) of each callback message the owner got.
std::vector<std::pair<WPARAM, LPARAM>> Callbacks(const MessageRecorder& recorder) {
  std::vector<std::pair<WPARAM, LPARAM>> calls;
  // The order of arrival is kept, because the click tests compare whole sequences.
  for (const auto& m : recorder.Messages()) {
    if (m.message == kCallback) calls.emplace_back(m.wParam, m.lParam);
  }
  return calls;
}

class UiNotifyIcon : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(owner_.hwnd(), nullptr); }
  void TearDown() override {
    // Messages still queued are run while the owner window and the icons exist; the window is a
    // member and goes after TearDown.
    PumpMessages();
    for (HICON icon : icons_) DestroyIcon(icon);
  }
  // The handle is stored for TearDown and returned from the new element, so a test must not
  // destroy it itself.
  HICON Icon(const QColor& color) { return icons_.emplace_back(Solid(color)); }

  TestWindow owner_;
  std::vector<HICON> icons_;
};

TEST_F(UiNotifyIcon, AddModifyDeleteShowWhatTheRecordSays) {
  ScopedNotificationArea area;
  // Made with Solid and not with Icon, since the test destroys this one itself and TearDown would
  // do it a second time.
  HICON red = Solid(Qt::red);
  NOTIFYICONDATAW data = Record(owner_.hwnd(), NIF_MESSAGE | NIF_ICON | NIF_TIP, red, u"Guest");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  // The layer copied the picture: the caller may let its icon go.
  const QImage redImage = pgr::gdi::IconImage(red);
  // The picture to compare with had to be read before this, as the handle is no use afterwards.
  DestroyIcon(red);
  auto shown = area.Find(owner_.hwnd(), kIconId);
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->visible);
  EXPECT_EQ(shown->tip, u"Guest");
  EXPECT_EQ(shown->image, redImage);
  EXPECT_EQ(shown->callbackMessage, kCallback);
  EXPECT_EQ(area.Icons().size(), 1u);

  // Only the fields the flags name change.
  data = Record(owner_.hwnd(), NIF_TIP, nullptr, u"Guest - connected");
  // Record put kCallback here. Zeroing it gives the request a different value, which must be
  // ignored because NIF_MESSAGE is not among the flags.
  data.uCallbackMessage = 0;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  shown = area.Find(owner_.hwnd(), kIconId);
  EXPECT_EQ(shown->tip, u"Guest - connected");
  EXPECT_EQ(shown->image, redImage);
  EXPECT_EQ(shown->callbackMessage, kCallback);
  const HICON blue = Icon(Qt::blue);
  data = Record(owner_.hwnd(), NIF_ICON, blue, u"");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  shown = area.Find(owner_.hwnd(), kIconId);
  EXPECT_EQ(shown->image, pgr::gdi::IconImage(blue));
  EXPECT_EQ(shown->iconGiven, blue);
  EXPECT_EQ(shown->tip, u"Guest - connected");

  // Adding the same (window, id) twice fails; another id is another icon.
  data = Record(owner_.hwnd(), NIF_ICON, blue, u"");
  // Clearing the error first keeps a code left by an earlier call from satisfying the check below.
  SetLastError(0);
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // With the same window, id 107 stands beside 106, so the area then holds two icons.
  data.uID = kIconId + 1;
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  EXPECT_EQ(area.Icons().size(), 2u);

  data.uID = kIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_FALSE(area.Find(owner_.hwnd(), kIconId).has_value());
  // The record names id 106 again, which was just deleted, so all three requests miss. Icon 107 is
  // untouched and accounts for the one icon left.
  for (const DWORD request : {NIM_DELETE, NIM_MODIFY, NIM_SETVERSION}) {
    SetLastError(0);
    EXPECT_FALSE(Shell_NotifyIconW(request, &data));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  }
  EXPECT_EQ(area.Icons().size(), 1u);
}

TEST_F(UiNotifyIcon, TipIsCutTo127Characters) {
  ScopedNotificationArea area;
  // A 200-character tip copied into the record as far as it goes (127 and the terminator),
  // and a record whose tip field has no terminator at all.
  const std::u16string tip200(200, u'x');
  NOTIFYICONDATAW data = Record(owner_.hwnd(), NIF_ICON | NIF_TIP, Icon(Qt::red), tip200);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  EXPECT_EQ(area.Find(owner_.hwnd(), kIconId)->tip, std::u16string(127, u'x'));
  // This overwrites the terminator Record left, so the cut to 127 has to come from the layer and
  // not from the helper.
  std::fill(std::begin(data.szTip), std::end(data.szTip), u'y');
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  EXPECT_EQ(area.Find(owner_.hwnd(), kIconId)->tip, std::u16string(127, u'y'));
  // A first-version record holds 64 units of tip.
  data.cbSize = NOTIFYICONDATAW_V1_SIZE;
  // The same array of 128 units now gives 63 characters: the smaller cbSize limits the tip to 64
  // units, the last of which is kept for the terminator.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  EXPECT_EQ(area.Find(owner_.hwnd(), kIconId)->tip, std::u16string(63, u'y'));
}

TEST_F(UiNotifyIcon, WithoutANotificationAreaAddFailsCleanly) {
  NOTIFYICONDATAW data = Record(owner_.hwnd(), NIF_MESSAGE | NIF_ICON | NIF_TIP, Icon(Qt::red),
                                u"Guest");
  {
    // The offscreen desktop of the tests has none of its own.
    SetLastError(0);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  }
  // The area object exists now but starts out absent, which must give the same answer as having
  // none at all.
  ScopedNotificationArea area(false);
  SetLastError(0);
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_TRUE(area.Icons().empty());
  // Once there, the same add works.
  area.SetPresent(true);
  // The record is unchanged. Had a failed add left an entry behind, this one would be refused as a
  // duplicate.
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
}

TEST_F(UiNotifyIcon, BadRecordsAndOtherThreadsAreRefused) {
  ScopedNotificationArea area;
  NOTIFYICONDATAW data = Record(owner_.hwnd(), NIF_ICON, Icon(Qt::red), u"");
  // Zero and one byte less than the first-version size are both too small; the first-version size
  // itself is accepted, as the tip test shows.
  for (const auto& [size, error] : {std::pair{DWORD{0}, ERROR_INVALID_PARAMETER},
                                    std::pair{NOTIFYICONDATAW_V1_SIZE - 1, ERROR_INVALID_PARAMETER}}) {
    data.cbSize = size;
    SetLastError(0);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));
    EXPECT_EQ(GetLastError(), error);
  }
  data.cbSize = kRecordSize;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, nullptr));
  // 7 is none of the NIM_ requests.
  EXPECT_FALSE(Shell_NotifyIconW(7, &data));
  // A stale icon handle changes nothing.
  const HICON gone = Solid(Qt::green);
  DestroyIcon(gone);
  // The rest of the record is valid, so the refusal can come from the icon handle alone.
  data.hIcon = gone;
  SetLastError(0);
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ICON_HANDLE);
  EXPECT_TRUE(area.Icons().empty());
  {
    // The window goes at the end of this block, leaving a stale handle in the record.
    TestWindow closed;
    data.hWnd = closed.hwnd();
  }
  // The record still carries the destroyed icon as well, so this also shows that the window is
  // judged before the icon.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  // A fresh, valid record with a live window and icon leaves the calling thread as the one thing
  // wrong.
  data = Record(owner_.hwnd(), NIF_ICON, Icon(Qt::red), u"");
  // Starts as TRUE so that the check below depends on the worker having stored a failure.
  BOOL fromWorker = TRUE;
  DWORD workerError = 0;
  std::thread worker([&] {
    fromWorker = Shell_NotifyIconW(NIM_ADD, &data);
    // The last error is kept per thread, so it has to be read on the worker.
    workerError = GetLastError();
  });
  worker.join();
  EXPECT_FALSE(fromWorker);
  EXPECT_EQ(workerError, ERROR_WINDOW_OF_OTHER_THREAD);
  EXPECT_TRUE(area.Icons().empty());
}

TEST_F(UiNotifyIcon, ClicksReachTheOwnerAsTheCallbackMessage) {
  ScopedNotificationArea area;
  NOTIFYICONDATAW data = Record(owner_.hwnd(), NIF_MESSAGE | NIF_ICON, Icon(Qt::red), u"");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  MessageRecorder recorder(owner_.hwnd(), {kCallback});
  using Calls = std::vector<std::pair<WPARAM, LPARAM>>;

  // Version 0: wParam the icon id, lParam the mouse message.
  ASSERT_TRUE(area.RightClick(owner_.hwnd(), kIconId));
  EXPECT_TRUE(Callbacks(recorder).empty());  // posted, not sent
  PumpMessages();
  EXPECT_EQ(Callbacks(recorder), (Calls{{kIconId, WM_RBUTTONDOWN}, {kIconId, WM_RBUTTONUP}}));
  recorder.Clear();
  // A double click gives just the WM_LBUTTONDBLCLK and the release after it, with no separate
  // first click.
  ASSERT_TRUE(area.DoubleClick(owner_.hwnd(), kIconId));
  ASSERT_TRUE(area.ClickBalloon(owner_.hwnd(), kIconId));
  PumpMessages();
  EXPECT_EQ(Callbacks(recorder), (Calls{{kIconId, WM_LBUTTONDBLCLK},
                                        {kIconId, WM_LBUTTONUP},
                                        {kIconId, NIN_BALLOONUSERCLICK}}));
  // WM_USER + 5, that is 0x400 + 5.
  EXPECT_EQ(NIN_BALLOONUSERCLICK, 0x405u);

  // Version 3 adds the shell's own notices after the mouse messages.
  data.uVersion = NOTIFYICON_VERSION;
  // The version belongs to the icon and changes the form of its later callbacks, so no new add is
  // needed.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &data));
  recorder.Clear();
  area.RightClick(owner_.hwnd(), kIconId);
  area.LeftClick(owner_.hwnd(), kIconId);
  PumpMessages();
  EXPECT_EQ(Callbacks(recorder),
            (Calls{{kIconId, WM_RBUTTONDOWN}, {kIconId, WM_RBUTTONUP}, {kIconId, WM_CONTEXTMENU},
                   {kIconId, WM_LBUTTONDOWN}, {kIconId, WM_LBUTTONUP}, {kIconId, NIN_SELECT}}));

  // Version 4: the message and the id share lParam.
  data.uVersion = NOTIFYICON_VERSION_4;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &data));
  recorder.Clear();
  area.ClickBalloon(owner_.hwnd(), kIconId);
  PumpMessages();
  ASSERT_EQ(Callbacks(recorder).size(), 1u);
  // The low word is the message and the high word the id: 0x405 and 106 (0x6A) make 0x006A0405.
  EXPECT_EQ(Callbacks(recorder)[0].second, MAKELPARAM(NIN_BALLOONUSERCLICK, kIconId));

  // Without a callback message nothing is sent; a click on another id reaches nobody.
  NOTIFYICONDATAW silent = Record(owner_.hwnd(), NIF_ICON, Icon(Qt::blue), u"");
  // The record does hold kCallback, but without NIF_MESSAGE the icon gets no callback message. Id
  // 8 is not added at all, so clicking it reports false.
  silent.uID = 7;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &silent));
  recorder.Clear();
  area.RightClick(owner_.hwnd(), 7);
  EXPECT_FALSE(area.RightClick(owner_.hwnd(), 8));
  PumpMessages();
  EXPECT_TRUE(Callbacks(recorder).empty());
}

TEST_F(UiNotifyIcon, BalloonAndHiddenState) {
  ScopedNotificationArea area;
  NOTIFYICONDATAW data = Record(owner_.hwnd(), NIF_MESSAGE | NIF_ICON | NIF_TIP, Icon(Qt::red),
                                u"Guest");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  MessageRecorder recorder(owner_.hwnd(), {kCallback});
  // NIF_INFO alone turns the modify into a balloon request; the flags for tip, icon and callback
  // are dropped and those stay as added.
  data.uFlags = NIF_INFO;
  std::u16string text = u"Connection ended";
  std::copy(text.begin(), text.end(), data.szInfo);
  std::u16string title = u"Guest";
  std::copy(title.begin(), title.end(), data.szInfoTitle);
  data.dwInfoFlags = NIIF_WARNING;
  data.uTimeout = 5000;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  auto shown = area.Find(owner_.hwnd(), kIconId);
  EXPECT_EQ(shown->balloonsShown, 1);
  EXPECT_EQ(shown->balloonText, text);
  EXPECT_EQ(shown->balloonTitle, title);
  PumpMessages();
  ASSERT_EQ(Callbacks(recorder).size(), 1u);
  // The icon is still at version 0, so lParam is the bare message, without the id in its high
  // word.
  EXPECT_EQ(Callbacks(recorder)[0].second, static_cast<LPARAM>(NIN_BALLOONSHOW));

  data.uFlags = NIF_STATE;
  data.dwState = NIS_HIDDEN;
  // The mask names the state bits to change. It stays set for the next request, where dwState 0
  // therefore clears the hidden bit and shows the icon again.
  data.dwStateMask = NIS_HIDDEN;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  EXPECT_FALSE(area.Find(owner_.hwnd(), kIconId)->visible);
  data.dwState = 0;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  EXPECT_TRUE(area.Find(owner_.hwnd(), kIconId)->visible);
  EXPECT_EQ(area.Find(owner_.hwnd(), kIconId)->balloonsShown, 1);  // not shown again
}

TEST_F(UiNotifyIcon, IconsGoWithTheirOwnerAndWithTheArea) {
  ScopedNotificationArea area;
  {
    // Destroying this window at the end of the block must remove its icon without a NIM_DELETE.
    TestWindow other;
    NOTIFYICONDATAW data = Record(other.hwnd(), NIF_ICON, Icon(Qt::red), u"");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    EXPECT_EQ(area.Icons().size(), 1u);
  }
  EXPECT_TRUE(area.Icons().empty());

  NOTIFYICONDATAW data = Record(owner_.hwnd(), NIF_ICON | NIF_TIP, Icon(Qt::red), u"Guest");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  area.SetPresent(false);
  // The next request finds the area gone, and the icons with it.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
  EXPECT_TRUE(area.Icons().empty());
  area.SetPresent(true);
  // The program adds it again, as it does when told the area is back.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
  // The id is free again because the earlier icon went with the area; otherwise this would fail as
  // already existing.
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  EXPECT_EQ(area.Find(owner_.hwnd(), kIconId)->tip, u"Guest");
}

// Tests of the watch on the area run on a held tick count. It is released after the base TearDown,
// whose last pump therefore still runs on the held time.
class UiNotificationAreaWatch : public UiNotifyIcon {
 protected:
  void SetUp() override {
    UiNotifyIcon::SetUp();
    pgr::sys::SetTickForTest(100000);
  }
  void TearDown() override {
    UiNotifyIcon::TearDown();
    pgr::sys::ReleaseTickForTest();
  }
  // One poll period passes and the queue runs.
  void Poll() {
    pgr::sys::AdvanceTickForTest(kNotificationAreaPollMilliseconds);
    PumpMessages();
    PumpMessages();  // the posts the poll made
  }
};

TEST_F(UiNotificationAreaWatch, ReturnIsSignalledOncePerReturn) {
  ScopedNotificationArea area;
  TestWindow other;
  TestWindow bystander;
  ASSERT_TRUE(WatchNotificationArea(owner_.hwnd(), kAreaBack));
  ASSERT_TRUE(WatchNotificationArea(other.hwnd(), kAreaBack + 1));
  MessageRecorder mine(owner_.hwnd(), {kAreaBack});
  MessageRecorder theirs(other.hwnd(), {kAreaBack + 1});
  // This window did not ask to be told, so its count staying at zero shows that the notice goes to
  // watchers and is not broadcast.
  MessageRecorder nobody(bystander.hwnd(), {kAreaBack});
  NOTIFYICONDATAW data = Record(owner_.hwnd(), NIF_ICON, Icon(Qt::red), u"");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));

  Poll();  // there all along: nothing to tell
  EXPECT_EQ(mine.Count(kAreaBack), 0);
  area.SetPresent(false);
  Poll();
  EXPECT_TRUE(area.Icons().empty());  // gone with the area
  Poll();
  EXPECT_EQ(mine.Count(kAreaBack), 0);
  area.SetPresent(true);
  // One millisecond short of the period must do nothing; the single millisecond added next
  // completes it and triggers the poll.
  pgr::sys::AdvanceTickForTest(kNotificationAreaPollMilliseconds - 1);
  PumpMessages();
  EXPECT_EQ(mine.Count(kAreaBack), 0);  // not before the poll
  pgr::sys::AdvanceTickForTest(1);
  PumpMessages();
  PumpMessages();
  EXPECT_EQ(mine.Count(kAreaBack), 1);
  EXPECT_EQ(theirs.Count(kAreaBack + 1), 1);
  for (int i = 0; i < 5; ++i) Poll();
  EXPECT_EQ(mine.Count(kAreaBack), 1);  // once per return

  // A second return is told again; a window that stopped watching is not.
  ASSERT_TRUE(UnwatchNotificationArea(other.hwnd()));
  // The first call took the window off the list, so the second finds nothing.
  EXPECT_FALSE(UnwatchNotificationArea(other.hwnd()));
  area.SetPresent(false);
  Poll();
  area.SetPresent(true);
  Poll();
  EXPECT_EQ(mine.Count(kAreaBack), 2);
  EXPECT_EQ(theirs.Count(kAreaBack + 1), 1);
  EXPECT_EQ(nobody.Count(kAreaBack), 0);
  ASSERT_TRUE(UnwatchNotificationArea(owner_.hwnd()));
}

TEST_F(UiNotificationAreaWatch, AreaMissingAtTheStartIsToldWhenItComes) {
  ScopedNotificationArea area(false);
  MessageRecorder mine(owner_.hwnd(), {kAreaBack});
  {
    // This watcher is destroyed before the first poll, so the polls that follow have to do without
    // it.
    TestWindow gone;
    ASSERT_TRUE(WatchNotificationArea(gone.hwnd(), kAreaBack));
  }
  ASSERT_TRUE(WatchNotificationArea(owner_.hwnd(), kAreaBack));
  // Watching again only changes the message.
  ASSERT_TRUE(WatchNotificationArea(owner_.hwnd(), kAreaBack));
  Poll();
  EXPECT_EQ(mine.Count(kAreaBack), 0);
  area.SetPresent(true);
  Poll();
  // The owner registered twice, and two entries would have given a count of 2.
  EXPECT_EQ(mine.Count(kAreaBack), 1);
  EXPECT_FALSE(WatchNotificationArea(nullptr, kAreaBack));
  {
    // A destroyed watcher left the list by itself: unwatching it finds nothing.
    TestWindow watcher;
    const HWND hwnd = watcher.hwnd();
    ASSERT_TRUE(WatchNotificationArea(hwnd, kAreaBack));
    DestroyWindow(hwnd);
    EXPECT_FALSE(UnwatchNotificationArea(hwnd));
  }
  ASSERT_TRUE(UnwatchNotificationArea(owner_.hwnd()));
}

}  // namespace
}  // namespace pgr::ui
