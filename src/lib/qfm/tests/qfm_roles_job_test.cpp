// A job over the real transport in this process: a job in an exec slot calls "QFM-LOCAL"
// in role 3, its Guest-side executor sends a tree to the serving session's executor and
// has it sent back, compared byte for byte; a delta copy of a changed
// file; a cancel in the middle of a file.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_execute.h"
#include "lib/qfm/qfm_jobs.h"
#include "lib/qfm/qfm_open_files.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/tests/qfm_test_support.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl_name_forms.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace {

namespace fs = std::filesystem;

// Runs copy jobs end to end inside one process and checks both the files they leave and what they
// release. Each test builds a source tree, starts a job through the slot control, sends it copy or
// cancel records in wire form, and waits for the records that come back through JobRecord. That
// call-back stores them in user_ under lock_ and signals changed_, on which WaitFor sleeps. SetUp
// opens the transport before the engine, and TearDown goes the other way: job, engine, transport.
// A request means something only after StartJob has seen the peer's confirmation.
int JobOpenDescriptors() {
  int n = 0;
  // The iterator holds a descriptor of its own on the folder and counts it too. The surplus is the
  // same in each call, so comparing two results is still exact.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// The bytes depend only on size and seed, so a run can be repeated. Callers give neighbouring
// files different seeds, so that contents landing under the wrong name show up. The parent folder
// must exist already, and size 0 makes an empty file.
void JobWriteFile(const fs::path& path, std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << data;
}

// Whether two trees hold the same folders and files with the same bytes.
bool JobTreesEqual(const fs::path& a, const fs::path& b, std::string* report) {
  // The single quotes keep blanks in the paths together, but a path must not contain a single
  // quote itself. The error output is joined in, so a missing folder is explained in the report as
  // well.
  const std::string command = "diff -r '" + a.string() + "' '" + b.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int rc = ::pclose(pipe);
    *report = out;
    // diff ends with 0 only when nothing differs; 1 means differences and 2 means trouble, such as
    // a tree that is not there.
    if (rc != 0) return false;
  } else {
    return false;
  }
  // rsync compares by checksum and names what differs, where it is installed.
  if (std::system("command -v rsync >/dev/null 2>&1") == 0) {
    // With -n nothing is copied, and -c compares contents instead of size and time. The slash
    // after the first path makes rsync compare what is in the folder, not the folder as an entry
    // of the second one. Files found only in b are not named here, but diff has caught those
    // already.
    const std::string rsync = "rsync -rcn --itemize-changes '" + a.string() + "/' '" +
                              b.string() + "/' 2>&1";
    std::string items;
    if (FILE* pipe = ::popen(rsync.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) items += buffer;
      ::pclose(pipe);
    }
    *report += items;
    // Itemized output is empty when there is nothing to transfer, so a single line of it, an error
    // message included, counts as a difference.
    if (!items.empty()) return false;
  }
  return true;
}

