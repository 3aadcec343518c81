#include "lib/session/station.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib/base/ini_settings.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/lines_install.h"
#include "lib/lines/udp_line.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_group_text.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_qns.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "platform/sys/codepage.h"
#include "lib/qtl/qtl_dcb.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"

namespace {

// Where a packet header keeps its payload length.
constexpr std::size_t kPayloadLengthAt = 3;

void PostToApp(KxEvent* event) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) {
    delete event;
    return;
  }
  app->PostEvent(event);
}

// Text that is not valid UTF-16 gives an empty name, which nothing matches.
std::string Utf8Of(const std::u16string& text) {
  std::string out;
  pgr::sys::Utf16ToUtf8String(text, &out);
  return out;
}

std::mutex g_addressLock;
char g_addressText[288] = {};

}  // namespace

namespace {
void AddressesChanged(const DWORD* addresses, int count) {
  KxQtl::OnAddressList(addresses, count > 0 ? static_cast<std::size_t>(count) : 0);
}
}  // namespace

// ---- transport names ----

int KxMakeTransportName(BYTE* name, const char* text, DWORD type) {
  if (name == nullptr) return 0;
  QtlName parsed;
  int kind = 0;
  if (text != nullptr && type < 32 && type != kQtlNameBinary2) {
    if (type == 0) {
      kind = QtlTextToName(&parsed, text);
    } else if (type <= 2) {
      kind = QtlTextToName(&parsed, text);
      if (kind != static_cast<int>(type)) kind = 0;
    } else {
      std::string prefixed(1, static_cast<char>(type));
      prefixed += text;
      kind = QtlTextToName(&parsed, prefixed.c_str());
      kind = kind >= kQtlTextName ? kQtlTextDialName : 0;
    }
  }
  if (kind == 0) {
    std::memset(name, 0, 32);
    return 0;
  }
  std::memcpy(name, parsed.b, 32);
  return kind;
}

DWORD KxTransportNameText(std::string* text, const BYTE* name) {
  char buffer[1024];
  QtlName n;
  std::memcpy(n.b, name, 32);
  QtlNameToText(n, buffer, sizeof buffer);
  if (text != nullptr) *text = buffer;
  if (buffer[0] == 0) return 32;
  return name[0] >= 32 ? 0 : name[0];
}

void KxClearTransportName(BYTE* name) {
  QtlName n;
  QtlTextToName(&n, "");
  std::memcpy(name, n.b, 32);
}

bool KxRecordHasFlags16(const BYTE* record) {
  if (record == nullptr) return false;
  return (record[24] & 0x16) == 0x16;
}

// ---- KxStation ----

KxStation::KxStation(const BYTE* name, DWORD address0, DWORD address1, DWORD attribute)
    : address0_(address0), address1_(address1), attribute_(attribute) {
  SetName(name);
}

KxStation::KxStation(const KxStation& other) : Kx() { *this = other; }

KxStation& KxStation::operator=(const KxStation& other) {
  if (this == &other) return *this;
  std::memcpy(name_, other.name_, sizeof name_);
  nameText_ = other.nameText_;
  address0_ = other.address0_;
  address1_ = other.address1_;
  attribute_ = other.attribute_;
  return *this;
}

void KxStation::SetName(const BYTE* name) {
  if (name == nullptr) {
    std::memset(name_, 0, sizeof name_);
    nameText_.clear();
    return;
  }
  std::memcpy(name_, name, sizeof name_);
  KxTransportNameText(&nameText_, name_);
}

QtlAddr KxStation::GetAddress() const {
  BYTE bytes[8];
  KxStoreLe32(bytes, address0_);
  KxStoreLe32(bytes + 4, address1_);
  QtlAddr a;
  a.net = bytes[0];
  a.port = bytes[1];
  std::memcpy(a.node, bytes + 2, 6);
  return a;
}

KxStationList::~KxStationList() {
  for (KxStation* s : stations_) delete s;
}

bool KxStationList::Add(KxStation* station) {
  if (station == nullptr) return false;
  try {
    stations_.push_back(station);
  } catch (...) {
    delete station;
    return false;
  }
  return true;
}

// ---- the name search ----

