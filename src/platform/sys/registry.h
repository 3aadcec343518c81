#pragma once
// The registry, kept in one SQLite database per hive.
//
// Hives and where they live:
//   HKEY_CURRENT_USER   the user hive, "registry-user.db" in the configuration folder
//                       (a 0600 file in the 0700 folder: keys carry no ACLs here, so the
//                       file mode is what keeps other users out).
//   HKEY_LOCAL_MACHINE  the machine hive: the file named by PELGAR_MACHINE_HIVE, else
//                       "machine/registry-machine.db" in the data folder. It belongs to
//                       whoever installed the product (so registering the control needs no
//                       root); other users open it read-only and get ERROR_ACCESS_DENIED
//                       when they write, as a non-administrator does on Windows. A machine
//                       hive that does not exist and cannot be made reads as a new one.
//   HKEY_CLASSES_ROOT   the merged view of the user's and the machine's Software\Classes.
//                       A key is looked for in the user's first, and its values are those
//                       of the user's key when it exists there, else of the machine's.
//                       Subkey enumeration lists the user's subkeys, then the machine's
//                       that the user does not have. A new key goes where its parent key
//                       lives, the user's first; a new key directly below the root goes to
//                       the machine's, as on Windows.
//   HKEY_USERS          two subkeys: the current user's SID text (RegistryUserSid), which
//                       is HKEY_CURRENT_USER, and ".DEFAULT", a key set of its own in the
//                       machine hive. No others can be made.
//
// Key and value names are counted UTF-16 and may hold U+0000; they match without case by
// the Windows case table and keep the case they were made with. Key names are at most 255
// units. Enumeration follows the order of creation; overwriting a value keeps its place.
// Every write is one transaction, so several processes may write at once without loss.
//
// The W functions take terminated names, so a name with U+0000 in it is reachable only
// through the native functions (Nt*), which take counted names. Handles of both kinds are
// one kind: an HKEY from RegOpenKeyExW may be the root of NtOpenKey, and a HANDLE from
// NtOpenKey may be given to RegQueryValueExW (as an HKEY) or closed with NtClose,
// RegCloseKey or CloseHandle. Opened keys are kernel handles (index plus generation), so a
// closed handle fails with ERROR_INVALID_HANDLE; a handle whose key was deleted fails with
// ERROR_KEY_DELETED; the predefined roots need no opening, and closing one does nothing.
//
// Access rights are checked per handle as on Windows: querying needs KEY_QUERY_VALUE,
// setting and deleting values KEY_SET_VALUE, enumerating subkeys KEY_ENUMERATE_SUB_KEYS,
// making a key right below the handle's key KEY_CREATE_SUB_KEY, NtDeleteKey DELETE.
// KEY_WOW64_32KEY and KEY_WOW64_64KEY are taken and ignored: there is one view.
// Security descriptors and attributes are taken and ignored. REG_OPTION_VOLATILE keys are
// kept like any other.
//
// The A functions take UTF-8 names, and UTF-8 string data where the W functions take
// UTF-16.

#include <filesystem>
#include <string>

#include "platform/sys/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using ACCESS_MASK = DWORD;
using REGSAM = ACCESS_MASK;
using NTSTATUS = LONG;


// The predefined roots have the system's values: 32-bit numbers with the top bit set,
// sign-extended into the pointer as the system does, so that a root kept in a 32-bit field
// comes back unchanged (Long32ToHandle) and no kernel handle can equal one.
inline HKEY PredefinedKeyFromValue(DWORD value) {
  return reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(value)));
}
inline const HKEY HKEY_CLASSES_ROOT = PredefinedKeyFromValue(0x80000000u);
inline const HKEY HKEY_CURRENT_USER = PredefinedKeyFromValue(0x80000001u);
inline const HKEY HKEY_LOCAL_MACHINE = PredefinedKeyFromValue(0x80000002u);
inline const HKEY HKEY_USERS = PredefinedKeyFromValue(0x80000003u);

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_RESOURCE_LIST = 8;
inline constexpr DWORD REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr DWORD REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr DWORD REG_QWORD = 11;
inline constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_WOW64_RES = 0x0300;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Creation options and results.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x1;
inline constexpr DWORD REG_OPTION_CREATE_LINK = 0x2;
inline constexpr DWORD REG_OPTION_BACKUP_RESTORE = 0x4;
inline constexpr DWORD REG_OPTION_OPEN_LINK = 0x8;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// RegGetValueW flags.
inline constexpr DWORD RRF_RT_REG_NONE = 0x00000001;
inline constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
inline constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x00000004;
inline constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
inline constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x00000020;
inline constexpr DWORD RRF_RT_REG_QWORD = 0x00000040;
inline constexpr DWORD RRF_RT_DWORD = RRF_RT_REG_BINARY | RRF_RT_REG_DWORD;
inline constexpr DWORD RRF_RT_QWORD = RRF_RT_REG_BINARY | RRF_RT_REG_QWORD;
inline constexpr DWORD RRF_RT_ANY = 0x0000FFFF;
inline constexpr DWORD RRF_SUBKEY_WOW6464KEY = 0x00010000;
inline constexpr DWORD RRF_SUBKEY_WOW6432KEY = 0x00020000;
inline constexpr DWORD RRF_NOEXPAND = 0x10000000;
inline constexpr DWORD RRF_ZEROONFAILURE = 0x20000000;