// Owns one job and the list of records it reported. Tests run on the test's thread while records
// may arrive on another, which is why user_ is touched only with lock_ held.
class QfmRolesJob : public ::testing::Test {
 protected:
  void SetUp() override {
    QtlTransportOwner owner;
    QtlName name;
    QtlTextToName(&name, "QFMJOBS");
    owner.stationName = &name;
    ASSERT_TRUE(QtlTransportOpen(owner));
    ASSERT_NO_FATAL_FAILURE(qfm_test::StartEngine(kQfmMaskTransferStatus));
    root_ = pgr::test::TestHome() / ("qfm-roles-job-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Taken after the engine has started, so what the engine keeps open belongs to the base and
    // only what a job adds counts later.
    descriptors_ = JobOpenDescriptors();
  }
  void TearDown() override {
    // The job has to end before the engine stops; the counts below are then expected to fall to
    // zero.
    StopJob();
    qfm_test::StopEngine();
    EXPECT_EQ(FTServingSessionCount(), 0);
    EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(QfmExecObjCount(), 0);
    EXPECT_EQ(QfmOpenFiles().Used(), 0u) << "no file stays reserved";
    QtlTransportClose();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The job's call-back: what its executor and the peer tell the user side.
  static void JobRecord(QfmTransferSession*, const BYTE* record, void* argument) {
    // A record is a 16-bit command, a 16-bit payload length, both little-endian, and then the
    // payload, which therefore starts at byte 4.
    auto* self = static_cast<QfmRolesJob*>(argument);
    const WORD command = KxLoadLe16(record);
    const WORD length = KxLoadLe16(record + 2);
    std::lock_guard<std::mutex> hold(self->lock_);
    // Flush records are dropped, so they never appear in Count or Seen. The wake-up below still
    // happens, which is harmless because WaitFor counts again.
    if (command != kQfmCmdFlush)
      self->user_.push_back({command, std::vector<BYTE>(record + 4, record + 4 + length)});
    self->changed_.notify_all();
  }

  // Starts the job in a slot as a script session does, with the rights a local script
  // session has.
  void StartJob(DWORD commFlags, const char* peer = kQfmLocalPeer) {
    // The create record is laid out in memory form, with the call-back and its argument as plain
    // pointers. It can only be handed over within this process.
    BYTE create[kQfmRecordHeaderSize + sizeof(QfmSlotCreateRecord)] = {};
    KxStoreLe16(create, 32);
    KxStoreLe16(create + 2, sizeof(QfmSlotCreateRecord));
    QfmSlotCreateRecord slot;
    slot.callBack = &QfmRolesJob::JobRecord;
    slot.argument = this;
    slot.jobId = 7;
    slot.localPeer = true;
    std::memcpy(create + kQfmRecordHeaderSize, &slot, sizeof slot);
    ASSERT_TRUE(QfmSlotCreate(&job_, create));
    QfmRecSessionStart own;
    own.capabilities = kQfmRightRead | kQfmRightWrite | 0x3401;
    // The rights are put straight into the job's rules before the start record goes out, so the
    // job has them from its first step.
    std::memcpy(static_cast<void*>(job_->rules.answer), &own, sizeof job_->rules.answer);
    job_->rules.extendedRights = kQfmExRightRunPrograms;

    // The zeroed buffer also ends the peer name. The name must be shorter than
    // kQfmJobStartFlagsAt, because the flags are stored at that offset afterwards.
    BYTE start[kQfmRecordHeaderSize + kQfmJobStartBytes] = {};
    KxStoreLe16(start, kQfmCmdNewJob);
    KxStoreLe16(start + 2, kQfmJobStartBytes);
    std::memcpy(start + kQfmRecordHeaderSize, peer, std::strlen(peer));
    KxStoreLe32(start + kQfmRecordHeaderSize + kQfmJobStartFlagsAt, commFlags);
    QfmSlotControl(&job_, start);
    // The slot control takes the address of job_, so the pointer is checked again after the call.
    // A failed ASSERT leaves only this helper, hence the ASSERT_NO_FATAL_FAILURE around StartJob
    // in the tests.
    ASSERT_NE(job_, nullptr);
    ASSERT_TRUE(WaitFor(kQfmCmdNewJob, 1, std::chrono::seconds(20))) << "the peer confirmed role 3;" << Seen();
  }
  void StopJob() {
    // TearDown calls this as well, also when a test never got as far as starting a job.
    if (job_ == nullptr) return;
    BYTE stop[kQfmRecordHeaderSize] = {};
    KxStoreLe16(stop, kQfmCmdStopJob);
    QfmSlotControl(&job_, stop);
    EXPECT_TRUE(pgr::test::WaitUntil([] { return FTServingSessionCount() == 0; },
                                     std::chrono::seconds(20)));
  }

  // A record from the user side, in wire form as the slot control takes it.
  template <typename Layout>
  void FromUser(WORD command, const Layout& layout) {
    // Two buffers are needed: the record in memory form, then its encoded wire form, which may
    // differ in length and gets the full kQfmRecordMax.
    std::vector<BYTE> memory(kQfmRecordHeaderSize + sizeof layout);
    KxStoreLe16(memory.data(), command);
    KxStoreLe16(memory.data() + 2, sizeof layout);
    std::memcpy(memory.data() + kQfmRecordHeaderSize, &layout, sizeof layout);
    std::vector<BYTE> wire(kQfmRecordMax);
    const std::size_t bytes = QfmRecordEncodeBatch(memory.data(), memory.size(),
                                                   QfmRecordTable::kRequest, wire.data(),
                                                   wire.size(), this);
    // A result no longer than a header would mean that no payload was encoded.
    ASSERT_GT(bytes, kQfmRecordHeaderSize);
    QfmSlotControl(&job_, wire.data());
  }

  // Gives the records as text for failure messages. A status record for job 7 with code 5 and
  // extended code 0 adds its command number and "{7,5,0}". It takes lock_, so it must not be
  // called with the lock held.
  std::string Seen() {
    std::lock_guard<std::mutex> hold(lock_);
    std::string text;
    for (const auto& r : user_) {
      text += " " + std::to_string(r.first);
      if (r.first == kQfmCmdStatus || r.first == kQfmCmdReport) {
        QfmRecEnd words;
        std::memcpy(&words, r.second.data(), std::min(sizeof words, r.second.size()));
        text += "{" + std::to_string(words.jobId) + "," + std::to_string(words.code) + "," +
                std::to_string(words.extendedCode) + "}";
      }
    }
    return text;
  }
  std::size_t Count(WORD command) {
    std::lock_guard<std::mutex> hold(lock_);
    std::size_t n = 0;
    for (const auto& r : user_) n += r.first == command;
    return n;
  }
  // Waits for a total since the job began, not for new records. A caller expecting one more takes
  // Count first and passes that plus one. The predicate counts by itself because it runs with
  // lock_ held, and Count would lock the same mutex again.
  bool WaitFor(WORD command, std::size_t count,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, limit, [&] {
      std::size_t n = 0;
      for (const auto& r : user_) n += r.first == command;
      return n >= count;
    });
  }
  QfmRecEnd LastEnd() {
    std::lock_guard<std::mutex> hold(lock_);
    QfmRecEnd end;
    // Searches from the newest record back. Without a copy end the result is the record as
    // declared.
    for (auto it = user_.rbegin(); it != user_.rend(); ++it) {
      if (it->first != kQfmCmdCopyEnd) continue;
      std::memcpy(&end, it->second.data(), std::min(sizeof end, it->second.size()));
      break;
    }
    return end;
  }
  std::string Peer(const fs::path& path) {
    std::string peer;
    // EXPECT is used because gtest's ASSERT needs a function returning void.
    EXPECT_EQ(QfmPathToPeer(QfmLocalDrives(), path.string(), &peer), 0u) << path;
    return peer;
  }
  // One copy request and its end; the end's code.
  std::uint32_t Copy(const fs::path& source, const std::string& pattern, const fs::path& target,
                     std::uint32_t flags) {
    // The job id has to be the one given to the slot in StartJob.
    QfmRecCopy request;
    request.jobId = 7;
    request.flags = flags;
    std::snprintf(request.source, sizeof request.source, "%s\\%s", Peer(source).c_str(),
                  pattern.c_str());
    std::snprintf(request.destination, sizeof request.destination, "%s\\", Peer(target).c_str());
    // Counted before the request is sent, so an end that arrives at once is not missed: with one
    // earlier end, the wait is for the second.
    const std::size_t ends = Count(kQfmCmdCopyEnd);
    FromUser(kQfmCmdCopy, request);
    if (!WaitFor(kQfmCmdCopyEnd, ends + 1)) {
      std::string states;
      // On a timeout the copy state of both sides is collected for the message. The list lock
      // stays held while the sessions are walked by their next pointers.
      QfmSessionListLock();
      for (QfmTransferSession* t = QfmSessionListFirst(); t != nullptr; t = t->next) {
        if (t->copy == nullptr) continue;
        states += " [role " + std::to_string(t->role) + " serving " + std::to_string(t->serving) +
                  " state " + std::to_string(t->copy->state) + " read " +
                  std::to_string(t->copy->readState) + " receiving " +
                  std::to_string(t->copy->receiving) + " guest " +
                  std::to_string(t->copy->guestSide) + "]";
      }
      QfmSessionListUnlock();
      ADD_FAILURE() << "no copy end; the user side saw" << Seen() << states;
      // Not zero, so the caller's comparison with 0 fails too.
      return 0xFFFFFFFFu;
    }
    return LastEnd().code;
  }

  void MakeTree(const fs::path& at) {
    fs::create_directories(at / "one" / "two");
    fs::create_directories(at / "empty");
    // The sizes sit at edges: empty, one byte, one below, at and above 4096, and one byte over 1
    // MiB (1048577). The folder "empty" shows whether folders without files are carried over.
    const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, (1u << 20) + 1};
    unsigned seed = 1;
    for (std::size_t size : sizes) JobWriteFile(at / ("f" + std::to_string(size)), size, seed++);
    JobWriteFile(at / "one" / "a.bin", 5000, seed++);
    JobWriteFile(at / "one" / "two" / "b.bin", 70000, seed++);
  }

