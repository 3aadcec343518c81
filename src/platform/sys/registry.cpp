#include "platform/sys/registry.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/handle_table.h"
#include "platform/sys/registry_store.h"

namespace pgr::sys::detail {
namespace {

// Rights of the general access mask that keys understand.
constexpr ACCESS_MASK kDelete = 0x00010000;
constexpr ACCESS_MASK kWriteDac = 0x00040000;
constexpr ACCESS_MASK kWriteOwner = 0x00080000;
constexpr ACCESS_MASK kMaximumAllowed = 0x02000000;
constexpr ACCESS_MASK kGenericAll = 0x10000000;
constexpr ACCESS_MASK kGenericExecute = 0x20000000;
constexpr ACCESS_MASK kGenericWrite = 0x40000000;
constexpr ACCESS_MASK kGenericRead = 0x80000000;
constexpr ACCESS_MASK kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | kDelete | kWriteDac | kWriteOwner;

constexpr size_t kMaxKeyNameLength = 255;
constexpr DWORD kValidCreateOptions =
    REG_OPTION_VOLATILE | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK;

using Path = std::vector<RegistryName>;

// Plain: a key of one hive. Classes: a key of HKEY_CLASSES_ROOT, kept as its path below
// Software\Classes because it may live on either side and move between them. Users: the
// HKEY_USERS root itself.
enum class View { Plain, Classes, Users };

struct Key {
  View view = View::Plain;
  HiveId hive = HiveId::User;
  KeyId id = kHiveRoot;
  // The hive's epoch when the key was opened; 0 for a predefined root, which is valid in
  // every epoch.
  std::uint64_t epoch = 0;
  Path classPath;
  ACCESS_MASK access = KEY_ALL_ACCESS;
};

class KeyObject : public KernelObject {
 public:
  explicit KeyObject(Key k) : key(std::move(k)) {}
  const Key key;
};

[[noreturn]] void Fail(DWORD code) { throw RegistryFailure{code}; }

template <class F>
DWORD Guarded(F&& body) {
  try {
    return body();
  } catch (const RegistryFailure& failure) {
    return failure.code;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// The deleted-key error of a key with subkeys is the system's access denied, which the
// native functions tell apart as STATUS_CANNOT_DELETE.
LONG Win32Result(DWORD code) {
  return static_cast<LONG>(code == ERROR_KEY_HAS_CHILDREN ? ERROR_ACCESS_DENIED : code);
}

NTSTATUS StatusFromError(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
      return STATUS_ACCESS_DENIED;
    case ERROR_INVALID_HANDLE:
      return STATUS_INVALID_HANDLE;
    case ERROR_KEY_DELETED:
      return STATUS_KEY_DELETED;
    case ERROR_INVALID_PARAMETER:
      return STATUS_INVALID_PARAMETER;
    case ERROR_BAD_PATHNAME:
      return STATUS_OBJECT_PATH_SYNTAX_BAD;
    case ERROR_INVALID_NAME:
      return STATUS_OBJECT_NAME_INVALID;
    case ERROR_KEY_HAS_CHILDREN:
      return STATUS_CANNOT_DELETE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return STATUS_NO_MEMORY;
    case ERROR_DISK_FULL:
      return STATUS_DISK_FULL;
    case ERROR_REGISTRY_CORRUPT:
      return STATUS_REGISTRY_CORRUPT;
    case ERROR_BUSY:
      return STATUS_DEVICE_BUSY;
    default:
      return STATUS_REGISTRY_IO_FAILED;
  }
}

bool IsPredefined(const void* handle) {
  const auto raw = reinterpret_cast<std::intptr_t>(handle);
  return raw >= static_cast<std::int32_t>(0x80000000u) &&
         raw <= static_cast<std::int32_t>(0x80000007u);
}

Key PlainRoot(HiveId hive, KeyId id = kHiveRoot) {
  Key key;
  key.view = View::Plain;
  key.hive = hive;
  key.id = id;
  return key;
}

Key ViewRoot(View view) {
  Key key;
  key.view = view;
  return key;
}

// The key behind a handle. The predefined roots are pseudo handles of the Win32
// functions only; the native ones take opened keys, as the system's do.
Key ResolveKey(const void* handle, bool allowPredefined) {
  if (allowPredefined) {
    const HKEY h = static_cast<HKEY>(const_cast<void*>(handle));
    if (h == HKEY_CURRENT_USER) return PlainRoot(HiveId::User);
    if (h == HKEY_LOCAL_MACHINE) return PlainRoot(HiveId::Machine);
    if (h == HKEY_CLASSES_ROOT) return ViewRoot(View::Classes);
    if (h == HKEY_USERS) return ViewRoot(View::Users);
  }
  auto object = LookupHandleAs<KeyObject>(const_cast<void*>(handle));
  if (!object) Fail(ERROR_INVALID_HANDLE);
  return object->key;
}

HKEY InsertKey(Key key) {
  HANDLE handle = InsertHandle(std::make_shared<KeyObject>(std::move(key)));
  if (!handle) Fail(ERROR_NO_SYSTEM_RESOURCES);
  return static_cast<HKEY>(handle);
}

void Require(const Key& key, ACCESS_MASK rights) {
  if ((key.access & rights) != rights) Fail(ERROR_ACCESS_DENIED);
}

// The rights a new handle gets; write rights on a hive that may only be read are refused
// at opening, as the system refuses them to a user without the right.
ACCESS_MASK GrantedAccess(REGSAM wanted, bool readOnly) {
  wanted &= ~KEY_WOW64_RES;
  ACCESS_MASK granted =
      wanted & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed);
  if (wanted & kGenericRead) granted |= KEY_READ;
  if (wanted & kGenericWrite) granted |= KEY_WRITE;
  if (wanted & kGenericExecute) granted |= KEY_EXECUTE;
  if (wanted & kGenericAll) granted |= KEY_ALL_ACCESS;
  if (wanted & kMaximumAllowed) granted |= readOnly ? KEY_READ : KEY_ALL_ACCESS;
  if (readOnly && (granted & kWriteRights)) Fail(ERROR_ACCESS_DENIED);
  return granted;
}

// Splits a key path at backslashes. One trailing backslash is allowed; an empty part is
// not.
Path ParsePath(std::u16string_view text, DWORD emptyPartError, DWORD longPartError) {
  Path path;
  if (!text.empty() && text.back() == u'\\') text.remove_suffix(1);
  if (text.empty()) return path;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(u'\\', start);
    const std::u16string_view part =
        text.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos
                                                            : end - start);
    if (part.empty()) Fail(emptyPartError);
    if (part.size() > kMaxKeyNameLength) Fail(longPartError);
    path.emplace_back(std::u16string(part));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return path;
}

std::u16string_view Terminated(const WCHAR* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

Path ParseWin32Path(const WCHAR* text) {
  return ParsePath(Terminated(text), ERROR_BAD_PATHNAME, ERROR_INVALID_PARAMETER);
}

Path Join(const Path& head, const Path& tail) {
  Path joined = head;
  joined.insert(joined.end(), tail.begin(), tail.end());
  return joined;
}

Path Tail(const Path& path, size_t from) { return Path(path.begin() + from, path.end()); }

void CheckLive(HiveTransaction& t, const Key& key, KeyId id) {
  if (key.epoch != 0 && key.epoch != t.Epoch()) Fail(ERROR_KEY_DELETED);
  if (!t.KeyExists(id)) Fail(ERROR_KEY_DELETED);
}

std::optional<KeyId> Walk(HiveTransaction& t, KeyId from, const Path& path) {
  KeyId id = from;
  for (const RegistryName& name : path) {
    const std::optional<KeyId> child = t.FindChild(id, name);
    if (!child) return std::nullopt;
    id = *child;
  }
  return id;
}

const Path& ClassesPrefix() {
  static const Path prefix{RegistryName(u"Software"), RegistryName(u"Classes")};
  return prefix;
}

struct Reached {
  KeyId id;
  size_t depth;  // parts of the path that exist
};

// How far a path below Software\Classes exists in one hive; nothing when the hive has no
// Software\Classes.
std::optional<Reached> WalkClasses(HiveTransaction& t, const Path& path) {
  const std::optional<KeyId> root = Walk(t, kHiveRoot, ClassesPrefix());
  if (!root) return std::nullopt;
  Reached reached{*root, 0};
  for (const RegistryName& name : path) {
    const std::optional<KeyId> child = t.FindChild(reached.id, name);
    if (!child) break;
    reached.id = *child;
    ++reached.depth;
  }
  return reached;
}

struct Place {
  HiveId hive;
  KeyId id;
};

constexpr HiveId kClassesOrder[] = {HiveId::User, HiveId::Machine};

// The side of HKEY_CLASSES_ROOT that holds the key, the user's first.
std::optional<Place> LocateClassesKey(const Path& path, bool* readOnly = nullptr) {
  for (HiveId hive : kClassesOrder) {
    HiveTransaction t(hive, false);
    const std::optional<Reached> reached = WalkClasses(t, path);
    if (reached && reached->depth == path.size()) {
      if (readOnly) *readOnly = t.ReadOnly();
      return Place{hive, reached->id};
    }
  }
  return std::nullopt;
}

// HKEY_USERS lists these two, in this order.
std::vector<std::u16string> UsersSubkeys() { return {u".DEFAULT", RegistryUserSid()}; }

std::optional<Key> UsersChild(const RegistryName& name) {
  if (name.folded == FoldRegistryName(RegistryUserSid())) return PlainRoot(HiveId::User);
  if (name.folded == u".DEFAULT") return PlainRoot(HiveId::Machine, kDefaultUserRoot);
  return std::nullopt;
}

// ---- Windows facts ----
// Values every Windows has that programs read; the registry answers them when nothing is
// stored, and a stored value wins. Visual themes are on, as on every Windows the program
// supports, so dialogs take their themed look.

const Path& ThemeManagerPath() {
  static const Path path =
      ParseWin32Path(u"Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager");
  return path;
}

// The key of a fact must open like any key, so it is made (empty) the first time a path
// ending in its name is opened.
void EnsureFactKey(const Key& base, const Path& path) {
  if (base.view != View::Plain || base.hive != HiveId::User || path.empty() ||
      path.back().folded != ThemeManagerPath().back().folded) {
    return;
  }
  try {
    {
      HiveTransaction t(HiveId::User, false);
      if (Walk(t, kHiveRoot, ThemeManagerPath())) return;
      if (t.ReadOnly()) return;
    }
    HiveTransaction t(HiveId::User, true);
    KeyId id = kHiveRoot;
    for (const RegistryName& name : ThemeManagerPath()) {
      const std::optional<KeyId> child = t.FindChild(id, name);
      id = child ? *child : t.AddChild(id, name, nullptr);
    }
    t.Commit();
  } catch (const RegistryFailure&) {
    // Without the key the open fails as it would have.
  }
}

std::optional<StoredValue> FactValue(HiveTransaction& t, HiveId hive, KeyId id,
                                     const RegistryName& name) {
  if (hive != HiveId::User || name.folded != u"THEMEACTIVE") return std::nullopt;
  const std::optional<KeyId> themeManager = Walk(t, kHiveRoot, ThemeManagerPath());
  if (!themeManager || *themeManager != id) return std::nullopt;
  StoredValue value;
  value.name = u"ThemeActive";
  value.type = REG_SZ;
  value.data = {'1', 0, 0, 0};  // "1" in UTF-16LE with its terminator
  return value;
}

Key OpenKey(const Key& base, const Path& path, REGSAM wanted) {
  switch (base.view) {
    case View::Plain: {
      EnsureFactKey(base, path);
      HiveTransaction t(base.hive, false);
      CheckLive(t, base, base.id);
      const std::optional<KeyId> id = Walk(t, base.id, path);
      if (!id) Fail(ERROR_FILE_NOT_FOUND);
      Key key = PlainRoot(base.hive, *id);
      key.epoch = t.Epoch();
      key.access = GrantedAccess(wanted, t.ReadOnly());
      return key;
    }
    case View::Classes: {
      Key key = ViewRoot(View::Classes);
      key.classPath = Join(base.classPath, path);
      bool readOnly = false;
      if (!LocateClassesKey(key.classPath, &readOnly))
        Fail(path.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND);
      key.access = GrantedAccess(wanted, readOnly);
      return key;
    }
    case View::Users: {
      if (path.empty()) {
        Key key = ViewRoot(View::Users);
        key.access = GrantedAccess(wanted, false);
        return key;
      }
      const std::optional<Key> root = UsersChild(path.front());
      if (!root) Fail(ERROR_FILE_NOT_FOUND);
      return OpenKey(*root, Tail(path, 1), wanted);
    }
  }
  Fail(ERROR_INVALID_HANDLE);
}

// Opens the key of the path, making what is missing. Without `intermediates` only the
// last part may be made (the native rule).
Key CreateKey(const Key& base, const Path& path, bool intermediates,
              const std::u16string* className, REGSAM wanted, DWORD* disposition) {
  switch (base.view) {
    case View::Plain: {
      {
        HiveTransaction t(base.hive, false);
        CheckLive(t, base, base.id);
        if (const std::optional<KeyId> id = Walk(t, base.id, path)) {
          Key key = PlainRoot(base.hive, *id);
          key.epoch = t.Epoch();
          key.access = GrantedAccess(wanted, t.ReadOnly());
          *disposition = REG_OPENED_EXISTING_KEY;
          return key;
        }
      }
      HiveTransaction t(base.hive, true);
      CheckLive(t, base, base.id);
      Key key = PlainRoot(base.hive, base.id);
      key.epoch = t.Epoch();
      key.access = GrantedAccess(wanted, false);
      bool created = false;
      for (size_t i = 0; i < path.size(); ++i) {
        if (const std::optional<KeyId> child = t.FindChild(key.id, path[i])) {
          key.id = *child;
          continue;
        }
        const bool last = i + 1 == path.size();
        if (!intermediates && !last) Fail(ERROR_FILE_NOT_FOUND);
        // Making a key right below the handle's key takes the handle's right to do so;
        // deeper down the keys have no rights of their own to check.
        if (i == 0) Require(base, KEY_CREATE_SUB_KEY);
        key.id = t.AddChild(key.id, path[i], last ? className : nullptr);
        created = true;
      }
      t.Commit();
      *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
      return key;
    }
    case View::Classes: {
      Key key = ViewRoot(View::Classes);
      key.classPath = Join(base.classPath, path);
      bool readOnly = false;
      if (LocateClassesKey(key.classPath, &readOnly)) {
        key.access = GrantedAccess(wanted, readOnly);
        *disposition = REG_OPENED_EXISTING_KEY;
        return key;
      }
      // A new key goes where the deepest existing part of its path lives, the user's side
      // first; with nothing but the root in common, to the machine's side, as the system
      // puts new keys made through HKEY_CLASSES_ROOT.
      size_t depth[2] = {0, 0};
      for (HiveId hive : kClassesOrder) {
        HiveTransaction t(hive, false);
        if (const std::optional<Reached> reached = WalkClasses(t, key.classPath))
          depth[static_cast<int>(hive)] = reached->depth;
      }
      const size_t userDepth = depth[static_cast<int>(HiveId::User)];
      const size_t machineDepth = depth[static_cast<int>(HiveId::Machine)];
      const HiveId target =
          userDepth > 0 && userDepth >= machineDepth ? HiveId::User : HiveId::Machine;
      HiveTransaction t(target, true);
      KeyId id = kHiveRoot;
      for (const RegistryName& name : ClassesPrefix()) {
        const std::optional<KeyId> child = t.FindChild(id, name);
        id = child ? *child : t.AddChild(id, name, nullptr);
      }
      for (size_t i = 0; i < key.classPath.size(); ++i) {
        if (const std::optional<KeyId> child = t.FindChild(id, key.classPath[i])) {
          id = *child;
          continue;
        }
        const bool last = i + 1 == key.classPath.size();
        if (!intermediates && !last) Fail(ERROR_FILE_NOT_FOUND);
        if (i == base.classPath.size()) Require(base, KEY_CREATE_SUB_KEY);
        id = t.AddChild(id, key.classPath[i], last ? className : nullptr);
      }
      t.Commit();
      key.access = GrantedAccess(wanted, false);
      *disposition = REG_CREATED_NEW_KEY;
      return key;
    }
    case View::Users: {
      if (path.empty()) {
        Key key = ViewRoot(View::Users);
        key.access = GrantedAccess(wanted, false);
        *disposition = REG_OPENED_EXISTING_KEY;
        return key;
      }
      // No hive can be added below HKEY_USERS.
      const std::optional<Key> root = UsersChild(path.front());
      if (!root) Fail(ERROR_ACCESS_DENIED);
      return CreateKey(*root, Tail(path, 1), intermediates, className, wanted, disposition);
    }
  }
  Fail(ERROR_INVALID_HANDLE);
}

// Where the key's values are: its own place, or for HKEY_CLASSES_ROOT the side that
// holds it. Nothing for the HKEY_USERS root, which has no values.
std::optional<Place> ValuePlace(const Key& key) {
  switch (key.view) {
    case View::Plain:
      return Place{key.hive, key.id};
    case View::Classes:
      if (const std::optional<Place> place = LocateClassesKey(key.classPath)) return place;
      Fail(ERROR_KEY_DELETED);
    case View::Users:
      return std::nullopt;
  }
  return std::nullopt;
}

StoredValue QueryValue(const Key& key, const RegistryName& name) {
  Require(key, KEY_QUERY_VALUE);
  const std::optional<Place> place = ValuePlace(key);
  if (!place) Fail(ERROR_FILE_NOT_FOUND);
  HiveTransaction t(place->hive, false);
  CheckLive(t, key, place->id);
  std::optional<StoredValue> value = t.Value(place->id, name);
  if (!value) value = FactValue(t, place->hive, place->id, name);
  if (!value) Fail(ERROR_FILE_NOT_FOUND);
  return std::move(*value);
}

void SetValue(const Key& key, const RegistryName& name, DWORD type, const BYTE* data,
              size_t size) {
  Require(key, KEY_SET_VALUE);
  const std::optional<Place> place = ValuePlace(key);
  if (!place) Fail(ERROR_ACCESS_DENIED);
  HiveTransaction t(place->hive, true);
  CheckLive(t, key, place->id);
  t.SetValue(place->id, name, type, data, size);
  t.Commit();
}

void DeleteValue(const Key& key, const RegistryName& name) {
  Require(key, KEY_SET_VALUE);
  const std::optional<Place> place = ValuePlace(key);
  if (!place) Fail(ERROR_FILE_NOT_FOUND);
  HiveTransaction t(place->hive, true);
  CheckLive(t, key, place->id);
  if (!t.DeleteValue(place->id, name)) Fail(ERROR_FILE_NOT_FOUND);
  t.Commit();
}

std::optional<StoredValue> ValueAt(const Key& key, DWORD index) {
  Require(key, KEY_QUERY_VALUE);
  const std::optional<Place> place = ValuePlace(key);
  if (!place) return std::nullopt;
  HiveTransaction t(place->hive, false);
  CheckLive(t, key, place->id);
  return t.ValueAt(place->id, index);
}

// The subkeys of a HKEY_CLASSES_ROOT key: the user's, then the machine's that the user
// does not have.
std::vector<StoredKey> MergedClassesChildren(const Key& key) {
  std::vector<StoredKey> merged;
  std::set<std::u16string> seen;
  bool found = false;
  for (HiveId hive : kClassesOrder) {
    HiveTransaction t(hive, false);
    const std::optional<Reached> reached = WalkClasses(t, key.classPath);
    if (!reached || reached->depth != key.classPath.size()) continue;
    found = true;
    for (StoredKey& child : t.Children(reached->id))
      if (seen.insert(FoldRegistryName(child.name)).second) merged.push_back(std::move(child));
  }
  if (!found) Fail(ERROR_KEY_DELETED);
  return merged;
}

std::optional<StoredKey> SubkeyAt(const Key& key, DWORD index) {
  Require(key, KEY_ENUMERATE_SUB_KEYS);
  switch (key.view) {
    case View::Plain: {
      HiveTransaction t(key.hive, false);
      CheckLive(t, key, key.id);
      return t.ChildAt(key.id, index);
    }
    case View::Classes: {
      std::vector<StoredKey> children = MergedClassesChildren(key);
      if (index >= children.size()) return std::nullopt;
      return std::move(children[index]);
    }
    case View::Users: {
      std::vector<std::u16string> names = UsersSubkeys();
      if (index >= names.size()) return std::nullopt;
      StoredKey child;
      child.name = std::move(names[index]);
      return child;
    }
  }
  return std::nullopt;
}

StoredKeyInfo KeyInfo(const Key& key) {
  Require(key, KEY_QUERY_VALUE);
  switch (key.view) {
    case View::Plain: {
      HiveTransaction t(key.hive, false);
      CheckLive(t, key, key.id);
      return t.Info(key.id);
    }
    case View::Classes: {
      const std::optional<Place> place = ValuePlace(key);
      StoredKeyInfo info;
      {
        HiveTransaction t(place->hive, false);
        info = t.Info(place->id);
      }
      const std::vector<StoredKey> children = MergedClassesChildren(key);
      info.subKeys = static_cast<DWORD>(children.size());
      info.maxSubKeyName = 0;
      info.maxClass = 0;
      for (const StoredKey& child : children) {
        info.maxSubKeyName = std::max(info.maxSubKeyName, static_cast<DWORD>(child.name.size()));
        info.maxClass = std::max(info.maxClass, static_cast<DWORD>(child.className.size()));
      }
      return info;
    }
    case View::Users: {
      StoredKeyInfo info;
      for (const std::u16string& name : UsersSubkeys()) {
        ++info.subKeys;
        info.maxSubKeyName = std::max(info.maxSubKeyName, static_cast<DWORD>(name.size()));
      }
      return info;
    }
  }
  return {};
}

// Deletes an opened key that has no subkeys.
void DeleteOpenedKey(const Key& key) {
  std::optional<Place> place;
  if (key.view == View::Plain) {
    if (key.id == kHiveRoot || key.id == kDefaultUserRoot) Fail(ERROR_ACCESS_DENIED);
    place = Place{key.hive, key.id};
  } else if (key.view == View::Classes && !key.classPath.empty()) {
    place = ValuePlace(key);
  } else {
    Fail(ERROR_ACCESS_DENIED);
  }
  HiveTransaction t(place->hive, true);
  CheckLive(t, key, place->id);
  if (t.HasChildren(place->id)) Fail(ERROR_KEY_HAS_CHILDREN);
  t.DeleteKey(place->id);
  t.Commit();
}

void DeleteTreeOf(const Key& key, bool withKey) {
  std::optional<Place> place;
  if (key.view == View::Plain) {
    if (withKey && (key.id == kHiveRoot || key.id == kDefaultUserRoot)) Fail(ERROR_ACCESS_DENIED);
    place = Place{key.hive, key.id};
  } else if (key.view == View::Classes && !(withKey && key.classPath.empty())) {
    place = ValuePlace(key);
  } else {
    Fail(ERROR_ACCESS_DENIED);
  }
  HiveTransaction t(place->hive, true);
  CheckLive(t, key, place->id);
  t.DeleteTree(place->id, withKey);
  t.Commit();
}

FILETIME ToFileTime(ULONGLONG ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// Copies a name with its terminator into a buffer of `*count` characters; the count
// becomes the length without the terminator. False when it does not fit.
bool CopyName(const std::u16string& name, WCHAR* buffer, DWORD* count) {
  if (*count <= name.size()) return false;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = u'\0';
  *count = static_cast<DWORD>(name.size());
  return true;
}

// The system's data-buffer rule: with a buffer, the data must fit (else ERROR_MORE_DATA
// and the size needed); without one, only the size is given.
DWORD CopyData(const std::vector<BYTE>& bytes, BYTE* data, DWORD* size) {
  const auto needed = static_cast<DWORD>(bytes.size());
  if (data) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, bytes.data(), needed);
  }
  if (size) *size = needed;
  return ERROR_SUCCESS;
}

std::u16string ToUtf16(const char* text, int count) {
  if (count == 0) return {};
  const int units = MultiByteToWideChar(CP_UTF8, 0, text, count, nullptr, 0);
  if (units <= 0) Fail(ERROR_NO_UNICODE_TRANSLATION);
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, count, wide.data(), units);
  return wide;
}

