#include "products/control/ui/status_window.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "lib/base/qtl_trace.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/resource.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/time_interval.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "products/control/ui/builtin_ui.h"
#include "products/control/ui/properties_sheet.h"
#include "products/control/ui/string_table.h"
#include "products/control/ui/window_template_styles.h"

namespace QRavix::UI {
namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;
using namespace template_styles;

// UI texts of the window and its pages.
enum : UINT {
  kTextCaption = 900,
  kTextClose = 901,
  kTextGeneral = 1000,
  kTextConnection = 1001,
  kTextSessionStatus = 1002,
  kTextDuration = 1003,
  kTextDisconnect = 1004,
  kTextProperties = 1005,
  kTextStartChat = 1006,
  kTextSaveLog = 1007,
  kTextRemoteDesktop = 1008,
  kTextChat = 1009,
  kTextStopChat = 1010,
  kTextSaveFilter = 1011,
  kTextSaveTitle = 1012,
  kTextChatStartFailed = 1013,
  kTextChatStopFailed = 1014,
  kTextSaveFailed = 1015,
  kTextEnabled = 1016,
  kTextDisabled = 1017,
  kTextIdle = 1018,
  kTextConnecting = 1019,
  kTextOpening = 1020,
  kTextAuthenticating = 1021,
  kTextStarting = 1022,
  kTextRunning = 1023,
  kTextClosing = 1024,
  kTextLogEmpty = 1025,
  kTextChatRefused = 1026,
  kTextGuests = 1100,
  kTextGuestsGroup = 1101,
  kTextGuestCount = 1102,
  kTextSuspendGroup = 1103,
  kTextSuspendText = 1104,
  kTextSuspend = 1105,
  kTextResume = 1106,
  kTextSoloGroup = 1107,
  kTextSoloText = 1108,
  kTextSolo = 1109,
  kTextControlGroup = 1110,
  kTextControlText = 1111,
  kTextTakeControl = 1112,
  kTextInputFailed = 2078,
  kTextCloseFailed = 2079,
  kTextSuspendFailed = 2080,
  kTextResumeFailed = 2081,
  kTextSoloFailed = 2082,
};

constexpr LONG kSessionTypeChat = 4;
constexpr LONG kPermissionDenied = 4100;
constexpr LONG kMultiguestInputDenied = 4;
constexpr UINT_PTR kDurationTimer = 1;
constexpr UINT kDurationPeriod = 1000;
constexpr LONG kChatNone = 0, kChatStarting = 1, kChatRunning = 2;

constexpr DWORD kPage = WS_CHILD | DS_CONTROL | DS_SETFONT;
constexpr DWORD kValue = kChild | SS_RIGHT | SS_NOPREFIX;
constexpr DWORD kButton = kStop | BS_PUSHBUTTON;

const ResDialogItem kWindowItems[] = {
    {IDC_STATUS_TABS, u"SysTabControl32", nullptr, kStop, 0, 7, 7, 259, 232},
    {IDC_STATUS_CLOSE, u"Button", nullptr, kStop | BS_DEFPUSHBUTTON, 0, 215, 247, 50, 16},
};

const ResDialogItem kGeneralItems[] = {
    {IDC_GENERAL_GROUP, u"Button", nullptr, kGroup, 0, 8, 14, 241, 111},
    {IDC_GENERAL_STATE_LABEL, u"Static", nullptr, kLabel, 0, 13, 28, 142, 12},
    {IDC_GENERAL_STATE, u"Static", nullptr, kValue, 0, 167, 28, 75, 12},
    {IDC_GENERAL_DURATION_LABEL, u"Static", nullptr, kLabel, 0, 13, 42, 142, 12},
    {IDC_GENERAL_DURATION, u"Static", nullptr, kValue, 0, 102, 42, 140, 12},
    {IDC_GENERAL_REMOTE_LABEL, u"Static", nullptr, kLabel, 0, 13, 56, 142, 12},
    {IDC_GENERAL_REMOTE, u"Static", nullptr, kValue, 0, 167, 56, 75, 12},
    {IDC_GENERAL_CHAT_LABEL, u"Static", nullptr, kLabel, 0, 13, 70, 142, 12},
    {IDC_GENERAL_CHAT_STATE, u"Static", nullptr, kValue, 0, 167, 70, 75, 12},
    {IDC_GENERAL_CHAT, u"Button", nullptr, kButton, 0, 13, 81, 75, 14},
    {IDC_GENERAL_DISCONNECT, u"Button", nullptr, kButton, 0, 13, 103, 62, 14},
    {IDC_GENERAL_PROPERTIES, u"Button", nullptr, kButton, 0, 79, 103, 56, 14},
    {IDC_GENERAL_SAVE_LOG, u"Button", nullptr, kButton, 0, 139, 103, 79, 14},
};

const ResDialogItem kGuestsItems[] = {
    {IDC_GUESTS_GROUP, u"Button", nullptr, kGroup, 0, 8, 14, 241, 34},
    {IDC_GUESTS_COUNT_LABEL, u"Static", nullptr, kLabel, 0, 13, 28, 142, 12},
    {IDC_GUESTS_COUNT, u"Edit", nullptr, kField | ES_READONLY, 0, 167, 26, 75, 14},
    {IDC_GUESTS_SUSPEND_GROUP, u"Button", nullptr, kGroup, 0, 8, 51, 241, 49},
    {IDC_GUESTS_SUSPEND_TEXT, u"Static", nullptr, kLabel, 0, 13, 67, 142, 24},
    {IDC_GUESTS_SUSPEND, u"Button", nullptr, kButton, 0, 167, 61, 75, 14},
    {IDC_GUESTS_RESUME, u"Button", nullptr, kButton, 0, 167, 78, 75, 14},
    {IDC_GUESTS_SOLO_GROUP, u"Button", nullptr, kGroup, 0, 8, 103, 241, 40},
    {IDC_GUESTS_SOLO_TEXT, u"Static", nullptr, kLabel, 0, 13, 119, 142, 19},
    {IDC_GUESTS_SOLO, u"Button", nullptr, kButton, 0, 167, 118, 75, 14},
    {IDC_GUESTS_CONTROL_GROUP, u"Button", nullptr, kGroup, 0, 8, 146, 241, 49},
    {IDC_GUESTS_CONTROL_TEXT, u"Static", nullptr, kLabel, 0, 13, 164, 142, 24},
    {IDC_GUESTS_TAKE_CONTROL, u"Button", nullptr, kButton, 0, 167, 164, 75, 14},
};

const ResDialog kWindowTemplate{IDD_STATUS_WINDOW, u"",
                                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT, 0,
                                u"MS Shell Dlg", 8, 0, 0, 273, 270, kWindowItems, std::size(kWindowItems)};
const ResDialog kGeneralTemplate{IDD_STATUS_GENERAL, u"", kPage, 0, u"MS Shell Dlg", 8, 0, 0, 257, 214,
                                 kGeneralItems, std::size(kGeneralItems)};
const ResDialog kGuestsTemplate{IDD_STATUS_GUESTS, u"", kPage, 0, u"MS Shell Dlg", 8, 0, 0, 257, 214,
                                kGuestsItems, std::size(kGuestsItems)};

void Bind(CControlRecordSet& layout, int kind, int controlId, int textId) {
  CSimpleControl::AddControl(layout, kind, controlId, {textId});
}

std::u16string TextOf(UINT id) {
  std::u16string text;
  StringTable::Instance().Load(id, &text);
  return text;
}

std::u16string Decimal(long long value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

const pgr::ui::ResDialog& StatusWindowTemplate() { return kWindowTemplate; }
const pgr::ui::ResDialog& StatusGeneralTemplate() { return kGeneralTemplate; }
const pgr::ui::ResDialog& StatusGuestsTemplate() { return kGuestsTemplate; }

bool IsActiveSessionState(LONG state) { return state >= 5 && state <= 7; }

// ---- the window -----------------------------------------------------------------------------

StatusWindow::StatusWindow(SubscriberU_Dlg* ui, BuiltInUiControl* control)
    : LanguageWindowBase(IDD_STATUS_WINDOW, control != nullptr ? control->SecondRelaySet() : nullptr),
      ui_(ui),
      control_(control),
      general_(*this),
      guests_(*this) {
  SetOwner(ui);
}

StatusWindow::~StatusWindow() {
  if (ui_ != nullptr) ui_->StatusWindowGone(this);
  if (controlHeld_) control_->ReleaseControl();
}

StatusWindow* StatusWindow::Show(SubscriberU_Dlg& ui, BuiltInUiControl& control) {
  auto* window = new StatusWindow(&ui, &control);
  window->ownerWindow_ = control.ControlWindow();
  // Its own reference until the window is made: a window that cannot be made leaves the
  // object to this last Release.
  window->AddRef();
  const HWND made = window->CreateModeless(window->ownerWindow_);
  StatusWindow* shown = made != nullptr ? window : nullptr;
  window->Release();
  return shown;
}

void StatusWindow::AddRef() { ++refs_; }

void StatusWindow::Release() {
  if (--refs_ == 0) delete this;
}

void StatusWindow::ShowSessionStatus(std::uint32_t number, const WCHAR* text, std::int16_t) {
  Subscriber* root = control_ != nullptr ? control_->EventRoot() : nullptr;
  if (root == nullptr) return;
  EventParamRecord param;
  root->OnErrorMsg(static_cast<LONG>(number), text, &param);
}

LRESULT StatusWindow::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  layout.SetRoot(std::make_unique<CSimpleControl>(static_cast<int>(IDD_STATUS_WINDOW), kTextCaption));
  Bind(layout, kRecordSimple, IDC_STATUS_CLOSE, kTextClose);
  tabs_.Attach(::GetDlgItem(m_hWnd, IDC_STATUS_TABS));
  general_.Create(m_hWnd, &tabs_, 0);
  guests_.Create(m_hWnd, &tabs_, 1);
  // Tab 0 selected as a user's click would, so the General page shows.
  const HWND tabControl = tabs_.TabControl();
  SendMessageW(tabControl, TCM_SETCURSEL, 0, 0);
  NMHDR selected{tabControl, static_cast<UINT_PTR>(IDC_STATUS_TABS), TCN_SELCHANGE};
  SendMessageW(m_hWnd, WM_NOTIFY, IDC_STATUS_TABS, reinterpret_cast<LPARAM>(&selected));
  if (ui_ != nullptr) ui_->SetStatusWindowOpen(true);
  if (control_ != nullptr && !controlHeld_) {
    control_->AddRefControl();
    controlHeld_ = true;
  }
  AddRef();
  InitBase();
  return FALSE;
}

LRESULT StatusWindow::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  DestroyWindow();
  return 0;
}

