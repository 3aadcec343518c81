#pragma once
// Facts about the system. The version record is fixed: an NT-family Windows 10 with a
// high build, a workstation, running in an interactive session (not session 0), not under
// WOW64.

#include "platform/sys/types.h"

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;  // 276 (basic) or 284 (extended), as the system checks
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;  // 148 (basic) or 156 (extended)
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr WORD VER_SUITE_TERMINAL = 0x10;
inline constexpr WORD VER_SUITE_SINGLEUSERTS = 0x100;
inline constexpr DWORD VER_MINORVERSION = 0x01;
inline constexpr DWORD VER_MAJORVERSION = 0x02;
inline constexpr DWORD VER_BUILDNUMBER = 0x04;
inline constexpr DWORD VER_PLATFORMID = 0x08;
inline constexpr DWORD VER_SERVICEPACKMINOR = 0x10;
inline constexpr DWORD VER_SERVICEPACKMAJOR = 0x20;
inline constexpr DWORD VER_SUITENAME = 0x40;
inline constexpr DWORD VER_PRODUCT_TYPE = 0x80;
inline constexpr BYTE VER_EQUAL = 1;
inline constexpr BYTE VER_GREATER = 2;
inline constexpr BYTE VER_GREATER_EQUAL = 3;
inline constexpr BYTE VER_LESS = 4;
inline constexpr BYTE VER_LESS_EQUAL = 5;
inline constexpr BYTE VER_AND = 6;
inline constexpr BYTE VER_OR = 7;

inline constexpr DWORD kFixedMajorVersion = 10;
inline constexpr DWORD kFixedMinorVersion = 0;
inline constexpr DWORD kFixedBuildNumber = 19045;
inline constexpr DWORD kFixedSessionId = 1;

// Packed version: major in the low byte, minor in the next, build in bits 16 to 30,
// bit 31 clear (NT family).
PGR_SYS_API DWORD GetVersion();
// The dwOSVersionInfoSize field must be set; other sizes fail with ERROR_INVALID_PARAMETER.
PGR_SYS_API BOOL GetVersionExW(OSVERSIONINFOEXW* info);
PGR_SYS_API BOOL GetVersionExA(OSVERSIONINFOEXA* info);
PGR_SYS_API ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition);
// Only the suite-name test is answered (true for VER_SUITE_SINGLEUSERTS and
// VER_SUITE_TERMINAL with VER_AND); anything else is compared against the fixed record.
// A test that fails gives FALSE with ERROR_OLD_WIN_VERSION.
PGR_SYS_API BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask,
                                    ULONGLONG conditionMask);
PGR_SYS_API BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);
PGR_SYS_API BOOL IsWow64Process(HANDLE process, BOOL* wow64);
PGR_SYS_API HANDLE GetCurrentProcess();
// The edition of the fixed record: Windows 10 Pro (PRODUCT_PROFESSIONAL).
inline constexpr DWORD PRODUCT_PROFESSIONAL = 0x30;
PGR_SYS_API BOOL GetProductInfo(DWORD osMajor, DWORD osMinor, DWORD spMajor, DWORD spMinor,
                                DWORD* productType);
