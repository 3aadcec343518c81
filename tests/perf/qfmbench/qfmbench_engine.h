// The engine's ends of the file-transfer benchmark: a Guest process and a Host process,
// each with its own transport on one real TCP line over loopback (the Host listens, the
// Guest calls it), and what the driver asks of them.

#pragma once

#include <cstdint>
#include <string>

#include "qfmbench_bare.h"

namespace qfmbench {

// The record size of the copy's data blocks, and the largest a record holds.
inline constexpr unsigned kDataRecordBytes = 4096;

// What the engine runs need to know.
struct EngineRun {
  std::string self;         // this program
  bool encrypted = false;   // the connection asks for encryption (and needs it)
  unsigned compression = 0; // the connection's compression level
  unsigned recordBytes = kDataRecordBytes;
  std::uint64_t bytes = 0;
};

// The engine's own byte stream: a comm object of the Guest calls a comm object of the Host
// over the line with the stream settings of the engine's connections; one side sends
// `bytes` in records 66 of `recordBytes` through the comm object's batch (one record per
// batch, as a copy puts them), then record 67 with a flush; the other reads them. The time
// runs from the first record's arrival to record 67's.
RunFigure CommStreamRun(const EngineRun& run, bool guestSends, std::string* cipher);

// A copy of one file through the engines of both ends: the Host's service serves the
// Guest's job, to which the Guest's user side hands the copy request: `source` (a local
// file) sent by the Guest, or by the Host when not `guestSends`, into the local folder
// `destination` under the same name. The time runs from the copy request to the copy's
// end record at the Guest and the whole file at its target.
RunFigure CopyRun(const EngineRun& run, bool guestSends, const std::string& source, const std::string& destination,
                  std::string* cipher);

// A local path in the drive form the engine carries ("/" is drive C).
std::string DriveForm(const std::string& local);

// The child roles (`pgr_qfmbench --role engine-guest|engine-host|engine-copy-guest|
// engine-copy-host ...`); the exit code.
int RunEngineRole(int argc, char** argv);

}  // namespace qfmbench
