// The message recorder tests of every library use.

#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/window.h"
#include "message_test_window.h"

namespace pgr::ui {
namespace {

using pgr::ui::test::TestWindow;
using pgr::ui::testing::MessageRecorder;

TEST(UiMessageRecorder, RecordsParametersResultsAndOrderAcrossWindows) {
  TestWindow a;
  TestWindow b;
  // a's handler sends to b: b's message completes first and is recorded first.
  a.OnMessage([&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_APP) return std::nullopt;
    return SendMessageW(b.hwnd(), WM_APP + 1, w, 5) + 1;
  });
  b.OnMessage([](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (m != WM_APP + 1) return std::nullopt;
    return static_cast<LRESULT>(w) * l;
  });
  MessageRecorder ra(a.hwnd());
  MessageRecorder rb(b.hwnd(), [](UINT m) { return m >= WM_APP; });
  EXPECT_EQ(SendMessageW(a.hwnd(), WM_APP, 3, 9), 16);
  SendMessageW(b.hwnd(), WM_NULL, 0, 0);  // filtered out
  ASSERT_EQ(ra.Count(WM_APP), 1);
  ASSERT_EQ(rb.Sequence(), std::vector<UINT>{WM_APP + 1});
  const auto* outer = ra.Find(WM_APP);
  const auto* inner = rb.Find(WM_APP + 1);
  ASSERT_TRUE(outer && inner);
  EXPECT_EQ(outer->wParam, 3u);
  EXPECT_EQ(outer->lParam, 9);
  EXPECT_EQ(outer->result, 16);
  EXPECT_EQ(inner->result, 15);
  EXPECT_LT(inner->order, outer->order);
  EXPECT_EQ(ra.Find(WM_APP, 1), nullptr);
}

TEST(UiMessageRecorder, RecordsOnlyWhileItLivesAndOutlivesItsWindowSafely) {
  TestWindow a;
  {
    MessageRecorder r(a.hwnd(), {WM_APP});
    SendMessageW(a.hwnd(), WM_APP, 0, 0);
    EXPECT_EQ(r.Count(WM_APP), 1);
  }
  SendMessageW(a.hwnd(), WM_APP, 0, 0);  // the removed recorder must not be called
  auto late = std::make_unique<MessageRecorder>(a.hwnd(), std::initializer_list<UINT>{WM_DESTROY});
  DestroyWindow(a.hwnd());
  EXPECT_EQ(late->Count(WM_DESTROY), 1);
  late.reset();  // after its window: nothing to remove
}

}  // namespace
}  // namespace pgr::ui
