#pragma once
// The Guest side's application object. It opens the engine from the operator's guest
// settings (transport protocols, name servers, encryption levels, the 125 ms housekeeping
// thread), turns a phonebook entry into a connection attempt over the entry's
// communication profile, and follows the engine's events. The control's application
// object derives from it and attaches its user interface through the hooks below; every
// hook here does nothing (or gives the result its comment names).
//
// It lives beside the remote-control session because it makes those sessions; the
// session engine below knows nothing of it.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <cstdint>
#include <memory>

#include "lib/kx/kx_string.h"
#include "lib/session/address_text.h"
#include "lib/session/station.h"
#include "lib/session/app_object.h"
#include "platform/sys/types.h"

class KxConnection;
class KxConnectionLineTcp;
class KxConnectionNetUdp;
class KxEnginePhonebookEntry;
class KxEvent;
class KxGateway;
class KxGuestConfigEngine;
class KxHandlerConnection;
class KxHandlerSessionClientRc;
class KxGuiCallback;
class KxSession;
class KxSessionSingleClientGateway;
class KxSessionSingleClientRc;
class KxWebconnect;
class KxWindow;
class KxXmlTagInstance;

// The connection settings NewSession fills for an entry's profile, lets the application
// adjust (AdjustConnectSettings) and reports back (OnConnectSettingsUsed).
struct KxConnectSettings {
  WORD localPort = 0;
  WORD remotePort = 0;
  bool httpIsHttp = true;    // HTTP profiles: run the line as an HTTP tunnel
  bool httpUseProxy = true;  // HTTP profiles: look up a proxy
  bool tcpIsHttp = false;
  bool tcpUseProxy = false;
  bool forceProxy = false;  // connect through proxyAddress
  bool usedHttp = false;    // reported: the line ran over HTTP (web connect: 0 TCP, 1 HTTP)
  KxString proxyAddress;    // the proxy to force; reported: the proxy the line used
};

// The road a communication profile name takes (names compared exactly).
enum class KxProfileRoad { kUdp, kTcp, kHttp, kWebconnect, kOther };
KxProfileRoad KxProfileRoadOf(const char* profile);

// Encryption types as the key exchange numbers them: 0 the compatible level, 2 None,
// 3 Data, 4 Keyboard, 5 Data and keyboard, 6 High, 7 Very high (1 has no setting).
// The session kind word and wanted level NewSessionOnConnection gives a session for the
// entry's preferred_encryption (value ids 29..35) under the allowed switches (8 of them):
// en_compatible asks for kind 6 with the strongest allowed level; 30..35 ask for kind 6
// with their own level. `refusePlain` says whether a Host that answers version 5 (plain)
// is refused rather than accepted.
struct KxEncryptionChoice {
  DWORD sessionType = 6;
  DWORD wantedEncryption = 0;
  bool refusePlain = false;
};
KxEncryptionChoice KxChooseEncryption(std::int32_t preferredEncryption, const BYTE allowed[8]);
// The strongest level whose switch is on, from Very high down to Data; 0 (compatible) when
// none of them is.
DWORD KxStrongestAllowedLevel(const BYTE allowed[8]);
// The compression setting of a remote-control session for a compression_level value id,
// and the screen cache in KB for a cache_size value id.
DWORD KxCompressionFor(std::int32_t compressionLevel);
DWORD KxCacheKbFor(std::int32_t cacheSize);

// The default colour table of a bit depth (1, 4, 8, 16 or 32), 4 bytes per entry, low byte
// first. False, and nothing copied, for a null destination or a depth without a table.
bool KxGetDefaultColours(DWORD depth, DWORD* destination);
// The number of entries of that table (0 for a depth without one).
std::size_t KxDefaultColourCount(DWORD depth);

// Fills `list` with the addresses of the address lists that `profile`'s brlist children
// name ("text - name" names the list by the text after the first "- "). False when the
// list, the settings or the profile is missing, or the settings have no address lists
// while the profile names some.
bool KxFillBroadcastList(KxAddressTextList* list, KxGuestConfigEngine* config,
                         KxXmlTagInstance* profile);

class KxAppGuest : public KxApp {
 public:
  KxAppGuest();
  ~KxAppGuest() override;

