#pragma once
// The Guest program's message boxes: texts from the program's resource module by string
// id, formatted with an argument in the windows' language, the calling thread's system
// error in words, and the hosted service's failures (its result codes, HTTP statuses and
// the client's own codes) as a task dialog.
//
// Every box tells the modal hook its text's string id (pgr::ui::SetNextMessageBoxTextId),
// so tests answer boxes by id.

#include <string>

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"

// "No number argument" for UiMessageBox.
inline constexpr DWORD kUiNoNumber = static_cast<DWORD>(-1);

// The box's result (IDOK...). Text: with a string argument, or a number other than
// kUiNoNumber, string textId in the windows' language (SetUiLanguageId) used as a format
// for the string (when given) or else the number; "? %s" / "? %lu" when that language
// lacks it. Without an argument, string textId as the framework loads it, "?" when
// missing. `appended` follows the text with no separator. Caption: `caption` when given,
// else string captionId, "?" when missing.
int UiMessageBox(HWND owner, UINT textId, UINT captionId, UINT type, const WCHAR* caption = nullptr,
                 const WCHAR* stringArgument = nullptr, DWORD numberArgument = kUiNoNumber,
                 const WCHAR* appended = nullptr);
int UiMessageBoxNoOwner(UINT textId, UINT captionId, UINT type, const WCHAR* caption = nullptr,
                        const WCHAR* stringArgument = nullptr, DWORD numberArgument = kUiNoNumber,
                        const WCHAR* appended = nullptr);

// The platform's message for an error code. An HRESULT of the Win32 facility stands for
// its code, and such an HRESULT with code 0 for 1287 (ERROR_UNIDENTIFIED_ERROR).
std::u16string GetSystemErrorText(DWORD error);

// The calling thread's last error, shown ownerless: string formatId formatted with the
// error number (%lu first) and its system text (%s second), under string captionId ("?"
// when missing).
int FileBoxMessageBox(UINT formatId, UINT captionId, UINT type);

// ---- the hosted service's failures -------------------------------------------------------------

// The message string id of a service result in a context (2: logging in to the service,
// 3: the first-run wizard's service page); 0 for no message.
UINT NimbaraErrorToStringId(int code, int context);

// Where the messages and dialogs that send the user to the service point: its own pages,
// given by whoever configures the service connection (the program has no built-in host).
// A link whose address is empty is left out.
struct NimbaraServicePages {
  std::u16string passwordExpired;   // code 54
  std::u16string newPassword;       // code 55
  std::u16string twoFactorSetup;    // code 56
  std::u16string firewallHelp;      // HTTP 408
  // The links of the service's logon dialog (template 637).
  std::u16string forgotPassword{};
  std::u16string createAccount{};
};
void SetNimbaraServicePages(NimbaraServicePages pages);
const NimbaraServicePages& GetNimbaraServicePages();

// Whether ShowNimbaraError shows a task dialog (the default) or a message box, the path
// for platforms without task dialogs.
void SetNimbaraErrorUsesTaskDialog(bool on);

// What ShowNimbaraError shows, worked out before any window is made; exposed so that the
// text and buttons can be checked without running a dialog.
struct NimbaraErrorView {
  int code = 0;               // the error, or the fallback status
  UINT contentId = 0;         // NimbaraErrorToStringId
  std::u16string title;
  std::u16string instruction;  // empty when instructionId <= 0
  std::u16string content;      // host name put in; links as <a href="...">text</a>
  std::u16string extra;        // empty when none or dropped
  UINT buttons = 0;            // low 4 bits of the type, after the locked/disabled reduction
  UINT icon = 0;               // bits 4..7 of the type
};
NimbaraErrorView BuildNimbaraErrorView(int instructionId, int titleId, int extraId, int error,
                                       int fallbackStatus, UINT type, const WCHAR* hostName,
                                       int context);

// Shows a service failure; the user's choice (IDOK, IDYES...). The task dialog is owned by
// the active window and `owner` is not used then; the message box is owned by `owner`.
int ShowNimbaraError(HWND owner, int instructionId, int titleId, int extraId, int error,
                     int fallbackStatus, UINT type, const WCHAR* hostName, int context);

// The task dialog's width in dialog units when the content is long.
inline constexpr UINT kNimbaraWideDialogUnits = 220;
inline constexpr size_t kNimbaraWideContentChars = 150;

namespace guest_ui_detail {
// <a href="href">text</a>, the link form the task dialog follows.
std::u16string LinkText(const std::u16string& href, const std::u16string& text);
// Every link of a content written out as "text (href)", for a message box.
std::u16string PlainLinks(const std::u16string& content);
// How the task dialog of a view is set up.
struct NimbaraTaskDialogSetup {
  UINT flags = 0;          // TDF_*
  UINT commonButtons = 0;  // TDCBF_*
  const WCHAR* icon = nullptr;  // TD_*_ICON, or null
  UINT width = 0;          // dialog units, 0 automatic
  std::u16string content;  // the content, then a blank line and the extra text
};
NimbaraTaskDialogSetup NimbaraTaskDialogSetupOf(const NimbaraErrorView& view);
int ShowNimbaraTaskDialog(const NimbaraErrorView& view);
}  // namespace guest_ui_detail
