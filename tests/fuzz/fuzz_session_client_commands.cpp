// The client handler's walk over the records a Host sends (init info, login answers,
// confirm access, the Host's end, the connection server's answer), and its reading of the
// dispatch answer, on any bytes. What must hold whatever the bytes:
// - nothing is read past the received data (the receive buffer is exactly its size);
// - the walk answers 0 (ran out) or 1 (a record refused);
// - a first record that is refused changes none of the stored Host data;
// - the same bytes give the same state to a fresh session;
// - the dispatch answer leaves a mode the session can run: the session type never rises,
//   and frames are read exactly when the mode is 6.
//
// Input: byte 0 picks the path (bit 0: dispatch answer, else the walk in status 5 to 8 by
// bits 1-2); with bit 7 the walk starts from valid records (init info and answers from a
// generator seeded by bytes 1-8) edited three bytes at a time by the rest; otherwise the
// rest of the input is the received data.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/host_init_info.h"
#include "lib/session/tests/support/codec_test_support.h"

namespace {

using codec_test::Bytes;

class FuzzSession : public KxSessionSingleClient {
 public:
  using KxSessionSingleClient::KxSessionSingleClient;
  DWORD ReceiveRaw(void*, DWORD) override { return 0; }
  bool Put(const Bytes& bytes) {
    if (bytes.empty() || bytes.size() > 42000) return false;
    if (AllocReceiveBuffer(static_cast<WORD>(bytes.size())) != 0) return false;
    std::memcpy(recvBuffer_, bytes.data(), bytes.size());
    receivedLength_ = static_cast<WORD>(bytes.size());
    return true;
  }
};

struct State {
  bool hasInitInfo = false;
  DWORD lists[4] = {};
  DWORD authKind = 0;
  bool authenticated = false;
  std::int32_t status = 0;
  WORD sessionType = 0;
  DWORD receiveMode = 0;
  bool operator==(const State& o) const {
    return hasInitInfo == o.hasInitInfo && std::memcmp(lists, o.lists, sizeof lists) == 0 &&
           authKind == o.authKind && authenticated == o.authenticated && status == o.status &&
           sessionType == o.sessionType && receiveMode == o.receiveMode;
  }
};

State Run(const Bytes& bytes, bool dispatch, std::int32_t status, DWORD* walk) {
  State state;
  KxHandlerSessionClient handler;
  auto* session = new FuzzSession(nullptr, &handler);
  session->SetSelfRearmsReceive(true);
  if (session->Put(bytes)) {
    session->SetStatusTo(dispatch ? kx_session_status::kDispatchSent : status);
    if (dispatch) {
      handler.OnReceiveOk(session);
    } else {
      *walk = handler.ParseCommands(session);
    }
  }
  handler.JoinDisconnectThread();
  state.hasInitInfo = handler.HasInitInfo();
  session->GetHostFeatures(state.lists, 4);
  state.authKind = session->GetAuthKind();
  state.authenticated = session->IsAuthenticated();
  state.status = session->GetStatus();
  state.sessionType = session->GetSessionType();
  state.receiveMode = session->GetReceiveMode();
  session->SetStatusTo(kx_session_status::kClosed);
  delete session;
  return state;
}

void Check(const Bytes& bytes, bool dispatch, std::int32_t status) {
  // No receive brings more than the receive buffer, or nothing at all.
  if (bytes.empty() || bytes.size() > KxSessionSingleClient::kReceiveBufferSize) return;
  DWORD walk = 0;
  const State first = Run(bytes, dispatch, status, &walk);
  FUZZ_CHECK(walk == 0 || walk == 1);
  DWORD again = 0;
  FUZZ_CHECK(Run(bytes, dispatch, status, &again) == first);
  FUZZ_CHECK(again == walk);
  if (dispatch) {
    FUZZ_CHECK(first.sessionType <= 6);
    FUZZ_CHECK((first.receiveMode == 1) == (bytes.size() >= 3 && bytes[0] != 0 &&
                                              first.sessionType == 6 &&
                                              (bytes[1] | bytes[2] << 8) != 0));
    return;
  }
  if (!bytes.empty() && bytes[0] == kRetInitInfoCmdCode) {
    HostInitInfo info;
    if (ReadRetInitInfoCmd(bytes.data(), bytes.size(), &info) == 0) {
      // Refused at once: the walk stopped there and nothing was stored.
      FUZZ_CHECK(walk == 1);
      FUZZ_CHECK(!first.hasInitInfo);
      FUZZ_CHECK((first.lists[0] | first.lists[1] | first.lists[2] | first.lists[3]) == 0);
    } else {
      FUZZ_CHECK(first.hasInitInfo);
    }
  }
}

Bytes ValidRecords(codec_test::Random& random) {
  codec_test::PeerInitShape shape;
  Bytes all = codec_test::PeerInitInfo(codec_test::RandomInitInfo(random, &shape), shape);
  const int answers = static_cast<int>(random.Below(4));
  for (int i = 0; i < answers; ++i) {
    Bytes record;
    switch (random.Below(6)) {
      case 0: record = codec_test::PeerLoginAnswer(random.Byte(), 0, 0, std::nullopt); break;
      case 1: record = codec_test::PeerPasswordAnswer(random.Byte(), std::nullopt); break;
      case 2:
        record = codec_test::PeerLoginNtAnswer(1, 0, random.Byte(), random.RandomBytes(random.Below(64)),
                                               std::nullopt);
        break;
      case 3: record = Bytes(51, 0); record[0] = 0x1C; record[1] = random.Byte(); break;
      case 4: record = Bytes(50, 0); record[0] = 0x1F; record[1] = random.Byte(); break;
      default: record = {0x11, random.Byte()}; break;
    }
    all.insert(all.end(), record.begin(), record.end());
  }
  all.push_back(0);
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  const bool dispatch = (mode & 1) != 0;
  const std::int32_t status = kx_session_status::kDispatchAnswered + ((mode >> 1) & 3);
  if (!(mode & 0x80) || dispatch) {
    Check(Bytes(data + 1, data + size), dispatch, status);
    return 0;
  }
  if (size < 9) return 0;
  std::uint64_t seed = 0;
  std::memcpy(&seed, data + 1, 8);
  codec_test::Random random(seed);
  Bytes records = ValidRecords(random);
  for (std::size_t e = 0; 9 + 3 * e + 2 < size; ++e) {
    const std::uint8_t* op = data + 9 + 3 * e;
    records[(op[0] | op[1] << 8) % records.size()] = op[2];
  }
  Check(records, false, status);
  return 0;
}
