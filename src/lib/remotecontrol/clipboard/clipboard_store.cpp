/*
 * Turns a list of clipboard entries into a byte stream and back, and decides which formats may be
 * collected or put. Read walks the entries with a cursor, building one header at a time; Write
 * gathers a header across calls, opens an entry for it and then appends data to that last entry.
 * Both can stop at any byte and go on in the next call, so their progress lives in members. The
 * two directions keep separate state but share the entry list and its total.
 */
#include "lib/remotecontrol/clipboard/clipboard_store.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "lib/base/kx_wire_le.h"
#include "lib/remotecontrol/remotecontrol_testing.h"

namespace {

std::atomic<std::size_t> gLiveStores{0};

constexpr WORD kText = 1, kSylk = 4, kDif = 5, kTiff = 6, kOemText = 7, kDib = 8, kRiff = 11,
               kWave = 12, kUnicodeText = 13;

// Registered names are one format whatever their case.
bool SameName(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // The casts matter: tolower is undefined for a negative char, which a name byte above 127 can
    // be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

KxClipboardStore::Live::Live() { ++gLiveStores; }
// A copied or moved store is one more live object, and Live has no move constructor, so both come
// through here. Assignment leaves the count alone, as no store begins or ends.
KxClipboardStore::Live::Live(const Live&) { ++gLiveStores; }
KxClipboardStore::Live::~Live() { --gLiveStores; }

std::size_t KxClipboardStoresLiveForTest() { return gLiveStores.load(); }

// Neither list contains the other: SYLK, DIF and RIFF pass only here, OEM text (7) only for
// putting. A named key passes whatever its name.
bool KxClipboardFormatAccepted(const KxClipboardKey& key) {
  if (key.Named()) return true;
  switch (key.number) {
    case kText: case kSylk: case kDif: case kTiff: case kDib: case kRiff: case kWave:
    case kUnicodeText:
      return true;
    default:
      return false;
  }
}

bool KxClipboardFormatAcceptedForPut(const KxClipboardKey& key) {
  if (key.Named()) return SameName(key.name, kKxClipboardHtml) || SameName(key.name, kKxClipboardRtf);
  switch (key.number) {
    case kText: case kTiff: case kOemText: case kDib: case kWave: case kUnicodeText:
      return true;
    default:
      return false;
  }
}

// A limit above the cap is cut to it; a limit of 0 leaves room for entries without data only.
KxClipboardStore::KxClipboardStore(std::uint32_t limit) : limit_(std::min(limit, kKxClipboardCap)) {}

// The limit is not consulted and accepted_ stays as it is, so entries added here do not use up
// what Write may take.
std::size_t KxClipboardStore::Add(KxClipboardKey key, std::vector<BYTE> data) {
  total_ += data.size();
  entries_.push_back(KxClipboardEntry{std::move(key), std::move(data)});
  return entries_.size() - 1;
}

std::vector<KxClipboardEntry> KxClipboardStore::TakeEntries() {
  std::vector<KxClipboardEntry> out = std::move(entries_);
  entries_.clear();
  total_ = 0;
  // The read cursor pointed into the list just given away, so Read has to start again at entry 0
  // with a new header.
  readIndex_ = 0;
  readHeaderBuilt_ = false;
  return out;
}

// Format 1 with the data "abc" makes 10 bytes: 00, 01 00, 03 00 00 00, then abc. With a length of
// 8 the first call gives the header and "a", the second gives "bc" with a count of 2, the third a
// count of 0.
bool KxClipboardStore::Read(BYTE* buffer, DWORD length, DWORD* count) {
  if (count != nullptr) *count = 0;
  if (buffer == nullptr && length != 0) return false;
  DWORD out = 0;
  while (out < length && readIndex_ < entries_.size()) {
    const KxClipboardEntry& entry = entries_[readIndex_];
    if (!readHeaderBuilt_) {
      // A size the 32-bit field cannot say, or a name longer than its length byte, cannot
      // travel; the stream stops rather than send a header that lies.
      if (entry.data.size() > 0xFFFFFFFFu || entry.key.name.size() > kKxClipboardNameMax) return false;
      std::size_t n = 0;
      const std::size_t nameLength = entry.key.name.size();
      readHeader_[n++] = static_cast<BYTE>(nameLength);
      if (nameLength > 0) {
        std::memcpy(readHeader_ + n, entry.key.name.data(), nameLength);
        n += nameLength;
      } else {
        KxStoreLe16(readHeader_ + n, entry.key.number);
        n += 2;
      }
      KxStoreLe32(readHeader_ + n, static_cast<std::uint32_t>(entry.data.size()));
      n += 4;
      readHeaderLength_ = n;
      readHeaderOut_ = 0;
      readDataOut_ = 0;
      readHeaderBuilt_ = true;
    }
    if (readHeaderOut_ < readHeaderLength_) {
      const std::size_t part = std::min<std::size_t>(readHeaderLength_ - readHeaderOut_, length - out);
      std::memcpy(buffer + out, readHeader_ + readHeaderOut_, part);
      readHeaderOut_ += part;
      out += static_cast<DWORD>(part);
      continue;
    }
    if (readDataOut_ < entry.data.size()) {
      const std::size_t part =
          static_cast<std::size_t>(std::min<std::uint64_t>(entry.data.size() - readDataOut_, length - out));
      std::memcpy(buffer + out, entry.data.data() + readDataOut_, part);
      readDataOut_ += part;
      out += static_cast<DWORD>(part);
      continue;
    }
    // Reached when header and data are both out and the buffer still has room, which for an entry
    // without data is right after its header.
    ++readIndex_;
    readHeaderBuilt_ = false;
  }
  // An entry whose data is all out is finished at once, so the next call starts clean.
  while (readIndex_ < entries_.size() && readHeaderBuilt_ && readHeaderOut_ == readHeaderLength_ &&
         readDataOut_ == entries_[readIndex_].data.size()) {
    ++readIndex_;
    readHeaderBuilt_ = false;
  }
  if (count != nullptr) *count = out;
  return true;
}

bool KxClipboardStore::Write(const BYTE* data, DWORD length) {
  if (failed_) return false;
  if (data == nullptr && length != 0) return false;
  DWORD at = 0;
  while (at < length) {
    // Data comes before header parsing: while an entry is filling, the next byte belongs to it,
    // even at the start of a call.
    if (filling_) {
      const DWORD part = std::min(dataLeft_, length - at);
      std::vector<BYTE>& bytes = entries_.back().data;
      bytes.insert(bytes.end(), data + at, data + at + part);
      total_ += part;
      dataLeft_ -= part;
      at += part;
      if (dataLeft_ == 0) filling_ = false;
      continue;
    }
    // The first byte settles the header's length: 1 + 2 + 4 = 7 for a number, 1 + n + 4 for a
    // name, so 16 for "HTML Format" with its 11 letters. The longest, 255 + 5 = 260, just fills
    // writeHeader_.
    if (headerGot_ == 0) headerNeed_ = data[at] == 0 ? 7 : static_cast<std::size_t>(data[at]) + 5;
    const std::size_t part = std::min<std::size_t>(headerNeed_ - headerGot_, length - at);
    std::memcpy(writeHeader_ + headerGot_, data + at, part);
    headerGot_ += part;
    at += static_cast<DWORD>(part);
    // The input ran out inside the header; the part kept in writeHeader_ is continued by the next
    // call.
    if (headerGot_ < headerNeed_) break;
    headerGot_ = 0;
    KxClipboardKey key;
    const std::size_t nameLength = writeHeader_[0];
    if (nameLength == 0) {
      key.number = KxLoadLe16(writeHeader_ + 1);
    } else {
      key.name.assign(reinterpret_cast<const char*>(writeHeader_ + 1), nameLength);
    }
    const std::uint32_t size = KxLoadLe32(writeHeader_ + headerNeed_ - 4);
    // Subtracting from the limit avoids a sum that could wrap. With a limit of 100 and 80
    // accepted, a size of 20 passes and 21 fails. Announced sizes are counted here, before their
    // data arrives.
    if (size > limit_ - std::min<std::uint64_t>(accepted_, limit_) || entries_.size() >= kKxClipboardEntriesMax) {
      failed_ = true;
      return false;
    }
    accepted_ += size;
    entries_.push_back(KxClipboardEntry{std::move(key), {}});
    // An entry without data is whole once its header is in. Marking it as filling would make
    // Complete() false for a stream that ends with it.
    if (size > 0) {
      filling_ = true;
      dataLeft_ = size;
    }
  }
  return true;
}
