// System detection and last-error normalisation.

#include "lib/base/os_sysinfo.h"

#include <cstring>

#include "platform/sys/error.h"
#include "platform/sys/module.h"
#include "platform/sys/sync.h"
#include "platform/sys/version.h"

// Fills one process-wide record with the system version, build, service pack and session facts,
// and normalises the calling thread's last error. OsVersionInit seeds the record from GetVersion,
// then picks a path by its top bit and version: NtStage followed by SessionStage, NarrowStage, or
// just the packed build. SessionStage reads the version and entry points that NtStage stored, so
// that order matters. The error functions share Normalise and don't use the record.
OsSysInfoRecord OsSysInfo;

namespace {

using GetVersionExWFn = BOOL (*)(OSVERSIONINFOEXW*);
using GetVersionExAFn = BOOL (*)(OSVERSIONINFOEXA*);
using ProcessIdToSessionIdFn = BOOL (*)(DWORD, DWORD*);
using VerifyVersionInfoWFn = BOOL (*)(OSVERSIONINFOEXW*, DWORD, ULONGLONG);
using IsWow64ProcessFn = BOOL (*)(HANDLE, BOOL*);
using VerSetConditionMaskFn = ULONGLONG (*)(ULONGLONG, DWORD, BYTE);

// Five 4-byte fields plus 128 two-byte characters make 276; the extended form adds 8 bytes, and
// the one-byte form is 20 + 128.
constexpr DWORD kBasicRecordW = 276;
constexpr DWORD kExtendedRecordW = 284;
constexpr DWORD kBasicRecordA = 148;
constexpr DWORD kUnidentifiedError = ERROR_UNIDENTIFIED_ERROR;

void* Lookup(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

template <typename Fn>
Fn As(void* entry) {
  return reinterpret_cast<Fn>(entry);
}

// Clamping keeps a large minor from carrying into the major byte: 4.300 gives 0x04FF, not 0x052C.
std::uint16_t PackVersion(DWORD major, DWORD minor) {
  if (major > 255) major = 255;
  if (minor > 255) minor = 255;
  return static_cast<std::uint16_t>(major * 256 + minor);
}

// The service-pack number of old systems is written only in the text ("Service Pack 6a").
std::uint32_t ServicePackFromText(const WCHAR* text) {
  std::uint32_t number = 0;
  // The bound covers a text that fills its 128 characters without a terminator; a text without
  // digits gives 0.
  for (int i = 0; i < 128 && text[i]; ++i) {
    if (text[i] >= u'0' && text[i] <= u'9') number = number * 10 + (text[i] - u'0');
  }
  return number;
}

void NtStage(OsSysInfoRecord& info) {
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  HMODULE ntdll = GetModuleHandleA("NTDLL.DLL");
  info.getVersionExW = Lookup(kernel, "GetVersionExW");
  info.getVersionExA = Lookup(kernel, "GetVersionExA");
  info.processIdToSessionId = Lookup(kernel, "ProcessIdToSessionId");
  info.verifyVersionInfoW = Lookup(kernel, "VerifyVersionInfoW");
  info.isWow64Process = Lookup(kernel, "IsWow64Process");
  info.verSetConditionMask = Lookup(ntdll, "VerSetConditionMask");
  info.ntQuerySystemInformation = Lookup(ntdll, "NtQuerySystemInformation");

  if (info.getVersionExW) {
    OSVERSIONINFOEXW record;
    std::memset(&record, 0, sizeof record);
    // The call reads this size to tell which form it must fill, so it is set first, from the
    // version GetVersion gave.
    record.dwOSVersionInfoSize = info.version < 0x0500 ? kBasicRecordW : kExtendedRecordW;
    if (As<GetVersionExWFn>(info.getVersionExW)(&record)) {
      info.version = PackVersion(record.dwMajorVersion, record.dwMinorVersion);
      info.build = record.dwBuildNumber;
      if (info.version < 0x0500) {
        // Pack 6 is stored as 0x60000, the same layout as below with minor 0.
        info.servicePack = ServicePackFromText(record.szCSDVersion) * 65536u;
      } else {
        info.servicePack = record.wServicePackMajor * 65536u + record.wServicePackMinor;
        // A workstation from 5.1 on counts as multi-session without the suite check in
        // SessionStage.
        if (info.version >= 0x0501 && record.wProductType == VER_NT_WORKSTATION) {
          info.multiSession = 1;
        }
      }
    }
  }
  if (info.isWow64Process) {
    BOOL wow64 = FALSE;
    if (As<IsWow64ProcessFn>(info.isWow64Process)(GetCurrentProcess(), &wow64)) {
      info.wow64 = wow64 ? 1 : 0;
    }
  }
}

void SessionStage(OsSysInfoRecord& info) {
  // NT 4 without ProcessIdToSessionId would need the process-list walk of
  // NtQuerySystemInformation; no system we run on lacks the routine, so that walk is not
  // built and such a system keeps session 0.
  if (info.version >= 0x0500 && info.verifyVersionInfoW && info.verSetConditionMask) {
    OSVERSIONINFOEXW record;
    std::memset(&record, 0, sizeof record);
    record.dwOSVersionInfoSize = kExtendedRecordW;
    record.wSuiteMask = VER_SUITE_TERMINAL;
    const ULONGLONG condition =
        As<VerSetConditionMaskFn>(info.verSetConditionMask)(0, VER_SUITENAME, VER_AND);
    // Succeeds when the system has the terminal suite bit; the result counts only from 5.1 on.
    if (As<VerifyVersionInfoWFn>(info.verifyVersionInfoW)(&record, VER_SUITENAME, condition) &&
        info.version >= 0x0501) {
      info.multiSession = 1;
    }
  }
  if (info.processIdToSessionId) {
    DWORD session = 0;
    if (!As<ProcessIdToSessionIdFn>(info.processIdToSessionId)(GetCurrentProcessId(),
                                                               &session)) {
      return;
    }
    // Session 0 proves nothing and keeps the defaults, while any other number shows that several
    // sessions exist.
    if (session != 0) {
      info.sessionId = session;
      if (info.version >= 0x0501) info.multiSession = 1;
    }
  }
}

void NarrowStage(OsSysInfoRecord& info) {
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  info.getVersionExA = Lookup(kernel, "GetVersionExA");
  if (!info.getVersionExA) return;
  OSVERSIONINFOEXA record;
  std::memset(&record, 0, sizeof record);
  record.dwOSVersionInfoSize = kBasicRecordA;
  if (As<GetVersionExAFn>(info.getVersionExA)(&record)) {
    info.version = PackVersion(record.dwMajorVersion, record.dwMinorVersion);
    // These systems repeat the version in the high word: 0x040A08AE is 4.10 build 0x08AE, or 2222.
    info.build = record.dwBuildNumber & 0xFFFF;
  }
}

// Unwraps an HRESULT that carries a system error, sign-extending its low 16 bits: 0x80070005 gives
// 5 and 0x8007FFFF gives 0xFFFFFFFF. Both 0 and 0x80070000 become kUnidentifiedError, so a caller
// reporting a failure doesn't hand on success.
DWORD Normalise(DWORD code) {
  if ((code >> 16) == 0x8007) {
    code = static_cast<DWORD>(static_cast<std::int32_t>(static_cast<std::int16_t>(code & 0xFFFF)));
  }
  return code == 0 ? kUnidentifiedError : code;
}

}  // namespace

void OsVersionInit() {
  if (OsSysInfo.version != 0) return;
  // Detection looks up routines that may be missing; whoever happens to run it first
  // must not find its own last error replaced.
  LastErrorKeeper keepLastError;
  OsSysInfoRecord& info = OsSysInfo;
  const DWORD packed = GetVersion();
  const DWORD major = packed & 0xFF;
  const DWORD minor = (packed >> 8) & 0xFF;
  const std::uint32_t packedBuild = (packed >> 16) & 0x7FFF;
  // NtStage chooses its record size by this value, so it must be stored before the stages run.
  info.version = static_cast<std::uint16_t>(major * 256 + minor);
  // A clear top bit marks the NT family.
  if ((packed & 0x80000000u) == 0) {
    info.wideMode = 1;
    info.build = packedBuild;
    NtStage(info);
    SessionStage(info);
  } else if (info.version >= 0x0400) {
    info.nineX = 1;
    NarrowStage(info);
  } else {
    info.build = packedBuild;
  }
}

DWORD OsLastError() {
  const DWORD current = GetLastError();
  const DWORD code = Normalise(current);
  if (code != current) SetLastError(code);
  return code;
}

DWORD OsSetLastErrorHr(DWORD code) {
  code = Normalise(code);
  if (code != GetLastError()) SetLastError(code);
  return code;
}

HRESULT OsLastErrorToHr() {
  const std::int32_t e = static_cast<std::int32_t>(OsLastError());
  // Reverses the sign extension in Normalise: 5 gives 0x80070005 and -1 gives 0x8007FFFF.
  if (e >= -32768 && e <= 32767) {
    return static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(e) & 0xFFFFu));
  }
  // Codes from 32768 up don't fit the signed 16-bit form and become the general failure E_FAIL;
  // those below -32768 already have the failure bit and pass unchanged.
  if (e >= 32768) return static_cast<HRESULT>(0x80004005u);
  return e;
}
