// File transfer end to end: the Guest's transfer engine in this process, driven through
// its own local service as a script run drives it, against the test Host's file-transfer
// role in a process of its own, over TCP in clear, TCP encrypted with the session's key
// exchange, and UDP. Each line form runs the whole table of transfers on one test Host.

#include <gtest/gtest.h>

#include "qfm_e2e_support.h"

namespace qfm_e2e {
namespace {

class QfmTransferTable : public ::testing::TestWithParam<LineForm> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(line_.Start(GetParam())); }
  void TearDown() override { line_.Stop(HasFailure()); }

  QfmE2eLine line_;
};

TEST_P(QfmTransferTable, ATreeGoesToTheHostAndBack) {
  const fs::path source = line_.GuestDir("tree-source");
  MakeSampleTree(source, 1);
  const std::string host = line_.HostFolder("C", "Tree");
  ASSERT_EQ(line_.Copy(line_.Peer(source) + "\\*.*", host + "\\", kQfmCopySubfolders | kQfmFlagOverwrite), 0u)
      << line_.Seen();
  ExpectSameTree(source, line_.HostReal(host));
  const fs::path back = line_.GuestDir("tree-back");
  ASSERT_EQ(line_.Copy(host + "\\*.*", line_.Peer(back) + "\\",
                       kQfmCopySubfolders | kQfmFlagOverwrite | kQfmCopyHostSends),
            0u)
      << line_.Seen();
  ExpectSameTree(source, back);
}

INSTANTIATE_TEST_SUITE_P(Lines, QfmTransferTable,
                         ::testing::Values(LineForm::kTcpPlain, LineForm::kTcpEncrypted, LineForm::kUdp),
                         [](const ::testing::TestParamInfo<LineForm>& row) { return LineFormName(row.param); });

}  // namespace
}  // namespace qfm_e2e
