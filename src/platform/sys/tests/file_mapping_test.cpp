/*
 * Creates named shared memory, opens it again by name and maps views of it, checking sizes, access
 * rights, name scopes and file permissions. A handle comes first and views are mapped from it;
 * each is released by its own call, UnmapViewOfFile or CloseHandle.
 */
#include "platform/sys/file_mapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/sys/error.h"
#include "platform/sys/sync.h"
#include "support/test_env.h"

namespace {

TEST(FileMapping, CreateThenOpenSharesTheBytes) {
  // INVALID_HANDLE_VALUE asks for memory with no file of the caller's behind it. The size comes as
  // a high and a low half, here 0 and 4096.
  HANDLE created = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0, 0, 4096, u"Shared1");
  ASSERT_NE(created, nullptr);
  // Create succeeds for new and existing names alike, so the last error is what tells them apart:
  // success here, ERROR_ALREADY_EXISTS for a name in use.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* writer = static_cast<char*>(MapViewOfFile(created, FILE_MAP_WRITE | FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(pgr::sys::MappedViewSize(writer), 4096u);
  std::strcpy(writer, "hello");

  HANDLE opened = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Shared1");
  ASSERT_NE(opened, nullptr);
  auto* reader = static_cast<const char*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(reader, nullptr);
  EXPECT_STREQ(reader, "hello");
  // A read-only handle gives no writable view.
  EXPECT_EQ(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  EXPECT_TRUE(UnmapViewOfFile(reader));
  // The address stopped being a view with the first call, so a second one fails and its size reads
  // as 0.
  EXPECT_FALSE(UnmapViewOfFile(reader));
  EXPECT_EQ(pgr::sys::MappedViewSize(reader), 0u);
  EXPECT_TRUE(UnmapViewOfFile(writer));
  EXPECT_TRUE(CloseHandle(opened));
  EXPECT_TRUE(CloseHandle(created));
}

TEST(FileMapping, ASecondCreateFindsTheFirstAtItsOwnSize) {
  HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0, 0, 8192, u"Shared2");
  ASSERT_NE(first, nullptr);
  // The 100 asked for is ignored: the name exists, and a view of length 0, meaning the whole
  // mapping, covers the first creator's 8192 bytes.
  HANDLE second = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0, 0, 100, u"Shared2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  void* view = MapViewOfFile(second, FILE_MAP_READ, 0, 0, 0);
  EXPECT_EQ(pgr::sys::MappedViewSize(view), 8192u);
  UnmapViewOfFile(view);
  CloseHandle(second);
  CloseHandle(first);
}

TEST(FileMapping, GlobalAndLocalNamesStayApart) {
  HANDLE local = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0, 0, 64, u"Shared3");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\Shared3"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(pgr::sys::MappingFilePath(u"Global\\Shared3"), pgr::sys::MappingFilePath(u"Shared3"));
  CloseHandle(local);
}

TEST(FileMapping, BadArgumentsFail) {
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0, 0, 0, u"Zero"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0, 0, 10, nullptr), nullptr);
  EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FileMapping, AnotherUserCannotReadIt) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0, 0, 64, u"Private");
  ASSERT_NE(mapping, nullptr);
  const std::string path = pgr::sys::MappingFilePath(u"Private");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Even with the folder opened up, the file itself keeps others out.
  const std::string folder = path.substr(0, path.rfind('/'));
  // Opens each folder on the way. Otherwise the other user could be stopped at a folder, and the
  // test would pass without trying the file's own mode.
  chmod(folder.c_str(), 0755);
  chmod(pgr::test::TestHome().c_str(), 0755);
  chmod((pgr::test::TestHome() / "run").c_str(), 0755);
  const int rc = pgr::test::RunAsUnprivileged([&] {
    const int fd = open(path.c_str(), O_RDONLY);
    return fd < 0 ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
  CloseHandle(mapping);
}

}  // namespace
