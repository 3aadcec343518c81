// The main frame's start requests: its own command line, the links a browser hands it, a
// later instance's hand-over, the queue of start requests and the keys the frame leaves
// to edit controls.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/remote_window.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"

namespace {

constexpr UINT kCmdlineIdsHelp = 20014;
constexpr UINT kCmdlineIdsUnconfiguredDomain = 20015;
constexpr UINT kCmdlineIdsWarning = 20371;
constexpr UINT kCmdlineIdsInformation = 20372;
constexpr std::int32_t kCmdlineHideWhenMinimized = 119;
constexpr char16_t kCmdlinePlaceholderDomain[] = u"myDomain";

CMainFrame::StartConnectHook g_startConnectHook;

// The frame's answers to the grammar.
class FrameStartSink final : public StartArgumentSink {
 public:
  FrameStartSink(CMainFrame& frame, HWND owner, const WCHAR* caption)
      : frame_(frame), owner_(owner), caption_(caption) {}

  void QueueStartRequest(const TStartRec& record) override { frame_.QueueStartRequest(record); }

  void ShowUnknownArgument(const std::u16string& text) override {
    ::MessageBoxW(owner_, text.c_str(), caption_, MB_OK);
  }

  void ArgumentsParsed(bool checkOnly, bool hasTarget, bool help, bool error) override {
    if (hasTarget) {
      if (CWinApp* app = AfxGetApp()) {
        const std::int32_t path[2] = {kKxGuestTagConfiguration, kKxGuestTagGeneral};
        const bool hide = KxXmlConfigGetFlag2(frame_.GetGuestConfig(), path,
                                              kCmdlineHideWhenMinimized, true);
        app->m_nCmdShow = hide ? SW_HIDE : SW_MINIMIZE;
      }
    }
    if (!checkOnly && (help || error)) {
      CPgrGuestApp::HideSplash();
      frame_.ShowMessage(kCmdlineIdsHelp, kCmdlineIdsInformation, MB_OK, nullptr);
    }
  }

  bool ChooseQuickConnectProfile(const KxString& domain, KxString& profile) override {
    return frame_.ParseQuickConnectUrl(domain, profile);
  }

  void ShowUnconfiguredDomain(const KxString& domain) override {
    frame_.ShowMessage(kCmdlineIdsUnconfiguredDomain, kCmdlineIdsWarning, MB_ICONEXCLAMATION,
                       domain.GetWide());
  }

 private:
  CMainFrame& frame_;
  HWND owner_;
  const WCHAR* caption_;
};

const KxString* CmdlineProfileText(KxXmlTagInstance* profile, std::int32_t id) {
  const KxXmlAttributeString* attribute = profile->FindStringAttribute(id);
  return attribute != nullptr ? attribute->GetText() : nullptr;
}

}  // namespace

void CMainFrame::SetStartConnectHookForTesting(StartConnectHook hook) {
  g_startConnectHook = std::move(hook);
}

bool CMainFrame::ParseCommandLine(bool checkOnly) {
  CPgrGuestApp* app = GetGuestApp();
  if (app == nullptr) return false;
  // The block left out what did not fit a slot (up to its tenth argument); for the
  // operator such an argument is as unknown as any other.
  std::vector<std::u16string> refused;
  int copied = 0;
  for (const std::u16string& argument : app->ProcessArguments()) {
    if (copied == kGuestArgumentSlots) break;
    if (argument.size() >= static_cast<std::size_t>(kGuestArgumentSlotUnits)) {
      refused.push_back(argument);
    } else {
      ++copied;
    }
  }
  FrameStartSink sink(*this, m_hWnd, m_title);
  return ParseStartArguments(ArgumentsOfBlock(app->Arguments()), checkOnly,
                             StartArgumentOrigin::kProgram, sink, refused);
}

bool CMainFrame::ParseCommandLine(const std::vector<std::u16string>& arguments, bool checkOnly,
                                  StartArgumentOrigin origin) {
  FrameStartSink sink(*this, m_hWnd, m_title);
  return ParseStartArguments(arguments, checkOnly, origin, sink);
}

