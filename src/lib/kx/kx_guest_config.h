#pragma once
// The Guest program's settings document, "guest.xml" in the user's configuration folder:
// communication profiles (hosted service, TCP, UDP with its broadcast address lists), the
// address lists, file-manager and remote-control preferences, security settings, the
// inventory summary order, skin lookup, directory connections, window state and folders,
// and the switch that starts the first-run wizard. Both the program and the engine read
// it; the program writes it.
//
// The document binds its secret texts (the service and account passwords, the account
// secret, the two local passwords and the skin proxy's password) to the user: files hold
// them only in their user-bound form inside the protected form (kx_xml_user_secrets.h),
// and a save that cannot bind one fails and leaves the old file.
//
// Installation settings, [Guest] in "Pelgar.INI" (read when a document is first built;
// host names only, never a password): "ServiceHost" (the hosted service, default
// "nimbara.example"), "NameServer1" and "NameServer2" (defaults "pns1.nimbara.example",
// "pns2.nimbara.example"), "SkinServer" (default "skins.nimbara.example").

#include <cstdint>
#include <string>

#include "lib/kx/kx_string.h"
#include "lib/kx/kx_xml_document.h"
#include "platform/sys/types.h"

// Tags.
inline constexpr std::int32_t kKxGuestTagRoot = 1;
inline constexpr std::int32_t kKxGuestTagConfiguration = 2;
inline constexpr std::int32_t kKxGuestTagFileManager = 3;
inline constexpr std::int32_t kKxGuestTagAddressLists = 4;
inline constexpr std::int32_t kKxGuestTagAddressList = 5;
inline constexpr std::int32_t kKxGuestTagAddress = 6;
inline constexpr std::int32_t kKxGuestTagCommunication = 7;
inline constexpr std::int32_t kKxGuestTagUdp = 8;
inline constexpr std::int32_t kKxGuestTagTcp = 9;
inline constexpr std::int32_t kKxGuestTagBroadcastList = 10;
inline constexpr std::int32_t kKxGuestTagNames = 11;
inline constexpr std::int32_t kKxGuestTagConnect = 12;
inline constexpr std::int32_t kKxGuestTagSecurity = 13;
inline constexpr std::int32_t kKxGuestTagInventory = 14;
inline constexpr std::int32_t kKxGuestTagInventorySummary = 15;
inline constexpr std::int32_t kKxGuestTagWebConnect = 16;
inline constexpr std::int32_t kKxGuestTagGeneral = 17;
inline constexpr std::int32_t kKxGuestTagManager = 18;
inline constexpr std::int32_t kKxGuestTagSkin = 19;
inline constexpr std::int32_t kKxGuestTagFm = 20;
inline constexpr std::int32_t kKxGuestTagActiveDirectory = 21;

// Attributes the accessors use (the schema in kx_guest_config.cpp has them all).
inline constexpr std::int32_t kKxGuestAddressListName = 18;
inline constexpr std::int32_t kKxGuestAddressName = 19;
inline constexpr std::int32_t kKxGuestAddressType = 20;
inline constexpr std::int32_t kKxGuestProfileName = 21;
inline constexpr std::int32_t kKxGuestProfileEnable = 22;
inline constexpr std::int32_t kKxGuestSendPort = 23;
inline constexpr std::int32_t kKxGuestRecvPort = 24;
inline constexpr std::int32_t kKxGuestMtu = 25;
inline constexpr std::int32_t kKxGuestUsePns = 26;
inline constexpr std::int32_t kKxGuestPns1 = 27;
inline constexpr std::int32_t kKxGuestPns2 = 28;
inline constexpr std::int32_t kKxGuestPnsUseOverridePort = 29;
inline constexpr std::int32_t kKxGuestPnsOverridePort = 30;
inline constexpr std::int32_t kKxGuestUdpUseTcp = 31;
inline constexpr std::int32_t kKxGuestBroadcastListRef = 32;
inline constexpr std::int32_t kKxGuestIdPublic = 34;
inline constexpr std::int32_t kKxGuestPnsSpace = 35;
inline constexpr std::int32_t kKxGuestReconnect = 36;
inline constexpr std::int32_t kKxGuestConnectAttempts = 37;
inline constexpr std::int32_t kKxGuestPwdFullScreen = 38;
inline constexpr std::int32_t kKxGuestPwdDisconnect = 39;
inline constexpr std::int32_t kKxGuestEncCompatible = 40;  // 40..46: the encryption levels
inline constexpr std::int32_t kKxGuestEncVeryHigh = 46;
inline constexpr std::int32_t kKxGuestAutoTakeControl = 47;
inline constexpr std::int32_t kKxGuestDefaultSession = 48;
inline constexpr std::int32_t kKxGuestWcUrl = 102;
inline constexpr std::int32_t kKxGuestWcUser = 103;
inline constexpr std::int32_t kKxGuestWcDomain = 104;
inline constexpr std::int32_t kKxGuestWcPassword = 105;
inline constexpr std::int32_t kKxGuestAccountUrl = 107;
inline constexpr std::int32_t kKxGuestAccountPassword = 109;
inline constexpr std::int32_t kKxGuestRunWizard = 111;
inline constexpr std::int32_t kKxGuestHttp = 112;
inline constexpr std::int32_t kKxGuestUseProxy = 114;
inline constexpr std::int32_t kKxGuestOptimizeForInternet = 115;
inline constexpr std::int32_t kKxGuestUseAllIpAddresses = 116;
inline constexpr std::int32_t kKxGuestUseDefaultPorts = 117;
inline constexpr std::int32_t kKxGuestBroadcastToSubnet = 118;
inline constexpr std::int32_t kKxGuestSkinProxyPassword = 148;
inline constexpr std::int32_t kKxGuestAccountSecret = 173;
inline constexpr std::int32_t kKxGuestUseProxyTcp = 182;
inline constexpr std::int32_t kKxGuestUseProxyHttp = 183;

