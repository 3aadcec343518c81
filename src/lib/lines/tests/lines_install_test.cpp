#include "lib/lines/lines_install.h"

#include <gtest/gtest.h>

#include "lib/lines/tcp_line.h"
#include "lib/qtl/qtl_line_driver.h"

namespace {

TEST(LinesInstall, EveryLineProtocolGetsItsDriverAndTheTcpDriverItsNeighbours) {
  QtlLinesInstall();
  for (DWORD protocol : {DWORD{kQtlProtocolUdp}, DWORD{kQtlProtocolTcp}, DWORD{kQtlProtocolTcpV6}}) {
    SCOPED_TRACE(protocol);
    const QtlProtocolRecord* record = QtlProtocolRecordFor(protocol);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->present, 1);
    EXPECT_NE(record->entries.loadProtocol, nullptr);
    EXPECT_NE(record->entries.openLine, nullptr);
    EXPECT_NE(record->entries.call, nullptr);
    EXPECT_NE(record->entries.listen, nullptr);
  }
  // Without the server a TCP line cannot listen; without the tunnel client it cannot call.
  const TcpLineNeighbours& neighbours = QtlTcpNeighbours();
  EXPECT_NE(neighbours.listenOpen, nullptr);
  EXPECT_NE(neighbours.hangUpSlave, nullptr);
  EXPECT_NE(neighbours.startConnection, nullptr);
  EXPECT_NE(neighbours.clientSendWake, nullptr);

  // A second install (an engine opened again) keeps every driver.
  QtlLinesInstall();
  EXPECT_NE(QtlProtocolRecordFor(kQtlProtocolTcp)->entries.call, nullptr);
  EXPECT_NE(QtlProtocolRecordFor(kQtlProtocolUdp)->entries.call, nullptr);
  QtlTcpSetNeighbours(nullptr);
  QtlSetProtocolTable(nullptr);
}

}  // namespace
