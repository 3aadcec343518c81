/*
 * Builds, runs and answers three modal prompts. Each Show function makes its dialog on the stack,
 * sets what it is to say, runs it modal and reduces the button result to accepted, refused or not
 * created. During initialisation a dialog empties its layout, adds records that tie control ids to
 * text ids, and then calls InitBase. The login also moves typed text from the window into its own
 * strings, from which the caller's credentials are filled after the modal run, and it clears the
 * password from each place it leaves.
 */
#include "products/control/ui/builtin_dialogs.h"

#include <memory>
#include <vector>

#include "platform/gdi/gdi_types.h"
#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/control/ui/formatted_text_record.h"
#include "products/control/ui/login_text_ids.h"
#include "products/control/ui/string_table.h"

namespace QRavix::UI {
namespace {

// UI texts of the three prompts.
using namespace login_texts;
enum : int {
  kTextElevationCaption = 1280,
  kTextElevate = 1283,
  kTextConfirmationCaption = 2500,
  kTextConfirmationQuestion = 2501,
  kTextSite = 2502,
  kTextRemoteHost = 2503,
  kTextProtocol = 2504,
  kTextSiteOwnerAdvice = 2505,
  kTextAccept = 2506,
  kTextRefuse = 2507,
};
constexpr int kWarningIcon = 32515;

// Copies at most kPromptFieldMax UTF-16 units, so a text of 300 units keeps its first 255 and a
// shorter one is kept whole. The copy also frees the dialog from the lifetime of the caller's
// view.
std::u16string Bounded(std::u16string_view text) {
  return std::u16string(text.substr(0, kPromptFieldMax));
}

// The root record carries the template id where the other records carry a control id; its text is
// the window's caption.
void Caption(CControlRecordSet& layout, UINT templateId, int textId) {
  layout.SetRoot(std::make_unique<CSimpleControl>(static_cast<int>(templateId), textId));
}

void Bind(CControlRecordSet& layout, int kind, int controlId, int textId) {
  CSimpleControl::AddControl(layout, kind, controlId, {textId});
}

}  // namespace

// ---- user confirmation ----------------------------------------------------------------------

UserConfirmationDialog::UserConfirmationDialog(std::u16string_view site, std::u16string_view remoteHost,
                                               std::u16string_view protocol)
    : LanguageWindowBase(IDD_USER_CONFIRMATION, nullptr),
      site_(Bounded(site)),
      remoteHost_(Bounded(remoteHost)),
      protocol_(Bounded(protocol)) {}

// Clearing the layout first means a window made again does not collect its records twice. Records
// go in before InitBase.
LRESULT UserConfirmationDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  Caption(layout, IDD_USER_CONFIRMATION, kTextConfirmationCaption);
  Bind(layout, kRecordStatic, IDC_CONFIRM_QUESTION, kTextConfirmationQuestion);
  // For an icon record the last argument is an icon number, not an id from the text table.
  Bind(layout, kRecordIcon, IDC_CONFIRM_ICON, kWarningIcon);
  Bind(layout, kRecordStatic, IDC_CONFIRM_PAGE_LABEL, kTextSite);
  Bind(layout, kRecordStatic, IDC_CONFIRM_HOST_LABEL, kTextRemoteHost);
  Bind(layout, kRecordStatic, IDC_CONFIRM_PROFILE_LABEL, kTextProtocol);
  Bind(layout, kRecordStatic, IDC_CONFIRM_ADVICE, kTextSiteOwnerAdvice);
  Bind(layout, kRecordSimple, IDC_CONFIRM_ACCEPT, kTextAccept);
  Bind(layout, kRecordSimple, IDC_CONFIRM_REFUSE, kTextRefuse);
  // What the page and its Host sent is shown as it is, in boxes that take no markup.
  SetDlgItemTextW(m_hWnd, IDC_CONFIRM_PAGE, site_.c_str());
  SetDlgItemTextW(m_hWnd, IDC_CONFIRM_HOST, remoteHost_.c_str());
  SetDlgItemTextW(m_hWnd, IDC_CONFIRM_PROFILE, protocol_.c_str());
  ::SetFocus(GetDlgItem(IDC_CONFIRM_REFUSE));
  InitBase();
  // FALSE tells the dialog manager that the focus is already set; with TRUE it would move it away
  // from Refuse to the default control.
  return FALSE;
}

