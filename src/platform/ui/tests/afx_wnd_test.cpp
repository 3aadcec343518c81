// CWnd objects and their windows: message-map precedence (the most derived entry handles
// and stops, the base table is reached, then the window's default), handlers reaching the
// default, command and notification routing, temporary and permanent wrappers, and run-time
// classes with creation by name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/ui/afx_wnd.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

// Numbers from WM_APP upwards are left to applications, so the system does not send these by
// itself and an entry in a log comes from the test's own send.
constexpr UINT kPing = WM_APP + 1;     // mapped in both classes
constexpr UINT kPong = WM_APP + 2;     // mapped in the base class only
constexpr UINT kUnmapped = WM_APP + 3;  // mapped nowhere
constexpr UINT kNotifyCode = 0xFFFFFF00u;

// What the window's own (class) procedure saw: the default the objects fall back to.
std::vector<UINT>* g_defaultSaw = nullptr;

// Records first and answers second, so the message answered here is logged as well. DefWindowProcW
// would return 0 for it; 77 therefore proves that the answer came through this procedure.
LRESULT RecordingDefaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_defaultSaw) g_defaultSaw->push_back(message);
  if (message == kUnmapped) return 77;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

constexpr const WCHAR* kRecordingClass = u"AfxTestRecording";

void RegisterRecordingClass() {
  // Registering the same class name twice fails, so the static initialiser does it once per
  // process and later calls check the stored result.
  static const bool done = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &RecordingDefaultProc;
    wc.lpszClassName = kRecordingClass;
    return RegisterClassExW(&wc) != 0;
  }();
  // A fatal assertion leaves just this function, not the test that called it; the caller goes on
  // and fails at its own window creation.
  ASSERT_TRUE(done);
}

// Each handler writes its own text and the message handlers return different numbers, so a test
// can tell which one ran from either. The log is shared with the derived class, which keeps the
// entries of both in one order.
class BaseWnd : public CWnd {
 public:
  std::vector<std::string> log;

 protected:
  LRESULT OnPing(WPARAM, LPARAM) {
    log.push_back("base ping");
    return 1;
  }
  LRESULT OnPong(WPARAM wParam, LPARAM) {
    log.push_back("base pong " + std::to_string(wParam));
    return 2;
  }
  void OnTen() { log.push_back("base ten"); }
  void OnRange(UINT id) { log.push_back("range " + std::to_string(id)); }
  void OnSize(UINT type, int cx, int cy) {
    log.push_back("size " + std::to_string(type) + " " + std::to_string(cx) + "x" + std::to_string(cy));
    // A handler in the map ends the routing, so the window's default sees WM_SIZE only because of
    // this call.
    CWnd::OnSize(type, cx, cy);  // to the default
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseWnd, CWnd)
  ON_MESSAGE(kPing, OnPing)
  ON_MESSAGE(kPong, OnPong)
  ON_COMMAND(10, OnTen)
  ON_COMMAND_RANGE(20, 29, OnRange)
  ON_WM_SIZE()
END_MESSAGE_MAP()

class DerivedWnd : public BaseWnd {
 public:
  int creates = 0;

 protected:
  LRESULT OnDerivedPing(WPARAM, LPARAM) {
    log.push_back("derived ping");
    return 3;
  }
  LRESULT OnSecondPing(WPARAM, LPARAM) {
    log.push_back("second ping");
    return 4;
  }
  void OnDerivedTen() { log.push_back("derived ten"); }
  void OnClicked() { log.push_back("clicked 30"); }
  // The answer travels through the result pointer, since the handler itself returns nothing;
  // SendMessageW then gives 5 to the sender.
  void OnClick(NMHDR* header, LRESULT* result) {
    log.push_back("notify " + std::to_string(header->idFrom));
    *result = 5;
  }
  // The suffix is added only when both pointers arrived, so the log also proves that the raw
  // handles were turned into objects. The brush is a stock object and needs no deletion.
  HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind) {
    log.push_back("ctlcolor " + std::to_string(kind) + (dc && control ? " dc+control" : ""));
    return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  }
  // The count tells whether WM_CREATE reached the object, which depends on the object being tied
  // to the window before creation ends.
  int OnCreate(LPCREATESTRUCT create) {
    ++creates;
    return CWnd::OnCreate(create);
  }
  DECLARE_MESSAGE_MAP()
};

