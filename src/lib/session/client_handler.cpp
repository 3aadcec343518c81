/*
 * Carries a client session from the opened line to its login: it sends the dispatch, settles the
 * mode from the Host's answer, walks later receives record by record, and stores the init info
 * before it schedules a login step. The session's status is the gate: in kDispatchSent a receive
 * is read as the dispatch answer, from kDispatchAnswered to kClearedToGo as commands. The init
 * info fills the members that the queries near the end answer from, so those mean something only
 * after it. Endings are posted to the session as a close event, not carried out inside the parser
 * that found the reason.
 */
#include "lib/session/client_handler.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/InteropConstants.h"
#include "lib/base/ini_settings.h"
#include "lib/base/kx_wire_le.h"
#include "lib/session/app_object.h"
#include "lib/session/client_log.h"
#include "lib/session/client_session.h"
#include "lib/session/engine_events.h"
#include "lib/session/host_init_info.h"
#include "lib/session/method_task.h"
#include "lib/session/station.h"
#include "lib/session/status_record.h"

using namespace kx_session_status;
namespace cs = kx_client_status;

namespace {

// One flag for the whole process, not one per handler: ApplyDeviceModel reads it anew from the
// settings, so the latest init info decides for every session. It is atomic so that other threads
// can read it without a lock.
std::atomic<bool> g_skinTrace{false};

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strips blanks and tabs only; a text of nothing else gives an empty string.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool KxSkinTraceEnabled() { return g_skinTrace.load(); }

// Both bits must be set: 0x02001000 gives true, while 0x00001000 or 0x02000000 alone gives false.
bool KxHostFeaturesHasSmartCard(DWORD featureListEx2) {
  return (featureListEx2 & (1u << 12)) != 0 && (featureListEx2 & (1u << 25)) != 0;
}

// Judges an address by its scheme and host; port, path and query play no part in the match. Hosts
// are compared whole, so a list entry "a.b" does not admit "x.a.b". `why` is written only on a
// refusal and may be null.
bool KxAccessControlAddressAllowed(const std::string& url, const char* defaultHost,
                                   const std::string& allowList, std::string* why) {
  auto refuse = [&](const char* reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  static const char kScheme[] = "https://";
  // sizeof counts the terminating zero, so this gives 8, the characters a text comparison needs.
  const std::size_t schemeLength = sizeof kScheme - 1;
  if (url.size() <= schemeLength || Lower(url.substr(0, schemeLength)) != kScheme) {
    return refuse("not an https address");
  }
  // The search starts behind the scheme, or it would stop at the scheme's own slashes. Without a
  // path, query or fragment the authority runs to the end of the text.
  const std::size_t end = url.find_first_of("/?#", schemeLength);
  const std::string authority =
      url.substr(schemeLength, end == std::string::npos ? std::string::npos : end - schemeLength);
  // Credentials in the address would make the host that follows them the real one.
  if (authority.find('@') != std::string::npos) return refuse("user information in the address");
  std::string host;
  // A bracketed IPv6 host contains colons itself, so it cannot be cut at the first one:
  // "[::1]:8443" gives "::1".
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return refuse("malformed host");
    host = authority.substr(1, close - 1);
    // Behind the bracket only a port may follow; other text there would belong to no known part of
    // the address.
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return refuse("malformed host");
  } else {
    // A missing colon gives npos as the length, which takes the whole authority; "name:8443" gives
    // "name".
    host = authority.substr(0, authority.find(':'));
  }
  // URL parsers differ in how they read blanks, backslashes and percent escapes in a host. Such a
  // name is refused, because the host compared here could differ from the one later connected to.
  for (char c : host) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '\\' || c == '%') {
      return refuse("malformed host");
    }
  }
  // Case and a trailing dot do not change which host a DNS name means, so "Name." and "name" have
  // to compare equal. The list entries below are brought to the same form.
  host = Lower(host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  // Reached for an authority such as ":443", and for a host made of dots alone.
  if (host.empty()) return refuse("no host");
  // The default host passes whatever the list says, so an empty list still leaves one host
  // allowed.
  if (defaultHost != nullptr && host == Lower(defaultHost)) return true;
  std::size_t start = 0;
  // The bound includes the size itself: a list that ends in a comma leaves `start` there, where
  // substr still gives an empty entry. An empty list takes one pass the same way, and empty
  // entries match nothing.
  while (start <= allowList.size()) {
    const std::size_t comma = allowList.find(',', start);
    std::string entry = Lower(Trim(allowList.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start)));
    while (!entry.empty() && entry.back() == '.') entry.pop_back();
    if (!entry.empty() && entry == host) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return refuse("host not allowed");
}

// ---- the handler ----

KxHandlerSessionClient::~KxHandlerSessionClient() {
  // Has to come before the members go: destroying a std::thread that is still joinable terminates
  // the process.
  JoinDisconnectThread();
  loginMask_.fill(0);
}

// Leaves the thread alone when called from that very thread, which cannot join itself. After a
// join the member is no longer joinable, so repeated calls do nothing and a new thread may be
// assigned to it.
void KxHandlerSessionClient::JoinDisconnectThread() {
  if (disconnectThread_.joinable() && disconnectThread_.get_id() != std::this_thread::get_id()) {
    disconnectThread_.join();
  }
}

KxTraceSink* KxHandlerSessionClient::Trace() {
  KxApp* app = KxApp::GetApp();
  return app != nullptr ? app->GetTraceSink() : nullptr;
}

// The record lives in this stack frame, so ReportStatus must be done with the pointer when it
// returns. Without an application the report is dropped.
void KxHandlerSessionClient::Report(std::uint32_t kind, std::uint32_t status, const char* text) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) return;
  KxErrorStatus record(this, status, text);
  app->ReportStatus(this, kind, &record);
}

