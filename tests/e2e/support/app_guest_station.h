#pragma once
// The Guest application as the program runs it: its own open (the settings in a guest.xml
// of the test's, the transport station it opens itself, the key exchange, the UDP lines of
// the settings), its exec loop, and a session started by NewSession from a phonebook entry.
// It records what it sees: every event code, the status reports, each session it made,
// each cleared to go and how each ended. The login listener answers every login kind from
// a table, on threads of its own, as the control's session driver does.

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "guest_harness.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/engine_events.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/station.h"
#include "recording_guest.h"
#include "support/test_env.h"

namespace pgr::e2e {

// Answers each login request with the next credentials given for its kind; a request
// with none left is refused (the session then fails its login).
class KindListener : public KxGuiCallback {
 public:
  ~KindListener() override { Join(); }

  void Answer(Request request, const Credentials& credentials) {
    std::lock_guard<std::mutex> hold(lock_);
    answers_[request].push_back(credentials);
  }
  // The kinds asked for, in order.
  std::vector<Request> Asked() {
    std::lock_guard<std::mutex> hold(lock_);
    return asked_;
  }
  void Join() {
    std::vector<std::thread> senders;
    {
      std::lock_guard<std::mutex> hold(lock_);
      senders.swap(senders_);
    }
    for (std::thread& t : senders) t.join();
  }

  DWORD OnLoginPassword(KxSessionSingleClient* s, DWORD) override { return Take(s, Request::kPassword); }
  DWORD OnLoginNimbaraAccessControl(KxSessionSingleClient* s, DWORD) override {
    return Take(s, Request::kAccessControl);
  }
  DWORD OnLoginPelgar(KxSessionSingleClient* s, DWORD) override { return Take(s, Request::kGuestId); }
  DWORD OnLoginWindows(KxSessionSingleClient* s, DWORD) override { return Take(s, Request::kWindows); }
  DWORD OnLoginLdap(KxSessionSingleClient* s, DWORD) override { return Take(s, Request::kDirectory); }
  DWORD OnLoginRsa(KxSessionSingleClient* s, DWORD, DWORD) override { return Take(s, Request::kRsa); }
  DWORD OnEnterRsaPincode(KxSessionSingleClient* s, DWORD, DWORD, const WCHAR*, DWORD, DWORD, bool) override {
    return Take(s, Request::kRsaPin);
  }

 private:
  static const WCHAR* OrNull(const std::u16string& text) { return text.empty() ? nullptr : text.c_str(); }

  DWORD Take(KxSessionSingleClient* session, Request request) {
    std::lock_guard<std::mutex> hold(lock_);
    asked_.push_back(request);
    auto it = answers_.find(request);
    if (it == answers_.end() || it->second.empty()) return 1;
    Credentials c = it->second.front();
    it->second.pop_front();
    senders_.emplace_back([session, request, c] {
      switch (request) {
        case Request::kPassword:
          session->SendCheckPwCmd(OrNull(c.password), OrNull(c.code2fa));
          break;
        case Request::kGuestId:
          session->SendLoginCmd(OrNull(c.guestId), OrNull(c.password), OrNull(c.newPassword), OrNull(c.code2fa));
          break;
        case Request::kWindows:
          session->SendLoginNt(OrNull(c.domain), OrNull(c.user), OrNull(c.password), OrNull(c.code2fa));
          break;
        case Request::kDirectory:
          session->SendLoginLdap(OrNull(c.server), OrNull(c.user), OrNull(c.password));
          break;
        case Request::kRsa:
          session->SendLoginRsa(OrNull(c.user), OrNull(c.passcode), OrNull(c.password), OrNull(c.newPassword));
          break;
        case Request::kRsaPin:
          session->SendLoginRsaPin(OrNull(c.pin));
          break;
        case Request::kAccessControl:
          break;
      }
    });
    return 0;
  }

  std::mutex lock_;
  std::map<Request, std::deque<Credentials>> answers_;
  std::vector<Request> asked_;
  std::vector<std::thread> senders_;
};

class StationGuest : public RecordingGuest<KxAppGuest> {
 public:
  // A longer wait for closing sessions than the application's own 3.1 s, as the test
  // station's Guest has (an unoptimised checked build would leave one behind).
  StationGuest() { sessionWaitRounds_ = 100; }
  ~StationGuest() override { Shut(); }

  // Writes the test's guest.xml: the default settings, shaped by the test.
  void UseSettings(const std::function<void(KxXmlConfigKovraGuest&)>& shape) {
    folder_ = pgr::test::TestHome() / "guest-station";
    std::filesystem::create_directories(folder_);
    KxXmlConfigKovraGuest program;
    ASSERT_EQ(program.CreateDefault(), 0u);
    program.UseNames();
    shape(program);
    ASSERT_EQ(KxGuestConfigSave(program, (folder_ / "guest.xml").string().c_str(), nullptr), 0u);
  }
  bool GetDataFolder(KxString* folder) override {
    if (folder_.empty()) return false;
    folder->SetUtf8(folder_.string().c_str());
    return true;
  }

