// System detection, last-error normalisation and the buffer MD5.

#include "lib/base/os_sysinfo.h"

#include <cstring>

#include "platform/sys/error.h"
#include "platform/sys/module.h"
#include "platform/sys/sync.h"
#include "platform/sys/version.h"

OsSysInfoRecord OsSysInfo;

namespace {

using GetVersionExWFn = BOOL (*)(OSVERSIONINFOEXW*);
using GetVersionExAFn = BOOL (*)(OSVERSIONINFOEXA*);
using ProcessIdToSessionIdFn = BOOL (*)(DWORD, DWORD*);
using VerifyVersionInfoWFn = BOOL (*)(OSVERSIONINFOEXW*, DWORD, ULONGLONG);
using IsWow64ProcessFn = BOOL (*)(HANDLE, BOOL*);
using VerSetConditionMaskFn = ULONGLONG (*)(ULONGLONG, DWORD, BYTE);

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

std::uint16_t PackVersion(DWORD major, DWORD minor) {
  if (major > 255) major = 255;
  if (minor > 255) minor = 255;
  return static_cast<std::uint16_t>(major * 256 + minor);
}

// The service-pack number of old systems is written only in the text ("Service Pack 6a").
std::uint32_t ServicePackFromText(const WCHAR* text) {
  std::uint32_t number = 0;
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
    record.dwOSVersionInfoSize = info.version < 0x0500 ? kBasicRecordW : kExtendedRecordW;
    if (As<GetVersionExWFn>(info.getVersionExW)(&record)) {
      info.version = PackVersion(record.dwMajorVersion, record.dwMinorVersion);
      info.build = record.dwBuildNumber;
      if (info.version < 0x0500) {
        info.servicePack = ServicePackFromText(record.szCSDVersion) * 65536u;
      } else {
        info.servicePack = record.wServicePackMajor * 65536u + record.wServicePackMinor;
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
    info.build = record.dwBuildNumber & 0xFFFF;
  }
}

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
  info.version = static_cast<std::uint16_t>(major * 256 + minor);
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
  if (e >= -32768 && e <= 32767) {
    return static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(e) & 0xFFFFu));
  }
  if (e >= 32768) return static_cast<HRESULT>(0x80004005u);
  return e;
}

// ---- MD5 (RFC 1321) ----

namespace {

constexpr std::uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
constexpr int kMd5Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Md5Block(std::uint32_t state[4], const std::uint8_t* block) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = block[i * 4] | (block[i * 4 + 1] << 8) | (block[i * 4 + 2] << 16) |
           (static_cast<std::uint32_t>(block[i * 4 + 3]) << 24);
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    const int round = i / 16;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    const std::uint32_t next = b + Rotl(a + f + kMd5Sines[i] + m[g], kMd5Shifts[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void KxMd5BufInit(std::uint32_t state[4]) {
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
}

std::uint32_t KxMd5BufPad(std::uint8_t* behindMessage, std::uint32_t messageLength) {
  const std::uint32_t padded = (messageLength + 72) & ~63u;
  const std::uint32_t tail = padded - messageLength;  // 9..72 bytes behind the message
  behindMessage[0] = 0x80;
  std::memset(behindMessage + 1, 0, tail - 9);
  const std::uint32_t bits = messageLength * 8;  // the high word stays 0
  std::uint8_t* length = behindMessage + tail - 8;
  for (int i = 0; i < 4; ++i) length[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  std::memset(length + 4, 0, 4);
  return padded;
}

void KxMd5BufBlocks(std::uint32_t state[4], const std::uint8_t* buffer, std::uint32_t length) {
  for (std::uint32_t offset = 0; offset + 64 <= length; offset += 64) {
    Md5Block(state, buffer + offset);
  }
}
