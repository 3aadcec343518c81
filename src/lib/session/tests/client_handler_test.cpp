// The client-session handler: the deferred dispatch request, the Host's dispatch answer and
// the switch to frames, the command walk, the init info (what it keeps, what it refuses,
// the access-control address), the Host's end, the connection server's login answer and
// the open errors.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "client_test_support.h"
#include "lib/base/InteropConstants.h"
#include "lib/base/os_ini.h"

namespace pgr::session_test {
namespace {

using namespace kx_session_status;
namespace cs = kx_client_status;

// Builds the Host's 35-byte dispatch answer: byte 0 is the answer, bytes 1 and 2 the version with
// the low byte first, the rest zero. DispatchAnswer(1, 6) therefore starts 01 06 00.
Bytes DispatchAnswer(BYTE answer, WORD version) {
  Bytes record(35, 0);
  record[0] = answer;
  record[1] = static_cast<BYTE>(version);
  record[2] = static_cast<BYTE>(version >> 8);
  return record;
}

class ClientHandler : public ClientFixture {};

// ---- open and dispatch ----

TEST_F(ClientHandler, TheDispatchRequestIsSentFromATaskAfterTheOpen) {
  session_->SetStatusTo(kOpen);
  // The request goes out from a task after OnOpenOk has returned, so the checks below wait for
  // Settle; read earlier, the status could still be kOpen.
  OnExec([&] { handler_->OnOpenOk(session_); });
  Settle();
  EXPECT_EQ(session_->GetStatus(), kDispatchSent);
  EXPECT_TRUE(Reported(cs::kOpened, 1));
  EXPECT_TRUE(trace_.Has("KxSessionSingleClient::SendDispatch: 1"));
  // The base started the first receive.
  EXPECT_FALSE(session_->receives.empty());
}

TEST_F(ClientHandler, ADispatchForAClosingSessionIsCancelled) {
  session_->SetStatusTo(kBroken);
  // The task is called directly with the session already broken, as if the line had failed between
  // queueing and running. It must leave the status alone. The two trace checks do not overlap: the
  // cancel line has a blank after SendDispatch where the normal line has a colon.
  OnExec([&] { handler_->SendDispatchTask(session_); });
  EXPECT_EQ(session_->GetStatus(), kBroken);
  EXPECT_TRUE(trace_.Has(" SendDispatch cancelled "));
  EXPECT_FALSE(trace_.Has("SendDispatch: "));
}

TEST_F(ClientHandler, TheDispatchAnswerSetsTheModeAndWhatFollows) {
  struct Case {
    const char* name;
    Bytes reply;
    // The session type before the answer is fed; typeAfter is what it must be afterwards. Only an
    // accepted version 5 or 4 pulls a type 6 session down, while a refused or short reply leaves
    // the type as it was.
    WORD sessionType;
    DWORD mode;
    WORD typeAfter;
    std::uint32_t event;  // to the application
    // Bounds on the Host's version, with the major number in the top 16 bits. Answer 1 with
    // version 5 proves at least 5 << 48, which is 0x0005000000000000, with no upper limit. Answer
    // 8 gives only a ceiling, 0x0004FFFFFFFFFFFF, the largest value whose top part is 4. Where the
    // dispatch ends the session the whole range stays open.
    std::uint64_t low, high;
  };
  const std::uint64_t all = ~0ull;
  const Case cases[] = {
      {"refused", DispatchAnswer(0, 7), 6, 0, 6, kx_event::kDispatchEnded, 0, all},
      {"version 7 on type 6", DispatchAnswer(1, 7), 6, 6, 6, kx_event::kDispatchStreams, 0x0006000000000000ull, all},
      {"version 6", DispatchAnswer(1, 6), 6, 6, 6, kx_event::kDispatchStreams, 0x0006000000000000ull, all},
      {"version 5 lowers the type", DispatchAnswer(1, 5), 6, 5, 5, kx_event::kDispatchInit, 0x0005000000000000ull, all},
      {"version 5 on type 5", DispatchAnswer(1, 5), 5, 5, 5, kx_event::kDispatchInit, 0x0005000000000000ull, all},
      {"version 4", DispatchAnswer(1, 4), 6, 4, 4, kx_event::kDispatchEnded, 0, all},
      {"answer 8: an old Host", DispatchAnswer(8, 6), 6, 6, 6, kx_event::kDispatchStreams, 0, 0x0004FFFFFFFFFFFFull},
      {"a reply of two bytes", Bytes{1, 6}, 6, 0, 6, kx_event::kDispatchEnded, 0, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new start: the event count below must be exactly one, and the version
    // bounds of the case before would otherwise still stand.
    Reset();
    session_->SetSessionType(c.sessionType);
    session_->SetStatusTo(kDispatchSent);
    Feed(c.reply);
    char line[64];
    std::snprintf(line, sizeof line, "Resulting dispatch mode: %u", static_cast<unsigned>(c.mode));
    EXPECT_TRUE(trace_.Has(line));
    EXPECT_EQ(session_->GetSessionType(), c.typeAfter);
    // The status is required only where the session goes on. After kDispatchEnded the close is
    // already under way and may have moved the status further, so those cases pass here and are
    // checked through the report and Closed() instead.
    EXPECT_EQ(session_->GetStatus() == kDispatchAnswered || c.event == kx_event::kDispatchEnded, true);
    EXPECT_EQ(AppEventCount(c.event), 1u);
    EXPECT_EQ(session_->GetHostVersionLow(), c.low);
    EXPECT_EQ(session_->GetHostVersionHigh(), c.high);
    // Frames from the Host follow only the streams' mode; the send side follows the mode.
    EXPECT_EQ(session_->GetReceiveMode(), c.mode == 6 ? 1u : 0u);
    if (c.mode == 5) { EXPECT_EQ(session_->GetSendMode(), 0u); }
    if (c.event == kx_event::kDispatchEnded) {
      EXPECT_TRUE(Reported(cs::kEndedByHost, 1));
      EXPECT_TRUE(Closed());
    } else {
      EXPECT_FALSE(session_->HasEvent(kx_client_event::kClose));
    }
  }
}

TEST_F(ClientHandler, TheStreamsModeArmsNoReceiveItself) {
  // With the session's own re-arming switched off, the list of receives shows only what the
  // answer's handling asks for: none after version 6, one after version 5. A second receive in the
  // streams' mode would compete with the one started elsewhere.
  session_->SetSelfRearmsReceive(false);
  session_->SetStatusTo(kDispatchSent);
  Feed(DispatchAnswer(1, 6));
  EXPECT_TRUE(session_->receives.empty());
  Reset();
  session_->SetSelfRearmsReceive(false);
  session_->SetStatusTo(kDispatchSent);
  Feed(DispatchAnswer(1, 5));
  EXPECT_EQ(session_->receives.size(), 1u);
}

// ---- frames ----

TEST_F(ClientHandler, FramesAreReadAsALengthThenTheRecord) {
  session_->SetSelfRearmsReceive(false);
  session_->SetReceiveModeRaw(1);
  session_->SetStatusTo(kWaitCredentials);
  // In receive mode 1 a plain Receive is turned into a request for the two length bytes, placed in
  // frameLength_ and not in the record's buffer.
  OnExec([&] { session_->Receive(nullptr, 0); });
  ASSERT_EQ(session_->receives.size(), 1u);
  EXPECT_EQ(session_->receives[0].buffer, static_cast<void*>(session_->frameLength_));
  EXPECT_EQ(session_->receives[0].length, 2u);
  // The flag turns when the length is asked for, not when it arrives. It is how the next Receive
  // knows that frameLength_ is to be read and a record of that size requested.
  EXPECT_TRUE(session_->GetFrameBodyNext());

  // The length arrives: nothing is parsed, the record is asked for.
  session_->PutFrameLength(3);
  // With 3 in frameLength_, OnReceiveOk must not walk the buffer, since no record is there yet. It
  // leads to a second receive of exactly 3 bytes, and that length is kept as the record length for
  // the walk.
  OnExec([&] { handler_->OnReceiveOk(session_); });
  ASSERT_EQ(session_->receives.size(), 2u);
  EXPECT_EQ(session_->receives[1].buffer, nullptr);
  EXPECT_EQ(session_->receives[1].length, 3u);
  EXPECT_EQ(session_->GetRecordLength(), 3u);
  EXPECT_FALSE(trace_.Has("REC@"));

  // The record arrives: it is walked, and the next length is asked for.
  Feed({0x10, 0x08, 0x00});
  // The record is code 0x10 with bit three set, which ends the session, then the zero byte that
  // stops the walk. The request for the next two length bytes follows even so, which shows the
  // length and record steps alternating.
  EXPECT_TRUE(trace_.Has("REC@"));
  EXPECT_TRUE(Reported(cs::kEndedByHost, 1));
  ASSERT_EQ(session_->receives.size(), 3u);
  EXPECT_EQ(session_->receives[2].length, 2u);
}

TEST_F(ClientHandler, AnEmptyFrameIsSkippedAndAnOversizedOneEndsTheSession) {
  session_->SetReceiveModeRaw(1);
  session_->SetStatusTo(kWaitCredentials);
  OnExec([&] {
    session_->Receive(nullptr, 0);
    session_->PutFrameLength(0);
    // A length of 0 has no record behind it, so this call asks for the next length instead of a
    // receive of zero bytes, and the flag still says that a record comes next.
    session_->Receive(nullptr, 0);
  });
  ASSERT_EQ(session_->receives.size(), 2u);
  EXPECT_EQ(session_->receives[1].length, 2u);  // the next length
  EXPECT_TRUE(session_->GetFrameBodyNext());

  OnExec([&] {
    session_->PutFrameLength(KxSessionSingleClient::kReceiveBufferSize);
    // The flag is still set from the block above, so this call takes 42000 as a record length and
    // accepts it. The Receive after it asks for the next length, which makes 42001 a record length
    // again; that one is refused with 1. The limit is therefore inclusive, and dropping the middle
    // call would shift the two steps.
    EXPECT_EQ(session_->Receive(nullptr, 0), 0u);  // exactly the buffer: taken
    session_->Receive(nullptr, 0);
    session_->PutFrameLength(KxSessionSingleClient::kReceiveBufferSize + 1);
    EXPECT_EQ(session_->Receive(nullptr, 0), 1u);
  });
  Settle();
  EXPECT_TRUE(trace_.Has("RBIG"));
  // The user learns that the line carried what cannot be read, and the trace says what.
  EXPECT_TRUE(Reported(cs::kCommError, 3));
  EXPECT_TRUE(trace_.Has("record of 42001 bytes, the receive buffer holds 42000"));
  EXPECT_TRUE(Closed());
}

TEST_F(ClientHandler, WithoutFramesAReceiveIsTheBasesWholePacket) {
  // Receive mode 0 leaves the caller's arguments untouched: the null buffer and zero length reach
  // the base as they are, with no length step in between.
  OnExec([&] { session_->Receive(nullptr, 0); });
  ASSERT_EQ(session_->receives.size(), 1u);
  EXPECT_EQ(session_->receives[0].buffer, nullptr);
  EXPECT_EQ(session_->receives[0].length, 0u);
}

// ---- the command walk ----

TEST_F(ClientHandler, TheWalkStopsAtAZeroByteAndAtACodeItDoesNotKnow) {
  // The zero byte comes first, so the end record behind it is not looked at: there is no command
  // trace and no close.
  Feed({0x00, 0x10, 0x08});
  EXPECT_FALSE(trace_.Has("CMD@"));
  EXPECT_FALSE(session_->HasEvent(kx_client_event::kClose));

  // The walk takes 10 00, an end record without bit three that does nothing, and steps two bytes
  // on to 0x77. With no known length for that code it cannot find where the next record starts, so
  // it stops; otherwise 10 08 would close the session.
  Feed({0x10, 0x00, 0x77, 0x10, 0x08, 0x00});
  EXPECT_TRUE(trace_.Has("OnParseCommandFromServer: 10 00 77"));
  EXPECT_TRUE(trace_.Has("UCMD 0x77"));
  // The record behind the unknown one is not reached.
  EXPECT_FALSE(session_->HasEvent(kx_client_event::kClose));
}

TEST_F(ClientHandler, SeveralRecordsInOneReceiveAreEachActedOn) {
  FeedInitInfo(InitInfoWith(kPassword));
  // The harmless two-byte record goes in front of the password answer. The session becomes
  // authenticated only if the walk moves on by exactly those two bytes and then reads the answer
  // at its right start; the zero pushed at the end stops it.
  Bytes both = {0x10, 0x00};
  const Bytes answer = codec_test::PeerPasswordAnswer(0, std::nullopt);
  both.insert(both.end(), answer.begin(), answer.end());
  both.push_back(0);
  Feed(both);
  EXPECT_TRUE(session_->IsAuthenticated());
}

TEST_F(ClientHandler, TheHostEndsTheSessionOnlyWithBitThree) {
  // 0xF7 sets every bit except 0x08, so this shows that no other bit ends the session; the next
  // record sets 0x08 alone.
  Feed({0x10, 0xF7, 0x00});
  EXPECT_FALSE(session_->HasEvent(kx_client_event::kClose));
  Feed({0x10, 0x08, 0x00});
  EXPECT_TRUE(Reported(cs::kEndedByHost, 1));
  EXPECT_TRUE(Closed());
}

// ---- the init info ----

TEST_F(ClientHandler, AnInitInfoTheGuestCannotTakeEndsTheSessionWithoutALogin) {
  struct Case {
    const char* name;
    std::uint16_t interfaceVersion;
    std::uint8_t hostError;
    std::uint32_t listEx3;
    // The login request expected from the handler, as its kind and the status it starts with. With
    // access control, Host error 72 becomes status 55 and 75 becomes 58, each 17 less; an accepted
    // Host without an error gives 0.
    const char* request;  // empty: refused with 11042
  };
  const Case cases[] = {
      {"interface 4", 4, 0, 0, ""},
      {"interface 7", 7, 0, 0, ""},
      {"interface 5", 5, 0, 0, "password 0"},
      {"host error 60", 6, 60, 0, ""},
      {"host error 72 with access control", 6, 72, kAccessControl, "nac 55"},
      {"host error 75 with access control", 6, 75, kAccessControl, "nac 58"},
      {"host error 72 without access control", 6, 72, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // The password bit is left out whenever access control is offered, so a request in those cases
    // can only come from the access-control path.
    HostInitInfo info = InitInfoWith(c.listEx3 != 0 ? 0 : kPassword, 0, c.listEx3);
    info.interfaceVersion = c.interfaceVersion;
    info.hostError = c.hostError;
    FeedInitInfo(info);
    if (*c.request != 0) {
      EXPECT_EQ(handler_->Requests(), std::vector<std::string>{c.request});
      EXPECT_EQ(AppEventCount(kx_event::kHostRefused), 0u);
    } else {
      EXPECT_TRUE(handler_->Requests().empty());
      EXPECT_EQ(AppEventCount(kx_event::kHostRefused), 1u);
      EXPECT_TRUE(Closed());
    }
  }
  // The line is written by the last case of the table, error 72 without access control. A case
  // added behind it would put a Reset between the line and this check.
  EXPECT_TRUE(trace_.Has("*** Unexpected NAC HostError 72 without NAC authentication"));
}

TEST_F(ClientHandler, AnInitInfoThatDoesNotParseChangesNothing) {
  Bytes record = codec_test::PeerInitInfo(InitInfoWith(kPassword));
  // Cut to 40 bytes, the record is shorter than its layout needs, and the walk reports code 0x0E
  // like one it does not know. No field may be stored before the length has been checked, or the
  // feature list would no longer be 0 here.
  record.resize(40);
  Feed(record);
  EXPECT_FALSE(handler_->HasInitInfo());
  EXPECT_EQ(handler_->GetFeatureList(), 0u);
  EXPECT_TRUE(trace_.Has("UCMD 0xe"));
  EXPECT_TRUE(handler_->Requests().empty());
}

TEST_F(ClientHandler, TheInitInfoIsKeptAndTheSessionAnswersFromIt) {
  session_->flagB = true;
  HostInitInfo info = InitInfoWith(kPassword | (1u << 18), 1u << 13, (1u << 1) | 1u);
  // Bit 31 declares the third extended list valid; without it the value passed for that list would
  // read back as 0. Bit 25 is the one that turns long passwords off further down.
  info.featureListEx2 = (1u << 31) | (1u << 25);
  info.hostOsVersion = 0x0A00;
  info.hostOsVersionMask = 0xFF00;
  info.hostType = 7;
  info.flags2fa = 6;
  info.codeLength2fa = 8;
  info.monitorCount = 2;
  info.monitorPrimary = 1;
  // Two texts share one field, split by a zero byte. sizeof counts 12 bytes, both zeros included,
  // so the copy also ends the second text.
  const char model[] = "Phone\0Group";
  std::memcpy(info.modelId.data(), model, sizeof model);
  FeedInitInfo(info);
  ASSERT_TRUE(handler_->HasInitInfo());
  DWORD lists[6];
  // More entries are asked for than the Host has lists. The four lists come first and the fifth
  // entry must read 0, not whatever the uninitialized array held.
  session_->GetHostFeatures(lists, 6);
  EXPECT_EQ(lists[0], info.featureList);
  EXPECT_EQ(lists[1], info.featureListEx);
  EXPECT_EQ(lists[2], info.featureListEx2);
  EXPECT_EQ(lists[3], info.featureListEx3);
  EXPECT_EQ(lists[4], 0u);
  EXPECT_TRUE(session_->HostFeatureEx3Bit1());
  DWORD version = 0, mask = 0;
  session_->GetHostOSVersion(&version, &mask);
  EXPECT_EQ(version, 0x0A00u);
  EXPECT_EQ(mask, 0xFF00u);
  EXPECT_STREQ(handler_->GetDeviceModel(), "Phone");
  EXPECT_STREQ(handler_->GetDeviceGroup(), "Group");
  EXPECT_STREQ(session_->GetHostComputerName().GetUtf8(), "HOSTPC");
  EXPECT_EQ(session_->GetMonitorCount(), 2u);
  EXPECT_EQ(session_->GetMonitorPrimary(), 1u);
  EXPECT_EQ(handler_->GetFlags2fa(), 6u);
  EXPECT_EQ(handler_->GetCodeLength2fa(), 8u);
  EXPECT_EQ(handler_->GetMaxPacket(), 4096u);
  EXPECT_TRUE(handler_->HostTypeMatches());
  EXPECT_FALSE(handler_->AcceptsLongPassword());  // featureListEx2 bit 25
  // 12.0 build 2026274: four 16-bit parts.
  const std::uint64_t exact = (12ull << 48) | (0ull << 32) | (2026ull << 16) | 274;
  // The build number is split at its last three digits: 2026274 gives 2026 and 274. Since the init
  // info names the exact version, both bounds close on the same value, where the dispatch answer
  // had left a range.
  EXPECT_EQ(session_->GetHostVersionLow(), exact);
  EXPECT_EQ(session_->GetHostVersionHigh(), exact);
  // The bandwidth offer of featureList bit 18, with featureListEx bit 13.
  EXPECT_EQ(session_->GetBandwidth(), 1u << 18);
  EXPECT_EQ(session_->GetBandwidthMode(), 2u);
  EXPECT_STREQ(handler_->GetHostNameText().GetUtf8(), "HOST7");
}

TEST_F(ClientHandler, TheCacheOfferTakesTheBlocksOrFlagA) {
  HostInitInfo info = InitInfoWith(kPassword | (1u << 18));
  info.featureListEx2 = (1u << 31) | (1u << 26);
  info.cacheBlocks = 5;
  FeedInitInfo(info);
  // Bit 26 of the second extended list makes the offer a cache size counted in blocks of 1 << 20,
  // so 5 blocks give 5242880. Mode 3 sets it apart from the plain offer, which has mode 2.
  EXPECT_EQ(session_->GetBandwidth(), 5u << 20);
  EXPECT_EQ(session_->GetBandwidthMode(), 3u);

  Reset();
  // Without a block count the offer depends on flag A alone. Bits 18 and 26 are still set in the
  // same info, yet the bandwidth and its mode both stay 0.
  info.cacheBlocks = 0;
  FeedInitInfo(info);  // flag A is clear: no offer
  EXPECT_EQ(session_->GetBandwidth(), 0u);
  EXPECT_EQ(session_->GetBandwidthMode(), 0u);
}

TEST_F(ClientHandler, TheLoginMaskIsKeptButNeverTraced) {
  HostInitInfo info = InitInfoWith(kPassword);
  FeedInitInfo(info);
  ASSERT_EQ(handler_->GetLoginMaskLength(), 34u);
  EXPECT_TRUE(std::equal(info.loginMask.begin(), info.loginMask.end(), handler_->GetLoginMask()));
  const std::string trace = trace_.All();
  // The length is the only thing about the mask that the trace may show. The searches below look
  // for the bytes themselves, first raw and then as hex text.
  EXPECT_NE(trace.find("Login mask 34 bytes"), std::string::npos);
  const std::string raw(info.loginMask.begin(), info.loginMask.begin() + 6);
  EXPECT_EQ(trace.find(raw), std::string::npos);
  // Received records are traced as hex, so the mask could slip out through such a dump. Mask bytes
  // 4 to 7 are searched for in five spellings: joined or spaced, upper or lower case, and with 0x.
  // A new dump format in the trace needs its spelling added here.
  for (const char* form : {"%02X%02X%02X%02X", "%02x%02x%02x%02x", "%02X %02X %02X %02X",
                           "%02x %02x %02x %02x", "0x%x 0x%x 0x%x 0x%x"}) {
    char text[64];
    std::snprintf(text, sizeof text, form, info.loginMask[4], info.loginMask[5], info.loginMask[6],
                  info.loginMask[7]);
    EXPECT_EQ(trace.find(text), std::string::npos) << form;
  }
}

TEST_F(ClientHandler, PackedLoginsFollowTheThirdFeatureList) {
  struct Case {
    std::uint32_t listEx2, listEx3;
    bool guestId, directory;
  };
  const Case cases[] = {
      {1u << 31, pgr::interop::kFeatureEx3PackedGuestIdLogin, true, false},
      {1u << 31, pgr::interop::kFeatureEx3PackedDirectoryLogin, false, true},
      {1u << 31, 0, false, false},
      // Without bit 31 of the second list the third is not valid.
      {0, pgr::interop::kFeatureEx3PackedGuestIdLogin | pgr::interop::kFeatureEx3PackedDirectoryLogin, false,
       false},
  };
  for (const Case& c : cases) {
    Reset();
    HostInitInfo info = InitInfoWith(kPassword, 0, c.listEx3);
    // Set after InitInfoWith so that the table alone decides bit 31, whatever the helper has put
    // there.
    info.featureListEx2 = c.listEx2;
    FeedInitInfo(info);
    EXPECT_EQ(handler_->UsesPackedGuestIdLogin(), c.guestId);
    EXPECT_EQ(handler_->UsesPackedDirectoryLogin(), c.directory);
  }
}

// ---- the access-control address ----

TEST(KxAccessControlAddress, OnlyHttpsToTheConfiguredOrAnAllowedHost) {
  struct Case {
    const char* url;
    const char* allow;
    bool allowed;
  };
  const Case cases[] = {
      {"https://cm.pelgar.com/cm", "", true},
      {"HTTPS://CM.Pelgar.COM./cm", "", true},
      {"https://cm.pelgar.com:8443/cm?x=1", "", true},
      {"https://cm.pelgar.com", "", true},
      {"http://cm.pelgar.com/cm", "", false},
      {"ftp://cm.pelgar.com/cm", "", false},
      {"cm.pelgar.com/cm", "", false},
      {"https://", "", false},
      {"https:///cm", "", false},
      {"https://cm.pelgar.com@evil.example/cm", "", false},
      {"https://evil.example/cm", "", false},
      {"https://evil.example.cm.pelgar.com.attacker/", "", false},
      {"https://evil.example/cm", "a.example, Evil.Example ", true},
      {"https://evil.example/cm", "evil.example.", true},
      {"https://evil.example/cm", "a.example,,b.example", false},
      {"https://sub.evil.example/cm", "evil.example", false},
      {"https://[2001:db8::1]:443/cm", "2001:db8::1", true},
      {"https://[2001:db8::1/cm", "2001:db8::1", false},
      {"https://cm.pelgar.com%2f.evil.example/", "", false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(KxAccessControlAddressAllowed(c.url, pgr::interop::kAccessControlHost, c.allow, &why), c.allowed)
        << c.url << " allow '" << c.allow << "'";
    // The reason is filled exactly when the address is refused, so a caller can trace it without a
    // further test.
    EXPECT_EQ(why.empty(), c.allowed) << c.url;
  }
}

TEST_F(ClientHandler, AnEmptyAccessControlAddressIsTheDefaultAndAnHttpsOneIsKept) {
  FeedInitInfo(InitInfoWith(0, 0, kAccessControl));
  EXPECT_STREQ(handler_->GetNacDirectDomainUrl().GetUtf8(), "https://cm.pelgar.com/cm");
  Reset();
  HostInitInfo info = InitInfoWith(0, 0, kAccessControl);
  info.nacDirectDomainUrl = "https://cm.pelgar.com/eu/cm";
  info.nacDirectDomainName = "corp";
  // The id needs more than 32 bits, so a field or a getter that cut it to a DWORD would fail the
  // comparison below.
  info.nacConnectionHostId = 0x1234567890ull;
  FeedInitInfo(info);
  EXPECT_STREQ(handler_->GetNacDirectDomainUrl().GetUtf8(), "https://cm.pelgar.com/eu/cm");
  EXPECT_STREQ(handler_->GetNacDirectDomainName().GetUtf8(), "corp");
  EXPECT_EQ(handler_->GetNacConnectionHostId(), 0x1234567890ull);
  EXPECT_EQ(handler_->Last(), "nac 0");
}

TEST_F(ClientHandler, ARefusedAccessControlAddressEndsAnAccessControlLogin) {
  HostInitInfo info = InitInfoWith(0, 0, kAccessControl);
  info.nacDirectDomainUrl = "http://cm.pelgar.com/cm";
  FeedInitInfo(info);
  // With access control as the only login on offer, a refused address leaves nothing to go on
  // with: no request is made, the user gets the report and the session closes. The stored address
  // stays empty, so nothing later can pick it up.
  EXPECT_TRUE(handler_->Requests().empty());
  EXPECT_TRUE(Reported(cs::kAccessControlAddressRefused, 3));
  EXPECT_TRUE(Closed());
  EXPECT_STREQ(handler_->GetNacDirectDomainUrl().GetUtf8(), "");
  EXPECT_TRUE(trace_.Has("Access-control address refused: not an https address"));
}

TEST_F(ClientHandler, ARefusedAccessControlAddressIsDroppedWhenNoAccessControlLoginRuns) {
  HostInitInfo info = InitInfoWith(kPassword);
  info.nacDirectDomainUrl = "https://evil.example/cm";
  FeedInitInfo(info);
  // The same kind of refusal is not fatal here. The address is dropped, and the password login,
  // which does not need it, starts as usual.
  EXPECT_STREQ(handler_->GetNacDirectDomainUrl().GetUtf8(), "");
  EXPECT_EQ(handler_->Requests(), std::vector<std::string>{"password 0"});
  EXPECT_FALSE(session_->HasEvent(kx_client_event::kClose));
}

TEST_F(ClientHandler, TheAllowListOfTheSettingsAdmitsAnotherHost) {
  // The settings have to be in place before the init info is fed, because the address is judged
  // while that record is handled. The blank after the comma is not part of the entry.
  TempIni ini("[Security]\nAccessControlHosts=other.example, evil.example\n");
  HostInitInfo info = InitInfoWith(0, 0, kAccessControl);
  info.nacDirectDomainUrl = "https://evil.example/cm";
  FeedInitInfo(info);
  EXPECT_STREQ(handler_->GetNacDirectDomainUrl().GetUtf8(), "https://evil.example/cm");
  EXPECT_EQ(handler_->Requests(), std::vector<std::string>{"nac 0"});
}

// ---- the connection server's login answer ----

TEST_F(ClientHandler, TheConnectionServersAnswerNeedsItsWholeLength) {
  // One byte short of the 2085 the record needs, its code included. It is then treated like an
  // unknown code, and neither the success nor the failure event may be sent.
  Bytes record(2084, 0);
  record[0] = 0x4E;
  Feed(record);
  EXPECT_TRUE(trace_.Has("UCMD 0x4e"));
  EXPECT_EQ(AppEventCount(kx_event::kCsLoginOk) + AppEventCount(kx_event::kCsLoginFailed), 0u);

  for (const std::uint32_t result : {0u, 3u}) {
    SCOPED_TRACE(result);
    Reset();
    Bytes whole(2085, 0);
    whole[0] = 0x4E;
    // The result is a 32-bit value at offset 5, low byte first: 0 authenticates the session, while
    // 3 fails and appears as that number in the trace. The zero pushed behind the record ends the
    // walk.
    KxStoreLe32(whole.data() + 5, result);
    whole.push_back(0);
    Feed(whole);
    EXPECT_EQ(session_->IsAuthenticated(), result == 0);
    EXPECT_EQ(AppEventCount(result == 0 ? kx_event::kCsLoginOk : kx_event::kCsLoginFailed), 1u);
    EXPECT_TRUE(trace_.Has(result == 0 ? "ConnectionServerLoginAnswer Success"
                                       : "ConnectionServerLoginAnswer Failed = 3"));
    // The disconnect runs on a thread of its own. Its trace line can be checked only after the
    // join, and it is expected after a success as well as after a failure.
    handler_->JoinDisconnectThread();
    EXPECT_TRUE(trace_.Has("KxSSC_SendDisconnect, status=0X5"));
  }
}

// ---- open errors ----

TEST_F(ClientHandler, OpenErrorsReportAndClose) {
  struct Case {
    const char* name;
    // The calls are generic lambdas, so one table can drive three different handler methods. The
    // code passed decides the report: 10 means the Host ended the session, kind 1, and 3 is a line
    // error, kind 2, whichever method receives it.
    std::function<void(KxHandlerSessionClient*, KxSession*)> call;
    std::uint32_t status, kind;
  };
  const Case cases[] = {
      {"ended by the Host", [](auto* h, auto* s) { h->OnOpenError(s, 10); }, cs::kEndedByHost, 1},
      {"a line error", [](auto* h, auto* s) { h->OnOpenError(s, 3); }, cs::kCommError, 2},
      {"a send error", [](auto* h, auto* s) { h->OnSendError(s, 3); }, cs::kCommError, 2},
      {"a receive error", [](auto* h, auto* s) { h->OnReceiveError(s, 10); }, cs::kEndedByHost, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    session_->SetStatusTo(kOpen);
    OnExec([&] { c.call(handler_, session_); });
    Settle();
    EXPECT_TRUE(Reported(c.status, c.kind));
    EXPECT_TRUE(Closed());
  }
  Reset();
  // A session already closing on its own side takes the same error silently: no report to the user
  // and no second close event.
  session_->SetStatusTo(kRcClosing);
  OnExec([&] { handler_->OnOpenError(session_, 3); });
  Settle();
  EXPECT_TRUE(ReportsOf(cs::kCommError).empty());
  EXPECT_FALSE(session_->HasEvent(kx_client_event::kClose));
}

// A send that meets the Host's hang-up before the receive does closes the session without a
// word; the receive's error that follows, once the close has moved on, still tells the user
// the Host ended it - once.
TEST_F(ClientHandler, AHangUpMetFirstByASendIsStillReportedOnce) {
  session_->SetStatusTo(kWaitCredentials);
  QtlDcb block{};
  // A send block that has already completed with the hang-up code is handed to the send's
  // completion directly, so the order of the two errors does not depend on a real line.
  block.command = kQtlCmdSend;
  block.retCode = kQtlRcHungUp;
  OnExec([&] { session_->InternalSendPost(&block); });
  Settle();
  EXPECT_TRUE(ReportsOf(cs::kEndedByHost).empty());
  // Puts the session by hand where the close will have taken it when the receive's error arrives.
  // The error comes twice, and the count must be 1 after both rounds: the first reports, the
  // second adds nothing.
  session_->SetStatusTo(kClosing);
  for (int i = 0; i < 2; ++i) {
    OnExec([&] { handler_->OnReceiveError(session_, kQtlRcHungUp); });
    Settle();
    EXPECT_EQ(ReportsOf(cs::kEndedByHost).size(), 1u) << i;
  }
  // The close the send began may finish meanwhile on its own; the errors never undo it.
  const auto status = session_->GetStatus();
  EXPECT_TRUE(status == kClosing || status == kClosed) << status;
}

TEST(KxHandlerSessionClientTexts, StatusNumbersHaveTheirTexts) {
  KxHandlerSessionClient handler;
  // The text still holds its %s, so whoever shows it has to fill in the name. Numbers without a
  // text, such as 20 and 59 below, give a null pointer, which a caller must test for before use.
  EXPECT_EQ(std::u16string(handler.GetStatusText(27)), u"No response from %s");
  EXPECT_EQ(std::u16string(handler.GetStatusText(23)), u"Invalid credentials, please retry");
  EXPECT_EQ(std::u16string(handler.GetStatusText(60)), u"The connection was cancelled");
  EXPECT_NE(handler.GetStatusText(cs::kAccessControlAddressRefused), nullptr);
  EXPECT_EQ(handler.GetStatusText(20), nullptr);
  EXPECT_EQ(handler.GetStatusText(59), nullptr);
}

TEST(KxHandlerSessionClientQueries, DomainsAndSmartCardsFollowTheHostsData) {
  // Smart cards need both bits, 12 and 25; either one alone is not enough.
  EXPECT_TRUE(KxHostFeaturesHasSmartCard((1u << 12) | (1u << 25)));
  EXPECT_FALSE(KxHostFeaturesHasSmartCard(1u << 12));
  EXPECT_FALSE(KxHostFeaturesHasSmartCard(1u << 25));
  KxHandlerSessionClient handler;
  // A handler that has seen no init info answers yes to the domain questions, but no to the type
  // match and to long passwords until the Host's data says otherwise.
  EXPECT_TRUE(handler.AcceptsDomain());
  EXPECT_TRUE(handler.HostHasDomains());
  EXPECT_FALSE(handler.HostTypeMatches());
  EXPECT_FALSE(handler.AcceptsLongPassword());  // no build yet
}

}  // namespace
}  // namespace pgr::session_test

namespace pgr::session_test {
namespace {

// Generated init infos, as a Host writes them, are kept field by field: the extended lists
// only where the list before them says they are valid, the mask whole, the device texts
// split at their zero.
TEST(KxHandlerSessionClientInitInfo, GeneratedRecordsAreKeptAsWritten) {
  // The fixed seed makes every run produce the same 300 records, so the round number in a failure
  // is enough to find the record again.
  codec_test::Random random(0x5EED1234);
  int keptAll = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    codec_test::PeerInitShape shape;
    HostInitInfo info = codec_test::RandomInitInfo(random, &shape);
    // Rounds divisible by four, 75 of 300, stay as generated, refused Hosts included. Odd rounds
    // get interface 6 and the remaining even ones interface 5, all without a Host error.
    if (round % 4 != 0) {
      // Most of them a Host the Guest goes on with; the rest as generated.
      info.interfaceVersion = round % 2 != 0 ? 6 : 5;
      info.hostError = 0;
    }
    // The names are UTF-8 texts; bytes that are not become replacement characters.
    for (char& c : info.nacDirectDomainName) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    const Bytes record = codec_test::PeerInitInfo(info, shape);
    KxHandlerSessionClient handler;
    auto* session = new KxSessionSingleClient(nullptr, &handler);
    ASSERT_EQ(session->AllocReceiveBuffer(KxSessionSingleClient::kReceiveBufferSize), 0u);
    session->SetStatusTo(kDispatchAnswered);
    const DWORD length =
        handler.OnParseHostInitInfo(session, record.data(), static_cast<DWORD>(record.size()));
    ASSERT_EQ(length, record.size());
    EXPECT_TRUE(handler.HasInitInfo());
    EXPECT_EQ(handler.GetFeatureList(), info.featureList);
    EXPECT_EQ(handler.GetFeatureListEx(), info.featureListEx);
    // Validity runs down the chain. The third list is tested against the already masked second
    // one, so a clear bit 31 in featureListEx makes both read 0, even if the raw second list has
    // its own bit 31 set.
    const DWORD ex2 = (info.featureListEx & (1u << 31)) != 0 ? info.featureListEx2 : 0;
    EXPECT_EQ(handler.GetFeatureListEx2(), ex2);
    EXPECT_EQ(handler.GetFeatureListEx3(), (ex2 & (1u << 31)) != 0 ? info.featureListEx3 : 0);
    EXPECT_EQ(handler.GetHostType(), info.hostType);
    EXPECT_EQ(handler.GetHostVersion(), info.hostVersion);
    EXPECT_EQ(handler.GetBuildNumber(), info.buildNumber);
    EXPECT_EQ(handler.GetMaxPacket(), info.maxPacket);
    EXPECT_EQ(handler.GetHostError(), info.hostError);
    EXPECT_EQ(handler.GetHostOsVersion(), info.hostOsVersion);
    EXPECT_EQ(handler.GetHostOsVersionMask(), info.hostOsVersionMask);
    // Checked in every round, outside the condition below: the mask is kept even from a Host that
    // is then refused.
    EXPECT_TRUE(std::equal(info.loginMask.begin(), info.loginMask.end(), handler.GetLoginMask()));
    EXPECT_EQ(handler.GetInterfaceMode(),
              info.interfaceVersion == 5 || info.interfaceVersion == 6 ? info.interfaceVersion : 0u);
    // What is kept only from a Host the Guest goes on with.
    const bool taken = handler.GetInterfaceMode() != 0 &&
                       (info.hostError == 0 || (info.hostError >= 70 && info.hostError <= 75 &&
                                                handler.WantsAccessControlLogin()));
    // A Host with an error from 70 to 75 can still be taken for an access-control login, but the
    // fields below are compared only for Hosts without an error.
    if (taken && info.hostError == 0) {
      ++keptAll;
      EXPECT_EQ(handler.GetFlags2fa(), info.flags2fa);
      EXPECT_EQ(handler.GetCodeLength2fa(), info.codeLength2fa);
      EXPECT_EQ(handler.GetNacConnectionHostId(), info.nacConnectionHostId);
      EXPECT_EQ(std::string(handler.GetNacDirectDomainName().GetUtf8()), info.nacDirectDomainName);
      // The generated bytes may hold no zero at all, so the expected text ends at the first zero
      // or after 63 characters, whichever comes first.
      const std::string model(reinterpret_cast<const char*>(info.modelId.data()),
                              strnlen(reinterpret_cast<const char*>(info.modelId.data()), 63));
      EXPECT_EQ(std::string(handler.GetDeviceModel()), model);
      EXPECT_EQ(session->GetMonitorCount(), info.monitorCount);
    }
    // No close ran for this session, so its status is set to closed by hand before it is deleted.
    // The handler was declared first and outlives it.
    session->SetStatusTo(kClosed);
    delete session;
  }
  // The generator reaches Hosts the Guest goes on with often enough to check them.
  EXPECT_GT(keptAll, 20);
}

}  // namespace
}  // namespace pgr::session_test
