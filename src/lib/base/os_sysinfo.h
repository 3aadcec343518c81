#pragma once
// What system the engine runs on, detected once per process; last-error normalisation.

#include <cstdint>

#include "platform/sys/types.h"

struct OsSysInfoRecord {
  std::uint16_t version = 0;  // major * 256 + minor; 0 until detected
  std::uint8_t nineX = 0;
  std::uint8_t wideMode = 0;
  std::uint32_t build = 0;
  std::uint32_t servicePack = 0;  // major * 65536 + minor
  std::uint8_t wow64 = 0;
  std::uint8_t multiSession = 0;
  std::uint32_t sessionId = 0;
  // Entry points looked up by name; null when the system lacks them.
  void* getVersionExW = nullptr;
  void* getVersionExA = nullptr;
  void* processIdToSessionId = nullptr;
  void* verifyVersionInfoW = nullptr;
  void* isWow64Process = nullptr;
  void* verSetConditionMask = nullptr;
  void* ntQuerySystemInformation = nullptr;
};

extern OsSysInfoRecord OsSysInfo;

void OsVersionInit();

DWORD OsLastError();
DWORD OsSetLastErrorHr(DWORD code);
HRESULT OsLastErrorToHr();