// Like Report, but the text is the session's host name, or null without a session.
void KxHandlerSessionClient::ReportHost(KxSessionSingleClient* session, std::uint32_t kind,
                                        std::uint32_t status) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) return;
  KxErrorStatus record(this, status, session != nullptr ? session->GetHostName().GetWide() : nullptr);
  app->ReportStatus(this, kind, &record);
}

// Queues the close for the session instead of closing on the caller's stack, since the callers are
// often in the middle of a parse or an error call-back. Without a session or an application
// nothing happens.
void KxHandlerSessionClient::PostClose(KxSessionSingleClient* session) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr || session == nullptr) return;
  app->PostEvent(KxEvent::NewArgs(session, kx_client_event::kClose));
}

// Reports before it posts the close, so the reason is told ahead of the ending it explains.
void KxHandlerSessionClient::Fail(KxSessionSingleClient* session, std::uint32_t status,
                                  const char* text) {
  Report(3, status, text);
  PostClose(session);
}

// A status without a case gives null, so callers have to test the result. Some texts are formats
// holding one %s and need that argument filled in before they are shown.
const WCHAR* KxHandlerSessionClient::GetStatusText(std::uint32_t status) {
  switch (status) {
    case 0: return u"Idle";
    case 1: return u"Opening %s...";
    case 2: return u"Opened %s ok";
    case 3: return u"Comm error with %s";
    case 4: return u"Authenticating on %s...";
    case 5: return u"Authenticated on Pelgar Host ok";
    case 6: return u"Waiting for host to confirm access";
    case 7: return u"Access denied by host";
    case 8: return u"Access allowed by host";
    case 9: return u"Closing %s ...";
    case 10: return u"Closed %s ok";
    case 11: return u"Authenticating on Security Server";
    case 12: return u"Pelgar Security Server: Unknown Guest";
    case 13: return u"Pelgar Security Server: Not authorized";
    case 14: return u"Pelgar Security Server: Unknown Host";
    case 15: return u"Pelgar Security Server: Guest ID was disabled";
    case 16: return u"Password too long";
    case 17: return u"Pelgar Guest ID too long";
    case 18: return u"Username too long";
    case 19: return u"Directory Service alias name too long";
    case 21: return u"Host does not support Classic transport";
    case 22: return u"Alter authentication method or update host";
    case 23: return u"Invalid credentials, please retry";
    case 24: return u"Too many invalid credentials entered";
    case 25: return u"Please enter a new password";
    case 26: return u"Out of memory";
    case 27: return u"No response from %s";
    case 28: return u"There is no network on your device";
    case 29: return u"Session ended by Host";
    case 30: return u"Unsupported authentication method";
    case 31: return u"Running";
    case 32: return u"Directory Service open error";
    case 33: return u"Directory Service group not found";
    case 34: return u"Directory Service user not found";
    case 35: return u"Login to Directory Service failed";
    case 36: return u"No Distinguished Name could be found for this login name";
    case 37: return u"Directory Service object not found";
    case 38: return u"Secure Sockets Layer (SSL) is required by this Directory Service";
    case 39: return u"Directory Services: Unsupported authentication method";
    case 40: return u"The Directory Service failed to authenticate";
    case 41: return u"Directory Services: Insufficient rights";
    case 42: return u"Directory Service not found";
    case 43: return u"Could not connect to Directory Service";
    case 44: return u"Directory Services: Unsupported feature";
    case 45: return u"Directory Services error";
    case 46: return u"Pelgar Security Server service not available";
    case 47: return u"New password rejected. It was used before, is too short, or needs to include a digit";
    case 48: return u"Pelgar Security Server connect error %s";
    case 49: return u"RSA SecurID server failed to validate credentials";
    case 50: return u"RSA SecurID pincode changed ok";
    case 51: return u"RSA SecurID next PASSCODE required";
    case 52: return u"RSA SecurID Server connect error %s";
    case 53: return u"The Nimbara configuration on the Host is incomplete.";
    case 54: return u"The Host itself could not be authorized by Nimbara. Please verify Nimbara credentials on Host.";
    case 55: return u"The Host failed to connect to Nimbara for authentication";
    case 56: return u"Failed to establish a secured connection";
    case 57: return u"The Host is disabled in Nimbara. Contact your Nimbara domain administrator.";
    case 58: return u"Failed to connect to Nimbara Device Access Control. If the problem persists please contact Pelgar support";
    case 60: return u"The connection was cancelled";
    case cs::kUnexpectedAnswer: return u"The Host gave a login answer this Guest does not know";
    case cs::kAccessControlAddressRefused:
      return u"The Host named an access-control address that is not allowed";
    case cs::kCredentialsNeedEncryption:
      return u"The session is not encrypted: credentials were not sent";
    case cs::kHostOffersNoEncryption:
      return u"The Host does not encrypt sessions, and this connection asks for encryption";
    default: return nullptr;
  }
}

// ---- open and dispatch ----

std::int32_t KxHandlerSessionClient::OnOpenOk(KxSession* session) {
  // The downcast is unchecked: this handler must be attached to KxSessionSingleClient sessions
  // only.
  auto* client = static_cast<KxSessionSingleClient*>(session);
  if (client != nullptr) {
    // The dispatch goes out from a task instead of from inside the open call-back.
    KxTask* task = QRavix::X::MakeMethodTask(this, &KxHandlerSessionClient::SendDispatchTask, client);
    KxApp* app = KxApp::GetApp();
    // Without an application, or when RunTask answers nonzero, the task still belongs to this
    // method and is deleted. After a 0 it must not be touched here again.
    if (task != nullptr && (app == nullptr || app->RunTask(task) != 0)) delete task;
  }
  return KxHandlerSession::OnOpenOk(session);
}

