#pragma once
// The shell's special and known folders, the Windows and system directories, the user's
// and computer's names and the user's SID, answered from the XDG folders, the account
// database and the host name.
//
// Folders, all without a trailing slash (as the system gives them):
//
//   CSIDL / FOLDERID                       answer
//   PERSONAL 5, Documents                  XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents
//   DESKTOPDIRECTORY 16, Desktop           XDG_DESKTOP_DIR, else ~/Desktop
//   MYPICTURES 39, Pictures                XDG_PICTURES_DIR, else ~/Pictures
//   Downloads (no CSIDL)                   XDG_DOWNLOAD_DIR, else ~/Downloads
//   PROFILE 40, Profile                    the home folder ($HOME, else the account's)
//   APPDATA 26, RoamingAppData             $XDG_CONFIG_HOME (settings that follow the user)
//   LOCAL_APPDATA 28, LocalAppData         $XDG_DATA_HOME
//   COMMON_APPDATA 35, ProgramData         /var/lib (machine-wide program state)
//   PROGRAM_FILES 38, ProgramFiles         /opt (where add-on program packages live)
//   PROGRAM_FILESX86 42                    /opt as well: one architecture, as on 32-bit Windows
//   COMMON_DESKTOPDIRECTORY 25,
//   PublicDesktop, PROGRAM_FILES_COMMON 43,
//   ProgramFilesCommon, ..._COMMONX86 44   none: E_FAIL, so callers take their own fall-back
//
// user-dirs.dirs is read from $XDG_CONFIG_HOME at every call; its values take the forms
// "$HOME/..." and "/..." (other forms are ignored, as by the XDG tools). Nothing is
// checked for existence and nothing is created, except with CSIDL_FLAG_CREATE.
//
// The Windows directory is the product's configuration folder ($XDG_CONFIG_HOME/pelgar),
// where bare INI file names are looked for; the system directory is the folder of this
// platform library, where the system's own modules live.

#include <cstddef>
#include <cstdint>

#include "platform/sys/error.h"
#include "platform/sys/types.h"


inline constexpr int CSIDL_PERSONAL = 0x05;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x10;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x19;
inline constexpr int CSIDL_APPDATA = 0x1A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x1C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x23;
inline constexpr int CSIDL_PROGRAM_FILES = 0x26;
inline constexpr int CSIDL_MYPICTURES = 0x27;
inline constexpr int CSIDL_PROFILE = 0x28;
inline constexpr int CSIDL_PROGRAM_FILESX86 = 0x2A;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x2B;
inline constexpr int CSIDL_PROGRAM_FILES_COMMONX86 = 0x2C;
// Or-ed into the CSIDL: the folder is created (with its parents) when missing.
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr int CSIDL_FLAG_MASK = 0xFF00;

inline constexpr DWORD KF_FLAG_DONT_VERIFY = 0x4000;
inline constexpr DWORD KF_FLAG_CREATE = 0x8000;

// A known-folder id: a GUID with the system's field layout.
struct KNOWNFOLDERID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
inline bool operator==(const KNOWNFOLDERID& a, const KNOWNFOLDERID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

inline constexpr KNOWNFOLDERID FOLDERID_Profile = {
    0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
inline constexpr KNOWNFOLDERID FOLDERID_Documents = {
    0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
inline constexpr KNOWNFOLDERID FOLDERID_Desktop = {
    0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
inline constexpr KNOWNFOLDERID FOLDERID_PublicDesktop = {
    0xC4AA340D, 0xF20F, 0x4863, {0xAF, 0xEF, 0xF8, 0x7E, 0xF2, 0xE6, 0xBA, 0x25}};
inline constexpr KNOWNFOLDERID FOLDERID_Pictures = {
    0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
inline constexpr KNOWNFOLDERID FOLDERID_Downloads = {
    0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
inline constexpr KNOWNFOLDERID FOLDERID_ProgramData = {
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
inline constexpr KNOWNFOLDERID FOLDERID_RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
inline constexpr KNOWNFOLDERID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFiles = {
    0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFilesCommon = {
    0xF7F1ED05, 0x9F6D, 0x47A2, {0xAA, 0xAE, 0x29, 0xD3, 0x17, 0xC6, 0xF0, 0x66}};

// The folder into a buffer of MAX_PATH characters. The window and token are taken and
// ignored: a process answers only for its own user. S_OK; E_FAIL (empty buffer) for a
// folder that does not exist here, E_INVALIDARG for an unknown CSIDL, and
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) for a folder too long for the buffer.
PGR_SYS_API HRESULT SHGetFolderPathW(void* window, int csidl, HANDLE token, DWORD flags,
                                     WCHAR* path);
PGR_SYS_API HRESULT SHGetFolderPathA(void* window, int csidl, HANDLE token, DWORD flags,
                                     char* path);
// The folder in a block from CoTaskMemAlloc, which the caller frees with CoTaskMemFree
// whether the call succeeded or not (*path is null on failure). KF_FLAG_DONT_VERIFY is
// the behaviour anyway; KF_FLAG_CREATE creates the folder. Results as above.
PGR_SYS_API HRESULT SHGetKnownFolderPath(const KNOWNFOLDERID& id, DWORD flags, HANDLE token,
                                         WCHAR** path);

// The shell's allocator: the C heap, so blocks may cross between the libraries of the
// process. Freeing null does nothing.
PGR_SYS_API void* CoTaskMemAlloc(std::size_t size);
PGR_SYS_API void CoTaskMemFree(void* block);

// Both return the length without the terminator, or, when the buffer is too small, the
// size needed with it; 0 with the last error on failure.
PGR_SYS_API UINT GetWindowsDirectoryW(WCHAR* buffer, UINT size);
PGR_SYS_API UINT GetWindowsDirectoryA(char* buffer, UINT size);
PGR_SYS_API UINT GetSystemDirectoryW(WCHAR* buffer, UINT size);
PGR_SYS_API UINT GetSystemDirectoryA(char* buffer, UINT size);

// The effective user's account name (its number in decimal when the account database has
// no entry). *size in: the buffer's characters; out: the characters written with the
// terminator, or, with ERROR_INSUFFICIENT_BUFFER (122), the size needed.
PGR_SYS_API BOOL GetUserNameW(WCHAR* buffer, DWORD* size);
PGR_SYS_API BOOL GetUserNameA(char* buffer, DWORD* size);
// The host name up to its first dot, case kept. *size out: the characters written without
// the terminator, or, with ERROR_BUFFER_OVERFLOW (111), the size needed with it.
PGR_SYS_API BOOL GetComputerNameW(WCHAR* buffer, DWORD* size);
PGR_SYS_API BOOL GetComputerNameA(char* buffer, DWORD* size);

// Security identifiers with the system's layout.
inline constexpr BYTE SID_REVISION = 1;
inline constexpr std::size_t SID_MAX_SUB_AUTHORITIES = 15;
struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];  // 48 bits, most significant byte first
};
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[SID_MAX_SUB_AUTHORITIES];
};

// The local system account, S-1-5-18.
inline constexpr SID kLocalSystemSid = {SID_REVISION, 1, {{0, 0, 0, 0, 0, 5}}, {18}};

namespace pgr::sys {

// The effective user's SID: S-1-22-1-<uid>, the usual SID of a Unix user (authority 22,
// "Unix users", then the uid), the name under which HKEY_USERS shows the user's hive.
PGR_SYS_API SID CurrentUserSid();

}  // namespace pgr::sys
