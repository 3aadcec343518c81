#pragma once
// The test line's view of the transport, served by the transport's own line services: what
// a real line driver would call, in the order a real driver calls it. Used wherever a test
// line carries a real engine's traffic.

#include <cstddef>

#include "test_line_driver.h"

namespace pgr_test_line {

class TransportLineCore final : public TestLineCore {
 public:
  void LineOpened(Q0Cb* cb, const OpenInfo& info) override;
  void LineFailed(Q0Cb* cb, DWORD result) override;
  void ListenPost(Q0Cb* cb) override;
  void NoMoreSessionPost(Q0Cb* cb) override;
  void ReceiveDatagram(Q0Cb* cb, const BYTE* packet, DWORD length,
                       const BYTE* lineAddress) override;
  void SendCompleted(Q0Cb* cb) override;
  std::size_t ReceiveStream(Q0Cb* cb, const BYTE* begin, const BYTE* end,
                            const BYTE* lineAddress) override;
  std::size_t GetSendStream(Q0Cb* cb, BYTE* begin, BYTE* end) override;
};

}  // namespace pgr_test_line
