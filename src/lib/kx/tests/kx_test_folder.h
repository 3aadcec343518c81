#pragma once
// A fresh folder per test for the tests of the file services, and a whole-file reader.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "support/test_env.h"

namespace kx_test {

inline std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The folder is emptied before each test; P and W name a file in it.
class TestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = pgr::test::TestHome() / "guest-system" / info->test_suite_name() / info->name();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::create_directories(folder_);
  }
  std::filesystem::path P(const std::string& name) const { return folder_ / name; }
  std::u16string W(const std::string& name) const { return P(name).u16string(); }
  void Write(const std::string& name, const std::string& text = "x") const {
    pgr::test::WriteFile(P(name), text);
  }
  std::filesystem::path folder_;
};

}  // namespace kx_test