bool KxMakeSearchFilter(DWORD type, const char* name, bool exact, BYTE* filter,
                        DWORD* matchLength) {
  std::memset(filter, 0, 32);
  *matchLength = 0;
  if (type == 2 && name != nullptr) {
    filter[0] = 2;
    std::memcpy(filter + 1, name, 4);
    *matchLength = 5;
    return true;
  }
  if (name != nullptr && name[0] != 0) {
    if (KxMakeTransportName(filter, name, type) == 0) return false;
    const std::size_t n = std::strlen(name);
    if (type == 0) {
      *matchLength = (exact || n >= 65535) ? 65535 : static_cast<DWORD>(n);
    } else if (type == 1) {
      if (exact || n >= 14) *matchLength = 7;
      else if (n < 3) *matchLength = 1;
      else *matchLength = static_cast<DWORD>((n - 1) / 2);
    } else {
      *matchLength = (exact || n >= 65535) ? 65535 : static_cast<DWORD>(n + 1);
    }
    return true;
  }
  *matchLength = type == 0 ? 0 : 1;
  return true;
}

namespace {

BYTE SubmitAndWait(QtlDcb* block) {
  const BYTE rc = QTL2c(block);
  if (rc != kQtlRcPending) return rc;
  return QtlWaitCommandDone(block);
}

}  // namespace

KxStationList* KxBrowseNet(DWORD type, const char* name, bool exact, DWORD timeoutCount,
                           DWORD defaultTicks, DWORD maxAnswers, WORD net,
                           DWORD namesPerAnswer) {
  const DWORD ticks = GetIniFileInt("TIMEOUT", "ToTiFindHostName",
                                    static_cast<std::uint16_t>(std::min<DWORD>(defaultTicks, 65535)));
  QtlLogText("\r\nKxConnection::BrowseI(");
  BYTE filter[32];
  DWORD match = 0;
  if (!KxMakeSearchFilter(type, name, exact, filter, &match)) {
    QtlLogText(" INVALIDFILTER ");
    return nullptr;
  }
  const DWORD k = std::clamp<DWORD>(namesPerAnswer, 1, 8);
  const DWORD recordSize = (k + 1) * 32;
  maxAnswers = std::min<DWORD>(maxAnswers, 65280 / recordSize - 1);
  if (maxAnswers == 0) maxAnswers = 1;
  QtlLogPrintf("type %u,", type);
  QtlLogPrintf("net %u,", static_cast<DWORD>(net));
  QtlLogPrintf("timoCnt %u,", timeoutCount);
  QtlLogPrintf("timoMs %u,", ticks * 1000 / 18);
  QtlLogPrintf("max %u)", maxAnswers);
  std::string filterText;
  KxTransportNameText(&filterText, filter);
  QtlLogPrintf("\r\nQTL name: %s", filterText.c_str());

  const std::size_t room = (maxAnswers + 1) * recordSize;
  BYTE* buffer = new (std::nothrow) BYTE[room];
  if (buffer == nullptr) {
    QtlLogText(" NOMEM ");
    return nullptr;
  }
  std::memset(buffer, 0, room);
  // The request: a name find to every station of the net, with room for k names in
  // each answer.
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended;
  h.payloadLength = static_cast<WORD>(recordSize - kQtlLongHeaderSize);
  h.destNet = static_cast<BYTE>(net);
  h.destPort = kQtlBroadcastPort;
  QtlWritePacketHeader(h, buffer, room);
  buffer[kQtlRpcServiceHighAt] = static_cast<BYTE>(kQtlServiceFindName >> 8);
  buffer[kQtlRpcServiceLowAt] = static_cast<BYTE>(kQtlServiceFindName);
  // 65535 asks for the whole name, which the transport spells as its own whole-name length.
  const DWORD searchLength = match >= 65535 ? static_cast<DWORD>(kQtlWholeNameSearch) : match;
  KxStoreLe16(buffer + kQtlFnSearchLengthAt, static_cast<WORD>(searchLength));
  WORD flags = 0x83;
  if (exact) flags = 0x583;
  else if (type == 1 || type == 2 || match == 0) flags = 0x183;
  KxStoreLe16(buffer + kQtlFnTypeAt, flags);
  std::memcpy(buffer + kQtlFnNameAt, filter, 32);

  QtlDcb block{};
  block.command = kQtlCmdCallRemoteProc;
  const WORD retry = static_cast<WORD>(std::max<DWORD>(1, std::min<DWORD>(ticks, 65535)));
  const BYTE attempts = static_cast<BYTE>(std::clamp<DWORD>(timeoutCount, 1, 255));
  QtlRpcPrepareCall(&block, buffer, static_cast<WORD>(std::min<std::size_t>(room, 65535)),
                    static_cast<WORD>(maxAnswers), retry, attempts);
  const BYTE rc = SubmitAndWait(&block);
  // An answer that found the buffer full ends the search with what fitted.
  if (rc != kQtlRcOk && rc != kQtlRcRpcNoRoom) {
    QtlLogPrintf(" rc %u", static_cast<DWORD>(rc));
    delete[] buffer;
    return nullptr;
  }
  const DWORD answers = QtlRpcWord(&block, kQtlRpcReceivedAt);
  QtlLogPrintf("\r\nGot %u ans ", answers);
  if (answers == 0) {
    delete[] buffer;
    return nullptr;
  }
  KxStationList* list = KxReadNameAnswers(buffer, block.length, answers, k);
  delete[] buffer;
  return list;
}