  const char* GetClassName() const override { return "KxAppGuest"; }
  // The engine's events for the application (bodies in app_guest_events.cpp).
  bool ProcessEventI(KxEvent* event) override;
  // 4 to 7 and 9 are the Guest application's own; 0 to 3 the base's; else "<?>".
  const WCHAR* GetStatusText(std::uint32_t status) override;
  // 0, or 1 with the status at 4102 (open failed).
  DWORD Open() override;
  // 1 when closing already; otherwise closes gateways and the base, drops the settings and
  // waits for the housekeeping thread to end.
  DWORD CloseI() override;

  // ---- slots added by the Guest application, in order ----
  // Takes the entry over in every case: hands it on, or deletes it before returning.
  // 0 under way; 1 refused or an object could not be made; 2 the entry lacks the address
  // its profile needs; 14 no profile; 17 a web connect failed with 1; else the line's or
  // web connect's own failure.
  virtual DWORD NewSession(KxEnginePhonebookEntry* entry, std::int32_t sessionType);
  virtual bool GetDataFolder(KxString* folder);  // hook: false, folder untouched
  virtual void GetConfigFolder(KxString* folder);  // GetDataFolder
  virtual const KxString& GetSessionDescription() { return sessionDescription_; }
  virtual DWORD ReportConfirmAccessWaiting(KxSession* session);
  virtual DWORD ReportConfirmAccessAnswer(KxSession* session, bool denied);
  virtual void HousekeepingThread();
  virtual KxGuiCallback* CreateLoginListener();  // hook: null
  virtual KxHandlerSessionClientRc* CreateSessionHandler(KxSessionSingleClientRc* session);
  virtual void Hook69(void* first, void* second, void* third, void* fourth);
  virtual void OnUdpLineEnabled(const char* profileName, std::int32_t unused, WORD receivePort,
                                WORD sendPort);
  virtual void OnWebconnectOpened(const KxString& description);
  virtual void Hook72(void* first, void* second, void* third);
  // Events 3, 4 and 1301.
  virtual void OnStatusEvent(void* text, std::uint32_t kind, std::uint32_t status);
  virtual void OnProgressEvent(void* text);
  virtual void OnEvent1301(void* data);
  virtual void OnSessionCreated(KxSessionSingleClientRc* session, std::int32_t sessionType,
                                const KxString* address, const KxString* description);
  virtual DWORD LoadGuestConfig();  // 0 or 1
  virtual DWORD EnableProtocols();  // 0
  virtual DWORD ConfigureNameServers();  // 0
  virtual DWORD Hook80() { return 0; }
  virtual DWORD ApplyEncryptionLevels();  // 0 or 1
  // Switch n allows encryption type n; see KxChooseEncryption.
  virtual void GetAllowedEncryption(BYTE* switches, std::int32_t count);
  virtual DWORD Hook83(Kx* object);  // 0
  virtual KxHandlerConnection* CreateConnectionHandler(KxConnection* connection);
  virtual KxHandlerConnection* CreateGatewayHandler(void* unused,
                                                    KxSessionSingleClientGateway* session);
  virtual KxGateway* CreateGateway();
  virtual DWORD StartHousekeeping();  // 0, or 1 when the thread could not start
  virtual void OnHousekeeping();
  virtual KxWebconnect* CreateWebconnect(KxEnginePhonebookEntry* entry);
  // `texts` holds 8 (or 11) texts. Hook: 1, not available.
  virtual DWORD GetWebconnectSettings(KxEnginePhonebookEntry* entry, KxString* texts);
  virtual DWORD GetWebconnectSettingsEx(KxEnginePhonebookEntry* entry, KxString* texts);
  virtual DWORD AdjustConnectSettings(KxEnginePhonebookEntry* entry, KxConnectSettings* settings);
  virtual DWORD OnConnectSettingsUsed(KxEnginePhonebookEntry* entry, KxConnectSettings* settings);
  virtual KxWebconnect* GetOpenWebconnect(KxEnginePhonebookEntry* entry);  // hook: null
  virtual KxHandlerConnection* CreateWebconnectHandler();
  virtual KxWindow* OnStartGuiRc(KxSessionSingleClientRc* session);  // hook: null
  virtual void OnEndGuiRc(KxSession* session);
  virtual void StartQfm(KxSessionSingleClientRc* session);
  virtual void OnEvent11053(KxSession* session);
  virtual void StartRm(KxSessionSingleClientRc* session);
  virtual void StartVoid(KxSessionSingleClientRc* session);
  virtual void Hook102(KxSession* session);
  virtual void Hook103(KxSession* session);
  virtual void OnChatStarted(KxSession* session);
  virtual void OnChatEnded(KxSession* session);
  virtual void Hook106(KxSession* session);
  virtual void Hook107(KxSession* session);
  virtual void Hook108(KxSession* session);
  virtual void Hook109(KxSession* session);
  virtual void StartMsg(KxSessionSingleClientRc* session);
  virtual void StartInv(KxSessionSingleClientRc* session);
  virtual void StartRun(KxSessionSingleClientRc* session);
  virtual void StartSys(KxSessionSingleClientRc* session, std::uint32_t value);
  virtual void Hook114(KxSession* session);
  // The reconnect decision (body in app_guest_events.cpp).
  virtual void OnSessionEnded(KxSession* session);
  virtual void OnWindowBound(KxSessionSingleClientRc* session, KxWindow* window, bool reuse);
  virtual void OnFileBoxAction(Kx* object, void* record);

