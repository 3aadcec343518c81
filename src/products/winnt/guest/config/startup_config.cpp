#include "products/winnt/guest/config/startup_config.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_string.h"
#include "lib/kx/kx_xml_file.h"
#include "lib/lines/hosted_client.h"
#include "lib/lines/web_exchange.h"
#include "lib/lines/web_text.h"
#include "lib/lines/web_url.h"
#include "platform/sys/folders.h"
#include "products/winnt/guest/framework/dlg_base.h"

namespace fs = std::filesystem;

namespace {

// A configuration is a settings document of some kilobytes; anything far beyond is not one.
constexpr std::size_t kMaxDownloadBytes = 4 * 1024 * 1024;

std::mutex& ServerMutex() {
  static std::mutex m;
  return m;
}

std::array<std::string, 11>& ServerOverrides() {
  static std::array<std::string, 11> overrides;
  return overrides;
}

void Trace(const std::string& text) { ServiceClientTrace(("StartupConfig: " + text).c_str()); }

PgrDownloadConfigError Error(std::int32_t type, std::int32_t code = 0,
                             std::string detail = {}, std::int32_t number = 0) {
  PgrDownloadConfigError e;
  e.type = type;
  e.code = code;
  e.detailText = std::move(detail);
  e.detailNumber = number;
  return e;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct XmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct XmlXPathFree {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XmlObjectFree {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;
using XmlObject = std::unique_ptr<xmlXPathObject, XmlObjectFree>;

XmlDoc ParseXml(const std::string& text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  // No network, no external entities and no entity expansion: the text comes from a server.
  return XmlDoc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "installation.xml",
                              nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

std::vector<xmlNode*> Select(xmlDoc* doc, xmlNode* context, const char* path) {
  std::vector<xmlNode*> out;
  std::unique_ptr<xmlXPathContext, XmlXPathFree> ctx(xmlXPathNewContext(doc));
  if (!ctx) return out;
  if (context) ctx->node = context;
  XmlObject result(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), ctx.get()));
  if (!result || result->type != XPATH_NODESET || !result->nodesetval) return out;
  for (int i = 0; i < result->nodesetval->nodeNr; ++i) out.push_back(result->nodesetval->nodeTab[i]);
  return out;
}

bool Attribute(xmlNode* node, const char* name, std::string* value) {
  xmlChar* v = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!v) return false;
  *value = reinterpret_cast<const char*>(v);
  xmlFree(v);
  return true;
}

std::string TrimBlanks(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Replaces the hosted-service profiles under configuration/communication of `root` with the
// downloaded one (or none).
void ApplyProfile(xmlDoc* doc, xmlNode* root, const AddProfileData& profile) {
  for (;;) {
    const std::vector<xmlNode*> found = Select(doc, root, "configuration/communication/webconnect");
    if (found.empty()) break;
    xmlUnlinkNode(found.front());
    xmlFreeNode(found.front());
  }
  if (!profile.present) return;
  const std::vector<xmlNode*> parents = Select(doc, root, "configuration/communication");
  if (parents.empty()) return;
  xmlNode* wc = xmlNewChild(parents.front(), nullptr, BAD_CAST "webconnect", nullptr);
  auto set = [&](const char* name, const std::string& value) {
    xmlNewProp(wc, BAD_CAST name, BAD_CAST value.c_str());
  };
  set("prof_enable", "1");
  set("prof_name", profile.prof_name);
  set("wc_url", profile.wc_url);
  set("wc_usr", profile.wc_usr);
  set("wc_dom", profile.wc_dom);
  set("wc_pwd", profile.wc_pwd);
}

// The status of the last failing file call, as the error's code.
std::int32_t Errno() { return errno ? errno : EIO; }

// Writes the text beside the target, checks that it reads as the settings document, and
// renames it over the target. 22 or 23 (or 21 for a text that is no settings document).
std::int32_t StoreConfiguration(const fs::path& path, const std::string& text,
                                std::int32_t* code) {
  std::string temporary, target;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::FILE* file = KxXmlCreateReplacement(path.c_str(), &temporary, &target);
  if (!file) {
    *code = Errno();
    return kConfigErrCreate;
  }
  const bool written = KxXmlWriteTextStream(file, text.data(), text.size());
  *code = written ? 0 : Errno();
  if (std::fclose(file) != 0 && written) *code = Errno();
  if (*code != 0) {
    std::remove(temporary.c_str());
    return kConfigErrWrite;
  }
  KxXmlConfigKovraGuest check;
  std::string why;
  const DWORD loaded = KxGuestConfigLoad(check, temporary.c_str(), &why, false);
  if (loaded != 0) {
    Trace("the downloaded configuration is no settings document: " + why);
    std::remove(temporary.c_str());
    *code = static_cast<std::int32_t>(loaded);
    return kConfigErrText;
  }
  if (!KxXmlCommitReplacement(temporary, target)) {
    *code = Errno();
    return kConfigErrWrite;
  }
  return 0;
}

// The default configuration's merge: only the hosted-service profile of the user's file
// changes. Loaded and saved through the settings document, so its protected secrets stay
// protected and a damaged file is kept aside, never saved over.
std::int32_t MergeProfile(const fs::path& path, const AddProfileData& profile,
                          std::int32_t* code) {
  KxXmlConfigKovraGuest doc;
  std::string why;
  const DWORD loaded = KxGuestConfigLoad(doc, path.c_str(), &why, true);
  if (loaded != 0) {
    Trace("the existing guest.xml cannot be loaded: " + why);
    *code = static_cast<std::int32_t>(loaded);
    return kConfigErrCreate;
  }
  for (std::uint32_t i = doc.GetProfileCount(); i-- > 0;) {
    KxXmlTagInstance* p = doc.GetProfileAt(i);
    if (!p || p->GetTagId() != kKxGuestTagWebConnect) continue;
    if (auto* parent = dynamic_cast<KxXmlTagInstance*>(p->GetParent())) parent->DeleteChild(p);
  }
  KxXmlTagInstance* wc =
      KxGuestAddProfile(&doc, KxString(profile.prof_name.c_str(), true), kKxGuestTagWebConnect);
  if (!wc || !KxXmlSetNumberCreate(wc, kKxGuestProfileEnable, 1) ||
      !KxXmlSetTextCreate(wc, kKxGuestWcUrl, KxString(profile.wc_url.c_str(), true)) ||
      !KxXmlSetTextCreate(wc, kKxGuestWcUser, KxString(profile.wc_usr.c_str(), true)) ||
      !KxXmlSetTextCreate(wc, kKxGuestWcDomain, KxString(profile.wc_dom.c_str(), true)) ||
      !KxXmlSetTextCreate(wc, kKxGuestWcPassword, KxString(profile.wc_pwd.c_str(), true))) {
    *code = 0;
    return kConfigErrWrite;
  }
  const DWORD saved = KxGuestConfigSave(doc, path.c_str(), &why);
  if (saved != 0) {
    Trace("the merged guest.xml cannot be saved: " + why);
    *code = static_cast<std::int32_t>(saved);
    return kConfigErrWrite;
  }
  return 0;
}

bool FolderTrusted(const fs::path& folder, bool requireRoot) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return false;
  std::string why;
  if (!S_ISDIR(st.st_mode)) why = "is not a folder";
  else if (requireRoot && st.st_uid != 0) why = "is not owned by root";
  else if (st.st_mode & (S_IWGRP | S_IWOTH)) why = "is writable by other users";
  if (why.empty()) return true;
  Trace("pickup folder " + folder.string() + " " + why + ": ignored");
  return false;
}

}  // namespace

bool DecodePickupIdentifier(const std::string& hex, PickupIdentifier* id,
                            PgrDownloadConfigError* error) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  if (bytes.size() < 22) {
    *error = Error(kConfigErrLength, 0, "identifier too short",
                   static_cast<std::int32_t>(bytes.size()));
    return false;
  }
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
  };
  PickupIdentifier out;
  out.format = u16(0);
  if (out.format != 1) {
    *error = Error(kConfigErrFormat, 0, "identifier format", out.format);
    return false;
  }
  out.length = u16(2);
  if (out.length < 16 || out.length > bytes.size() - 4) {
    *error = Error(kConfigErrLength, 0, "identifier length", out.length);
    return false;
  }
  out.serverIndex = u16(4);
  out.data1 = static_cast<std::uint32_t>(bytes[6]) | (static_cast<std::uint32_t>(bytes[7]) << 8) |
              (static_cast<std::uint32_t>(bytes[8]) << 16) |
              (static_cast<std::uint32_t>(bytes[9]) << 24);
  out.data2 = u16(10);
  out.data3 = u16(12);
  for (int i = 0; i < 8; ++i) out.data4[i] = bytes[14 + i];
  *id = out;
  return true;
}

