// The copy through the engine as the product runs it: the Host process starts the engine
// the way a Host does, with an application that grants read and write rights, and leaves
// the serving to its service; the Guest process starts the engine too and runs a job in
// an exec slot against the Host's station, which it hands record 39 as the user side does.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_execute.h"
#include "lib/qfm/qfm_folders.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_rights.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/tests/qfm_job_driver.h"
#include "peer_process.h"
#include "qfmbench_ends.h"
#include "station.h"

namespace qfmbench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kCopyJobId = 1;

// The Host's application: every caller gets read and write rights, under no token of its
// own (the files are this process's).
std::uint32_t CopyHostApplication(QfmUserMessage* message) {
  if (message->number == kQfmMsgRights) {
    QfmMessagePutU32(*message, 20, kQfmFileBitsMask);
    QfmMessagePutU32(*message, 24, 0);
    QfmMessagePutU32(*message, 28, 0);
  }
  return 0;
}

// Starts the engine as the application's initialisation does; false (having said why)
// when it did not come up with its service.
bool CopyStartEngine(QfmUserProc application) {
  InitQfm(0);
  QfmInitBlock block{};
  block.version = kQfmInitVersion;
  block.userProc = application ? QfmRegisterUserProc(application) : 0;
  block.eventMask = application ? kQfmMaskRights : 0;
  std::strcpy(block.localPath, "./");
  std::strcpy(block.remotePath, "./");
  const std::uint16_t rc = QfmInit(&block);
  if (rc != 0 || !QfmGetEngineState().serviceRegistered) {
    Answer("error the engine did not start (" + std::to_string(rc) + ")");
    return false;
  }
  return true;
}

void CopyStopEngine() {
  const std::uint32_t proc = QfmGetEngineState().block.userProc;
  QfmShutdown();
  if (proc != 0) QfmUnregisterUserProc(proc);
}

// Sends the copy request (record 39) to the job and waits for the copy's end (record 40)
// and for `target` to hold its `bytes`; the time from the request to both. False with the
// reason in `why`.
bool CopyThroughJob(qfm_job::JobDriver& job, std::uint32_t flags, const std::string& source,
                    const std::string& destination, const std::string& target, std::uint64_t bytes,
                    double* seconds, std::string* why) {
  QfmRecCopy request;
  request.jobId = kCopyJobId;
  request.flags = flags;
  std::snprintf(request.source, sizeof request.source, "%s", source.c_str());
  std::snprintf(request.destination, sizeof request.destination, "%s", destination.c_str());
  const std::size_t ends = job.Count(kQfmCmdCopyEnd);
  const Clock::time_point asked = Clock::now();
  if (!job.FromUser(kQfmCmdCopy, &request, sizeof request)) {
    *why = "the request does not encode";
    return false;
  }
  if (!job.Await(kQfmCmdCopyEnd, ends + 1, std::chrono::minutes(10), why)) return false;
  const QfmRecEnd end = job.Last<QfmRecEnd>(kQfmCmdCopyEnd);
  if (end.code != 0) {
    *why = "the copy ended with " + std::to_string(end.code) + "/" + std::to_string(end.extendedCode);
    return false;
  }
  struct stat landed {};
  if (::stat(target.c_str(), &landed) != 0 || static_cast<std::uint64_t>(landed.st_size) != bytes) {
    *why = "the copy ended before its target held the file";
    return false;
  }
  *seconds = std::chrono::duration<double>(Clock::now() - asked).count();
  return true;
}

}  // namespace

int CopyHostRole(std::uint16_t port) {
  pgr_test_line::Station station;
  if (!OpenStation(true, port, station)) return 1;
  if (!CopyStartEngine(&CopyHostApplication)) return 1;
  Answer("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "node") {
      Answer("node " + NodeHex(station));
    } else if (line == "quit") {
      break;
    } else {
      Answer("error " + line);
    }
  }
  CopyStopEngine();
  station.Close();
  return 0;
}

int CopyGuestRole(std::uint16_t port, std::uint8_t compression, bool encrypted) {
  pgr_test_line::Station station;
  if (!OpenStation(false, port, station)) return 1;
  if (!CopyStartEngine(nullptr)) return 1;
  Answer("ready");
  qfm_job::JobDriver job(kCopyJobId);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "job") {
      // job PEER -> "started CIPHER"
      std::string peer;
      in >> peer;
      DWORD key = 0;
      if (encrypted) {
        if (const WORD rc = SessionKey(station, &key); rc != 0) {
          Answer("failed key " + std::to_string(rc));
          continue;
        }
      }
      // The rights of the script session that starts the job: a local one reads and writes.
      std::string why;
      if (!job.Start(peer, kQfmRightRead | kQfmRightWrite | 0x3401, compression, key,
                     encrypted ? kQfmCommRequireCrypt : 0, std::chrono::seconds(60), &why)) {
        Answer("failed " + why);
        continue;
      }
      const QfmCommObj* comm = job.Session()->comm;
      Answer("started " + (comm && comm->cryptStreams ? SuiteOf(comm->keyHandle.load()) : std::string("none")));
    } else if (command == "copy") {
      // copy FLAGS SOURCE DESTINATION TARGET BYTES (paths without spaces) -> "copied SECONDS"
      unsigned long flags = 0;
      unsigned long long bytes = 0;
      std::string source, destination, target;
      in >> flags >> source >> destination >> target >> bytes;
      double seconds = 0;
      std::string why;
      if (CopyThroughJob(job, static_cast<std::uint32_t>(flags), source, destination, target, bytes, &seconds,
                         &why)) {
        char text[64];
        std::snprintf(text, sizeof text, "copied %.6f", seconds);
        Answer(text);
      } else {
        Answer("failed " + why);
      }
    } else if (command == "quit") {
      break;
    } else {
      Answer("error " + line);
    }
  }
  job.Stop();
  CopyStopEngine();
  station.Close();
  return 0;
}

RunFigure CopyRun(const EngineRun& run, bool guestSends, const std::string& source, const std::string& destination,
                  std::string* cipher) {
  RunFigure figure;
  pgr_test_line::PeerProcess guest, host;
  std::string peer;
  if (!StartEnds(run, "copy-", guest, host, &peer)) return figure;
  const std::string started = guest.Command("job " + peer, 60000);
  if (started.rfind("started ", 0) != 0) {
    std::fprintf(stderr, "copy job: \"%s\"\n", started.c_str());
    FinishPair(guest, host, &figure);
    return figure;
  }
  if (cipher && run.encrypted) *cipher = started.substr(8);
  // A plain copy request: no option but the direction.
  const std::uint32_t flags = guestSends ? 0 : kQfmCopyHostSends;
  const std::string target = destination + source.substr(source.rfind('/') + 1);
  const std::string done = guest.Command("copy " + std::to_string(flags) + " " + DriveForm(source) + " " +
                                             DriveForm(destination) + " " + target + " " + std::to_string(run.bytes),
                                         600000);
  double seconds = 0;
  if (std::sscanf(done.c_str(), "copied %lf", &seconds) == 1 && seconds > 0) {
    figure.ok = true;
    figure.seconds = seconds;
  } else {
    std::fprintf(stderr, "copy: \"%s\"\n", done.c_str());
  }
  FinishPair(guest, host, &figure);
  return figure;
}

std::string DriveForm(const std::string& local) {
  std::string text = "C:" + local;
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

}  // namespace qfmbench
