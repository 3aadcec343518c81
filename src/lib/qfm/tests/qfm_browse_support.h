#pragma once
// Shared by the tests of the serving side's browse answers: a sink that keeps every answer,
// and a fresh folder on the system's file system or on the simulated Windows volume with
// a serving session's rules and browse state.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/qfm/qfm_folders.h"
#include "lib/qfm/qfm_fs_backend.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/qfm_volume.h"
#include "support/test_env.h"

struct QfmCapturedAnswer {
  WORD command = 0;
  std::vector<BYTE> payload;
  bool flush = false;

  // The answer's layout over a full-size copy of its payload.
  template <typename Layout>
  Layout As() const {
    alignas(4) BYTE buffer[kQfmRecordPayloadMax] = {};
    std::memcpy(buffer, payload.data(), payload.size());
    Layout layout;
    std::memcpy(static_cast<void*>(&layout), buffer, sizeof(Layout));
    return layout;
  }
};

class QfmAnswerCapture {
 public:
  QfmAnswerSink Sink() { return QfmAnswerSink{&QfmAnswerCapture::Keep, this}; }
  std::vector<QfmCapturedAnswer> answers;

  const QfmCapturedAnswer& Last() const { return answers.back(); }

 private:
  static void Keep(void* argument, WORD command, const void* data, WORD length, bool flush) {
    QfmCapturedAnswer a;
    a.command = command;
    if (length) {
      const BYTE* bytes = static_cast<const BYTE*>(data);
      a.payload.assign(bytes, bytes + length);
    }
    a.flush = flush;
    static_cast<QfmAnswerCapture*>(argument)->answers.push_back(std::move(a));
  }
};

enum class QfmBrowseBackend { kPosix, kVolume };

inline std::string QfmBrowseBackendName(const ::testing::TestParamInfo<QfmBrowseBackend>& info) {
  return info.param == QfmBrowseBackend::kPosix ? "Posix" : "Volume";
}

inline std::atomic<int> g_qfmBrowseScratchCounter{0};

// A fresh folder for each test, in the drive form, on the backend under test; the session's
// first token is 1 and its second 2 (the volume's network drive N is the second token's).
class QfmBrowseTree {
 public:
  void Make(QfmBrowseBackend backend) {
    namespace fs = std::filesystem;
    const std::string unique =
        std::to_string(getpid()) + "-" + std::to_string(++g_qfmBrowseScratchCounter);
    scratch = pgr::test::TestHome() / ("qfm-browse-" + unique);
    fs::create_directories(scratch);
    if (backend == QfmBrowseBackend::kVolume) {
      volume = std::make_unique<QfmVolume>((scratch / "host").string(), QfmVolumeStandardDrives(2));
      QfmFsUse(volume.get());
      base = "C:\\Tree";
      ASSERT_EQ(QfmCreateFolder(base, 0), 0u);
    } else {
      fs::create_directories(scratch / "base");
      ASSERT_EQ(QfmPathToPeer(QfmLocalDrives(), (scratch / "base").string(), &base), 0u);
    }
    session.rules.firstToken = 1;
    session.rules.secondToken = 2;
    state.rights = kQfmRightRead | kQfmRightWrite;
  }

  void Drop() {
    QfmBrowseStateClose(&state);
    QfmFsUse(nullptr);
    volume.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  }

  std::string At(const std::string& name) const { return base + "\\" + name; }

  // The real path of an entry (to plant what a peer cannot make).
  std::string Real(const std::string& path) const {
    if (volume) return volume->RealPath(path);
    std::string local;
    return QfmPathToLocal(QfmLocalDrives(), path, &local) == 0 ? local : std::string();
  }

  void File(const std::string& path, std::size_t size) {
    QfmFileHandle f = kQfmInvalidFile;
    ASSERT_EQ(QfmFileCreate(path, &f, 0), 0u) << path;
    const std::string data(size, 'x');
    if (size) {
      ASSERT_EQ(QfmFileWrite(f, data.data(), static_cast<std::uint32_t>(size), 0), 0u);
    }
    ASSERT_EQ(QfmFileClose(f, 0), 0u);
  }
  void Folder(const std::string& path) { ASSERT_EQ(QfmCreateFolder(path, 0), 0u) << path; }

  std::filesystem::path scratch;
  std::string base;
  std::unique_ptr<QfmVolume> volume;
  QfmTransferSession session;
  QfmBrowseState state;
  QfmAnswerCapture capture;
};

// Fixtures over one backend, or over each in turn; hooks a test sets go with it.
template <QfmBrowseBackend kBackend>
class QfmBrowseOn : public ::testing::Test {
 protected:
  void SetUp() override { tree_.Make(kBackend); }
  void TearDown() override {
    QfmSetImpersonateHook(nullptr);
    QfmSetBrowseHooks(nullptr);
    tree_.Drop();
  }
  QfmBrowseTree tree_;
};

class QfmBrowseOnEach : public ::testing::TestWithParam<QfmBrowseBackend> {
 protected:
  void SetUp() override { tree_.Make(GetParam()); }
  void TearDown() override {
    QfmSetImpersonateHook(nullptr);
    QfmSetBrowseHooks(nullptr);
    tree_.Drop();
  }
  QfmBrowseTree tree_;
};

// A request's text field from a UTF-8 text in the Host's code page.
inline void QfmBrowsePutRequest(char* field, std::size_t size, const std::string& utf8) {
  std::string ansi;
  ASSERT_TRUE(QfmNameToHost(utf8, &ansi)) << utf8;
  ASSERT_LT(ansi.size(), size);
  std::memset(field, 0, size);
  std::memcpy(field, ansi.data(), ansi.size());
}
