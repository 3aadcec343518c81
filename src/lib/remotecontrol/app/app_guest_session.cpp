// Turning a phonebook entry into a connection attempt over its communication profile, and
// the remote-control session once a line to the Host exists.

#include <algorithm>
#include <cstring>
#include <vector>
#include <memory>
#include <string>

#include "lib/base/qtl_trace.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/connection_line.h"
#include "lib/session/gateway.h"
#include "lib/session/gateway_sessions.h"
#include "lib/session/guest_config_engine.h"
#include "lib/session/handler_bases.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/webconnect.h"

namespace {

const char* TextOr(const KxString* text, const char* fallback) {
  return text && text->GetUtf8() ? text->GetUtf8() : fallback;
}

bool IsEmpty(const KxString* text) { return !text || !text->GetUtf8() || !*text->GetUtf8(); }

// The web connect's owner call-back: handlers for its connection-server lines come from
// the application.
class AppWebconnectHandlers : public KxWebconnectHandlerFactory {
 public:
  explicit AppWebconnectHandlers(KxAppGuest* app) : app_(app) {}
  KxHandlerConnection* CreateHandler(KxWebconnect*) override {
    return app_->CreateWebconnectHandler();
  }

 private:
  KxAppGuest* app_;
};

// The guest settings' default session (def_sess) as a phonebook session type.
std::int32_t SessionTypeOfDefault(std::int32_t defaultSession) {
  switch (defaultSession) {
    case 16: return kx_pb::kStypeRm;
    case 18: return kx_pb::kStypeQfm;
    case 19: return kx_pb::kStypeChat;
    default: return kx_pb::kStypeRc;
  }
}

}  // namespace

KxProfileRoad KxProfileRoadOf(const char* profile) {
  const std::string name = profile ? profile : "";
  if (name == "UDP" || name == "TCP/IP" || name == "TCP/IP (UDP)" || name == "Internet") {
    return KxProfileRoad::kUdp;
  }
  if (name == "LAN (TCP)" || name == "Internet (TCP)" || name == "TCP/IP (TCP)") {
    return KxProfileRoad::kTcp;
  }
  if (name == "HTTP") return KxProfileRoad::kHttp;
  if (name == "Nimbara") return KxProfileRoad::kWebconnect;
  return KxProfileRoad::kOther;
}

DWORD KxCompressionFor(std::int32_t compressionLevel) {
  switch (compressionLevel) {
    case kx_pb::kCpNone: return 1;
    case kx_pb::kCpLow: return 2;
    case kx_pb::kCpHigh: return 5;
    default: return 3;
  }
}

DWORD KxCacheKbFor(std::int32_t cacheSize) {
  switch (cacheSize) {
    case kx_pb::kCsAuto: return 20480;
    case kx_pb::kCsNone: return 0;
    case kx_pb::kCs256:
    case kx_pb::kCs512:
    case kx_pb::kCs1024: return 1024;
    case kx_pb::kCs1536: return 1536;
    case kx_pb::kCs2048: return 2048;
    case kx_pb::kCs3072: return 3072;
    case kx_pb::kCs4096: return 4096;
    case kx_pb::kCs6144: return 6144;
    case kx_pb::kCs8192: return 8192;
    case kx_pb::kCs10240: return 10240;
    case kx_pb::kCs20480: return 20480;
    case kx_pb::kCs30720: return 30720;
    default: return 3072;
  }
}