// A terminated UTF-8 name as UTF-16; null stays null.
std::optional<std::u16string> WideName(const char* text) {
  if (!text) return std::nullopt;
  return ToUtf16(text, static_cast<int>(std::strlen(text)));
}

const WCHAR* OrNull(const std::optional<std::u16string>& text) {
  return text ? text->c_str() : nullptr;
}

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::u16string UnitsOf(const std::vector<BYTE>& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return text;
}

std::vector<BYTE> BytesOf(std::u16string_view text) {
  std::vector<BYTE> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  return bytes;
}

// %NAME% references replaced by the environment's values; unknown ones stay as written,
// as the system leaves them.
std::u16string ExpandEnvironment(std::u16string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == u'%') {
      const size_t end = text.find(u'%', i + 1);
      if (end != std::u16string_view::npos && end > i + 1) {
        const std::u16string_view name = text.substr(i + 1, end - i - 1);
        const std::string narrow = pgr::sys::Utf16ToUtf8String(name);
        if (const char* value = std::getenv(narrow.c_str())) {
          out += ToUtf16(value, static_cast<int>(std::strlen(value)));
        } else {
          out.append(text.substr(i, end - i + 1));
        }
        i = end + 1;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

DWORD TypeFlag(DWORD type) {
  switch (type) {
    case REG_NONE:
      return RRF_RT_REG_NONE;
    case REG_SZ:
      return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ:
      return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY:
      return RRF_RT_REG_BINARY;
    case REG_DWORD:
      return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ:
      return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD:
      return RRF_RT_REG_QWORD;
    default:
      return 0;
  }
}

// String data as RegGetValueW gives them: whole units, terminated (twice for a list).
void TerminateStringData(DWORD type, std::vector<BYTE>* bytes) {
  if (bytes->size() % 2) bytes->push_back(0);
  auto endsWithNul = [&](size_t back) {
    const size_t n = bytes->size();
    return n >= 2 * back && (*bytes)[n - 2 * back] == 0 && (*bytes)[n - 2 * back + 1] == 0;
  };
  if (!endsWithNul(1)) bytes->insert(bytes->end(), {0, 0});
  if (type == REG_MULTI_SZ && !endsWithNul(2)) bytes->insert(bytes->end(), {0, 0});
}

// A counted name of the native functions; an odd byte length is not a name.
std::u16string_view CountedText(const UNICODE_STRING* text, DWORD oddError) {
  if (!text || text->Length == 0) return {};
  if (text->Length % 2 || !text->Buffer) Fail(oddError);
  return std::u16string_view(text->Buffer, text->Length / 2);
}

// The base key and the path of a native name.
Key NativeTarget(const OBJECT_ATTRIBUTES* attributes, Path* path) {
  if (!attributes) Fail(ERROR_INVALID_PARAMETER);
  const std::u16string_view name = CountedText(attributes->ObjectName, ERROR_INVALID_NAME);
  if (attributes->RootDirectory) {
    if (!name.empty() && name.front() == u'\\') Fail(ERROR_BAD_PATHNAME);
    Key base = ResolveKey(attributes->RootDirectory, false);
    *path = ParsePath(name, ERROR_INVALID_NAME, ERROR_INVALID_NAME);
    return base;
  }
  // Without a root the name must be a full path. A relative one, such as a lone key name,
  // is refused, as the system refuses it.
  if (name.empty() || name.front() != u'\\') Fail(ERROR_BAD_PATHNAME);
  const Path full = ParsePath(name.substr(1), ERROR_INVALID_NAME, ERROR_INVALID_NAME);
  if (full.size() < 2 || full[0].folded != u"REGISTRY") Fail(ERROR_FILE_NOT_FOUND);
  *path = Tail(full, 2);
  if (full[1].folded == u"MACHINE") return PlainRoot(HiveId::Machine);
  if (full[1].folded == u"USER") return ViewRoot(View::Users);
  Fail(ERROR_FILE_NOT_FOUND);
}

void WriteUlong(BYTE* at, ULONG value) {
  at[0] = static_cast<BYTE>(value);
  at[1] = static_cast<BYTE>(value >> 8);
  at[2] = static_cast<BYTE>(value >> 16);
  at[3] = static_cast<BYTE>(value >> 24);
}

}  // namespace
}  // namespace pgr::sys::detail