  fs::path root_;
  int descriptors_ = 0;
  QfmTransferSession* job_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  // Command and payload, without the four header bytes, in order of arrival.
  std::vector<std::pair<WORD, std::vector<BYTE>>> user_;
};

TEST_F(QfmRolesJob, ATreeGoesToThePeerAndBackWhole) {
  const fs::path run = root_ / "plain";
  MakeTree(run / "source");
  fs::create_directories(run / "there");
  fs::create_directories(run / "back");
  ASSERT_NO_FATAL_FAILURE(StartJob(0));
  const std::uint32_t flags = kQfmCopySubfolders | kQfmFlagOverwrite;
  ASSERT_EQ(Copy(run / "source", "*.*", run / "there", flags), 0u);
  std::string report;
  EXPECT_TRUE(JobTreesEqual(run / "source", run / "there", &report)) << report;
  // The other way: the serving side walks and sends, the job receives.
  ASSERT_EQ(Copy(run / "there", "*.*", run / "back", flags | kQfmCopyHostSends), 0u);
  // Compared with the first tree, not with "there", so the check spans both directions.
  EXPECT_TRUE(JobTreesEqual(run / "source", run / "back", &report)) << report;
  // The job is stopped here and not left to TearDown, so that its files and descriptors can be
  // counted afterwards. The descriptor count is polled because closing may lag behind.
  StopJob();
  EXPECT_EQ(QfmOpenFiles().Used(), 0u);
  EXPECT_TRUE(pgr::test::WaitUntil([&] { return JobOpenDescriptors() <= descriptors_; },
                                   std::chrono::seconds(10)))
      << JobOpenDescriptors() << " descriptors, " << descriptors_ << " before";
}