// Three ids arrive here: accept, refuse and IDCANCEL. Testing for accept alone makes the other two
// a refusal.
LRESULT UserConfirmationDialog::OnCommand(WORD, WORD id, HWND, BOOL&) {
  CloseWith(id == IDC_CONFIRM_ACCEPT ? kDialogAccepted : kDialogRefused);
  return 0;
}

// The "not created" result is passed on unchanged, so the caller can tell a prompt that never
// showed from a user who refused.
INT_PTR ShowUserConfirmation(HWND owner, std::u16string_view pageAddress, std::u16string_view hostAddress,
                             std::u16string_view profile) {
  UserConfirmationDialog dialog(pageAddress, hostAddress, profile);
  const INT_PTR result = dialog.RunModal(owner);
  // Anything but the accept button (an end by other code included) is a refusal.
  if (result == kDialogNotCreated) return result;
  return result == kDialogAccepted ? kDialogAccepted : kDialogRefused;
}

// ---- elevation confirmation -----------------------------------------------------------------

ElevationConfirmDialog::ElevationConfirmDialog(SubscriberSet* relaySet)
    : LanguageWindowBase(IDD_ELEVATION_CONFIRMATION, relaySet), messageId_(msg::kElevationAdministratorRights) {}

LRESULT ElevationConfirmDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  Caption(layout, IDD_ELEVATION_CONFIRMATION, kTextElevationCaption);
  // The message the caller chose, so that a language change keeps what it says.
  Bind(layout, kRecordStatic, IDC_ELEVATION_TEXT, static_cast<int>(messageId_));
  Bind(layout, kRecordSimple, IDOK, kTextElevate);
  Bind(layout, kRecordSimple, IDCANCEL, kTextCancel);
  InitBase();
  return FALSE;
}

// The button id itself is the modal result, IDOK (1) or IDCANCEL (2); ShowElevationConfirmation
// turns it into the dialog results.
LRESULT ElevationConfirmDialog::OnCommand(WORD, WORD id, HWND, BOOL&) {
  CloseWith(id);
  return 0;
}

// A change into the remote control state leaves the prompt open; a change to another state cancels
// it, as the request no longer has a running session.
void ElevationConfirmDialog::OnSessionChanged(LONG, LONG newState) {
  if (newState != kSessionStateRemoteControl) CloseWith(IDCANCEL);
}

INT_PTR ShowElevationConfirmation(HWND owner, SubscriberSet* relaySet, bool hostWillPrompt) {
  ElevationConfirmDialog dialog(relaySet);
  // Must come before RunModal: OnInitDialog reads the message id once, when it builds the layout.
  dialog.SetMessage(hostWillPrompt ? msg::kElevationHostWillPrompt : msg::kElevationAdministratorRights);
  const INT_PTR result = dialog.RunModal(owner);
  if (result == kDialogNotCreated) return result;
  return result == IDOK ? kDialogAccepted : kDialogRefused;
}

// ---- elevation login ------------------------------------------------------------------------

ElevationLoginDialog::ElevationLoginDialog(SubscriberSet* relaySet, std::u16string hostName)
    : LanguageWindowBase(IDD_ELEVATION_LOGIN, relaySet),
      hostName_(std::move(hostName)),
      hintId_(msg::kElevationLoginUsesAccount) {}

// The window may already be gone here, which ClearPasswordBox checks for; the strings are cleared
// in either case.
ElevationLoginDialog::~ElevationLoginDialog() {
  ClearPasswordBox();
  ClearCredentials();
}

void ElevationLoginDialog::SetCredentials(std::u16string_view user, std::u16string_view password,
                                          std::u16string_view domain) {
  // The old password is wiped before the assignment, which could otherwise release or only partly
  // overwrite its buffer.
  ClearCredentials();
  user_ = Bounded(user);
  password_ = Bounded(password);
  domain_ = Bounded(domain);
}

// Only the password is overwritten; user and domain are merely emptied.
void ElevationLoginDialog::ClearCredentials() {
  WipeText(&password_);
  user_.clear();
  domain_.clear();
}

void ElevationLoginDialog::ClearPasswordBox() {
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) SetDlgItemTextW(m_hWnd, IDC_ELEVATION_PASSWORD, u"");
}

