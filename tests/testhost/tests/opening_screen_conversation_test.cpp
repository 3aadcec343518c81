// The test Host's opening screen as a Guest receives it: a screen the script fixes is drawn
// and encoded before the call, and the call sends it only when its settings are those it was
// encoded on. Either way the records are byte for byte those of a screen encoded at the call.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_rc_records.h"
#include "host_process.h"
#include "host_records.h"
#include "password_login.h"
#include "scripted_guest.h"

namespace pgr_testhost {
namespace {

// The marker the script sends after the screen: the Host's lock flags.
const Bytes kAfterScreen{3, 0x40, 0};

std::string OpeningScript(const std::string& screenStep) {
  return "role host\n"
         "listen tcp 127.0.0.1:0\n"
         "name 1 TESTHOST\n"
         "secret @pw1 hunter2\n"
         "expect dispatch code=1 type=6\n"
         "send dispatch answer=1 version=6\n"
         "expect guestinit\n"
         // Enhanced (ex2 bit 13), so that a Guest may ask for JPEG; the init info's screen is
         // 1920x1080.
         "send initinfo features=0x84004800 ex=0x80001000 ex2=0x80002000 mask=random\n"
         "expect checkpw password=@pw1\n"
         "send pwanswer result=0\n"
         "expect rccontrol skip\n" +
         screenStep +
         "\n"
         "send lockflags value=0x40\n"
         "expect disconnect\n"
         "act hangup\n";
}

struct Received {
  std::vector<Bytes> records;  // the screen's, up to the marker
  std::string transcript;
};

// Logs in, asks for the screen with a control record at the JPEG level given and takes the
// records up to the marker.
Received RunOpening(const std::string& screenStep, std::uint8_t jpegLevel) {
  Received got;
  HostProcess host;
  std::string first;
  EXPECT_TRUE(host.Start(OpeningScript(screenStep), &first)) << first;
  ScriptedGuest guest;
  LogInWithPassword(host, guest, "hunter2");
  rc::ControlRecord control;
  control.colors = 4, control.initCompress = 1, control.compressLevel = 3, control.graphicsMode = 1;
  control.refreshView = control.enableView = control.setViewport = 1;
  control.viewportRight = control.viewportBottom = 65535;
  control.areaKind = 3;
  control.jpegRequested = jpegLevel != 0 ? 1 : 0;
  control.jpegLevel = jpegLevel;
  EXPECT_EQ(guest.Send(rc::EndRecord({rc::WriteControl(control, 1)})), 0);
  for (;;) {
    Bytes record;
    const BYTE rc = guest.Receive(&record);
    EXPECT_EQ(rc, 0) << "after " << got.records.size() << " records";
    if (rc != 0 || record == kAfterScreen) break;
    got.records.push_back(std::move(record));
  }
  EXPECT_TRUE(guest.SendLast(WriteDisconnect()));
  EXPECT_EQ(host.Finish(), 0) << host.Transcript();
  guest.Close();
  got.transcript = host.Transcript();
  return got;
}

struct OpeningCase {
  const char* name;
  std::uint8_t jpegLevel;
  bool encodedAhead;  // the call's settings are those the script gave before it
};

class OpeningScreen : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(OpeningScreen, RecordsAreThoseOfAScreenEncodedAtTheCall) {
  const OpeningCase& c = GetParam();
  // The size from the step: known before the call. From the init info: only at the call.
  const Received fixed = RunOpening("send screen scene=desktop bits=32 width=1920 height=1080", c.jpegLevel);
  const Received atCall = RunOpening("send screen scene=desktop bits=32", c.jpegLevel);
  ASSERT_FALSE(::testing::Test::HasFailure()) << fixed.transcript << atCall.transcript;
  const std::string ahead = "(encoded before the call)";
  EXPECT_EQ(fixed.transcript.find(ahead) != std::string::npos, c.encodedAhead) << fixed.transcript;
  EXPECT_EQ(atCall.transcript.find(ahead), std::string::npos) << atCall.transcript;
  ASSERT_GT(fixed.records.size(), 1u);
  ASSERT_EQ(fixed.records.size(), atCall.records.size());
  for (std::size_t i = 0; i < fixed.records.size(); ++i) ASSERT_EQ(fixed.records[i], atCall.records[i]) << "record " << i;
}

INSTANTIATE_TEST_SUITE_P(GuestJpeg, OpeningScreen,
                         ::testing::Values(OpeningCase{"NoJpegAsEncodedAhead", 0, true},
                                           OpeningCase{"JpegOtherThanEncodedAhead", 40, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pgr_testhost
