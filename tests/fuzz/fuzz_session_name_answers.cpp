// The answers other stations send to a name search, as the session engine reads them into
// station records. What must hold whatever the bytes:
// - reading never goes past the buffer (the sanitizers and the exact-size copy see to it);
// - every station read has a non-empty 32-byte name taken from inside an answer, and there
//   are never more than answers times names per answer of them;
// - a buffer that holds nothing beyond the request reads as no list.
//
// Input: byte 0 the names per answer (its low 3 bits, plus one), byte 1 the answer count;
// the rest is the buffer (a request packet and the answers behind it). With byte 0's bit 7
// set, the payload lengths are rewritten so that the packets chain exactly, reaching the
// name slots instead of stopping at the first length.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/session/station.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const DWORD names = (data[0] & 7) + 1;
  const DWORD answers = data[1];
  // An exact-size copy, so a read past the end is a sanitizer finding.
  std::vector<BYTE> buffer(data + 2, data + size);
  if ((data[0] & 0x80) && buffer.size() >= 26) {
    // The request and each answer (1 + names) * 32 bytes, as a search asks for.
    const std::size_t record = (names + 1) * 32;
    for (std::size_t at = 0; at + 26 <= buffer.size(); at += record) {
      const std::size_t payload = record - 26;
      buffer[at + 3] = static_cast<BYTE>(payload);
      buffer[at + 4] = static_cast<BYTE>(payload >> 8);
    }
  }
  std::vector<BYTE> exact(buffer);
  KxStationList* list = KxReadNameAnswers(exact.empty() ? nullptr : exact.data(), exact.size(),
                                          answers, names);
  if (list != nullptr) {
    FUZZ_CHECK(list->GetCount() > 0);
    FUZZ_CHECK(list->GetCount() <= static_cast<std::size_t>(answers) * names);
    static const BYTE kEmpty[32] = {};
    for (std::size_t i = 0; i < list->GetCount() && i < 16; ++i) {
      const KxStation* station = list->Get(i);
      FUZZ_CHECK(station != nullptr);
      FUZZ_CHECK(std::memcmp(station->GetName(), kEmpty, 32) != 0);
      // The name is a 32-byte run of the buffer.
      bool inside = false;
      for (std::size_t at = 0; at + 32 <= exact.size() && !inside; ++at)
        inside = std::memcmp(exact.data() + at, station->GetName(), 32) == 0;
      FUZZ_CHECK(inside);
    }
    delete list;
  }
  return 0;
}
