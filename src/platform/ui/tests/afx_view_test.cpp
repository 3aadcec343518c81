// Views in a frame: creation by class name, activation order, layout and painting.

#include <gtest/gtest.h>

#include <QTest>

#include <string>
#include <vector>

#include "platform/ui/afx_view.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_qt.h"

namespace {

// Every view's activation calls, in order, across views.
std::vector<std::string>& ViewLog() {
  // A function-local static is built on first use and then lives as long as the process, so
  // entries outlast a test. SetUp empties it for that reason.
  static std::vector<std::string> log;
  return log;
}

// The tests create this view by class name and read its public counters directly. The
// dynamic-creation macros are what let the frame build one from the string "CLoggingView".
class CLoggingView : public CView {
  DECLARE_DYNCREATE(CLoggingView)

 public:
  std::string name = "?";
  int draws = 0;
  int initialUpdates = 0;
  // Static because it is read after a view has been deleted, when a count held in the object could
  // no longer be reached.
  static int destroyed;

  ~CLoggingView() override { ++destroyed; }

  // Logs before calling the base, so the order of entries is the order in which the frame told the
  // views.
  void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView) override {
    // The cast is unchecked. It holds because the views activated in these tests are all
    // CLoggingView objects; null stands for "no view" and is spelled out.
    auto nameOf = [](CView* v) {
      return v == nullptr ? std::string("null") : static_cast<CLoggingView*>(v)->name;
    };
    ViewLog().push_back(name + (activate ? " on" : " off") + " (new " + nameOf(activateView) +
                        ", old " + nameOf(deactiveView) + ")");
    CView::OnActivateView(activate, activateView, deactiveView);
  }
  void OnDraw(CDC* dc) override {
    ++draws;
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, RGB(10, 120, 200));
  }
  void OnInitialUpdate() override {
    ++initialUpdates;
    CView::OnInitialUpdate();
  }
};
int CLoggingView::destroyed = 0;

// Defines the run-time class object that a lookup by name finds, with CView recorded as its base.
IMPLEMENT_DYNCREATE(CLoggingView, CView)

class UiAfxView : public ::testing::Test {
 protected:
  // The log and the destruction count are shared by the whole process, so both start afresh here
  // before the frame window is made.
  void SetUp() override {
    ViewLog().clear();
    CLoggingView::destroyed = 0;
    ASSERT_TRUE(frame_.Create(nullptr, u"Frame", 0, CRect(40, 40, 440, 340), nullptr, 0));
  }
  // The name is set once creation has returned, so anything logged during creation would carry
  // "?". A failed creation comes back as null for the caller to assert on.
  CLoggingView* MakeView(const char* name, UINT id) {
    auto* view = static_cast<CLoggingView*>(frame_.CreateView("CLoggingView", id));
    if (view != nullptr) view->name = name;
    return view;
  }
  CFrameWnd frame_;
};

TEST_F(UiAfxView, ActivationTellsTheOldViewFirstThenTheNewOne) {
  CLoggingView* a = MakeView("a", AFX_IDW_PANE_FIRST);
  CLoggingView* b = MakeView("b", AFX_IDW_PANE_FIRST + 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  frame_.SetActiveView(a);
  frame_.SetActiveView(b);
  frame_.SetActiveView(b);  // already active: nobody is told
  frame_.SetActiveView(nullptr);
  // Four calls give four entries: the switch from a to b produces two, one for each side, and both
  // carry the same new/old pair. The repeated activation of b adds nothing.
  EXPECT_EQ((std::vector<std::string>{"a on (new a, old null)", "a off (new b, old a)",
                                      "b on (new b, old a)", "b off (new null, old b)"}),
            ViewLog());
  EXPECT_EQ(nullptr, frame_.GetActiveView());
  frame_.SetActiveView(a, FALSE);
  EXPECT_EQ(a, frame_.GetActiveView());
  EXPECT_EQ(4u, ViewLog().size());  // without notification
}

TEST_F(UiAfxView, ClassNameThatIsNoCreatableViewMakesNothing) {
  EXPECT_EQ(nullptr, frame_.CreateView("CFrameWnd"));
  EXPECT_EQ(nullptr, frame_.CreateView("NoSuchClass"));
  EXPECT_EQ(nullptr, frame_.CreateView(static_cast<const CRuntimeClass*>(nullptr)));
  // Beyond the null results, the frame must have no child window left over from a failed attempt.
  EXPECT_EQ(nullptr, ::GetWindow(frame_.m_hWnd, GW_CHILD));
}

TEST_F(UiAfxView, ActiveViewFillsTheClientAreaAndFollowsResizes) {
  CLoggingView* a = MakeView("a", AFX_IDW_PANE_FIRST);
  ASSERT_NE(a, nullptr);
  frame_.InitialUpdateFrame(TRUE);
  EXPECT_EQ(1, a->initialUpdates);
  EXPECT_EQ(a, frame_.GetActiveView());
  frame_.MoveWindow(40, 40, 520, 410);
  CRect client;
  frame_.GetClientRect(&client);
  CRect view;
  a->GetWindowRect(&view);
  // GetWindowRect answers in screen coordinates while the client rectangle starts at 0,0, so the
  // view's rectangle has to be converted before the two can be compared.
  frame_.ScreenToClient(&view);
  EXPECT_EQ(client, view);
}

TEST_F(UiAfxView, PaintDrawsThroughOnDraw) {
  CLoggingView* a = MakeView("a", AFX_IDW_PANE_FIRST);
  ASSERT_NE(a, nullptr);
  frame_.InitialUpdateFrame(TRUE);
  const QImage picture = pgr::ui::WidgetOf(a->m_hWnd)->grab().toImage();
  EXPECT_GT(a->draws, 0);
  EXPECT_EQ(qRgb(10, 120, 200), picture.pixel(picture.width() / 2, picture.height() / 2));
}

TEST_F(UiAfxView, ViewsMadeByTheFrameGoWithItsWindowAndLeaveNoActiveView) {
  CLoggingView* a = MakeView("a", AFX_IDW_PANE_FIRST);
  ASSERT_NE(a, nullptr);
  frame_.SetActiveView(a);
  // From here on the pointer a dangles, so the checks use the static count and the frame's own
  // state.
  a->DestroyWindow();  // deletes the view
  EXPECT_EQ(1, CLoggingView::destroyed);
  EXPECT_EQ(nullptr, frame_.GetActiveView());
  MakeView("b", AFX_IDW_PANE_FIRST);
  frame_.DestroyWindow();
  EXPECT_EQ(2, CLoggingView::destroyed);
}

TEST_F(UiAfxView, ViewOwnedByTheCallerIsNotDeletedByItsWindow) {
  // This view lives on the stack, so a delete by its window would be undefined behaviour. The
  // count is still 0 at the check because the destructor runs at the end of the test.
  CLoggingView own;
  own.name = "own";
  ASSERT_TRUE(own.Create(nullptr, nullptr, WS_VISIBLE, CRect(0, 0, 50, 50), &frame_, 7));
  EXPECT_EQ(&frame_, own.GetParentFrame());
  frame_.SetActiveView(&own);
  own.DestroyWindow();
  EXPECT_EQ(0, CLoggingView::destroyed);
  EXPECT_EQ(nullptr, frame_.GetActiveView());
}

}  // namespace
