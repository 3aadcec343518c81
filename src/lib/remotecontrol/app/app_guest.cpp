#include "lib/remotecontrol/app/app_guest.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/qtl_trace.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_xml_model.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/address_text.h"
#include "lib/session/connection_line.h"
#include "lib/session/gateway.h"
#include "lib/session/gateway_sessions.h"
#include "lib/session/guest_config_engine.h"
#include "lib/session/handler_bases.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/session_object.h"
#include "lib/session/station.h"
#include "lib/session/status_record.h"
#include "lib/session/webconnect.h"

KxAppGuest::KxAppGuest() {
  KxString folder;
  GetConfigFolder(&folder);
}

KxAppGuest::~KxAppGuest() {
  QtlLogPrintf("~KxAppGuest>");
  CloseThread();
  WaitClosed(10);
  // The close thread goes on with this application's part after the base is Closed.
  WaitCloseThreadEnded();
  // A close that never ran (the application was not opened) still ends the thread.
  StopHousekeeping();
  std::free(localHostName_);
  localHostName_ = nullptr;
  QtlLogPrintf("~KxAppGuest<");
  if (ownQtl_ && GetQtl() == ownQtl_.get()) SetQtl(nullptr);
}

const WCHAR* KxAppGuest::GetStatusText(std::uint32_t status) {
  switch (status) {
    case 4: return u"Out of memory";
    case 5: return u"Gateway not found";
    case 6: return u"Host and Guest can't agree on encryption";
    case 7: return u"Host does not allow classic encryption. Try another encryption";
    case 9: return u"Host generic error %s";
    default: return KxApp::GetStatusText(status);
  }
}

// ---- open and close ----

namespace {
constexpr std::int32_t kGuestStationPorts = 80;
constexpr std::int32_t kGuestStationLines = 64;
}  // namespace

DWORD KxAppGuest::Open() {
  QtlLogPrintf("\r\nKxAppGuest::Open() status 0x%x ", static_cast<unsigned>(GetStatus()));
  SetStatus(kx_app_status::kOpening);
  if (LoadGuestConfig() != 0) {
    SetStatus(kx_app_status::kOpenFailed);
    return 1;
  }
  if (GetQtl() == nullptr) {
    ownQtl_ = std::make_unique<KxQtl>();
    SetQtl(ownQtl_.get());
  }
  KxQtl* qtl = GetQtl();
  if (!qtl->IsOpen()) {
    const bool guestIdPublic = config_ && config_->GetGuestIdPublic();
    // Every session holds a line and a port of the station's tables for as long as it is
    // connected, so the tables bound how many Hosts an operator can watch at once. The
    // most lines the transport takes (64, a few of them its own listeners), and ports to
    // match; both are tables of this process alone, nothing a peer sees.
    if (qtl->Open(guestIdPublic ? 5 : 4, false, 0, 50, kGuestStationPorts, 15, kGuestStationLines, 1) == 0) {
      qtl->OpenProtocols(0);
    }
  }
  if (ApplyEncryptionLevels() != 0 || EnableProtocols() != 0 || ConfigureNameServers() != 0 ||
      Hook56() != 0 || Hook57() != 0) {
    SetStatus(kx_app_status::kOpenFailed);
    return 1;
  }
  if (GetStatus() < kx_app_status::kOpening2) SetStatus(kx_app_status::kOpening2);
  StartHousekeeping();
  RefreshFileBoxFolder();
  return 0;
}

DWORD KxAppGuest::LoadGuestConfig() {
  config_.reset();
  config_ = std::make_unique<KxGuestConfigEngine>();
  KxString folder;
  GetConfigFolder(&folder);
  const char* folderText = folder.GetUtf8();
  // Without a folder of the application's own, the user's guest.xml is read.
  const std::string path = folderText && *folderText
                               ? std::string(folderText) + "/guest.xml"
                               : KxGuestConfigPath();
  configPath_.SetUtf8(path.c_str());
  const DWORD loaded = config_->Load(path.c_str());
  QtlLogPrintf("\r\nKxAppGuest guest.xml <%s> load %u ", path.c_str(), static_cast<unsigned>(loaded));
  // A failed load leaves a whole document of defaults: the open goes on with them.
  return 0;
}

