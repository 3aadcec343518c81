#include "products/control/engine/control_dispatch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/clipboard/clipboard_transfer.h"
#include "lib/remotecontrol/rc_host_codec.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_handler.h"
#include "lib/session/connection.h"
#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"
#include "lib/session/gateway.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/status_record.h"
#include "lib/session/webconnect.h"
#include "platform/sys/codepage.h"
#include "products/control/chat_font_wire.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/control_handlers.h"
#include "products/control/engine/kx_window_x.h"
#include "products/control/status_text_table.h"
#include "products/control/ui/status_window.h"
#include "products/control/ui/string_table.h"

namespace {

namespace ev = kx_event;
namespace cev = kx_control_event;
using QRavix::UI::StringTable;

std::u16string LoadMessage(std::uint32_t number) {
  std::u16string text;
  StringTable::Instance().Load(number, &text);
  return text;
}

void PostErrorMsg(CQRavixCtrl* control, std::uint32_t number, std::u16string text) {
  control->PostUiTask(
      [number, text = std::move(text)](CQRavixCtrl& c) { c.OnErrorMsg(number, text); });
}

// The Host's chat message (its command 75): the text in UTF-8 when the Host marked it so
// (0xFE in the character-set byte, which then is no character set), else in the code page
// of texts that travel; the kind; the font as the chat events carry it.
void ReadHostChatMessage(const KxChatMessageRecord& record, std::u16string* text, LONG* kind,
                         QRavix::UI::ChatFontRecord* font) {
  const bool utf8 = record.colours[0] == 0xFE;
  const std::size_t length = strnlen(record.text, sizeof record.text);
  if (utf8) {
    *text = pgr::sys::Utf8ToUtf16String(std::string_view(record.text, length));
  } else if (length > 0) {
    const int n = MultiByteToWideChar(CP_ACP, 0, record.text, static_cast<int>(length), nullptr, 0);
    text->assign(static_cast<std::size_t>(std::max(n, 0)), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, record.text, static_cast<int>(length), text->data(), n);
  }
  *kind = record.style[3];
  KxRcChatFont wire;
  wire.value1 = record.values[0];
  wire.value2 = record.values[1];
  std::memcpy(wire.bytes, record.colours, sizeof wire.bytes);
  if (utf8) wire.bytes[0] = 1;  // DEFAULT_CHARSET
  wire.value3 = record.sizes[0];
  wire.value4 = record.sizes[1];
  std::memcpy(wire.face, record.faceName, sizeof wire.face);
  wire.face[sizeof wire.face - 1] = 0;
  *font = QRavix::X::ChatFontFromWire(wire);
}

std::u16string Widen(const KxString& text) {
  const WCHAR* wide = text.GetWide();
  return wide != nullptr ? std::u16string(wide) : std::u16string();
}

const char* HijackTrace(std::uint32_t code) {
  switch (code) {
    case ev::kGatewaySearchOther:
      return "****** KxEvent::ConnectionGatewayFoundUnknown was hijacked, otherwise KxGateway "
             "will be arbitrary deleted";
    case ev::kGatewayNoStation:
      return "****** KxEvent::ConnectionGatewayFoundOther was hijacked, otherwise KxGateway "
             "will be arbitrary deleted";
    case ev::kGatewaySessionEndedBefore:
      return "****** KxEvent::ClientGatewayLoginFailed was hijacked, otherwise KxGateway "
             "will be arbitrary deleted";
    case ev::kWebSearchFailed:
      return "****** KxEvent::ConnectionCSFoundOther was hijacked, otherwise KxGateway will "
             "be arbitrary deleted";
    default:
      return "****** KxEvent::ConnectionCSLoginFailed was hijacked, otherwise KxGateway will "
             "be arbitrary deleted";
  }
}

bool IsListedWebconnect(KxApp& app, KxWebconnect* web) {
  for (KxWebconnect* listed : app.GetWebconnects()) {
    if (listed == web) return true;
  }
  return false;
}

}  // namespace