DWORD KxAppGuest::NewSession(KxEnginePhonebookEntry* entry, std::int32_t sessionType) {
  QtlLogPrintf("\r\nKxAppGuest::NewSession phbook %p type %d status %d ", static_cast<void*>(entry),
               static_cast<int>(sessionType), static_cast<int>(GetStatus()));
  // Every refusal below deletes the entry: the caller gave it up with this call.
  std::unique_ptr<KxEnginePhonebookEntry> owned(entry);
  if (GetStatus() > 4096) return 1;
  if (!entry) {
    QtlLogPrintf("NULL phbook ");
    return 1;
  }

  if (IsEmpty(entry->GetProfile())) entry->SetProfile(KxString("TCP/IP (UDP)", true));
  if (IsEmpty(entry->GetProfile())) {
    QtlLogPrintf("Empty profile ");
    return 14;
  }
  if (sessionType == kx_pb::kStypeDef) {
    sessionType = config_ ? SessionTypeOfDefault(config_->Document().GetDefaultSessionType())
                          : kx_pb::kStypeRc;
  }
  const KxString* description = entry->GetDescription();
  const KxString* address = entry->GetAddress();
  const KxString* name = entry->GetHostName();
  sessionDescription_.SetUtf8(!IsEmpty(description) ? description->GetUtf8() : TextOr(address, "?"));
  const std::string profile = TextOr(entry->GetProfile(), "");
  QtlLogPrintf("\r\nKxAppGuest::NewSession profile <%s> addr <%s> name <%s>", profile.c_str(),
               TextOr(address, "?"), TextOr(name, "?"));

  KxConnectSettings settings;
  const KxProfileRoad road = KxProfileRoadOf(profile.c_str());
  bool needsAddressOnly = true;
  switch (road) {
    case KxProfileRoad::kUdp:
      settings.localPort = 1970;
      settings.remotePort = 1970;
      needsAddressOnly = false;
      break;
    case KxProfileRoad::kTcp:
      settings.remotePort = 1970;
      break;
    case KxProfileRoad::kHttp:
      settings.remotePort = 80;
      break;
    case KxProfileRoad::kWebconnect:
      settings.httpIsHttp = true;
      settings.httpUseProxy = true;
      break;
    case KxProfileRoad::kOther:
      QtlLogPrintf("Using TCP instead of profile named %s", profile.c_str());
      settings.remotePort = 1970;
      needsAddressOnly = false;
      break;
  }
  AdjustConnectSettings(entry, &settings);
  const bool hasAddress = !IsEmpty(address);
  if (!(hasAddress || (!needsAddressOnly && !IsEmpty(name)))) return 2;
  if (settings.forceProxy) {
    if (IsEmpty(&settings.proxyAddress)) {
      settings.forceProxy = false;
    } else {
      settings.httpUseProxy = false;
      settings.tcpUseProxy = false;
    }
  }

  switch (road) {
    case KxProfileRoad::kUdp: {
      const std::vector<KxConnection*> connections = GetConnections();
      KxConnection* line = connections.empty() ? nullptr : connections.front();
      // The application's UDP line serves every UDP session: each session's end counts
      // its own use off instead of closing the line under the next session.
      if (auto* net = dynamic_cast<KxConnectionNetUdp*>(line)) net->AddUse();
      return NewSessionOnConnection(owned.release(), sessionType, line, 0);
    }
    case KxProfileRoad::kWebconnect:
      return OpenWebconnectRoad(owned.release(), sessionType, &settings);
    default:
      return OpenTcpRoad(owned.release(), sessionType, &settings, road == KxProfileRoad::kHttp);
  }
}

DWORD KxAppGuest::OpenTcpRoad(KxEnginePhonebookEntry* entry, std::int32_t sessionType,
                              KxConnectSettings* settings, bool http) {
  std::unique_ptr<KxEnginePhonebookEntry> owned(entry);
  const bool isHttp = http ? settings->httpIsHttp : settings->tcpIsHttp;
  const bool useProxy = http ? settings->httpUseProxy : settings->tcpUseProxy;
  std::string callAddress = TextOr(entry->GetAddress(), "");
  const std::string url = callAddress;
  if (settings->forceProxy) callAddress = TextOr(&settings->proxyAddress, "");
  const std::string profile = TextOr(entry->GetProfile(), "");
  const KxString* name = entry->GetHostName();
  KxConnectionLineTcp* line = nullptr;
  KxGateway* gateway = nullptr;
  DWORD result = 1;

  if (!IsEmpty(name)) {
    QtlLogPrintf("\r\nUsing a gateway ");
    line = new KxConnectionLineTcp(nullptr);
    line->SetLocalPort(settings->localPort);
    line->SetRemotePort(settings->remotePort);
    line->SetHttp(isHttp);
    line->SetUseProxy(useProxy);
    line->SetName(profile.c_str());
    if (settings->forceProxy) line->SetUrlHttp(url.c_str());
    line->SetKind(3);
    gateway = CreateGateway();
    if (!gateway) {
      QtlLogPrintf("\r\nGateway could not be created ");
      delete line;
      return 1;
    }
    const std::string hostName = TextOr(name, "");
    // Listed like every line, so that its end (1003) deletes it and the application's
    // close closes it; the gateway only uses it.
    AddConnection(line);
    gateway->SetPhonebookEntry(owned.release());
    gateway->SetSessionType(sessionType);
    AddGateway(gateway);
    OwnGateway(gateway);
    auto* sessionHandler = new KxHandlerSessionClient();
    if (KxGuiCallback* listener = CreateLoginListener()) sessionHandler->SetLoginListener(listener);
    auto* gatewaySession = new KxSessionSingleClientGateway(nullptr, sessionHandler);
    KxHandlerConnection* gatewayHandler = CreateGatewayHandler(nullptr, gatewaySession);
    result = gateway->Open(line, callAddress.c_str(), hostName.c_str(), sessionHandler,
                           gatewayHandler, gatewaySession);
  } else {
    KxHandlerConnection* handler = CreateConnectionHandler(nullptr);
    if (!handler) {
      QtlLogPrintf("\r\nConnhand could not be created ");
      return 1;
    }
    line = new KxConnectionLineTcp(handler);
    line->SetName(profile.c_str());
    line->SetOwnerEntry(owned.release());
    line->SetSessionType(static_cast<DWORD>(sessionType));
    line->SetLocalPort(settings->localPort);
    line->SetRemotePort(settings->remotePort);
    line->SetHttp(isHttp);
    line->SetUseProxy(useProxy);
    if (settings->forceProxy) line->SetUrlHttp(url.c_str());
    line->SetKind(2);
    AddConnection(line);
    const KxString wide(callAddress.c_str(), true);
    result = line->Open(wide.GetWide(), false, 0, nullptr);
  }
  settings->proxyAddress.SetUtf8(line->GetUsedProxy().c_str());
  settings->usedHttp = http;
  OnConnectSettingsUsed(entry, settings);
  if (result != 0) {
    // A refused open leaves nothing behind: the line (or gateway) goes with the entry.
    if (gateway) {
      gateway->SetPhonebookEntry(nullptr);
      gateway->Close();
      RemoveGateway(gateway, true);
      RemoveConnection(line, true);
    } else {
      line->SetOwnerEntry(nullptr);
      RemoveConnection(line, true);
    }
    delete entry;
  }
  return result;
}

