#include "lib/qfm/qfm_open_files.h"

#include "platform/sys/codepage.h"

QfmOpenFileTable::QfmOpenFileTable(QfmPathCompare compare) : compare_(compare) {}

bool QfmOpenFileTable::Same(std::string_view a, std::string_view b) const {
  if (compare_ == QfmPathCompare::kExact) return a == b;
  return pgr::sys::WinCompareNoCaseUtf8(a.data(), a.size(), b.data(), b.size()) == 0;
}

QfmOpenFileTable::Entry* QfmOpenFileTable::Find(std::string_view path) {
  for (Entry& entry : entries_) {
    if (!entry.path.empty() && Same(entry.path, path)) return &entry;
  }
  return nullptr;
}

std::uint32_t QfmOpenFileTable::Reserve(std::string_view path, std::uint8_t mode,
                                        std::uintptr_t owner) {
  if (path.empty() || path.size() >= kPathChars) return kQfmReserveFull;
  const std::lock_guard guard(lock_);
  if (const Entry* entry = Find(path)) {
    if (entry->mode == kQfmOpenModeTemporary) return kQfmReserveHeld;
    if (entry->opened && entry->owner == owner) return kQfmReserveHeld;
    return kQfmReserveBusy;
  }
  for (Entry& entry : entries_) {
    if (!entry.path.empty()) continue;
    entry.path.assign(path);
    entry.owner = owner;
    entry.opened = false;
    entry.mode = mode;
    return kQfmReserved;
  }
  return kQfmReserveFull;
}

bool QfmOpenFileTable::MarkOpened(std::string_view path) {
  const std::lock_guard guard(lock_);
  Entry* entry = Find(path);
  if (!entry) return false;
  entry->opened = true;
  return true;
}

bool QfmOpenFileTable::Release(std::string_view path) {
  const std::lock_guard guard(lock_);
  Entry* entry = Find(path);
  if (!entry) return false;
  *entry = Entry{};
  return true;
}

bool QfmOpenFileTable::SetCompare(QfmPathCompare compare) {
  const std::lock_guard guard(lock_);
  for (const Entry& entry : entries_) {
    if (!entry.path.empty()) return false;
  }
  compare_ = compare;
  return true;
}

std::size_t QfmOpenFileTable::Used() const {
  const std::lock_guard guard(lock_);
  std::size_t used = 0;
  for (const Entry& entry : entries_) used += entry.path.empty() ? 0 : 1;
  return used;
}

QfmOpenFileTable& QfmOpenFiles() {
  static QfmOpenFileTable table(QfmPathCompare::kExact);
  return table;
}