KxControlDispatch::KxControlDispatch(KxAppGuest& app, KxControlRegistry& registry)
    : app_(app), registry_(registry) {}

bool KxControlDispatch::PassOn(KxEvent* event) { return app_.KxAppGuest::ProcessEventI(event); }

void* KxControlDispatch::SessionEntry(KxSessionSingleClientRc* session) {
  return session->GetOwnerEntry();
}

CQRavixCtrl* KxControlDispatch::ControlOfRc(Kx* object) {
  if (!KxIsClass(object, "KxSessionSingleClientRc")) return nullptr;
  return registry_.FindControl(SessionEntry(static_cast<KxSessionSingleClientRc*>(object)));
}

bool KxControlDispatch::Consume(KxEvent* event) {
  delete event;
  return true;
}

bool KxControlDispatch::Hijack(KxEvent* event) {
  Kx* object = event->Param4Object();
  void* entry = nullptr;
  // The line the attempt used; its close (1003) is still to come on this thread.
  KxConnection* line = nullptr;
  if (event->code == ev::kWebSearchFailed || event->code == ev::kCsLoginEndedBefore) {
    auto* web = static_cast<KxWebconnect*>(object);
    if (web == nullptr || !IsListedWebconnect(app_, web)) return Consume(event);
    line = web->GetLine();
    web->Close();
    entry = web->GetPhonebookEntry();
  } else if (object != nullptr) {
    auto* gateway = static_cast<KxGateway*>(object);
    line = gateway->GetLine();
    gateway->Close();
    entry = gateway->GetPhonebookEntry();
  }
  // The object stays listed: the control's driver decides its fate.
  if (CQRavixCtrl* control = registry_.FindControl(entry)) {
    CQRavixCtrl::PostTrace(control, HijackTrace(event->code));
    if (line != nullptr) control->GetNetworker().OnConnectionOpenPending(line);
  }
  return Consume(event);
}

// The line goes with its handler. A line the application still lists leaves the list
// first, or the application's close would reach it after it went; one a closing session
// still reads waits for that session.
void KxControlDispatch::DropLine(KxConnection* connection) {
  const std::vector<KxConnection*> listed = app_.GetConnections();
  if (std::find(listed.begin(), listed.end(), connection) != listed.end()) {
    app_.RemoveConnection(connection, true);
  } else {
    app_.RetireConnection(connection);
  }
}

bool KxControlDispatch::ConnectionDeleted(KxEvent* event) {
  auto* connection = reinterpret_cast<KxConnection*>(event->param4);
  if (connection == nullptr) return Consume(event);
  Kx* owner = connection->GetOwner();
  void* entry = nullptr;
  CQRavixCtrl* control = nullptr;
  bool waited = false;
  if (KxIsClass(owner, "KxGateway")) {
    auto* gateway = static_cast<KxGateway*>(owner);
    entry = gateway->GetPhonebookEntry();
    control = registry_.FindControl(entry);
    if (control != nullptr) {
      waited = control->GetNetworker().OnConnectionDeleted(connection, gateway, nullptr);
    }
    gateway->Close();
    app_.RemoveGateway(gateway, true);
    DropLine(connection);
  } else if (KxIsClass(owner, "KxWebconnect")) {
    auto* web = static_cast<KxWebconnect*>(owner);
    if (!IsListedWebconnect(app_, web)) return Consume(event);
    entry = web->GetPhonebookEntry();
    control = registry_.FindControl(entry);
    if (control != nullptr) {
      waited = control->GetNetworker().OnConnectionDeleted(connection, nullptr, web);
    }
    if (web->IsKept()) {
      // Kept for another attempt: it only loses the line.
      web->ForgetConnection(connection);
    } else {
      web->Close();
      app_.RemoveWebconnect(web, true);
    }
    DropLine(connection);
    control = registry_.FindControl(entry);
  } else {
    // Only an entry the line still holds is the dispatcher's to delete; one the line
    // handed on to its session goes with the session.
    entry = KxConnectionOwnerEntry(connection);
    control = registry_.FindControl(entry != nullptr ? entry : KxConnectionRecordedEntry(connection));
    if (control != nullptr) {
      waited = control->GetNetworker().OnConnectionDeleted(connection, nullptr, nullptr);
    }
    app_.RemoveConnection(connection, true);
  }
  if (control != nullptr) {
    QRavix::X::Networker& driver = control->GetNetworker();
    if (waited) driver.EndOfConnection();
    if (!driver.EntryKept() && entry != nullptr) delete static_cast<KxEnginePhonebookEntry*>(entry);
  }
  return Consume(event);
}