void KxHandlerSessionClient::SendDispatchTask(KxSessionSingleClient* session) {
  if (session == nullptr) return;
  // The session can break between queuing the task and running it, so the status is tested again
  // before anything is sent.
  if (session->GetStatus() >= kBroken) {
    KxClientLog(" SendDispatch cancelled ");
    return;
  }
  // Set before the send, because OnReceiveOk recognises the dispatch answer by this status alone.
  // An answer that came in before the status was set would not be read as one.
  session->SetLiveStatus(kDispatchSent);
  ReportHost(session, 1, cs::kOpened);
  session->SendDispatch();
}

// Handles failures of open, send and receive alike. The status is read once at the start, and the
// choices below all go by that reading.
std::int32_t KxHandlerSessionClient::OnOpenError(KxSession* session, std::uint32_t code) {
  auto* client = static_cast<KxSessionSingleClient*>(session);
  if (client == nullptr) return 0;
  const std::int32_t status = client->GetStatus();
  KxClientLog("KxHandlerSessionClient::OnOpenError status = 0x%x ", static_cast<unsigned>(status));
  // Whoever waits for the open to end learns of it either way.
  if (client->GetOpenEvent() != 0) OsEventSignal(client->GetOpenEvent());
  // A send that met the far end's hang-up first closes the session silently; this error
  // still says why it ended, once, whatever the close has reached meanwhile.
  const bool untold = client->TakeUntoldLineLoss() != 0;
  // Past kBroken the session is already ending, so a further error stays silent unless a line loss
  // has yet to be told.
  if (status > kBroken && !untold) return 0;
  // Code 10 is told as the Host ending the session, with report kind 1; other codes count as a
  // communication error, with kind 2.
  if (code == 10) {
    ReportHost(client, 1, cs::kEndedByHost);
  } else {
    ReportHost(client, 2, cs::kCommError);
  }
  // A late line loss on a session past kBroken gets its report above but no second close event.
  if (status <= kBroken) PostClose(client);
  return 0;
}

// Send and receive errors take the same path, so they too signal the open event; a wait for the
// open does not hang when the line fails in either direction.
std::int32_t KxHandlerSessionClient::OnSendError(KxSession* session, std::uint32_t code) {
  return OnOpenError(session, code);
}

std::int32_t KxHandlerSessionClient::OnReceiveError(KxSession* session, std::uint32_t code) {
  return OnOpenError(session, code);
}

// Runs for each finished receive and picks the reader by session status. Data that arrives in any
// other status is not parsed here.
std::int32_t KxHandlerSessionClient::OnReceiveOk(KxSession* session) {
  auto* client = static_cast<KxSessionSingleClient*>(session);
  if (client == nullptr) return 0;
  // Raw receive hands the data straight to the base handler, without frames, dispatch answer or
  // commands.
  if (rawReceive_) return KxHandlerSession::OnReceiveOk(session);
  // In frames, a receive that ended with the body next brought the length: read the body.
  if (client->GetReceiveMode() == 1 && client->GetFrameBodyNext()) {
    client->Receive(nullptr, 0);
    return 0;
  }
  const std::int32_t status = client->GetStatus();
  if (status == kDispatchSent) {
    // Mode 6 has just switched the receive side to frames, so the base handler's follow-up to this
    // receive is skipped. Other results go on to the test below.
    if (OnHostDispatchAnswer(client) == 6) return 0;
  } else if (status >= kDispatchAnswered && status <= kClearedToGo) {
    ParseCommands(client);
  }
  // A session that rearms its own receive must not go through the base handler as well.
  if (!client->GetSelfRearmsReceive()) return KxHandlerSession::OnReceiveOk(session);
  return 0;
}