TEST_F(QfmRolesJob, ADeltaCopyBringsAChangedFileUpToDate) {
  fs::create_directories(root_ / "source");
  fs::create_directories(root_ / "target");
  JobWriteFile(root_ / "source" / "big.bin", 300000, 5);
  fs::copy_file(root_ / "source" / "big.bin", root_ / "target" / "big.bin");
  // Change a stretch in the middle of the source; the target keeps the old bytes.
  {
    // Opening for both reading and writing keeps the contents; writing alone would empty the file.
    // Bytes 150000 to 152999 change and the length stays 300000. The block closes the stream, so
    // the change is on disk before the job starts.
    std::fstream f(root_ / "source" / "big.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(150000);
    f << std::string(3000, 'Z');
  }
  ASSERT_NO_FATAL_FAILURE(StartJob(0));
  ASSERT_EQ(Copy(root_ / "source", "big.bin", root_ / "target", kQfmCopyDelta | kQfmFlagOverwrite),
            0u);
  std::string report;
  EXPECT_TRUE(JobTreesEqual(root_ / "source", root_ / "target", &report)) << report;
}

TEST_F(QfmRolesJob, ACancelInTheMiddleOfAFileEndsWith5AndLeavesNothingOpen) {
  fs::create_directories(root_ / "source");
  fs::create_directories(root_ / "target");
  // 64 MiB, so that the copy is still running when the cancel arrives.
  JobWriteFile(root_ / "source" / "huge.bin", 64u << 20, 9);
  ASSERT_NO_FATAL_FAILURE(StartJob(0));
  // Built by hand because Copy would wait for the end, and the cancel has to go out before that.
  QfmRecCopy request;
  request.jobId = 7;
  request.flags = kQfmFlagOverwrite;
  std::snprintf(request.source, sizeof request.source, "%s\\huge.bin",
                Peer(root_ / "source").c_str());
  std::snprintf(request.destination, sizeof request.destination, "%s\\",
                Peer(root_ / "target").c_str());
  FromUser(kQfmCmdCopy, request);
  // The file is under way once data reached its target on the receiving side.
  const fs::path target = root_ / "target" / "huge.bin";
  ASSERT_TRUE(pgr::test::WaitUntil(
      [&] {
        // For a missing file file_size returns the largest value, which is above zero. Only the
        // error code tells that the target is not there yet.
        std::error_code ignored;
        return fs::file_size(target, ignored) > 0 && !ignored;
      },
      std::chrono::seconds(30)));
  QfmRecWord cancel;
  cancel.value = 7;
  FromUser(kQfmCmdCancelJob, cancel);
  // This is the job's only copy, so the first end record is the one for the cancelled request.
  ASSERT_TRUE(WaitFor(kQfmCmdCopyEnd, 1));
  EXPECT_EQ(LastEnd().code, kQfmCodeCancelled) << Seen();
  StopJob();
  EXPECT_FALSE(fs::exists(target)) << "a new file broken off goes";
  EXPECT_EQ(QfmOpenFiles().Used(), 0u);
  EXPECT_TRUE(pgr::test::WaitUntil([&] { return JobOpenDescriptors() <= descriptors_; },
                                   std::chrono::seconds(10)))
      << JobOpenDescriptors() << " descriptors, " << descriptors_ << " before";
}

}  // namespace

