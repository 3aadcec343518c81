// The session's recording switch before the session can record: wanted until the Host's
// screen is there, the window's bitmaps made as DIB sections for it, nothing to pause.

#include <gtest/gtest.h>

#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_session.h"

namespace {

TEST(KxSessionSingleClientRcRecording, WantedUntilTheScreenIsThereAndItsWindowKeepsDibSections) {
  KxSessionSingleClientRc session;
  auto* plain = new KxWindow();
  session.SetWindow(plain);
  EXPECT_FALSE(plain->KeepsDibSection()) << "no recording: the display's own bitmaps";

  EXPECT_TRUE(session.SetRecording(true)) << "asked for before the session can record: wanted";
  EXPECT_TRUE(session.GetRecording());
  EXPECT_FALSE(session.IsRecordingRunning());
  auto* recorded = new KxWindow();
  session.SetWindow(recorded);
  EXPECT_TRUE(recorded->KeepsDibSection());
  ASSERT_TRUE(recorded->CreateBitmap(64, 48, 24));
  std::size_t size = 0;
  EXPECT_NE(recorded->GetBits(&size), nullptr) << "the recorder reads the pixels directly";

  EXPECT_FALSE(session.SetRecordingPaused(true)) << "nothing records yet";
  EXPECT_FALSE(session.IsRecordingPaused());
  EXPECT_TRUE(session.SetRecording(false));
  EXPECT_FALSE(session.GetRecording());
}

}  // namespace