bool KxControlDispatch::ClearedToGo(KxEvent* event, bool chat) {
  auto* session = static_cast<KxSessionSingleClientRc*>(event->data);
  CQRavixCtrl* control = session != nullptr ? ControlOfRc(session) : nullptr;
  if (control == nullptr) return PassOn(event);
  CQRavixCtrl::PostTrace(control,
                         chat ? "KxEvent::ClientClearedToGoChat" : "KxEvent::ClientClearedToGoRc");
  QRavix::X::Networker& driver = control->GetNetworker();
  const DWORD bit = chat ? 0x10 : 0x4000;
  if ((session->GetHostFeatureList() & bit) == 0) {
    std::u16string text;
    StringTable::Format(StringTable::Instance(), &text, QRavix::UI::msg::kHostDoesNotAllow,
                        {LoadMessage(chat ? QRavix::UI::msg::kChat : QRavix::UI::msg::kRemoteDesktop)});
    PostErrorMsg(control, QRavix::UI::msg::kHostDoesNotAllow, std::move(text));
    driver.RefusedSessionKind(chat ? 55 : 53);
    return PassOn(event);
  }
  if (chat) {
    driver.OnClientClearedToGoChat();
    return PassOn(event);
  }
  driver.OnClientClearedToGoRcPre();
  const bool result = PassOn(event);
  driver.OnClientClearedToGoRcPost();
  return result;
}

bool KxControlDispatch::DispatchEvent(KxEvent* event) {
  if (event == nullptr) return false;
  switch (event->code) {
    case ev::kConnectionOpened:
      return ConnectionOpened(event);
    case ev::kConnectionClosedDelete:
      return ConnectionDeleted(event);
    case ev::kGatewaySearchOther:
    case ev::kGatewayNoStation:
    case ev::kGatewaySessionEndedBefore:
    case ev::kWebSearchFailed:
    case ev::kCsLoginEndedBefore:
      return Hijack(event);
    case ev::kGatewayStationFound:
      return GatewayStationFound(event);
    case ev::kConnectionLost:
      return ConnectionLost(event);
    case ev::kCsLoginEndedAfter:
      return ConnectionServerLoginEnded(event);
    case ev::kSessionClosed:
    case ev::kSessionEnded:
      return SessionDeleted(event);
    case ev::kGatewaySessionEndedAfter:
      return GatewaySessionEnded(event);
    case cev::kHostAllowsNoMore:
      return HostAllowsNoMore(event);
    case cev::kClearedToGoRc:
      return ClearedToGo(event, false);
    case cev::kClearedToGoChat:
      return ClearedToGo(event, true);
    case cev::kSessionRefused:
      return SessionRefused(event);
    case cev::kSessionNotice38:
      return SessionNotice(event);
    case cev::kEncryptionNoMatch:
      return EncryptionNoMatch(event);
    case cev::kSessionNotice40:
      return SessionCall(event);
    case cev::kSkinConnected:
      return SkinConnected(event);
    case cev::kHostUserState:
      return HostUserState(event);
    case cev::kHostUacState:
      return HostUacState(event);
    case cev::kHostUacPrompt:
      return HostUacPrompt(event);
    case cev::kMultiChatStart:
    case cev::kMultiChatEnd:
      return MultiChat(event);
    case ev::kNameNotice:
    case ev::kNameNoticeAlt:
      return NameNotice(event);
    case cev::kRcNotice1:
    case cev::kRcNotice2:
      return BlankScreenNotice(event);
    case cev::kMonitorDriverResult:
      return MonitorDriverResult(event);
    case cev::kRecordingState:
      return RecordingState(event);
    case cev::kHostScreenSize:
      return HostScreenSize(event);
    case cev::kRmNotice:
      return RmNotice(event);
    case cev::kClipboardData:
      return ClipboardData(event);
    case cev::kClipboardProgress:
      return ClipboardProgress(event);
    case cev::kClipboardDone:
      return ClipboardDone(event);
    case cev::kClipboardFailed:
      return ClipboardFailed(event);
    case cev::kDriverTask:
      return RunDriverTask(event);
    default:
      return PassOn(event);
  }
}