// Choice values.
inline constexpr std::int32_t kKxGuestAddressTypeIp = 1;
inline constexpr std::int32_t kKxGuestReconnectNever = 12;
inline constexpr std::int32_t kKxGuestDefaultSessionRc = 17;
inline constexpr std::int32_t kKxGuestFmIconsLocal = 30;
inline constexpr std::int32_t kKxGuestFmHotkeySystem = 26;
inline constexpr std::int32_t kKxGuestSkinProxyAuthCurrent = 24;
inline constexpr std::int32_t kKxGuestSkinLookupOnline = 20;

// The host names of the installation (see the header comment).
struct KxGuestInstallation {
  std::string serviceHost;
  std::string nameServer1;
  std::string nameServer2;
  std::string skinServer;
};
const KxGuestInstallation& KxGuestGetInstallation();
// The hosted service's address: "https://" + host + "/cm".
std::string KxGuestServiceUrl();

class KxXmlConfigKovraGuest : public KxXmlConfig {
 public:
  // Builds the syntax, the name lists (names, not display names) and binds secrets; the
  // element tree stays empty until CreateDefault or a load.
  KxXmlConfigKovraGuest();

  const char* GetClassName() const override;  // "KovraGuest"
  // 0, or 0x10001 as soon as a tag or attribute could not be made (the document must
  // then not be used).
  DWORD BuildSyntax() override;
  DWORD GetSyntaxResult() const { return syntaxResult_; }
  // The empty text some readers give for a missing element.
  const KxString* GetEmptyText() const { return &emptyText_; }

  // ---- profiles and address lists ----
  std::uint32_t GetProfileCount();
  KxXmlTagInstance* GetProfileAt(std::uint32_t index);
  std::uint32_t GetAddressListCount();
  KxXmlTagInstance* FindAddressList(const KxString& name);
  bool AddAddressList(const KxString& name);
  bool SetWebconnectNumber(KxXmlTagInstance* profile, std::int32_t id, std::int32_t value);
  bool SetWebconnectText(KxXmlTagInstance* profile, std::int32_t id, const KxString& text);