KxStationList* KxReadNameAnswers(const BYTE* buffer, std::size_t length, DWORD answers,
                                 DWORD namesPerAnswer) {
  if (buffer == nullptr || length < kQtlLongHeaderSize || answers == 0) return nullptr;
  const DWORD k = std::clamp<DWORD>(namesPerAnswer, 1, 8);
  KxStationList* list = new (std::nothrow) KxStationList;
  if (list == nullptr) {
    QtlLogText(" NLOS ");
    return nullptr;
  }
  // The answers follow the request, each a whole packet as the answering station sent it.
  std::size_t at = kQtlLongHeaderSize + KxLoadLe16(buffer + kPayloadLengthAt);
  for (DWORD a = 0; a < answers && at + kQtlFnNameAt <= length; ++a) {
    const BYTE* answer = buffer + at;
    const std::size_t size = kQtlLongHeaderSize + KxLoadLe16(answer + kPayloadLengthAt);
    if (size < kQtlFnNameAt || size > length - at) break;
    QtlLogPrintf("\r\nAns#%u: ", a);
    const DWORD address0 = KxLoadLe32(answer + 18);
    const DWORD address1 = KxLoadLe32(answer + 22);
    const DWORD attribute = KxLoadLe16(answer + kQtlFnTypeAt);
    static const BYTE kEmpty[32] = {};
    for (DWORD n = 0; n < k && kQtlFnNameAt + (n + 1) * 32 <= size; ++n) {
      const BYTE* slot = answer + kQtlFnNameAt + n * 32;
      if (std::memcmp(slot, kEmpty, 32) == 0) continue;  // a slot the answerer left empty
      KxStation* station = new (std::nothrow) KxStation(slot, address0, address1, attribute);
      if (station == nullptr || !list->Add(station)) {
        QtlLogText(" NLOS ");
        delete list;
        return nullptr;
      }
      QtlLogPrintfHex(answer + 18, 8, "\r\nidx %u type %u attr %x name %s From ",
                      static_cast<DWORD>(list->GetCount() - 1), static_cast<DWORD>(slot[0]),
                      attribute, station->GetNameText());
    }
    at += size;
  }
  if (list->GetCount() == 0) {
    delete list;
    return nullptr;
  }
  return list;
}

KxStationList* KxAppBrowse(DWORD type, const char* name, bool exact, DWORD timeoutCount,
                           DWORD defaultTicks, DWORD namesPerAnswer, WORD net) {
  return KxBrowseNet(type, name, exact, timeoutCount, defaultTicks, 36, net, namesPerAnswer);
}

// ---- KxQnsClient ----

KxQnsClient::~KxQnsClient() { WaitDone(30000); }

bool KxQnsClient::SetServerName(const WCHAR* name) {
  if (name == nullptr) return false;
  std::u16string text(name);
  if (text.size() >= 512) return false;
  serverName_ = std::move(text);
  return true;
}

bool KxQnsClient::Start(DWORD timeout) {
  if (running_.load()) return false;
  if (serverName_.empty()) {
    QtlLogText("\r\nKxQnsClient::Start: ERR no server name ");
    state_.store(kNoServerName);
    return false;
  }
  state_.store(kSearching);
  running_.store(true);
  timeout_ = timeout;
  if (Q3HlpBeginThread(RunMain, 0, this, 0) == -1) {
    running_.store(false);
    state_.store(kNotFound);
    return false;
  }
  return true;
}

bool KxQnsClient::WaitDone(DWORD milliseconds) {
  for (DWORD waited = 0; running_.load(); waited += 10) {
    if (waited >= milliseconds) return false;
    OsSleep(10);
  }
  return true;
}