// The line took the entry over from the control: the dispatcher no longer deletes it.
bool KxControlDispatch::ConnectionOpened(KxEvent* event) {
  auto* connection = reinterpret_cast<KxConnection*>(event->param4);
  if (connection != nullptr) {
    void* entry = KxConnectionOwnerEntry(connection);
    if (CQRavixCtrl* control = entry != nullptr ? registry_.FindControl(entry) : nullptr) {
      control->GetNetworker().KeepEntry();
    }
  }
  return PassOn(event);
}

bool KxControlDispatch::GatewayStationFound(KxEvent* event) {
  auto* gateway = static_cast<KxGateway*>(event->Param4Object());
  CQRavixCtrl* control =
      gateway != nullptr ? registry_.FindControl(gateway->GetPhonebookEntry()) : nullptr;
  if (control == nullptr || !control->GetNetworker().IsConnecting()) return PassOn(event);
  gateway->Close();
  if (event->object != nullptr) {
    delete event->object;
    event->object = nullptr;
  }
  return Consume(event);
}

bool KxControlDispatch::ConnectionLost(KxEvent* event) {
  if (CQRavixCtrl* control = registry_.FindControlFor(event->Param4Object())) {
    control->GetNetworker().HandleConnectionLost();
  }
  return PassOn(event);
}

bool KxControlDispatch::ConnectionServerLoginEnded(KxEvent* event) {
  auto* web = static_cast<KxWebconnect*>(event->Param4Object());
  if (!KxIsClass(web, "KxWebconnect")) return Consume(event);
  void* entry = web->GetPhonebookEntry();
  CQRavixCtrl* control = entry != nullptr ? registry_.FindControl(entry) : nullptr;
  if (control == nullptr) return Consume(event);
  QRavix::X::Networker& driver = control->GetNetworker();
  if (web->GetWait() > 0 && !driver.CloseRequested()) {
    // The connection server holds the call: the event comes back once the wait is over
    // (or Close ended it), and is handled then.
    const std::int32_t wait = web->GetWait();
    web->SetWait(0);
    driver.StartCsWait(wait, event);
    return true;
  }
  web->DeleteSessionClient();
  if (driver.IsConnecting()) {
    web->Close();
    return Consume(event);
  }
  // The entry takes the Host the service named (a collected ticket names none).
  auto* phonebook = static_cast<KxEnginePhonebookEntry*>(entry);
  if (!web->GetHostId().IsEmpty()) phonebook->SetAddress(web->GetHostId());
  if (!web->GetHostDisplayName().IsEmpty()) phonebook->SetDescription(web->GetHostDisplayName());
  const std::int32_t offered = web->GetOfferedHosts();
  if (offered < 1) {
    driver.NoHostOffered();
    return PassOn(event);
  }
  // The driver chooses among the offered Hosts on the control's thread; the task holds
  // the event until it ran (or, never run, was freed).
  web->SetOfferedHosts(0);
  std::shared_ptr<KxEvent> held(event);
  control->PostUiTask([offered, held](CQRavixCtrl& c) {
    c.GetNetworker().OfferedHosts(static_cast<DWORD>(offered), held.get());
  });
  return true;
}

