// The packet checksum and the stream frame checks on any bytes a peer may send. What must
// hold whatever the bytes:
// - the checksum equals its plain word-by-word form at every length;
// - the frame check reads nothing past what it is given, and its answer is consistent: a
//   complete packet of length r is found again in exactly r bytes and in any longer run;
//   an answer above the count never shrinks as bytes come;
// - the check of a packet whose sum was taken already differs from the full check only on a
//   whole packet whose sum is wrong, which it lets through;
// - the TCP check answers only for a complete, valid protocol message, with its bytes 5-6;
// - past a packet not whole yet, the resync look reads nothing past the count either, and a
//   point it gives lies inside the claim and starts a whole packet the frame check accepts.
//
// Input: byte 0 picks the line (bit 0: extended headers, bit 1: a small receive size) and,
// with bit 2, makes the rest a well-formed packet first (signature, flag copy, length and
// checksum set), so the checks past the header are reached, with bit 3 followed by a copy
// of itself while its own length field claims the most; byte 1 then chooses the byte that
// is turned afterwards (0: none).

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/tests/qtl_checksum_plain.h"

namespace {

// The checks on the first `cut` bytes alone (an exact-size copy, so a read past the count
// is a read past an allocation), against the answer on all of them.
void CheckConsistent(const QtlLineParams& line, const std::vector<BYTE>& all, std::size_t cut) {
  const std::vector<BYTE> exact(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut));
  const BYTE* bytes = exact.empty() ? nullptr : exact.data();
  const DWORD found = QtlFrameCheck(&line, bytes, cut);
  const DWORD whole = QtlFrameCheck(&line, all.empty() ? nullptr : all.data(), all.size());
  FUZZ_CHECK(found <= kQtlMaxPacketLength);
  if (found != 0 && found <= cut) {
    FUZZ_CHECK(whole == found);
    FUZZ_CHECK(QtlFrameCheck(&line, bytes, found) == found);
    FUZZ_CHECK(found == QtlHeaderSize(bytes[1]) + (bytes[3] | (bytes[4] << 8)));
  }
  if (found > cut) {
    FUZZ_CHECK(whole == 0 || whole >= found);
    if (bytes != nullptr) {
      const BYTE* next = QtlStreamResyncPoint(&line, bytes, found, bytes + cut);
      if (next != nullptr) {
        FUZZ_CHECK(next > bytes && next < bytes + cut && next < bytes + found);
        const std::size_t rest = static_cast<std::size_t>(bytes + cut - next);
        const DWORD first = QtlFrameCheck(&line, next, rest);
        FUZZ_CHECK(first != 0 && first <= rest);
      }
    }
  }
  const DWORD summed = QtlFrameCheckSummed(&line, bytes, cut);
  if (summed != found) {
    FUZZ_CHECK(found == 0 && summed != 0 && summed <= cut);
    FUZZ_CHECK(QtlChecksum(bytes, summed) != (bytes[8] | (bytes[9] << 8)));
  }
  const LONG type = QtlFrameCheckTcp(&line, bytes, cut);
  if (type >= 0) {
    FUZZ_CHECK(found != 0 && found <= cut);
    FUZZ_CHECK(bytes[7] == kQtlClassProtocolMsg);
    FUZZ_CHECK(type == (bytes[5] | (bytes[6] << 8)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const BYTE mode = data[0];
  const BYTE turn = data[1];
  std::vector<BYTE> bytes(data + 2, data + size);
  QtlLineParams line;
  line.extendedHeaders = (mode & 1) != 0;
  if (mode & 2) line.maxReceiveSize = line.maxSendSize = 6000;
  if ((mode & 4) && bytes.size() >= kQtlLongHeaderSize) {
    bytes[0] = kQtlSignature;
    if (line.extendedHeaders) bytes[1] |= kQtlFlagExtended;
    bytes[2] = bytes[1];
    const std::size_t header = QtlHeaderSize(bytes[1]);
    std::size_t total = bytes.size() < line.maxReceiveSize ? bytes.size() : line.maxReceiveSize;
    if (total > header + 0xFFFF) total = header + 0xFFFF;
    const std::size_t payload = total - header;
    bytes[3] = static_cast<BYTE>(payload);
    bytes[4] = static_cast<BYTE>(payload >> 8);
    QtlSetChecksum(bytes.data(), static_cast<DWORD>(total));
    const bool goodNets = !(bytes[10] >= 2 && bytes[10] <= 9) && !(bytes[10] >= 128 && bytes[10] <= 191) &&
                          (!(bytes[1] & kQtlFlagExtended) ||
                           (bytes[18] != 0 && !(bytes[18] >= 2 && bytes[18] <= 9) &&
                            !(bytes[18] >= 128 && bytes[18] <= 191)));
    if (goodNets) FUZZ_CHECK(QtlFrameCheck(&line, bytes.data(), bytes.size()) == total);
    if (mode & 8) {
      // The packet twice, the first claiming the most a packet may: a damaged length field
      // with a whole packet behind it, which the resync look must find.
      bytes.resize(total);
      bytes.insert(bytes.end(), bytes.begin(), bytes.end());
      const std::size_t most = (line.maxReceiveSize < kQtlMaxPacketLength ? line.maxReceiveSize : kQtlMaxPacketLength) - header;
      bytes[3] = static_cast<BYTE>(most);
      bytes[4] = static_cast<BYTE>(most >> 8);
      const DWORD claimed = QtlFrameCheck(&line, bytes.data(), bytes.size());
      if (goodNets && claimed > bytes.size()) {
        const BYTE* next = QtlStreamResyncPoint(&line, bytes.data(), claimed, bytes.data() + bytes.size());
        FUZZ_CHECK(next != nullptr && next <= bytes.data() + total);
      }
    }
    if (turn != 0) bytes[turn % total] ^= turn;
  }
  const std::size_t n = bytes.size();
  FUZZ_CHECK(QtlChecksum(bytes.data(), static_cast<DWORD>(n)) == PlainChecksum(bytes.data(), static_cast<DWORD>(n)));
  for (std::size_t cut : {n, n / 2, std::size_t{11}, std::size_t{19}, std::size_t{5}, std::size_t{1}, std::size_t{0}})
    if (cut <= n) CheckConsistent(line, bytes, cut);
  return 0;
}
