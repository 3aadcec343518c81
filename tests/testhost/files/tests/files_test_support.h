#pragma once
// What the file-transfer role's tests share: a role started in a fresh root of its own,
// and the journal's lines read back.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "files_role.h"
#include "host_process.h"
#include "support/test_env.h"

namespace pgr_testhost::files {

// A fresh folder below the test's home.
inline std::string FilesTestRoot() {
  static int count = 0;
  const std::filesystem::path dir = pgr::test::TestHome() / ("files-" + std::to_string(++count));
  std::filesystem::create_directories(dir);
  return dir.string();
}

inline std::vector<std::string> FilesJournalLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One control request and its answer line (a failure to reach the socket fails the test).
inline std::string FilesAsk(const std::string& path, const std::string& request) {
  std::string answer, error;
  EXPECT_TRUE(FilesControlRequest(path, request, &answer, &error)) << error;
  return answer;
}

// The value of `key=` on a transcript line.
inline std::string FilesNoteField(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 1;
  return line.substr(from, line.find(' ', from) - from);
}

// The test Host's "NOTE files" line, once the serving step says it (empty after 30 s).
inline std::string FilesNoteLine(HostProcess& host) {
  if (!host.WaitFor("NOTE files root=", 30000)) return {};
  for (const std::string& l : host.lines())
    if (l.rfind("NOTE files", 0) == 0) return l;
  return {};
}

// A role started with the knobs of `knobsJson` (empty: the defaults).
class FilesRoleTest : public ::testing::Test {
 protected:
  void StartRole(const std::string& knobsJson = {}) {
    root_ = FilesTestRoot();
    std::string knobFile;
    if (!knobsJson.empty()) {
      knobFile = root_ + "/knobs.json";
      pgr::test::WriteFile(knobFile, knobsJson);
    }
    role_ = std::make_unique<FilesRole>();
    std::string error;
    bool badKnobs = false;
    ASSERT_TRUE(role_->Start(root_, knobFile, &error, &badKnobs)) << error;
  }
  void TearDown() override { role_.reset(); }

  std::string root_;
  std::unique_ptr<FilesRole> role_;
};

}  // namespace pgr_testhost::files