bool KxControlDispatch::SessionDeleted(KxEvent* event) {
  auto* session = reinterpret_cast<KxSession*>(event->param4);
  CQRavixCtrl* control = ControlOfRc(session);
  const bool waited = control != nullptr && control->GetNetworker().OnSessionDeleted(session);
  if (session != nullptr) app_.RemoveSession(session, true);
  if (waited) control->GetNetworker().EndOfConnection();
  return Consume(event);
}

bool KxControlDispatch::GatewaySessionEnded(KxEvent* event) {
  Kx* object = event->Param4Object();
  if (!KxIsClass(object, "KxGateway")) return PassOn(event);
  auto* gateway = static_cast<KxGateway*>(object);
  CQRavixCtrl* control = registry_.FindControl(gateway->GetPhonebookEntry());
  if (control == nullptr) return PassOn(event);
  QRavix::X::Networker& driver = control->GetNetworker();
  if (!driver.IsConnecting()) {
    driver.KeepEntry();
    driver.GatewayOpened();
    return PassOn(event);
  }
  gateway->Close();
  return Consume(event);
}

bool KxControlDispatch::HostAllowsNoMore(KxEvent* event) {
  if (CQRavixCtrl* control = registry_.FindControlFor(event->Param4Object())) {
    PostErrorMsg(control, QRavix::UI::msg::kHostAlreadyConnected,
                 LoadMessage(QRavix::UI::msg::kHostAlreadyConnected));
    control->GetNetworker().HandleConnectionRefused();
  }
  return PassOn(event);
}

bool KxControlDispatch::SessionRefused(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(event->Param4Object())) {
    control->GetNetworker().HandleConnectionRefused();
  }
  return PassOn(event);
}

bool KxControlDispatch::SessionNotice(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(event->Param4Object())) {
    // The remote-control handler posts the Host's value as the event's first parameter.
    control->GetNetworker().SessionNotice(event->param1);
  }
  return PassOn(event);
}

// About the control's own connection the notice is the driver's and goes no further;
// about a session it is the Host's keyboard flags, as event 11038 carries them.
bool KxControlDispatch::EncryptionNoMatch(KxEvent* event) {
  Kx* object = event->Param4Object();
  if (CQRavixCtrl* control = registry_.FindControlFor(object)) {
    control->GetNetworker().OnEncryptionNoMatch();
    CQRavixCtrl::PostTrace(control, "KxEvent::ClientEncryptionNoMatch");
    return Consume(event);
  }
  return SessionNotice(event);
}

bool KxControlDispatch::SessionCall(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(event->Param4Object())) {
    control->GetNetworker().SessionCall(reinterpret_cast<KxSession*>(event->param4));
  }
  return PassOn(event);
}

bool KxControlDispatch::SkinConnected(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(static_cast<Kx*>(event->data))) {
    control->GetNetworker().OnClientSkinConnected(event->param1);
  }
  return Consume(event);
}

bool KxControlDispatch::HostUserState(KxEvent* event) {
  Kx* object = event->Param4Object();
  if (CQRavixCtrl* control = ControlOfRc(object)) {
    auto* session = static_cast<KxSessionSingleClientRc*>(object);
    const DWORD state = session->GetHostUserState();
    std::u16string text1 = Widen(session->GetHostUserText1());
    std::u16string text2 = Widen(session->GetHostUserText2());
    control->PostUiTask([state, text1, text2](CQRavixCtrl& c) {
      c.OnHostUserStateChanged(state, text1, text2);
    });
  }
  return Consume(event);
}

