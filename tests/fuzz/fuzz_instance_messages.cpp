// What a later instance of the program sends the running one: the request on the socket
// and, inside it, a window message for a shared window. What must hold whatever the bytes:
// - the listener's reader answers with nothing (a request cut short) or one whole reply;
// - it hands the receiver only a request whose header is right and whose block arrived
//   whole, of the size the header gave;
// - the window-message reader accepts only messages that may cross, with a block of the
//   exact size for its kind, and writing what it read gives the same block again.
//
// Input: byte 0 bit 0 puts a valid request header (message from byte 1, block size = the
// rest) in front of the rest, so random bytes reach the window-message reader; bit 1 makes
// it a sent request.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/wire_le.h"
#include "platform/ui/remote_window.h"

namespace {

constexpr std::size_t kLimit = 60000;  // below a local socket's buffer: one write, no reader

void CheckWindowMessage(DWORD message, const std::vector<BYTE>& block) {
  pgr::ui::detail::RemoteMessage m;
  const bool ok = pgr::ui::detail::DecodeRemoteMessage(message, block.data(), block.size(), &m);
  if (!ok) return;
  FUZZ_CHECK(pgr::ui::detail::CrossesInstances(message));
  std::vector<BYTE> again;
  COPYDATASTRUCT copy{m.copyId, static_cast<DWORD>(m.copyData.size()),
                      m.copyData.empty() ? nullptr : m.copyData.data()};
  const LPARAM lParam = message == WM_COPYDATA ? reinterpret_cast<LPARAM>(&copy) : m.lParam;
  FUZZ_CHECK(pgr::ui::detail::EncodeRemoteMessage(message, m.wParam, lParam, &again));
  FUZZ_CHECK(again == block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kLimit) return 0;
  std::vector<BYTE> input;
  if (data[0] & 1) {
    const std::size_t rest = size > 3 ? size - 3 : 0;
    input.resize(16);
    std::memcpy(input.data(), "PGRI", 4);
    const DWORD message = size > 2 ? KxLoadLe16(data + 1) : 0;
    KxStoreLe32(input.data() + 4, message);
    KxStoreLe32(input.data() + 8, (data[0] & 2) ? 1 : 0);
    KxStoreLe32(input.data() + 12, static_cast<std::uint32_t>(rest));
    if (rest) input.insert(input.end(), data + 3, data + size);
  } else {
    input.assign(data + 1, data + size);
  }

  int pair[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
  if (!input.empty())
    FUZZ_CHECK(write(pair[1], input.data(), input.size()) == static_cast<ssize_t>(input.size()));
  shutdown(pair[1], SHUT_WR);

  bool called = false;
  pgr::sys::ServeInstanceConnectionForTest(
      pair[0], [&](DWORD message, const std::vector<BYTE>& block, pgr::sys::InstanceDelivery) {
        called = true;
        FUZZ_CHECK(input.size() >= 16 && std::memcmp(input.data(), "PGRI", 4) == 0);
        FUZZ_CHECK(message == KxLoadLe32(input.data() + 4));
        FUZZ_CHECK(block.size() == KxLoadLe32(input.data() + 12));
        FUZZ_CHECK(input.size() >= 16 + block.size());
        // An empty block may have no memory at all, and memcmp takes no null pointer.
        FUZZ_CHECK(block.empty() || std::memcmp(block.data(), input.data() + 16, block.size()) == 0);
        CheckWindowMessage(message, block);
        return LONG{0};
      });
  close(pair[0]);
  BYTE reply[32];
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = read(pair[1], reply + got, sizeof reply - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(pair[1]);
  FUZZ_CHECK(got == 0 || (got == 12 && std::memcmp(reply, "PGRR", 4) == 0));
  if (called) FUZZ_CHECK(got == 12);
  return 0;
}
