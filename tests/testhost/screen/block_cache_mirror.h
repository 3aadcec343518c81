#pragma once
// The test Host's own copy of the Guest's screen block cache. The Guest never says which
// number it gave a block; the Host's references only name the right entry when both sides
// number, keep and evict entries by the same rules. This copy is written on its own so that
// a numbering fault on either side shows as wrong pixels instead of being repeated.
//
// The Host drives it with exactly the operations the Guest's decoder performs for the
// commands the Host sends, in the same order: every add, every look-up (look-ups move ages
// and ring positions) and every make-newest. It also answers the Host's own questions
// (which entry holds these bytes?) without touching anything.
//
// Modes: 1 a ring of up to 10 variable-length entries a block in a fixed arena; 2 a ring of
// fixed-size entries a block; 3 one aged table for the screen; 4 the same with a kind byte.

#include <cstdint>
#include <optional>
#include <vector>

namespace pgr_testhost::screen {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kNoEntry = 0xFFFF;

// The cache key of a data block: h starts as the length; each whole 32-bit little-endian
// word is added and h rotated right by one; the 0 to 3 remaining bytes are then added.
std::uint32_t CacheChecksum(const std::uint8_t* data, std::size_t length);

struct CacheSetup {
  std::uint8_t mode = 0;  // 0 (none) to 4
  std::uint32_t size = 0;  // bytes
  bool strict = false;     // mode 2 only
  std::uint16_t blockCount = 0;
  std::uint16_t blockBytes = 0;
};

class BlockCacheMirror {
 public:
  struct Entry {
    bool valid = false;
    std::uint32_t key = 0;
    std::uint32_t age = 0;
    std::uint8_t kind = 0;
    Bytes data;
  };

  explicit BlockCacheMirror(const CacheSetup& setup);

  std::uint8_t mode() const { return mode_; }
  bool enabled() const { return enabled_; }

  // ---- the Guest's operations ------------------------------------------------------------
  // Modes 1 and 2: block number and key 0. Mode 3: block number (unused) and key 0. Mode 4:
  // the kind. Returns the entry's number (modes 2 to 4), kNoEntry when nothing was added;
  // mode 1 always gives kNoEntry.
  std::uint16_t Add(std::uint16_t blockOrKind, const std::uint8_t* data, std::uint16_t length);
  std::uint16_t Add(std::uint16_t blockOrKind, const Bytes& data) {
    return Add(blockOrKind, data.data(), static_cast<std::uint16_t>(data.size()));
  }
  // Modes 1 and 2: (block, entry); modes 3 and 4: (number, ignored). Copies the entry's
  // bytes into `out` and returns their length, 0 for a miss. Mode 4 gives the kind.
  std::uint16_t LookUp(std::uint16_t blockOrNumber, std::uint16_t entry, Bytes* out,
                       std::uint8_t* kind = nullptr);
  // Mode 2: the entry's data XOR `source` when its length equals `length`; else 0.
  std::uint16_t XorLookUp(std::uint16_t block, std::uint16_t entry, std::uint8_t* destination,
                          const std::uint8_t* source, std::uint16_t length);
  // Mode 2: the entry becomes the newest of its ring.
  void MakeNewest(std::uint16_t block, std::uint16_t entry);

  // ---- the Host's questions (no side effects) --------------------------------------------
  // Modes 1 and 2: the entry of the block whose bytes equal `data`.
  std::optional<std::uint16_t> FindInBlock(std::uint16_t block, const Bytes& data) const;
  // Modes 3 and 4: the entry at a number, null when the number holds none.
  const Entry* At(std::uint32_t number) const;
  // Modes 1 and 2: the entry at a ring position of a block, null when empty.
  const Entry* InBlock(std::uint16_t block, std::uint16_t entry) const;

  // Figures for tests.
  std::uint16_t mode1Capacity() const { return capacity1_; }
  std::uint32_t mode1FreeBytes(std::uint16_t block) const;
  std::uint8_t mode2EntriesPerBlock() const { return entriesPerBlock_; }
  std::uint16_t mode2EntrySize() const { return entrySize_; }
  std::uint32_t tableSize() const { return tableSize_; }
  bool hashed() const { return hashed_; }
  std::uint32_t count() const { return count_; }
  std::uint32_t usedBytes() const { return used_; }
  std::uint32_t nextAge() const { return nextAge_; }
  std::uint32_t cleanReference() const { return cleanRef_; }
  std::uint32_t bucketCleanOuts() const { return bucketCleanOuts_; }
  std::uint8_t ringHead(std::uint16_t block) const;

 private:
  struct Ring {
    std::uint8_t head = 0;
    std::uint8_t count = 0;  // mode 2
    std::uint32_t arenaUsed = 0;  // mode 1
    std::vector<Entry> positions;  // 10 (mode 1) or entries per block (mode 2)
  };

  std::uint16_t Add1(std::uint16_t block, const std::uint8_t* data, std::uint16_t length);
  std::uint16_t Add2(std::uint16_t block, const std::uint8_t* data, std::uint16_t length);
  std::uint16_t AddTable(std::uint16_t kind, const std::uint8_t* data, std::uint16_t length);
  bool Mode1Allocate(Ring& ring, std::uint16_t length);
  void Mode1Free(Ring& ring, Entry& entry);
  void Remove(std::uint32_t slot);
  std::int64_t FindSlot(std::uint32_t key);
  bool CleanSize(std::uint32_t length);

  std::uint8_t mode_ = 0;
  bool enabled_ = false;
  std::uint32_t size_ = 0;
  std::uint16_t blockCount_ = 0;
  // modes 1 and 2
  std::uint16_t capacity1_ = 0;
  std::uint32_t arenaSpan_ = 0;
  std::uint16_t entrySize_ = 0;
  std::uint8_t entriesPerBlock_ = 0;
  std::vector<Ring> rings_;
  // modes 3 and 4
  bool hashed_ = false;
  std::uint32_t tableSize_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t nextAge_ = 0;
  std::uint32_t cleanRef_ = 0;
  std::uint32_t used_ = 0;
  std::uint32_t bucketCleanOuts_ = 0;
  std::vector<Entry> table_;
};

}  // namespace pgr_testhost::screen