// Windows error numbers of the registry that the common table does not hold.

// Win32 functions. They return the Windows error (ERROR_SUCCESS, 0, on success) and leave
// the last error alone, as the system's do.
PGR_SYS_API LONG RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM access,
                               PHKEY result);
PGR_SYS_API LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access,
                               PHKEY result);
// Makes the missing keys of the path; `disposition` says whether the last one was new.
PGR_SYS_API LONG RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved,
                                 const WCHAR* className, DWORD options, REGSAM access,
                                 const void* securityAttributes, PHKEY result,
                                 DWORD* disposition);
PGR_SYS_API LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved,
                                 const char* className, DWORD options, REGSAM access,
                                 const void* securityAttributes, PHKEY result,
                                 DWORD* disposition);
PGR_SYS_API LONG RegCloseKey(HKEY key);

// A null or empty name is the key's default value. Data are stored as given: string data
// keep whatever terminators the caller counted.
PGR_SYS_API LONG RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type,
                                const BYTE* data, DWORD size);
PGR_SYS_API LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type,
                                const BYTE* data, DWORD size);
// With null data and a size, gives the size; with a buffer too small, ERROR_MORE_DATA and
// the size needed (the buffer is not written).
PGR_SYS_API LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved,
                                  DWORD* type, BYTE* data, DWORD* size);
PGR_SYS_API LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved,
                                  DWORD* type, BYTE* data, DWORD* size);
// As the system's: the RRF_RT_* flags say which types are accepted (ERROR_UNSUPPORTED_TYPE
// otherwise); string data come terminated; REG_EXPAND_SZ data are expanded from the
// environment and reported as REG_SZ unless RRF_NOEXPAND is given.
PGR_SYS_API LONG RegGetValueW(HKEY key, const WCHAR* subKey, const WCHAR* valueName,
                              DWORD flags, DWORD* type, void* data, DWORD* size);
PGR_SYS_API LONG RegDeleteValueW(HKEY key, const WCHAR* valueName);
PGR_SYS_API LONG RegDeleteValueA(HKEY key, const char* valueName);

// Deletes the subkey (the key itself for an empty name). A key that has subkeys is not
// deleted: ERROR_ACCESS_DENIED, as on Windows.
PGR_SYS_API LONG RegDeleteKeyW(HKEY key, const WCHAR* subKey);
PGR_SYS_API LONG RegDeleteKeyA(HKEY key, const char* subKey);
PGR_SYS_API LONG RegDeleteKeyExW(HKEY key, const WCHAR* subKey, REGSAM access, DWORD reserved);
// Deletes the subkey with everything below it; with a null or empty name, the key's
// subkeys and values (the key stays).
PGR_SYS_API LONG RegDeleteTreeW(HKEY key, const WCHAR* subKey);

// Name counts are in characters: in, the buffer's size with the terminator; out, the
// length without it. A buffer too small gives ERROR_MORE_DATA.
PGR_SYS_API LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameCount,
                               DWORD* reserved, WCHAR* className, DWORD* classCount,
                               FILETIME* lastWriteTime);
PGR_SYS_API LONG RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* nameCount,
                               DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// The maximum name and class lengths are in characters without the terminator, the
// maximum data length in bytes. The security descriptor size is always 0.
PGR_SYS_API LONG RegQueryInfoKeyW(HKEY key, WCHAR* className, DWORD* classCount,
                                  DWORD* reserved, DWORD* subKeys, DWORD* maxSubKeyLength,
                                  DWORD* maxClassLength, DWORD* values,
                                  DWORD* maxValueNameLength, DWORD* maxValueLength,
                                  DWORD* securityDescriptorSize, FILETIME* lastWriteTime);

// Native functions, with counted names.