bool CMainFrame::ParseUrlScheme(std::u16string_view rest, TStartRec& record) {
  FrameStartSink sink(*this, m_hWnd, m_title);
  return ParseStartLink(rest, record, sink);
}

bool CMainFrame::ParseQuickConnectUrl(const KxString& domain, KxString& profile) {
  KxXmlConfigKovraGuest* config = GetGuestConfig();
  if (config == nullptr) return false;
  const KxString placeholder(kCmdlinePlaceholderDomain);
  KxXmlTagInstance* adopted = nullptr;
  for (std::uint32_t i = 0; i < config->GetProfileCount(); ++i) {
    KxXmlTagInstance* candidate = config->GetProfileAt(i);
    if (candidate == nullptr || candidate->GetTagId() != kKxGuestTagWebConnect) continue;
    const KxString* candidateDomain = CmdlineProfileText(candidate, kKxGuestWcDomain);
    const KxString* name = CmdlineProfileText(candidate, kKxGuestProfileName);
    if (candidateDomain == nullptr) continue;
    if (candidateDomain->EqualsNoCase(domain)) {
      profile = name != nullptr ? *name : KxString();
      return true;
    }
    if (candidateDomain->EqualsNoCase(placeholder)) {
      profile = name != nullptr ? *name : KxString();
      adopted = candidate;
    }
  }
  if (adopted != nullptr) {
    KxXmlSetTextCreate(adopted, kKxGuestWcDomain, domain);
    return true;
  }
  // A new hosted-service profile and its log-on come with the hosted service's own
  // handling; until then the domain stays without a profile.
  profile = KxString();
  return false;
}

void CMainFrame::QueueStartRequest(const TStartRec& record) {
  m_startRequests.push_back(std::make_unique<TStartRec>(record));
}

void CMainFrame::ProcessStartRequests() {
  m_startRequestsOpen = true;
  // A closing frame starts nothing more; what is left in the queue goes with it.
  while (!m_startRequests.empty() && !m_closing) {
    const std::unique_ptr<TStartRec> record = std::move(m_startRequests.front());
    m_startRequests.erase(m_startRequests.begin());
    CPgrGuestApp::HideSplash();
    std::string entryFile = record->entryFile.IsEmpty() ? GetConnectionPropertiesPath(true)
                                                        : std::string(record->entryFile.GetUtf8());
    for (const std::string& file : ExpandStartEntryFile(entryFile)) {
      // Each Host of a pattern runs the script: every call has a request of its own, and the
      // road only copies it (or leaves one it made in the slot).
      ConnectRequest* request = nullptr;
      if (record->kinds == 16 && !record->scriptFile.IsEmpty()) {
        request = new ConnectRequest(CString(record->scriptFile.GetWide()), 2);
      }
      const KxString entry(file.c_str(), true);
      if (g_startConnectHook) {
        g_startConnectHook(StartConnectCall{record->address, record->displayName,
                                            record->profileName, record->kinds, entry, request});
      } else {
        Connect(record->address, record->displayName, record->profileName, record->kinds, 0, false,
                &request, entry, nullptr, nullptr, true, nullptr);
      }
      delete request;
      // A connect may run a modal loop in which the operator closed the window.
      if (m_closing) return;
    }
  }
}

LRESULT CMainFrame::OnCopyData(WPARAM, LPARAM lParam) {
  const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (copy != nullptr && copy->dwData == 0) {
    std::vector<std::u16string> arguments;
    if (ReadHandOverBlock(copy->lpData, copy->cbData, arguments)) {
      ParseCommandLine(arguments, false);
      // Before the engine is up the requests wait in the queue; the end of start-up runs
      // it with the program's own.
      if (m_startRequestsOpen) ProcessStartRequests();
    }
  }
  return Default();
}

BOOL CMainFrame::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && ::IsIconic(m_hWnd)) return FALSE;
  if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && msg->hwnd != nullptr) {
    WCHAR className[100] = {};
    ::GetClassNameW(msg->hwnd, className, 100);
    const std::u16string_view name(className);
    // Edit controls keep their clipboard and navigation keys.
    if (BeginsNoCase(name, u"Edit") || BeginsNoCase(name, u"RichEdit")) return FALSE;
  }
  return CFrameWndEx::PreTranslateMessage(msg);
}