using namespace pgr::sys::detail;

// ---- Win32 functions ----

PGR_SYS_API LONG RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD /*options*/, REGSAM access,
                               PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return Win32Result(Guarded([&] {
    const Key base = ResolveKey(key, true);
    *result = InsertKey(OpenKey(base, ParseWin32Path(subKey), access));
    return ERROR_SUCCESS;
  }));
}

PGR_SYS_API LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access,
                               PHKEY result) {
  std::optional<std::u16string> wide;
  const DWORD converted = Guarded([&] {
    wide = WideName(subKey);
    return ERROR_SUCCESS;
  });
  if (converted != ERROR_SUCCESS) return static_cast<LONG>(converted);
  return RegOpenKeyExW(key, OrNull(wide), options, access, result);
}

PGR_SYS_API LONG RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD /*reserved*/,
                                 const WCHAR* className, DWORD options, REGSAM access,
                                 const void* /*securityAttributes*/, PHKEY result,
                                 DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // Symbolic links are not kept.
  if (options & ~kValidCreateOptions) return ERROR_INVALID_PARAMETER;
  return Win32Result(Guarded([&] {
    const Key base = ResolveKey(key, true);
    const std::u16string cls(Terminated(className));
    DWORD how = 0;
    *result = InsertKey(CreateKey(base, ParseWin32Path(subKey), true,
                                  className ? &cls : nullptr, access, &how));
    if (disposition) *disposition = how;
    return ERROR_SUCCESS;
  }));
}