DWORD KxAppGuest::CloseI() {
  if (GetStatus() >= kx_app_status::kClosing) return 1;
  QtlLogPrintf("KxAppGuestCloI s");
  CloseAllGateways();
  KxApp::CloseI();
  StopHousekeeping();
  config_.reset();
  QtlLogPrintf("KxAppGuestCloI e");
  return 0;
}

// ---- encryption ----

DWORD KxStrongestAllowedLevel(const BYTE allowed[8]) {
  for (DWORD level = 7; level >= 3; --level) {
    if (allowed[level]) return level;
  }
  return 0;
}

KxEncryptionChoice KxChooseEncryption(std::int32_t preferredEncryption, const BYTE allowed[8]) {
  KxEncryptionChoice choice;
  choice.sessionType = 6;
  if (preferredEncryption >= kx_pb::kEnNone && preferredEncryption <= kx_pb::kEnVeryHigh) {
    // en_none .. en_veryhigh are the levels 2 .. 7.
    choice.wantedEncryption = static_cast<DWORD>(preferredEncryption - kx_pb::kEnNone + 2);
    choice.refusePlain = choice.wantedEncryption >= 3;
    return choice;
  }
  // The compatible choice (and anything unknown) asks for the strongest level the Guest
  // allows; a Host that only speaks the plain mode is still accepted.
  choice.wantedEncryption = KxStrongestAllowedLevel(allowed);
  if (choice.wantedEncryption == 0) {
    choice.sessionType = 5;
  }
  choice.refusePlain = false;
  return choice;
}

void KxAppGuest::GetAllowedEncryption(BYTE* switches, std::int32_t count) {
  if (switches == nullptr || count <= 0) return;
  const std::int32_t first = count < 8 ? count : 8;
  for (std::int32_t i = 0; i < first; ++i) switches[i] = 1;
  if (count > 1) switches[1] = 0;
  // None (type 2) leaves everything readable on the line: only settings that say so allow it.
  if (count > 2) switches[2] = 0;
  for (std::int32_t i = 8; i < count; ++i) switches[i] = 0;
  if (!config_ || count < 8) return;
  BYTE stored[8];
  config_->GetAllowedEncryption(stored, 8);
  for (std::int32_t i = 0; i < 8; ++i) switches[i] = stored[i];
  switches[1] = 0;
}

DWORD KxAppGuest::ApplyEncryptionLevels() {
  BYTE switches[8] = {};
  GetAllowedEncryption(switches, 8);
  bool levels[8];
  for (int i = 0; i < 8; ++i) levels[i] = switches[i] != 0;
  if (IsCryptInitialised()) return SetCryptLevels(levels) ? 0 : 1;
  return InitCrypt(2, false, levels, 0) ? 0 : 1;
}

// ---- protocols and name servers ----

bool KxFillBroadcastList(KxAddressTextList* list, KxGuestConfigEngine* config,
                         KxXmlTagInstance* profile) {
  if (list == nullptr || config == nullptr || profile == nullptr) return false;
  if (profile->CountBroadcastLists() == 0) return true;
  KxXmlConfigKovraGuest& document = config->Document();
  if (document.GetAddressListCount() == 0) return false;
  for (std::uint32_t i = 0; i < profile->CountBroadcastLists(); ++i) {
    char text[1056] = {};
    profile->GetBroadcastListAt(i)->GetDisplayText(text, sizeof text, &document);
    const std::string reference = text;
    const std::size_t dash = reference.find("- ");
    const std::string name = dash == std::string::npos ? reference : reference.substr(dash + 2);
    if (name.empty()) continue;
    const KxXmlTagInstance* addressList = document.FindAddressList(KxString(name.c_str(), true));
    if (!addressList) continue;
    for (std::uint32_t a = 0; a < addressList->ChildCount(); ++a) {
      const KxXmlTagInstance* address = addressList->GetChildAt(a);
      if (!address || address->GetTagId() != kKxGuestTagAddress) continue;
      const KxXmlAttributeString* addressName = address->FindStringAttribute(kKxGuestAddressName);
      if (!addressName || !addressName->GetText()) continue;
      KxAddressText element;
      if (element.SetText(addressName->GetText()->GetUtf8())) list->Add(element);
    }
  }
  return true;
}

