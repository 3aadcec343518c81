// The test Host's reader of the Guest's hook replies, and its reference painter, on any
// bytes. What must hold whatever the bytes: neither reads past what it is given (the smoke
// build runs them on exact-size copies; the fuzzer build with AddressSanitizer); the reply
// reader refuses or accounts for every byte; the painter's screen keeps the size its last
// initialisation gave and its tolerant areas lie on that screen.
//
// Input: byte 0 bit 0 picks the painter (else the reply reader); for the painter the rest is
// cut into buffers at each 0xEE byte, behind a good initialisation of a small screen when
// bit 1 is set, so that random bytes reach the drawing opcodes.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_check.h"
#include "hook/hook_painter.h"
#include "hook/hook_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pgr_testhost::hook;
  if (size < 1) return 0;
  const std::uint8_t pick = data[0];
  const std::uint8_t* rest = data + 1;
  const std::size_t n = size - 1;
  if ((pick & 1) == 0) {
    const Bytes copy(rest, rest + n);
    HookReplies r;
    std::string why;
    if (ReadHookRecords(copy.data(), copy.size(), &r, &why)) {
      FUZZ_CHECK(r.order.size() <= copy.size() / 3);
      CheckGreeting(r, -1, 1 << 24, 8192);
    } else {
      FUZZ_CHECK(!why.empty());
    }
    return 0;
  }
  HookPainter painter;
  if (pick & 2) {
    const Bytes init = {31, 9, 0, 64, 0, 48, 0, 0, 0, 0, 1, 0x80, 0, 0, 1, 32, 32, 16, 16, 8, 4, 4, 4,
                        16, 16, 16, 8, 8, 8, 4, 4};
    FUZZ_CHECK(painter.Interpret(init));
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i <= n; ++i) {
    if (i == n || rest[i] == 0xEE) {
      const Bytes buffer(rest + start, rest + i);
      painter.Interpret(buffer);
      start = i + 1;
      FUZZ_CHECK(painter.screen().size() == static_cast<std::size_t>(painter.width()) * static_cast<std::size_t>(painter.height()));
      for (const TolerantArea& a : painter.tolerant())
        FUZZ_CHECK(a.box.left >= 0 && a.box.top >= 0 && a.box.right <= painter.width() && a.box.bottom <= painter.height());
    }
  }
  return 0;
}