LRESULT StatusWindow::OnCloseButton(WORD, WORD, HWND, BOOL&) {
  DestroyWindow();
  return 0;
}

void StatusWindow::OnFinalMessage(HWND) {
  if (ui_ != nullptr) ui_->SetStatusWindowOpen(false);
  // The operator goes on in the control's window.
  if (ownerWindow_ != nullptr && ::IsWindow(ownerWindow_)) {
    if (const HWND top = GetAncestor(ownerWindow_, GA_ROOT)) SetActiveWindow(top);
    ::SetFocus(ownerWindow_);
  }
  Release();
}

// ---- the General page -----------------------------------------------------------------------

StatusGeneralPage::StatusGeneralPage(StatusWindow& window)
    : LanguageWindowBase(IDD_STATUS_GENERAL, &window.PageSet()), window_(window) {
  SetOwner(window.Ui());
}

bool StatusGeneralPage::Create(HWND parent, TabView* view, int index) {
  const HWND window = CreateModeless(parent);
  return AddTo(view, index, window) && window != nullptr;
}

LRESULT StatusGeneralPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  layout.SetRoot(std::make_unique<CSimpleControl>(static_cast<int>(IDD_STATUS_GENERAL), kTextGeneral));
  Bind(layout, kRecordSimple, IDC_GENERAL_DISCONNECT, kTextDisconnect);
  Bind(layout, kRecordSimple, IDC_GENERAL_PROPERTIES, kTextProperties);
  Bind(layout, kRecordSimple, IDC_GENERAL_SAVE_LOG, kTextSaveLog);
  Bind(layout, kRecordSimple, IDC_GENERAL_GROUP, kTextConnection);
  Bind(layout, kRecordStatic, IDC_GENERAL_STATE_LABEL, kTextSessionStatus);
  Bind(layout, kRecordStatic, IDC_GENERAL_DURATION_LABEL, kTextDuration);
  Bind(layout, kRecordStatic, IDC_GENERAL_REMOTE_LABEL, kTextRemoteDesktop);
  Bind(layout, kRecordStatic, IDC_GENERAL_CHAT_LABEL, kTextChat);
  if (const SubscriberU_Dlg* ui = window_.Ui()) {
    sessionState_ = ui->SessionState();
    chatState_ = ui->ChatState();
  }
  window_.AddRef();
  holdsWindow_ = true;
  active_ = IsActiveSessionState(sessionState_);
  SetActive();
  InitBase();
  return FALSE;
}

