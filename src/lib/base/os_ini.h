#pragma once
// The engine's INI file path, kept in a narrow and a wide form, and traced INI reads.
// Every read and every change writes a line to the debug output, so a debugger shows
// where each setting came from and which default applied.

#include <cstdarg>
#include <cstdint>

#include "platform/sys/types.h"

// Room of each path form, terminator excluded.
inline constexpr std::uint32_t kOsIniPathChars = 260;

const char* OsIniPathA();
const WCHAR* OsIniPathW();

std::uint32_t OsIniReadA(const char* section, const char* key, const char* defaultText,
                         char* buffer, std::uint32_t size);
std::uint32_t OsIniReadW(const WCHAR* section, const WCHAR* key, const WCHAR* defaultText,
                         WCHAR* buffer, std::uint32_t size);
// Native text: UTF-16 in wide mode, narrow otherwise.
std::uint32_t OsIniRead(const void* section, const void* key, const void* defaultText,
                        void* buffer, std::uint32_t size);

// A null or empty path means "Pelgar.INI". Returns false when the path was refused
// (too long for either form); both forms then keep the old path.
bool OsIniSetPathA(const char* path);
bool OsIniSetPathW(const WCHAR* path);
bool OsIniSetPath(const void* path);

// The debug output. The routine receives narrow, terminated text in pieces of at most
// 1024 bytes; null drops all text. Every call keeps the thread's last error.
using OsDebugRoutine = void (*)(const char* text);
OsDebugRoutine OsDebugSetRoutine(OsDebugRoutine routine);
void OsDebugText(const char* text);
void OsDebugTextW(const WCHAR* text);
void OsDebugPrintf(const char* format, ...);
void OsDebugPrintfW(const WCHAR* format, ...);
void OsDebugVPrintf(const char* format, va_list arguments);
void OsDebugVPrintfW(const WCHAR* format, va_list arguments);