PGR_SYS_API LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved,
                                 const char* className, DWORD options, REGSAM access,
                                 const void* securityAttributes, PHKEY result,
                                 DWORD* disposition) {
  std::optional<std::u16string> wideKey, wideClass;
  const DWORD converted = Guarded([&] {
    wideKey = WideName(subKey);
    wideClass = WideName(className);
    return ERROR_SUCCESS;
  });
  if (converted != ERROR_SUCCESS) return static_cast<LONG>(converted);
  return RegCreateKeyExW(key, OrNull(wideKey), reserved, OrNull(wideClass), options, access,
                         securityAttributes, result, disposition);
}

PGR_SYS_API LONG RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  if (!LookupHandleAs<KeyObject>(key) || !RemoveHandle(key)) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

PGR_SYS_API LONG RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD /*reserved*/,
                                DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_NOACCESS;
  return Win32Result(Guarded([&] {
    SetValue(ResolveKey(key, true), RegistryName(std::u16string(Terminated(valueName))), type,
             data, size);
    return ERROR_SUCCESS;
  }));
}

PGR_SYS_API LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type,
                                const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_NOACCESS;
  std::optional<std::u16string> wideName;
  std::vector<BYTE> wideData;
  const DWORD converted = Guarded([&] {
    wideName = WideName(valueName);
    if (IsStringType(type))
      wideData = BytesOf(ToUtf16(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    return ERROR_SUCCESS;
  });
  if (converted != ERROR_SUCCESS) return static_cast<LONG>(converted);
  if (!IsStringType(type)) return RegSetValueExW(key, OrNull(wideName), reserved, type, data, size);
  return RegSetValueExW(key, OrNull(wideName), reserved, type, wideData.data(),
                        static_cast<DWORD>(wideData.size()));
}

PGR_SYS_API LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved,
                                  DWORD* type, BYTE* data, DWORD* size) {
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  return Win32Result(Guarded([&] {
    const StoredValue value =
        QueryValue(ResolveKey(key, true), RegistryName(std::u16string(Terminated(valueName))));
    if (type) *type = value.type;
    return CopyData(value.data, data, size);
  }));
}