  // ---- attributes, by element ----
  // Readers give the stored value, else the syntax default, and their own fallback when
  // the element or attribute is missing; writers make what is missing.
  std::int32_t GetRcClipboardAutoTransferSize();
  void SetRcClipboardAutoTransferSize(std::int32_t value);
  bool GetRcClipboardAutoTransfer();
  void SetRcClipboardAutoTransfer(int on);
  void SetRcShowFullScreenOnAllMonitors(int on);
  void SetRcShowFullScreenAsTopmost(int on);
  bool GetRcAutoScroll();
  void SetRcAutoScroll(int on);
  bool GetRcStatusBar();
  void SetRcStatusBar(int on);
  void SetRcToolBoxFullScreenRollUp(int on);
  void SetRcToolBoxFullScreen(int on);
  bool GetRcToolBar();
  void SetRcToolBar(int on);
  bool GetAutoTakeControl();
  void SetAutoTakeControl(int on);
  bool GetSessionRecordingAll();
  void SetSessionRecordingAll(int on);
  // With the set mark, whether it is on; otherwise the opposite of GetSessionRecordingAll.
  bool GetSessionRecordingAllowActions();
  void SetSessionRecordingAllowActions(int on);
  // Makes configuration/connect when missing; whether the attribute carries the set mark.
  bool IsSessionRecordingAllowActionsSet();
  std::int32_t GetDefaultSessionType();
  void SetDefaultSessionType(std::int32_t valueId);
  bool GetRunConfigurationWizard();
  void SetRunConfigurationWizard(int on);
  std::int32_t GetAdCutOffComputersInactiveDays();
  void SetAdCutOffComputersInactiveDays(std::int32_t value);
  std::int32_t GetAdHostPresenceThreads();
  void SetAdHostPresenceThreads(std::int32_t value);
  std::int32_t GetAdHostPresenceTimeout();
  void SetAdHostPresenceTimeout(std::int32_t value);
  bool GetAdHostPresenceCheck();
  void SetAdHostPresenceCheck(int on);
  const KxString* GetAdGroup();
  void SetAdGroup(const KxString& text);
  const KxString* GetAdDomain();
  void SetAdDomain(const KxString& text);
  const KxString* GetAdComprofName();
  void SetAdComprofName(const KxString& text);
  const KxString* GetHistoryNimbaraDomain();
  void SetHistoryNimbaraDomain(const KxString& text);
  const KxString* GetHistoryConnectAddressList();
  void SetHistoryConnectAddressList(const KxString& text);
  const KxString* GetHistoryConnectProfileName();
  void SetHistoryConnectProfileName(const KxString& text);
  const KxString* GetFolderExecuteScript();
  void SetFolderExecuteScript(const KxString& text);
  const KxString* GetFolderSessionRecording();
  void SetFolderSessionRecording(const KxString& text);
  const KxString* GetFolderInventory();
  void SetFolderInventory(const KxString& text);
  const KxString* GetFolderPhonebook();
  void SetFolderPhonebook(const KxString& text);
  bool GetMinimized();
  void SetMinimized(int on);
  bool GetInTray();
  void SetInTray(int on);
  bool GetHideWhenMinimized();
  void SetHideWhenMinimized(int on);
  std::int32_t GetFmIconsMode();
  void SetFmIconsMode(std::int32_t valueId);
  std::int32_t GetFmHotKeyMode();
  void SetFmHotKeyMode(std::int32_t valueId);
  const KxString* GetSkinProxyAuthPassword();
  void SetSkinProxyAuthPassword(const KxString& text);
  const KxString* GetSkinProxyAuthUserName();
  void SetSkinProxyAuthUserName(const KxString& text);
  std::int32_t GetSkinProxyAuthMode();
  void SetSkinProxyAuthMode(std::int32_t valueId);
  const KxString* GetSkinProxyAddress();
  void SetSkinProxyAddress(const KxString& text);
  bool GetSkinProxyUse();
  void SetSkinProxyUse(int on);
  std::int32_t GetSkinLookupPort();
  void SetSkinLookupPort(std::int32_t value);
  const KxString* GetSkinLookupUrl();
  void SetSkinLookupUrl(const KxString& text);
  const KxString* GetSkinLookupFolder();
  void SetSkinLookupFolder(const KxString& text);
  std::int32_t GetSkinLookupMode();
  void SetSkinLookupMode(std::int32_t valueId);

 private:
  KxString emptyText_;
  DWORD syntaxResult_ = 0;
};

// ---- the file ----

// "guest.xml" in the user's configuration folder (made when missing); empty when the
// folder cannot be had.
std::string KxGuestConfigPath();

// Loads the file (null path: KxGuestConfigPath()) into the document in name form. 0
// loaded; 4 the file does not exist (the default document is built); any other value a
// failed load: the document is then the complete default document, *error says what and
// where (file, line), and the file is copied beside itself as "<name>.damaged-<time>"
// before anything can save over it, so nothing in it is lost. The reader's messages also
// reach the document's own message handler, when it has one.
// A reader that never writes (the engine) passes keepDamagedCopy false: the program that
// owns the file keeps the copy when it reads it.
DWORD KxGuestConfigLoad(KxXmlConfigKovraGuest& document, const char* path, std::string* error,
                        bool keepDamagedCopy = true);

// Saves the document (null path: KxGuestConfigPath()) with protected values: a temporary
// file beside the target, synced, renamed over it. A document read from a file that
// declared no protection is saved with its secrets protected all the same. 0, or the
// write's error with *error set and the old file left as it was.
DWORD KxGuestConfigSave(KxXmlConfigKovraGuest& document, const char* path, std::string* error);
