// The delete requests a peer sends: record 23 (the interactive delete with its answers
// and cancels) and record 51 (the scheduled delete), over a small tree on the simulated
// Windows volume in a sandbox. What must hold whatever the bytes:
// - every request ends with at most one answer, and the walk ends or waits within a
//   bounded number of steps of the session;
// - every answer is a record 23 or 27 of its layout's size with a terminated path,
//   followed by record 4, and a scheduled delete answers record 52 at most once;
// - nothing outside the volume is touched: the tree's links lead to a folder outside it,
//   whose files stay.
//
// Input: a run of chunks, each a kind byte, a length byte and that many bytes. Kind bit 0:
// a new record 23 whose path is the tree's folder followed by the bytes after the request
// word (bit 4: a name the tree holds, chosen by the byte after the word); else the bytes
// as they stand (an answer, a cancel, or a short record). Bit 1: the
// peer takes a file's details. Bit 2: a record 51 in place of record 23 (bit 3 then
// cancels it at once, else it runs to its report).

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_check.h"
#include "lib/qfm/qfm_delete.h"
#include "lib/qfm/qfm_fs_backend.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/qfm_volume.h"

namespace fs = std::filesystem;

namespace {

struct Sandbox {
  fs::path root;
  fs::path outside;
  std::unique_ptr<QfmVolume> volume;
};

Sandbox& TheSandbox() {
  static Sandbox* sandbox = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgr-fuzz-delete-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    auto* s = new Sandbox;
    s->root = pattern;
    s->outside = s->root / "outside";
    fs::create_directories(s->outside / "inner");
    std::ofstream(s->outside / "secret.txt") << "outside";
    std::ofstream(s->outside / "inner" / "deep.txt") << "deep";
    s->volume =
        std::make_unique<QfmVolume>((s->root / "host").string(), QfmVolumeStandardDrives(2));
    QfmFsUse(s->volume.get());
    std::atexit([] {
      QfmFsUse(nullptr);
      std::error_code ec;
      fs::remove_all(TheSandbox().root, ec);
    });
    return s;
  }();
  return *sandbox;
}

constexpr const char* kTree = "C:\\T";

void MakeFile(const std::string& path, std::uint8_t attributes) {
  QfmFileHandle f = kQfmInvalidFile;
  if (QfmFileCreate(path, &f, 0) != 0) return;
  QfmFileWrite(f, "x", 1, 0);
  QfmFileClose(f, 0);
  if (attributes) QfmSetAttributes(path, attributes, 0);
}

