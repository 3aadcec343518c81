#pragma once
// What the shell tells of a path, answered from the file system: the attribute bits of
// SHGetFileInfoW (SHGFI_ATTRIBUTES) and the display name. A link is described as itself
// (SFGAO_LINK), never followed. Hidden entries (a name starting with '.') show ghosted,
// as the shell shows hidden items, and carry SFGAO_HIDDEN.

#include "platform/ui/ui_types.h"

inline constexpr DWORD SFGAO_CANCOPY = 0x00000001;
inline constexpr DWORD SFGAO_CANMOVE = 0x00000002;
inline constexpr DWORD SFGAO_CANLINK = 0x00000004;
inline constexpr DWORD SFGAO_CANRENAME = 0x00000010;
inline constexpr DWORD SFGAO_CANDELETE = 0x00000020;
inline constexpr DWORD SFGAO_GHOSTED = 0x00008000;
inline constexpr DWORD SFGAO_LINK = 0x00010000;
inline constexpr DWORD SFGAO_READONLY = 0x00040000;
inline constexpr DWORD SFGAO_HIDDEN = 0x00080000;
inline constexpr DWORD SFGAO_FILESYSANCESTOR = 0x10000000;
inline constexpr DWORD SFGAO_FOLDER = 0x20000000;
inline constexpr DWORD SFGAO_FILESYSTEM = 0x40000000;

inline constexpr UINT SHGFI_DISPLAYNAME = 0x000000200;
inline constexpr UINT SHGFI_ATTRIBUTES = 0x000000800;

struct SHFILEINFOW {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  WCHAR szDisplayName[260];
  WCHAR szTypeName[80];
};

// With SHGFI_ATTRIBUTES and/or SHGFI_DISPLAYNAME: fills those parts of *info (the rest
// zeroed) and returns nonzero; 0 for a path that does not exist, a null path or info, or
// other flags. Only looks: nothing is opened or run.
PGR_UI_API DWORD_PTR SHGetFileInfoW(const WCHAR* path, DWORD fileAttributes, SHFILEINFOW* info,
                                    UINT infoSize, UINT flags);
