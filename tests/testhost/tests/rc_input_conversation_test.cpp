// The test Host as a process checking what a Guest sends in a remote-control session: the
// scripted Guest logs in, then sends control records and input; `expect rcinput` steps pass
// them through the Host's checks, `send lockflags` sets the Host's lock keys, and a record
// scrambled at the wrong index ends the Host with the byte that did not decode.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "guest_rc_records.h"
#include "host_process.h"
#include "host_records.h"
#include "lib/qel/qel_config.h"
#include "password_login.h"
#include "scripted_guest.h"

namespace pgr_testhost {
namespace {

// A Host with remote control (bit 14) that claims the control record's size field (bit 26).
constexpr char kLogin[] =
    "role host\n"
    "listen tcp 127.0.0.1:0\n"
    "name 1 TESTHOST\n"
    "secret @pw1 hunter2\n"
    "expect dispatch code=1 type=6\n"
    "send dispatch answer=1 version=6\n"
    "expect guestinit\n"
    "send initinfo features=0x84004800 ex=0x80001000 ex2=0x80000000 mask=random\n"
    "expect checkpw password=@pw1\n"
    "send pwanswer result=0\n";

class RcInput : public ::testing::Test {
 protected:
  // Starts the Host on `script`, walks the Guest's side to the login's answer; the mask.
  Mask LogIn(const std::string& script) {
    std::string first;
    EXPECT_TRUE(host_.Start(script, &first)) << first;
    return LogInWithPassword(host_, guest_, "hunter2");
  }

  void TearDown() override {
    guest_.Close();
    if (HasFailure()) {
      host_.Finish(10000);
      ADD_FAILURE() << "the test Host's transcript:\n" << host_.Transcript();
    }
  }