// Settles the mode as the lower of the Host's interface version and the session's own type:
// version 5 with type 6 gives 5, version 7 with type 6 gives 6. Mode 5 goes on plain and mode 6 in
// frames; any other mode ends the session. The result is the mode, or 0 when plain was refused.
DWORD KxHandlerSessionClient::OnHostDispatchAnswer(KxSessionSingleClient* session) {
  const BYTE* data = session->GetReceiveBuffer();
  const WORD length = data != nullptr ? session->GetReceivedLength() : 0;
  // A reply too short to hold the answer and the version refuses the session.
  const BYTE answer = length >= 3 ? data[0] : 0;
  // The version is little-endian behind the answer byte: 01 06 00 is answer 1, version 6.
  DWORD version = length >= 3 ? KxLoadLe16(data + 1) : 0;
  session->SetDispatchAnswer(answer);
  KxClientLog("\r\nHost dispatch answer: %d", answer);
  KxClientLog(" InterfaceVersion: %d", static_cast<int>(version));
  // Answer 0 refuses the session whatever version came with it.
  if (answer == 0) version = 0;
  // The major number sits in the top 16 bits, laid out as StoreHostFacts builds it. Answer 8
  // therefore caps the Host below major 5, and versions 5 and 6 set a floor at that major. The
  // init info later replaces these bounds with the exact version.
  if (answer == 8) {
    session->NarrowHostVersion(0, 0x0004FFFFFFFFFFFFull);
  } else if (version >= 6) {
    session->NarrowHostVersion(0x0006000000000000ull, ~0ull);
  } else if (version == 5) {
    session->NarrowHostVersion(0x0005000000000000ull, ~0ull);
  }
  // The session type is only ever lowered here. Version 0 is kept out, so a refusal leaves the
  // type as it was.
  if (version != 0 && version < session->GetSessionType()) {
    session->SetSessionType(static_cast<WORD>(version));
  }
  const DWORD mode = version == 0 ? 0 : session->GetSessionType();
  KxClientLog("\r\nResulting dispatch mode: %d", static_cast<int>(mode));
  KxApp* app = KxApp::GetApp();
  if (mode == 5 && session->GetRefusePlain()) {
    // An older Host that cannot encrypt: the entry asked for an encrypting level, so the
    // session ends here rather than going on in clear text.
    KxClientLog("\r\nPlain mode refused: wanted encryption %u",
                static_cast<unsigned>(session->GetWantedEncryption()));
    session->SetLiveStatus(kDispatchAnswered);
    ReportHost(session, 3, cs::kHostOffersNoEncryption);
    if (app != nullptr) {
      // This event refers to the handler, while kDispatchInit and kDispatchStreams refer to the
      // session; a receiver has to tell them apart.
      app->PostEvent(KxEvent::NewArgs(app, kx_event::kDispatchEnded, 0, 0, 0, KxEvent::Ref(this)));
    }
    PostClose(session);
    // Answers 0, not 5, since the plain mode was not taken up.
    return 0;
  }
  if (mode == 5) {
    // The plain mode the Host offers is the compatible level: what the login then sends
    // goes by the rule for sessions without encryption.
    if (session->GetAcceptsPlain()) session->SetWantedEncryption(0);
    // Send mode and status are in place before the event goes out, because the exec loop may
    // handle it on another thread at once.
    session->SetSendMode(0);
    session->SetLiveStatus(kDispatchAnswered);
    if (app != nullptr) {
      app->PostEvent(KxEvent::NewData(app, kx_event::kDispatchInit, session, false, KxEvent::Ref(session)));
    }
  } else if (mode == 6) {
    // The Host's records come in frames from now on; the receive side switches before the
    // streams are reported up, so that the first record after them is read as a frame.
    session->SetReceiveMode(1);
    session->SetLiveStatus(kDispatchAnswered);
    if (app != nullptr) {
      app->PostEvent(KxEvent::NewData(app, kx_event::kDispatchStreams, session, false, KxEvent::Ref(session)));
    }
  } else {
    // Any mode but 5 and 6 ends here: 0 for a refusal or a short reply, and versions below 5. It
    // is told as the Host ending the session.
    session->SetLiveStatus(kDispatchAnswered);
    ReportHost(session, 1, cs::kEndedByHost);
    if (app != nullptr) {
      app->PostEvent(KxEvent::NewArgs(app, kx_event::kDispatchEnded, 0, 0, 0, KxEvent::Ref(this)));
    }
    PostClose(session);
  }
  return mode;
}

// ---- the command walk ----

DWORD KxHandlerSessionClient::ParseCommands(KxSessionSingleClient* session) {
  // Walks the records packed into one receive. Each parser answers the length of its record, which
  // leads to the next: a two-byte 0x10 record at offset 0 puts the following one at offset 2. The
  // result is 1 when a parser could not read its record, otherwise 0.
  const BYTE* start = session->GetReceiveBuffer();
  if (start == nullptr) return 0;
  const BYTE* end = start + session->GetReceivedLength();
  KxClientLog("REC@ 0x%x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(start)));
  KxClientLog("->0x%x ", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(end)));
  const BYTE* at = start;
  // A zero where a command code should stand ends the walk, even with bytes left.
  while (at < end && *at != 0) {
    KxClientLog("CMD@ 0x%x", static_cast<unsigned>(at - start));
    const DWORD left = static_cast<DWORD>(end - at);
    const DWORD length = OnParseCommandFromServer(session, at, left);
    KxClientLog("CMDL %u ", static_cast<unsigned>(length));
    // A zero length must stop the walk: adding it would parse the same record forever.
    if (length == 0) {
      KxClientLog("UCMD 0x%x ", *at);
      return 1;
    }
    // A length past the data (an unknown code, or a record the Host cut) ends the walk.
    if (length >= left) break;
    // The length is below `left` here, so `at` stays inside the data and the next code byte can be
    // read.
    at += length;
  }
  return 0;
}

// Picks the parser by the record's first byte. `left` counts the bytes from that one to the end of
// the receive, and each parser gets it to check its own record against.
DWORD KxHandlerSessionClient::OnParseCommandFromServer(KxSessionSingleClient* session,
                                                       const BYTE* record, DWORD left) {
  if (record == nullptr || left == 0) return 0;
  // Bytes that a short record lacks are printed as 00, so a 00 in this line need not have been
  // received.
  KxClientLog("\r\nKxHandlerSessionClient::OnParseCommandFromServer: %2.2X %2.2X %2.2X\n", record[0],
              left > 1 ? record[1] : 0, left > 2 ? record[2] : 0);
  switch (record[0]) {
    case 0x0A: return OnParsePasswordAnswer(session, record, left);
    case 0x0E: return OnParseHostInitInfo(session, record, left);
    case 0x10: return OnParseHostEnded(session, record, left);
    case 0x11: return OnParseConfirmAccessAnswer(session, record, left);
    case 0x12: return OnParseLoginAnswer(session, record, left);
    case 0x1C: return OnParseKssAnswer(session, record, left);
    case 0x1F: return OnParseRsaAnswer(session, record, left);
    case 0x40: return OnParseLoginNtAnswer(session, record, left);
    case 0x46: return OnParseLdapAnswer(session, record, left);
    case 0x49: return OnParseKssLoginAnswer(session, record, left);
    case 0x4E: return OnParseConnectionServerLoginAnswer(session, record, left);
    default:
      KxClientLog("UCMD 0x%x ", record[0]);
      // The length of an unknown record cannot be told, so the start of the next one is unknown
      // too. The walk stops here without counting as a parser's failure.
      return kx_walk::kIncomplete;
  }
}