bool KxControlDispatch::HostUacState(KxEvent* event) {
  Kx* object = event->Param4Object();
  if (CQRavixCtrl* control = ControlOfRc(object)) {
    const DWORD word = static_cast<KxSessionSingleClientRc*>(object)->GetHostUacState(nullptr);
    control->PostUiTask([word](CQRavixCtrl& c) { c.OnHostUACBitsChanged(word); });
  }
  return Consume(event);
}

bool KxControlDispatch::HostUacPrompt(KxEvent* event) {
  Kx* object = event->Param4Object();
  if (CQRavixCtrl* control = ControlOfRc(object)) {
    const DWORD word = static_cast<KxSessionSingleClientRc*>(object)->GetHostUacState(nullptr);
    if ((word & 256) != 0) {
      control->PostUiTask([word](CQRavixCtrl& c) { c.OnHostUACPromptShown(word); });
    }
  }
  return Consume(event);
}

bool KxControlDispatch::MultiChat(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(event->Param4Object())) {
    const bool start = event->code == cev::kMultiChatStart;
    CQRavixCtrl::PostTrace(control, start ? "KxEvent::RcClientMultiChatStart"
                                          : "KxEvent::RcClientMultiChatEnd");
    if (start) {
      control->GetNetworker().OnRcClientMultiChatStart();
    } else {
      control->GetNetworker().OnRcClientMultiChatEnd();
    }
  }
  return PassOn(event);
}

bool KxControlDispatch::NameNotice(KxEvent* event) {
  CQRavixCtrl* control = ControlOfRc(event->Param4Object());
  registry_.SetCurrentControl(control);
  // The Host's chat message: the whole text goes to the control's chain as it came (the
  // name notice after it reads at most its first 53 bytes).
  if (control != nullptr && event->code == ev::kNameNotice && event->data != nullptr) {
    QRavix::UI::ChatFontRecord font;
    std::u16string text;
    LONG kind = 0;
    ReadHostChatMessage(*static_cast<const KxChatMessageRecord*>(event->data), &text, &kind, &font);
    control->PostUiTask([text = std::move(text), kind, font](CQRavixCtrl& c) {
      QRavix::UI::EventParamRecord param;
      c.Root().OnChatMessageIn(text.c_str(), kind, &font, &param);
    });
  }
  return PassOn(event);
}

// The Host's answer to a blank command (11112) or to the monitor-driver check (11114).
bool KxControlDispatch::BlankScreenNotice(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(event->Param4Object())) {
    const DWORD value = event->param1;
    const bool first = event->code == cev::kRcNotice1;
    control->PostUiTask([value, first](CQRavixCtrl& c) {
      if (first) {
        c.GetNetworker().OnBlankScreenResult(value);
      } else {
        c.GetNetworker().OnBlankCheckAnswer(value);
      }
    });
  }
  return Consume(event);
}

bool KxControlDispatch::MonitorDriverResult(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(event->Param4Object())) {
    const DWORD value = event->param1;
    // The driver fires the control's event itself, then moves the blank-screen state.
    control->PostUiTask([value](CQRavixCtrl& c) { c.GetNetworker().OnInstallMonitorDriverResult(value); });
  }
  return Consume(event);
}

bool KxControlDispatch::RecordingState(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(event->Param4Object())) {
    const std::int16_t flag = event->param1 != 0 ? -1 : 0;
    const DWORD value = event->param2;
    control->PostUiTask(
        [flag, value](CQRavixCtrl& c) { c.OnSessionRecordingState(flag, value); });
  }
  return Consume(event);
}

