#pragma once
// The Connection Status window: the control's own modeless window that shows the state of
// the current connection and acts on it. Its General page shows the session state, how
// long the session runs, whether remote control and chat run, and offers Disconnect, the
// Connection Properties sheet, chat start and stop and saving the communication log; its
// Session administration page shows how many Guests the Host serves and lets a Guest that
// administers them suspend or resume further connections, disconnect the others and take
// over keyboard and mouse. Everything it shows follows the control's UI events; no button
// changes the window itself.
//
// The window is reference counted: it holds one reference from its start to its final
// message and its General page another, so the object outlives both windows; it holds a
// reference on the control meanwhile. The engine's session-status call shows a status
// through the same object (ShowSessionStatus).
//
// GUI thread only (the control's window thread).

#include <cstdint>

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"
#include "products/control/ui/language_window.h"
#include "products/control/ui/tab_view.h"

namespace pgr::ui {
struct ResDialog;
}

namespace QRavix::UI {

class BuiltInUiControl;
class StatusWindow;

inline constexpr UINT IDD_STATUS_WINDOW = 248;
inline constexpr UINT IDD_STATUS_GENERAL = 249;
inline constexpr UINT IDD_STATUS_GUESTS = 250;
inline constexpr int IDC_STATUS_TABS = 276;
inline constexpr int IDC_STATUS_CLOSE = 413;

// The General page's controls.
inline constexpr int IDC_GENERAL_REMOTE_LABEL = 384;
inline constexpr int IDC_GENERAL_DURATION_LABEL = 385;
inline constexpr int IDC_GENERAL_SAVE_LOG = 387;
inline constexpr int IDC_GENERAL_CHAT = 388;
inline constexpr int IDC_GENERAL_GROUP = 389;
inline constexpr int IDC_GENERAL_PROPERTIES = 390;
inline constexpr int IDC_GENERAL_STATE = 391;
inline constexpr int IDC_GENERAL_STATE_LABEL = 392;
inline constexpr int IDC_GENERAL_CHAT_LABEL = 393;
inline constexpr int IDC_GENERAL_DURATION = 394;
inline constexpr int IDC_GENERAL_REMOTE = 395;
inline constexpr int IDC_GENERAL_CHAT_STATE = 396;
inline constexpr int IDC_GENERAL_DISCONNECT = 397;

// The Session administration page's controls.
inline constexpr int IDC_GUESTS_RESUME = 209;
inline constexpr int IDC_GUESTS_GROUP = 370;
inline constexpr int IDC_GUESTS_SUSPEND_GROUP = 371;
inline constexpr int IDC_GUESTS_CONTROL_GROUP = 372;
inline constexpr int IDC_GUESTS_SOLO_GROUP = 373;
inline constexpr int IDC_GUESTS_COUNT_LABEL = 383;
inline constexpr int IDC_GUESTS_COUNT = 384;
inline constexpr int IDC_GUESTS_SUSPEND_TEXT = 385;
inline constexpr int IDC_GUESTS_SUSPEND = 386;
inline constexpr int IDC_GUESTS_SOLO = 387;
inline constexpr int IDC_GUESTS_TAKE_CONTROL = 388;
inline constexpr int IDC_GUESTS_SOLO_TEXT = 390;
inline constexpr int IDC_GUESTS_CONTROL_TEXT = 391;

// The three templates (their texts are placeholders).
const pgr::ui::ResDialog& StatusWindowTemplate();
const pgr::ui::ResDialog& StatusGeneralTemplate();
const pgr::ui::ResDialog& StatusGuestsTemplate();

// Session states 5, 6 and 7: the session runs.
bool IsActiveSessionState(LONG state);

// The General page: state, duration, remote desktop and chat, and the session's buttons.
class StatusGeneralPage final : public LanguageWindowBase, public TabPage {
 public:
  explicit StatusGeneralPage(StatusWindow& window);

  bool Create(HWND parent, TabView* view, int index) override;
  bool Active() const { return active_; }
  bool TimerRunning() const { return timer_ != 0; }

  void OnSessionChanged(LONG oldState, LONG newState) override;
  void OnChatChanged(LONG oldState, LONG newState) override;
  void OnLanguageChanged(StringTable& table) override;
  void OnFinalMessage(HWND) override;

  void SetActive();
  void UpdateStatusTexts();
  void UpdateChatState();
  void UpdateDuration();