DWORD KxHandlerSessionClient::OnParseHostEnded(KxSessionSingleClient* session, const BYTE* record,
                                               DWORD left) {
  // Needs the flag byte behind the code. 10 08 ends the session; 10 00 is passed over with no
  // effect but still takes its two bytes.
  if (left < 2) return 0;
  if ((record[1] & 0x08) != 0) {
    ReportHost(session, 1, cs::kEndedByHost);
    PostClose(session);
  }
  return 2;
}

// ---- the init info ----

DWORD KxHandlerSessionClient::OnParseHostInitInfo(KxSessionSingleClient* session,
                                                  const BYTE* record, DWORD left) {
  KxClientLog("\r\nOnParseHostInitInfo max = %d\n", static_cast<int>(left));
  HostInitInfo info;
  KxClientCodecLog log;
  // Reads into a local, so a record that cannot be read leaves the handler's members as they were;
  // the 0 then goes on to ParseCommands.
  const std::uint16_t length = ReadRetInitInfoCmd(record, left, &info, &log);
  if (length == 0) return 0;
  return ApplyInitInfo(session, info, length);
}

// Answers the record's length even when the session ends here, so the walk treats the record as
// read. A step that ends the session also keeps the later ones, and the ordinary login step, from
// running.
DWORD KxHandlerSessionClient::ApplyInitInfo(KxSessionSingleClient* session, const HostInitInfo& info,
                                            DWORD recordLength) {
  // Has to be first: the host error test and the bandwidth offer read the members it fills, not
  // `info`.
  StoreHostFacts(session, info);
  if (EndsOnHostError(session)) return recordLength;
  ApplyDeviceModel(info);
  ApplyBandwidthOffer(session);
  ApplyHostIdentity(session, info);
  if (!ApplyAccessControlAddress(session, info)) return recordLength;

  KxLoginStatus status;
  status.hostTime = info.hostTime;
  status.message = info.message;
  ScheduleLoginStep(session, 0, status);
  return recordLength;
}

void KxHandlerSessionClient::StoreHostFacts(KxSessionSingleClient* session, const HostInitInfo& info) {
  // The Host's version as four 16-bit parts: major, minor, build / 1000, build mod 1000.
  const unsigned high = (info.hostVersion >> 8) & 0xFF;
  // The high byte holds the major number as two decimal digits, the low byte the minor as a plain
  // number. Version 0x1250 with build 2016110 gives major 12, minor 80 and build parts 2016 and
  // 110, so 0x000C005007E0006E.
  const std::uint64_t major = (high >> 4) * 10 + (high & 0x0F);
  const std::uint64_t minor = info.hostVersion & 0xFF;
  const std::uint64_t version = (major << 48) | (minor << 32) |
                                (std::uint64_t{info.buildNumber / 1000 & 0xFFFF} << 16) |
                                (info.buildNumber % 1000);
  // Equal bounds pin the version exactly, where the dispatch answer could give only a floor or a
  // ceiling.
  session->NarrowHostVersion(version, version);
  KxClientLog("\nHost version hex 0x%016llX\n", static_cast<unsigned long long>(version));

  hostVersion_ = info.hostVersion;
  KxClientLog("\nHost version 0x%x build %u\n", static_cast<unsigned>(hostVersion_),
              static_cast<unsigned>(info.buildNumber));
  // Interface versions other than 5 and 6 become 0, which EndsOnHostError takes as a refusal.
  interfaceMode_ = (info.interfaceVersion == 5 || info.interfaceVersion == 6) ? info.interfaceVersion : 0;
  KxClientLog("Interface version 0x%x, ", static_cast<unsigned>(info.interfaceVersion));
  hostType_ = info.hostType;
  KxClientLog("Host type 0x%x, ", static_cast<unsigned>(hostType_));
  maxPacket_ = info.maxPacket;
  KxClientLog("Max packet %u, ", static_cast<unsigned>(maxPacket_));
  featureList_ = info.featureList;
  KxClientLog("Feature list 0x%x, ", static_cast<unsigned>(featureList_));
  // The mask protects the credentials on the line: kept, never written to the trace.
  std::copy(info.loginMask.begin(), info.loginMask.end(), loginMask_.begin());
  KxClientLog("Login mask %u bytes, ", static_cast<unsigned>(loginMask_.size()));
  hostError_ = info.hostError;
  KxClientLog("Host error 0x%x, ", static_cast<unsigned>(hostError_));
  buildNumber_ = info.buildNumber;
  KxClientLog("Host build number %u, ", static_cast<unsigned>(buildNumber_));
  featureListEx_ = info.featureListEx;
  KxClientLog("Feature list ex 0x%x, ", static_cast<unsigned>(featureListEx_));
  hostOsVersion_ = info.hostOsVersion;
  KxClientLog("HostOSVersion 0x%x, ", static_cast<unsigned>(hostOsVersion_));
  hostOsVersionMask_ = info.hostOsVersionMask;
  KxClientLog("HostOSVersionMask 0x%x, ", static_cast<unsigned>(hostOsVersionMask_));
  hostErrorMessage_.SetAnsi(info.errorMessage.c_str());
  if (!info.errorMessage.empty()) KxClientLog("Host error message %s, ", info.errorMessage.c_str());
  // Bit 31 of one feature list says that the next one counts. The second test reads the member
  // just set, so without bit 31 in the first list both further lists stay 0, whatever the record
  // carried.
  featureListEx2_ = 0;
  if ((featureListEx_ & (1u << 31)) != 0) featureListEx2_ = info.featureListEx2;
  KxClientLog("Feature list ex2 0x%x, ", static_cast<unsigned>(featureListEx2_));
  featureListEx3_ = 0;
  if ((featureListEx2_ & (1u << 31)) != 0) featureListEx3_ = info.featureListEx3;
  KxClientLog("Feature list ex3 0x%x, ", static_cast<unsigned>(featureListEx3_));
  // Which Hosts take the packed logins: see the bits' definition with the shared constants.
  packedGuestIdLogin_ = (featureListEx3_ & pgr::interop::kFeatureEx3PackedGuestIdLogin) != 0;
  packedDirectoryLogin_ = (featureListEx3_ & pgr::interop::kFeatureEx3PackedDirectoryLogin) != 0;
  cacheBlocks_ = info.cacheBlocks;
  // Set last, once the members above hold this Host's values.
  hasInitInfo_ = true;
}