// The session learnt the Host's screen size: the control's containers size their windows
// by it, so it goes to the control's thread as the Host-screen event. The Guest's own
// handling of the event goes on.
bool KxControlDispatch::HostScreenSize(KxEvent* event) {
  Kx* object = event->Param4Object();
  if (CQRavixCtrl* control = ControlOfRc(object)) {
    DWORD width = 0, height = 0;
    static_cast<KxSessionSingleClientRc*>(object)->GetScreenSize(&width, &height);
    if (width != 0 && height != 0) {
      const auto w = static_cast<LONG>(width), h = static_cast<LONG>(height);
      control->PostUiTask([w, h](CQRavixCtrl& c) { c.OnHostScreenSizeInfo(w, h); });
    }
  }
  return PassOn(event);
}

bool KxControlDispatch::RmNotice(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(static_cast<Kx*>(event->data))) {
    control->GetNetworker().RemoteManagementNotice(static_cast<KxSession*>(event->data));
  }
  return PassOn(event);
}

bool KxControlDispatch::ClipboardData(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(event->Param4Object())) {
    control->GetNetworker().ClipboardReceived(KxEventClipboard::TakeStore(event));
  }
  // A store no control took goes with its event.
  return Consume(event);
}

bool KxControlDispatch::ClipboardProgress(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(event->Param4Object())) {
    control->GetNetworker().ClipboardProgress(event->param1, event->param2);
  }
  return Consume(event);
}

bool KxControlDispatch::ClipboardDone(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(event->Param4Object())) {
    control->GetNetworker().ClipboardDone();
  }
  return Consume(event);
}

bool KxControlDispatch::ClipboardFailed(KxEvent* event) {
  if (CQRavixCtrl* control = ControlOfRc(event->Param4Object())) {
    control->GetNetworker().ClipboardFailed(event->param1);
  }
  return Consume(event);
}

bool KxControlDispatch::RunDriverTask(KxEvent* event) {
  if (auto* task = static_cast<QRavix::X::NetworkerTask*>(event->data)) {
    // The task is the driver's, not the event's.
    event->data = nullptr;
    event->ownsData = false;
    // A request still queued when its control went has no driver to run on.
    if (task->target == nullptr || registry_.UseDriver(task->target)) {
      task->result = task->Run();
    } else {
      QtlLogPrintf("\r\nKxControlDispatch: request of a control that went, not run ");
      task->result = 1;
    }
    QRavix::X::NetworkerTask::Complete(task);
  }
  return Consume(event);
}

// ---- status reports ----

const WCHAR* KxControlDispatch::TranslateStatusText(const WCHAR* text) {
  KxStatusTextTable& table = registry_.GetStatusTextTable();
  table.SetThreadNumber(table.Lookup(text));
  return text;
}

bool KxControlDispatch::LocaliseStatus(std::uint32_t number, KxErrorStatus* status,
                                       std::u16string* text) {
  std::vector<std::u16string> arguments;
  if (status != nullptr) {
    for (std::uint32_t i = 0; i < 4 && i < status->GetArgCount(); ++i) {
      const WCHAR* argument = status->GetArg(i);
      if (std::u16string(argument) == u"<?>") break;
      arguments.emplace_back(argument);
    }
  }
  return StringTable::Format(StringTable::Instance(), text, number, arguments);
}

std::int32_t KxControlDispatch::ReportStatus(Kx* source, std::uint32_t kind,
                                             KxErrorStatus* status) {
  if (source != nullptr && source->IsKindOf()) {
    const std::int32_t handled = source->OnStatus(kind, status);
    if (handled > 0) return handled;
  }
  WCHAR* raw = status != nullptr ? status->GetText() : nullptr;
  std::u16string text = raw != nullptr ? std::u16string(raw) : std::u16string();
  std::free(raw);
  const std::uint32_t number = registry_.GetStatusTextTable().TakeThreadNumber();
  if (number != 0) {
    std::u16string localised;
    if (LocaliseStatus(number, status, &localised)) text = std::move(localised);
  }
  if (kind >= 1 && kind <= 4) {
    if (CQRavixCtrl* control = registry_.FindControlFor(source)) {
      if (kind == 1) {
        control->PostUiTask([number, text](CQRavixCtrl& c) { c.OnInfoMsg(number, text); });
      } else {
        control->GetNetworker().MessageCall(number, text.c_str());
      }
    }
  }
  return static_cast<std::int32_t>(kind);
}

