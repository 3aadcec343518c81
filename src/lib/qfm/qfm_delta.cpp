#include "lib/qfm/qfm_delta.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lib/base/q3hlp_adler32.h"

namespace {

constexpr std::uint32_t kModulus = 65521;
// 65521 x 4097 - 14: keeps the rolled high sum positive in 32 bits and takes off the start
// value's 14 that the low sum carries once more than the window's bytes.
constexpr std::uint32_t kRollBias = 268439523;
constexpr std::uint8_t kSampleBlank = 0x20;
constexpr std::size_t kSampleOffsets[4] = {0, 63, 2094, 4016};

constexpr std::uint32_t kTablePrimes[] = {373,   751,   1499,  3001,   6007,  12007,
                                          24007, 48017, 96017, 192007, 384017};
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

}  // namespace

std::uint32_t QfmRollingChecksum(std::uint32_t sum, std::uint8_t outByte, std::uint8_t inByte) {
  const std::uint32_t a = sum & 0xFFFF;
  const std::uint32_t b = sum >> 16;
  const std::uint32_t s = a + inByte + kModulus - outByte;
  const std::uint32_t low = s % kModulus;
  const std::uint32_t high = (b + s + kRollBias - kQfmDeltaBlock * outByte) % kModulus;
  return high << 16 | low;
}

// ---- histogram ----

void QfmHistogram::Clear() { std::fill(std::begin(counts), std::end(counts), 0u); }

namespace {

// Below this the lanes' clearing and folding cost more than they save.
constexpr std::size_t kHistogramLaneMinimum = 256;

void CountBytes(std::uint32_t* counts, const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) ++counts[bytes[i]];
}

}  // namespace

void QfmHistogram::Add(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (length < kHistogramLaneMinimum) {
    CountBytes(counts, bytes, length);
    return;
  }
  // One table is a chain of increments through memory wherever bytes repeat (a run of one
  // value waits on its own store each byte); four tables, each taking every fourth byte,
  // keep four chains going. The lanes wrap at 2^32 as the counts do, so their sum is the
  // same count modulo 2^32 whatever the length.
  std::uint32_t lanes[4][256] = {};
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    ++lanes[0][word & 0xFF];
    ++lanes[1][(word >> 8) & 0xFF];
    ++lanes[2][(word >> 16) & 0xFF];
    ++lanes[3][(word >> 24) & 0xFF];
    ++lanes[0][(word >> 32) & 0xFF];
    ++lanes[1][(word >> 40) & 0xFF];
    ++lanes[2][(word >> 48) & 0xFF];
    ++lanes[3][word >> 56];
  }
  CountBytes(lanes[0], bytes + i, length - i);
  for (std::size_t value = 0; value < 256; ++value) {
    counts[value] += lanes[0][value] + lanes[1][value] + lanes[2][value] + lanes[3][value];
  }
}

std::uint32_t QfmHistogram::Checksum() const {
  // The table in memory is already the little-endian bytes the checksum is over.
  if constexpr (std::endian::native == std::endian::little) {
    return Q3HlpAdler32(kQfmChecksumStart, counts, sizeof counts);
  }
  std::uint8_t table[sizeof counts];
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint32_t count = counts[i];
    table[i * 4] = static_cast<std::uint8_t>(count);
    table[i * 4 + 1] = static_cast<std::uint8_t>(count >> 8);
    table[i * 4 + 2] = static_cast<std::uint8_t>(count >> 16);
    table[i * 4 + 3] = static_cast<std::uint8_t>(count >> 24);
  }
  return Q3HlpAdler32(kQfmChecksumStart, table, sizeof table);
}

// ---- signatures ----

std::uint32_t QfmBlockChecksum(const std::uint8_t* block, std::size_t length) {
  return Q3HlpAdler32(kQfmChecksumStart, block,
                      static_cast<std::uint16_t>(std::min<std::size_t>(length, kQfmDeltaBlock)));
}

std::uint32_t QfmBlockSample(const std::uint8_t* block, std::size_t length) {
  std::uint32_t sample = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t offset = kSampleOffsets[i];
    const std::uint8_t byte = offset < length ? block[offset] : kSampleBlank;
    sample |= static_cast<std::uint32_t>(byte) << (8 * i);
  }
  return sample;
}

QfmBlockSignature QfmSignBlock(const std::uint8_t* block, std::size_t length) {
  return {QfmBlockChecksum(block, length), QfmBlockSample(block, length)};
}