void KxQnsClient::RunMain(void* argument) { static_cast<KxQnsClient*>(argument)->Run(); }

void KxQnsClient::Run() {
  DWORD count = timeout_;
  if (count == 0) count = 1;
  if (count > 30) count = 30;
  const std::string name = Utf8Of(serverName_);
  KxStationList* result = KxAppBrowse(0, name.c_str(), true, count, 1, 8, 0);
  const auto postName = [this](std::uint32_t code) {
    const std::size_t bytes = (serverName_.size() + 1) * sizeof(WCHAR);
    void* copy = std::malloc(bytes);
    if (copy != nullptr) std::memcpy(copy, serverName_.c_str(), bytes);
    PostToApp(KxEvent::NewData(KxApp::GetApp(), code, copy, copy != nullptr, KxEvent::Ref(this)));
  };
  KxStation* first = result != nullptr ? result->Get(0) : nullptr;
  if (first != nullptr && first->IsNameServer()) {
    station_ = *first;
    state_.store(kFoundServer);
    BYTE address[8];
    KxStoreLe32(address, first->GetAddress0());
    KxStoreLe32(address + 4, first->GetAddress1());
    QtlLogPrintfHex(address, 8, "\r\nKxQnsClient::Run: Qtl address=");
    postName(kx_event::kNameServerFound);
  } else if (first != nullptr) {
    postName(kx_event::kNameServerNotFound);
    state_.store(kFoundOther);
  } else {
    state_.store(kNotFound);
    postName(kx_event::kNameServerNotFound);
  }
  delete result;
  running_.store(false);
}

// ---- KxQtl ----

KxQtl::KxQtl() = default;

KxQtl::~KxQtl() { Close(); }

DWORD KxQtl::Open(BYTE moduleKind, bool largeBuffers, BYTE sessionConfig, std::int32_t countC,
                  std::int32_t ports, std::int32_t names, std::int32_t lines, DWORD) {
  if (opened_) return 1;
  owner_ = QtlTransportOwner{};
  owner_.moduleKind = moduleKind;
  owner_.serverMode = largeBuffers;
  owner_.sessionConfig = sessionConfig;
  (void)std::clamp<std::int32_t>(countC, 4, 32767);
  owner_.nameCount = static_cast<WORD>(std::clamp<std::int32_t>(names, 3, 32767));
  owner_.portCount = static_cast<WORD>(std::clamp<std::int32_t>(ports, 12, 255));
  const std::int32_t lineCount = lines == 0 ? 1 : (lines < 0 || lines > 64 ? 64 : lines);
  owner_.lineCount = static_cast<WORD>(lineCount);
  owner_.list8Count = static_cast<WORD>(lineCount);
  owner_.appPost = OnStationNotice;
  // The own name is registered below, where its result is seen.
  owner_.stationName = nullptr;
  // The line drivers join the protocol table before the first protocol opens.
  QtlLinesInstall();
  if (QtlTransportOpen(owner_) == nullptr) return 1;
  opened_ = true;
  transportOpened_ = true;
  // The lines' address monitor tells the station when the machine's addresses change.
  QtlUdpSetAddressChangeRoutine(AddressesChanged);
  if (myName_[0] != 0 || myName_[1] != 0) {
    if (RegisterName(myName_, shared_) == 0) nameRegistered_ = true;
  }
  return 0;
}

DWORD KxQtl::OpenProtocols(DWORD which) {
  if (!transportOpened_) return 1;
  const auto ok = [](WORD rc) { return rc == 0 || rc == kQ0ProtNoDriver; };
  switch (which) {
    case 0: {
      const WORD tcp = QtlOpenProtocol(kQtlProtocolTcp);
      const WORD udp = QtlOpenProtocol(kQtlProtocolUdp);
      const WORD three = QtlOpenProtocol(3);
      protocolState_[kQtlProtocolTcp] = tcp;
      protocolState_[kQtlProtocolUdp] = udp;
      protocolState_[3] = three;
      return ok(tcp) && ok(udp) && ok(three) ? 0 : 1;
    }
    case 3:
    case 9:
    case 11:
      protocolState_[which] = QtlOpenProtocol(which);
      return protocolState_[which] == 0 ? 0 : 1;
    default:
      return 1;
  }
}