void Rebuild(Sandbox& s) {
  const std::string real = s.volume->RealPath(kTree);
  if (!real.empty()) {
    std::error_code ec;
    fs::permissions(real, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(real, ec);
  }
  QfmCreateFolder(kTree, 0);
  QfmCreateFolder("C:\\T\\sub", 0);
  QfmCreateFolder("C:\\T\\sub\\deeper", 0);
  QfmCreateFolder("C:\\T\\empty", 0);
  MakeFile("C:\\T\\a.txt", 0);
  MakeFile("C:\\T\\ro.txt", kQfmAttrReadOnly);
  MakeFile("C:\\T\\sub\\h.txt", kQfmAttrHidden);
  MakeFile("C:\\T\\sub\\deeper\\s.sys", kQfmAttrSystem);
  const std::string sub = s.volume->RealPath("C:\\T\\sub");
  if (!sub.empty()) {
    symlink(s.outside.c_str(), (fs::path(sub) / "to-folder").c_str());
    symlink((s.outside / "secret.txt").c_str(), (fs::path(sub) / "to-file").c_str());
  }
}

struct Capture {
  std::mutex lock;
  std::condition_variable woken;
  std::vector<WORD> commands;
  std::vector<std::vector<BYTE>> payloads;
  bool wake = false;

  static void Send(void* argument, WORD command, const void* data, WORD length, bool flush) {
    auto* self = static_cast<Capture*>(argument);
    std::lock_guard guard(self->lock);
    self->commands.push_back(command);
    const auto* at = static_cast<const BYTE*>(data);
    self->payloads.emplace_back(at, at + (data ? length : 0));
    if (flush) {
      self->commands.push_back(kQfmCmdFlush);
      self->payloads.emplace_back();
    }
  }
  static void Wake(void* argument) {
    auto* self = static_cast<Capture*>(argument);
    std::lock_guard guard(self->lock);
    self->wake = true;
    self->woken.notify_all();
  }
};

bool Terminated(const char* text, std::size_t size) {
  return std::memchr(text, 0, size) != nullptr;
}

// Checks the records sent since `from`; returns the number of answers among them.
std::size_t CheckAnswers(Capture& c, std::size_t from) {
  std::lock_guard guard(c.lock);
  std::size_t answers = 0;
  for (std::size_t i = from; i < c.commands.size(); ++i) {
    const WORD command = c.commands[i];
    const std::vector<BYTE>& p = c.payloads[i];
    if (command == kQfmCmdFlush) {
      FUZZ_CHECK(i > from && c.commands[i - 1] != kQfmCmdFlush);
      continue;
    }
    ++answers;
    FUZZ_CHECK(i + 1 < c.commands.size() && c.commands[i + 1] == kQfmCmdFlush);
    if (command == kQfmCmdInteractiveDelete) {
      FUZZ_CHECK(p.size() == sizeof(QfmAnsDelete));
      QfmAnsDelete a;
      std::memcpy(&a, p.data(), sizeof a);
      FUZZ_CHECK(Terminated(a.path, sizeof a.path));
    } else if (command == kQfmCmdDeleteQuestion) {
      FUZZ_CHECK(p.size() == sizeof(QfmAnsDeleteQuestion));
      QfmAnsDeleteQuestion q;
      std::memcpy(&q, p.data(), sizeof q);
      FUZZ_CHECK(Terminated(q.path, sizeof q.path));
    } else {
      FUZZ_CHECK(command == kQfmCmdDeleteEnd && p.size() == sizeof(QfmRecEnd));
    }
  }
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sandbox& s = TheSandbox();
  Rebuild(s);
  Capture capture;
  QfmTransferSession session;
  session.jobId = 7;
  QfmDeletePort port;
  port.sink = QfmAnswerSink{Capture::Send, &capture};
  port.argument = &capture;
  port.wake = Capture::Wake;
  port.accessRights = kQfmRightWrite;
  auto del = std::make_unique<QfmInteractiveDelete>();
  del->port = port;
  QfmScheduledDelete schedule;
  schedule.port = port;

  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t kind = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::uint8_t* chunk = data + at + 2;
    at += 2 + length;
    std::vector<BYTE> record(chunk, chunk + length);
    if ((kind & 1) && record.size() >= 4) {
      record[0] |= kQfmDeleteNewRequest;
      std::vector<BYTE> full(record.begin(), record.begin() + 4);
      const std::string folder = std::string(kTree) + "\\";
      full.insert(full.end(), folder.begin(), folder.end());
      if ((kind & 16) && record.size() > 4) {
        // A name the tree holds, so that most such requests walk it.
        static const char* const kNames[] = {"*.*", "sub\\*.*",       "a.txt", "ro.txt",
                                             "sub", "sub\\to-folder", "*.txt", "sub\\deeper\\*.*"};
        const std::string name = kNames[record[4] % (sizeof kNames / sizeof kNames[0])];
        full.insert(full.end(), name.begin(), name.end());
      } else {
        full.insert(full.end(), record.begin() + 4, record.end());
      }
      full.push_back(0);
      record = full;
    }
    del->port.peerCapabilities = (kind & 2) ? kQfmDeletePeerTakesDetails : 0;
    std::size_t before;
    {
      std::lock_guard guard(capture.lock);
      before = capture.commands.size();
    }
    if (kind & 4) {
      if (kind & 1) {
        // The same bytes as a record 51: the id, the flags and the path.
        std::vector<BYTE> request(4, 0);
        request.insert(request.end(), record.begin(), record.end());
        record = request;
      }
      {
        std::lock_guard guard(capture.lock);
        capture.wake = false;
      }
      QfmDeleteScheduleRequest(&session, &schedule, record.data(), record.size());
      const bool started = schedule.running.load() != 0;
      std::size_t expected = 1;
      if (kind & 8) {
        QfmDeleteScheduleCancel(&session, &schedule);
        if (!started) expected = 2;  // the refusal, then the cancel's own answer
      } else if (started) {
        std::unique_lock guard(capture.lock);
        FUZZ_CHECK(
            capture.woken.wait_for(guard, std::chrono::seconds(20), [&] { return capture.wake; }));
        guard.unlock();
        FUZZ_CHECK(QfmDeleteScheduleReport(&session, &schedule));
        QfmDeleteScheduleStop(&schedule);
      }
      FUZZ_CHECK(CheckAnswers(capture, before) == expected);
      FUZZ_CHECK(schedule.running.load() == 0);
      continue;
    }
    bool more = QfmDeleteStep(&session, del.get(), record.data(), record.size());
    FUZZ_CHECK(CheckAnswers(capture, before) <= 1);
    int steps = 0;
    while (more) {
      FUZZ_CHECK(++steps < 200);
      std::size_t mark;
      {
        std::lock_guard guard(capture.lock);
        mark = capture.commands.size();
      }
      more = QfmDeleteStep(&session, del.get(), nullptr, 0);
      FUZZ_CHECK(CheckAnswers(capture, mark) == 1);
    }
  }
  QfmDeleteScheduleStop(&schedule);
  FUZZ_CHECK(fs::exists(s.outside / "secret.txt"));
  FUZZ_CHECK(fs::exists(s.outside / "inner" / "deep.txt"));
  return 0;
}