void StatusGeneralPage::OnFinalMessage(HWND) {
  if (!holdsWindow_) return;
  holdsWindow_ = false;
  // May delete the window object, and this page with it.
  window_.Release();
}

LRESULT StatusGeneralPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  StopTimer();
  handled = FALSE;
  return 0;
}

void StatusGeneralPage::StopTimer() {
  if (timer_ == 0) return;
  KillTimer(m_hWnd, timer_);
  timer_ = 0;
}

void StatusGeneralPage::OnSessionChanged(LONG, LONG newState) {
  sessionState_ = newState;
  const bool active = IsActiveSessionState(newState);
  if (active != active_) {
    active_ = active;
    SetActive();
  } else {
    UpdateStatusTexts();
  }
}

void StatusGeneralPage::OnChatChanged(LONG, LONG newState) {
  chatState_ = newState;
  UpdateChatState();
}

void StatusGeneralPage::OnLanguageChanged(StringTable& table) {
  LanguageWindowBase::OnLanguageChanged(table);
  if (m_hWnd == nullptr) return;
  UpdateChatState();
  UpdateStatusTexts();
}

void StatusGeneralPage::SetActive() {
  if (m_hWnd == nullptr) return;
  if (active_) {
    if (timer_ == 0) timer_ = SetTimer(m_hWnd, kDurationTimer, kDurationPeriod, nullptr);
    UpdateDuration();
  } else if (timer_ != 0) {
    SetDlgItemTextW(m_hWnd, IDC_GENERAL_DURATION, u"");
    StopTimer();
  }
  ::EnableWindow(::GetDlgItem(m_hWnd, IDC_GENERAL_DISCONNECT), active_ ? TRUE : FALSE);
  ::EnableWindow(::GetDlgItem(m_hWnd, IDC_GENERAL_CHAT), active_ && chatState_ != kChatStarting ? TRUE : FALSE);
  UpdateStatusTexts();
}

