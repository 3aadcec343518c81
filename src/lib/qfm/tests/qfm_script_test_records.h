#pragma once
// Records as the local service sends them to a script run, for the tests that drive a run
// record by record, and work run on the script loop for the tests that drive real runs.

#include <cstdint>
#include <cstring>
#include <functional>

#include "lib/base/kx_wire_le.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_script_run.h"

namespace qfm_test {

template <typename Layout>
QfmWireRecord ScriptRecord(WORD command, const Layout& layout) {
  QfmWireRecord record;
  record.command = command;
  record.length = sizeof layout;
  std::memcpy(record.payload, &layout, sizeof layout);
  return record;
}

// Record 33: the job's id and its peer's session start, in the in-memory layout the
// local service's job keeps it in.
inline QfmWireRecord ScriptJobStarted(std::uint32_t id, std::uint32_t capabilities = 0x3701) {
  QfmWireRecord record;
  record.command = kQfmCmdNewJob;
  record.length = 44;
  KxStoreLe32(record.payload, id);
  QfmRecSessionStart peer;
  peer.version = 256;
  peer.role = 3;
  peer.capabilities = capabilities;
  std::memcpy(record.payload + 4, &peer, 32);
  return record;
}

// A confirmation question about a file: record 63 (a file description) or 41.
inline QfmWireRecord ScriptQuestion(std::uint32_t job, std::uint32_t code, bool description) {
  if (description) {
    QfmRecFileDescription d;
    d.word1 = job;
    d.word2 = code;
    return ScriptRecord(kQfmCmdFileDescription, d);
  }
  QfmRecReply r;
  r.first = job;
  r.code = code;
  return ScriptRecord(kQfmCmdConfirm, r);
}

// Runs work on the script loop and waits for it: what was posted before it has run.
inline void ScriptOnLoop(const std::function<void()>& work) { QfmScriptRunOnLoop(work); }

}  // namespace qfm_test
