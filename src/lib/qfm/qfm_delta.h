#pragma once
// The kernels of a file's transfer that need neither files nor the session: the byte
// histogram both ends check at the end, and the delta transfer: the receiver's block
// signatures of its existing copy, the sender's table of them, the sender's scan of its
// file for blocks the receiver has, and the receiver's rebuilding of the file from its copy
// and what the sender put out.
//
// The scan and the rebuilding speak in QfmDeltaEvent values, one per record the state
// machines send or receive: literal data (70), one matched block (71), a run of matched
// blocks (76), the running checksum (81) and the end of the delta (73).
//
// Blocks are 4096 bytes; block i starts at i x 4096 of the receiver's copy (the base), and
// only the base's last block may be shorter. Offsets and byte counts are 64-bit; block
// indexes and run counts as the records carry them, 32-bit, checked without wrapping.
//
// Each object belongs to one session and is used by that session's thread.

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::uint32_t kQfmDeltaBlock = 4096;
inline constexpr std::uint32_t kQfmDeltaBatchBlocks = 512;
inline constexpr std::uint32_t kQfmDeltaWindow = 8192;
// The start value of every block and histogram checksum.
inline constexpr std::uint32_t kQfmChecksumStart = 0xFFFFFFFF;

// Rolls the checksum of a 4096-byte window one byte on: `outByte` leaves at the front,
// `inByte` enters at the back. Equal to the block checksum of the moved window.
std::uint32_t QfmRollingChecksum(std::uint32_t sum, std::uint8_t outByte, std::uint8_t inByte);

// ---- the byte histogram ----

// Counts of the byte values of a file's data; both ends compare its checksum at the end.
// The counts wrap at 2^32 as the peer's do.
struct QfmHistogram {
  std::uint32_t counts[256] = {};
  void Clear();
  void Add(const void* data, std::size_t length);
  // Adler-32 (from kQfmChecksumStart) of the table as 1024 little-endian bytes.
  std::uint32_t Checksum() const;
};

// ---- block signatures ----

struct QfmBlockSignature {
  std::uint32_t checksum = 0;
  std::uint32_t sample = 0;
  friend bool operator==(const QfmBlockSignature&, const QfmBlockSignature&) = default;
};

// Adler-32 from kQfmChecksumStart of `length` (at most 4096) bytes.
std::uint32_t QfmBlockChecksum(const std::uint8_t* block, std::size_t length);
// The bytes at 0, 63, 2094 and 4016, first in the low byte; a blank (0x20) for an offset
// past `length`.
std::uint32_t QfmBlockSample(const std::uint8_t* block, std::size_t length);
QfmBlockSignature QfmSignBlock(const std::uint8_t* block, std::size_t length);

// One batch of record 74: the signatures of up to 512 consecutive blocks. `blockSize` is
// 4096, or the length of the batch's last block when that is the base's short last block.
struct QfmSignatureBatch {
  std::uint32_t blockSize = kQfmDeltaBlock;
  std::vector<QfmBlockSignature> pairs;
};

// The receiver's side: signs the next batch from `data`, the base's bytes from the next
// block to describe on (at most 512 x 4096 of them; fewer only at the base's end). Returns
// false for no bytes: the signatures are complete (record 80).
bool QfmSignBatch(const std::uint8_t* data, std::size_t length, QfmSignatureBatch* batch);

// ---- the receiver's grant ----

struct QfmDeltaGrantInputs {
  bool asked = false;                // header bit 0x80
  std::uint32_t code = 0;            // the target decision's code
  std::size_t firstBatchBlocks = 0;  // blocks the base's first signature batch describes
  std::uint64_t sourceSize = 0;
  std::uint64_t targetSize = 0;
  bool temporaryReady = false;  // the temporary is created and the space suffices
};

// Whether the receiver answers with delta: asked, decided 0, at least one block described,
// a source of 4096 bytes to below 0x30000000 (within the low size word) and a base of no
// more blocks than the source has bytes.
bool QfmGrantDelta(const QfmDeltaGrantInputs& inputs);