PGR_SYS_API LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved,
                                  DWORD* type, BYTE* data, DWORD* size) {
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  return Win32Result(Guarded([&] {
    const std::optional<std::u16string> name = WideName(valueName);
    StoredValue value = QueryValue(ResolveKey(key, true), RegistryName(name ? *name : u""));
    if (type) *type = value.type;
    if (IsStringType(value.type)) {
      const std::u16string units = UnitsOf(value.data);
      const std::string narrow = pgr::sys::Utf16ToUtf8String(units);
      value.data.assign(narrow.begin(), narrow.end());
    }
    return CopyData(value.data, data, size);
  }));
}

PGR_SYS_API LONG RegGetValueW(HKEY key, const WCHAR* subKey, const WCHAR* valueName,
                              DWORD flags, DWORD* type, void* data, DWORD* size) {
  const DWORD accepted = flags & RRF_RT_ANY;
  if (!accepted || (data && !size)) return ERROR_INVALID_PARAMETER;
  // Expandable strings are expanded unless RRF_NOEXPAND says otherwise, so asking for
  // them unexpanded without it is a contradiction.
  if ((flags & RRF_RT_REG_EXPAND_SZ) && !(flags & RRF_NOEXPAND) && accepted != RRF_RT_ANY)
    return ERROR_INVALID_PARAMETER;
  const DWORD bufferSize = size ? *size : 0;
  const DWORD result = Guarded([&] {
    Key target = ResolveKey(key, true);
    if (subKey && *subKey) target = OpenKey(target, ParseWin32Path(subKey), KEY_QUERY_VALUE);
    StoredValue value = QueryValue(target, RegistryName(std::u16string(Terminated(valueName))));
    if (value.type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
      std::u16string text = UnitsOf(value.data);
      text.resize(std::min(text.size(), text.find(u'\0')));
      value.data = BytesOf(ExpandEnvironment(text));
      value.type = REG_SZ;
    }
    if (accepted != RRF_RT_ANY && !(accepted & TypeFlag(value.type)))
      return ERROR_UNSUPPORTED_TYPE;
    const size_t n = value.data.size();
    if ((value.type == REG_DWORD && n != 4) || (value.type == REG_QWORD && n != 8) ||
        (value.type == REG_BINARY && accepted == RRF_RT_DWORD && n != 4) ||
        (value.type == REG_BINARY && accepted == RRF_RT_QWORD && n != 8))
      return ERROR_DATATYPE_MISMATCH;
    if (IsStringType(value.type)) TerminateStringData(value.type, &value.data);
    if (type) *type = value.type;
    return CopyData(value.data, static_cast<BYTE*>(data), size);
  });
  if (result != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE) && data)
    std::memset(data, 0, bufferSize);
  return Win32Result(result);
}

