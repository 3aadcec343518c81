#pragma once
// What the file box's tests share: the box made with the program's resources, its owner
// face recorded, and a box folder of the test's own (the PgrFileBox variable the engine
// exports) with files to drop.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/window.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/panes/dlg_prm_file_box.h"

namespace file_box_test {

// The owner's face: sends are recorded and get ids from 1.
class RecordingTransferHelper : public CFileBoxTransferHelper {
 public:
  int AddFile(const CString& path) override {
    added.emplace_back(path.GetString());
    return refuse ? -1 : nextId++;
  }
  void CancelTransfer() override { ++cancels; }
  CString GetErrorText(int code) override {
    CString text;
    text.Format(u"Transfer failed (%d)", code);
    return text;
  }
  std::vector<std::u16string> added;
  int nextId = 1;
  int cancels = 0;
  bool refuse = false;
};

// A folder of the test's own with the box folder "box" in it, exported as the engine
// exports its box (the PgrFileBox variable) while the object lives.
class ScopedBoxFolder {
 public:
  ScopedBoxFolder() {
    namespace fs = std::filesystem;
    root_ = fs::temp_directory_path() / ("pgr-file-box-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(Box());
    const char* previous = std::getenv("PgrFileBox");
    hadBox_ = previous != nullptr;
    if (hadBox_) previousBox_ = previous;
    setenv("PgrFileBox", Box().c_str(), 1);
  }
  ~ScopedBoxFolder() {
    if (hadBox_) {
      setenv("PgrFileBox", previousBox_.c_str(), 1);
    } else {
      unsetenv("PgrFileBox");
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ScopedBoxFolder(const ScopedBoxFolder&) = delete;
  ScopedBoxFolder& operator=(const ScopedBoxFolder&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Box() const { return root_ / "box"; }
  // A file below the folder with some bytes; its path.
  std::u16string MakeFile(const std::string& relative, const std::string& bytes = "data") const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << bytes;
    return path.u16string();
  }

 private:
  std::filesystem::path root_;
  bool hadBox_ = false;
  std::string previousBox_;
};

class FileBoxTest : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    folder_ = std::make_unique<ScopedBoxFolder>();
  }
  void TearDown() override {
    box_.reset();
    folder_.reset();
    GuestResourcesTest::TearDown();
  }

  CDlgPrmFileBox& MakeBox() {
    box_ = std::make_unique<CDlgPrmFileBox>(nullptr);
    EXPECT_TRUE(box_->CreateBox(u"Host 1 - File Box"));
    box_->SetTransferHelper(&helper_);
    box_->ShowWindow(SW_SHOW);
    return *box_;
  }
  CListFileBox& List() { return box_->GetList(); }

  std::filesystem::path Box() const { return folder_->Box(); }
  std::filesystem::path Root() const { return folder_->Root(); }
  std::u16string MakeFile(const std::string& relative, const std::string& bytes = "data") const {
    return folder_->MakeFile(relative, bytes);
  }
  static CString C(const std::u16string& text) { return CString(text.c_str()); }

  RecordingTransferHelper helper_;
  std::unique_ptr<CDlgPrmFileBox> box_;

 private:
  std::unique_ptr<ScopedBoxFolder> folder_;
};

}  // namespace file_box_test