// ---- hooks ----

KxWindow* KxControlDispatch::OnStartGuiRc(KxSessionSingleClientRc* session) {
  CQRavixCtrl* control = ControlOfRc(session);
  if (control == nullptr) return nullptr;
  CQRavixCtrl::PostTrace(control, "KxAppRavix::OnStartGuiRc");
  if (control->sessionRecordingEnabled) {
    session->SetRecordingFolder(control->sessionRecordingFolder);
    session->SetRecording(true);
  }
  return new KxWindowX(control);
}

void KxControlDispatch::OnEndGuiRc(KxSessionSingleClientRc* session) {
  if (CQRavixCtrl* control = ControlOfRc(session)) {
    CQRavixCtrl::PostTrace(control, "KxAppRavix::OnEndGuiRc");
  }
}

bool KxControlDispatch::StartQfm(KxSessionSingleClientRc* session) {
  CQRavixCtrl* control = ControlOfRc(session);
  if (control != nullptr) control->GetNetworker().StartQfm(session);
  return control != nullptr;
}

bool KxControlDispatch::StartRm(KxSessionSingleClientRc* session) {
  CQRavixCtrl* control = ControlOfRc(session);
  if (control != nullptr) control->GetNetworker().StartRm(session);
  return control != nullptr;
}

bool KxControlDispatch::StartVoid(KxSessionSingleClientRc* session) {
  CQRavixCtrl* control = ControlOfRc(session);
  if (control != nullptr) control->GetNetworker().StartVoid(session);
  return control != nullptr;
}

void KxControlDispatch::GuestWindowBound(KxSessionSingleClientRc* session, KxWindow* window,
                                         bool reuse) {
  app_.KxAppGuest::OnWindowBound(session, window, reuse);
}

void KxControlDispatch::OnWindowBound(KxSessionSingleClientRc* session, KxWindow* window,
                                      bool reuse) {
  auto* entry = session != nullptr ? static_cast<KxEnginePhonebookEntry*>(SessionEntry(session))
                                   : nullptr;
  if (entry == nullptr || window == nullptr || !entry->GetScreenBlanked()) {
    GuestWindowBound(session, window, reuse);
    return;
  }
  entry->SetScreenBlanked(false);
  GuestWindowBound(session, window, reuse);
  entry->SetScreenBlanked(true);
  if (CQRavixCtrl* control = ControlOfRc(session)) control->GetNetworker().BlankHostScreen();
}

void GetSessionStatusText(std::uint32_t status, QRavix::UI::StatusWindow* window) {
  if (status == 0 || window == nullptr) return;
  window->AddRef();
  const bool engineText = (status >= 12 && status <= 20) || (status >= 23 && status <= 26) ||
                          (status >= 32 && status <= 51) || (status >= 53 && status <= 58);
  std::u16string text;
  std::uint32_t number = QRavix::UI::msg::kAuthenticationFailed;
  if (engineText) {
    KxHandlerSessionClient handler;
    const WCHAR* english = handler.GetStatusText(status);
    text = english != nullptr ? english : u"";
    static const KxStatusTextTable table;
    number = table.Lookup(english);
    std::u16string localised;
    if (number != 0 && StringTable::Instance().Load(number, &localised)) text = localised;
  } else {
    const std::string digits = std::to_string(status);
    StringTable::Format(StringTable::Instance(), &text, QRavix::UI::msg::kAuthenticationFailed,
                        {std::u16string(digits.begin(), digits.end())});
  }
  window->ShowSessionStatus(number, text.c_str(), 0);
  window->Release();
}