PGR_SYS_API LONG RegDeleteValueW(HKEY key, const WCHAR* valueName) {
  return Win32Result(Guarded([&] {
    DeleteValue(ResolveKey(key, true), RegistryName(std::u16string(Terminated(valueName))));
    return ERROR_SUCCESS;
  }));
}

PGR_SYS_API LONG RegDeleteValueA(HKEY key, const char* valueName) {
  std::optional<std::u16string> wide;
  const DWORD converted = Guarded([&] {
    wide = WideName(valueName);
    return ERROR_SUCCESS;
  });
  if (converted != ERROR_SUCCESS) return static_cast<LONG>(converted);
  return RegDeleteValueW(key, OrNull(wide));
}

PGR_SYS_API LONG RegDeleteKeyW(HKEY key, const WCHAR* subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return Win32Result(Guarded([&] {
    const Key base = ResolveKey(key, true);
    DeleteOpenedKey(OpenKey(base, ParseWin32Path(subKey), 0));
    return ERROR_SUCCESS;
  }));
}

PGR_SYS_API LONG RegDeleteKeyA(HKEY key, const char* subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  std::optional<std::u16string> wide;
  const DWORD converted = Guarded([&] {
    wide = WideName(subKey);
    return ERROR_SUCCESS;
  });
  if (converted != ERROR_SUCCESS) return static_cast<LONG>(converted);
  return RegDeleteKeyW(key, OrNull(wide));
}