std::string EncodePickupIdentifier(const PickupIdentifier& id) {
  std::vector<std::uint8_t> b;
  auto u16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  u16(id.format);
  u16(id.length);
  u16(id.serverIndex);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id.data1 >> (8 * i)));
  u16(id.data2);
  u16(id.data3);
  for (std::uint8_t v : id.data4) b.push_back(v);
  std::string out;
  char pair[3];
  for (std::uint8_t v : b) {
    std::snprintf(pair, sizeof pair, "%02X", v);
    out += pair;
  }
  return out;
}

std::string BuildConfigurationUrl(const std::string& base, const PickupIdentifier& id,
                                  const std::string& version, int mix) {
  char link[40];
  std::snprintf(link, sizeof link, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(id.data1), id.data2, id.data3, id.data4[0], id.data4[1],
                id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
  std::string encodedVersion;
  KxUrlEncode(version, encodedVersion, true);
  return base + "/Installers/GetConfiguration?link=" + link + "&version=" + encodedVersion +
         "&mix=" + std::to_string(mix);
}

std::string ConfigServerAddress(int serverIndex) {
  if (serverIndex < 1 || serverIndex > 10) serverIndex = 1;
  {
    std::lock_guard lock(ServerMutex());
    const std::string& o = ServerOverrides()[static_cast<std::size_t>(serverIndex)];
    if (!o.empty()) return o;
  }
  // Entries 3 and 4 name the same hosts over plain http; a configuration must not be
  // open to whoever sits on the path, so they are taken over https. 5 to 10 are the
  // maker's test services, which a product never asks.
  switch (serverIndex) {
    case 1:
    case 3:
      return "https://nimbara.example/tqx";
    case 2:
    case 4:
      return "https://www.nimbara.example/tqx";
    default:
      return {};
  }
}

void SetConfigServerAddressForTesting(int serverIndex, const std::string& base) {
  if (serverIndex < 1 || serverIndex > 10) return;
  std::lock_guard lock(ServerMutex());
  ServerOverrides()[static_cast<std::size_t>(serverIndex)] = base;
}

bool ReadInstallationData(const std::string& xml, InstallationData* data,
                          PgrDownloadConfigError* error) {
  XmlDoc doc = ParseXml(xml);
  if (!doc || !xmlDocGetRootElement(doc.get())) {
    *error = Error(kConfigErrNotXml, 0, "the response is not an XML document");
    return false;
  }
  const std::vector<xmlNode*> files = Select(doc.get(), nullptr, "/InstallationData/ConfigurationFile");
  if (files.empty()) {
    *error = Error(kConfigErrNoConfigurationFile);
    return false;
  }
  xmlNode* chosen = nullptr;
  for (xmlNode* f : files) {
    std::string name;
    if (!Attribute(f, "filename", &name)) {
      *error = Error(kConfigErrNoFilename);
      return false;
    }
    if (name == "guest.xml") {
      chosen = f;
      break;
    }
  }
  if (!chosen) {
    *error = Error(kConfigErrNoGuestXml);
    return false;
  }
  InstallationData out;
  std::string isDefault;
  out.isDefault = Attribute(chosen, "isDefault", &isDefault) && TrimBlanks(isDefault) == "1";
  const std::vector<xmlNode*> roots = Select(doc.get(), chosen, "zovodudozud");
  if (roots.empty()) {
    *error = Error(kConfigErrNoRoot);
    return false;
  }
  const std::vector<xmlNode*> wc = Select(doc.get(), nullptr, "/InstallationData/AddProfile/webconnect");
  if (!wc.empty()) {
    std::string* fields[] = {&out.profile.wc_url, &out.profile.prof_name, &out.profile.wc_dom,
                             &out.profile.wc_usr, &out.profile.wc_pwd};
    const char* names[] = {"wc_url", "prof_name", "wc_dom", "wc_usr", "wc_pwd"};
    for (int i = 0; i < 5; ++i)
      if (!Attribute(wc.front(), names[i], fields[i])) fields[i]->clear();
    out.profile.present = true;
  }
  if (!out.isDefault) ApplyProfile(doc.get(), roots.front(), out.profile);
  xmlBuffer* buffer = xmlBufferCreate();
  if (!buffer || xmlNodeDump(buffer, doc.get(), roots.front(), 0, 0) < 0) {
    if (buffer) xmlBufferFree(buffer);
    *error = Error(kConfigErrText);
    return false;
  }
  out.configurationText = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
  out.configurationText.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                               static_cast<std::size_t>(xmlBufferLength(buffer)));
  out.configurationText += "\n";
  xmlBufferFree(buffer);
  *data = std::move(out);
  return true;
}

