// Ports the tests listen on must not be ones the system may give a connection meanwhile.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/test_proxy.h"

namespace {

TEST(FreePorts, LieOutsideTheRangeTheSystemHandsOutAndCanBeBound) {
  unsigned low = 0, high = 0;
  pgr::test::detail::EphemeralPorts(&low, &high);
  for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
    for (int i = 0; i < 50; ++i) {
      const WORD port = pgr::test::FreePort("127.0.0.1", type);
      ASSERT_NE(port, 0);
      EXPECT_TRUE(port < low || port > high) << port << " lies in " << low << "-" << high;
      EXPECT_TRUE(pgr::test::detail::PortBindsNow("127.0.0.1", type, port)) << port;
    }
  }
}

}  // namespace