// The search goes through this table from top to bottom and then moves to BaseWnd's. Ping and
// command 10 appear in both, so the entries here hide the base ones; pong, the range and the size
// entry are found one level up.
BEGIN_MESSAGE_MAP(DerivedWnd, BaseWnd)
  ON_MESSAGE(kPing, OnDerivedPing)
  ON_MESSAGE(kPing, OnSecondPing)  // never reached: the first entry stops the search
  ON_COMMAND(10, OnDerivedTen)
  ON_BN_CLICKED(30, OnClicked)
  ON_NOTIFY(kNotifyCode, 40, OnClick)
  ON_WM_CREATE()
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

class UiAfxMessageMap : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterRecordingClass();
    // Set before the window is made, because the class procedure runs during creation already.
    g_defaultSaw = &defaultSaw_;
    // A class with its own procedure: the object takes the window over after creation
    // and that procedure becomes the default.
    ASSERT_TRUE(wnd_.CreateEx(0, kRecordingClass, u"map", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                              nullptr, nullptr));
    // Drops what creation recorded, so a test sees its own messages alone.
    defaultSaw_.clear();
  }
  // The order matters: destroying the window and pumping the queue can still call the recording
  // procedure, so the pointer is cleared last. Left set, it would point into a dead fixture when a
  // later test makes a window of this class.
  void TearDown() override {
    wnd_.DestroyWindow();
    pgr::ui::PumpMessages();
    g_defaultSaw = nullptr;
  }
  // Looks for a message anywhere in the record, since the default may have seen others around it.
  bool DefaultSaw(UINT message) const {
    for (UINT m : defaultSaw_) {
      if (m == message) return true;
    }
    return false;
  }
  std::vector<UINT> defaultSaw_;
  DerivedWnd wnd_;
};

// One row of the routing table: what is sent, the answer expected, the handlers' log, and whether
// the window's default should see the message.
struct RouteCase {
  const char* what;
  UINT message;
  WPARAM wParam;
  LRESULT result;
  std::vector<std::string> log;  // what the handlers saw
  bool reachesDefault;
};

TEST_F(UiAfxMessageMap, FirstEntryOfTheMostDerivedMapHandlesElseBaseElseDefault) {
  // For commands the result is 1 when a handler took it and 0 when the default did. MAKEWPARAM(25,
  // 0) puts id 25 in the low word, which falls within 20 to 29, so OnRange receives 25.
  const std::vector<RouteCase> cases = {
      {"derived entry wins and stops", kPing, 0, 3, {"derived ping"}, false},
      {"base table reached", kPong, 9, 2, {"base pong 9"}, false},
      {"default reached", kUnmapped, 0, 77, {}, true},
      {"derived command entry", WM_COMMAND, MAKEWPARAM(10, 0), 1, {"derived ten"}, false},
      {"accelerator command (code 1) routes as a command", WM_COMMAND, MAKEWPARAM(10, 1), 1,
       {"derived ten"}, false},
      {"base command range", WM_COMMAND, MAKEWPARAM(25, 0), 1, {"range 25"}, false},
      {"command nobody maps", WM_COMMAND, MAKEWPARAM(99, 0), 0, {}, true},
  };
  for (const RouteCase& c : cases) {
    // Both records are emptied for each row, otherwise an earlier row's entries would satisfy or
    // spoil the checks.
    wnd_.log.clear();
    defaultSaw_.clear();
    EXPECT_EQ(SendMessageW(wnd_.m_hWnd, c.message, c.wParam, 0), c.result) << c.what;
    EXPECT_EQ(wnd_.log, c.log) << c.what;
    EXPECT_EQ(DefaultSaw(c.message), c.reachesDefault) << c.what;
  }
}

