#pragma once
// One stream session over a scripted far station, as the stream tests drive it: the engine
// with its stream layer open and a session port to the far station, the request blocks a
// test hands in, and the far station's record layer that takes what the engine sends.
// Whatever must be in place before the engine opens and put back after it has closed
// (hooks, a cipher) goes in a base class listed before this one, so that it outlives the
// engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <vector>

#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl3_crypt.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/qtl/tests/qtl3_test_support.h"
#include "scripted_peer.h"

namespace qtl3_test {

// The far station's port of the session.
inline constexpr BYTE kFarPort = 7;

struct Qtl3TestSession : FarRecordLayer {
  std::deque<QtlDcb> blocks;  // outlive the engine: its close completes what it still holds
  std::deque<std::vector<BYTE>> buffers;
  pgr_test_peer::ScriptedPeer peer;
  QtlPort* port = nullptr;
  BYTE enginePort = 0;
  BYTE inSequence = 0;
  QtlPostRoutine post = nullptr;  // given to every block
  bool expectPending = false;     // every block handed in must be held, not answered at once

  // `crypt`: the encrypting stream types are installed too.
  explicit Qtl3TestSession(const pgr_test_peer::PeerOptions& options = {}, bool crypt = false)
      : peer(options) {
    QtlStreamsInstall();
    if (crypt) Qtl3CryptInstall();
    EXPECT_EQ(OpenStreamLayerForTest(), 0);
    port = peer.Connect(true, kFarPort);
    enginePort = port ? static_cast<BYTE>(port->number) : 0;
  }

  QtlDcb& Block(BYTE command, QtlPort* ref) {
    blocks.push_back(pgr_test_peer::MakeBlock(command));
    blocks.back().port = ref;
    blocks.back().postRoutine = post;
    return blocks.back();
  }
  QtlDcb& Submit(QtlDcb& block) {
    const BYTE rc = QTL3c(&block);
    if (expectPending) {
      EXPECT_EQ(rc, kQtlRcPending);
    }
    return block;
  }
  // A stream of `type` on the session port; the far station answers its open.
  QtlDcb& Alloc(BYTE type, BYTE direction, DWORD handle = 0, BYTE level = 0) {
    QtlDcb& alloc = Block(kQtlCmdStreamAlloc, port);
    Qtl3SetAllocRequest(&alloc, type, direction, level, handle);
    QTL3c(&alloc);
    peer.Service();
    return alloc;
  }
  // A plain stream on `ref` (the session port or a stream); the request is no block the
  // test follows. The new stream's reference.
  QtlPort* AllocPlain(BYTE direction, QtlPort* ref) {
    QtlDcb alloc = pgr_test_peer::MakeBlock(kQtlCmdStreamAlloc);
    alloc.port = ref;
    Qtl3SetAllocRequest(&alloc, kQtl3TypeBasic, direction, 0);
    EXPECT_EQ(QTL3c(&alloc), 0);
    peer.Service();
    return alloc.port;
  }
  QtlDcb& Send(QtlPort* stream, const std::vector<BYTE>& data, BYTE command = kQtlCmdSend) {
    buffers.push_back(data);
    QtlDcb& send = Block(command, stream);
    send.data = buffers.back().data();
    send.length = static_cast<WORD>(data.size());
    return Submit(send);
  }
  QtlDcb& Receive(QtlPort* stream, WORD length) {
    buffers.emplace_back(length);
    QtlDcb& receive = Block(kQtlCmdReceive, stream);
    receive.data = buffers.back().data();
    receive.length = length;
    return Submit(receive);
  }
  QtlDcb& Hangup(QtlPort* stream) { return Submit(Block(kQtlCmdHangup, stream)); }

  // The far station sends bytes as records of at most 1000.
  void Feed(const std::vector<BYTE>& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
      const WORD n = static_cast<WORD>(std::min<std::size_t>(1000, bytes.size() - at));
      peer.Inject(peer.Data(kFarPort, enginePort, inSequence++, 0, bytes.data() + at, n, true));
    }
    Qtl3TickleService();
  }

  // What the session does each tick besides the far station's (answers to requests the
  // engine raised on the way, say).
  virtual void OnTick() {}
  virtual ~Qtl3TestSession() = default;

  // The far station takes every record and, when asked to, acknowledges it.
  void Serve(bool acknowledge = true) { TakeRecords(peer, kFarPort, enginePort, acknowledge); }
  void Run(int ticks, bool acknowledge = true) {
    for (int i = 0; i < ticks; ++i) {
      Serve(acknowledge);
      OnTick();
      peer.Tick();
      Qtl3TickleService();
    }
    Serve(acknowledge);
  }
  // Until the block is answered (generous bound).
  void RunUntilDone(const QtlDcb& block, int maxTicks = 400) {
    for (int i = 0; i < maxTicks && block.retCode == kQtlRcPending; ++i) Run(1);
  }
  // Everything the engine sent, record after record.
  std::vector<BYTE> Wire() const {
    std::vector<BYTE> all;
    for (BYTE seq : recordOrder) all.insert(all.end(), records.at(seq).begin(), records.at(seq).end());
    return all;
  }
};

}  // namespace qtl3_test