// True when the ordinary start of the login must not follow: either the error itself became a
// login step, or the session is closing.
bool KxHandlerSessionClient::EndsOnHostError(KxSessionSingleClient* session) {
  if (hostError_ >= 70 && hostError_ <= 75) {
    // Errors 70 to 75 map onto six statuses in a row: 72 gives kAccessControlFirst + 2.
    const DWORD status = cs::kAccessControlFirst + (hostError_ - 70);
    // With an access-control login the session stays open, and the login step is given the error
    // as its status. Otherwise the code falls through, and the nonzero error ends the session
    // below.
    if (WantsAccessControlLogin()) {
      ScheduleLoginStep(session, status, KxLoginStatus{});
      return true;
    }
    KxClientLog("*** Unexpected NAC HostError %u without NAC authentication ",
                static_cast<unsigned>(hostError_));
  }
  if (interfaceMode_ == 0 || hostError_ != 0) {
    if (KxApp* app = KxApp::GetApp()) {
      app->PostEvent(KxEvent::NewArgs(app, kx_event::kHostRefused, 0, 0, 0, KxEvent::Ref(session)));
    }
    PostClose(session);
    return true;
  }
  return false;
}

// The 64 bytes hold two texts in a row, each ended by a zero: "AB", zero, "CD", zero gives model
// "AB" and group "CD". The settings can replace both, and they then take the same form.
void KxHandlerSessionClient::ApplyDeviceModel(const HostInitInfo& info) {
  // Device model and group, possibly overridden for device skins.
  BYTE model[64];
  std::copy(info.modelId.begin(), info.modelId.end(), model);
  if (GetIniFileBool("Skins", "DeviceOverride", 0) != 0) {
    char texts[100] = {};
    GetIniFileString("Skins", "DeviceModel", "", texts, 100);
    // Counts the model's terminating zero, so the group lands right behind it: a model "X1" gives
    // 3, with 97 bytes left for the group.
    const std::size_t used = std::strlen(texts) + 1;
    if (used < sizeof texts) {
      GetIniFileString("Skins", "DeviceGroup", "", texts + used,
                       static_cast<std::uint16_t>(sizeof texts - used));
    }
    // Takes the first 64 of the 100 bytes, so long settings are cut and may lose the final zero.
    // The strnlen calls below allow for that.
    std::memcpy(model, texts, sizeof model);
  }
  g_skinTrace.store(GetIniFileBool("Skins", "Trace", 0) != 0);
  if (KxApp* app = KxApp::GetApp()) {
    // Four zero bytes, then the 64 of model and group. The block is not freed here: it travels
    // with the event, whose flag is true where events carrying the session pass false. When calloc
    // fails only the notice is dropped.
    if (auto* block = static_cast<BYTE*>(std::calloc(68, 1))) {
      std::memcpy(block + 4, model, sizeof model);
      app->PostEvent(KxEvent::NewData(this, kx_event::kInitInfoNotice, block, true, 0));
    }
  }
  const std::size_t modelLength = strnlen(reinterpret_cast<const char*>(model), sizeof model);
  std::memset(deviceModel_, 0, sizeof deviceModel_);
  std::memset(deviceGroup_, 0, sizeof deviceGroup_);
  // At most size - 1 bytes go into the zeroed array, so a long model is cut and the text keeps its
  // terminator.
  std::memcpy(deviceModel_, model, std::min(modelLength, sizeof deviceModel_ - 1));
  // There is a group only if a byte is left behind the model's zero. A model of 63 or 64
  // characters leaves none, and the group stays empty.
  if (modelLength + 1 < sizeof model) {
    const char* group = reinterpret_cast<const char*>(model) + modelLength + 1;
    const std::size_t groupLength = strnlen(group, sizeof model - modelLength - 1);
    std::memcpy(deviceGroup_, group, std::min(groupLength, sizeof deviceGroup_ - 1));
  }
}

// There are two forms of offer, and the cache form wins when the Host announces both. Needs the
// feature lists, build number and cache blocks that StoreHostFacts has stored.
void KxHandlerSessionClient::ApplyBandwidthOffer(KxSessionSingleClient* session) {
  // The bandwidth offer, as far as the Host takes it up.
  DWORD bandwidth = 0;
  bool bandwidthSet = session->GetBandwidthSet();
  BYTE bandwidthMode = session->GetBandwidthMode();
  const bool cacheOffer = (featureListEx2_ & (1u << 26)) != 0;
  if (!cacheOffer && (featureList_ & (1u << 18)) != 0) {
    // Only the low byte counts, in units of 256 KB: a value of 4 gives 1048576.
    bandwidth = (static_cast<DWORD>(session->GuestInitFlagB()) & 0xFF) << 18;
    // The session's own setting survives only for builds above 2002043; 2002043 itself clears it.
    bandwidthSet = bandwidthSet && buildNumber_ > 2002043;
    bandwidthMode = (featureListEx_ & (1u << 13)) != 0 ? 2 : 1;
  }
  if (cacheOffer) {
    // The Host's block count goes before the session's own value. The unit is 1 MB, so 16 gives
    // 16777216.
    const DWORD base = cacheBlocks_ != 0 ? cacheBlocks_ : (static_cast<DWORD>(session->GuestInitFlagA()) & 0xFF);
    bandwidth = base << 20;
    bandwidthMode = 3;
  }
  // A size of 0, from a Host without either feature or from a zero setting, counts as no offer, so
  // the mode must not claim one.
  if (bandwidth == 0) bandwidthMode = 0;
  session->SetBandwidthOffer(bandwidth, bandwidthSet, bandwidthMode);
}

