#pragma once
// The open-files table: which files the transfer sessions of this process are reading or
// writing, so that two sessions never write one file and a source is not sent while another
// session writes it. Entries are held from a session's reservation (the receiver's decision
// or the sender's open) until the file is closed.
//
// The table compares paths by the rule of the file system its paths name. Local POSIX
// paths are case-sensitive, so "a.txt" and "A.TXT" are two files and must not lock each
// other out: the process table compares exactly. A table over a Windows volume (the test
// Host's simulated one) compares without case by the Windows case table.
//
// Thread-safe: every operation takes the table's one lock.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

enum class QfmPathCompare : std::uint8_t { kExact, kNoCase };

// Results of Reserve.
inline constexpr std::uint32_t kQfmReserved = 0;
inline constexpr std::uint32_t kQfmReserveBusy = 1;  // another session has it
// A temporary's entry, or ours and open. For a temporary's own reservation this (like any
// result but kQfmReserved) means another session writes a file of that name: take another
// name; deleting "the old temporary" would destroy that session's file.
inline constexpr std::uint32_t kQfmReserveHeld = 2;
inline constexpr std::uint32_t kQfmReserveFull = 3;  // no free entry, or a path that cannot be kept

// Reservation modes: 0 a file being sent or received, 1 a delta temporary.
inline constexpr std::uint8_t kQfmOpenModeFile = 0;
inline constexpr std::uint8_t kQfmOpenModeTemporary = 1;

class QfmOpenFileTable {
 public:
  static constexpr std::size_t kEntries = 100;
  static constexpr std::size_t kPathChars = 560;  // with the terminator

  explicit QfmOpenFileTable(QfmPathCompare compare = QfmPathCompare::kExact);
  QfmOpenFileTable(const QfmOpenFileTable&) = delete;
  QfmOpenFileTable& operator=(const QfmOpenFileTable&) = delete;

  // An empty path, or one longer than the entry holds, cannot be reserved (kQfmReserveFull):
  // cutting it would let two files share an entry.
  std::uint32_t Reserve(std::string_view path, std::uint8_t mode, std::uintptr_t owner);
  // False when the path has no entry.
  bool MarkOpened(std::string_view path);
  // Frees the path's entry; false when it has none.
  bool Release(std::string_view path);

  // The comparison can change only while the table is empty (false otherwise).
  bool SetCompare(QfmPathCompare compare);
  std::size_t Used() const;

 private:
  struct Entry {
    std::string path;  // empty: free
    std::uintptr_t owner = 0;
    bool opened = false;
    std::uint8_t mode = 0;
  };
  Entry* Find(std::string_view path);
  bool Same(std::string_view a, std::string_view b) const;

  mutable std::mutex lock_;
  QfmPathCompare compare_;
  Entry entries_[kEntries];
};

// The process's table, shared by all its transfer sessions (exact comparison: local paths).
QfmOpenFileTable& QfmOpenFiles();