std::string WriteInstallationData(const std::string& configurationXml, bool isDefault,
                                  const AddProfileData& profile) {
  XmlDoc doc(xmlNewDoc(BAD_CAST "1.0"));
  xmlNode* root = xmlNewNode(nullptr, BAD_CAST "InstallationData");
  xmlDocSetRootElement(doc.get(), root);
  xmlNode* file = xmlNewChild(root, nullptr, BAD_CAST "ConfigurationFile", nullptr);
  xmlNewProp(file, BAD_CAST "filename", BAD_CAST "guest.xml");
  xmlNewProp(file, BAD_CAST "isDefault", BAD_CAST(isDefault ? "1" : "0"));
  if (XmlDoc config = ParseXml(configurationXml)) {
    if (xmlNode* r = xmlDocGetRootElement(config.get()))
      xmlAddChild(file, xmlDocCopyNode(r, doc.get(), 1));
  }
  if (profile.present) {
    xmlNode* add = xmlNewChild(root, nullptr, BAD_CAST "AddProfile", nullptr);
    xmlNode* wc = xmlNewChild(add, nullptr, BAD_CAST "webconnect", nullptr);
    xmlNewProp(wc, BAD_CAST "wc_url", BAD_CAST profile.wc_url.c_str());
    xmlNewProp(wc, BAD_CAST "prof_name", BAD_CAST profile.prof_name.c_str());
    xmlNewProp(wc, BAD_CAST "wc_dom", BAD_CAST profile.wc_dom.c_str());
    xmlNewProp(wc, BAD_CAST "wc_usr", BAD_CAST profile.wc_usr.c_str());
    xmlNewProp(wc, BAD_CAST "wc_pwd", BAD_CAST profile.wc_pwd.c_str());
  }
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &text, &size, "UTF-8");
  std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  xmlFree(text);
  return out;
}

