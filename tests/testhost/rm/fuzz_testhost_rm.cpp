// The test Host's readers of the Guest's bridge records on any bytes: the walk over a Guest
// send, the token server's record reader and its token reading. What must hold: nothing is
// read outside the input (the sanitizers see it); what the server sends back is whole 'H'
// records, one last-part record per reply it counts.
//
// Input: byte 0 picks the form (even: the bytes as a Guest send, walked first; odd: the
// rest cut into 'I' records of the types and lengths bytes 1.. give, then fed).

#include <cstdint>
#include <string>
#include <vector>

#include "guest_rc_records.h"
#include "rm_host_step.h"
#include "../../fuzz/fuzz_check.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void CheckAnswer(const Bytes& out, int repliesBefore, int repliesAfter) {
  std::size_t at = 0;
  int lastParts = 0;
  while (at < out.size()) {
    FUZZ_CHECK(out.size() - at >= 13);
    FUZZ_CHECK(out[at] == 'H');
    FUZZ_CHECK(out[at + 1] == 3 || out[at + 1] == 4);
    if (out[at + 1] == 3) ++lastParts;
    const std::uint32_t length = Le32(out.data() + at + 9);
    FUZZ_CHECK(out.size() - at - 13 >= length);
    at += 13 + length;
  }
  FUZZ_CHECK(lastParts == repliesAfter - repliesBefore);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  testhost::RmTokenServer server;
  std::string why;
  long a = 0, b = 0, c = 0;
  pgr_testhost::rm::ParseOperation(std::string(data + 1, data + size), &a, &b, &c);
  if ((data[0] & 1) == 0) {
    const Bytes record(data + 1, data + size);
    std::vector<pgr_testhost::rc::GuestCommand> commands;
    if (!pgr_testhost::rc::WalkGuestRecord(record, &commands, &why)) return 0;
    for (const auto& command : commands) {
      FUZZ_CHECK(command.offset + command.length <= record.size());
      if (command.code != pgr_testhost::rc::kCmdRemoteManagement) continue;
      const Bytes bytes(record.begin() + static_cast<long>(command.offset),
                        record.begin() + static_cast<long>(command.offset + command.length));
      const int before = server.replies;
      const Bytes out = server.Feed(bytes);
      CheckAnswer(out, before, server.replies);
    }
    return 0;
  }
  // Records of the types and lengths the input gives, their data the input's bytes.
  Bytes records;
  std::size_t at = 1;
  while (at + 2 <= size) {
    const std::uint8_t type = data[at] % 6;
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::uint8_t header[13] = {'I', type, 0, 1, 0, 1, 0, 0, 0,
                                     static_cast<std::uint8_t>(length), 0, 0, 0};
    records.insert(records.end(), header, header + 13);
    records.insert(records.end(), data + at + 2, data + at + 2 + length);
    at += 2 + length;
  }
  const int before = server.replies;
  const Bytes out = server.Feed(records);
  CheckAnswer(out, before, server.replies);
  return 0;
}
