// Keys and encrypted streams between two engines in two processes: the key exchange runs
// over the transport's procedure calls to the far station's key-exchange server; the call
// is bound to its key the way a session's owner binds it (dispatch records, then hello
// records naming each side's key handle); a stream keyed with it carries its bytes intact
// while the line, which keeps a copy of what it carried, never shows them.

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "keyed_call.h"
#include "lib/qel/qel_config.h"
#include "lib/qtl/qtl3_stream.h"
#include "peer_answers.h"
#include "peer_exit.h"
#include "peer_process.h"
#include "station.h"

namespace pgr_test_line {
namespace {

// Whether any 64-byte window of the agreed sequence's first `count` bytes appears in
// `wire`: the plain data seen on the line.
bool ShowsPlainData(const std::vector<BYTE>& wire, std::uint64_t count) {
  std::vector<BYTE> plain(count);
  FillStreamBytes(0, plain.data(), plain.size());
  constexpr std::size_t kWindow = 64;
  if (wire.size() < kWindow) return false;
  // Every window of the wire that starts a window of the data at a 64-byte step would be
  // found: look each data window up among the wire's.
  for (std::size_t at = 0; at + kWindow <= plain.size(); at += kWindow) {
    auto found = std::search(wire.begin(), wire.end(), plain.begin() + at, plain.begin() + at + kWindow);
    if (found != wire.end()) return true;
  }
  return false;
}

class CryptStations : public ::testing::Test {
 protected:
  void Connect() {
    int fds[2];
    ASSERT_TRUE(MakeLinePair(TestLineForm::kStream, fds));
    std::string error;
    ASSERT_TRUE(peer_.Start(ExecutableDir() + "/qtl_peer", fds[1], {"--form", "stream", "--id", "2", "--kx"}, &error))
        << error;
    StationOptions options;
    options.form = TestLineForm::kStream;
    options.fd = fds[0];
    options.id = 1;
    options.keyExchange = true;
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    ASSERT_TRUE(peer_.Command("listen", 0).empty());
    ASSERT_EQ(station_.Call("STATION2", &port_, 30000), 0);
    ASSERT_EQ(peer_.ReadLine(30000), "session");
  }

  // This station writes `bytes` to the peer on a stream of `type` (keyed with `handle` when
  // it encrypts); the peer reads them back checked. Both directions are opened, as an
  // encrypting receive stream pairs with its send partner.
  void OneWay(BYTE type, DWORD handle, std::uint64_t bytes) {
    station_.relay()->SetCapture(true);
    ASSERT_EQ(peer_.Command("sopen recv " + std::to_string(type)), "sopen 0");
    ASSERT_EQ(peer_.Command("sopen send " + std::to_string(type) + " 0"), "sopen 0");
    ASSERT_EQ(station_.OpenReceiveStream(port_, type, 10000), 0);
    ASSERT_EQ(peer_.Command("sread 2 1 0"), "ok");
    ASSERT_EQ(station_.OpenSendStream(port_, type, 0, 10000, handle), 0);
    ASSERT_EQ(station_.WriteStream(bytes, 4, 30000), 0);
    EXPECT_EQ(peer_.Command("swait " + std::to_string(bytes) + " 30000", 35000),
              StreamReadAnswer(bytes, 0));
    EXPECT_EQ(station_.ExtraCompletions(), 0u);
  }

  // Agrees a key with the far station and binds the call to it; the key's handle here.
  DWORD KeyedCall(BYTE wanted = kQelAlgHigh) {
    BYTE choice = 0;
    std::string error;
    const DWORD handle = pgr_test_line::KeyedCall(station_, peer_, port_, wanted, &choice, &error);
    EXPECT_NE(handle, 0u) << error;
    return handle;
  }

  void TearDown() override {
    // Our station ends first, as the members' order has it; the peer's exit status then
    // shows a fault seen only at its close.
    station_.Close();
    EXPECT_NE(peer_.Finish(), kPeerExitBadSemFrees)
        << "the peer freed semaphore slots that were not handed out";
  }

  PeerProcess peer_;
  Station station_;
  QtlPort* port_ = nullptr;
};

// A new key family per request: the server answers in the far process, at the choice the
// client asks for (the operator's minimum, "High", or the strongest both allow).
TEST_F(CryptStations, KeysAreAgreedWithTheFarStationsServer) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  struct Case {
    BYTE wanted;
    BYTE choice;
  };
  DWORD previous = 0;
  for (const Case c : {Case{kQelAlgHigh, kQelAlgHigh}, Case{kQelAlgAny, kQelAlgVeryHigh}}) {
    SCOPED_TRACE(int{c.wanted});
    DWORD handle = 0;
    BYTE choice = 0;
    ASSERT_EQ(station_.GetKey(2, c.wanted, ServicePurpose().data(), &handle, &choice), 0);
    EXPECT_GE(handle, 256u);
    EXPECT_NE(handle, previous);
    EXPECT_EQ(choice, c.choice);
    previous = handle;
  }
}

TEST_F(CryptStations, AStreamKeyedOverTheTransportCarriesItsBytesOnlyEncrypted) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const DWORD handle = KeyedCall();
  ASSERT_FALSE(HasFailure());
  constexpr std::uint64_t kBytes = 300000;
  OneWay(kQtl3TypeCrypt, handle, kBytes);
  const std::vector<BYTE> wire = station_.relay()->CapturedOut();
  EXPECT_GT(wire.size(), kBytes);  // everything went, with its record overhead
  EXPECT_FALSE(ShowsPlainData(wire, kBytes));
}

// The line's copy shows what a plain stream carries: the look-up above would see plain data.
TEST_F(CryptStations, APlainStreamIsReadableOnTheLine) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  constexpr std::uint64_t kBytes = 100000;
  OneWay(kQtl3TypeBasic, 0, kBytes);
  EXPECT_TRUE(ShowsPlainData(station_.relay()->CapturedOut(), kBytes));
}

}  // namespace
}  // namespace pgr_test_line