TEST_F(UiAfxMessageMap, ControlNotificationsRouteByCodeAndId) {
  // For a child window the menu argument carries the control id, here 30. The class need not be a
  // real button, because the test sends the notifications itself.
  const HWND button = CreateWindowExW(0, kRecordingClass, u"", WS_CHILD, 0, 0, 10, 10, wnd_.m_hWnd,
                                      reinterpret_cast<HMENU>(30), nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  // BN_CLICKED (0) from control 30 reaches ON_BN_CLICKED; another code from it does not.
  SendMessageW(wnd_.m_hWnd, WM_COMMAND, MAKEWPARAM(30, 0), reinterpret_cast<LPARAM>(button));
  SendMessageW(wnd_.m_hWnd, WM_COMMAND, MAKEWPARAM(30, 6), reinterpret_cast<LPARAM>(button));
  EXPECT_EQ(wnd_.log, std::vector<std::string>{"clicked 30"});

  NMHDR header{button, 40, kNotifyCode};
  // The 5 is what OnClick stored through its result pointer. The id stands in both wParam and the
  // header, and the two agree here as they do in the second send.
  EXPECT_EQ(SendMessageW(wnd_.m_hWnd, WM_NOTIFY, 40, reinterpret_cast<LPARAM>(&header)), 5);
  header.idFrom = 41;  // an id nobody maps goes to the default
  defaultSaw_.clear();
  EXPECT_EQ(SendMessageW(wnd_.m_hWnd, WM_NOTIFY, 41, reinterpret_cast<LPARAM>(&header)), 0);
  EXPECT_TRUE(DefaultSaw(WM_NOTIFY));
  // The log still holds the click from above, so the whole sequence is compared: id 40 added one
  // entry and id 41 none.
  EXPECT_EQ(wnd_.log, (std::vector<std::string>{"clicked 30", "notify 40"}));
}

TEST_F(UiAfxMessageMap, OneColourEntryServesEveryControlKind) {
  const HWND control = CreateWindowExW(0, kRecordingClass, u"", WS_CHILD, 0, 0, 10, 10, wnd_.m_hWnd,
                                       reinterpret_cast<HMENU>(31), nullptr, nullptr);
  const HDC dc = GetDC(control);
  // The kind is the message's distance from WM_CTLCOLORMSGBOX, 0x0132: static is 0x0138 and gives
  // 6, edit 0x0133 gives 1, button 0x0135 gives 3. The handles stay the same in all three sends.
  for (UINT message : {WM_CTLCOLORSTATIC, WM_CTLCOLOREDIT, WM_CTLCOLORBTN}) {
    EXPECT_EQ(SendMessageW(wnd_.m_hWnd, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)),
              reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH)));
  }
  ReleaseDC(control, dc);
  EXPECT_EQ(wnd_.log, (std::vector<std::string>{"ctlcolor 6 dc+control", "ctlcolor 1 dc+control",
                                                "ctlcolor 3 dc+control"}));
}