DWORD KxAppGuest::OpenWebconnectRoad(KxEnginePhonebookEntry* entry, std::int32_t sessionType,
                                     KxConnectSettings* settings) {
  std::unique_ptr<KxEnginePhonebookEntry> owned(entry);
  auto readBack = [settings](KxWebconnect* webconnect) {
    const bool isHttp = webconnect->GetIsHttp();
    const bool useProxy = webconnect->GetUseProxy();
    settings->httpIsHttp = settings->tcpIsHttp = isHttp;
    settings->httpUseProxy = settings->tcpUseProxy = useProxy;
    settings->proxyAddress.SetUtf8(webconnect->GetProxy().c_str());
    const std::int32_t port = webconnect->GetPort();
    settings->remotePort = static_cast<WORD>(port < 0 ? 0 : port);
    settings->usedHttp = webconnect->GetUseHttpIndex();
  };
  auto giveSwitches = [settings](KxWebconnect* webconnect) {
    webconnect->SetIsHttp(0, settings->tcpIsHttp);
    webconnect->SetUseProxy(0, settings->tcpUseProxy);
    webconnect->SetIsHttp(1, settings->httpIsHttp);
    webconnect->SetUseProxy(1, settings->httpUseProxy);
    if (settings->forceProxy) webconnect->SetForcedProxy(TextOr(&settings->proxyAddress, ""));
  };

  if (KxWebconnect* open = GetOpenWebconnect(entry)) {
    open->SetSessionType(sessionType);
    open->SetPhonebookEntry(owned.release());
    giveSwitches(open);
    settings->usedHttp = open->GetUseHttpIndex();
    OnConnectSettingsUsed(entry, settings);
    const DWORD result = open->TryOpenCs(true);
    readBack(open);
    OnConnectSettingsUsed(entry, settings);
    return result;
  }

  KxString texts[11];
  texts[5] = entry->GetNimbaraNameType();
  const DWORD status = GetWebconnectSettingsEx(entry, texts);
  if (status != 0) return status;
  KxWebconnect* webconnect = CreateWebconnect(entry);
  if (!webconnect) return 1;
  giveSwitches(webconnect);
  webconnect->SetPhonebookEntry(entry);
  webconnect->SetSessionType(sessionType);
  AddWebconnect(webconnect);
  OwnWebconnect(webconnect);
  webconnect->SetOwnerCallback(new AppWebconnectHandlers(this));
  if (!IsEmpty(&texts[6])) webconnect->SetToken(texts[6].GetWide());
  if (!IsEmpty(&texts[9])) webconnect->SetGuestSecret(texts[9].GetWide());
  if (!IsEmpty(&texts[10])) webconnect->SetResumeSessionId(texts[10].GetWide());
  if (!IsEmpty(&texts[7])) webconnect->SetWait(std::atoi(texts[7].GetUtf8()));
  DWORD result;
  if (IsEmpty(&texts[4])) {
    QtlLogPrintf(" WebConnect-OpenProvide... ");
    const KxString address(TextOr(entry->GetAddress(), ""), true);
    result = webconnect->OpenProvide(texts[0].GetWide(), texts[1].GetWide(), texts[2].GetWide(),
                                     texts[3].GetWide(), address.GetWide(), texts[5].GetWide(),
                                     texts[8].GetWide());
  } else {
    QtlLogPrintf(" WebConnect-OpenCollect... ");
    result = webconnect->OpenCollect(texts[0].GetWide(), texts[1].GetWide(), texts[2].GetWide(),
                                     texts[3].GetWide(), texts[4].GetWide());
  }
  readBack(webconnect);
  OnConnectSettingsUsed(entry, settings);
  if (result == 0) {
    owned.release();  // the web connect holds it until the Host is reached
    QtlLogPrintf(" WebConnect-OnOpenConnectionWC... ");
    OnWebconnectOpened(texts[0]);
    QtlLogPrintf(" WebConnect-success... ");
    return 0;
  }
  QtlLogPrintf(" WebConnect-failed... ");
  webconnect->SetPhonebookEntry(nullptr);
  RemoveWebconnect(webconnect, true);
  QtlLogPrintf("rc=%i ", static_cast<int>(result));
  return result == 1 ? 17 : result;
}

