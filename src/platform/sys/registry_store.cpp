/*
 * Keeps the keys and values of the user and machine registry hives in SQLite databases, one
 * connection per hive, opened on first use. Work goes through HiveTransaction: its constructor
 * takes the process-wide mutex, opens or reopens the hive and begins an SQL transaction, its
 * methods run cached statements, and its destructor rolls back unless Commit succeeded. SQLite
 * failures become Windows error codes thrown as RegistryFailure, so an error part-way through a
 * change unwinds into that rollback. Names are stored twice, as written and folded to upper case,
 * and lookups use the folded form.
 */
#include "platform/sys/registry_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/folders.h"
#include "platform/sys/registry.h"

namespace fs = std::filesystem;

namespace pgr::sys::detail {

// The connection to one hive and what is known about it, guarded by RegistryMutex. A null `db`
// means not open; the next transaction then opens it. `statements` belong to `db` and have to be
// finalized with it.
struct HiveState {
  HiveId id = HiveId::User;
  fs::path configured;  // empty: the default place
  sqlite3* db = nullptr;
  pid_t owner = 0;      // the process that opened `db`
  bool readOnly = false;
  // A machine hive that does not exist and cannot be made: an empty store in memory,
  // looked for again on every transaction until the file appears.
  bool absent = false;
  // Set once an open has succeeded; for an absent hive it is the path EnsureOpen looks for.
  fs::path openPath;
  // Raised by SetHivePath. Key ids mean something just within one database, so a caller that kept
  // an id can compare epochs to learn that the hive was pointed elsewhere.
  std::uint64_t epoch = 1;
  // Keyed by the address of the SQL text, not by its characters.
  std::unordered_map<const char*, sqlite3_stmt*> statements;
};

namespace {

std::atomic<RegistryTraceSink> g_traceSink{nullptr};

constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kUserHiveName = "registry-user.db";
constexpr const char* kMachineHiveName = "registry-machine.db";
constexpr const char* kMachineHiveVariable = "PELGAR_MACHINE_HIVE";

// Recursive because ResolvedHivePath locks it too, and is called by OpenHiveFile while the
// transaction on the same thread already holds it.
std::recursive_mutex& RegistryMutex() {
  // Never destroyed: handles may be closed while the process runs its exit handlers.
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

// The enumerator's value is the array index, so a further hive needs a larger array here. Like the
// mutex, the array is left alive at exit for handles that are closed late.
HiveState& State(HiveId id) {
  static HiveState* states = [] {
    auto* s = new HiveState[2];
    s[0].id = HiveId::User;
    s[1].id = HiveId::Machine;
    return s;
  }();
  return states[static_cast<int>(id)];
}

DWORD ErrorFromSqlite(int rc) {
  // The low byte is the primary result code; connections report extended ones.
  // SQLITE_BUSY_SNAPSHOT, 517, is 2 * 256 + 5, and 517 & 0xFF gives 5, SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // Another process held the hive for longer than the busy time-out.
      return ERROR_BUSY;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    // Constraint failures end here too, such as a second key with the same parent and folded name.
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

[[noreturn]] void Fail(DWORD code) { throw RegistryFailure{code}; }

void Exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(ErrorFromSqlite(rc));
}

// Writes each UTF-16 unit low byte first, whatever the byte order of the machine: u"A" (0x0041)
// becomes 41 00. ColumnName reads the same layout back, and Info relies on two bytes per unit.
std::vector<BYTE> NameBytes(std::u16string_view text) {
  std::vector<BYTE> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  return bytes;
}

// Leaves the state as before the first open, but keeps `configured`, `openPath` and `epoch`. The
// statements go first, since SQLite keeps a connection alive until its last statement is
// finalized. No Statement object may be alive here: its destructor would reset a finalized
// statement.
void CloseConnection(HiveState& s) {
  for (auto& [sql, statement] : s.statements) sqlite3_finalize(statement);
  s.statements.clear();
  if (s.db) sqlite3_close_v2(s.db);
  s.db = nullptr;
  s.absent = false;
  s.readOnly = false;
}

// Borrows a prepared statement from the hive's cache for one use. The SQL must be a string
// literal, because a reused buffer at the same address would find the wrong statement. Two live
// objects made from the same literal would share bindings and cursor, so each use is kept to one
// expression or a small scope.
class Statement {
 public:
  Statement(HiveState& s, const char* sql) {
    auto it = s.statements.find(sql);
    if (it != s.statements.end()) {
      statement_ = it->second;
      return;
    }
    // The persistent flag tells SQLite that the statement will be kept for long and reused often.
    const int rc =
        sqlite3_prepare_v3(s.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
    if (rc != SQLITE_OK) Fail(ErrorFromSqlite(rc));
    s.statements.emplace(sql, statement_);
  }
  ~Statement() {
    // Resetting ends a SELECT that was not read to its end, which would otherwise hold its read
    // lock beyond the COMMIT. Clearing the bindings frees the copied blobs and leaves nothing for
    // the next use.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Each bind call fills the next parameter, starting at 1, so the calls have to follow the order
  // of the question marks in the SQL.
  Statement& Int(sqlite3_int64 value) {
    Check(sqlite3_bind_int64(statement_, ++bound_, value));
    return *this;
  }
  Statement& Null() {
    Check(sqlite3_bind_null(statement_, ++bound_));
    return *this;
  }
  Statement& Blob(const void* data, size_t size) {
    // A null pointer would bind NULL; an empty value is an empty blob.
    static const BYTE kEmpty = 0;
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; Name depends on it, as its buffer is
    // gone before the statement runs.
    Check(sqlite3_bind_blob64(statement_, ++bound_, size ? data : &kEmpty, size,
                              SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Name(std::u16string_view text) {
    const std::vector<BYTE> bytes = NameBytes(text);
    return Blob(bytes.data(), bytes.size());
  }

  // True means a row is ready and its columns can be read until the next step or reset; false
  // means the statement is done.
  bool Step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(ErrorFromSqlite(rc));
  }
  void Run() {
    while (Step()) {
    }
  }

  sqlite3_stmt* Raw() { return statement_; }
  sqlite3_int64 ColumnInt(int column) { return sqlite3_column_int64(statement_, column); }
  // Copies the bytes out, because SQLite's pointer is good only until the statement moves on or is
  // reset. The blob is asked for before its size, the order SQLite recommends. NULL and an empty
  // blob both give an empty vector.
  std::vector<BYTE> ColumnBlob(int column) {
    const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    if (!data || size <= 0) return {};
    return std::vector<BYTE>(data, data + size);
  }
  // The reverse of NameBytes. A NULL class and an empty one both come back as an empty string,
  // since SQLite returns a null pointer for either.
  std::u16string ColumnName(int column) {
    const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    std::u16string text;
    if (!data) return text;
    text.resize(static_cast<size_t>(size) / 2);
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return text;
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(ErrorFromSqlite(rc));
  }
  sqlite3_stmt* statement_ = nullptr;
  int bound_ = 0;
};

// Makes the missing folders of the path with the mode given; existing ones stay as they
// are.
void MakeFolders(const fs::path& folder, mode_t mode) {
  // A path without a folder part has an empty parent, and there is nothing to make.
  if (folder.empty()) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return;
  // Parents come first: for /a/b/c with just /a present, /a/b is made and then /a/b/c. The root is
  // its own parent, which ends the recursion.
  if (folder.has_parent_path() && folder.parent_path() != folder)
    MakeFolders(folder.parent_path(), mode);
  ::mkdir(folder.c_str(), mode);
}

// Creates the tables and, in a new hive, the first keys. The write lock is taken before the
// version is read, so of two processes opening a new hive at once the second waits, then finds
// version 1 and adds nothing.
void CreateSchema(HiveState& s) {
  Exec(s.db, "BEGIN IMMEDIATE");
  try {
    // AUTOINCREMENT keeps SQLite from giving a deleted key's id to a later key, so an id still
    // held for a deleted key cannot come to mean another one. The unique indexes allow one entry
    // per folded name in a key; the others serve the enumerations, which run in id order.
    Exec(s.db,
         "CREATE TABLE IF NOT EXISTS keys("
         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
         " parent INTEGER,"
         " name BLOB NOT NULL,"
         " folded BLOB NOT NULL,"
         " class BLOB,"
         " written INTEGER NOT NULL DEFAULT 0);"
         "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, folded);"
         "CREATE INDEX IF NOT EXISTS keys_in_order ON keys(parent, id);"
         "CREATE TABLE IF NOT EXISTS vals("
         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
         " key INTEGER NOT NULL,"
         " name BLOB NOT NULL,"
         " folded BLOB NOT NULL,"
         " type INTEGER NOT NULL,"
         " data BLOB NOT NULL);"
         "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, folded);"
         "CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key, id);");
    sqlite3_int64 version = 0;
    {
      Statement q(s, "PRAGMA user_version");
      if (q.Step()) version = q.ColumnInt(0);
    }
    if (version == 0) {
      // A new hive starts as Windows does: the roots, and Software\Classes on both sides of
      // the merged HKEY_CLASSES_ROOT.
      const ULONGLONG now = RegistryNow();
      // Roots have fixed ids, a NULL parent and an empty name. The machine hive's two roots do not
      // clash in keys_by_name because SQLite treats NULLs in a unique index as distinct.
      auto addRoot = [&](KeyId id) {
        Statement(s, "INSERT INTO keys(id, parent, name, folded, written) VALUES(?, NULL, ?, ?, ?)")
            .Int(id)
            .Blob(nullptr, 0)
            .Blob(nullptr, 0)
            .Int(static_cast<sqlite3_int64>(now))
            .Run();
      };
      auto addKey = [&](KeyId parent, std::u16string_view name) {
        Statement q(s, "INSERT INTO keys(parent, name, folded, written) VALUES(?, ?, ?, ?)");
        q.Int(parent).Name(name).Name(FoldRegistryName(name)).Int(
            static_cast<sqlite3_int64>(now));
        q.Run();
        return static_cast<KeyId>(sqlite3_last_insert_rowid(s.db));
      };
      addRoot(kHiveRoot);
      if (s.id == HiveId::Machine) addRoot(kDefaultUserRoot);
      const KeyId software =
          addKey(kHiveRoot, s.id == HiveId::Machine ? u"SOFTWARE" : u"Software");
      addKey(software, u"Classes");
      // Set inside the same transaction, so the version and the first keys are committed together
      // or not at all.
      Exec(s.db, "PRAGMA user_version = 1");
    }
    Exec(s.db, "COMMIT");
  } catch (...) {
    sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Expects no open connection in `s`, as it overwrites `s.db` without closing it.
void OpenConnection(HiveState& s, const fs::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails, and it has to be closed as
    // well.
    if (db) sqlite3_close_v2(db);
    Fail(ErrorFromSqlite(rc));
  }
  s.db = db;
  s.owner = getpid();
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
}

// The memory store gets the normal schema and roots, so reads work as on an empty hive. `readOnly`
// is set after the schema is written and makes write transactions fail with ERROR_ACCESS_DENIED.
void OpenAbsent(HiveState& s, const fs::path& path) {
  OpenConnection(s, ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  CreateSchema(s);
  s.readOnly = true;
  s.absent = true;
  s.openPath = path;
}

void Trace(const std::string& line) {
  // Loaded once, so a sink removed by another thread between the test and the call cannot leave a
  // null pointer to call. While a hive is being opened the sink runs with the registry mutex held,
  // and the text is valid just for the call.
  if (RegistryTraceSink sink = g_traceSink.load()) {
    LastErrorKeeper keep;
    sink(line.c_str());
  }
}

// Whether SQLite finds the hive's pages sound. Damage in a page is otherwise only found
// by the first call that reads it, which may be long after the open.
bool PagesSound(HiveState& s) {
  // The argument stops the check at the first problem. A sound database gives the single row "ok";
  // damage that stops the check itself is thrown by Step.
  Statement q(s, "PRAGMA quick_check(1)");
  if (!q.Step()) return false;
  const auto* text = sqlite3_column_text(q.Raw(), 0);
  return text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
}

// Moves a damaged hive (with its write-ahead log) to "<name>.damaged-<time>" beside it,
// where it stays for whoever wants to look at it or recover from it. False when it could
// not be moved.
bool SetDamagedHiveAside(const fs::path& path, fs::path* kept) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  fs::path target = path.string() + ".damaged-" + stamp;
  // When the name is taken, a number is added, beginning with "-2".
  for (int n = 2; ::access(target.c_str(), F_OK) == 0 && n < 100; ++n)
    target = path.string() + ".damaged-" + stamp + "-" + std::to_string(n);
  // The database moves first; if that fails, the log has not been touched and still matches it.
  if (::rename(path.c_str(), target.c_str()) != 0) return false;
  // The log belongs to the damaged file; left here it would be played into the new one.
  const std::string wal = path.string() + "-wal";
  if (::rename(wal.c_str(), (target.string() + "-wal").c_str()) != 0 && errno != ENOENT)
    ::unlink(wal.c_str());
  ::unlink((path.string() + "-shm").c_str());
  *kept = target;
  return true;
}

void OpenHiveFile(HiveState& s) {
  const bool user = s.id == HiveId::User;
  const fs::path path = ResolvedHivePath(s.id);
  if (path.empty()) Fail(user ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED);
  MakeFolders(path.parent_path(), user ? 0700 : 0755);

  // The file is made here rather than by SQLite so that it gets its mode from the start;
  // SQLite gives its -wal and -shm files the same mode.
  bool writable = true;
  // A missing file is created empty, which SQLite accepts as a new database. The descriptor is
  // closed before SQLite opens the file, because closing any descriptor of a file drops the POSIX
  // locks the process holds on it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, user ? 0600 : 0644);
  if (fd < 0) {
    // The second open overwrites errno, and the reason the file could not be opened for writing
    // decides the error code below.
    const int createError = errno;
    writable = false;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Neither made nor found: the machine hive counts as absent, while for the user hive this is
      // an error.
      if (!user && errno == ENOENT) {
        OpenAbsent(s, path);
        return;
      }
      Fail(createError == EACCES || createError == EPERM || createError == EROFS
               ? ERROR_ACCESS_DENIED
               : ERROR_REGISTRY_IO_FAILED);
    }
  }
  ::close(fd);

  try {
    if (writable) {
      // Without SQLITE_OPEN_CREATE, as the file exists by now.
      OpenConnection(s, path, SQLITE_OPEN_READWRITE);
      // Kept after the last connection closes, so that users who may only read the
      // machine hive can still open it in WAL mode.
      int keepWal = 1;
      sqlite3_file_control(s.db, "main", SQLITE_FCNTL_PERSIST_WAL, &keepWal);
      // With a write-ahead log, readers and a writer in different processes do not block each
      // other.
      Exec(s.db, "PRAGMA journal_mode=WAL");
      // In WAL mode this saves a sync on each commit; a power failure may lose the latest commits
      // but does not damage the database.
      Exec(s.db, "PRAGMA synchronous=NORMAL");
      // Checked before CreateSchema writes to the file. The failure passes through the handler
      // below to OpenHive, which sets the file aside.
      if (user && !PagesSound(s)) Fail(ERROR_REGISTRY_CORRUPT);
      CreateSchema(s);
    } else {
      OpenConnection(s, path, SQLITE_OPEN_READONLY);
      bool hasSchema = false;
      {
        // The inner scope ends the Statement before CloseConnection finalizes what it points to.
        Statement q(s, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'keys'");
        hasSchema = q.Step();
      }
      // A file without tables, and no right to add them, counts as absent. As the file exists,
      // EnsureOpen opens it afresh on each transaction until the tables are there.
      if (!hasSchema) {
        CloseConnection(s);
        OpenAbsent(s, path);
        return;
      }
      s.readOnly = true;
    }
  } catch (...) {
    // A checkpoint at the close would write the log into a file that may be damaged and
    // about to be kept as it was found.
    if (s.db) sqlite3_db_config(s.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    CloseConnection(s);
    throw;
  }
  s.openPath = path;
}

// A damaged user hive would answer ERROR_REGISTRY_CORRUPT to every call for good, and
// the user has no tool to repair it: it is set aside and a new, empty one takes its
// place. The machine hive is left to the installation that wrote it.
void OpenHive(HiveState& s) {
  try {
    OpenHiveFile(s);
  } catch (const RegistryFailure& failure) {
    // ERROR_ACCESS_DENIED, ERROR_BUSY and the like say nothing about damage, so the file stays in
    // place and the caller gets the error.
    if (failure.code != ERROR_REGISTRY_CORRUPT || s.id != HiveId::User) throw;
    const fs::path path = ResolvedHivePath(s.id);
    fs::path kept;
    if (!SetDamagedHiveAside(path, &kept)) {
      Trace("registry: the user hive " + path.string() +
            " is damaged and could not be set aside: " + std::strerror(errno));
      throw;
    }
    Trace("registry: the user hive " + path.string() + " was damaged; kept as " + kept.string() +
          ", a new hive takes its place");
    // Tried once more; a failure this time goes to the caller.
    OpenHiveFile(s);
  }
}

// Called at the start of each transaction with the mutex held. Leaves an open connection that
// belongs to this process, or throws.
void EnsureOpen(HiveState& s) {
  if (s.db && s.owner != getpid()) {
    // A forked child must not use its parent's connection. Closing it here touches no
    // lock of the parent's (POSIX locks belong to the process that took them).
    CloseConnection(s);
  }
  if (s.db && s.absent) {
    struct stat st {};
    // The machine hive has appeared, so the memory store is dropped and the file opened below.
    if (::stat(s.openPath.c_str(), &st) == 0) CloseConnection(s);
  }
  if (!s.db) OpenHive(s);
}

}  // namespace

// Folds unit by unit, so the length does not change. Changing the mapping would make names already
// stored in `folded` unfindable.
std::u16string FoldRegistryName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = WinUpper(c);
  return folded;
}

RegistryName::RegistryName(std::u16string t) : text(std::move(t)), folded(FoldRegistryName(text)) {}

// The time in 100 ns steps since 1601, as in a FILETIME. One second and 250 ns after the 1970
// epoch gives 116444736000000000 + 10000000 + 2.
ULONGLONG RegistryNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  constexpr ULONGLONG kEpochDifference = 116444736000000000ull;  // 1601 to 1970
  return kEpochDifference + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ull +
         static_cast<ULONGLONG>(ts.tv_nsec) / 100;
}

// Takes effect with the next transaction, which opens the new path. An empty path brings back the
// default place.
void SetHivePath(HiveId hive, const fs::path& path) {
  std::lock_guard lock(RegistryMutex());
  HiveState& s = State(hive);
  CloseConnection(s);
  s.configured = path;
  s.openPath.clear();
  ++s.epoch;
}

// A configured path wins. Otherwise the user hive lies in the config folder, and the machine hive
// where the environment variable says or else in the data folder. Empty when that folder is not
// known, which makes the open fail.
fs::path ResolvedHivePath(HiveId hive) {
  std::lock_guard lock(RegistryMutex());
  const HiveState& s = State(hive);
  if (!s.configured.empty()) return s.configured;
  if (hive == HiveId::User) {
    const fs::path folder = ProductFolder(Folder::Config);
    return folder.empty() ? fs::path() : folder / kUserHiveName;
  }
  const char* variable = std::getenv(kMachineHiveVariable);
  // A variable set to nothing counts as not set.
  if (variable && *variable) return fs::path(variable);
  const fs::path folder = ProductFolder(Folder::Data);
  return folder.empty() ? fs::path() : folder / "machine" / kMachineHiveName;
}

// The lock comes before the hive is touched and is held until the object is destroyed, so
// transactions of different threads run one after another. A second transaction on the same hive
// in one thread passes the recursive mutex but fails at BEGIN, as SQLite does not nest them.
HiveTransaction::HiveTransaction(HiveId hive, bool write)
    : lock_(RegistryMutex()), state_(&State(hive)) {
  EnsureOpen(*state_);
  if (write && state_->readOnly) Fail(ERROR_ACCESS_DENIED);
  // A writer takes the write lock at once. Waiting for other processes then happens here, not in
  // the middle of the work, where a reader turning writer can be refused.
  Exec(state_->db, write ? "BEGIN IMMEDIATE" : "BEGIN");
}

HiveTransaction::~HiveTransaction() {
  // `db` can be null when SetHivePath closed the connection on this thread during the transaction.
  if (!finished_ && state_->db) sqlite3_exec(state_->db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void HiveTransaction::Commit() {
  Exec(state_->db, "COMMIT");
  // Not reached when COMMIT throws, so the destructor still rolls back.
  finished_ = true;
}

bool HiveTransaction::ReadOnly() const { return state_->readOnly; }

std::uint64_t HiveTransaction::Epoch() const { return state_->epoch; }

bool HiveTransaction::KeyExists(KeyId id) {
  Statement q(*state_, "SELECT 1 FROM keys WHERE id = ?");
  q.Int(id);
  return q.Step();
}

// Compares folded names, so "Software" and "SOFTWARE" find the same key.
std::optional<KeyId> HiveTransaction::FindChild(KeyId parent, const RegistryName& name) {
  Statement q(*state_, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
  q.Int(parent).Name(name.folded);
  if (!q.Step()) return std::nullopt;
  return q.ColumnInt(0);
}

// Expects that the name is free, which FindChild can tell: a duplicate breaks the unique index and
// throws. Adding a subkey also updates the parent's write time.
KeyId HiveTransaction::AddChild(KeyId parent, const RegistryName& name,
                                const std::u16string* className) {
  const auto now = static_cast<sqlite3_int64>(RegistryNow());
  {
    Statement q(*state_,
                "INSERT INTO keys(parent, name, folded, class, written) VALUES(?, ?, ?, ?, ?)");
    q.Int(parent).Name(name.text).Name(name.folded);
    if (className)
      q.Name(*className);
    else
      q.Null();
    q.Int(now).Run();
  }
  const KeyId id = sqlite3_last_insert_rowid(state_->db);
  Statement(*state_, "UPDATE keys SET written = ? WHERE id = ?").Int(now).Int(parent).Run();
  return id;
}

std::vector<StoredKey> HiveTransaction::Children(KeyId parent) {
  Statement q(*state_,
              "SELECT id, name, class, written FROM keys WHERE parent = ? ORDER BY id");
  q.Int(parent);
  std::vector<StoredKey> children;
  while (q.Step())
    children.push_back(StoredKey{q.ColumnInt(0), q.ColumnName(1), q.ColumnName(2),
                                 static_cast<ULONGLONG>(q.ColumnInt(3))});
  return children;
}

// The index counts the subkeys as they are now, in order of creation. With ids 5, 7 and 9, index 1
// is key 7; once 5 is deleted, index 1 is key 9. An index past the end gives no result.
std::optional<StoredKey> HiveTransaction::ChildAt(KeyId parent, DWORD index) {
  Statement q(*state_,
              "SELECT id, name, class, written FROM keys WHERE parent = ? ORDER BY id "
              "LIMIT 1 OFFSET ?");
  q.Int(parent).Int(index);
  if (!q.Step()) return std::nullopt;
  return StoredKey{q.ColumnInt(0), q.ColumnName(1), q.ColumnName(2),
                   static_cast<ULONGLONG>(q.ColumnInt(3))};
}

bool HiveTransaction::HasChildren(KeyId id) {
  Statement q(*state_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
  q.Int(id);
  return q.Step();
}

std::optional<StoredValue> HiveTransaction::Value(KeyId key, const RegistryName& name) {
  Statement q(*state_, "SELECT name, type, data FROM vals WHERE key = ? AND folded = ?");
  q.Int(key).Name(name.folded);
  if (!q.Step()) return std::nullopt;
  return StoredValue{q.ColumnName(0), static_cast<DWORD>(q.ColumnInt(1)), q.ColumnBlob(2)};
}

// Setting "PATH" where "Path" exists replaces type and data, and the name stays "Path". The key's
// write time changes even when the data is the same.
void HiveTransaction::SetValue(KeyId key, const RegistryName& name, DWORD type,
                               const BYTE* data, size_t size) {
  // An existing value keeps its name and its place in the enumeration.
  Statement(*state_,
            "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
            "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data")
      .Int(key)
      .Name(name.text)
      .Name(name.folded)
      .Int(type)
      .Blob(data, size)
      .Run();
  Statement(*state_, "UPDATE keys SET written = ? WHERE id = ?")
      .Int(static_cast<sqlite3_int64>(RegistryNow()))
      .Int(key)
      .Run();
}

bool HiveTransaction::DeleteValue(KeyId key, const RegistryName& name) {
  Statement(*state_, "DELETE FROM vals WHERE key = ? AND folded = ?")
      .Int(key)
      .Name(name.folded)
      .Run();
  // Read before the UPDATE below, which would replace the count. When nothing matched, the write
  // time stays as it was.
  if (sqlite3_changes(state_->db) == 0) return false;
  Statement(*state_, "UPDATE keys SET written = ? WHERE id = ?")
      .Int(static_cast<sqlite3_int64>(RegistryNow()))
      .Int(key)
      .Run();
  return true;
}

// Counts in the same way as ChildAt, by id within the key.
std::optional<StoredValue> HiveTransaction::ValueAt(KeyId key, DWORD index) {
  Statement q(*state_,
              "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
  q.Int(key).Int(index);
  if (!q.Step()) return std::nullopt;
  return StoredValue{q.ColumnName(0), static_cast<DWORD>(q.ColumnInt(1)), q.ColumnBlob(2)};
}

// Removes one key and its values without looking for subkeys; HasChildren tells whether there are
// any, and DeleteTree removes them too.
void HiveTransaction::DeleteKey(KeyId id) {
  std::optional<KeyId> parent;
  {
    // Read first, because the row that names the parent is about to go.
    Statement q(*state_, "SELECT parent FROM keys WHERE id = ?");
    q.Int(id);
    if (q.Step()) parent = q.ColumnInt(0);
  }
  Statement(*state_, "DELETE FROM vals WHERE key = ?").Int(id).Run();
  Statement(*state_, "DELETE FROM keys WHERE id = ?").Int(id).Run();
  if (parent)
    Statement(*state_, "UPDATE keys SET written = ? WHERE id = ?")
        .Int(static_cast<sqlite3_int64>(RegistryNow()))
        .Int(*parent)
        .Run();
}

// Deletes everything below the key, and the key itself if `withKey` is set. With key 1 holding 2
// and 2 holding 3, `sub` is 1, 2, 3 with the key and 2, 3 without it.
void HiveTransaction::DeleteTree(KeyId id, bool withKey) {
  if (withKey) {
    std::optional<KeyId> parent;
    {
      Statement q(*state_, "SELECT parent FROM keys WHERE id = ?");
      q.Int(id);
      if (q.Step()) parent = q.ColumnInt(0);
    }
    // Values go before keys, because the walk finds the subkeys through the `keys` rows that the
    // next statement deletes.
    Statement(*state_,
              "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
              "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
              "DELETE FROM vals WHERE key IN sub")
        .Int(id)
        .Run();
    Statement(*state_,
              "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
              "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
              "DELETE FROM keys WHERE id IN sub")
        .Int(id)
        .Run();
    if (parent)
      Statement(*state_, "UPDATE keys SET written = ? WHERE id = ?")
          .Int(static_cast<sqlite3_int64>(RegistryNow()))
          .Int(*parent)
          .Run();
    return;
  }
  // The key stays but loses its own values, hence the extra test on ?1. Both uses of ?1 share one
  // binding.
  Statement(*state_,
            "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1 UNION ALL "
            "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
            "DELETE FROM vals WHERE key IN sub OR key = ?1")
      .Int(id)
      .Run();
  Statement(*state_,
            "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1 UNION ALL "
            "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
            "DELETE FROM keys WHERE id IN sub")
      .Int(id)
      .Run();
  Statement(*state_, "UPDATE keys SET written = ? WHERE id = ?")
      .Int(static_cast<sqlite3_int64>(RegistryNow()))
      .Int(id)
      .Run();
}

// Gathers counts and longest lengths in three queries; inside a transaction they see the same
// state of the hive. A part whose query finds no row keeps the defaults of StoredKeyInfo.
StoredKeyInfo HiveTransaction::Info(KeyId id) {
  StoredKeyInfo info;
  {
    Statement q(*state_,
                "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(class)), 0) "
                "FROM keys WHERE parent = ?");
    q.Int(id);
    if (q.Step()) {
      info.subKeys = static_cast<DWORD>(q.ColumnInt(0));
      // length() of a blob counts bytes and names take two per unit: "Test" is 8 bytes, reported
      // as 4. The size of value data below stays in bytes.
      info.maxSubKeyName = static_cast<DWORD>(q.ColumnInt(1) / 2);
      info.maxClass = static_cast<DWORD>(q.ColumnInt(2) / 2);
    }
  }
  {
    Statement q(*state_,
                "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0) "
                "FROM vals WHERE key = ?");
    q.Int(id);
    if (q.Step()) {
      info.values = static_cast<DWORD>(q.ColumnInt(0));
      info.maxValueName = static_cast<DWORD>(q.ColumnInt(1) / 2);
      info.maxValueData = static_cast<DWORD>(q.ColumnInt(2));
    }
  }
  {
    Statement q(*state_, "SELECT class, written FROM keys WHERE id = ?");
    q.Int(id);
    if (q.Step()) {
      info.className = q.ColumnName(0);
      info.written = static_cast<ULONGLONG>(q.ColumnInt(1));
    }
  }
  return info;
}

}  // namespace pgr::sys::detail

namespace pgr::sys {

// A null sink turns tracing off. The store is atomic and does not need the registry mutex.
PGR_SYS_API void SetRegistryTraceSink(RegistryTraceSink sink) { detail::g_traceSink.store(sink); }

}  // namespace pgr::sys
