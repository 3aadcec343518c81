// The address lists of a script's CONNECT lines, whose Names come from script files others
// wrote. What must hold:
// - the walk over a list's elements ends, each element taken once;
// - an element that is read holds octets up to 255 and a port up to 65535, its range stays
//   within its first two octets, and its address text reads back as the same element;
// - an element that is refused leaves an empty range.
//
// Input: fragments of address lists (a byte below the table's size) and bytes as they stand.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "lib/qfm/qfm_address_range.h"

namespace {

const char* const kFragments[] = {"10.", "0.", "127.0.0.", "1", "255", "256", "0x", "08", "-",
                                  ",", ":", "6000", "65535", "65536", " ", ".", "9", "-1",
                                  "99999999999999999999"};
constexpr std::size_t kFragmentCount = sizeof kFragments / sizeof kFragments[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string name;
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] < kFragmentCount)
      name += kFragments[data[i]];
    else
      name += static_cast<char>(data[i]);
  const std::string list = QfmAddressListText(name);
  FUZZ_CHECK(list.size() <= name.size());
  FUZZ_CHECK(list.find(' ') == std::string::npos);
  std::size_t pos = 0;
  std::size_t elements = 0;
  std::string element;
  while (QfmNextAddressElement(list, &pos, &element)) {
    FUZZ_CHECK(++elements <= list.size());
    FUZZ_CHECK(element.find(',') == std::string::npos);
    QfmAddressRange range;
    if (QfmReadAddressElement(element, &range) != 0) {
      FUZZ_CHECK(range.remaining == 0 && range.first == QfmRangeAddress{});
      continue;
    }
    for (std::uint32_t octet : range.first.octets) FUZZ_CHECK(octet <= 255);
    FUZZ_CHECK(range.first.port <= 65535);
    FUZZ_CHECK(range.first.octets[2] * 256 + range.first.octets[3] + range.remaining <= 65535);
    QfmAddressRange again;
    FUZZ_CHECK(QfmReadAddressElement(QfmRangeAddressText(range.first), &again) == 0);
    FUZZ_CHECK(again.first == range.first && again.remaining == 0);
    QfmRangeAddress last = range.first;
    for (std::uint32_t i = 0; i < range.remaining; ++i) QfmNextRangeAddress(&last);
    FUZZ_CHECK(last.octets[0] == range.first.octets[0] && last.octets[1] == range.first.octets[1]);
  }
  return 0;
}
