#include "products/winnt/guest/framework/ui_messages.h"

#include <cstdarg>
#include <utility>

#include "platform/sys/error.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_string.h"
#include "platform/ui/focus.h"
#include "platform/sys/message_text.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/shell.h"
#include "platform/ui/taskdlg.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/guest_language.h"


namespace {


// The string in the framework's own way (the resource module, the thread's language with
// its fallbacks); "?" when missing.
CString FrameworkString(UINT id) {
  CString text;
  if (!text.LoadString(id)) return CString(u"?");
  return text;
}

// The string in exactly the windows' language, or `fallback`.
CString UiFormat(UINT id, const char16_t* fallback) {
  std::u16string text;
  if (!LoadStringForLanguage(text, AfxGetResourceHandle(), id, GetUiLanguageId())) return CString(fallback);
  return CString(std::move(text));
}

NimbaraServicePages& Pages() {
  static NimbaraServicePages pages;
  return pages;
}

bool g_taskDialogs = true;

}  // namespace

int UiMessageBox(HWND owner, UINT textId, UINT captionId, UINT type, const WCHAR* caption,
                 const WCHAR* stringArgument, DWORD numberArgument, const WCHAR* appended) {
  CString text;
  if (stringArgument) {
    text.Format(UiFormat(textId, u"? %s"), stringArgument);
  } else if (numberArgument != kUiNoNumber) {
    text.Format(UiFormat(textId, u"? %lu"), numberArgument);
  } else {
    text = FrameworkString(textId);
  }
  if (appended) text += appended;
  const CString title = caption ? CString(caption) : FrameworkString(captionId);
  pgr::ui::SetNextMessageBoxTextId(textId);
  return MessageBoxW(owner, text, title, type);
}

int UiMessageBoxNoOwner(UINT textId, UINT captionId, UINT type, const WCHAR* caption,
                        const WCHAR* stringArgument, DWORD numberArgument, const WCHAR* appended) {
  return UiMessageBox(nullptr, textId, captionId, type, caption, stringArgument, numberArgument, appended);
}

std::u16string GetSystemErrorText(DWORD error) {
  if ((error & 0xFFFF0000u) == 0x80070000u) {
    error &= 0xFFFFu;
    if (error == 0) error = 1287;  // ERROR_UNIDENTIFIED_ERROR: "success" cannot be a failure
  }
  WCHAR buffer[1024] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, buffer, 1024, nullptr);
  return std::u16string(buffer, length);
}

int FileBoxMessageBox(UINT formatId, UINT captionId, UINT type) {
  const DWORD error = GetLastError();
  const std::u16string reason = GetSystemErrorText(error);
  CString format;
  if (!format.LoadString(formatId)) format = u"? %lu %s";
  CString text;
  text.Format(format, error, reason.c_str());
  pgr::ui::SetNextMessageBoxTextId(formatId);
  return MessageBoxW(nullptr, text, FrameworkString(captionId), type);
}

// ---- the hosted service's failures -------------------------------------------------------------

UINT NimbaraErrorToStringId(int code, int context) {
  switch (code) {
    case 1: return 23016;
    case 2: return 23017;
    case 3:
    case 52: return 23019;
    case 4: return 23020;
    case 5: return 23021;
    case 6: return 23022;
    case 7: return 23023;
    case 8: return 23024;
    case 9: return 23025;
    case 10: return 23026;
    case 11: return 23027;
    case 12: return 23028;
    case 13:
    case -1: return 23029;
    case 14: return 23030;
    case 16: return 23031;
    case 22: return 23015;
    case 31: return 23032;
    case 32: return 23033;
    case 33: return 23034;
    case 35: return 23036;
    case 36: return 23037;
    case 37: return 23039;
    case 38: return 23040;
    case 39: return 23042;
    case 54: return 23043;
    case 55: return 23044;
    case 56: return 23045;
    case 100:
    case 200: return 0;
    case 204: return 23051;
    case 206: return 23052;
    case 301: return 23053;
    case 305: return 23054;
    case 307: return 23055;
    case 400: return 23056;
    case 401: return context == 2 ? 20325 : 23057;
    case 402: return 23058;
    case 403: return context == 2 ? 20325 : context == 3 ? 20326 : 23059;
    case 404: return 23060;
    case 405: return 23061;
    case 407: return 23062;
    case 408: return 23063;
    case 414: return 23064;
    case 500: return 23050;
    case 501: return 23065;
    case 502: return 23066;
    case 503: return 23067;
    case 504: return 23068;
    case 12007: return 23069;
    case 14000:
    case 14001:
    case 14002:
    case 14004:
    case 14005: return 23070;
    default: return 23071;
  }
}