  HostProcess host_;
  ScriptedGuest guest_;
};

rc::ControlRecord Refresh() {
  rc::ControlRecord r;
  r.colors = 4, r.initCompress = 1, r.compressLevel = 3, r.graphicsMode = 1;
  r.refreshView = r.enableView = r.returnPalette = r.returnCursorShape = r.setViewport = 1;
  r.viewportRight = r.viewportBottom = 65535;
  r.validOpt = r.opt = 1;
  r.returnMouse = 1;
  r.dibChangeEx = 1;
  r.areaKind = 3;
  return r;
}

TEST_F(RcInput, ControlRecordsKeysMouseAndLockFlagsPassTheHostsChecks) {
  const Mask mask = LogIn(std::string(kLogin) +
                          "expect rccontrol format=1 colors=4 compress=3 area=3 jpeg=0\n"
                          "expect rccontrol format=2 enable=1 refresh=0 validopt=0\n"
                          "send lockflags value=0x40\n"
                          "expect rcinput until=0x3F keys=2A1E9EAA locks=0x40\n"
                          "expect rcinput records=3 held=0 locks=0\n"
                          "expect disconnect\n"
                          "act hangup\n");
  ASSERT_FALSE(HasFailure());
  rc::Scrambler scrambler(mask);
  ASSERT_EQ(guest_.Send(rc::EndRecord({rc::WriteControl(Refresh(), 1)})), 0);
  rc::ControlRecord enable;
  enable.enableView = 1;
  ASSERT_EQ(guest_.Send(rc::EndRecord({rc::WriteControl(enable, 2)})), 0);
  Bytes locks;
  ASSERT_EQ(guest_.Receive(&locks), 0);
  EXPECT_EQ(locks, (Bytes{3, 0x40, 0}));
  ASSERT_EQ(guest_.Send(rc::EndRecord({rc::WriteKeyGroup({0x2A, 0x1E, 0x9E, 0xAA}, &scrambler)})), 0);
  ASSERT_EQ(guest_.Send(rc::EndRecord({rc::WriteMousePosition({640, 480}), rc::WriteKeyGroup({0xF1}, &scrambler)})), 0);
  ASSERT_EQ(guest_.Send(rc::EndRecord({rc::WriteKeyGroup({0xF0}, &scrambler)})), 0);
  // The Host's Caps Lock was on; this press turns it off.
  ASSERT_EQ(guest_.Send(rc::EndRecord({rc::WriteKeyGroup({0x3A, 0xBA}, &scrambler)})), 0);
  ASSERT_TRUE(guest_.SendLast(WriteDisconnect()));
  EXPECT_EQ(host_.Finish(), 0) << host_.Transcript();
  EXPECT_TRUE(host_.Has("STEP 11 expect rccontrol: matched after 1 records, format=1, colors=4, compress=3, area=3, jpeg=0"))
      << host_.Transcript();
  EXPECT_TRUE(host_.Has("STEP 12 expect rccontrol: matched after 1 records")) << host_.Transcript();
  EXPECT_TRUE(host_.Has("STEP 14 expect rcinput: matched 1 records, 4 key bytes")) << host_.Transcript();
}

TEST_F(RcInput, AKeyGroupScrambledAtTheWrongIndexEndsTheHost) {
  const Mask mask = LogIn(std::string(kLogin) + "expect rcinput records=1 keys=1E9E\nact wait ms=10000\n");
  ASSERT_FALSE(HasFailure());
  rc::Scrambler scrambler(mask);
  scrambler.Next(0);  // one index ahead of the Host
  EXPECT_TRUE(guest_.SendLast(rc::EndRecord({rc::WriteKeyGroup({0x1E, 0x9E}, &scrambler)})));
  EXPECT_EQ(host_.Finish(), 1) << host_.Transcript();
  // The session's mask is random: one time in 256 the first byte decodes right under the
  // wrong index, and the second is the one that tells.
  EXPECT_TRUE(host_.Has("STEP 11 expect rcinput: mismatched record 1, command 0x3F at byte 0, key byte 0: decodes to") ||
              host_.Has("STEP 11 expect rcinput: mismatched record 1, command 0x3F at byte 0, key byte 1: decodes to"))
      << host_.Transcript();
}

// stamps= writes each key byte of the call with its record's arrival on the steady clock,
// which this process reads alike: a record's bytes carry one stamp, no earlier than its
// send.
TEST_F(RcInput, KeyStampsAreEachRecordsArrivalOnTheSharedSteadyClock) {
  const std::filesystem::path stamps =
      std::filesystem::temp_directory_path() / ("pgr-key-stamps-" + std::to_string(getpid()));
  std::filesystem::remove(stamps);
  const Mask mask = LogIn(std::string(kLogin) + "expect rcinput records=1 keys=1E9E\n"
                          "expect rcinput records=1 keys=30B0 held=0 stamps=" + stamps.string() + "\n"
                          "expect disconnect\nact hangup\n");
  ASSERT_FALSE(HasFailure());
  rc::Scrambler scrambler(mask);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(guest_.Send(rc::EndRecord({rc::WriteKeyGroup({0x1E, 0x9E}, &scrambler)})), 0);
  const auto between = std::chrono::steady_clock::now();
  ASSERT_EQ(guest_.Send(rc::EndRecord({rc::WriteKeyGroup({0x30, 0xB0}, &scrambler)})), 0);
  ASSERT_TRUE(guest_.SendLast(WriteDisconnect()));
  EXPECT_EQ(host_.Finish(), 0) << host_.Transcript();
  const auto end = std::chrono::steady_clock::now();

  std::ifstream in(stamps);
  ASSERT_TRUE(in) << "no stamps file";
  std::vector<unsigned> bytes;
  std::vector<long long> at;
  std::string hex;
  long long ns = 0;
  while (in >> hex >> ns) {
    bytes.push_back(static_cast<unsigned>(std::stoul(hex, nullptr, 16)));
    at.push_back(ns);
  }
  std::filesystem::remove(stamps);
  ASSERT_EQ(bytes, (std::vector<unsigned>{0x1E, 0x9E, 0x30, 0xB0}));
  const auto nanos = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  EXPECT_EQ(at[0], at[1]);
  EXPECT_EQ(at[2], at[3]);
  EXPECT_GE(at[0], nanos(start));
  EXPECT_GE(at[2], nanos(between));
  EXPECT_LE(at[3], nanos(end));
}

TEST_F(RcInput, AControlFieldOtherThanTheScriptsIsAMismatch) {
  LogIn(std::string(kLogin) + "expect rccontrol format=1 colors=3 jpeg=0\nact wait ms=10000\n");
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(guest_.SendLast(rc::EndRecord({rc::WriteControl(Refresh(), 1)})));
  EXPECT_EQ(host_.Finish(), 1) << host_.Transcript();
  EXPECT_TRUE(host_.Has("STEP 11 expect rccontrol: mismatched format=1, colors=4 (wanted 3), jpeg=0")) << host_.Transcript();
}

TEST_F(RcInput, AKeyLeftHeldIsAMismatch) {
  const Mask mask = LogIn(std::string(kLogin) + "expect rcinput records=1 held=0\nact wait ms=10000\n");
  ASSERT_FALSE(HasFailure());
  rc::Scrambler scrambler(mask);
  EXPECT_TRUE(guest_.SendLast(rc::EndRecord({rc::WriteKeyGroup({0x1D, 0x2E}, &scrambler)})));
  EXPECT_EQ(host_.Finish(), 1) << host_.Transcript();
  EXPECT_TRUE(host_.Has("STEP 11 expect rcinput: mismatched 1 records, 2 key bytes, 0 control records, keys held: 1D, 2E"))
      << host_.Transcript();
}

struct HostileCase {
  pgr_test_line::TestLineForm form;
  pgr_test_line::FaultPlan plan;
};

// Input on a line that splits and damages (byte stream) or drops, duplicates and reorders
// (datagrams) what it carries: every key byte reaches the Host's checks in order, each record
// whole, or the test fails in its time.
void EveryKeyByteArrivesInOrder(const HostileCase& c) {
  // Letters a to f pressed and released, a record each, each followed by a click (the
  // button bytes travel with the key bytes, so the typed bytes name them too).
  const std::uint8_t letters[] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21};
  std::string typed;
  for (std::uint8_t l : letters) {
    char t[12];
    std::snprintf(t, sizeof t, "%02X%02XF1F0", l, l | 0x80);
    typed += t;
  }
  const std::size_t records = 3 * sizeof letters;
  DWORD played = 0;
  {
    SCOPED_TRACE(c.plan.seed);
    int fds[2];
    ASSERT_TRUE(pgr_test_line::MakeLinePair(c.form, fds));
    HostProcess host;
    std::string first;
    std::string script = kLogin;
    script.replace(script.find("listen tcp 127.0.0.1:0"), 22,
                   c.form == pgr_test_line::TestLineForm::kDatagram ? "listen socket 3 datagram" : "listen socket 3");
    script += "set timeout ms=60000\nexpect rcinput records=" + std::to_string(records) + " keys=" + typed + " held=0\n" +
              "expect disconnect\nact hangup\n";
    ASSERT_TRUE(host.Start(script, &first, fds[1])) << first;
    ScriptedGuest guest;
    GuestLine line;
    line.fd = fds[0];
    line.form = c.form;
    line.plan = c.plan;
    std::string error;
    ASSERT_TRUE(guest.Connect(line, "TESTHOST", &error)) << error;
    ASSERT_TRUE(guest.OpenSession(1, kQelAlgHigh, &error)) << error;
    InitInfo info;
    ASSERT_TRUE(guest.ReadInitInfo(&info, &error)) << error;
    PasswordLogin login;
    login.password = "hunter2";
    ASSERT_EQ(guest.Send(WriteCheckPw(login, info.mask, true)), 0);
    Bytes answer;
    ASSERT_EQ(guest.Receive(&answer), 0);
    rc::Scrambler scrambler(info.mask);
    std::uint16_t x = 0;
    // A damaged unit goes again after the line's back-off: a send may take a while, but it
    // completes or fails, and the Host's checks see every record whole.
    constexpr DWORD kSendMs = 60000;
    for (std::uint8_t l : letters) {
      ASSERT_EQ(guest.Send(rc::EndRecord({rc::WriteKeyGroup({l, static_cast<std::uint8_t>(l | 0x80)}, &scrambler)}),
                           kSendMs),
                0);
      x = static_cast<std::uint16_t>(x + 37);
      ASSERT_EQ(guest.Send(rc::EndRecord({rc::WriteMousePosition({x, 100}), rc::WriteKeyGroup({0xF1}, &scrambler)}),
                           kSendMs),
                0);
      ASSERT_EQ(guest.Send(rc::EndRecord({rc::WriteKeyGroup({0xF0}, &scrambler)}), kSendMs), 0);
    }
    EXPECT_TRUE(guest.SendLast(WriteDisconnect()));
    EXPECT_EQ(host.Finish(), 0) << host.Transcript();
    EXPECT_TRUE(host.Has("expect rcinput: matched " + std::to_string(records) + " records, 24 key bytes"))
        << host.Transcript();
    const pgr_test_line::TestLineStats faults = guest.station().relay()->stats();
    played += faults.dropped + faults.corrupted + faults.duplicated + faults.reordered;
    guest.Close();
  }
  EXPECT_GT(played, 0u) << "the line played no fault";
}

TEST(RcInputHostileLine, EveryKeyByteArrivesInOrderOverDatagrams) {
  EveryKeyByteArrivesInOrder({pgr_test_line::TestLineForm::kDatagram, {17, 40, 40, 40, 0, 0, 0, 0}});
}

// One unit in 25 damaged, the stream cut into units of 311 bytes that arrive late by 1 to 4
// ticks: each damaged unit costs its packets a resend, and nothing more.
TEST(RcInputHostileLine, EveryKeyByteArrivesInOrderOverADamagingStream) {
  EveryKeyByteArrivesInOrder({pgr_test_line::TestLineForm::kStream, {13, 0, 0, 0, 40, 1, 3, 311}});
}

}  // namespace
}  // namespace pgr_testhost
