// The parts of the file-transfer benchmark that need no engine: the seeded file, the child
// processes with their peak memory, and the bare limits (cp, and the same bytes over one
// plain loopback TCP socket between two processes, read from a file and written to one).

#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qfmbench {

// "64M", "1G", "512K" or a number of bytes; 0 when the text is none of these.
std::uint64_t ParseSize(const std::string& text);

// Bytes [offset, offset + length) of one endless seeded sequence that no coder can shrink
// (a 64-bit mixer over the word index), so any slice can be checked where it lands.
void FillSeeded(std::uint64_t seed, std::uint64_t offset, unsigned char* data, std::size_t length);
// Writes `size` bytes of the sequence to `path`; false with errno's text on stderr.
bool WriteSeededFile(const std::string& path, std::uint64_t seed, std::uint64_t size);
// Whether `path` holds exactly the first `size` bytes of the sequence.
bool CheckSeededFile(const std::string& path, std::uint64_t seed, std::uint64_t size);

// What one run of a measured transfer gave: its time and the peak resident memory of the
// processes at each end (KiB; 0 for an end that has no process of its own).
struct RunFigure {
  bool ok = false;
  double seconds = 0;
  long guestRssKiB = 0;
  long hostRssKiB = 0;
};

// The peak resident memory of a running process (VmHWM), KiB; 0 when it cannot be read.
long PeakRssKiB(pid_t pid);

// Runs a program to its end; false unless it exited with 0. `rssKiB` gets its peak
// resident memory, `seconds` the time from its start to its end.
bool RunProgram(const std::vector<std::string>& argv, long* rssKiB, double* seconds);

// cp of `from` to `to` (which must not exist). The one process is counted as both ends.
RunFigure CpRun(const std::string& from, const std::string& to);

// `from` read and sent over one loopback TCP socket by one process of this program, and
// received and written to `to` by another, in reads and writes of `block` bytes (0: 64 KiB);
// `fromIsGuest` says which end is the Guest's.
RunFigure BareTcpRun(const std::string& self, const std::string& from, const std::string& to, bool fromIsGuest,
                     std::size_t block = 0);

// The child roles of the bare TCP run (`pgr_qfmbench --role tcp-source|tcp-sink ...`); the
// process's exit code.
int RunBareRole(int argc, char** argv);

}  // namespace qfmbench
