#pragma once
// Internal to the layer: the SQLite store behind the registry functions.
//
// Each hive is one database:
//   keys(id, parent, name, folded, class, written)   parent NULL for a root
//   vals(id, key, name, folded, type, data)
// Names are stored as UTF-16LE blobs; `folded` is the name upper-cased unit by unit with
// the Windows case table, unique per parent, and every look-up goes through it. Ids only
// grow (AUTOINCREMENT), so the id an open handle keeps never names a later key: a deleted
// key stays deleted for its handles even when a key of the same name is made again.
// Enumeration is by id, which is the order of creation.
//
// All access runs inside a HiveTransaction, which holds the registry's process-wide lock.
// Failures are thrown as RegistryFailure (a Windows error number) and caught at the
// registry's API.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/types.h"

namespace pgr::sys::detail {

using KeyId = std::int64_t;

// The root of every hive; the machine hive has a second root, HKEY_USERS\.DEFAULT.
inline constexpr KeyId kHiveRoot = 1;
inline constexpr KeyId kDefaultUserRoot = 2;

enum class HiveId : int { User = 0, Machine = 1 };

struct RegistryFailure {
  DWORD code;
};

std::u16string FoldRegistryName(std::u16string_view name);

// A name as the store needs it: as given and folded.
struct RegistryName {
  RegistryName() = default;
  explicit RegistryName(std::u16string text);
  std::u16string text;
  std::u16string folded;
};

struct StoredKey {
  KeyId id = 0;
  std::u16string name;
  std::u16string className;
  ULONGLONG written = 0;
};

struct StoredValue {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct StoredKeyInfo {
  DWORD subKeys = 0;
  DWORD maxSubKeyName = 0;
  DWORD maxClass = 0;
  DWORD values = 0;
  DWORD maxValueName = 0;
  DWORD maxValueData = 0;
  std::u16string className;
  ULONGLONG written = 0;
};

// The hive's file as configured (empty: the default) and as it would be used.
void SetHivePath(HiveId hive, const std::filesystem::path& path);
std::filesystem::path ResolvedHivePath(HiveId hive);

// Now, as 100-nanosecond units since 1601 (the FILETIME count).
ULONGLONG RegistryNow();

struct HiveState;

class HiveTransaction {
 public:
  // Opens the hive when needed and begins a transaction. A writing one takes the
  // database's write lock at once (waiting up to the busy time-out for other processes),
  // so that what it reads stays true until it commits; on a read-only hive it fails with
  // ERROR_ACCESS_DENIED.
  HiveTransaction(HiveId hive, bool write);
  ~HiveTransaction();  // rolls back what was not committed
  HiveTransaction(const HiveTransaction&) = delete;
  HiveTransaction& operator=(const HiveTransaction&) = delete;

  void Commit();
  // Whether writes to the hive are refused (another user's machine hive).
  bool ReadOnly() const;
  // Changes whenever the hive is pointed at another file.
  std::uint64_t Epoch() const;

  bool KeyExists(KeyId id);
  std::optional<KeyId> FindChild(KeyId parent, const RegistryName& name);
  KeyId AddChild(KeyId parent, const RegistryName& name, const std::u16string* className);
  std::vector<StoredKey> Children(KeyId parent);
  std::optional<StoredKey> ChildAt(KeyId parent, DWORD index);
  bool HasChildren(KeyId id);

  std::optional<StoredValue> Value(KeyId key, const RegistryName& name);
  void SetValue(KeyId key, const RegistryName& name, DWORD type, const BYTE* data,
                size_t size);
  bool DeleteValue(KeyId key, const RegistryName& name);
  std::optional<StoredValue> ValueAt(KeyId key, DWORD index);

  // Deletes a key that has no subkeys, with its values.
  void DeleteKey(KeyId id);
  // Deletes everything below the key; the key itself too when `withKey` is set.
  void DeleteTree(KeyId id, bool withKey);
  StoredKeyInfo Info(KeyId id);

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  HiveState* state_;
  bool finished_ = false;
};

}  // namespace pgr::sys::detail