DWORD KxAppGuest::EnableProtocols() {
  if (!config_) return 0;
  KxXmlConfigKovraGuest& document = config_->Document();
  for (std::uint32_t i = 0; i < document.GetProfileCount(); ++i) {
    KxXmlTagInstance* profile = document.GetProfileAt(i);
    if (!profile) continue;
    const std::int32_t enabled = KxXmlGetNumberOr(kKxGuestProfileEnable, profile, 0);
    QtlLogPrintf("Ena %u ", static_cast<unsigned>(enabled));
    if (enabled == 0) continue;
    const std::int32_t protocol = profile->GetTagId();
    QtlLogPrintf("prot %d ", static_cast<int>(protocol));
    const KxXmlAttributeString* nameAttribute = profile->FindStringAttribute(kKxGuestProfileName);
    const char* profileName =
        nameAttribute && nameAttribute->GetText() ? nameAttribute->GetText()->GetUtf8() : "";
    // TCP and HTTP lines are made per session.
    if (protocol != kKxGuestTagUdp) continue;
    auto list = std::make_unique<KxAddressTextList>();
    auto* connection = new KxConnectionNetUdp(nullptr);
    KxHandlerConnection* handler = CreateConnectionHandler(connection);
    if (!handler) {
      delete connection;
      continue;
    }
    connection->SetHandler(handler);
    const auto receivePort =
        static_cast<WORD>(KxXmlGetNumberOr(kKxGuestRecvPort, profile, KxConnectionNetUdp::kDefaultPort));
    const auto sendPort =
        static_cast<WORD>(KxXmlGetNumberOr(kKxGuestSendPort, profile, KxConnectionNetUdp::kDefaultPort));
    connection->SetPorts(receivePort, sendPort);
    connection->SetPacketLimit(KxXmlGetNumberOr(kKxGuestMtu, profile, KxConnectionNetUdp::kMaxPacket));
    connection->SetFlag(KxXmlGetNumberOr(kKxGuestUdpUseTcp, profile, 0) != 0);
    connection->SetName(profileName);
    if (!KxFillBroadcastList(list.get(), config_.get(), profile)) QtlLogPrintf(" UDPBRLWARN ");
    AddConnection(connection);
    // The net keeps its own copy of the list. Without an open station the open could only
    // fail; the net then stays listed, unopened.
    const KxQtl* station = GetQtl();
    if (station != nullptr && station->IsOpen()) {
      if (connection->OpenNet(true, 1, list.get(), nullptr) != 0) {
        QtlLogPrintf(" UDPOPENERR %s ", profileName);
      }
    } else {
      QtlLogPrintf(" UDPNOSTATION %s ", profileName);
    }
    OnUdpLineEnabled(profileName, -1, receivePort, sendPort);
  }
  return 0;
}

DWORD KxAppGuest::ConfigureNameServers() {
  if (!config_ || !config_->GetUseNameServer()) return 0;
  const KxString* space = config_->GetNameServerSpace();
  const KxString* first = config_->GetPrimaryNameServer();
  const KxString* second = config_->GetSecondaryNameServer();
  const std::int32_t port = config_->GetNameServerPortOverride() ? config_->GetNameServerPort() : 0;
  QtlLogPrintf("\r\nKxAppGuest name servers <%s> <%s> <%s> port %d ",
               space && space->GetUtf8() ? space->GetUtf8() : "",
               first && first->GetUtf8() ? first->GetUtf8() : "",
               second && second->GetUtf8() ? second->GetUtf8() : "", static_cast<int>(port));
  // A refused activation (a bad group) leaves the transport without name servers; the
  // open goes on, as with name servers that are not found.
  if (!ActivateNameServers(0, space ? space->GetWide() : nullptr, first ? first->GetWide() : nullptr,
                           second ? second->GetWide() : nullptr, static_cast<DWORD>(port))) {
    QtlLogPrintf(" PNSREFUSED ");
  }
  return 0;
}