namespace {

// A send that completed while the job's step was putting the next one on the block: the
// step that follows finds the block pending, which is no failure of the connection.
TEST_F(QfmRolesJob, ASendStillOnItsWayWhenTheLastOneIsSeenDoneKeepsTheJob) {
  fs::create_directories(root_ / "source");
  fs::create_directories(root_ / "target");
  JobWriteFile(root_ / "source" / "a.bin", 9000, 3);
  ASSERT_NO_FATAL_FAILURE(StartJob(0));
  // Once the job is idle its send block has completed and nothing is on it.
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return QfmCommBlockRc(&job_->comm->send.dcb) == 0; },
                                   std::chrono::seconds(10)));
  // The state is set by hand: the block is pending with a send on it, while dataSent says that the
  // last send is done. The return code is stored atomically because other threads may look at that
  // byte.
  std::atomic_ref<BYTE>(job_->comm->send.dcb.retCode).store(kQtlRcPending);
  job_->comm->send.dcb.command = kQtlCmdSend;
  job_->dataSent.store(true);
  ASSERT_EQ(Copy(root_ / "source", "*.*", root_ / "target", kQfmFlagOverwrite), 0u) << Seen();
  // The copy must succeed without one status record reaching the user side.
  EXPECT_EQ(Count(kQfmCmdStatus), 0u) << Seen();
  std::string report;
  EXPECT_TRUE(JobTreesEqual(root_ / "source", root_ / "target", &report)) << report;
}

}  // namespace
