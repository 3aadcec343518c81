#include "lib/kx/kx_xml_names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/kx/kx_xml_model.h"

namespace {

// Lists are scanned at most this far: a list that lacks its closing empty name must not
// send a look-up through unrelated memory.
constexpr std::size_t kScanLimit = 0x40000;

}  // namespace

const char* KxXmlNameAt(const char* list, std::int32_t position) {
  if (!list) return nullptr;
  std::size_t scanned = 0;
  const char* name = list;
  for (std::int32_t k = 1; k < position; ++k) {
    if (!*name) return nullptr;
    const std::size_t length = std::strlen(name);
    scanned += length + 1;
    if (scanned > kScanLimit) return nullptr;
    name += length + 1;
  }
  return *name ? name : nullptr;
}

std::int32_t KxXmlNameFirstPosition(const char* list, const char* word, std::size_t length) {
  if (!list || !word) return 0;
  std::size_t scanned = 0;
  std::int32_t position = 1;
  for (const char* name = list; *name; ++position) {
    const std::size_t nameLength = std::strlen(name);
    if (nameLength == length && std::memcmp(name, word, length) == 0) return position;
    scanned += nameLength + 1;
    if (scanned > kScanLimit) return 0;
    name += nameLength + 1;
  }
  return 0;
}

KxXmlNameTable::~KxXmlNameTable() { Clear(); }

void KxXmlNameTable::Clear() {
  std::free(entries_);
  entries_ = nullptr;
  count_ = 0;
}

bool KxXmlNameTable::Build(const char* list) {
  Clear();
  if (!list) return true;
  std::uint32_t count = 0;
  std::size_t scanned = 0;
  for (const char* name = list; *name; ++count) {
    const std::size_t length = std::strlen(name);
    scanned += length + 1;
    if (scanned > kScanLimit) break;
    name += length + 1;
  }
  if (count == 0) return true;
  auto* entries = static_cast<Entry*>(std::malloc(count * sizeof(Entry)));
  if (!entries) return false;
  const char* name = list;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t length = std::strlen(name);
    entries[i] = Entry{name, static_cast<std::uint32_t>(length),
                       static_cast<std::uint16_t>(i + 1), i};
    name += length + 1;
  }
  // By name, and among equal names by position, so a look-up takes the last of a run.
  std::sort(entries, entries + count, [](const Entry& a, const Entry& b) {
    const std::size_t n = std::min(a.length, b.length);
    const int order = std::memcmp(a.name, b.name, n);
    if (order != 0) return order < 0;
    if (a.length != b.length) return a.length < b.length;
    return a.position < b.position;
  });
  entries_ = entries;
  count_ = count;
  return true;
}

namespace {

int CompareEntryName(const char* name, std::uint32_t nameLength, const char* word,
                     std::size_t length) {
  const std::size_t common = std::min<std::size_t>(nameLength, length);
  const int order = std::memcmp(name, word, common);
  if (order != 0) return order;
  return nameLength < length ? -1 : (nameLength > length ? 1 : 0);
}

}  // namespace

std::uint32_t KxXmlNameTable::FindEnd(const char* word, std::size_t length) const {
  if (!word || count_ == 0) return 0;
  // The last entry whose name is not above the word.
  std::uint32_t low = 0;
  std::uint32_t high = count_;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (CompareEntryName(entries_[middle].name, entries_[middle].length, word, length) <= 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == 0) return 0;
  const Entry& entry = entries_[low - 1];
  return CompareEntryName(entry.name, entry.length, word, length) == 0 ? low : 0;
}

std::int32_t KxXmlNameTable::Lookup(const char* word, std::size_t length) const {
  const std::uint32_t end = FindEnd(word, length);
  return end ? entries_[end - 1].number : -1;
}

std::int32_t KxXmlNameTable::LookupAttribute(const char* word, std::size_t length,
                                             const KxXmlTagSyntax* tag) const {
  const std::uint32_t end = FindEnd(word, length);
  if (end == 0) return -1;
  // Equal names lie together, by position: from the last back to the first.
  for (std::uint32_t i = end; tag && i > 0; --i) {
    const Entry& entry = entries_[i - 1];
    if (CompareEntryName(entry.name, entry.length, word, length) != 0) break;
    if (tag->FindNumberAttributeSyntax(entry.number) ||
        tag->FindStringAttributeSyntax(entry.number)) {
      return entry.number;
    }
  }
  return entries_[end - 1].number;
}
