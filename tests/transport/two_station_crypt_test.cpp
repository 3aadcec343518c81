// Keys and encrypted streams between two engines in two processes: the key exchange runs
// over the transport's procedure calls to the far station's key-exchange server; the call
// is bound to its key the way a session's owner binds it (dispatch records, then hello
// records naming each side's key handle); a stream keyed with it carries its bytes intact
// while the line, which keeps a copy of what it carried, never shows them.

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lib/qel/qel_config.h"
#include "lib/qel/qel_derive.h"
#include "lib/qtl/qtl3_stream.h"
#include "peer_process.h"
#include "station.h"

namespace pgr_test_line {
namespace {

std::string Read(std::uint64_t bytes, BYTE end) {
  return "sread " + std::to_string(bytes) + " faults 0 end " + std::to_string(end);
}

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

std::string Hex(const std::vector<BYTE>& bytes) {
  std::string text;
  char two[3];
  for (BYTE b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    text += two;
  }
  return text;
}

// What each side of a call sends first: the service it is for (type, version 6 and up:
// hello records follow) and its 32-byte name. A key for the call is asked for with the
// purpose the service names.
constexpr BYTE kDispatchType = 1;
constexpr WORD kDispatchVersion = 6;
constexpr char kServiceName[] = "TWO STATIONS";

std::vector<BYTE> DispatchRecord() {
  std::vector<BYTE> d(35, 0);
  d[0] = kDispatchType;
  d[1] = static_cast<BYTE>(kDispatchVersion);
  d[2] = static_cast<BYTE>(kDispatchVersion >> 8);
  std::copy(kServiceName, kServiceName + sizeof kServiceName - 1, d.begin() + 3);
  return d;
}

std::vector<BYTE> ServicePurpose() {
  std::vector<BYTE> purpose(kQelPurposeBytes);
  QelPurposeDispatch(purpose.data(), kDispatchType, kDispatchVersion, kServiceName);
  return purpose;
}

// A hello record: a key handle after a fixed mark, then the SHA-1 of "abc".
std::vector<BYTE> HelloRecord(DWORD handle) {
  std::vector<BYTE> h(32, 0);
  h[6] = h[7] = 0xFF;
  for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<BYTE>(handle >> (8 * i));
  const BYTE abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                        0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  std::copy(abc, abc + 20, h.begin() + 12);
  return h;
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
    EXPECT_EQ(peer_.Command("swait " + std::to_string(bytes) + " 30000", 35000), Read(bytes, 0));
    EXPECT_EQ(station_.ExtraCompletions(), 0u);
  }

  // One record from this station to the peer, which reads it.
  void ToPeer(const std::vector<BYTE>& record) {
    ASSERT_TRUE(peer_.Command("brecv", 0).empty());
    ASSERT_EQ(station_.SendBytes(port_, record, 10000), 0);
    EXPECT_EQ(peer_.ReadLine(10000), "brecv 0 " + Hex(record));
  }
  // One record from the peer to this station.
  void FromPeer(const std::vector<BYTE>& record) {
    std::vector<BYTE> got;
    BYTE rc = 0xFF;
    std::thread reader([&] { rc = station_.ReceiveBytes(port_, &got, 10000); });
    EXPECT_EQ(peer_.Command("bsend " + Hex(record)), "bsend 0");
    reader.join();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(got, record);
  }

  // Agrees a key with the far station and binds the call to it; the key's handle here.
  DWORD KeyedCall(BYTE wanted = kQelAlgHigh) {
    DWORD handle = 0;
    BYTE choice = 0;
    EXPECT_EQ(station_.GetKey(2, wanted, ServicePurpose().data(), &handle, &choice), 0);
    EXPECT_NO_FATAL_FAILURE(ToPeer(DispatchRecord()));
    EXPECT_NO_FATAL_FAILURE(FromPeer(DispatchRecord()));
    // Each hello names the key as its reader knows it, so either side's streams find it.
    const std::string answer = peer_.Command("khandle " + std::to_string(handle));
    const DWORD farHandle = static_cast<DWORD>(std::stoul(answer.substr(answer.find(' ') + 1)));
    EXPECT_GE(farHandle, 256u) << answer;
    EXPECT_NO_FATAL_FAILURE(ToPeer(HelloRecord(farHandle)));
    EXPECT_NO_FATAL_FAILURE(FromPeer(HelloRecord(handle)));
    return handle;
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