// Whether the target's drive has room for the temporary: free clusters at least
// (source size / bytes per sector / sectors per cluster + 1) x 120 / 100. A drive that
// reports 0 bytes per sector or 0 sectors per cluster passes.
bool QfmDeltaSpaceSuffices(std::uint64_t sourceSize, std::uint32_t sectorsPerCluster,
                           std::uint32_t bytesPerSector, std::uint64_t freeClusters);

// ---- the sender's table of the receiver's signatures ----

class QfmSignatureTable {
 public:
  // `targetSize` is the receiver's size from its answer.
  explicit QfmSignatureTable(std::uint64_t targetSize);

  // Adds a batch as the peer sent it (any content). Whole blocks get the next indexes; a
  // batch with a block size other than 4096 describes the short last block in its last
  // pair, which is kept apart. Stops taking blocks when the table is half full or out of
  // overflow entries; later blocks then just never match.
  void Insert(std::uint32_t blockSize, const QfmBlockSignature* pairs, std::size_t count);

  // The index of a whole block with this signature: `preferred` when it has it, else the
  // first in its chain; -1 for none.
  std::int64_t Find(QfmBlockSignature signature, std::int64_t preferred) const;
  // Whether any whole block has this checksum (the scan's cheap test before the sample).
  bool HasChecksum(std::uint32_t checksum) const;

  struct ShortBlock {
    bool present = false;
    std::uint32_t index = 0;
    std::uint32_t length = 0;
    QfmBlockSignature signature;
  };
  const ShortBlock& shortBlock() const { return short_; }

  std::uint32_t prime() const { return prime_; }
  std::uint32_t entryCount() const { return used_; }
  // 4096 bytes for every block described so far, for the scan's pacing.
  std::uint64_t covered() const { return covered_; }

 private:
  struct Entry {
    std::uint32_t index = 0xFFFFFFFF;
    std::uint32_t checksum = 0xFFFFFFFF;
    std::uint32_t sample = 0xFFFFFFFF;
    std::uint32_t next = 0xFFFFFFFF;
  };
  std::uint64_t targetSize_;
  std::uint32_t prime_;
  std::uint32_t used_ = 0;
  std::uint64_t nextIndex_ = 0;
  std::uint64_t covered_ = 0;
  bool full_ = false;
  std::vector<Entry> entries_;  // prime buckets, the free-entry word, the overflow entries
  ShortBlock short_;
};

// ---- events ----

enum class QfmDeltaKind : std::uint8_t {
  kLiteral = 70,
  kBlock = 71,
  kEnd = 73,
  kRun = 76,
  kChecksum = 81,
};

struct QfmDeltaEvent {
  QfmDeltaKind kind = QfmDeltaKind::kLiteral;
  std::uint32_t index = 0;            // kBlock: the block; kRun: the first block
  std::uint32_t count = 0;            // kRun: the blocks
  std::uint32_t checksum = 0;         // kChecksum, kEnd: the histogram checksum so far
  std::vector<std::uint8_t> literal;  // kLiteral
  friend bool operator==(const QfmDeltaEvent&, const QfmDeltaEvent&) = default;
};

// The longest literal event (record 70 must fit the send buffer with room to spare).
inline constexpr std::size_t kQfmDeltaLiteralMax = 4096;

// ---- the sender's scan ----

// Scans the file through an 8192-byte window. The state machine refills the window, calls
// Scan and sends the events it puts out; at the file's end, Finish puts out the tail and
// the end event.
class QfmDeltaScanner {
 public:
  explicit QfmDeltaScanner(const QfmSignatureTable* table);

  // Whether the signatures received so far cover the next window: the base as far as the
  // bytes the next refill brings, and as far as two blocks past the one the last match
  // makes the scan expect next (after a deletion the file runs ahead of its base; without
  // the second bound the scan would meet blocks the receiver has not described yet and send
  // them as literal data). `covered` is all ones after record 80.
  bool ReadyToScan(std::uint64_t covered) const;
  // The room the next refill may fill, and the refill itself.
  std::size_t Room() const { return kQfmDeltaWindow - fill_; }
  void Refill(const std::uint8_t* data, std::size_t length);

