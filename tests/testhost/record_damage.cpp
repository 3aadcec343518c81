#include "record_damage.h"

#include <algorithm>

namespace pgr_testhost {

namespace {

// Values that sit on the edges readers get wrong: zero, the sign bits and all ones.
constexpr std::uint8_t kEdgeBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
constexpr std::size_t kLongestRecord = 65535;

}  // namespace

RecordDamage::RecordDamage(std::uint32_t seed, unsigned permille) : random_(seed), permille_(std::min(permille, 1000u)) {}

void RecordDamage::Change(std::uint32_t seed, unsigned permille) {
  random_.seed(seed);
  permille_ = std::min(permille, 1000u);
}

bool RecordDamage::Apply(std::vector<std::uint8_t>* record) {
  ++seen_;
  if (record == nullptr || record->empty() || permille_ == 0) return false;
  if (std::uniform_int_distribution<unsigned>(0, 999)(random_) >= permille_) return false;
  auto pick = [this](std::size_t below) { return std::uniform_int_distribution<std::size_t>(0, below - 1)(random_); };
  std::vector<std::uint8_t>& r = *record;
  switch (pick(5)) {
    case 0: {  // one bit
      const std::size_t at = pick(r.size());
      const unsigned bit = static_cast<unsigned>(pick(8));
      r[at] ^= static_cast<std::uint8_t>(1u << bit);
      last_ = "flip " + std::to_string(at) + "." + std::to_string(bit);
      break;
    }
    case 1: {  // one byte on an edge value
      const std::size_t at = pick(r.size());
      r[at] = kEdgeBytes[pick(sizeof kEdgeBytes)];
      last_ = "byte " + std::to_string(at);
      break;
    }
    case 2: {  // a length or count field gone huge: 16 or 32 bits of all ones or a sign bit
      const std::size_t width = pick(2) == 0 ? 2 : 4;
      const std::size_t at = r.size() > width ? pick(r.size() - width + 1) : 0;
      const bool ones = pick(2) == 0;
      for (std::size_t i = 0; i < width && at + i < r.size(); ++i) {
        r[at + i] = ones ? 0xFF : (i + 1 == width ? 0x80 : 0x00);
      }
      last_ = "field " + std::to_string(at) + "/" + std::to_string(width);
      break;
    }
    case 3: {  // cut short
      const std::size_t keep = 1 + pick(r.size());
      r.resize(std::min(keep, r.size()));
      last_ = "cut " + std::to_string(r.size());
      break;
    }
    default: {  // grown by bytes nobody wrote
      const std::size_t more = std::min<std::size_t>(1 + pick(64), kLongestRecord - std::min(r.size(), kLongestRecord));
      for (std::size_t i = 0; i < more; ++i) r.push_back(static_cast<std::uint8_t>(pick(256)));
      last_ = "grow " + std::to_string(more);
      break;
    }
  }
  if (r.size() > kLongestRecord) r.resize(kLongestRecord);
  ++damaged_;
  return true;
}

}  // namespace pgr_testhost
