#pragma once
// Both ends of a delta transfer over memory, for the tests, the fuzz target and the
// benchmark. Only they include this header.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/qfm/qfm_delta.h"

using QfmDeltaBytes = std::vector<std::uint8_t>;

// The receiver's signatures of `base` from block `*signedBytes / 4096` on, one batch; false
// when the base is described whole (record 80).
inline bool QfmDeltaSignNextForTest(const QfmDeltaBytes& base, std::size_t* signedBytes,
                                    QfmSignatureTable* table) {
  QfmSignatureBatch batch;
  if (!QfmSignBatch(base.data() + *signedBytes, base.size() - *signedBytes, &batch)) return false;
  table->Insert(batch.blockSize, batch.pairs.data(), batch.pairs.size());
  *signedBytes += std::min<std::size_t>(base.size() - *signedBytes,
                                        std::size_t{kQfmDeltaBatchBlocks} * kQfmDeltaBlock);
  return true;
}

inline void QfmDeltaSignAllForTest(const QfmDeltaBytes& base, QfmSignatureTable* table) {
  std::size_t signedBytes = 0;
  while (QfmDeltaSignNextForTest(base, &signedBytes, table)) {
  }
}

struct QfmDeltaScanForTest {
  std::vector<QfmDeltaEvent> events;
  std::uint64_t scanned = 0;
  std::uint64_t literal = 0;
};

// The sender's scan of `file`. With `base`, the table is filled batch by batch only as the
// scan asks for signatures, as in a transfer; without, `table` is taken as complete.
inline QfmDeltaScanForTest QfmDeltaScanFileForTest(QfmSignatureTable* table,
                                                   const QfmDeltaBytes& file,
                                                   const QfmDeltaBytes* base = nullptr) {
  QfmDeltaScanner scanner(table);
  QfmDeltaScanForTest scan;
  std::size_t signedBytes = 0;
  std::uint64_t covered = base ? 0 : ~0ull;
  std::size_t read = 0;
  for (;;) {
    while (!scanner.ReadyToScan(covered)) {
      covered = QfmDeltaSignNextForTest(*base, &signedBytes, table) ? table->covered() : ~0ull;
    }
    const std::size_t length = std::min(scanner.Room(), file.size() - read);
    scanner.Refill(file.data() + read, length);
    read += length;
    if (!scanner.Scan(&scan.events) && read == file.size()) break;
  }
  scanner.Finish(&scan.events);
  scan.scanned = scanner.scanned();
  scan.literal = scanner.literalBytes();
  return scan;
}

// The receiver's files over memory. A read outside the base is not done: it fails and is
// counted.
class QfmDeltaMemoryFiles : public QfmDeltaFiles {
 public:
  explicit QfmDeltaMemoryFiles(const QfmDeltaBytes& base) : base_(base) {}
  std::uint32_t ReadBase(std::uint64_t offset, std::uint8_t* data, std::size_t length) override {
    if (offset > base_.size() || length > base_.size() - offset) {
      ++readsOutside;
      return 38;  // end of file
    }
    std::memcpy(data, base_.data() + offset, length);
    return readError;
  }
  std::uint32_t Write(const std::uint8_t* data, std::size_t length) override {
    if (writeError) return writeError;
    written.insert(written.end(), data, data + length);
    return 0;
  }
  QfmDeltaBytes written;
  int readsOutside = 0;
  std::uint32_t readError = 0;
  std::uint32_t writeError = 0;

 private:
  const QfmDeltaBytes& base_;
};

struct QfmDeltaRebuildForTest {
  QfmDeltaResult result = QfmDeltaResult::kContinue;
  std::size_t applied = 0;  // events up to the one that ended the delta
  QfmDeltaBytes rebuilt;    // the base itself for the unchanged answer
  int readsOutside = 0;
};

// The receiver applying `events` to `base` for a file of `sourceSize` bytes, up to the
// first event that ends the delta.
inline QfmDeltaRebuildForTest QfmDeltaRebuildFileForTest(const QfmDeltaBytes& base,
                                                         std::uint64_t sourceSize,
                                                         const std::vector<QfmDeltaEvent>& events) {
  QfmDeltaMemoryFiles files(base);
  QfmDeltaRebuilder rebuilder(base.size(), sourceSize);
  QfmDeltaRebuildForTest rebuild;
  for (const QfmDeltaEvent& event : events) {
    ++rebuild.applied;
    rebuild.result = rebuilder.Apply(event, &files);
    if (rebuild.result != QfmDeltaResult::kContinue) break;
  }
  rebuild.rebuilt = rebuild.result == QfmDeltaResult::kUnchanged ? base : files.written;
  rebuild.readsOutside = files.readsOutside;
  return rebuild;
}