LRESULT StatusGeneralPage::OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
  if (active_) UpdateDuration();
  return 0;
}

void StatusGeneralPage::UpdateStatusTexts() {
  if (m_hWnd == nullptr) return;
  static constexpr UINT kStateTexts[] = {kTextIdle,    kTextConnecting, kTextOpening, kTextAuthenticating, kTextStarting,
                                         kTextRunning, kTextRunning,    kTextRunning, kTextClosing};
  // States the engine never reports show nothing.
  const std::u16string state = sessionState_ >= 0 && sessionState_ < static_cast<LONG>(std::size(kStateTexts))
                                   ? TextOf(kStateTexts[sessionState_])
                                   : std::u16string();
  SetDlgItemTextW(m_hWnd, IDC_GENERAL_STATE, state.c_str());
  SetDlgItemTextW(m_hWnd, IDC_GENERAL_REMOTE, TextOf(active_ ? kTextEnabled : kTextDisabled).c_str());
}

void StatusGeneralPage::UpdateChatState() {
  if (m_hWnd == nullptr) return;
  UINT field = kTextDisabled, button = kTextStartChat;
  if (chatState_ == kChatStarting) {
    field = kTextOpening;
    button = kTextStopChat;
  } else if (chatState_ == kChatRunning) {
    field = kTextEnabled;
    button = kTextStopChat;
  }
  SetDlgItemTextW(m_hWnd, IDC_GENERAL_CHAT_STATE, TextOf(field).c_str());
  SetDlgItemTextW(m_hWnd, IDC_GENERAL_CHAT, TextOf(button).c_str());
  ::EnableWindow(::GetDlgItem(m_hWnd, IDC_GENERAL_CHAT), active_ && chatState_ != kChatStarting ? TRUE : FALSE);
}