bool QfmSignBatch(const std::uint8_t* data, std::size_t length, QfmSignatureBatch* batch) {
  batch->pairs.clear();
  batch->blockSize = kQfmDeltaBlock;
  length = std::min<std::size_t>(length, std::size_t{kQfmDeltaBatchBlocks} * kQfmDeltaBlock);
  if (length == 0) return false;
  for (std::size_t offset = 0; offset < length; offset += kQfmDeltaBlock) {
    const std::size_t blockLength = std::min<std::size_t>(kQfmDeltaBlock, length - offset);
    batch->pairs.push_back(QfmSignBlock(data + offset, blockLength));
    batch->blockSize = static_cast<std::uint32_t>(blockLength);
  }
  return true;
}

// ---- the receiver's grant ----

bool QfmGrantDelta(const QfmDeltaGrantInputs& inputs) {
  constexpr std::uint64_t kSourceLimit = 0x30000000;
  return inputs.asked && inputs.code == 0 && inputs.firstBatchBlocks > 0 &&
         inputs.sourceSize >= kQfmDeltaBlock && inputs.sourceSize < kSourceLimit &&
         inputs.targetSize / kQfmDeltaBlock <= inputs.sourceSize && inputs.temporaryReady;
}

bool QfmDeltaSpaceSuffices(std::uint64_t sourceSize, std::uint32_t sectorsPerCluster,
                           std::uint32_t bytesPerSector, std::uint64_t freeClusters) {
  if (sectorsPerCluster == 0 || bytesPerSector == 0) return true;
  // Wide enough that no source size wraps the need to a small one.
  const unsigned __int128 clusters =
      (static_cast<unsigned __int128>(sourceSize / bytesPerSector / sectorsPerCluster) + 1) * 120 /
      100;
  return freeClusters >= clusters;
}

// ---- the sender's table ----

QfmSignatureTable::QfmSignatureTable(std::uint64_t targetSize) : targetSize_(targetSize) {
  const std::uint32_t key = (static_cast<std::uint32_t>(targetSize) & 0x7FFFFFFF) / 2048;
  prime_ = kTablePrimes[std::size(kTablePrimes) - 1];
  for (const std::uint32_t prime : kTablePrimes) {
    if (prime > key) {
      prime_ = prime;
      break;
    }
  }
  entries_.resize(std::size_t{prime_} * 120 / 100);
  entries_[prime_].index = prime_ + 1;  // the next free overflow entry
}

void QfmSignatureTable::Insert(std::uint32_t blockSize, const QfmBlockSignature* pairs,
                               std::size_t count) {
  covered_ += static_cast<std::uint64_t>(count) * kQfmDeltaBlock;
  if (count > 0 && blockSize != kQfmDeltaBlock) {
    --count;
    short_.present = blockSize > 0 && blockSize < kQfmDeltaBlock;
    short_.index = static_cast<std::uint32_t>(targetSize_ / kQfmDeltaBlock);
    short_.length = blockSize;
    short_.signature = pairs[count];
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t index = nextIndex_++;
    if (full_ || index >= kNoEntry) continue;
    const QfmBlockSignature& pair = pairs[i];
    std::uint32_t at = pair.checksum % prime_;
    if (entries_[at].index != kNoEntry) {
      bool known = false;
      for (std::uint32_t link = at; link != kNoEntry; link = entries_[link].next) {
        known = entries_[link].checksum == pair.checksum && entries_[link].sample == pair.sample;
        if (known) break;
        at = link;
      }
      if (known) continue;
      const std::uint32_t free = entries_[prime_].index;
      if (free >= entries_.size()) {
        full_ = true;
        continue;
      }
      entries_[prime_].index = free + 1;
      entries_[at].next = free;
      at = free;
    }
    entries_[at] = {static_cast<std::uint32_t>(index), pair.checksum, pair.sample, kNoEntry};
    if (++used_ > prime_ / 2) full_ = true;
  }
}

std::int64_t QfmSignatureTable::Find(QfmBlockSignature signature, std::int64_t preferred) const {
  std::uint32_t at = signature.checksum % prime_;
  if (entries_[at].index == kNoEntry) return -1;
  std::int64_t first = -1;
  for (; at != kNoEntry; at = entries_[at].next) {
    const Entry& entry = entries_[at];
    if (entry.checksum != signature.checksum || entry.sample != signature.sample) continue;
    if (entry.index == preferred) return preferred;
    if (first < 0) first = entry.index;
  }
  return first;
}

bool QfmSignatureTable::HasChecksum(std::uint32_t checksum) const {
  std::uint32_t at = checksum % prime_;
  if (entries_[at].index == kNoEntry) return false;
  for (; at != kNoEntry; at = entries_[at].next) {
    if (entries_[at].checksum == checksum) return true;
  }
  return false;
}

// ---- the sender's scan ----

QfmDeltaScanner::QfmDeltaScanner(const QfmSignatureTable* table) : table_(table) {}

