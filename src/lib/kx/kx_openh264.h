#pragma once
// Whether the H.264 codec library lies beside the program.

#include "platform/sys/types.h"

// The H.264 codec library that the program may find in its own folder.
inline constexpr char kOpenH264LibraryName[] = "libopenh264-2.1.0-linux64.6.so";
// Whether the library lies in the folder.
bool KxOpenH264PresentIn(const WCHAR* folder);
// Whether it lies in the program's folder; looked up once per process.
bool IsOpenH264Available();