void KxHandlerSessionClient::ApplyHostIdentity(KxSessionSingleClient* session, const HostInitInfo& info) {
  // The field has a fixed size and may be full without a terminator, so the length is bounded
  // first and the std::string supplies the zero.
  const std::size_t computerLength = strnlen(reinterpret_cast<const char*>(info.computerName.data()),
                                             info.computerName.size());
  session->SetHostComputerName(
      std::string(reinterpret_cast<const char*>(info.computerName.data()), computerLength).c_str());
  session->SetMonitors(info.monitorCount, info.monitorPrimary);
  session->SetHostScreenFlags(info.screenFlags);
  flags2fa_ = info.flags2fa;
  codeLength2fa_ = info.codeLength2fa;

  std::string name;
  KxTransportNameText(&name, info.hostName.data());
  // Set even when empty, so that no earlier name lingers; a missing name is logged and does not
  // end the session.
  hostName_.SetAnsi(name.c_str());
  if (name.empty()) KxClientLog(" RetInitInfo:invalid hostname!");
}

// False only when the session is being closed over the address. A refused address that no
// access-control login needs leaves the URL empty and lets the session go on.
bool KxHandlerSessionClient::ApplyAccessControlAddress(KxSessionSingleClient* session,
                                                       const HostInitInfo& info) {
  nacDirectDomainName_.SetUtf8(info.nacDirectDomainName.c_str());
  nacDirectDomainHostName_.SetUtf8(info.nacDirectDomainHostName.c_str());
  nacConnectionHostId_ = info.nacConnectionHostId;
  // A Host that names no address gets the built-in one, which needs no check against the list.
  if (info.nacDirectDomainUrl.empty()) {
    const std::string address = std::string("https://") + pgr::interop::kAccessControlHost +
                                pgr::interop::kAccessControlPath;
    nacDirectDomainUrl_.SetUtf8(address.c_str());
    return true;
  }
  char allowList[1024] = {};
  GetIniFileString("Security", kAccessControlAllowKey, "", allowList, sizeof allowList);
  std::string why;
  if (KxAccessControlAddressAllowed(info.nacDirectDomainUrl, pgr::interop::kAccessControlHost,
                                    allowList, &why)) {
    nacDirectDomainUrl_.SetUtf8(info.nacDirectDomainUrl.c_str());
    return true;
  }
  // Credentials never go to an address the Guest was not told to trust.
  nacDirectDomainUrl_.SetUtf8("");
  KxClientLog("*** Access-control address refused: %s ", why.c_str());
  // Only a login that would use the address has to fail over it; the other login kinds carry on.
  if (WantsAccessControlLogin()) {
    ReportHost(session, 3, cs::kAccessControlAddressRefused);
    PostClose(session);
    return false;
  }
  return true;
}

// ---- the connection server's login answer ----

DWORD KxHandlerSessionClient::OnParseConnectionServerLoginAnswer(KxSessionSingleClient* session,
                                                                 const BYTE* record, DWORD left) {
  KxClientLog("\r\nOnParseConnectionServerLoginAnswer max = %d\n", static_cast<int>(left));
  constexpr DWORD kLength = 2085;
  // The record has a fixed length and is read only when it is there in full; the result at offset
  // 5 then lies inside it.
  if (left < kLength) return 0;
  const std::uint32_t result = KxLoadLe32(record + 5);
  // Set on failure as well, so a failed answer withdraws an earlier success.
  session->SetAuthenticated(result == 0);
  if (result == 0) {
    KxClientLog("ConnectionServerLoginAnswer Success");
  } else {
    KxClientLog("ConnectionServerLoginAnswer Failed = %d", static_cast<int>(result));
  }
  // The disconnect waits for a send buffer: not on the exec thread. One such thread per
  // handler; a second answer waits for the first one's send.
  JoinDisconnectThread();
  try {
    // The join above is also what permits this assignment: giving a new thread to a joinable
    // std::thread terminates the process. The thread holds a bare pointer, so the session must
    // outlive the send.
    disconnectThread_ = std::thread([session] { KxSSC_SendDisconnect(session); });
  } catch (...) {
    // std::thread throws when the system has no thread to give. The disconnect is then left out,
    // but the event below still tells the result.
    KxClientLog("ConnectionServerLoginAnswer: no thread for the disconnect ");
  }
  if (KxApp* app = KxApp::GetApp()) {
    app->PostEvent(KxEvent::NewArgs(app, result == 0 ? kx_event::kCsLoginOk : kx_event::kCsLoginFailed,
                                    0, 0, 0, KxEvent::Ref(session)));
  }
  return kLength;
}

// ---- the user interface's call-backs: the base takes nothing up ----