fs::path InstallationDataFolder() {
  if (const char* hive = std::getenv("PELGAR_MACHINE_HIVE"); hive && *hive)
    return fs::path(hive).parent_path();
  const fs::path data = pgr::sys::ProductFolder(pgr::sys::Folder::Data);
  return data.empty() ? fs::path() : data / "machine";
}

std::string ReadPickupFile(const ConfigDownloadSettings& settings, const char* name) {
  const fs::path folder =
      settings.pickupFolder.empty() ? InstallationDataFolder() : settings.pickupFolder;
  if (folder.empty()) return {};
  const fs::path path = folder / name;
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  // A folder others could have written to may hold a file planted to steer this user's
  // program to a configuration of someone else's choosing: leave it alone.
  if (!FolderTrusted(folder, settings.requireRootOwner)) return {};
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    char buffer[511];
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i) {
      const unsigned char c = static_cast<unsigned char>(buffer[i]);
      if (c < 0x20 || c > 0x7E) break;
      text += static_cast<char>(c);
    }
  }
  // Tried at one start only, whatever the text held.
  if (fs::remove(path, ec) || !ec) return text;
  // A machine-wide file stays for the other users: note it as this user's.
  Trace("cannot delete the pickup file: " + ec.message());
  fs::path record = settings.takenRecordPath;
  if (record.empty()) {
    const fs::path config = pgr::sys::ProductFolder(pgr::sys::Folder::Config);
    if (config.empty()) return {};  // without a note it would run at every start
    record = config / "installconfig.taken";
  }
  std::string taken;
  {
    std::ifstream in(record, std::ios::binary);
    std::getline(in, taken);
  }
  if (taken == text) return {};
  std::ofstream out(record, std::ios::binary | std::ios::trunc);
  out << text << "\n";
  out.flush();
  if (!out) {
    Trace("cannot note the pickup file as taken: " + record.string());
    return {};
  }
  return text;
}