bool QfmDeltaScanner::ReadyToScan(std::uint64_t covered) const {
  if (covered == ~0ull) return true;
  const std::uint64_t expected =
      expected_ < 0 ? 0 : static_cast<std::uint64_t>(expected_) * kQfmDeltaBlock;
  return covered >= std::max(scanned_, expected) + kQfmDeltaWindow;
}

void QfmDeltaScanner::Compact() {
  if (position_ == 0) return;
  std::memmove(window_, window_ + position_, fill_ - position_);
  fill_ -= position_;
  position_ = 0;
}

void QfmDeltaScanner::Refill(const std::uint8_t* data, std::size_t length) {
  Compact();
  length = std::min(length, Room());
  if (length == 0) return;  // an empty file may come as no buffer at all
  std::memcpy(window_ + fill_, data, length);
  fill_ += length;
  scanned_ += length;
}

std::int64_t QfmDeltaScanner::Lookup(std::size_t position, std::uint32_t checksum) const {
  if (!table_->HasChecksum(checksum)) return -1;
  const QfmBlockSignature signature{checksum, QfmBlockSample(window_ + position, kQfmDeltaBlock)};
  return table_->Find(signature, expected_);
}

void QfmDeltaScanner::Consume(std::size_t length) {
  histogram_.Add(window_ + position_, length);
  position_ += length;
}

bool QfmDeltaScanner::ExtendsRun(std::int64_t index) const {
  if (runFirst_ < 0) return true;
  return runCount_ < 0xFFFFFFFF && index == runFirst_ + runCount_;
}

void QfmDeltaScanner::TakeMatch(std::int64_t index) {
  if (runFirst_ < 0) {
    runFirst_ = index;
    runCount_ = 0;
  }
  ++runCount_;
  expected_ = index + 1;
  Consume(kQfmDeltaBlock);
}

void QfmDeltaScanner::PutRun(std::vector<QfmDeltaEvent>* out) {
  if (runFirst_ < 0) return;
  QfmDeltaEvent event;
  event.kind = QfmDeltaKind::kRun;
  event.index = static_cast<std::uint32_t>(runFirst_);
  event.count = runCount_;
  out->push_back(std::move(event));
  runFirst_ = -1;
  runCount_ = 0;
}

void QfmDeltaScanner::PutLiteral(std::size_t from, std::size_t to,
                                 std::vector<QfmDeltaEvent>* out) {
  while (from < to) {
    const std::size_t length = std::min(to - from, kQfmDeltaLiteralMax);
    QfmDeltaEvent event;
    event.kind = QfmDeltaKind::kLiteral;
    event.literal.assign(window_ + from, window_ + from + length);
    out->push_back(std::move(event));
    Consume(length);
    literalBytes_ += length;
    from += length;
  }
}

void QfmDeltaScanner::PutChecksum(std::vector<QfmDeltaEvent>* out) {
  QfmDeltaEvent event;
  event.kind = QfmDeltaKind::kChecksum;
  event.checksum = histogram_.Checksum();
  out->push_back(std::move(event));
}

bool QfmDeltaScanner::Scan(std::vector<QfmDeltaEvent>* out) {
  while (fill_ - position_ >= kQfmDeltaBlock) {
    const std::size_t last = fill_ - kQfmDeltaBlock;
    std::size_t at = position_;
    std::uint32_t sum = QfmBlockChecksum(window_ + at, kQfmDeltaBlock);
    std::int64_t index = Lookup(at, sum);
    while (index < 0 && at < last) {
      sum = QfmRollingChecksum(sum, window_[at], window_[at + kQfmDeltaBlock]);
      ++at;
      index = Lookup(at, sum);
    }
    if (index >= 0 && at == position_ && ExtendsRun(index)) {
      // Scanning goes on behind the block; the run goes out when something ends it.
      TakeMatch(index);
      continue;
    }
    const bool hadRun = runFirst_ >= 0;
    PutRun(out);
    if (index < 0) {
      // The last whole-block position stays for the next refill to look at again.
      PutLiteral(position_, last, out);
      if (hadRun) PutChecksum(out);
      Compact();
      return false;
    }
    PutLiteral(position_, at, out);
    QfmDeltaEvent single;
    single.kind = QfmDeltaKind::kBlock;
    single.index = static_cast<std::uint32_t>(index);
    out->push_back(std::move(single));
    expected_ = index + 1;
    Consume(kQfmDeltaBlock);
    PutChecksum(out);
    Compact();
    return true;
  }
  Compact();
  return false;
}