DWORD KxQtl::CloseProtocols(DWORD which) {
  switch (which) {
    case 0:
      QtlCloseProtocol(kQtlProtocolTcp);
      QtlCloseProtocol(kQtlProtocolUdp);
      QtlCloseProtocol(3);
      return 0;
    case 3:
    case 9:
    case 11:
      QtlCloseProtocol(which);
      return 0;
    default:
      return 1;
  }
}

DWORD KxQtl::Close() {
  if (!opened_) return 0;
  StopNameServers();
  QtlUdpSetAddressChangeRoutine(nullptr);
  if (transportOpened_) {
    // The transport closes the protocols itself, after it has ended the lines still open
    // on them: a driver unloaded under a live line leaves that line's threads retrying
    // without sockets, and the line never ends.
    QtlTransportClose();
  }
  opened_ = false;
  transportOpened_ = false;
  nameRegistered_ = false;
  return 0;
}

void KxQtl::GetMyTransportName(BYTE* name) const { std::memcpy(name, myName_, 32); }

DWORD KxQtl::RegisterName(const BYTE* name, bool shared) {
  QtlDcb block{};
  block.command = kQtlCmdAddName;
  std::memcpy(block.name, name, 32);
  block.length = shared ? kQtlAddNameGroup : 0;
  BYTE rc = QTL2c(&block);
  if (rc == kQtlRcPending) rc = QtlWaitCommandDone(&block);
  return rc;
}

DWORD KxQtl::SetMyName(const char* name, DWORD type, bool shared) {
  if (nameRegistered_ && transportOpened_) {
    QtlDcb block{};
    block.command = kQtlCmdDeleteName;
    std::memcpy(block.name, myName_, 32);
    BYTE rc = QTL2c(&block);
    if (rc == kQtlRcPending) rc = QtlWaitCommandDone(&block);
    if (rc != 0)
      QtlLogPrintf("\r\nKxQtl::SetMyName(): Delete old name failed err=%02X ",
                   static_cast<DWORD>(rc));
    nameRegistered_ = false;
  }
  if (name != nullptr && name[0] != 0) {
    BYTE made[32];
    if (KxMakeTransportName(made, name, type) != 0) {
      std::string text;
      if (KxTransportNameText(&text, made) != 32) {
        std::memcpy(myName_, made, 32);
        myNameText_ = text;
        shared_ = shared;
        if (!transportOpened_) return 0;
        const DWORD rc = RegisterName(myName_, shared);
        nameRegistered_ = rc == 0;
        return rc;
      }
    }
    std::memset(myName_, 0, 32);
    myNameText_.clear();
    return 97;
  }
  std::memset(myName_, 0, 32);
  myNameText_.clear();
  return 0;
}

void KxQtl::OnStationNotice(QtlAppPostRecord* record) {
  if (record == nullptr) return;
  const WORD kind = record->command;
  if (kind != 2 && kind != 3) return;
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) return;
  auto* copy = static_cast<QtlAppPostRecord*>(std::malloc(sizeof(QtlAppPostRecord)));
  if (copy == nullptr) return;
  std::memcpy(copy, record, sizeof *copy);
  app->PostEvent(KxEvent::NewData(
      app, kind == 2 ? kx_event::kStationNotice2 : kx_event::kStationNotice3, copy, true, 0));
}

void KxQtl::OnAddressList(const DWORD* addresses, std::size_t count) {
  {
    std::lock_guard<std::mutex> hold(g_addressLock);
    std::string text;
    for (std::size_t i = 0; i < count && i < 16 && addresses != nullptr; ++i) {
      const DWORD a = addresses[i];
      if (a == 0) break;
      char one[24];
      const BYTE* b = reinterpret_cast<const BYTE*>(&a);
      std::snprintf(one, sizeof one, "%s%u.%u.%u.%u\n", text.empty() ? "" : "+", b[0], b[1],
                    b[2], b[3]);
      text += one;
    }
    std::snprintf(g_addressText, sizeof g_addressText, "%s", text.c_str());
  }
  PostToApp(KxEvent::NewArgs(KxApp::GetApp(), kx_event::kOwnAddressesChanged));
}

std::string KxQtl::GetAddressListText() {
  std::lock_guard<std::mutex> hold(g_addressLock);
  return g_addressText;
}

void KxQtl::StopNameServers() {
  if (nameServersSet_ == 0) return;
  Q2QnsDelQtlAddrs(nameServerSlot_);
  Q2QnsStopNameServerAndClient();
  nameServersSet_ = 0;
}