// ---- housekeeping ----

void KxAppGuest::HousekeepingMain(void* argument) {
  (void)argument;
  auto* app = dynamic_cast<KxAppGuest*>(KxApp::GetApp());
  if (app) app->HousekeepingThread();
}

DWORD KxAppGuest::StartHousekeeping() {
  bool expected = false;
  if (!housekeepingRunning_.compare_exchange_strong(expected, true)) return 0;
  housekeepingStop_.store(false);
  if (Q3HlpBeginThread(HousekeepingMain, 0, this, 0) == -1) {
    housekeepingRunning_.store(false);
    return 1;
  }
  return 0;
}

void KxAppGuest::HousekeepingThread() {
  std::unique_lock<std::mutex> lock(housekeepingMutex_);
  while (!housekeepingStop_.load()) {
    if (housekeepingWakeup_.wait_for(lock, std::chrono::milliseconds(125),
                                     [this] { return housekeepingStop_.load(); })) {
      break;
    }
    lock.unlock();
    WaitHousekeeping();
    // The walk holds the list lock, so no session can be removed (and deleted) under it.
    VisitSessions([](KxSession* session) {
      const DWORD status = session->GetStatus();
      if (status < 8 || status > 1024) return;
      if (auto* rc = dynamic_cast<KxSessionSingleClientRc*>(session)) rc->OnHousekeeping();
    });
    SignalHousekeeping();
    OnHousekeeping();
    lock.lock();
  }
  lock.unlock();
  housekeepingRunning_.store(false);
}

void KxAppGuest::StopHousekeeping() {
  {
    std::lock_guard<std::mutex> lock(housekeepingMutex_);
    housekeepingStop_.store(true);
  }
  housekeepingWakeup_.notify_all();
  while (housekeepingRunning_.load()) OsSleep(10);
}

// ---- reports and hooks ----

DWORD KxAppGuest::ReportConfirmAccessWaiting(KxSession* session) {
  KxErrorStatus record(session ? session->GetHandler() : nullptr, 6);
  ReportStatus(session, 1, &record);
  return 0;
}

DWORD KxAppGuest::ReportConfirmAccessAnswer(KxSession* session, bool denied) {
  if (denied) {
    KxErrorStatus record(session ? session->GetHandler() : nullptr, 7);
    if (KxApp* app = KxApp::GetApp()) app->ReportStatus(session, 2, &record);
  } else {
    KxErrorStatus record(session ? session->GetHandler() : nullptr, 8);
    ReportStatus(session, 1, &record);
  }
  return 0;
}

bool KxAppGuest::GetDataFolder(KxString* folder) {
  (void)folder;
  return false;
}

void KxAppGuest::GetConfigFolder(KxString* folder) { GetDataFolder(folder); }

const char* KxAppGuest::GetLocalHostName() {
  if (localHostName_ == nullptr) {
    char name[1024] = {};
    const char* text = gethostname(name, sizeof name - 1) == 0 ? name : "unknown";
    localHostName_ = strdup(text);
  }
  return localHostName_;
}

KxGuiCallback* KxAppGuest::CreateLoginListener() { return nullptr; }

KxHandlerSessionClientRc* KxAppGuest::CreateSessionHandler(KxSessionSingleClientRc* session) {
  return new KxHandlerSessionClientRc(session);
}

void KxAppGuest::Hook69(void*, void*, void*, void*) {}
void KxAppGuest::OnUdpLineEnabled(const char*, std::int32_t, WORD, WORD) {}
void KxAppGuest::OnWebconnectOpened(const KxString&) {}
void KxAppGuest::Hook72(void*, void*, void*) {}
void KxAppGuest::OnStatusEvent(void*, std::uint32_t, std::uint32_t) {}
void KxAppGuest::OnProgressEvent(void*) {}
void KxAppGuest::OnEvent1301(void*) {}
void KxAppGuest::OnSessionCreated(KxSessionSingleClientRc*, std::int32_t, const KxString*,
                                  const KxString*) {}