  BEGIN_MSG_MAP(StatusGeneralPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_SETTEXT, OnTabPageSetText)
    COMMAND_ID_HANDLER(IDC_GENERAL_CHAT, OnChat)
    COMMAND_ID_HANDLER(IDC_GENERAL_DISCONNECT, OnDisconnect)
    COMMAND_ID_HANDLER(IDC_GENERAL_PROPERTIES, OnProperties)
    COMMAND_ID_HANDLER(IDC_GENERAL_SAVE_LOG, OnSaveLog)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnChat(WORD, WORD, HWND, BOOL&);
  LRESULT OnDisconnect(WORD, WORD, HWND, BOOL&);
  LRESULT OnProperties(WORD, WORD, HWND, BOOL&);
  LRESULT OnSaveLog(WORD, WORD, HWND, BOOL&);
  void StopTimer();
  void Say(UINT textId);

  StatusWindow& window_;
  UINT_PTR timer_ = 0;
  LONG sessionState_ = 0;
  LONG chatState_ = 0;
  bool active_ = false;
  bool holdsWindow_ = false;
};

// The Session administration page: the Guests on a Host that serves several.
class StatusGuestsPage final : public LanguageWindowBase, public TabPage {
 public:
  explicit StatusGuestsPage(StatusWindow& window);

  bool Create(HWND parent, TabView* view, int index) override;
  bool Active() const { return active_; }
  void Refresh();

  void OnSessionChanged(LONG oldState, LONG newState) override;
  void OnHostMultiGuestInfo(LONG event, LONG guests, LONG error) override;

  BEGIN_MSG_MAP(StatusGuestsPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_SETTEXT, OnTabPageSetText)
    COMMAND_ID_HANDLER(IDC_GUESTS_SOLO, OnButton)
    COMMAND_ID_HANDLER(IDC_GUESTS_RESUME, OnButton)
    COMMAND_ID_HANDLER(IDC_GUESTS_SUSPEND, OnButton)
    COMMAND_ID_HANDLER(IDC_GUESTS_TAKE_CONTROL, OnButton)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnButton(WORD, WORD id, HWND, BOOL&);

  StatusWindow& window_;
  bool active_ = false;
};

class StatusWindow : public LanguageWindowBase {
 public:
  // Without a built-in interface and control the object only shows session statuses.
  explicit StatusWindow(SubscriberU_Dlg* ui = nullptr, BuiltInUiControl* control = nullptr);
  ~StatusWindow() override;
  StatusWindow(const StatusWindow&) = delete;
  StatusWindow& operator=(const StatusWindow&) = delete;

  // Makes and shows the window over the control's window (none when the control has
  // none); null when it could not be made (the object is gone then).
  static StatusWindow* Show(SubscriberU_Dlg& ui, BuiltInUiControl& control);

  // The count starts at 0; the last Release deletes the object.
  virtual void AddRef();
  virtual void Release();
  // A session status the engine reports: raised as OnErrorMsg on the control's chain.
  virtual void ShowSessionStatus(std::uint32_t number, const WCHAR* text, std::int16_t flag);

  SubscriberU_Dlg* Ui() const { return ui_; }
  BuiltInUiControl* Control() const { return control_; }
  SubscriberSet& PageSet() { return pages_; }
  HWND Handle() const { return m_hWnd; }
  TabView& Tabs() { return tabs_; }
  StatusGeneralPage& General() { return general_; }
  StatusGuestsPage& Guests() { return guests_; }

  // Every UI event goes on to the pages at once.
#define QRAVIX_STATUS_FORWARD_(Name, Params, Args) \
  void Name Params override { pages_.Name Args; }
  QRAVIX_UI_SUBSCRIBER_OPS(QRAVIX_STATUS_FORWARD_)
#undef QRAVIX_STATUS_FORWARD_

  void OnFinalMessage(HWND) override;

  BEGIN_MSG_MAP(StatusWindow)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    COMMAND_ID_HANDLER(IDC_STATUS_CLOSE, OnCloseButton)
    COMMAND_ID_HANDLER(IDCANCEL, OnCloseButton)
    REFLECT_NOTIFICATIONS()
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCloseButton(WORD, WORD, HWND, BOOL&);

  LONG refs_ = 0;
  SubscriberU_Dlg* ui_;
  BuiltInUiControl* control_;
  bool controlHeld_ = false;
  HWND ownerWindow_ = nullptr;
  SubscriberSet pages_;
  TabView tabs_;
  StatusGeneralPage general_;
  StatusGuestsPage guests_;
};

}  // namespace QRavix::UI