namespace {
// The key exchange keeps the group's name (32 bytes at offset 64 of its configuration):
// the group as a transport name when it reads as one, else its text padded with blanks.
void StoreGroupInKeyExchange(const WCHAR* group) {
  BYTE record[128];
  if (!QelConfigGet(record, sizeof record)) return;
  const std::string utf8 = Utf8Of(group);
  QtlName name;
  BYTE* field = record + 64;
  if (QtlTextToName(&name, utf8.c_str()) != kQtlTextNotAName && name.b[0] < kQtlNamePlainText) {
    std::memcpy(field, name.b, 32);
  } else {
    std::size_t length = std::min<std::size_t>(utf8.size(), 32);
    while (length > 0 && length < utf8.size() && (utf8[length] & 0xC0) == 0x80) --length;
    std::memset(field, ' ', 32);
    std::memcpy(field, utf8.data(), length);
  }
  if (!QelConfigSet(record, sizeof record)) QtlLogText(" GRPCFG ");
}
}  // namespace

DWORD KxQtl::SetNameServers(const WCHAR* group, KxQnsClient* first, KxQnsClient* second,
                            WORD setting) {
  StopNameServers();
  if (group == nullptr || std::u16string(group).size() > 32) {
    QtlLogText(" ERR1 ");
    return 1;
  }
  StoreGroupInKeyExchange(group);
  const std::string eightBit = QelGroupEightBitForm(group);
  QtlLogPrintf(" NAMESP %s", eightBit.c_str());
  if (transportOpened_) {
    BYTE nameSpace[8] = {};
    if (!QelGroupNameSpace(nameSpace, eightBit) || Q2QnsOpenNameServerClient(nameSpace) != 0) {
      QtlLogText(" ERR4 ");
      return 4;
    }
  }
  BYTE a1[8] = {};
  BYTE a2[8] = {};
  if (first != nullptr) {
    KxStoreLe32(a1, first->GetStation().GetAddress0());
    KxStoreLe32(a1 + 4, first->GetStation().GetAddress1());
  }
  if (second != nullptr) {
    KxStoreLe32(a2, second->GetStation().GetAddress0());
    KxStoreLe32(a2 + 4, second->GetStation().GetAddress1());
  }
  QtlLogPrintfHex(a1, 8, "\r\nADDR 1: ");
  QtlLogPrintfHex(a2, 8, " ADDR 2: ");
  QtlLogText("\r\n");
  const QtlAddr p = first != nullptr ? first->GetStation().GetAddress() : QtlAddr{};
  const QtlAddr s = second != nullptr ? second->GetStation().GetAddress() : QtlAddr{};
  if (!Q2QnsAddQtlAddrs(p, s, &nameServerSlot_, setting)) {
    QtlLogText(" ERR 5 ");
    nameServersSet_ = 0;
    // A refused group leaves the transport without name servers: the client opened above
    // would otherwise run on with no one left to stop it.
    if (transportOpened_) Q2QnsStopNameServerAndClient();
    return 5;
  }
  nameServersSet_ = 1;
  return 0;
}

bool KxQtl::ApplyNameServers(const WCHAR* group, KxQnsClient* first, KxQnsClient* second,
                             WORD setting) {
  const DWORD s1 = first != nullptr ? first->GetState() : 0;
  const DWORD s2 = second != nullptr ? second->GetState() : 0;
  const bool use1 = s1 == KxQnsClient::kFoundServer;
  const bool use2 = s2 == KxQnsClient::kFoundServer;
  if (use1 && use2) QtlLogText("both ");
  else if (use1) QtlLogText("1 only ");
  else if (use2) QtlLogText("2 only ");
  if (use1) QtlLogPrintf("\r\nSNC 1: status(0x%x) station %08x%08x", s1, first->GetStation().GetAddress0(), first->GetStation().GetAddress1());
  if (use2) QtlLogPrintf("\r\nSNC 2: status(0x%x) station %08x%08x", s2, second->GetStation().GetAddress0(), second->GetStation().GetAddress1());
  if (use1 || use2) SetNameServers(group, use1 ? first : nullptr, use2 ? second : nullptr, setting);
  const bool settled1 = s1 == 0 || s1 == KxQnsClient::kFoundServer;
  const bool settled2 = s2 == 0 || s2 == KxQnsClient::kFoundServer;
  return settled1 && settled2;
}