void StatusGeneralPage::UpdateDuration() {
  if (m_hWnd == nullptr) return;
  DWORD elapsed = 0;
  const SubscriberU_Dlg* ui = window_.Ui();
  std::u16string text = u"N/A";
  // From the monotonic tick: a system clock set back or forward shows no negative or huge
  // time.
  if (ui != nullptr && ui->SessionElapsed(&elapsed)) {
    text = pgr::ui::FormatTimeInterval(elapsed, 30, static_cast<LANGID>(StringTable::Instance().GetLanguage()));
    if (text.size() > 255) text.resize(255);
  }
  SetDlgItemTextW(m_hWnd, IDC_GENERAL_DURATION, text.c_str());
}

void StatusGeneralPage::Say(UINT textId) {
  if (Owner() != nullptr) Owner()->ShowMessage(textId, m_hWnd, nullptr, false);
}

LRESULT StatusGeneralPage::OnChat(WORD, WORD, HWND, BOOL&) {
  BuiltInUiControl* control = window_.Control();
  if (control == nullptr) return 0;
  if (chatState_ == kChatNone) {
    const LONG result = control->BeginSession(kSessionTypeChat);
    if (result == kPermissionDenied) {
      Say(kTextChatRefused);
    } else if (result != 0) {
      Say(kTextChatStartFailed);
    }
  } else if (chatState_ == kChatRunning) {
    if (control->CallStatusMember(BuiltInUiControl::StatusCall::EndChat) != 0) Say(kTextChatStopFailed);
  }
  return 0;
}

LRESULT StatusGeneralPage::OnDisconnect(WORD, WORD, HWND, BOOL&) {
  BuiltInUiControl* control = window_.Control();
  if (!active_ || control == nullptr) return 0;
  if (control->CallStatusMember(BuiltInUiControl::StatusCall::Close) != 0) Say(kTextCloseFailed);
  return 0;
}

LRESULT StatusGeneralPage::OnProperties(WORD, WORD, HWND, BOOL&) {
  RunPropertiesSheet(Owner(), m_hWnd, &window_.PageSet());
  return 0;
}

LRESULT StatusGeneralPage::OnSaveLog(WORD, WORD, HWND, BOOL&) {
  std::u16string file;
  if (!PromptSaveFile(kTextSaveFilter, kTextSaveTitle, &file)) return 0;
  SetLastError(0);
  if (QtlLogSaveToFile(pgr::sys::Utf16ToUtf8String(file).c_str())) return 0;
  const DWORD error = GetLastError();
  SubscriberU_Dlg* ui = Owner();
  if (ui == nullptr) return 0;
  if (error == 0) {
    ui->ReportError(kTextLogEmpty);
  } else {
    ui->ReportSystemError(kTextSaveFailed, error);
  }
  return 0;
}

// ---- the Session administration page --------------------------------------------------------

StatusGuestsPage::StatusGuestsPage(StatusWindow& window)
    : LanguageWindowBase(IDD_STATUS_GUESTS, &window.PageSet()), window_(window) {
  SetOwner(window.Ui());
}

bool StatusGuestsPage::Create(HWND parent, TabView* view, int index) {
  const HWND window = CreateModeless(parent);
  return AddTo(view, index, window) && window != nullptr;
}

