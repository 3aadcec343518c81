#include "lib/lines/os_product.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/version.h"

namespace {

constexpr std::size_t kModelChars = 1024;  // the model buffer, in UTF-16 units

const char* ServerByBuild(DWORD build) {
  if (build == 14393) return "Windows Server 2016";
  if (build < 17763) return "Windows Server";
  if (build <= 20347) return "Windows Server 2019";
  if (build <= 25397) return "Windows Server 2022";
  if (build <= 26099) return "Windows Server 23H2";
  return "Windows Server 2025";
}

// The name of the system and whether it is a server edition; an empty name when the
// version is not one we know.
std::string NameVersion(const KxOsFacts& f, bool& server) {
  const bool workstation = f.productType == VER_NT_WORKSTATION;
  server = false;
  auto pair = [&](const char* workstationName, const char* serverName) -> std::string {
    server = !workstation;
    return workstation ? workstationName : serverName;
  };
  if (f.major == 5) {
    switch (f.minor) {
      case 0: return "Windows 2000";
      case 1: return "Windows XP";
      case 2:
        if (f.serverR2Metric == 0) {
          server = true;
          return "Windows Server 2003";
        }
        if (f.suiteMask & 0x8000) return "Windows Home Server";
        if (workstation && f.processorArchitecture == 9) {
          return "Windows XP Professional x64 Edition";
        }
        server = true;
        return "Windows Server 2003 R2";
      default: return {};
    }
  }
  if (f.major == 6) {
    switch (f.minor) {
      case 0: return pair("Windows Vista", "Windows Server 2008");
      case 1: return pair("Windows 7", "Windows Server 2008 R2");
      case 2: return pair("Windows 8", "Windows Server 2012");
      case 3: return pair("Windows 8.1", "Windows Server 2012 R2");
      case 4: return pair("Windows 10", ServerByBuild(f.build));
      default: return {};
    }
  }
  if (f.major == 10) {
    return pair(f.build < 22000 ? "Windows 10" : "Windows 11", ServerByBuild(f.build));
  }
  return {};
}

// A sysfs attribute without its line end; false when the file cannot be read.
bool ReadAttribute(const std::string& path, std::string& value) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  value = content.str();
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return !in.bad();
}

std::u16string WideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int count = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), count, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  const int made = MultiByteToWideChar(CP_UTF8, 0, text.data(), count, wide.data(), needed);
  wide.resize(made > 0 ? static_cast<std::size_t>(made) : 0);
  const std::size_t zero = wide.find(u'\0');
  if (zero != std::u16string::npos) wide.resize(zero);
  return wide;
}

std::string LocalFromWide(const std::u16string& text) {
  if (text.empty()) return {};
  const int count = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(CP_ACP, 0, text.data(), count, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  const int made = WideCharToMultiByte(CP_ACP, 0, text.data(), count, narrow.data(), needed,
                                       nullptr, nullptr);
  narrow.resize(made > 0 ? static_cast<std::size_t>(made) : 0);
  return narrow;
}

// Whether any power supply below `folder` is a battery; false when the folder is gone.
bool FindBattery(const std::string& folder, bool& battery) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  battery = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string type;
    if (ReadAttribute(folder + "/" + name + "/type", type) && type == "Battery") {
      battery = true;
      break;
    }
  }
  closedir(dir);
  return true;
}

}  // namespace

KxOsFacts KxReadOsFacts(const std::string& sysfsRoot) {
  KxOsFacts facts;
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (GetVersionExW(&info)) {
    facts.versionKnown = true;
    facts.major = info.dwMajorVersion;
    facts.minor = info.dwMinorVersion;
    facts.build = info.dwBuildNumber;
    facts.productType = info.wProductType;
    facts.suiteMask = info.wSuiteMask;
    // The processor and the R2 metric tell apart only version-5 editions, which this
    // platform never reports; leave them neutral.
  }

  bool battery = false;
  if (FindBattery(sysfsRoot + "/class/power_supply", battery)) {
    facts.powerKnown = true;
    // As the system's power status: 128 "no battery"; a present battery reads as "high".
    facts.batteryFlag = battery ? 1 : 128;
  }

  std::string text;
  if (ReadAttribute(sysfsRoot + "/class/dmi/id/sys_vendor", text)) {
    facts.manufacturerKnown = true;
    facts.manufacturer = WideFromUtf8(text);
  }
  if (ReadAttribute(sysfsRoot + "/class/dmi/id/product_name", text)) {
    facts.productKnown = true;
    facts.product = WideFromUtf8(text);
  }
  return facts;
}

KxOsDescription KxDescribeOs(const KxOsFacts& facts) {
  KxOsDescription d;
  d.platform = "WNT";
  bool server = false;
  if (facts.versionKnown) {
    d.versionText = std::to_string(facts.major) + "." + std::to_string(facts.minor);
    d.productName = NameVersion(facts, server);
  }
  if (d.productName.empty()) {
    d.productName = "Windows NT";
    if (!d.versionText.empty()) d.productName += " " + d.versionText;
  }

  if (server) {
    d.deviceKind = "server";
  } else if (facts.powerKnown && facts.batteryFlag < 128) {
    d.deviceKind = "laptop";
  } else {
    d.deviceKind = "pc";
  }

  // One buffer of 1024 units holds both texts and a terminator; the maker may take
  // 1024 bytes (511 units and the terminator), the product what is left.
  std::u16string model;
  if (facts.manufacturerKnown) {
    model = facts.manufacturer.substr(0, kModelChars / 2 - 1);
    model += u", ";
  }
  if (facts.productKnown) {
    const std::size_t roomBytes = kModelChars - model.size();
    const std::size_t roomUnits = roomBytes / 2;
    if (roomUnits > 1) model += facts.product.substr(0, roomUnits - 1);
  }
  d.deviceModel = LocalFromWide(model);
  return d;
}

void KxOsProductName(std::string& platform, std::string& productName,
                     std::string& versionText, std::string& deviceKind,
                     std::string& deviceModel) {
  KxOsDescription d = KxDescribeOs(KxReadOsFacts("/sys"));
  platform = std::move(d.platform);
  productName = std::move(d.productName);
  versionText = std::move(d.versionText);
  deviceKind = std::move(d.deviceKind);
  deviceModel = std::move(d.deviceModel);
}

bool ReadRegistryText(HKEY root, const WCHAR* keyPath, const WCHAR* valueName, WCHAR* buffer,
                      DWORD sizeBytes) {
  if (!buffer || sizeBytes < sizeof(WCHAR)) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  // One unit kept back so the text is always terminated, even when the stored data
  // carry no terminator of their own.
  DWORD size = sizeBytes - sizeof(WCHAR);
  const LONG status =
      RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return false;
  buffer[size / sizeof(WCHAR)] = u'\0';
  return true;
}