  // The program's start: the own name, the Guest application's open (station, key
  // exchange, protocols, name servers), the station's name as the control gives it, and
  // the exec loop.
  bool Start(std::string* error) {
    QelRegisterModules();
    SetMyName("GUEST");
    if (Open() != 0) {
      *error = "the Guest application did not open";
      return false;
    }
    KxQtl* station = GetQtl();
    if (station == nullptr || !station->IsOpen()) {
      *error = "the Guest application's station is not open";
      return false;
    }
    if (station->SetMyName("GUEST", 0, false) != 0) {
      *error = "the station's own name was not registered";
      return false;
    }
    // The test Host offers every choice down to none.
    QelSetMinAlgChoice(kQelAlgNone);
    if (ExecThread() != 0) {
      *error = "the exec loop did not start";
      return false;
    }
    return true;
  }

  // A session from an entry, started on the exec thread as the control's driver does.
  DWORD Begin(const char* profile, const char* address, const char* hostName, std::int32_t type = 53) {
    struct Task : KxTask {
      StationGuest* app;
      const char* profile;
      const char* address;
      const char* hostName;
      std::int32_t type;
      DWORD result = ~DWORD{0};
      void Run() override {
        auto* entry = new KxEnginePhonebookEntry();
        entry->SetProfile(KxString(profile, true));
        if (address) entry->SetAddress(KxString(address, true));
        if (hostName) entry->SetHostName(KxString(hostName, true));
        entry->SetDescription(KxString("test Host", true));
        result = app->NewSession(entry, type);
      }
      void Done() override {}
    } task;
    task.app = this;
    task.profile = profile;
    task.address = address;
    task.hostName = hostName;
    task.type = type;
    if (RunTaskSync(&task) != 0) return ~DWORD{0};
    return task.result;
  }

  // Every listed remote-control session sends its Host a session flag (on the exec
  // thread), as its chat start does; the number of sends refused.
  DWORD SendOnEverySession() {
    struct Task : KxTask {
      StationGuest* app;
      DWORD refused = 0;
      void Run() override {
        for (KxSession* session : app->GetSessions()) {
          if (auto* rc = dynamic_cast<KxSessionSingleClientRc*>(session)) refused += rc->SendSessionFlag(2) != 0 ? 1 : 0;
        }
      }
      void Done() override {}
    } task;
    task.app = this;
    if (RunTaskSync(&task) != 0) return ~DWORD{0};
    return task.refused;
  }

  void Shut() {
    if (IsExecRunning()) {
      Close(false);
      WaitClosed(30);
      WaitExecEnded(10000);
    }
    desk.Join();
  }

  DWORD AdjustConnectSettings(KxEnginePhonebookEntry*, KxConnectSettings* settings) override {
    if (hostPort.load() != 0) settings->remotePort = hostPort.load();
    return 0;
  }
  KxGuiCallback* CreateLoginListener() override { return &desk; }

  void OnUdpLineEnabled(const char* profile, std::int32_t, WORD receivePort, WORD sendPort) override {
    std::lock_guard<std::mutex> hold(lock_);
    udpLines_.push_back(std::string(profile) + " " + std::to_string(receivePort) + "/" + std::to_string(sendPort));
  }
  void StartRm(KxSessionSingleClientRc*) override { ++cleared; }
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc*) override {
    ++cleared;
    return nullptr;
  }

  std::vector<std::string> UdpLines() {
    std::lock_guard<std::mutex> hold(lock_);
    return udpLines_;
  }
  bool Saw(std::uint32_t code) {
    std::lock_guard<std::mutex> hold(lock_);
    for (std::uint32_t e : events_) {
      if (e == code) return true;
    }
    return false;
  }
  // Events and reports, for a failure's message.
  std::string Seen() {
    std::string out = "events:";
    for (std::uint32_t e : Events()) out += " " + std::to_string(e);
    out += "\nreports:";
    for (std::uint32_t r : Reports()) out += " " + std::to_string(r);
    return out + "\n";
  }

  KindListener desk;
  std::atomic<std::uint16_t> hostPort{0};
  std::atomic<int> cleared{0};

 private:
  std::filesystem::path folder_;
  std::vector<std::string> udpLines_;
};

// Leaves the settings one UDP profile, on `port` both ways, whose broadcast list names
// `broadcast`; reconnects off. False when the profile or its list could not be made.
inline bool UdpOnlySettings(KxXmlConfigKovraGuest& document, WORD port, const char* broadcast) {
  KxXmlTagInstance* configuration = document.GetRootElement()->FindChild(kKxGuestTagConfiguration);
  KxXmlTagInstance* communication = configuration->FindChild(kKxGuestTagCommunication);
  while (communication->ChildCount() > 0) communication->DeleteChild(communication->GetChildAt(0));
  KxXmlTagInstance* udp = KxGuestAddProfile(&document, KxString("UDP loopback", true), kKxGuestTagUdp);
  if (udp == nullptr) return false;
  KxXmlSetNumberCreate(udp, kKxGuestProfileEnable, 1);
  KxXmlSetNumberCreate(udp, kKxGuestRecvPort, port);
  KxXmlSetNumberCreate(udp, kKxGuestSendPort, port);
  KxList<KxString*> addresses;
  KxString address(broadcast, true);
  addresses.Add(&address);
  if (!KxGuestSetBroadcastAddresses(addresses, &document, udp)) return false;
  KxXmlTagInstance* connect = configuration->FindChild(kKxGuestTagConnect);
  connect->FindNumberAttribute(kKxGuestReconnect)->SelectEnumValue(12);  // never
  return true;
}

}  // namespace pgr::e2e
