#pragma once
// The stream layer opened over the engine a test's scripted peer runs, with the engine's own
// ports, as the session engine's open does.

#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl3_stream.h"

inline WORD OpenStreamLayerForTest(WORD maxStreamHandles = 16) {
  Qtl3OpenRecord open;
  open.version = QtlParams()->version;
  open.ports = QtlParams()->ports;
  open.portCount = QtlParams()->portCount;
  open.maxStreamHandles = maxStreamHandles;
  return QTL3Open(&open);
}
