#include "platform/sys/version.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/sys/error.h"
#include "platform/sys/handle_table.h"

namespace {

// Sizes callers set in dwOSVersionInfoSize: the system's basic and extended records. Our
// records are laid out the same, so the extended size is also our sizeof.
constexpr DWORD kBasicSizeW = 276;
constexpr DWORD kExtendedSizeW = 284;
constexpr DWORD kBasicSizeA = 148;
constexpr DWORD kExtendedSizeA = 156;
static_assert(offsetof(OSVERSIONINFOEXW, wServicePackMajor) == kBasicSizeW);
static_assert(offsetof(OSVERSIONINFOEXA, wServicePackMajor) == kBasicSizeA);
static_assert(sizeof(OSVERSIONINFOEXW) == kExtendedSizeW);
static_assert(sizeof(OSVERSIONINFOEXA) == kExtendedSizeA);

// What GetVersionEx reports as the suite; version tests also see terminal services, which
// every NT workstation since 5.1 has (a single-user one).
constexpr WORD kReportedSuite = VER_SUITE_SINGLEUSERTS;
constexpr WORD kVerifiedSuite = VER_SUITE_SINGLEUSERTS | VER_SUITE_TERMINAL;

// The record fills only what the caller's size says it has: a basic record has no room
// for the extended fields.
template <class Info>
BOOL FillVersion(Info* info, DWORD basicSize, DWORD extendedSize) {
  if (!info ||
      (info->dwOSVersionInfoSize != basicSize && info->dwOSVersionInfoSize != extendedSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = kFixedMajorVersion;
  info->dwMinorVersion = kFixedMinorVersion;
  info->dwBuildNumber = kFixedBuildNumber;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  if (info->dwOSVersionInfoSize == extendedSize) {
    info->wServicePackMajor = 0;
    info->wServicePackMinor = 0;
    info->wSuiteMask = kReportedSuite;
    info->wProductType = VER_NT_WORKSTATION;
    info->wReserved = 0;
  }
  return TRUE;
}

BYTE ConditionFor(ULONGLONG mask, DWORD typeBit) {
  unsigned index = 0;
  while (!(typeBit & 1u)) {
    typeBit >>= 1;
    ++index;
  }
  return static_cast<BYTE>((mask >> (3 * index)) & 7u);
}

bool Compare(ULONGLONG actual, ULONGLONG wanted, BYTE condition) {
  switch (condition) {
    case VER_EQUAL: return actual == wanted;
    case VER_GREATER: return actual > wanted;
    case VER_GREATER_EQUAL: return actual >= wanted;
    case VER_LESS: return actual < wanted;
    case VER_LESS_EQUAL: return actual <= wanted;
    default: return false;
  }
}

}  // namespace

PGR_SYS_API DWORD GetVersion() {
  return kFixedMajorVersion | (kFixedMinorVersion << 8) | ((kFixedBuildNumber & 0x7FFFu) << 16);
}

PGR_SYS_API BOOL GetVersionExW(OSVERSIONINFOEXW* info) {
  return FillVersion(info, kBasicSizeW, kExtendedSizeW);
}

PGR_SYS_API BOOL GetVersionExA(OSVERSIONINFOEXA* info) {
  return FillVersion(info, kBasicSizeA, kExtendedSizeA);
}

// Three bits of condition per field, at the position of the field's bit in the type
// mask, as the system packs them.
PGR_SYS_API ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition) {
  if (condition == 0) return mask;
  for (unsigned index = 0; index < 8; ++index) {
    if (!(typeMask & (1u << index))) continue;
    mask &= ~(ULONGLONG{7} << (3 * index));
    mask |= ULONGLONG{condition & 7u} << (3 * index);
  }
  return mask;
}

PGR_SYS_API BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask,
                                    ULONGLONG conditionMask) {
  constexpr DWORD kKnown = VER_MINORVERSION | VER_MAJORVERSION | VER_BUILDNUMBER | VER_PLATFORMID |
                           VER_SERVICEPACKMINOR | VER_SERVICEPACKMAJOR | VER_SUITENAME |
                           VER_PRODUCT_TYPE;
  if (!info || typeMask == 0 || (typeMask & ~kKnown)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (DWORD bit = 1; bit <= VER_PRODUCT_TYPE; bit <<= 1) {
    if ((typeMask & bit) && ConditionFor(conditionMask, bit) == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }

  bool ok = true;
  // Major, minor and service pack form one version, compared as a whole under the
  // condition of its most significant part that the caller names.
  struct Part {
    DWORD bit;
    ULONGLONG actual;
    ULONGLONG wanted;
  };
  const Part parts[] = {
      {VER_MAJORVERSION, kFixedMajorVersion, info->dwMajorVersion},
      {VER_MINORVERSION, kFixedMinorVersion, info->dwMinorVersion},
      {VER_SERVICEPACKMAJOR, 0, info->wServicePackMajor},
      {VER_SERVICEPACKMINOR, 0, info->wServicePackMinor},
  };
  BYTE versionCondition = 0;
  int order = 0;  // -1, 0, 1: the fixed version against the wanted one
  for (const Part& p : parts) {
    if (!(typeMask & p.bit)) continue;
    if (versionCondition == 0) versionCondition = ConditionFor(conditionMask, p.bit);
    if (order == 0 && p.actual != p.wanted) order = p.actual < p.wanted ? -1 : 1;
  }
  if (versionCondition != 0)
    ok = ok && Compare(static_cast<ULONGLONG>(order + 1), 1, versionCondition);

  if (typeMask & VER_BUILDNUMBER) {
    ok = ok && Compare(kFixedBuildNumber, info->dwBuildNumber,
                       ConditionFor(conditionMask, VER_BUILDNUMBER));
  }
  if (typeMask & VER_PLATFORMID) {
    ok = ok && Compare(VER_PLATFORM_WIN32_NT, info->dwPlatformId,
                       ConditionFor(conditionMask, VER_PLATFORMID));
  }
  if (typeMask & VER_PRODUCT_TYPE) {
    ok = ok && Compare(VER_NT_WORKSTATION, info->wProductType,
                       ConditionFor(conditionMask, VER_PRODUCT_TYPE));
  }
  if (typeMask & VER_SUITENAME) {
    const WORD wanted = info->wSuiteMask;
    switch (ConditionFor(conditionMask, VER_SUITENAME)) {
      case VER_AND: ok = ok && (kVerifiedSuite & wanted) == wanted; break;
      case VER_OR: ok = ok && (kVerifiedSuite & wanted) != 0; break;
      default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
  }
  if (!ok) {
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
  }
  return TRUE;
}

PGR_SYS_API BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
  if (!sessionId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Every process the user can see runs in the one interactive session we report.
  if (processId != static_cast<DWORD>(getpid()) &&
      (processId == 0 || processId > 0x7FFFFFFFu ||
       (kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *sessionId = kFixedSessionId;
  return TRUE;
}

PGR_SYS_API BOOL IsWow64Process(HANDLE /*process*/, BOOL* wow64) {
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *wow64 = FALSE;
  return TRUE;
}

PGR_SYS_API HANDLE GetCurrentProcess() { return pgr::sys::detail::CurrentProcessPseudoHandle(); }

PGR_SYS_API BOOL GetProductInfo(DWORD, DWORD, DWORD, DWORD, DWORD* productType) {
  if (!productType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *productType = PRODUCT_PROFESSIONAL;
  return TRUE;
}