DWORD KxGuiCallback::OnLoginPassword(KxSessionSingleClient*, DWORD) { return 1; }
// The callee owns the three texts, so even this version, which uses none of them, has to free
// them.
DWORD KxGuiCallback::OnLoginTexts(KxSessionSingleClient*, KxGuiTextRecord texts) {
  texts.first.Free();
  texts.second.Free();
  texts.third.Free();
  return 1;
}
DWORD KxGuiCallback::OnLoginNimbaraAccessControl(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxGuiCallback::OnLoginPelgar(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxGuiCallback::OnLoginWindows(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxGuiCallback::OnLoginLdap(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxGuiCallback::OnLoginRsa(KxSessionSingleClient*, DWORD, DWORD) { return 1; }
DWORD KxGuiCallback::OnEnterRsaPincode(KxSessionSingleClient*, DWORD, DWORD, const WCHAR*, DWORD,
                                       DWORD, bool) {
  return 1;
}

// ---- login requests: the listener first ----

DWORD KxHandlerSessionClient::RequestLoginPassword(KxSessionSingleClient* session, DWORD reason) {
  // A listener replaces the handler's own method rather than adding to it: exactly one of the two
  // is asked, and its answer goes back unchanged. The requests below follow the same rule.
  return loginListener_ != nullptr ? loginListener_->OnLoginPassword(session, reason)
                                   : OnLoginPassword(session, reason);
}
DWORD KxHandlerSessionClient::RequestLoginAccessControl(KxSessionSingleClient* session, DWORD reason) {
  return loginListener_ != nullptr ? loginListener_->OnLoginNimbaraAccessControl(session, reason)
                                   : OnLoginNimbaraAccessControl(session, reason);
}
DWORD KxHandlerSessionClient::RequestLoginPelgar(KxSessionSingleClient* session, DWORD reason) {
  return loginListener_ != nullptr ? loginListener_->OnLoginPelgar(session, reason)
                                   : OnLoginPelgar(session, reason);
}
DWORD KxHandlerSessionClient::RequestLoginWindows(KxSessionSingleClient* session, DWORD reason) {
  return loginListener_ != nullptr ? loginListener_->OnLoginWindows(session, reason)
                                   : OnLoginWindows(session, reason);
}
DWORD KxHandlerSessionClient::RequestLoginLdap(KxSessionSingleClient* session, DWORD reason) {
  return loginListener_ != nullptr ? loginListener_->OnLoginLdap(session, reason)
                                   : OnLoginLdap(session, reason);
}
DWORD KxHandlerSessionClient::RequestLoginRsa(KxSessionSingleClient* session, DWORD reason, DWORD shadow) {
  return loginListener_ != nullptr ? loginListener_->OnLoginRsa(session, reason, shadow)
                                   : OnLoginRsa(session, reason, shadow);
}
DWORD KxHandlerSessionClient::RequestRsaPincode(KxSessionSingleClient* session, DWORD reason, DWORD mode,
                                                const WCHAR* pin, DWORD minLength, DWORD maxLength,
                                                bool nonNumeric) {
  return loginListener_ != nullptr
             ? loginListener_->OnEnterRsaPincode(session, reason, mode, pin, minLength, maxLength, nonNumeric)
             : OnEnterRsaPincode(session, reason, mode, pin, minLength, maxLength, nonNumeric);
}

// These answer 1 like the base call-backs, so the result is the same whether a plain listener or a
// handler without overrides was asked.
DWORD KxHandlerSessionClient::OnLoginPassword(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::OnLoginNimbaraAccessControl(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::OnLoginPelgar(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::OnLoginWindows(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::OnLoginLdap(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::OnLoginRsa(KxSessionSingleClient*, DWORD, DWORD) { return 1; }
DWORD KxHandlerSessionClient::OnEnterRsaPincode(KxSessionSingleClient*, DWORD, DWORD, const WCHAR*,
                                                DWORD, DWORD, bool) {
  return 1;
}
DWORD KxHandlerSessionClient::OnSessionClosedNotice(KxSessionSingleClient*) { return 1; }
// The one default in this group that answers 0.
DWORD KxHandlerSessionClient::OnNameSearch(KxSessionSingleClient*, bool) { return 0; }
DWORD KxHandlerSessionClient::OnSessionNotice(KxSessionSingleClient*) { return 1; }

// ---- queries ----

bool KxHandlerSessionClient::AcceptsLongPassword() const {
  // The build must be above 2016110: 2016111 passes, 2016110 does not. Bit 25 is also one that
  // KxHostFeaturesHasSmartCard requires, so the two never both hold for the same list.
  return (featureListEx2_ & (1u << 25)) == 0 && buildNumber_ > 2016110;
}
// Narrower than HostHasDomains, which goes by the host type alone: here bit 19 can rule a domain
// out as well.
bool KxHandlerSessionClient::AcceptsDomain() const {
  return hostType_ != 4 && (featureListEx_ & (1u << 19)) == 0;
}
bool KxHandlerSessionClient::HostHasDomains() const { return hostType_ != 4; }
// Types 4, 7 and 10 to 15 match; 8 and 9 in the gap do not.
bool KxHandlerSessionClient::HostTypeMatches() const {
  return hostType_ == 4 || hostType_ == 7 || (hostType_ >= 10 && hostType_ <= 15);
}
// Also false when the Host did not announce the second feature list, since StoreHostFacts then
// leaves it at 0.
bool KxHandlerSessionClient::HostHas2fa() const { return (featureListEx2_ & (1u << 30)) != 0; }
bool KxHandlerSessionClient::HostSupportsSspi() const { return (featureListEx_ & (1u << 7)) != 0; }

// ---- the log ----

namespace {

// Formats first, then picks the sink: the application's trace, or the debug trace when there is no
// application. Messages are cut at 511 characters.
void ClientLogV(const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (KxApp* app = KxApp::GetApp()) {
    // The finished text goes through "%s" because it may hold text from the Host; a percent sign
    // in it would otherwise be read as a format.
    app->GetTraceSink()->Print("%s", text);
  } else {
    KxDebugTrace("%s", text);
  }
}

}  // namespace

void KxClientLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ClientLogV(format, args);
  va_end(args);
}

// Puts what the record readers log on the same path as KxClientLog, so both kinds of line end up
// in one trace in order of their calls.
void KxClientCodecLog::LogV(const char* format, va_list args) { ClientLogV(format, args); }
