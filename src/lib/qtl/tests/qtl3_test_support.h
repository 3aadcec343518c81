#pragma once
// The stream layer opened over the engine a test's scripted peer runs, with the engine's own
// ports, as the session engine's open does.

#include <algorithm>
#include <map>
#include <vector>

#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl3_stream.h"
#include "scripted_peer.h"

inline WORD OpenStreamLayerForTest(WORD maxStreamHandles = 16) {
  Qtl3OpenRecord open;
  open.version = QtlParams()->version;
  open.ports = QtlParams()->ports;
  open.portCount = QtlParams()->portCount;
  open.maxStreamHandles = maxStreamHandles;
  return QTL3Open(&open);
}

// The far station's record layer: collects the data packets the engine sent, record by
// record (sequence -> bytes by offset), and acknowledges a record once its last packet is in
// (when asked to). Returns how many records it acknowledged.
struct FarRecordLayer {
  std::map<BYTE, std::vector<BYTE>> records;
  std::map<BYTE, bool> acked;
  std::vector<BYTE> recordOrder;

  int TakeRecords(pgr_test_peer::ScriptedPeer& peer, BYTE farPort, BYTE enginePort,
                  bool acknowledge) {
    int n = 0;
    for (const pgr_test_peer::WirePacket& w : peer.TakeSent()) {
      if (!w.isData()) continue;
      const BYTE seq = w.header.byte7;
      std::vector<BYTE>& r = records[seq];
      if (r.empty() && !acked.count(seq)) recordOrder.push_back(seq);
      const std::size_t end = w.header.word5 + w.payload.size();
      if (r.size() < end) r.resize(end);
      std::copy(w.payload.begin(), w.payload.end(), r.begin() + w.header.word5);
      if ((w.header.flags & kQtlFlagLast) && acknowledge && !acked[seq]) {
        acked[seq] = true;
        peer.Inject(peer.Ack(farPort, enginePort, seq));
        ++n;
      }
    }
    return n;
  }
};