  // ---- not slots ----
  // Makes the remote-control session once a line to the Host exists. Takes the entry over.
  // The open's status, or 1.
  DWORD NewSessionOnConnection(KxEnginePhonebookEntry* entry, std::int32_t sessionType,
                               KxConnection* connection, DWORD openFlag);
  // The host name of this computer ("unknown" when the sockets layer has none).
  const char* GetLocalHostName();
  // The settings document (null before LoadGuestConfig and after CloseI).
  KxGuestConfigEngine* GetGuestConfig() const { return config_.get(); }
  const KxString& GetGuestConfigPath() const { return configPath_; }
  bool IsHousekeepingRunning() const { return housekeepingRunning_.load(); }

  // Cleared-to-go handlers for events 11020 to 11027 and 11059 (bodies in
  // app_guest_events.cpp).
  void OnClearedToGoRc(KxEvent* event);
  void OnClearedToGoChat(KxEvent* event);
  void OnClearedToGoQfm(KxEvent* event);
  void OnClearedToGoRm(KxEvent* event);
  void OnClearedToGoMsg(KxEvent* event);
  void OnClearedToGoInv(KxEvent* event);
  void OnClearedToGoRun(KxEvent* event);
  void OnClearedToGoSys(KxEvent* event);
  void OnClearedToGoVoid(KxEvent* event);

  // Failed connect attempts in a row (used by the reconnect decision).
  std::int32_t GetReconnectCounter() const { return reconnectCounter_.load(); }
  void SetReconnectCounter(std::int32_t value) { reconnectCounter_.store(value); }

  // Values the control's application object keeps here.
  DWORD firstValue_ = 0;
  DWORD secondValue_ = 0;
  KxString secondText_;
  std::int32_t value_ = -1;
  KxString thirdText_;

 protected:
  // The event handling of app_guest_events.cpp may use these for its own steps.
  std::atomic<std::int32_t> reconnectCounter_{0};
  KxString sessionDescription_;

 private:
  static void HousekeepingMain(void* argument);
  DWORD OpenTcpRoad(KxEnginePhonebookEntry* entry, std::int32_t sessionType,
                    KxConnectSettings* settings, bool http);
  DWORD OpenWebconnectRoad(KxEnginePhonebookEntry* entry, std::int32_t sessionType,
                           KxConnectSettings* settings);

  // Ends the housekeeping thread and waits for it.
  void StopHousekeeping();

  std::unique_ptr<KxGuestConfigEngine> config_;
  KxString configPath_;
  char* localHostName_ = nullptr;
  // The housekeeping thread's wake: CloseI sets the stop flag and wakes it.
  std::mutex housekeepingMutex_;
  std::condition_variable housekeepingWakeup_;
  std::atomic<bool> housekeepingRunning_{false};
  std::atomic<bool> housekeepingStop_{false};
  // The transport station, when the application had to make its own.
  std::unique_ptr<KxQtl> ownQtl_;
};
