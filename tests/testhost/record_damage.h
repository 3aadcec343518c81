#pragma once
// Seeded damage of the records a hostile Host sends: each record is damaged (with the given
// chance) after the Host's own writer made it and before the line frames and encrypts it,
// so the Guest meets records that are well framed, properly encrypted and still hostile.
// The same seed damages the same records the same way, so a failing round can be replayed.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pgr_testhost {

class RecordDamage {
 public:
  // `permille`: the chance of each record, in thousandths (0 damages none).
  RecordDamage(std::uint32_t seed, unsigned permille);

  // Damages the record or leaves it; true when it was damaged. A damaged record is never
  // empty and never longer than a frame can say (65535 bytes).
  bool Apply(std::vector<std::uint8_t>* record);
  // Goes on with another seed and chance; the counts go on too.
  void Change(std::uint32_t seed, unsigned permille);

  std::size_t seen() const { return seen_; }
  std::size_t damaged() const { return damaged_; }
  // What the last damage did, for the transcript ("flip 12.3", "cut 40", ...).
  const std::string& last() const { return last_; }

 private:
  std::mt19937 random_;
  unsigned permille_;
  std::size_t seen_ = 0;
  std::size_t damaged_ = 0;
  std::string last_;
};

}  // namespace pgr_testhost
