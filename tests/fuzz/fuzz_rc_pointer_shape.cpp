// The drawing window fed the pointer shapes a Host sends. What must hold:
// - nothing is read outside the record (the sanitizers and the exact-size copy below see it);
// - a record too short for its planes, bits, width and height, or with a zero field, is
//   refused (1) and leaves the pending pointer as it was;
// - any other record gives a pending pointer: the shape at its size, or the system arrow;
// - no drawing object is left behind once the window is gone.
//
// Input: byte 0 picks the screen mode (low 5 bits), the 5-5-5 flag (bit 5), the Host's alpha
// feature (bit 6) and a 4-bit tile for the colour tables (bit 7); byte 1 how many bytes the
// record loses at its end (low 6 bits, when bit 6 is set); bytes 2-3 the width, 4-5 the height (both cut
// to 0..64 unless byte 1's top bit keeps them and the bits raw), byte 6 the planes, byte 7
// the bits; the rest is the hot spot and the mask and colour rows.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const int mode = data[0] & 0x1F;
  const bool rgb555 = (data[0] & 0x20) != 0;
  const DWORD features = (data[0] & 0x40) != 0 ? (1u << 25) : 0;
  const bool tile = (data[0] & 0x80) != 0;
  const std::size_t cut = (data[1] & 0x40) != 0 ? (data[1] & 0x3F) : 0;
  const bool raw = (data[1] & 0x80) != 0;
  int width = data[2] | (data[3] << 8);
  int height = data[4] | (data[5] << 8);
  if (!raw) {
    width = width % 65;
    height = height % 65;
  }
  const int planes = data[6] % 6;
  static constexpr int kBits[] = {0, 1, 4, 8, 16, 24, 32, 2};
  const int bits = raw ? data[7] : kBits[data[7] % 8];

  // The record: hot spot from the input, the sizes above, then the rest of the input.
  std::vector<std::uint8_t> record(12, 0);
  record[0] = size > 8 ? data[8] : 0;
  record[2] = size > 9 ? data[9] : 0;
  record[4] = static_cast<std::uint8_t>(width);
  record[5] = static_cast<std::uint8_t>(width >> 8);
  record[6] = static_cast<std::uint8_t>(height);
  record[7] = static_cast<std::uint8_t>(height >> 8);
  record[10] = static_cast<std::uint8_t>(planes);
  record[11] = static_cast<std::uint8_t>(bits);
  const std::size_t needed =
      width == 0 || height == 0 || planes == 0 || bits == 0
          ? 0
          : (static_cast<std::size_t>((bits * width + 15) / 16) * planes + (width + 15) / 16) * height * 2;
  // Small shapes: rows from the input, repeated to the size the record needs, then cut.
  // Raw sizes: the rest of the input as it is, which large sizes cannot fill.
  std::size_t body = 0;
  if (raw) {
    body = size > 10 ? size - 10 : 0;
    if (body > 0) record.insert(record.end(), data + 10, data + size);
  } else {
    body = needed > cut ? needed - cut : 0;
    for (std::size_t i = 0; i < body; ++i) record.push_back(size > 10 ? data[10 + i % (size - 10)] : 0);
  }
  const bool wellFormed = width != 0 && height != 0 && planes != 0 && bits != 0 && body >= needed;

  const int before = pgr::gdi::LiveObjectCount();
  {
    KxWindow window;
    if (tile) {
      RGBQUAD colours[16];
      for (int i = 0; i < 16; ++i) colours[i] = RGBQUAD{static_cast<BYTE>(i * 16), 0, 0, 0};
      FUZZ_CHECK(window.CreateImage(8, 8, 4, 16, colours, 16));
    }
    const std::uint32_t renderer[3] = {2, 0x00FF0000, 0x0000FF00};
    // An exact-size copy, so that reading past the record is seen.
    std::vector<std::uint8_t> exact(record);
    const int result = window.SetCursorShape(exact.data(), exact.size(), mode, renderer, 3, rgb555, features);
    if (!wellFormed) {
      FUZZ_CHECK(result == 1);
      FUZZ_CHECK(window.GetPendingCursor() == nullptr);
    } else {
      FUZZ_CHECK(result == 0);
      HCURSOR pending = window.GetPendingCursor();
      FUZZ_CHECK(pending != nullptr);
      if (!pgr::gdi::IsSystemCursor(pending)) {
        const QImage image = pgr::gdi::IconImage(pending);
        FUZZ_CHECK(image.width() == width && image.height() == height);
      }
      FUZZ_CHECK(window.UpdateCursor() == 0);
    }
  }
  FUZZ_CHECK(pgr::gdi::LiveObjectCount() == before);
  return 0;
}
