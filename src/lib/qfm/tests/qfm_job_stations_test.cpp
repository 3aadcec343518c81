// A job of this process against the engine of another station: the far station's service
// serves the job's session over a stream line, whose sends complete while the job's steps
// go on, and a file goes through both executors.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_execute.h"
#include "lib/qfm/qfm_folders.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/tests/qfm_job_driver.h"
#include "lib/qfm/tests/qfm_test_support.h"
#include "peer_process.h"
#include "station.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace {

namespace fs = std::filesystem;

// The far station: net 1 and the node the test line gives station 2.
const char* const kJobFarName = "0qtl010251544C0002";

std::string JobStationsBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

std::string JobStationsRead(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class QfmJobStations : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_TRUE(pgr_test_line::MakeLinePair(pgr_test_line::TestLineForm::kStream, fds));
    std::string error;
    // The far application gives remote callers the write right.
    ASSERT_TRUE(peer_.Start(PGR_QFM_SERVICE_PEER, fds[1], {"--id", "2", "--form", "stream", "--rights"}, &error))
        << error;
    pgr_test_line::StationOptions options;
    options.form = pgr_test_line::TestLineForm::kStream;
    options.fd = fds[0];
    options.id = 1;
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(qfm_test::StartEngine(0));
    root_ = pgr::test::TestHome() / ("qfm-job-stations-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "source");
    fs::create_directories(root_ / "target");
  }
  void TearDown() override {
    job_.Stop();
    qfm_test::StopEngine();
    station_.Close();
    EXPECT_EQ(peer_.Finish(), 0) << "the far engine shut down cleanly";
    EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(QfmExecObjCount(), 0);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string Peer(const fs::path& path) {
    std::string peer;
    EXPECT_EQ(QfmPathToPeer(QfmLocalDrives(), path.string(), &peer), 0u) << path;
    return peer;
  }

  pgr_test_line::PeerProcess peer_;
  pgr_test_line::Station station_;
  qfm_job::JobDriver job_;
  fs::path root_;
};

// Many data blocks, each sent while the one before may still be on its way: a step that
// finds the send block busy again must not take it for a failed send.
TEST_F(QfmJobStations, AFileCopiedToTheFarStationArrivesWhole) {
  const std::string bytes = JobStationsBytes((3u << 20) + 5, 11);
  std::ofstream(root_ / "source" / "big.bin", std::ios::binary) << bytes;
  std::string why;
  ASSERT_TRUE(job_.Start(kJobFarName, kQfmRightRead | kQfmRightWrite | 0x3401, 0, 0, 0, std::chrono::seconds(30),
                         &why))
      << why;
  QfmRecCopy request;
  request.jobId = 1;
  std::snprintf(request.source, sizeof request.source, "%s\\big.bin", Peer(root_ / "source").c_str());
  std::snprintf(request.destination, sizeof request.destination, "%s\\", Peer(root_ / "target").c_str());
  ASSERT_TRUE(job_.FromUser(kQfmCmdCopy, &request, sizeof request));
  ASSERT_TRUE(job_.Await(kQfmCmdCopyEnd, 1, std::chrono::seconds(120), &why)) << why;
  EXPECT_EQ(job_.Last<QfmRecEnd>(kQfmCmdCopyEnd).code, 0u);
  EXPECT_EQ(job_.Count(kQfmCmdStatus), 0u) << "no communication error was reported";
  EXPECT_TRUE(JobStationsRead(root_ / "target" / "big.bin") == bytes) << "the far side wrote the file whole";
}

}  // namespace
