// The test Host's readers of what a Guest sends for the clipboard and the chat, on any
// bytes. What must hold: nothing is read outside the input (the sanitizers see it); a
// stream that parses writes back to the same bytes; a Guest send never yields more than
// 3200 bytes a chunk.
//
// Input: byte 0 picks the reader (0 the stream, 1 clipboard commands split by byte 1's
// length steps, 2 a chat command of either side, 3 a chat line under a fixed header); the rest is fed.

#include <cstdint>

#include "clipboard_host.h"
#include "../../fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pgr_testhost::clip;
  if (size < 2) return 0;
  const pgr_testhost::Bytes rest(data + 2, data + size);
  std::string why;
  switch (data[0] % 4) {
    case 0: {
      std::vector<Entry> entries;
      if (ParseStream(rest, &entries, &why)) FUZZ_CHECK(WriteStream(entries) == rest);
      break;
    }
    case 1: {
      GuestSend send;
      const std::size_t step = 4 + data[1];
      std::size_t before = 0;
      for (std::size_t at = 0; at < rest.size(); at += step) {
        const std::size_t n = std::min(step, rest.size() - at);
        if (!send.Feed(rest.data() + at, n, &why)) break;
        FUZZ_CHECK(send.stream().size() - before <= kGuestChunkMax);
        before = send.stream().size();
      }
      break;
    }
    case 2: {
      ChatLine line;
      if (ReadChat(rest.data(), rest.size(), &line, &why)) FUZZ_CHECK(line.text.size() + 55 == rest.size());
      if (ReadChatCommand(kHostChatCode, rest.data(), rest.size(), &line, &why)) {
        FUZZ_CHECK(WriteHostChat(line.text, line.kind, line.font).size() == rest.size());
      }
      break;
    }
    default:
      CheckChatLine("Guest>\n", std::string(rest.begin(), rest.end()), (data[1] & 1) != 0, &why);
      break;
  }
  return 0;
}