PGR_SYS_API LONG RegDeleteKeyExW(HKEY key, const WCHAR* subKey, REGSAM /*access*/,
                                 DWORD /*reserved*/) {
  return RegDeleteKeyW(key, subKey);
}

PGR_SYS_API LONG RegDeleteTreeW(HKEY key, const WCHAR* subKey) {
  return Win32Result(Guarded([&] {
    const Key base = ResolveKey(key, true);
    if (subKey && *subKey) {
      DeleteTreeOf(OpenKey(base, ParseWin32Path(subKey), 0), true);
    } else {
      Require(base, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
      DeleteTreeOf(base, false);
    }
    return ERROR_SUCCESS;
  }));
}

PGR_SYS_API LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameCount,
                               DWORD* reserved, WCHAR* className, DWORD* classCount,
                               FILETIME* lastWriteTime) {
  if (!name || !nameCount || reserved || (className && !classCount))
    return ERROR_INVALID_PARAMETER;
  return Win32Result(Guarded([&] {
    const std::optional<StoredKey> child = SubkeyAt(ResolveKey(key, true), index);
    if (!child) return ERROR_NO_MORE_ITEMS;
    if (!CopyName(child->name, name, nameCount)) return ERROR_MORE_DATA;
    if (className && !CopyName(child->className, className, classCount)) return ERROR_MORE_DATA;
    if (lastWriteTime) *lastWriteTime = ToFileTime(child->written);
    return ERROR_SUCCESS;
  }));
}

PGR_SYS_API LONG RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* nameCount,
                               DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  if (!name || !nameCount || reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  return Win32Result(Guarded([&] {
    const std::optional<StoredValue> value = ValueAt(ResolveKey(key, true), index);
    if (!value) return ERROR_NO_MORE_ITEMS;
    if (!CopyName(value->name, name, nameCount)) return ERROR_MORE_DATA;
    if (type) *type = value->type;
    return CopyData(value->data, data, size);
  }));
}

PGR_SYS_API LONG RegQueryInfoKeyW(HKEY key, WCHAR* className, DWORD* classCount,
                                  DWORD* reserved, DWORD* subKeys, DWORD* maxSubKeyLength,
                                  DWORD* maxClassLength, DWORD* values,
                                  DWORD* maxValueNameLength, DWORD* maxValueLength,
                                  DWORD* securityDescriptorSize, FILETIME* lastWriteTime) {
  if (reserved || (className && !classCount)) return ERROR_INVALID_PARAMETER;
  return Win32Result(Guarded([&] {
    const StoredKeyInfo info = KeyInfo(ResolveKey(key, true));
    if (className) {
      if (!CopyName(info.className, className, classCount)) {
        *classCount = static_cast<DWORD>(info.className.size());
        return ERROR_MORE_DATA;
      }
    } else if (classCount) {
      *classCount = static_cast<DWORD>(info.className.size());
    }
    if (subKeys) *subKeys = info.subKeys;
    if (maxSubKeyLength) *maxSubKeyLength = info.maxSubKeyName;
    if (maxClassLength) *maxClassLength = info.maxClass;
    if (values) *values = info.values;
    if (maxValueNameLength) *maxValueNameLength = info.maxValueName;
    if (maxValueLength) *maxValueLength = info.maxValueData;
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    if (lastWriteTime) *lastWriteTime = ToFileTime(info.written);
    return ERROR_SUCCESS;
  }));
}

// ---- Native functions ----

PGR_SYS_API NTSTATUS NtCreateKey(HANDLE* key, ACCESS_MASK access,
                                 const OBJECT_ATTRIBUTES* attributes, ULONG /*titleIndex*/,
                                 const UNICODE_STRING* className, ULONG options,
                                 ULONG* disposition) {
  if (!key) return STATUS_INVALID_PARAMETER;
  *key = nullptr;
  if (options & ~kValidCreateOptions) return STATUS_INVALID_PARAMETER;
  return StatusFromError(Guarded([&] {
    Path path;
    const Key base = NativeTarget(attributes, &path);
    std::optional<std::u16string> cls;
    if (className) cls = std::u16string(CountedText(className, ERROR_INVALID_PARAMETER));
    DWORD how = 0;
    *key = InsertKey(CreateKey(base, path, false, cls ? &*cls : nullptr, access, &how));
    if (disposition) *disposition = how;
    return ERROR_SUCCESS;
  }));
}

PGR_SYS_API NTSTATUS NtOpenKey(HANDLE* key, ACCESS_MASK access,
                               const OBJECT_ATTRIBUTES* attributes) {
  if (!key) return STATUS_INVALID_PARAMETER;
  *key = nullptr;
  return StatusFromError(Guarded([&] {
    Path path;
    const Key base = NativeTarget(attributes, &path);
    *key = InsertKey(OpenKey(base, path, access));
    return ERROR_SUCCESS;
  }));
}