inline constexpr NTSTATUS NtStatus(DWORD value) { return static_cast<NTSTATUS>(value); }
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = NtStatus(0x80000005u);
inline constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = NtStatus(0x8000001Au);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = NtStatus(0xC0000001u);
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = NtStatus(0xC0000003u);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = NtStatus(0xC0000008u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = NtStatus(0xC000000Du);
inline constexpr NTSTATUS STATUS_NO_MEMORY = NtStatus(0xC0000017u);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = NtStatus(0xC0000022u);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = NtStatus(0xC0000023u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = NtStatus(0xC0000033u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = NtStatus(0xC0000034u);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_SYNTAX_BAD = NtStatus(0xC000003Bu);
inline constexpr NTSTATUS STATUS_DISK_FULL = NtStatus(0xC000007Fu);
inline constexpr NTSTATUS STATUS_CANNOT_DELETE = NtStatus(0xC0000121u);
inline constexpr NTSTATUS STATUS_REGISTRY_CORRUPT = NtStatus(0xC000014Cu);
inline constexpr NTSTATUS STATUS_REGISTRY_IO_FAILED = NtStatus(0xC000014Du);
inline constexpr NTSTATUS STATUS_KEY_DELETED = NtStatus(0xC000017Cu);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = NtStatus(0x80000011u);

inline constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

// A counted UTF-16 text: Length and MaximumLength in bytes; the text need not be
// terminated and may hold U+0000.
struct UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  WCHAR* Buffer;
};

inline constexpr ULONG OBJ_INHERIT = 0x00000002;
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
inline constexpr ULONG OBJ_OPENIF = 0x00000080;

// The name is relative to RootDirectory, an opened key. Without a root it must be a full
// path: "\Registry\Machine\...", "\Registry\User\<SID of the current user>\..." or
// "\Registry\User\.Default\..." ("\Registry\User" alone is HKEY_USERS). Registry names
// always match without case, whatever the attributes say.
struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  UNICODE_STRING* ObjectName;
  ULONG Attributes;
  void* SecurityDescriptor;
  void* SecurityQualityOfService;
};

inline void InitializeObjectAttributes(OBJECT_ATTRIBUTES* attributes, UNICODE_STRING* name,
                                       ULONG flags, HANDLE root, void* securityDescriptor) {
  attributes->Length = sizeof(OBJECT_ATTRIBUTES);
  attributes->RootDirectory = root;
  attributes->ObjectName = name;
  attributes->Attributes = flags;
  attributes->SecurityDescriptor = securityDescriptor;
  attributes->SecurityQualityOfService = nullptr;
}

enum KEY_VALUE_INFORMATION_CLASS : int {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};

// The layouts NtQueryValueKey writes, field by field, little-endian, at these offsets.
//   Basic:   TitleIndex 0, Type 4, NameLength (bytes) 8, Name 12.
//   Partial: TitleIndex 0, Type 4, DataLength 8, Data 12.
struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
inline constexpr ULONG KEY_VALUE_PARTIAL_INFORMATION_HEADER = 12;
inline constexpr ULONG KEY_VALUE_BASIC_INFORMATION_HEADER = 12;

// Opens the key or makes it. Only the last part of the name is made: a missing parent
// gives STATUS_OBJECT_NAME_NOT_FOUND. TitleIndex and the security descriptor are ignored.
PGR_SYS_API NTSTATUS NtCreateKey(HANDLE* key, ACCESS_MASK access,
                                 const OBJECT_ATTRIBUTES* attributes, ULONG titleIndex,
                                 const UNICODE_STRING* className, ULONG options,
                                 ULONG* disposition);
PGR_SYS_API NTSTATUS NtOpenKey(HANDLE* key, ACCESS_MASK access,
                               const OBJECT_ATTRIBUTES* attributes);
// A null name or one of length 0 is the default value.
PGR_SYS_API NTSTATUS NtSetValueKey(HANDLE key, const UNICODE_STRING* valueName,
                                   ULONG titleIndex, ULONG type, const void* data, ULONG size);
// Supports the basic and the partial layout. `resultLength` always receives the size the
// whole record needs; a buffer shorter than the fixed part gives STATUS_BUFFER_TOO_SMALL,
// one that holds the fixed part only gives STATUS_BUFFER_OVERFLOW with that part written.
PGR_SYS_API NTSTATUS NtQueryValueKey(HANDLE key, const UNICODE_STRING* valueName,
                                     KEY_VALUE_INFORMATION_CLASS informationClass,
                                     void* information, ULONG length, ULONG* resultLength);
PGR_SYS_API NTSTATUS NtDeleteValueKey(HANDLE key, const UNICODE_STRING* valueName);
// Deletes the key of the handle (which stays open, failing with STATUS_KEY_DELETED);
// STATUS_CANNOT_DELETE when it has subkeys.
PGR_SYS_API NTSTATUS NtDeleteKey(HANDLE key);
// Closes any kernel handle.
PGR_SYS_API NTSTATUS NtClose(HANDLE handle);
// The Windows error for a status the registry gives (317, "no message", for others).
PGR_SYS_API ULONG RtlNtStatusToDosError(NTSTATUS status);

namespace pgr::sys {

enum class RegistryHive { User, Machine };

// Points a hive at a database file for this process (tests, or an installation that keeps
// its hive elsewhere); an empty path returns to the default. Handles opened before in
// that hive fail afterwards with ERROR_KEY_DELETED.
PGR_SYS_API void SetRegistryHivePath(RegistryHive hive, const std::filesystem::path& path);
// The file the hive uses (or would use); empty when it cannot be found.
PGR_SYS_API std::filesystem::path RegistryHivePath(RegistryHive hive);
// The SID text under which HKEY_USERS shows the current user: "S-1-22-1-<uid>", the
// usual SID of a Unix user.
PGR_SYS_API std::u16string RegistryUserSid();

// Lines about what the registry did on its own, such as setting a damaged hive aside.
// The layer has no log of its own: a program connects its trace here. The sink may be
// called from any thread, with the registry's lock held (it must not use the registry).
// Null removes it.
using RegistryTraceSink = void (*)(const char* line);
PGR_SYS_API void SetRegistryTraceSink(RegistryTraceSink sink);

}  // namespace pgr::sys