  // One output step over the window: matches at the scan position extend the pending run
  // without output; a match that does not, or one after unmatched bytes, puts out the run,
  // those bytes as literal data and the match as one block, then the running checksum.
  // With no match, the bytes before the last whole-block position go out as literal data
  // after the pending run (then the running checksum, when a run went out); that block's
  // bytes stay for the next refill.
  // Returns false when the window needs a refill first (the pending run may stay pending).
  bool Scan(std::vector<QfmDeltaEvent>* out);
  // At the end of the file (no more bytes come): puts out what the window holds, the pending
  // run and the end event.
  void Finish(std::vector<QfmDeltaEvent>* out);

  const QfmHistogram& histogram() const { return histogram_; }
  std::uint64_t scanned() const { return scanned_; }
  std::uint64_t literalBytes() const { return literalBytes_; }

 private:
  std::int64_t Lookup(std::size_t position, std::uint32_t checksum) const;
  void Consume(std::size_t length);
  void PutRun(std::vector<QfmDeltaEvent>* out);
  void PutLiteral(std::size_t from, std::size_t to, std::vector<QfmDeltaEvent>* out);
  void PutChecksum(std::vector<QfmDeltaEvent>* out);
  void Compact();
  bool ExtendsRun(std::int64_t index) const;
  void TakeMatch(std::int64_t index);

  const QfmSignatureTable* table_;
  std::uint8_t window_[kQfmDeltaWindow] = {};
  std::size_t fill_ = 0;
  std::size_t position_ = 0;
  std::int64_t runFirst_ = -1;
  std::uint32_t runCount_ = 0;
  std::int64_t expected_ = -1;
  std::uint64_t scanned_ = 0;
  std::uint64_t literalBytes_ = 0;
  QfmHistogram histogram_;
};

// ---- the receiver's rebuilding ----

// The receiver's files during a delta: the base it described (the existing target) and the
// temporary the file is rebuilt into. Results are 0 or the system error.
class QfmDeltaFiles {
 public:
  virtual ~QfmDeltaFiles() = default;
  virtual std::uint32_t ReadBase(std::uint64_t offset, std::uint8_t* data, std::size_t length) = 0;
  virtual std::uint32_t Write(const std::uint8_t* data, std::size_t length) = 0;
};

enum class QfmDeltaResult : std::uint8_t {
  kContinue,      // applied; wait for the next event
  kComplete,      // 73 with the right checksum and size: rename the temporary over the target
  kUnchanged,     // 76 over the whole unchanged base: keep the target, drop the temporary
  kRestartPlain,  // a checksum differs or the event was refused: send 79, take plain data
  kFailed,        // a read or write failed (error()): end the delta, send 79
  kIgnored,       // the delta already ended
};

class QfmDeltaRebuilder {
 public:
  // `baseSize` is the existing target's size, `sourceSize` the header's.
  QfmDeltaRebuilder(std::uint64_t baseSize, std::uint64_t sourceSize);

  // Applies one event: copies blocks from the base or writes literal bytes through `files`,
  // keeps the histogram and checks the checksums. An event that names a block outside the
  // base, a run that wraps or leaves it, or bytes beyond the announced size is refused
  // (kRestartPlain) before anything is read or written.
  QfmDeltaResult Apply(const QfmDeltaEvent& event, QfmDeltaFiles* files);

  std::uint64_t written() const { return written_; }
  std::uint32_t error() const { return error_; }
  const QfmHistogram& histogram() const { return histogram_; }

  // Bytes copied per read of the base.
  static constexpr std::size_t kCopyPiece = 1 << 20;

 private:
  QfmDeltaResult Copy(std::uint64_t first, std::uint64_t count, QfmDeltaFiles* files);
  QfmDeltaResult End(QfmDeltaResult result);

  std::uint64_t baseSize_;
  std::uint64_t sourceSize_;
  std::uint64_t written_ = 0;
  std::uint32_t error_ = 0;
  bool ended_ = false;
  QfmHistogram histogram_;
  std::vector<std::uint8_t> piece_;
};
