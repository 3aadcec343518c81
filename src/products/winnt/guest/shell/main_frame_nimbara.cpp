// The main frame and the hosted service: its address rules, the log-on of an account (direct,
// registration of this Guest, the registration's secret, two-factor), the profile-driven log-on
// that asks the operator when it must, the account test, the hosted-service profiles and the
// Host-list refresh on a worker of its own.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "lib/base/ini_settings.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/com/com_types.h"
#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/dlg_guest_logon.h"
#include "products/winnt/guest/framework/dlg_guest_logon_2fa.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/panes/dlg_action_nimbara.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/nimbara_host_list.h"
#include "products/winnt/guest/web/guest_service.h"

namespace {

constexpr UINT kNbIdsTwoFactorPrompt = 20199;
constexpr UINT kNbIdsTryAgain = 20301;
constexpr UINT kNbIdsCouldNotLogOn = 20321;
constexpr UINT kNbIdsCouldNotVerify = 20322;
constexpr UINT kNbIdsExpectedAddress = 20323;
constexpr UINT kNbIdsProfileNotFound = 20324;
constexpr UINT kNbIdsError = 20370;
constexpr WORD kNbNoticeKind = 6;  // the notice texts 22600 + sub-code
constexpr UINT kNbIdsExpectedServiceAddress = 23006;
constexpr UINT kNbLogonTemplate = 637;
constexpr std::int32_t kNbUrl = 107;
constexpr std::int32_t kNbUser = 108;
constexpr std::int32_t kNbPassword = 109;
constexpr std::int32_t kNbPasswordSave = 110;
constexpr std::int32_t kNbConfigured = 106;
constexpr std::int32_t kNbSecret = 173;
constexpr int kNbMaxProfiles = 100;
constexpr std::size_t kNbCodeLength = 6;

std::u16string NbLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

bool NbEqualsNoCase(std::u16string_view a, std::u16string_view b) { return NbLower(a) == NbLower(b); }

bool NbIsNumber(std::u16string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

KxString NbText(const KxXmlTagInstance* profile, std::int32_t id) {
  KxString out;
  KxXmlGetText(profile, id, out);
  return out;
}

std::u16string NbWide(const KxString& text) {
  return text.GetWide() != nullptr ? std::u16string(text.GetWide()) : std::u16string();
}

// The process-wide registration-id cache: the last context and the id made from it.
KxString& NbCachedContext() {
  static KxString context;
  return context;
}
std::string& NbCachedId() {
  static std::string id;
  return id;
}

}  // namespace

// ---- state and reply -------------------------------------------------------------------------

NimbaraHostListState::NimbaraHostListState(IKXHttpRequestFactory* factory)
    : client(std::make_unique<GuestServiceClient>(factory)) {}

NimbaraHostListState::~NimbaraHostListState() {
  if (worker.joinable()) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void NimbaraHostListState::Join() {
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

NimbaraHostListReply::~NimbaraHostListReply() {
  hosts.clear();
  if (state) state->busy = false;
}

void FetchNimbaraHostList(NimbaraHostListReply& reply) {
  NimbaraHostListState& state = *reply.state;
  std::int32_t count = 0;
  std::int32_t error = 0;
  const DWORD status = state.client->ListHosts(&count, &error);
  reply.httpStatus = static_cast<LONG>(status);
  reply.errorCode = error;
  if (status == 304 && reply.acceptNotModified && error == 0) {
    // Unchanged: the pane keeps what it shows.
  } else if ((status == 200 || status == 304) && error == 0) {
    reply.httpStatus = 200;
    for (const auto& [index, host] : state.client->Hosts()) {
      (void)index;
      auto record = std::make_unique<CRetrieveHostListItem>();
      record->hostName = KxString(host.host_name.c_str());
      record->displayName = KxString(host.display_name.c_str());
      record->hostDisplayName = KxString(host.host_display_name.c_str());
      record->info = KxString(host.info.c_str());
      record->publicHost = host.public_host;
      reply.hosts.push_back(std::move(record));
    }
  } else {
    state.mustLogOn = status == 403 || status == 401 || error == 3;
  }
  if (state.logoutWanted.exchange(false)) state.client->Logout();
}

void RunNimbaraHostListWorker(NimbaraHostListReply* reply) {
  FetchNimbaraHostList(*reply);
  if (reply->target == nullptr ||
      !PostMessageW(reply->target, kMsgNimbaraHostList, 0, reinterpret_cast<LPARAM>(reply))) {
    delete reply;  // the pane is gone: nobody else will free it, and busy must clear
  }
}

namespace {
void NbDiscardReply(HWND, UINT, WPARAM, LPARAM lParam) {
  delete reinterpret_cast<NimbaraHostListReply*>(lParam);
}
}  // namespace

void InstallNimbaraHostListDiscardHook() {
  static const bool installed = [] {
    pgr::ui::SetPostDiscardHook(kMsgNimbaraHostList, &NbDiscardReply);
    return true;
  }();
  (void)installed;
}

// ---- addresses -------------------------------------------------------------------------------

std::u16string NimbaraDefaultHost() {
  return pgr::sys::Utf8ToUtf16String(KxGuestGetInstallation().serviceHost);
}

std::u16string NimbaraQuivenDownloadUrl() {
  char text[512] = {};
  const std::string fallback =
      "https://" + KxGuestGetInstallation().serviceHost + "/quiven/download";
  GetIniFileString("Guest", "QuivenHostDownloadUrl", fallback.c_str(), text, sizeof text);
  return pgr::sys::Utf8ToUtf16String(text);
}

std::u16string NormalizeNimbaraServiceUrlText(std::u16string_view address, bool connectionManager) {
  const std::u16string host0 = NimbaraDefaultHost();
  const std::u16string path0 = connectionManager ? u"cm" : u"tqx";
  const std::u16string otherPath = connectionManager ? u"tqx" : u"cm";
  const std::u16string fallback = u"https://" + host0 + u"/" + path0;
  const std::u16string text(address);
  if (text.empty() || text == u"https://" + host0 || text == u"http://" + host0 || text == host0 ||
      text == u"https://" + host0 + u"/" + otherPath)
    return fallback;

  std::vector<std::u16string> tokens;
  std::u16string token;
  for (char16_t c : text) {
    if (c == u':' || c == u'/') {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) tokens.push_back(token);

  std::u16string givenScheme = u"https";
  std::u16string host = host0;
  std::u16string path = path0;
  std::u16string port;
  std::size_t i = 0;
  if (i < tokens.size() && (NbEqualsNoCase(tokens[i], u"https") || NbEqualsNoCase(tokens[i], u"http"))) {
    givenScheme = NbLower(tokens[i]);
    ++i;
  }
  if (i < tokens.size()) host = tokens[i++];
  // A port after the host stays with it: dropping it would send the log-on elsewhere.
  if (i < tokens.size() && NbIsNumber(tokens[i])) port = tokens[i++];
  const std::u16string scheme = NbEqualsNoCase(host, host0) ? u"https" : givenScheme;
  if (i < tokens.size() && !NbEqualsNoCase(tokens[i], u"cm") && !NbEqualsNoCase(tokens[i], u"tqx"))
    path = tokens[i];
  return scheme + u"://" + host + (port.empty() ? u"" : u":" + port) + u"/" + path;
}

void CMainFrame::NormalizeNimbaraServiceUrl(KxString& address, bool connectionManager) {
  address = KxString(NormalizeNimbaraServiceUrlText(NbWide(address), connectionManager).c_str());
}

// ---- the account log-on ------------------------------------------------------------------------

std::string CMainFrame::GetNimbaraRegistrationId(const KxString& context) {
  if (!(context == NbCachedContext())) {
    std::u16string id;
    if (m_control != nullptr && m_control->Control() != nullptr) {
      QRavix::ISabrinCore20* core = nullptr;
      if (SUCCEEDED(m_control->Control()->QueryInterface(QRavix::IID_ISabrinCore20,
                                                         reinterpret_cast<void**>(&core))) &&
          core != nullptr) {
        const std::u16string contextText = NbWide(context);
        BSTR in = SysAllocStringLen(contextText.data(), static_cast<UINT>(contextText.size()));
        BSTR out = nullptr;
        if (SUCCEEDED(core->GenerateRegId(in, &out)) && out != nullptr) id = out;
        SysFreeString(out);
        SysFreeString(in);
        core->Release();
      }
    }
    if (id.empty()) id = NbWide(context);
    NbCachedContext() = context;
    NbCachedId() = pgr::sys::Utf16ToUtf8String(id);
  }
  return NbCachedId();
}

LONG CMainFrame::LogonNimbaraAccount(const KxString& serviceAddress, const KxString& user,
                                     const KxPasswordString& password, bool registration,
                                     GuestServiceClient* client, KxString* domain, bool* onDemand,
                                     KxString* sessionId, KxString* secretInOut) {
  std::unique_ptr<GuestServiceClient> own;
  if (client == nullptr) {
    own = std::make_unique<GuestServiceClient>(HttpRequestFactory());
    client = own.get();
  }
  const std::u16string host = NbWide(m_hostName);
  const std::u16string address = NbWide(serviceAddress);
  const std::u16string userText = NbWide(user);
  const char16_t* passwordText = password.GetWide() != nullptr ? password.GetWide() : u"";
  std::string secret = secretInOut != nullptr ? secretInOut->GetUtf8() : "";
  std::u16string code;
  bool registeredAnew = false;
  // A 401 without the service's own code must not pass for a log-on.
  auto resultOf = [&](DWORD status, std::int32_t error, bool acceptUnauthorized) -> LONG {
    if (status == 200) return error;
    if (status == 401 && acceptUnauthorized) return error != 0 ? error : 401;
    return static_cast<LONG>(status);
  };
  LONG result = 0;
  for (;;) {
    if (!registration) {
      LoginResult reply;
      const DWORD status = client->LoginGuestInfo(host.c_str(), address.c_str(), 0, userText.c_str(),
                                                  passwordText, code.c_str(), nullptr, nullptr, &reply);
      result = resultOf(status, reply.errorcode, code.empty());
      if (result == 0) {
        if (domain != nullptr) domain->SetUtf8(reply.domain.c_str());
        if (onDemand != nullptr) *onDemand = reply.quiven == 1;
      }
    } else {
      if (secret.empty()) {
        const KxString context(KxString(m_hostName, KxString(u"_+_")), user);
        const std::u16string regId = pgr::sys::Utf8ToUtf16String(GetNimbaraRegistrationId(context));
        RegisterGuestReply reply;
        const DWORD status = client->RegisterGuest(host.c_str(), address.c_str(), userText.c_str(),
                                                   passwordText, code.c_str(), regId.c_str(), &reply);
        result = resultOf(status, reply.errorcode, code.empty());
        if (result == 0) {
          secret = reply.guest_basic_secret;
          if (domain != nullptr) domain->SetUtf8(reply.domain.c_str());
        }
      }
      if (result == 0 && !secret.empty()) {
        LoginResult reply;
        const DWORD status = client->LoginGuestSecret(host.c_str(), address.c_str(), secret.c_str(),
                                                      0, nullptr, nullptr, &reply);
        if (status == 200) {
          result = reply.errorcode;
          if (result == 0 && onDemand != nullptr) *onDemand = reply.quiven == 1;
        } else if (status == 401 && reply.errorcode == 39) {
          result = 39;
        } else if (status == 401) {
          secret.clear();
          // One new registration per call: a fresh secret refused again is the answer.
          if (passwordText[0] != 0 && !registeredAnew) {
            registeredAnew = true;
            continue;
          }
          result = 401;
        } else {
          result = static_cast<LONG>(status);
        }
      } else if (result == 0) {
        result = 401;  // a registration that gave no secret cannot log on
      }
    }
    if (result != 31) break;
    CString entered;
    CString prompt = LoadUiString(kNbIdsTwoFactorPrompt);
    prompt += CString(userText.c_str());
    const CString shownDomain = domain != nullptr ? CString(NbWide(*domain).c_str()) : CString();
    CDlgGuestLogon2FA dialog(this, entered, TwoFactorHostName(shownDomain.GetString()),
                             TwoFactorMessage(prompt.GetString()), false, 0);
    if (dialog.DoModal() != IDOK) {
      result = -1;
      break;
    }
    code = std::u16string(entered.GetString()).substr(0, kNbCodeLength);
    WipeText(entered);
  }
  if (result == 0) {
    if (sessionId != nullptr) sessionId->SetUtf8(client->GetSessionId().c_str());
    if (secretInOut != nullptr) secretInOut->SetUtf8(secret.c_str());
  }
  std::fill(secret.begin(), secret.end(), '\0');
  return result;
}

LONG CMainFrame::LogonNimbara(const KxString& profileName, NimbaraConnectInfo* info,
                              GuestServiceClient* client, bool* onDemand) {
  KxXmlConfigKovraGuest* config = GetGuestConfig();
  KxXmlTagInstance* profile =
      config != nullptr ? KxGuestFindProfileByName(config, profileName) : nullptr;
  if (profile == nullptr || profile->GetTagId() != kKxGuestTagWebConnect) {
    ShowMessage(kNbIdsProfileNotFound, kNbIdsError, MB_ICONERROR, nullptr);
    return 1;
  }
  KxString user = NbText(profile, kNbUser);
  KxPasswordString password;
  password.SetWide(NbText(profile, kNbPassword).GetWide());
  KxString address = NbText(profile, kNbUrl);
  NormalizeNimbaraServiceUrl(address, true);
  KxString secret = NbText(profile, kNbSecret);
  bool configured = KxXmlGetNumber(profile, kNbConfigured) != 0;
  bool savePassword = KxXmlGetNumber(profile, kNbPasswordSave) != 0;
  const KxString profileDomain = NbText(profile, kKxGuestWcDomain);
  bool changed = false;
  int attempts = 0;
  bool ask = false;
  for (;;) {
    const bool complete = !user.IsEmpty() && (!password.IsEmpty() || !secret.IsEmpty()) && configured;
    if (complete && !ask) {
      ++attempts;
      KxString reported = profileDomain;
      KxString sessionId;
      const KxString secretBefore = secret;
      const LONG result = LogonNimbaraAccount(address, user, password, savePassword, client, &reported,
                                              onDemand, &sessionId, &secret);
      if (result == 0) {
        if (info != nullptr) {
          info->user = user;
          info->domain = reported;
          info->serviceAddress = address;
          info->sessionId = sessionId;
        }
        if (!(secret == secretBefore) || !(user == NbText(profile, kNbUser)) ||
            !(reported == profileDomain)) {
          KxXmlSetTextCreate(profile, kNbUser, user);
          KxXmlSetTextCreate(profile, kKxGuestWcDomain, reported);
          KxXmlSetTextCreate(profile, kNbSecret, secret);
          changed = true;
        }
        break;
      }
      if (result == -1) return 1;
      ask = result == 403 || result == 401 || result == 3 || result == 52 || attempts >= 3;
      if (ShowNimbaraError(kNbIdsCouldNotLogOn, kNbIdsTryAgain, result, 0,
                           MB_YESNO | MB_ICONEXCLAMATION, nullptr) == IDNO)
        return 1;
      if (!ask) continue;
    }
    // Ask the operator.
    secret.Free();
    LogonCredentials typed;
    typed.userName = CString(NbWide(user).c_str());
    typed.savePassword = savePassword ? 1 : 0;
    CDlgGuestLogon dialog(this, kNbLogonTemplate, typed, NbWide(profileDomain).c_str());
    if (dialog.DoModal() != IDOK) {
      WipeText(typed.password);
      return 1;
    }
    user = KxString(typed.userName.GetString());
    password.SetWide(typed.password.GetString());
    WipeText(typed.password);
    savePassword = typed.savePassword == 1;
    configured = savePassword;
    KxXmlSetTextCreate(profile, kNbUser, user);
    KxXmlSetNumberCreate(profile, kNbPasswordSave, savePassword ? 1 : 0);
    KxXmlSetNumberCreate(profile, kNbConfigured, savePassword ? 1 : 0);
    if (!savePassword) KxXmlSetTextCreate(profile, kNbSecret, KxString());
    changed = true;
    // The typed credentials are tried at once, whether or not they are kept.
    configured = true;
    ask = false;
    attempts = 0;
  }
  if (changed) SaveConfiguration(nullptr);
  return 0;
}

BOOL CMainFrame::TestNimbaraAccount(const KxString& serviceAddress, const KxString& user,
                                    const KxPasswordString& password) {
  if (serviceAddress.IsEmpty()) {
    ShowMessage(kNbIdsExpectedAddress, kNbIdsError, MB_ICONEXCLAMATION, nullptr);
    return TRUE;
  }
  KxString address = serviceAddress;
  NormalizeNimbaraServiceUrl(address, true);
  const LONG result =
      LogonNimbaraAccount(address, user, password, false, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (result == 0) {
    ShowNotice(MAKELONG(kNbNoticeKind, 2), 5, 0, nullptr);
    return TRUE;
  }
  if (result != -1) ShowNimbaraError(kNbIdsCouldNotVerify, 0, result, 0, MB_ICONEXCLAMATION, nullptr);
  return FALSE;
}

void CMainFrame::TestNimbaraLogon(bool withCredentials, bool connectionServer,
                                  const KxString& serviceAddress, const KxString& user,
                                  const KxPasswordString& password, const KxString& domain) {
  if (serviceAddress.IsEmpty()) {
    ShowMessage(kNbIdsExpectedServiceAddress, kNbIdsError, MB_ICONEXCLAMATION, nullptr);
    return;
  }
  GuestServiceClient client(HttpRequestFactory());
  const std::u16string host = NbWide(m_hostName);
  const std::u16string address = NbWide(serviceAddress);
  const std::u16string userText = NbWide(user);
  const std::u16string domainText = NbWide(domain);
  const bool credentials = withCredentials && !password.IsEmpty();
  LoginResult reply;
  // With credentials the password goes in the form the service keeps (its digest).
  const DWORD status = client.LoginChallenge(
      host.c_str(), address.c_str(), 0, credentials ? userText.c_str() : nullptr,
      credentials ? password.GetWide() : nullptr, domainText.empty() ? nullptr : domainText.c_str(),
      1, nullptr, nullptr, nullptr, &reply);
  const bool ok = (status == 200 && reply.errorcode == 0) || status == 0;
  const std::u16string shown = NbWide(serviceAddress);
  if (ok) {
    ShowNotice(MAKELONG(kNbNoticeKind, 2), withCredentials ? 5 : 3, 0, shown.c_str());
  } else {
    const LONG sub = connectionServer ? (withCredentials ? 8 : 7) : (withCredentials ? 6 : 4);
    const LONG number = status == 200 ? reply.errorcode : static_cast<LONG>(status);
    ShowNotice(MAKELONG(kNbNoticeKind, 0), sub, number, shown.c_str());
  }
  client.Logout();
}

int CMainFrame::ShowNimbaraError(UINT textId, UINT questionId, LONG result, LONG detail, UINT type,
                                 const WCHAR* text) {
  return ::ShowNimbaraError(m_hWnd, static_cast<int>(textId), static_cast<int>(kNbIdsError),
                            questionId == 0 ? -1 : static_cast<int>(questionId),
                            detail != 0 ? static_cast<int>(detail) : static_cast<int>(result),
                            static_cast<int>(result), type, text, 2);
}

// ---- profiles --------------------------------------------------------------------------------

BOOL CMainFrame::CreateNimbaraProfile(KxString& name, const KxString& domain) {
  KxXmlConfigKovraGuest* config = GetGuestConfig();
  if (config == nullptr) return FALSE;
  if (name.IsEmpty()) {
    for (int i = 0; i < kNbMaxProfiles; ++i) {
      char text[32];
      if (i == 0) {
        std::snprintf(text, sizeof text, "Nimbara");
      } else {
        std::snprintf(text, sizeof text, "Nimbara%d", i);
      }
      const KxString candidate(text, true);
      if (KxGuestFindProfileByName(config, candidate) == nullptr) {
        name = candidate;
        break;
      }
    }
    if (name.IsEmpty()) return FALSE;
  }
  KxXmlTagInstance* profile = KxGuestFindProfileByName(config, name);
  if (profile == nullptr) profile = KxGuestAddProfile(config, name, kKxGuestTagWebConnect);
  if (profile == nullptr) return FALSE;
  KxXmlSetTextCreate(profile, kKxGuestProfileName, name);
  if (!domain.IsEmpty()) KxXmlSetTextCreate(profile, kKxGuestWcDomain, domain);
  return TRUE;
}

BOOL CMainFrame::DeleteNimbaraProfile(const KxString& name, bool refreshViews) {
  KxXmlConfigKovraGuest* config = GetGuestConfig();
  if (config != nullptr && KxGuestRemoveProfile(config, name) && refreshViews)
    SaveConfiguration(m_remoteControlTab);
  return TRUE;
}

BOOL CMainFrame::RenameNimbaraProfile(const KxString& oldName, const KxString& newName,
                                      bool refreshViews) {
  KxXmlConfigKovraGuest* config = GetGuestConfig();
  KxXmlTagInstance* profile = config != nullptr ? KxGuestFindProfileByName(config, oldName) : nullptr;
  if (profile == nullptr) return FALSE;
  if (!KxXmlSetText(profile, kKxGuestProfileName, newName)) return FALSE;
  if (refreshViews) SaveConfiguration(m_remoteControlTab);
  return TRUE;
}

BOOL CMainFrame::ForgetNimbaraCredentials(const KxString& profileName) {
  KxXmlConfigKovraGuest* config = GetGuestConfig();
  KxXmlTagInstance* profile =
      config != nullptr ? KxGuestFindProfileByName(config, profileName) : nullptr;
  if (profile == nullptr) return FALSE;
  bool changed = false;
  for (const std::int32_t id : {kNbPassword, kNbSecret}) {
    if (!NbText(profile, id).IsEmpty()) {
      KxXmlSetText(profile, id, KxString());
      changed = true;
    }
  }
  if (changed) SaveConfiguration(m_remoteControlTab);
  return FALSE;
}

// ---- the Host list -------------------------------------------------------------------------------

NimbaraHostListState& CMainFrame::HostListState() {
  if (!m_hostList) {
    InstallNimbaraHostListDiscardHook();
    m_hostList = std::make_shared<NimbaraHostListState>(HttpRequestFactory());
  }
  return *m_hostList;
}

bool CMainFrame::IsHostListBusy() const { return m_hostList && m_hostList->busy.load(); }

BOOL CMainFrame::RefreshNimbaraHostList(HWND pane, const KxString& profileName,
                                        NimbaraConnectInfo* info, bool forceLogOn,
                                        bool acceptNotModified, bool firstList) {
  NimbaraHostListState& state = HostListState();
  if (m_closing || state.busy.load()) return FALSE;
  state.busy = true;
  if (!forceLogOn && !state.mustLogOn.load() && info != nullptr && info->valid) {
    state.connectInfo = *info;
    state.connectInfo.valid = 1;
  } else {
    NimbaraConnectInfo logon;
    bool onDemand = false;
    if (LogonNimbara(profileName, &logon, state.client.get(), &onDemand) != 0) {
      state.busy = false;
      return FALSE;
    }
    state.mustLogOn = false;
    state.connectInfo = logon;
    state.connectInfo.valid = 1;
    if (info != nullptr) *info = logon;
    if (pane != nullptr) PostMessageW(pane, kMsgNimbaraOnDemand, onDemand ? 1 : 0, 0);
  }
  if (m_closing) {  // the log-on's dialogs let the operator close the window
    state.busy = false;
    return FALSE;
  }
  state.dataFolder = m_dataFolder;
  m_nimbaraSessionClient = state.client.get();
  m_nimbaraSessionInfo = &state.connectInfo;
  state.Join();
  auto* reply = new NimbaraHostListReply(m_hostList);
  reply->target = pane;
  reply->firstList = firstList;
  reply->acceptNotModified = acceptNotModified;
  reply->connectInfo = state.connectInfo;
  reply->connectInfo.valid = 1;
  state.worker = std::thread(&RunNimbaraHostListWorker, reply);
  return TRUE;
}

void CMainFrame::LogOffNimbaraSession() {
  if (!m_hostList) return;
  NimbaraHostListState& state = *m_hostList;
  if (state.busy.load()) {
    state.logoutWanted = true;  // the worker owns the client until its reply is taken
  } else {
    state.client->Logout();
  }
  state.connectInfo.valid = 0;
  state.connectInfo.sessionId = KxString();
}

GuestServiceClient* CMainFrame::NimbaraGuiClient(std::unique_ptr<GuestServiceClient>& own) {
  NimbaraHostListState& state = HostListState();
  if (!state.busy.load()) return state.client.get();
  own = std::make_unique<GuestServiceClient>(HttpRequestFactory());
  return own.get();
}

void CMainFrame::EndNimbaraWorker() {
  if (m_hostList) m_hostList->Join();
  m_nimbaraSessionClient = nullptr;
  m_nimbaraSessionInfo = nullptr;
}

KxString CMainFrame::NimbaraPaneProfile() const {
  if (m_remoteControlTab == nullptr || m_remoteControlTab->nimbaraPane == nullptr) return KxString();
  return m_remoteControlTab->nimbaraPane->GetAccountName();
}