bool PickupConfiguration(const std::string& identifier, ConfigDownloadState* state) {
  const ConfigDownloadSettings& settings = state->settings;
  PickupIdentifier id;
  PgrDownloadConfigError error;
  if (!DecodePickupIdentifier(identifier, &id, &error)) {
    state->lastError = error;
    return false;
  }
  const std::string base = ConfigServerAddress(id.serverIndex);
  KxUrl baseUrl(base);
  if (base.empty() || !baseUrl.IsValid() || baseUrl.GetScheme() != "https") {
    state->lastError = Error(kConfigErrOpen, 0, "no https server for index", id.serverIndex);
    return false;
  }
  std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
  const int mix = static_cast<int>(random() & 0x7FFF);
  const std::string url = BuildConfigurationUrl(base, id, settings.versionText, mix);
  KxUrl parsed(url);
  const std::string target = parsed.GetPath() + parsed.GetRest();

  KxHttpExchange exchange(settings.factory);
  exchange.SetLimits(KxHttpLimitsFor(KxHttpKind::kConfigDownload));
  exchange.KxHttpRequestLoop(parsed.GetScheme(), parsed.GetHost(),
                             static_cast<std::uint16_t>(parsed.GetPort()), target, "GET",
                             nullptr, nullptr);
  KxHttpResponse* response = exchange.GetResponse();
  const std::int32_t status = response->GetStatus();
  if (status == static_cast<std::int32_t>(ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW)) {
    // Cut off at the transfer's limit: the same verdict as a whole body above ours.
    state->lastError = Error(kConfigErrRead, 0, "response too large", status);
    return false;
  }
  // The client's own codes (certificate refused, no connection, cut transfer) are above
  // every HTTP status.
  if (status < 100 || status >= 600 || status == 408) {
    state->lastError = Error(kConfigErrSend, status, "transfer failed", status);
    return false;
  }
  if (status != 200) {
    state->lastError = Error(kConfigErrStatus, 0, "HTTP status", status);
    return false;
  }
  if (response->GetBody().size() > kMaxDownloadBytes) {
    state->lastError = Error(kConfigErrRead, 0, "response too large",
                             static_cast<std::int32_t>(response->GetBody().size()));
    return false;
  }
  const std::string body(response->GetBody().begin(), response->GetBody().end());
  InstallationData data;
  if (!ReadInstallationData(body, &data, &error)) {
    state->lastError = error;
    return false;
  }
  if (state->cancel.load()) {
    state->lastError = Error(kConfigErrCancelled);
    return false;
  }
  const fs::path path = settings.configPath.empty() ? fs::path(KxGuestConfigPath())
                                                    : settings.configPath;
  if (path.empty()) {
    state->lastError = Error(kConfigErrCreate, ENOENT, "no configuration folder");
    return false;
  }
  std::int32_t code = 0;
  std::error_code ec;
  std::int32_t type = 0;
  if (data.isDefault && fs::exists(path, ec)) {
    if (!data.profile.present) return true;  // nothing of the user's file changes
    type = MergeProfile(path, data.profile, &code);
  } else {
    type = StoreConfiguration(path, data.configurationText, &code);
  }
  if (type != 0) {
    state->lastError = Error(type, code, "storing guest.xml");
    return false;
  }
  return true;
}