PGR_SYS_API NTSTATUS NtSetValueKey(HANDLE key, const UNICODE_STRING* valueName,
                                   ULONG /*titleIndex*/, ULONG type, const void* data,
                                   ULONG size) {
  if (!data && size) return STATUS_INVALID_PARAMETER;
  return StatusFromError(Guarded([&] {
    const Key target = ResolveKey(key, false);
    SetValue(target,
             RegistryName(std::u16string(CountedText(valueName, ERROR_INVALID_PARAMETER))), type,
             static_cast<const BYTE*>(data), size);
    return ERROR_SUCCESS;
  }));
}

PGR_SYS_API NTSTATUS NtQueryValueKey(HANDLE key, const UNICODE_STRING* valueName,
                                     KEY_VALUE_INFORMATION_CLASS informationClass,
                                     void* information, ULONG length, ULONG* resultLength) {
  if (!resultLength || (!information && length)) return STATUS_INVALID_PARAMETER;
  if (informationClass != KeyValuePartialInformation &&
      informationClass != KeyValueBasicInformation)
    return STATUS_INVALID_INFO_CLASS;
  NTSTATUS status = STATUS_SUCCESS;
  const DWORD code = Guarded([&] {
    const Key target = ResolveKey(key, false);
    const StoredValue value = QueryValue(
        target, RegistryName(std::u16string(CountedText(valueName, ERROR_INVALID_PARAMETER))));
    const bool partial = informationClass == KeyValuePartialInformation;
    const std::vector<BYTE> tail = partial ? value.data : BytesOf(value.name);
    const ULONG header =
        partial ? KEY_VALUE_PARTIAL_INFORMATION_HEADER : KEY_VALUE_BASIC_INFORMATION_HEADER;
    const ULONG needed = header + static_cast<ULONG>(tail.size());
    *resultLength = needed;
    if (length < header) {
      status = STATUS_BUFFER_TOO_SMALL;
      return ERROR_SUCCESS;
    }
    auto* out = static_cast<BYTE*>(information);
    WriteUlong(out + 0, 0);  // TitleIndex
    WriteUlong(out + 4, value.type);
    WriteUlong(out + 8, static_cast<ULONG>(tail.size()));  // DataLength or NameLength
    if (length < needed) {
      status = STATUS_BUFFER_OVERFLOW;
      return ERROR_SUCCESS;
    }
    if (!tail.empty()) std::memcpy(out + header, tail.data(), tail.size());
    return ERROR_SUCCESS;
  });
  return code == ERROR_SUCCESS ? status : StatusFromError(code);
}

PGR_SYS_API NTSTATUS NtDeleteValueKey(HANDLE key, const UNICODE_STRING* valueName) {
  return StatusFromError(Guarded([&] {
    const Key target = ResolveKey(key, false);
    DeleteValue(target,
                RegistryName(std::u16string(CountedText(valueName, ERROR_INVALID_PARAMETER))));
    return ERROR_SUCCESS;
  }));
}

PGR_SYS_API NTSTATUS NtDeleteKey(HANDLE key) {
  return StatusFromError(Guarded([&] {
    const Key target = ResolveKey(key, false);
    Require(target, kDelete);
    DeleteOpenedKey(target);
    return ERROR_SUCCESS;
  }));
}

PGR_SYS_API NTSTATUS NtClose(HANDLE handle) {
  return RemoveHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

PGR_SYS_API ULONG RtlNtStatusToDosError(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS:
      return ERROR_SUCCESS;
    case STATUS_BUFFER_OVERFLOW:
      return ERROR_MORE_DATA;
    case STATUS_NO_MORE_ENTRIES:
      return ERROR_NO_MORE_ITEMS;
    case STATUS_UNSUCCESSFUL:
      return ERROR_GEN_FAILURE;
    case STATUS_INVALID_INFO_CLASS:
    case STATUS_INVALID_PARAMETER:
      return ERROR_INVALID_PARAMETER;
    case STATUS_INVALID_HANDLE:
      return ERROR_INVALID_HANDLE;
    case STATUS_NO_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_ACCESS_DENIED:
    case STATUS_CANNOT_DELETE:
      return ERROR_ACCESS_DENIED;
    case STATUS_BUFFER_TOO_SMALL:
      return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_OBJECT_NAME_INVALID:
      return ERROR_INVALID_NAME;
    case STATUS_OBJECT_NAME_NOT_FOUND:
      return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_PATH_SYNTAX_BAD:
      return ERROR_BAD_PATHNAME;
    case STATUS_DISK_FULL:
      return ERROR_DISK_FULL;
    case STATUS_REGISTRY_CORRUPT:
      return ERROR_REGISTRY_CORRUPT;
    case STATUS_REGISTRY_IO_FAILED:
      return ERROR_REGISTRY_IO_FAILED;
    case STATUS_KEY_DELETED:
      return ERROR_KEY_DELETED;
    case STATUS_DEVICE_BUSY:
      return ERROR_BUSY;
    default:
      return 317;  // ERROR_MR_MID_NOT_FOUND, the system's answer for a status it cannot map
  }
}

// ---- Settings ----

namespace pgr::sys {

PGR_SYS_API void SetRegistryHivePath(RegistryHive hive, const std::filesystem::path& path) {
  SetHivePath(hive == RegistryHive::User ? HiveId::User : HiveId::Machine, path);
}

PGR_SYS_API std::filesystem::path RegistryHivePath(RegistryHive hive) {
  return ResolvedHivePath(hive == RegistryHive::User ? HiveId::User : HiveId::Machine);
}

PGR_SYS_API std::u16string RegistryUserSid() {
  const std::string text = "S-1-22-1-" + std::to_string(geteuid());
  return std::u16string(text.begin(), text.end());
}

}  // namespace pgr::sys