// The group box record captures its own copy of the Host name, with ampersands made literal so
// that none is taken as a shortcut mark. Having the name in the record lets the text be formatted
// again.
LRESULT ElevationLoginDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  Caption(layout, IDD_ELEVATION_LOGIN, kTextElevationCaption);
  // The login's group box names the Host the dialog was opened for.
  layout.Put(std::make_unique<FormattedTextRecord>(
      IDC_ELEVATION_GROUP, kTextLogOnTo, [host = WithLiteralAmpersands(hostName_)] { return std::vector<std::u16string>{host}; }));
  Bind(layout, kRecordStatic, IDC_ELEVATION_USER_LABEL, kTextUserName);
  Bind(layout, kRecordStatic, IDC_ELEVATION_PASSWORD_LABEL, kTextPassword);
  Bind(layout, kRecordStatic, IDC_ELEVATION_DOMAIN_LABEL, kTextDomain);
  Bind(layout, kRecordSimple, IDOK, kTextLogOn);
  Bind(layout, kRecordSimple, IDCANCEL, kTextCancel);
  Bind(layout, kRecordStatic, IDC_ELEVATION_HINT, static_cast<int>(hintId_));
  InitBase();
  // EM_LIMITTEXT restrains typing and pasting, not text set by code; preset texts are already cut
  // to the same length by SetCredentials.
  for (const int id : {IDC_ELEVATION_USER, IDC_ELEVATION_PASSWORD, IDC_ELEVATION_DOMAIN}) {
    SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, kPromptFieldMax, 0);
  }
  const struct {
    int id;
    const std::u16string* text;
  } fields[] = {{IDC_ELEVATION_USER, &user_}, {IDC_ELEVATION_PASSWORD, &password_}, {IDC_ELEVATION_DOMAIN, &domain_}};
  // Fills the boxes in order and stops at the first that does not take its text, with a beep and
  // the focus on that box.
  for (const auto& field : fields) {
    if (!SetDlgItemTextW(m_hWnd, field.id, field.text->c_str())) {
      ::MessageBeep(0xFFFFFFFFu);
      ::SetFocus(GetDlgItem(field.id));
      break;
    }
  }
  return FALSE;
}

// The boxes are read while the window still exists; ShowElevationLogin takes the strings from the
// dialog object after the modal run.
LRESULT ElevationLoginDialog::OnOk(WORD, WORD, HWND, BOOL&) {
  ClearCredentials();
  user_ = ItemText(IDC_ELEVATION_USER);
  password_ = ItemText(IDC_ELEVATION_PASSWORD);
  domain_ = ItemText(IDC_ELEVATION_DOMAIN);
  // The password leaves the window before it goes.
  ClearPasswordBox();
  CloseWith(IDOK);
  return 0;
}

LRESULT ElevationLoginDialog::OnCancel(WORD, WORD, HWND, BOOL&) {
  ClearPasswordBox();
  CloseWith(IDCANCEL);
  return 0;
}

// Unlike OnCancel this is not started by the user, but it takes the same steps: the box is emptied
// while the window exists, then the dialog ends as cancelled.
void ElevationLoginDialog::OnSessionChanged(LONG, LONG newState) {
  if (newState == kSessionStateRemoteControl) return;
  ClearPasswordBox();
  CloseWith(IDCANCEL);
}

void ElevationCredentials::Clear() {
  WipeText(&password);
  userId.clear();
  domain.clear();
}

INT_PTR ShowElevationLogin(HWND owner, SubscriberSet* relaySet, std::u16string_view hostName, bool hostWillPrompt,
                           ElevationCredentials* credentials) {
  ElevationLoginDialog dialog(relaySet, std::u16string(hostName));
  dialog.SetHint(hostWillPrompt ? msg::kElevationLoginHostWillPrompt : msg::kElevationLoginUsesAccount);
  const INT_PTR result = dialog.RunModal(owner);
  // The caller's old values go whatever the result, so a cancelled or failed prompt cannot leave
  // earlier credentials behind. A null pointer is allowed and gives just the result.
  if (credentials != nullptr) {
    credentials->Clear();
    if (result == IDOK) {
      credentials->userId = dialog.UserName();
      credentials->domain = dialog.Domain();
      credentials->password = dialog.Password();
    }
  }
  if (result == kDialogNotCreated) return result;
  return result == IDOK ? kDialogAccepted : kDialogRefused;
}

}  // namespace QRavix::UI