void SetNimbaraServicePages(NimbaraServicePages pages) { Pages() = std::move(pages); }
const NimbaraServicePages& GetNimbaraServicePages() { return Pages(); }
void SetNimbaraErrorUsesTaskDialog(bool on) { g_taskDialogs = on; }

namespace guest_ui_detail {

NimbaraTaskDialogSetup NimbaraTaskDialogSetupOf(const NimbaraErrorView& view) {
  NimbaraTaskDialogSetup setup;
  setup.flags = TDF_ENABLE_HYPERLINKS | TDF_USE_COMMAND_LINKS | TDF_POSITION_RELATIVE_TO_WINDOW;
  switch (view.buttons) {
    case MB_OKCANCEL: setup.commonButtons = TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON; break;
    case MB_ABORTRETRYIGNORE:
      setup.commonButtons = TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON | TDCBF_RETRY_BUTTON;
      break;
    case MB_RETRYCANCEL: setup.commonButtons = TDCBF_RETRY_BUTTON | TDCBF_CANCEL_BUTTON; break;
    case MB_YESNOCANCEL:
      setup.commonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON | TDCBF_CANCEL_BUTTON;
      break;
    case MB_YESNO: setup.commonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON; break;
    default: setup.commonButtons = 0; break;
  }
  switch (view.icon) {
    case MB_ICONWARNING: setup.icon = TD_WARNING_ICON; break;
    case MB_ICONERROR: setup.icon = TD_ERROR_ICON; break;
    case MB_ICONINFORMATION: setup.icon = TD_INFORMATION_ICON; break;
    default: setup.icon = nullptr; break;
  }
  setup.content = view.content;
  if (!view.extra.empty()) setup.content += u"\n\n" + view.extra;
  if (view.content.size() > kNimbaraWideContentChars) setup.width = kNimbaraWideDialogUnits;
  return setup;
}

namespace {

// A link in the message leads to the service's page in the user's browser.
HRESULT OpenClickedLink(HWND window, UINT notification, WPARAM, LPARAM lParam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED && lParam) {
    ShellExecuteW(window, u"open", reinterpret_cast<const WCHAR*>(lParam), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return 0;
}

}  // namespace

int ShowNimbaraTaskDialog(const NimbaraErrorView& view) {
  const NimbaraTaskDialogSetup setup = NimbaraTaskDialogSetupOf(view);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = GetActiveWindow();
  config.dwFlags = setup.flags;
  config.dwCommonButtons = setup.commonButtons;
  config.pszWindowTitle = view.title.c_str();
  config.pszMainIcon = setup.icon;
  config.pszMainInstruction = view.instruction.c_str();
  config.pszContent = setup.content.c_str();
  config.pfCallback = &OpenClickedLink;
  config.cxWidth = setup.width;
  int button = 0;
  if (TaskDialogIndirect(&config, &button, nullptr, nullptr) != 0) return 0;
  return button;
}

std::u16string LinkText(const std::u16string& href, const std::u16string& text) {
  return u"<a href=\"" + href + u"\">" + text + u"</a>";
}

std::u16string PlainLinks(const std::u16string& content) {
  // <a href="U">T</a> -> "T (U)": a message box cannot follow a link, so the address is
  // shown for the user to type.
  std::u16string out;
  size_t pos = 0;
  for (;;) {
    const size_t open = content.find(u"<a href=\"", pos);
    if (open == std::u16string::npos) break;
    const size_t hrefStart = open + 9;
    const size_t hrefEnd = content.find(u"\">", hrefStart);
    const size_t close = hrefEnd == std::u16string::npos ? hrefEnd : content.find(u"</a>", hrefEnd);
    if (close == std::u16string::npos) break;
    out += content.substr(pos, open - pos);
    out += content.substr(hrefEnd + 2, close - hrefEnd - 2) + u" (" +
           content.substr(hrefStart, hrefEnd - hrefStart) + u")";
    pos = close + 4;
  }
  out += content.substr(pos);
  return out;
}

}  // namespace guest_ui_detail

NimbaraErrorView BuildNimbaraErrorView(int instructionId, int titleId, int extraId, int error,
                                       int fallbackStatus, UINT type, const WCHAR* hostName,
                                       int context) {
  using guest_ui_detail::LinkText;
  NimbaraErrorView view;
  view.code = (error == 0 || error == 200) ? fallbackStatus : error;
  view.contentId = NimbaraErrorToStringId(view.code, context);
  if (view.contentId != 0) {
    const CString content = LoadUiString(view.contentId);
    if (content.Find(u"%s") >= 0) {
      CString formatted;
      formatted.Format(content, hostName ? hostName : u"");
      view.content = formatted.str();
    } else {
      view.content = content.str();
    }
  }
  const NimbaraServicePages& pages = Pages();
  auto addLink = [&](const std::u16string& href, const char16_t* text) {
    if (!href.empty()) view.content += u"\n\n" + LinkText(href, text);
  };
  switch (view.code) {
    case 54: addLink(pages.passwordExpired, u"Update password"); break;
    case 55: addLink(pages.newPassword, u"Set new password"); break;
    case 56: addLink(pages.twoFactorSetup, u"Configure two-factor authentication"); break;
    case 408: addLink(pages.firewallHelp, pages.firewallHelp.c_str()); break;
    default: break;
  }

  view.title = LoadUiString(static_cast<UINT>(titleId)).str();
  if (instructionId > 0) view.instruction = LoadUiString(static_cast<UINT>(instructionId)).str();

  view.buttons = type & 0x0F;
  view.icon = type & 0xF0;
  const bool lockedOrDisabled = view.code == 32 || view.code == 33;
  if (lockedOrDisabled) {
    // The user cannot act on a locked or disabled account from here: no question is asked
    // and no follow-up text offered.
    if (view.buttons == MB_YESNO) view.buttons = MB_OK;
    if (view.buttons == MB_YESNOCANCEL) view.buttons = MB_OKCANCEL;
  } else if (extraId > 0) {
    CString extra;
    view.extra = extra.LoadString(static_cast<UINT>(extraId)) ? extra.str() : std::u16string(u"?");
  }
  return view;
}

int ShowNimbaraError(HWND owner, int instructionId, int titleId, int extraId, int error,
                     int fallbackStatus, UINT type, const WCHAR* hostName, int context) {
  const NimbaraErrorView view = BuildNimbaraErrorView(instructionId, titleId, extraId, error,
                                                      fallbackStatus, type, hostName, context);
  if (g_taskDialogs) return guest_ui_detail::ShowNimbaraTaskDialog(view);

  std::u16string text = view.instruction.empty() ? view.content : view.instruction + u"\n\n" + view.content;
  if (!view.extra.empty()) text += u"\n\n" + view.extra;
  text = guest_ui_detail::PlainLinks(text);
  pgr::ui::SetNextMessageBoxTextId(view.contentId);
  // The reduced buttons: a locked account must not be asked a question here either.
  const UINT boxType = (type & ~0x0Fu) | view.buttons;
  return MessageBoxW(owner, text.c_str(), view.title.c_str(), boxType);
}
