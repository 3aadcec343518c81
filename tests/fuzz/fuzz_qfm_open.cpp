// The file-transfer service's procedure on whatever request packet a caller sends (probe,
// open, anything else). What must hold:
// - nothing is read or written outside the packet's length, and nothing in it is changed
//   but the answer's parameters (2 bytes for a probe, 30 for an open);
// - the length stays (an answer) or becomes 0 (none);
// - every open that made no listening session leaves no session and no listen count (here
//   no transport runs, so none can listen).
//
// Input: one byte choosing whether the application has a rights routine, then the packet.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_service.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qtl/qtl_dcb.h"

namespace {

std::uint32_t FuzzOpenRoutine(QfmUserMessage*) { return 0; }

void Start(bool rights) {
  static const std::uint32_t routine = QfmRegisterUserProc(&FuzzOpenRoutine);
  QfmInitBlock block{};
  block.version = kQfmInitVersion;
  block.userProc = routine;
  block.eventMask = rights ? kQfmMaskRights : kQfmMaskTransferStatus;
  QfmInit(&block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 0xFFFF) return 0;
  Start((data[0] & 1) != 0);
  std::vector<BYTE> packet(data + 1, data + size);
  const std::vector<BYTE> before = packet;
  QtlDcb block{};
  block.data = packet.empty() ? nullptr : packet.data();
  block.length = static_cast<WORD>(packet.size());
  FTrans(&block);
  FUZZ_CHECK(block.length == 0 || block.length == packet.size());
  const std::size_t answerAt = 31;
  std::size_t answerBytes = 0;
  if (packet.size() > 27 && packet[27] == 10) answerBytes = 2;
  if (packet.size() > 27 && packet[27] == 11) answerBytes = 30;
  for (std::size_t i = 0; i < packet.size(); ++i) {
    if (i >= answerAt && i < answerAt + answerBytes) continue;
    FUZZ_CHECK(packet[i] == before[i]);
  }
  FUZZ_CHECK(FTServingSessionCount() == 0);
  if (packet.size() >= 26) FUZZ_CHECK(QfmListenCount(packet[18], packet.data() + 20) == 0);
  return 0;
}