namespace {

// A message of the program's string table in the user's language (UTF-8), its first "%s"
// or "%d" replaced by `value`; the English text when the table has none (the resources
// are not loaded).
std::string UiMessage(UINT id, const char* english, const std::string& value = {}) {
  const CString loaded = LoadUiString(id);
  const WCHAR* wide = loaded.GetString();
  std::string text = english;
  if (wide != nullptr && *wide != 0 && std::u16string(wide) != u"?") {
    KxString converted;
    converted.SetWide(wide);
    if (converted.GetUtf8() != nullptr) text = converted.GetUtf8();
  }
  for (const char* mark : {"%s", "%d"}) {
    const std::size_t at = text.find(mark);
    if (at != std::string::npos) {
      text.replace(at, 2, value);
      break;
    }
  }
  return text;
}

}  // namespace

std::string DownloadErrorMessage(const PgrDownloadConfigError& e) {
  const int t = e.type;
  const int category = (t >= 4 && t <= 9) ? 1 : (t >= 11 && t <= 21) ? 2
                       : (t == 22 || t == 23) ? 3 : t == -1 ? 0 : 4;
  const std::string code = std::to_string(e.code != 0 ? e.code : t);
  switch (category) {
    case 1: {
      std::string reason;
      if (t == kConfigErrStatus && e.detailNumber == 404)
        return UiMessage(11308, "Failed to download configuration from Nimbara: The deployment "
                                "configuration has been deleted or is no longer active.");
      if (t == kConfigErrStatus) reason = UiMessage(11302, "HTTP error %d.", std::to_string(e.detailNumber));
      else if (!e.detailText.empty()) reason = e.detailText + " (" + code + ").";
      else reason = UiMessage(11304, "Unknown error.");
      return UiMessage(11303,
                       "Failed to download configuration from Nimbara: %s Please make sure that you "
                       "have internet access. If this error persists, please contact Pelgar support.",
                       reason);
    }
    case 2:
      return UiMessage(11305, "Failed to download Nimbara configuration: An error occurred while "
                              "parsing the configuration (error code %d). Please contact Pelgar "
                              "support.", code);
    case 3:
      return UiMessage(11306, "Failed to download Nimbara configuration: An error occurred while "
                              "saving the configuration (error code %d). Please contact Pelgar "
                              "support.", code);
    default:
      return UiMessage(11307, "Failed to download Nimbara configuration (error code %d). Please "
                              "contact Pelgar support.", code);
  }
}

void RunConfigDownloadWorker(ConfigDownloadState* state) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = PickupConfiguration(state->identifier, state);
  state->failed = !ok && state->lastError.type != kConfigErrCancelled;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (state->failed && elapsed < std::chrono::milliseconds(1000))
    std::this_thread::sleep_for(std::chrono::milliseconds(state->settings.quickFailurePauseMs));
}

bool DownloadStartupConfiguration(ConfigDownloadState* state, ConfigDownloadUi* ui) {
  // The XML library's global set-up is not safe to race: do it here, before any worker.
  xmlInitParser();
  state->identifier = ReadPickupFile(state->settings, "installconfig.id");
  if (state->identifier.empty()) return false;
  for (;;) {
    state->cancel = false;
    state->lastError = PgrDownloadConfigError();
    if (ui) {
      if (!ui->RunWithProgress(state)) return false;
    } else {
      RunConfigDownloadWorker(state);
    }
    if (!state->failed) return true;
    const std::string message = DownloadErrorMessage(state->lastError);
    Trace(message);
    if (!ui || !ui->ShowError(message)) return false;
  }
}