TEST_F(UiAfxMessageMap, TypedHandlerGetsUnpackedArgumentsAndReachesTheDefaultItself) {
  wnd_.MoveWindow(10, 10, 300, 150);
  RECT client{};
  wnd_.GetClientRect(&client);
  ASSERT_FALSE(wnd_.log.empty());
  // The client size is read back rather than worked out from 300x150, because the frame and
  // caption take a share. The last entry is used since a move may log more than one size; type 0
  // is SIZE_RESTORED.
  EXPECT_EQ(wnd_.log.back(), "size 0 " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
  EXPECT_TRUE(DefaultSaw(WM_SIZE));
}

TEST(UiAfxWnd, OwnClassDeliversCreationMessagesToTheObject) {
  DerivedWnd wnd;
  // With a null class name the library supplies the window class, and the object is already tied
  // when WM_CREATE arrives, hence the one counted create.
  ASSERT_TRUE(wnd.CreateEx(0, nullptr, u"own", WS_OVERLAPPEDWINDOW, 0, 0, 100, 80, nullptr, nullptr));
  EXPECT_EQ(wnd.creates, 1);
  EXPECT_EQ(CWnd::FromHandlePermanent(wnd.m_hWnd), &wnd);
  // The handle is copied first because destruction clears m_hWnd, and the lookup below still needs
  // the old value.
  const HWND hwnd = wnd.m_hWnd;
  EXPECT_TRUE(wnd.DestroyWindow());
  EXPECT_EQ(wnd.m_hWnd, nullptr);  // the last message let the object go
  EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
}

TEST(UiAfxWnd, TemporaryWrappersForForeignWindowsPermanentForOwnedOnes) {
  RegisterRecordingClass();
  const HWND foreign = CreateWindowExW(0, kRecordingClass, u"foreign", WS_OVERLAPPEDWINDOW, 0, 0,
                                       50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(foreign), nullptr);
  // FromHandle makes a wrapper where none exists, while FromHandlePermanent just looks one up and
  // gives null for a window that no object owns.
  CWnd* temporary = CWnd::FromHandle(foreign);
  ASSERT_NE(temporary, nullptr);
  EXPECT_EQ(temporary->m_hWnd, foreign);
  EXPECT_EQ(CWnd::FromHandle(foreign), temporary);  // one wrapper per window
  EXPECT_EQ(temporary->GetWindowTextString().str(), u"foreign");

  // Attaching makes an object permanent; a second object cannot take the same window.
  CWnd owner;
  ASSERT_TRUE(owner.Attach(foreign));
  // The permanent object now takes precedence over the temporary wrapper made for the same window
  // above.
  EXPECT_EQ(CWnd::FromHandle(foreign), &owner);
  CWnd other;
  EXPECT_FALSE(other.Attach(foreign));
  // Detach breaks the tie but leaves the window alive, so the test has to destroy it by its
  // handle.
  EXPECT_EQ(owner.Detach(), foreign);
  EXPECT_EQ(CWnd::FromHandlePermanent(foreign), nullptr);

  DestroyWindow(foreign);
  EXPECT_EQ(CWnd::FromHandle(foreign), nullptr);  // a stale handle has no wrapper

  // A wrapper may end its own window: it goes with the window.
  const HWND second = CreateWindowExW(0, kRecordingClass, u"", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50,
                                      nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(CWnd::FromHandle(second)->DestroyWindow());
  EXPECT_FALSE(IsWindow(second));
  // Releases the temporary wrappers gathered by this test, so they do not carry over into the
  // next.
  AfxDeleteTempMap();
}

TEST(UiAfxWnd, AttachedObjectLetsGoWhenItsWindowIsDestroyedElsewhere) {
  RegisterRecordingClass();
  const HWND hwnd = CreateWindowExW(0, kRecordingClass, u"", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50,
                                    nullptr, nullptr, nullptr, nullptr);
  CWnd wnd;
  ASSERT_TRUE(wnd.Attach(hwnd));
  // Called with the bare handle and not through the object, so the object can learn of the end
  // from the window's messages alone.
  DestroyWindow(hwnd);
  EXPECT_EQ(wnd.m_hWnd, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
}

TEST(UiAfxWnd, SubclassedWindowKeepsItsOldProcedureForDefaultsAndGetsItBack) {
  RegisterRecordingClass();
  // This record is a local, so the global pointer has to be reset before the test returns.
  std::vector<UINT> saw;
  g_defaultSaw = &saw;
  const HWND hwnd = CreateWindowExW(0, kRecordingClass, u"", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50,
                                    nullptr, nullptr, nullptr, nullptr);
  {
    // The inner scope ends the object's life while the window lives on; the window is given back
    // before that, so no message can reach a dead object.
    DerivedWnd wnd;
    ASSERT_TRUE(wnd.SubclassWindow(hwnd));
    // The 3 comes from the derived map and the 77 on the next line from the former procedure,
    // reached because no entry matched.
    EXPECT_EQ(SendMessageW(hwnd, kPing, 0, 0), 3);
    EXPECT_EQ(SendMessageW(hwnd, kUnmapped, 0, 0), 77);
    EXPECT_EQ(wnd.UnsubclassWindow(), hwnd);
  }
  // The object is gone and the window answers with its own procedure again.
  EXPECT_TRUE(IsWindow(hwnd));
  // The earlier sends were recorded here too, so the list is emptied to show that the ping alone
  // arrives. With the map gone it is answered 0 by DefWindowProcW instead of 3.
  saw.clear();
  EXPECT_EQ(SendMessageW(hwnd, kPing, 0, 0), 0);
  EXPECT_EQ(saw, std::vector<UINT>{kPing});
  DestroyWindow(hwnd);
  g_defaultSaw = nullptr;
}

// Adds nothing but a run-time class, which is enough to be found and created by name.
class NamedWnd : public CWnd {
  DECLARE_DYNCREATE(NamedWnd)
};
IMPLEMENT_DYNCREATE(NamedWnd, CWnd)

TEST(UiAfxWnd, ClassesAreCreatedByNameAndKnowTheirBases) {
  // The object comes from the heap and belongs to the caller, who deletes it below. No window is
  // involved.
  CObject* object = CRuntimeClass::CreateObject("NamedWnd");
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(NamedWnd)));
  EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(CWnd)));
  EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(CCmdTarget)));
  EXPECT_STREQ(object->GetRuntimeClass()->m_lpszClassName, "NamedWnd");
  delete object;
  EXPECT_EQ(CRuntimeClass::CreateObject("NoSuchClass"), nullptr);
  // A class that is registered but not creatable by name.
  ASSERT_NE(CRuntimeClass::FromName("CCmdTarget"), nullptr);
  // Lookup and creation are separate steps: the class is found by name, but it offers no way to
  // make an object, so the result is null as for an unknown name.
  EXPECT_EQ(CRuntimeClass::CreateObject("CCmdTarget"), nullptr);
}

}  // namespace
