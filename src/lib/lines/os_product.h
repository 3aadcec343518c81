#pragma once
// What the hosted service is told about this computer: the system's product name and
// version, and a device kind and model. On this platform the version facts come from the
// fixed version record and the hardware facts from sysfs, so a test can hand in a fake
// sysfs tree or the facts themselves.

#include <cstdint>
#include <string>

#include "platform/sys/registry.h"
#include "platform/sys/types.h"

// The facts the name is worked out from. The processor architecture and the "R2" metric
// matter only for major version 5.
struct KxOsFacts {
  bool versionKnown = false;
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
  BYTE productType = 0;  // 1 workstation, 2 domain controller, 3 server
  WORD suiteMask = 0;
  WORD processorArchitecture = 0;  // 9 is x64
  int serverR2Metric = 0;
  bool powerKnown = false;
  BYTE batteryFlag = 255;  // below 128: a battery is there and its state is known
  bool manufacturerKnown = false;
  std::u16string manufacturer;
  bool productKnown = false;
  std::u16string product;
};

struct KxOsDescription {
  std::string platform;
  std::string productName;
  std::string versionText;
  std::string deviceKind;   // "server", "laptop" or "pc"
  std::string deviceModel;  // "<maker>, <product>" in the local code page
};

// Gathers the facts: the version record, and below `sysfsRoot` (normally "/sys") the
// files class/dmi/id/sys_vendor and class/dmi/id/product_name and the power supplies of
// class/power_supply whose "type" reads "Battery". An unreadable power-supply folder
// leaves the power state unknown.
KxOsFacts KxReadOsFacts(const std::string& sysfsRoot = "/sys");

// Names the system from given facts; never fails.
KxOsDescription KxDescribeOs(const KxOsFacts& facts);

// From the running system.
void KxOsProductName(std::string& platform, std::string& productName,
                     std::string& versionText, std::string& deviceKind,
                     std::string& deviceModel);

// Reads a string value (REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ) into `buffer` of
// `sizeBytes` bytes, always terminated when it answers true. Any other type, a missing
// key or value, or a value that does not fit gives false; the key is closed in every case.
bool ReadRegistryText(HKEY root, const WCHAR* keyPath, const WCHAR* valueName, WCHAR* buffer,
                      DWORD sizeBytes);