LRESULT StatusGuestsPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  layout.SetRoot(std::make_unique<CSimpleControl>(static_cast<int>(IDD_STATUS_GUESTS), kTextGuests));
  for (const auto& [id, text] : {std::pair{IDC_GUESTS_GROUP, kTextGuestsGroup},
                                 {IDC_GUESTS_SUSPEND_GROUP, kTextSuspendGroup},
                                 {IDC_GUESTS_SUSPEND, kTextSuspend},
                                 {IDC_GUESTS_RESUME, kTextResume},
                                 {IDC_GUESTS_SOLO_GROUP, kTextSoloGroup},
                                 {IDC_GUESTS_SOLO, kTextSolo},
                                 {IDC_GUESTS_CONTROL_GROUP, kTextControlGroup},
                                 {IDC_GUESTS_TAKE_CONTROL, kTextTakeControl}}) {
    Bind(layout, kRecordSimple, id, static_cast<int>(text));
  }
  for (const auto& [id, text] : {std::pair{IDC_GUESTS_COUNT_LABEL, kTextGuestCount},
                                 {IDC_GUESTS_SUSPEND_TEXT, kTextSuspendText},
                                 {IDC_GUESTS_SOLO_TEXT, kTextSoloText},
                                 {IDC_GUESTS_CONTROL_TEXT, kTextControlText}}) {
    Bind(layout, kRecordStatic, id, static_cast<int>(text));
  }
  active_ = window_.Ui() != nullptr && IsActiveSessionState(window_.Ui()->SessionState());
  Refresh();
  InitBase();
  return FALSE;
}

void StatusGuestsPage::OnSessionChanged(LONG, LONG newState) {
  const bool active = IsActiveSessionState(newState);
  if (active == active_) return;
  active_ = active;
  Refresh();
}

void StatusGuestsPage::OnHostMultiGuestInfo(LONG event, LONG guests, LONG error) {
  // The dispatcher hears the event only after the containers, in the chain's last link:
  // it learns it here first, so that the page shows the news.
  if (SubscriberU_Dlg* ui = window_.Ui()) ui->OnHostMultiGuestInfo(event, guests, error);
  Refresh();
  if ((event & kMultiguestInputDenied) != 0 && Owner() != nullptr) {
    Owner()->ShowMessage(kTextInputFailed, m_hWnd, nullptr, false);
  }
}

void StatusGuestsPage::Refresh() {
  if (m_hWnd == nullptr) return;
  const SubscriberU_Dlg* ui = window_.Ui();
  BuiltInUiControl* control = window_.Control();
  bool solo = false, resume = false, suspend = false, take = false;
  if (!active_ || ui == nullptr) {
    SetDlgItemTextW(m_hWnd, IDC_GUESTS_COUNT, u"");
  } else {
    SetDlgItemTextW(m_hWnd, IDC_GUESTS_COUNT, Decimal(ui->NumberOfGuests()).c_str());
    if (control != nullptr && control->IsMultiguestAdminOnHost()) {
      take = !ui->InputAssigned();
      solo = true;
      resume = ui->MultiSessionsSuspended();
      suspend = !resume;
    }
  }
  ::EnableWindow(::GetDlgItem(m_hWnd, IDC_GUESTS_RESUME), resume ? TRUE : FALSE);
  ::EnableWindow(::GetDlgItem(m_hWnd, IDC_GUESTS_SUSPEND), suspend ? TRUE : FALSE);
  ::EnableWindow(::GetDlgItem(m_hWnd, IDC_GUESTS_SOLO), solo ? TRUE : FALSE);
  ::EnableWindow(::GetDlgItem(m_hWnd, IDC_GUESTS_TAKE_CONTROL), take ? TRUE : FALSE);
}

LRESULT StatusGuestsPage::OnButton(WORD, WORD id, HWND, BOOL&) {
  BuiltInUiControl* control = window_.Control();
  if (control == nullptr) return 0;
  using Call = BuiltInUiControl::StatusCall;
  Call call = Call::GoSolo;
  UINT failure = kTextSoloFailed;
  switch (id) {
    case IDC_GUESTS_RESUME: call = Call::ResumeGuests; failure = kTextResumeFailed; break;
    case IDC_GUESTS_SUSPEND: call = Call::SuspendGuests; failure = kTextSuspendFailed; break;
    case IDC_GUESTS_TAKE_CONTROL: call = Call::RequestInput; failure = kTextInputFailed; break;
    default: break;
  }
  // The buttons follow from the Host's answer (OnHostMultiGuestInfo), not from the call.
  if (control->CallStatusMember(call) != 0 && Owner() != nullptr) Owner()->ShowMessage(failure, m_hWnd, nullptr, false);
  return 0;
}

}  // namespace QRavix::UI
