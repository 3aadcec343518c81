// The delta receiver on a hostile sender's events: whatever indexes, counts and literal
// lengths arrive, it reads only inside its base and writes no more than the announced size.
// The sender on a hostile receiver's signature batches: its table and scan stay inside their
// buffers and account for every byte of the file. And both ends together on whatever bytes
// come: the rebuilt file is the sender's.
//
// Input: bytes 0-1 the base size (at most 65535), 2-5 the announced size, byte 6 selects
// how the remaining bytes are read (modulo 3): 0 as events (a kind byte, then its fields);
// 1 as signature batches (block size, pair count, pairs) followed by the file to scan; 2 as
// a file whose first bytes, cut and changed by the next bytes, are the base.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/qfm/qfm_delta.h"
#include "lib/qfm/qfm_delta_testing.h"

namespace {

class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t Word() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return value;
  }
  QfmDeltaBytes Take(std::size_t length) {
    const std::size_t left = size_ - std::min(at_, size_);
    length = std::min(length, left);
    QfmDeltaBytes bytes(data_ + at_, data_ + at_ + length);
    at_ += length;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

QfmDeltaEvent ReadEvent(Cursor* in, std::uint64_t blocks) {
  QfmDeltaEvent event;
  // The values a sender can put in the index and count words: small ones, ones at the
  // base's edge, ones at the word's end, any.
  const auto word = [in, blocks]() -> std::uint32_t {
    switch (in->Byte() & 3) {
      case 0: return in->Byte() % 2;
      case 1: return static_cast<std::uint32_t>(blocks + in->Byte() % 3 - 1);
      case 2: return 0xFFFFFFFF - in->Byte() % 4;
      default: return in->Word();
    }
  };
  switch (in->Byte() % 5) {
    case 0:
      event.kind = QfmDeltaKind::kLiteral;
      event.literal = in->Take(in->Byte() * 32u);
      break;
    case 1:
      event.kind = QfmDeltaKind::kBlock;
      event.index = word();
      break;
    case 2:
      event.kind = QfmDeltaKind::kRun;
      event.index = word();
      event.count = word();
      break;
    case 3:
      event.kind = QfmDeltaKind::kChecksum;
      event.checksum = in->Word();
      break;
    default:
      event.kind = QfmDeltaKind::kEnd;
      event.checksum = in->Word();
      break;
  }
  return event;
}

void HostileEvents(std::uint64_t baseSize, std::uint64_t announced, Cursor* in) {
  const QfmDeltaBytes base(baseSize, 0x33);
  QfmDeltaMemoryFiles files(base);
  QfmDeltaRebuilder rebuilder(baseSize, announced);
  bool ended = false;
  const std::uint64_t blocks = (baseSize + kQfmDeltaBlock - 1) / kQfmDeltaBlock;
  while (!in->Empty()) {
    const QfmDeltaEvent event = ReadEvent(in, blocks);
    const std::uint64_t before = rebuilder.written();
    const QfmDeltaResult result = rebuilder.Apply(event, &files);
    FUZZ_CHECK(files.readsOutside == 0);
    FUZZ_CHECK(files.written.size() == rebuilder.written() && rebuilder.written() <= announced);
    if (result == QfmDeltaResult::kContinue && event.kind == QfmDeltaKind::kBlock) {
      FUZZ_CHECK(event.index < blocks);
    }
    if (result == QfmDeltaResult::kContinue && event.kind == QfmDeltaKind::kRun) {
      FUZZ_CHECK(event.count > 0 && std::uint64_t{event.index} + event.count <= blocks);
    }
    if (result == QfmDeltaResult::kUnchanged) {
      FUZZ_CHECK(before == 0 && baseSize == announced && event.index == 0);
    }
    if (ended) FUZZ_CHECK(result == QfmDeltaResult::kIgnored);
    if (result == QfmDeltaResult::kComplete) FUZZ_CHECK(rebuilder.written() == announced);
    ended = ended || result != QfmDeltaResult::kContinue;
  }
}

void HostileSignatures(std::uint64_t targetSize, Cursor* in) {
  QfmSignatureTable table(targetSize);
  for (int batches = in->Byte() % 8; batches > 0; --batches) {
    const std::uint32_t blockSize = in->Byte() & 1 ? 4096 : in->Word() & 0x1FFF;
    std::vector<QfmBlockSignature> pairs(in->Byte() * 3u);
    for (QfmBlockSignature& pair : pairs) {
      pair.checksum = in->Byte() & 1 ? in->Word() : in->Byte();
      pair.sample = in->Byte() & 1 ? in->Word() : 0x20202020;
    }
    table.Insert(blockSize, pairs.data(), pairs.size());
  }
  const QfmDeltaBytes file = in->Take(20000);
  const QfmDeltaScanForTest scan = QfmDeltaScanFileForTest(&table, file);
  const std::vector<QfmDeltaEvent>& events = scan.events;
  FUZZ_CHECK(scan.scanned == file.size());
  FUZZ_CHECK(!events.empty() && events.back().kind == QfmDeltaKind::kEnd);
  std::uint64_t literal = 0;
  for (const QfmDeltaEvent& event : events) {
    FUZZ_CHECK(event.literal.size() <= kQfmDeltaLiteralMax);
    literal += event.literal.size();
  }
  FUZZ_CHECK(literal == scan.literal);
  FUZZ_CHECK(literal <= file.size());
}

// The file is the input repeated to a length of its own; the base is the file with a
// stretch cut out and a few bytes changed, so blocks match at shifted places.
void RoundTrip(std::uint64_t fileSize, Cursor* in) {
  const std::size_t cutAt = in->Byte() * 97u;
  const std::size_t cut = in->Byte() * 13u;
  const std::uint8_t change = in->Byte();
  const QfmDeltaBytes seed = in->Take(4096);
  QfmDeltaBytes file(seed.empty() ? 0 : fileSize);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = seed[i % seed.size()] ^ (i / 5000);
  QfmDeltaBytes base = file;
  if (cutAt < base.size()) {
    base.erase(base.begin() + cutAt, base.begin() + std::min(base.size(), cutAt + cut));
  }
  for (std::size_t i = change; i < base.size(); i += 1000 + change * 7) base[i] ^= 0x5A;

  QfmSignatureTable table(base.size());
  const std::vector<QfmDeltaEvent> events = QfmDeltaScanFileForTest(&table, file, &base).events;

  // Blocks are known by a 32-bit checksum and four sampled bytes only: inputs made to
  // collide match a block that differs, which the format cannot tell. Such a run proves
  // nothing about the code; leave it.
  std::uint64_t at = 0;
  for (const QfmDeltaEvent& event : events) {
    if (event.kind == QfmDeltaKind::kLiteral) at += event.literal.size();
    if (event.kind != QfmDeltaKind::kBlock && event.kind != QfmDeltaKind::kRun) continue;
    const std::uint64_t count = event.kind == QfmDeltaKind::kRun ? event.count : 1;
    for (std::uint64_t block = event.index; block < event.index + count; ++block) {
      const std::uint64_t offset = block * kQfmDeltaBlock;
      FUZZ_CHECK(offset < base.size());
      const std::size_t length = std::min<std::uint64_t>(kQfmDeltaBlock, base.size() - offset);
      FUZZ_CHECK(at + length <= file.size());
      if (std::memcmp(base.data() + offset, file.data() + at, length) != 0) return;
      at += length;
    }
  }
  FUZZ_CHECK(at == file.size());

  const QfmDeltaRebuildForTest rebuild = QfmDeltaRebuildFileForTest(base, file.size(), events);
  FUZZ_CHECK(rebuild.readsOutside == 0);
  if (rebuild.result == QfmDeltaResult::kUnchanged) {
    FUZZ_CHECK(base == file);
  } else {
    FUZZ_CHECK(rebuild.result == QfmDeltaResult::kComplete);
    FUZZ_CHECK(rebuild.rebuilt == file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const std::uint64_t baseSize = data[0] | data[1] << 8;
  // Byte 6's bit 3 announces the base's own size, where the unchanged answer is in reach.
  const std::uint64_t announced = data[6] & 8 ? baseSize
                                              : static_cast<std::uint64_t>(data[2]) | data[3] << 8 |
                                                    data[4] << 16 |
                                                    static_cast<std::uint64_t>(data[5]) << 24;
  Cursor in(data + 7, size - 7);
  switch (data[6] % 3) {
    case 0: HostileEvents(baseSize, announced, &in); break;
    case 1: HostileSignatures(baseSize * 64, &in); break;
    default: RoundTrip(baseSize, &in); break;
  }
  return 0;
}
