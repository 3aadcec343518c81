// A job whose connection the Host broke, followed at once by the next job to the same Host:
// the script session closes the failed job's connection as the new job's start arrives, so
// the old connection is still ending while the new one is set up. The new job must start
// every time; nothing of its predecessor's ending may reach it.

#include <gtest/gtest.h>

#include <string>

#include "qfm_e2e_support.h"

namespace qfm_e2e {
namespace {

constexpr char kTurnoverStreamKnob[] =
    "{\"delay_ms\": 0, \"bytes_per_second\": 0, \"hangup_after\": %zu, \"drop\": false, \"corrupt\": false,"
    " \"lying_length\": false}";

class QfmJobTurnover : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(line_.Start(LineForm::kTcpPlain)); }
  void TearDown() override { line_.Stop(HasFailure()); }

  // The Host hangs up once it has sent or taken `after` bytes of a file (0: never).
  void HangUpAfter(std::size_t after) {
    char knob[sizeof kTurnoverStreamKnob + 24];
    std::snprintf(knob, sizeof knob, kTurnoverStreamKnob, after);
    const std::string answer = line_.Control(std::string("{\"set\": {\"qfm.stream\": ") + knob + "}}");
    ASSERT_EQ(answer.rfind("{\"ok\":true", 0), 0u) << answer;
  }

  QfmE2eLine line_;
};

TEST_F(QfmJobTurnover, TheJobAfterOneTheHostBrokeOffStartsEveryTime) {
  constexpr std::size_t kSize = 300000;
  constexpr std::size_t kHangUpAfter = 60000;
  constexpr int kRounds = 16;
  const std::string host = line_.HostFolder("C", "Turnover");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Both directions: the side that receives sees the hang-up first in one, the side that
    // sends in the other.
    const bool hostSends = round % 2 == 1;
    const fs::path guest = line_.GuestDir("turnover-" + std::to_string(round));
    const std::string name = "t" + std::to_string(round) + ".bin";
    QfmE2eWriteFile((hostSends ? line_.HostReal(host) : guest) / name, kSize, 900 + round);

    qfm_client::JobStart start;
    start.peer = line_.address();
    std::string error;
    const DWORD job = line_.client().StartJob(start, &error);
    ASSERT_NE(job, 0u) << "the job after a broken one did not start: " << error;

    ASSERT_NO_FATAL_FAILURE(HangUpAfter(kHangUpAfter));
    QfmRecCopy request;
    request.jobId = job;
    request.flags = kQfmFlagOverwrite | (hostSends ? kQfmCopyHostSends : 0);
    const std::string from = (hostSends ? host : line_.Peer(guest)) + "\\" + name;
    const std::string to = (hostSends ? line_.Peer(guest) : host) + "\\";
    std::snprintf(request.source, sizeof request.source, "%s", from.c_str());
    std::snprintf(request.destination, sizeof request.destination, "%s", to.c_str());
    const std::size_t seen = line_.client().Count();
    line_.client().Send(kQfmCmdCopy, request);
    qfm_client::ClientRecord status;
    ASSERT_TRUE(line_.client().WaitNext(kQfmCmdStatus, job, seen, &status, 60s)) << line_.Seen();
    ASSERT_EQ(status.As<QfmRecStatus>().code, kQfmCommError) << line_.Seen();
    ASSERT_NO_FATAL_FAILURE(HangUpAfter(0));
    // No wait for the broken connection to end: the next round's start closes it.
  }
  // The last one, unbroken, copies its file whole.
  const fs::path guest = line_.GuestDir("turnover-last");
  QfmE2eWriteFile(guest / "last.bin", kSize, 999);
  qfm_client::JobStart start;
  start.peer = line_.address();
  std::string error;
  const DWORD job = line_.client().StartJob(start, &error);
  ASSERT_NE(job, 0u) << error;
  qfm_client::CopyRequest copy{line_.Peer(guest) + "\\last.bin", host + "\\", kQfmFlagOverwrite};
  EXPECT_EQ(qfm_client::ClientCopy(&line_.client(), job, copy), 0u) << line_.Seen();
  EXPECT_EQ(QfmE2eReadFile(line_.HostReal(host) / "last.bin"), QfmE2eReadFile(guest / "last.bin"));
}

}  // namespace
}  // namespace qfm_e2e
