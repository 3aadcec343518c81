#pragma once
// The start-up configuration download: an installation tied to a deployment configuration
// on the hosted service finds a pickup file ("installconfig.id") with the configuration's
// identifier in the installation's data folder. At the next start the program reads and
// deletes it, downloads the configuration over https and stores it as the user's
// "guest.xml" - or, for a configuration marked as default when the user already has one,
// only swaps the hosted-service profile of the existing file.
//
// The pickup folder decides which server and which configuration a user's program takes,
// so it is trusted only when root owns it and neither its group nor others can write it;
// any other folder is ignored (with a trace). The servers are https with certificate checks;
// the plain-http entries of the table are taken over https, and the test servers exist only
// when a test names them.
//
// The stored file is written beside the old one and renamed over it only after the whole
// download was read as the settings document, so a cut or invalid download never replaces
// a working "guest.xml".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

class IKXHttpRequestFactory;

// Error types of a download step.
enum ConfigDownloadErrorType : std::int32_t {
  kConfigErrNone = -1,
  kConfigErrFormat = 0,
  kConfigErrLength = 1,
  kConfigErrOpen = 3,          // no usable server address for the index
  kConfigErrSend = 4,          // transport failure: detail is the client's status
  kConfigErrStatus = 8,        // HTTP status other than 200
  kConfigErrRead = 9,          // response too large to be a configuration
  kConfigErrNotXml = 12,
  kConfigErrNoConfigurationFile = 16,
  kConfigErrNoFilename = 17,
  kConfigErrNoGuestXml = 19,
  kConfigErrNoRoot = 20,
  kConfigErrText = 21,         // the configuration is not a readable settings document
  kConfigErrCreate = 22,       // the file cannot be created (or, merging, loaded)
  kConfigErrWrite = 23,        // the file cannot be written (or, merging, saved)
  kConfigErrCancelled = 24,
};

struct PgrDownloadConfigError {
  std::int32_t type = kConfigErrNone;
  std::int32_t code = 0;        // the failing call's status (errno, client status), 0 none
  std::string detailText;       // what failed, for the trace
  std::int32_t detailNumber = 0;  // HTTP status, or the value that failed a check
};

// The decoded identifier.
struct PickupIdentifier {
  std::uint16_t format = 1;
  std::uint16_t length = 16;
  std::uint16_t serverIndex = 1;
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {};
  bool operator==(const PickupIdentifier&) const = default;
};

// Hexadecimal text (two characters a byte; a pair that is not hexadecimal ends the bytes)
// to the identifier; false with the error (types 0 and 1) when the text is refused.
bool DecodePickupIdentifier(const std::string& hex, PickupIdentifier* id,
                            PgrDownloadConfigError* error);
// The identifier's 22 bytes as upper-case hexadecimal text.
std::string EncodePickupIdentifier(const PickupIdentifier& id);

// "<base>/Installers/GetConfiguration?link=<guid hex>&version=<version>&mix=<mix>".
std::string BuildConfigurationUrl(const std::string& base, const PickupIdentifier& id,
                                  const std::string& version, int mix);

// The base address for a server index (any index outside 1..10 is 1); empty when the
// index names no server this build may use.
std::string ConfigServerAddress(int serverIndex);

struct AddProfileData {
  bool present = false;
  std::string wc_url, prof_name, wc_dom, wc_usr, wc_pwd;
  bool operator==(const AddProfileData&) const = default;
};

struct InstallationData {
  bool isDefault = false;
  std::string configurationText;  // the settings document to store, UTF-8
  AddProfileData profile;
};

// Reads the service's InstallationData document: the "guest.xml" configuration with its
// hosted-service profile applied (unless it is a default), the default flag and the
// profile. False with the error (types 12 to 21) otherwise.
bool ReadInstallationData(const std::string& xml, InstallationData* data,
                          PgrDownloadConfigError* error);
// Writes an InstallationData document (for fakes and round trips).
std::string WriteInstallationData(const std::string& configurationXml, bool isDefault,
                                  const AddProfileData& profile);

// Where a download finds its inputs. Empty paths mean the installation's.
struct ConfigDownloadSettings {
  std::filesystem::path pickupFolder;  // default: InstallationDataFolder()
  std::filesystem::path configPath;    // default: the user's guest.xml
  std::string versionText = "0.0.0.0";
  IKXHttpRequestFactory* factory = nullptr;
  bool requireRootOwner = true;        // tests of the rule itself keep it on
  // Where a user notes the identifier of a pickup file they could not delete (the folder
  // is root's), so that it is taken once per user; default "installconfig.taken" in the
  // user's configuration folder.
  std::filesystem::path takenRecordPath;
  // A download that fails within its first second keeps the progress window up this much
  // longer, so the window does not flash past before the error.
  int quickFailurePauseMs = 2000;
};

// The installation's data folder: where the machine hive lives (the folder of
// PELGAR_MACHINE_HIVE when set, else "machine" in the product's data folder).
std::filesystem::path InstallationDataFolder();

// The pickup file's text (printable ASCII up to the first other byte, at most 511 bytes),
// or empty. The file is deleted whenever it existed in a trusted folder; when the user
// cannot delete it, its identifier is noted for the user and not taken again.
std::string ReadPickupFile(const ConfigDownloadSettings& settings, const char* name);

// The state of the downloads of one process.
struct ConfigDownloadState {
  ConfigDownloadSettings settings;
  PgrDownloadConfigError lastError;
  std::string identifier;
  std::atomic<bool> cancel{false};
  bool failed = false;
};

// The worker's whole download; true when a configuration was stored (or merged).
bool PickupConfiguration(const std::string& identifier, ConfigDownloadState* state);

// The worker thread's run: the download, then the failed flag (a cancelled download is no
// failure), and the pause after a quick failure.
void RunConfigDownloadWorker(ConfigDownloadState* state);

// The message shown for an error (English texts of the program's string table).
std::string DownloadErrorMessage(const PgrDownloadConfigError& error);

// How the start-up shows its progress and errors. Without one, a download runs once and
// an error is traced and continued past.
class ConfigDownloadUi {
 public:
  virtual ~ConfigDownloadUi() = default;
  // Runs RunConfigDownloadWorker on a worker thread while a progress window is up; false
  // when the user cancelled (the implementation then sets the state's cancel flag and
  // returns without waiting: the worker stores nothing after it).
  virtual bool RunWithProgress(ConfigDownloadState* state) = 0;
  // Shows the message; true for "Try again".
  virtual bool ShowError(const std::string& message) = 0;
};

// True when a configuration was downloaded and stored; false without pickup file, on
// cancel, or after the user chose to continue past an error.
bool DownloadStartupConfiguration(ConfigDownloadState* state, ConfigDownloadUi* ui = nullptr);

// Test seams: the address of a server index (test servers 5 to 10, or a fake in place of
// a production entry); an empty text removes it.
void SetConfigServerAddressForTesting(int serverIndex, const std::string& base);
