// The remote-management bridge's reader of the records a Host sends inside a
// remote-control session, on any bytes. What must hold whatever the bytes:
// - nothing is read past the data (each record is handed over in an exact-size copy);
// - a record is taken whole (13 bytes plus its stated length, never more than there is) or
//   not at all;
// - no receive buffer is written past its room, and a completed one reports at most its
//   room;
// - what the bridge sends back afterwards is well-formed records, each an answer (type 4)
//   of one byte or a stop, and every answer to data the console did not get is non-zero;
// - a stop from the Host ends the conversation (the handler goes) and nothing hangs.
//
// Input: byte 0: bit 0 packing, bits 1-3 the room of the first receive buffer (a second
// one of 16384 bytes always waits). With bit 7 the rest is cut into chunks that become
// well-formed records (type, encoding, flags, sequence and a length that fits), with
// data packed as the Guest's own sender packs it when the encoding byte asks for 4;
// otherwise the rest is fed as it is.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_wire_le.h"
#include "lib/session/rm_bridge.h"
#include "lib/session/tests/support/rm_recording_console.h"

namespace {

bool g_gone = false;

class FuzzHandler : public RM_KxRemoteManagentHandler {
 public:
  explicit FuzzHandler(bool packing) : RM_KxRemoteManagentHandler(nullptr, 0, false),
                                       packing_(packing) {}
  ~FuzzHandler() override { g_gone = true; }
  void GetStartParameters(bool* flag) override { *flag = !packing_; }

 private:
  bool packing_;
};

std::vector<BYTE> Drain(RM_KxRemoteManagentHandler* handler) {
  std::vector<BYTE> out;
  std::vector<BYTE> buffer(4096);
  for (int guard = 0; guard < 10000; ++guard) {
    const DWORD n = handler->Send(buffer.data(), static_cast<DWORD>(buffer.size()));
    FUZZ_CHECK(n <= buffer.size());
    if (n == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  return out;
}

std::vector<BYTE> Record(BYTE type, BYTE encoding, BYTE flags, DWORD sequence,
                         const BYTE* data, DWORD length) {
  std::vector<BYTE> r(13 + length);
  r[0] = 'H';
  r[1] = type;
  r[2] = 0;
  r[3] = encoding;
  r[4] = flags;
  KxStoreLe32(&r[5], sequence);
  KxStoreLe32(&r[9], length);
  if (length > 0) std::memcpy(&r[13], data, length);
  return r;
}

// Well-formed records from chunks: [type, encoding, flags, sequence low, length] + data.
std::vector<BYTE> Build(const BYTE* data, std::size_t size, KxPackContext* pack,
                        KxCompressState* state) {
  std::vector<BYTE> out;
  std::size_t at = 0;
  while (at + 5 <= size) {
    const BYTE type = data[at] % 6;
    const BYTE encodingChoice = data[at + 1];
    const BYTE flags = data[at + 2] & 1;
    const DWORD sequence = data[at + 3];
    DWORD length = data[at + 4] * 8u;
    at += 5;
    if (length > size - at) length = static_cast<DWORD>(size - at);
    const BYTE* part = data + at;
    at += length;
    if (encodingChoice % 4 == 0 && length > 0) {
      if (flags != 0) KxCompressInitState(state);
      std::vector<BYTE> packed(65535);
      std::uint16_t packedLength = 0;
      if (KxPack(pack, state, kKxPackRun8Adaptive, packed.data(), &packedLength, 65535, part,
                 static_cast<std::uint16_t>(length))) {
        const auto r = Record(type, 4, flags, sequence, packed.data(), packedLength);
        out.insert(out.end(), r.begin(), r.end());
        continue;
      }
    }
    const BYTE encoding = encodingChoice % 4 == 1 ? encodingChoice : 1;
    const auto r = Record(type, encoding, flags, sequence, part, length);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // A fresh console each run: it owns its blocks until it goes.
  RmRecordingConsole consoleObject;
  RmRecordingConsole* console = &consoleObject;
  const bool packing = (data[0] & 1) != 0;
  const DWORD rooms[8] = {0, 1, 13, 100, 101, 4083, 5000, 30000};
  const DWORD room = rooms[(data[0] >> 1) & 7];

  g_gone = false;
  auto* handler = new FuzzHandler(packing);
  FUZZ_CHECK(RMC_StartSession(handler, 0, 0, nullptr) == 0);
  const std::vector<BYTE> start = Drain(handler);
  FUZZ_CHECK(start.size() == 13);
  const std::vector<BYTE> confirm = Record(4, 1, 0, KxLoadLe32(&start[5]), (const BYTE*)"", 1);
  FUZZ_CHECK(handler->OnReceive(confirm.data(), static_cast<DWORD>(confirm.size())) == 14);
  RmSession* session = handler->GetRmSession();
  RmCommandBlock* first = console->NewReceive(room);
  RmCommandBlock* second = console->NewReceive();
  console->Command(session, first);
  console->Command(session, second);

  std::vector<BYTE> input;
  if ((data[0] & 0x80) != 0) {
    const std::uint32_t bytes = KxPackBufferSize(65535);
    static void* block = std::aligned_alloc(8, (bytes + 7) & ~7u);
    static KxCompressState state;
    KxPackContext* pack = KxPackInit(block, 65535, nullptr, nullptr, nullptr);
    KxCompressInitState(&state);
    input = Build(data + 1, size - 1, pack, &state);
  } else {
    input.assign(data + 1, data + size);
  }

  std::size_t at = 0;
  while (at < input.size() && !g_gone) {
    const std::size_t left = input.size() - at;
    std::vector<BYTE> exact(input.begin() + static_cast<long>(at), input.end());
    const DWORD taken = handler->OnReceive(exact.data(), static_cast<DWORD>(left));
    if (taken == 0) {
      FUZZ_CHECK(left < 13 || KxLoadLe32(&exact[9]) > left - 13);
      break;
    }
    FUZZ_CHECK(taken >= 13 && taken <= left);
    FUZZ_CHECK(taken == 13 + KxLoadLe32(&exact[9]));
    at += taken;
  }
  for (RmCommandBlock* block : {first, second}) {
    if (block->result == rm_result::kDone) FUZZ_CHECK(block->length <= (block == first ? room : 16384u));
  }
  if (!g_gone) {
    const std::vector<BYTE> back = Drain(handler);
    int zeroAnswers = 0;
    std::size_t b = 0;
    while (b < back.size()) {
      FUZZ_CHECK(back.size() - b >= 13);
      FUZZ_CHECK(back[b] == 'I');
      const DWORD length = KxLoadLe32(&back[b + 9]);
      FUZZ_CHECK(back.size() - b - 13 >= length);
      const BYTE type = back[b + 1];
      FUZZ_CHECK(type == 4 || type == 1);
      if (type == 4) {
        FUZZ_CHECK(length == 1);
        if (back[b + 13] == 0) ++zeroAnswers;
      }
      b += 13 + length;
    }
    // Every message answered as delivered reached the console.
    int delivered = 0;
    for (const auto& r : console->Returns()) {
      if (r.command == rm_cmd::kReceive && r.result == rm_result::kDone) ++delivered;
    }
    FUZZ_CHECK(zeroAnswers <= delivered);
    RMC_StopSession(handler, 0, false);
  }
  FUZZ_CHECK(g_gone);
  return 0;
}