DWORD KxAppGuest::NewSessionOnConnection(KxEnginePhonebookEntry* entry, std::int32_t sessionType,
                                         KxConnection* connection, DWORD openFlag) {
  std::unique_ptr<KxEnginePhonebookEntry> owned(entry);
  if (!connection) {
    QtlLogPrintf("\r\nSession could not be created: conn=null ");
    return 1;
  }
  if (!entry) return 1;
  auto* session = new KxSessionSingleClientRc();
  QtlLogPrintf("\r\nNew KxSessionSingleClientRc @ 0x%p ", static_cast<void*>(session));
  session->SetSessionKind(static_cast<DWORD>(sessionType));
  session->SetConnection(connection);
  KxHandlerSessionClientRc* handler = CreateSessionHandler(session);
  if (!handler) {
    QtlLogPrintf("\r\nSession handler could not be created ");
    delete session;
    return 1;
  }
  if (auto* webconnect = dynamic_cast<KxWebconnect*>(connection->GetOwner());
      webconnect && IsListedWebconnect(webconnect)) {
    KxRcHostedValues values;
    values.texts = {webconnect->GetTicketId(), webconnect->GetHostId(),
                    webconnect->GetHostDisplayName(), webconnect->GetDomain(),
                    webconnect->GetProtocol()};
    values.protocol = webconnect->GetUseHttpIndex() ? 1 : 0;
    session->SetHostedValues(values);
  }

  BYTE allowed[8] = {};
  GetAllowedEncryption(allowed, 8);
  const KxEncryptionChoice choice = KxChooseEncryption(entry->GetPreferredEncryption(), allowed);
  session->SetSessionType(static_cast<WORD>(choice.sessionType));
  session->SetWantedEncryption(choice.wantedEncryption);
  session->SetRefusePlain(choice.refusePlain);
  session->SetAcceptsPlain(choice.wantedEncryption >= 3 && !choice.refusePlain);
  session->SetCompression(KxCompressionFor(entry->GetCompressionLevel()));
  session->SetBandwidth(KxCacheKbFor(entry->GetCacheSize()), true);
  handler->SetLoginListener(CreateLoginListener());
  session->SetHandler(handler);
  session->SetRcHandler(handler);
  session->SetMyName(GetMyName());
  if (entry->GetFit() == kx_pb::kFitHostToWindow) session->SetFitHostToWindow(true);
  OnSessionCreated(session, sessionType, entry->GetAddress(), entry->GetDescription());
  const DWORD result = session->Open(owned.release(), openFlag);
  // Listed, it ends through the application; should that end never be handled (the close
  // dropped its event, or a forced end cleared the lists), the application still deletes it.
  const bool listed = OwnSession(session);
  if (result != 0 && !listed) {
    // Not listed: nobody else will end it. The session deletes the entry it took.
    delete session;
    delete handler;
  }
  return result;
}