// Kept for the control's application object; the engine never calls it.
DWORD KxAppGuest::Hook83(Kx*) { return 0; }

KxHandlerConnection* KxAppGuest::CreateConnectionHandler(KxConnection*) {
  return new KxHandlerConnection();
}

KxHandlerConnection* KxAppGuest::CreateGatewayHandler(void*, KxSessionSingleClientGateway*) {
  return new KxHandlerConnectionGateway();
}

KxGateway* KxAppGuest::CreateGateway() { return new KxGateway(); }
void KxAppGuest::OnHousekeeping() {}
KxWebconnect* KxAppGuest::CreateWebconnect(KxEnginePhonebookEntry*) {
  return new KxWebconnect(GetCsWebSession());
}

DWORD KxAppGuest::GetWebconnectSettings(KxEnginePhonebookEntry*, KxString*) { return 1; }

DWORD KxAppGuest::GetWebconnectSettingsEx(KxEnginePhonebookEntry* entry, KxString* texts) {
  if (texts) {
    for (int i = 8; i < 11; ++i) texts[i].Free();
  }
  return GetWebconnectSettings(entry, texts);
}

DWORD KxAppGuest::AdjustConnectSettings(KxEnginePhonebookEntry*, KxConnectSettings*) { return 1; }
DWORD KxAppGuest::OnConnectSettingsUsed(KxEnginePhonebookEntry*, KxConnectSettings*) { return 0; }
KxWebconnect* KxAppGuest::GetOpenWebconnect(KxEnginePhonebookEntry*) { return nullptr; }
KxHandlerConnection* KxAppGuest::CreateWebconnectHandler() { return new KxHandlerConnectionCs(); }
KxWindow* KxAppGuest::OnStartGuiRc(KxSessionSingleClientRc*) { return nullptr; }
void KxAppGuest::OnEndGuiRc(KxSession*) {}
void KxAppGuest::StartQfm(KxSessionSingleClientRc*) {}
void KxAppGuest::OnEvent11053(KxSession*) {}
void KxAppGuest::StartRm(KxSessionSingleClientRc*) {}
void KxAppGuest::StartVoid(KxSessionSingleClientRc*) {}
void KxAppGuest::Hook102(KxSession*) {}
void KxAppGuest::Hook103(KxSession*) {}

void KxAppGuest::OnChatStarted(KxSession* session) {
  if (auto* rc = dynamic_cast<KxSessionSingleClientRc*>(session)) {
    rc->SetStateBits(true, 4);
    rc->SendSessionFlag(2);
  }
}

void KxAppGuest::OnChatEnded(KxSession* session) {
  if (auto* rc = dynamic_cast<KxSessionSingleClientRc*>(session)) rc->SetStateBits(false, 4);
}

void KxAppGuest::Hook106(KxSession*) {}
void KxAppGuest::Hook107(KxSession*) {}
void KxAppGuest::Hook108(KxSession*) {}
void KxAppGuest::Hook109(KxSession*) {}
void KxAppGuest::StartMsg(KxSessionSingleClientRc*) {}
void KxAppGuest::StartInv(KxSessionSingleClientRc*) {}
void KxAppGuest::StartRun(KxSessionSingleClientRc*) {}
void KxAppGuest::StartSys(KxSessionSingleClientRc*, std::uint32_t) {}
void KxAppGuest::Hook114(KxSession*) {}

void KxAppGuest::OnWindowBound(KxSessionSingleClientRc* session, KxWindow* window, bool reuse) {
  if (!session || !window) return;
  if (reuse) {
    session->SendScreenScale(1, 0);
  } else {
    session->SendRefresh();
  }
}

void KxAppGuest::OnFileBoxAction(Kx*, void*) {}