void QfmDeltaScanner::Finish(std::vector<QfmDeltaEvent>* out) {
  while (Scan(out)) {
  }
  // What remains was looked at without a match (4096 bytes) or is the file's short tail.
  const std::size_t tail = fill_ - position_;
  const QfmSignatureTable::ShortBlock& last = table_->shortBlock();
  const bool tailMatches = tail > 0 && tail < kQfmDeltaBlock && last.present &&
                           last.length == tail &&
                           last.signature == QfmSignBlock(window_ + position_, tail);
  const bool hadRun = runFirst_ >= 0;
  if (tailMatches && ExtendsRun(last.index) && hadRun) {
    ++runCount_;
    Consume(tail);
    PutRun(out);
    PutChecksum(out);
  } else if (tailMatches) {
    PutRun(out);
    QfmDeltaEvent single;
    single.kind = QfmDeltaKind::kBlock;
    single.index = last.index;
    out->push_back(std::move(single));
    Consume(tail);
    PutChecksum(out);
  } else {
    PutRun(out);
    PutLiteral(position_, fill_, out);
    if (hadRun) PutChecksum(out);
  }
  Compact();
  QfmDeltaEvent end;
  end.kind = QfmDeltaKind::kEnd;
  end.checksum = histogram_.Checksum();
  out->push_back(std::move(end));
}

// ---- the receiver's rebuilding ----

QfmDeltaRebuilder::QfmDeltaRebuilder(std::uint64_t baseSize, std::uint64_t sourceSize)
    : baseSize_(baseSize), sourceSize_(sourceSize) {}

QfmDeltaResult QfmDeltaRebuilder::End(QfmDeltaResult result) {
  ended_ = true;
  return result;
}

QfmDeltaResult QfmDeltaRebuilder::Copy(std::uint64_t first, std::uint64_t count,
                                       QfmDeltaFiles* files) {
  if (count == 0) return End(QfmDeltaResult::kRestartPlain);
  const std::uint64_t blocks = (baseSize_ + kQfmDeltaBlock - 1) / kQfmDeltaBlock;
  // 32-bit indexes and counts cannot overflow these 64-bit sums.
  if (first >= blocks || first + count > blocks) return End(QfmDeltaResult::kRestartPlain);
  std::uint64_t offset = first * kQfmDeltaBlock;
  const std::uint64_t stop = std::min(baseSize_, (first + count) * kQfmDeltaBlock);
  if (stop - offset > sourceSize_ - written_) return End(QfmDeltaResult::kRestartPlain);
  if (piece_.empty()) piece_.resize(kCopyPiece);
  while (offset < stop) {
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(stop - offset, kCopyPiece));
    if (const std::uint32_t error = files->ReadBase(offset, piece_.data(), length)) {
      error_ = error;
      return End(QfmDeltaResult::kFailed);
    }
    if (const std::uint32_t error = files->Write(piece_.data(), length)) {
      error_ = error;
      return End(QfmDeltaResult::kFailed);
    }
    histogram_.Add(piece_.data(), length);
    written_ += length;
    offset += length;
  }
  return QfmDeltaResult::kContinue;
}

QfmDeltaResult QfmDeltaRebuilder::Apply(const QfmDeltaEvent& event, QfmDeltaFiles* files) {
  if (ended_) return QfmDeltaResult::kIgnored;
  switch (event.kind) {
    case QfmDeltaKind::kLiteral: {
      const std::size_t length = event.literal.size();
      if (length > sourceSize_ - written_) return End(QfmDeltaResult::kRestartPlain);
      if (length == 0) return QfmDeltaResult::kContinue;
      if (const std::uint32_t error = files->Write(event.literal.data(), length)) {
        error_ = error;
        return End(QfmDeltaResult::kFailed);
      }
      histogram_.Add(event.literal.data(), length);
      written_ += length;
      return QfmDeltaResult::kContinue;
    }
    case QfmDeltaKind::kBlock: return Copy(event.index, 1, files);
    case QfmDeltaKind::kRun: {
      // The whole base unchanged: only when the base is exactly the announced file.
      const bool unchanged = event.index == 0 && written_ == 0 && sourceSize_ > 0 &&
                             baseSize_ == sourceSize_ &&
                             event.count == (sourceSize_ - 1) / kQfmDeltaBlock + 1;
      if (unchanged) return End(QfmDeltaResult::kUnchanged);
      return Copy(event.index, event.count, files);
    }
    case QfmDeltaKind::kChecksum:
      if (event.checksum != histogram_.Checksum()) return End(QfmDeltaResult::kRestartPlain);
      return QfmDeltaResult::kContinue;
    case QfmDeltaKind::kEnd:
      if (event.checksum != histogram_.Checksum() || written_ != sourceSize_) {
        return End(QfmDeltaResult::kRestartPlain);
      }
      return End(QfmDeltaResult::kComplete);
  }
  return End(QfmDeltaResult::kRestartPlain);
}
