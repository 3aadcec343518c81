#pragma once
// Base types with the widths the system's records and peers rely on: a 64-bit build keeps
// Windows widths (DWORD and LONG are 32 bits, never `long`), and wide text is UTF-16 in
// char16_t.

#include <cstddef>
#include <cstdint>

#define PGR_SYS_API __attribute__((visibility("default")))

using BYTE = std::uint8_t;
using CHAR = char;
using UCHAR = std::uint8_t;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HRESULT = std::int32_t;
using WCHAR = char16_t;

// Kernel handles are small checked ids (index plus generation) carried in a pointer-sized
// type, as on Windows. Every valid handle value fits in 31 bits, so records that keep a
// handle in a 32-bit field can hold one.
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = HMODULE;

// A language id: primary language in the low 10 bits, sub-language in the high 6.
using LANGID = WORD;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD MAX_PATH = 260;

// Time in 100-nanosecond units since 1601-01-01 (UTC), as the system keeps it.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// A handle value as the 32-bit number that records keep, and back.
inline std::int32_t HandleToLong32(HANDLE h) {
  return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(h));
}
inline HANDLE Long32ToHandle(std::int32_t v) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(v));
}
