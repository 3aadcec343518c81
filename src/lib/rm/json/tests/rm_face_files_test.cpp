// Guest files of the JSON face: the event-log backup fetched in packages, registry imports
// from a file or a text, registry exports into the file the request named, and the rights
// a container needs for them and for passwords.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/rm/json/tests/rm_face_test_support.h"

namespace {

using namespace rmtest;
namespace fs = std::filesystem;

const std::string kOneTest = F("RetValue", 2, "1");
const std::string kZeroTest = F("RetValue", 1, "0");

class RmFaceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rmfilesXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
  static std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
  }
  static void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The package reply of the backup for bytes [start, upTo) of `all`.
  static std::string PackageReply(const std::vector<std::uint8_t>& all, std::size_t start, std::size_t upTo) {
    const std::vector<std::uint8_t> part(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(upTo));
    return Reply(15002, 1, kOneTest + F("FilePackageStartAt", 1, std::to_string(start)) +
                               F("FilePackageUpTo", 1, std::to_string(upTo)) +
                               F("FileSize", 1, std::to_string(all.size())) + F("FilePackage", 5, B64Bytes(part)));
  }

  std::string dir_;
  RmKeptValueMap kept_;
};

TEST_F(RmFaceFiles, ABackupReachesTheGuestFileEqualToTheHostsBytesInAnyPackageOrder) {
  const std::string target = Path("app");
  // 305 with ToGuest keeps the Guest name (with its extension) and sends none.
  Built first = Build(15002, 305, (R"({"EventType":1,"ToGuest":1,"FileNameTo":")" + target + "\"}").c_str(),
                      false, {}, &kept_);
  ASSERT_TRUE(first.ok) << first.message;
  EXPECT_EQ(Utf8(kept_.Get("FileNameTo")), target + ".evt");
  Read read = ReadReply(Reply(15002, 305, kOneTest + F("Retention", 2, "1") + F("FileNameFrom", 5, B64("C:\\tmp\\x.evt"))),
                        &first.record, &kept_);
  EXPECT_EQ(read.json, "{\"ToGuest\":1}\n");
  EXPECT_EQ(kept_.Get("FileNameFrom"), u"C:\\tmp\\x.evt");
  // The package requests name the Host's file.
  const Built package = Build(15002, 305, R"({"ToGuest":1,"StartAt":0})", false, {}, &kept_);
  ASSERT_TRUE(package.ok);
  EXPECT_NE(package.token.find(F("FileNameFrom", 5, B64("C:\\tmp\\x.evt"))), std::string::npos);
  EXPECT_EQ(package.record.key, 150020001);

  // An older, longer file is there; the packages come last one first.
  const std::vector<std::uint8_t> host = Bytes(10000, 1);
  WriteFile(target + ".evt", Bytes(30000, 2));
  read = ReadReply(PackageReply(host, 8192, 10000), &package.record, &kept_);
  EXPECT_EQ(read.status, 0) << read.json;
  EXPECT_EQ(read.json, "{\"FileNameTo\":\"" + target + ".evt\",\"StartAt\":8192,\"Total\":10000,\"UpTo\":10000}\n");
  EXPECT_EQ(read.followSnapin, 15002);
  EXPECT_EQ(read.followOp, 2);
  EXPECT_EQ(read.followParams, "{}");
  for (std::size_t start : {4096u, 0u}) {
    read = ReadReply(PackageReply(host, start, start + 4096), &package.record, &kept_);
    EXPECT_EQ(read.status, 0) << read.json;
    EXPECT_EQ(read.followOp, 0);
  }
  EXPECT_EQ(ReadFile(target + ".evt"), host);
  const std::string expected = Path("host.evt");
  WriteFile(expected, host);
  EXPECT_EQ(std::system(("cmp -s " + expected + " " + target + ".evt").c_str()), 0);

  // The follow-up deletes the Host's copy and reports nothing.
  const Built remove = Build(15002, 2, "{}", true, {}, &kept_);
  ASSERT_TRUE(remove.ok);
  EXPECT_EQ(remove.token, Token(15002, 2, F("FileName", 5, B64("C:\\tmp\\x.evt"))));
  EXPECT_TRUE(ReadReply(Reply(15002, 2, kOneTest), &remove.record, &kept_).noResult);
}

TEST_F(RmFaceFiles, APackageAtOrPastTheSizeWritesNothingButReports) {
  kept_.Set("FileNameTo", Wide(Path("b.evt")));
  const Read read = ReadReply(Reply(15002, 1, kOneTest + F("FilePackageStartAt", 1, "10") + F("FilePackageUpTo", 1, "12") +
                                                  F("FileSize", 1, "10") + F("FilePackage", 5, B64Bytes({1, 2}))),
                              nullptr, &kept_);
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.json, "{\"FileNameTo\":\"" + Path("b.evt") + "\",\"StartAt\":10,\"Total\":10,\"UpTo\":12}\n");
  EXPECT_EQ(fs::file_size(Path("b.evt")), 0u);
}

TEST_F(RmFaceFiles, AGuestFileThatCannotBeWrittenIsStatusFourAndTheFollowUpStillRuns) {
  kept_.Set("FileNameTo", Wide(Path("missing/b.evt")));
  const Read read = ReadReply(Reply(15002, 1, kOneTest + F("FilePackageStartAt", 1, "0") + F("FilePackageUpTo", 1, "2") +
                                                  F("FileSize", 1, "2") + F("FilePackage", 5, B64Bytes({1, 2}))),
                              nullptr, &kept_);
  EXPECT_EQ(read.status, 4);
  EXPECT_EQ(read.json, "{\"Error\":{\"code\":2,\"message\":\"Error opening file " + Path("missing/b.evt") +
                           " for writing\"},\"FileNameTo\":\"" + Path("missing/b.evt") + "\"}\n");
  EXPECT_EQ(read.followOp, 2);
}

TEST_F(RmFaceFiles, AnImportFromAFileGoesInPackagesOf4096Bytes) {
  const std::vector<std::uint8_t> file = Bytes(10000, 3);
  WriteFile(Path("in.reg"), file);
  const std::string name = Path("in");
  std::vector<std::uint8_t> sent;
  for (std::size_t start : {0u, 4096u, 8192u}) {
    const Built built = Build(15004, 508, (R"({"StartAt":)" + std::to_string(start) + R"(,"FileName":")" + name + "\"}").c_str());
    ASSERT_TRUE(built.ok) << built.message;
    const std::size_t n = std::min<std::size_t>(4096, 10000 - start);
    const std::vector<std::uint8_t> part(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(start + n));
    EXPECT_EQ(built.token,
              Token(15004, 508,
                    F("_thispos", 1, std::to_string(start)) + F("_nextpos", 1, std::to_string(start + n)) +
                        F("_nexttotal", 1, "10000") + F("FilePackage", 5, B64Bytes(part)) +
                        F("FilePackageStartAtHi", 1, "0") + F("FilePackageStartAtLo", 1, std::to_string(start)) +
                        F("FilePackageUpToHi", 1, "0") + F("FilePackageUpToLo", 1, std::to_string(start + n - 1)) +
                        F("FileSizeHi", 1, "0") + F("FileSizeLo", 1, "10000")));
  }
  const Built past = Build(15004, 508, (R"({"StartAt":10000,"FileName":")" + name + "\"}").c_str());
  EXPECT_FALSE(past.ok);
  EXPECT_EQ(past.message, "Error reading file " + name + ".reg at position 10000");
  EXPECT_EQ(past.code, 38);
  const Built missing = Build(15004, 508, (R"({"StartAt":0,"FileName":")" + Path("none") + "\"}").c_str());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, "Error opening file " + Path("none") + ".reg for reading");
  EXPECT_EQ(missing.code, 2);
}

TEST_F(RmFaceFiles, AnImportFromTextStartsWithTheByteOrderMarkAndStaysInsideTheText) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
  const std::string params = R"(,"FileName":"","Data":")" + text + "\"}";
  std::vector<std::uint8_t> first = {0xFF, 0xFE};
  for (int i = 0; i < 2048; ++i) first.insert(first.end(), {static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]), 0});
  Built built = Build(15004, 508, (R"({"StartAt":0)" + params).c_str());
  ASSERT_TRUE(built.ok) << built.message;
  EXPECT_EQ(built.token, Token(15004, 508,
                               F("_thispos", 1, "0") + F("_nextpos", 1, "2048") + F("_nexttotal", 1, "5000") +
                                   F("FilePackage", 5, B64Bytes(first)) + F("FilePackageStartAtHi", 1, "0") +
                                   F("FilePackageStartAtLo", 1, "0") + F("FilePackageUpToHi", 1, "0") +
                                   F("FilePackageUpToLo", 1, "4097") + F("FileSizeHi", 1, "0") +
                                   F("FileSizeLo", 1, "10002")));
  // The next package lies behind the first one's 4,098 bytes, in a file of the same size.
  built = Build(15004, 508, (R"({"StartAt":2048)" + params).c_str());
  EXPECT_NE(built.token.find(F("FilePackageStartAtLo", 1, "4098")), std::string::npos);
  EXPECT_NE(built.token.find(F("FilePackageUpToLo", 1, "8193")), std::string::npos);
  EXPECT_NE(built.token.find(F("_nextpos", 1, "4096")), std::string::npos);
  EXPECT_NE(built.token.find(F("FileSizeLo", 1, "10002")), std::string::npos);
  built = Build(15004, 508, (R"({"StartAt":4096)" + params).c_str());
  EXPECT_NE(built.token.find(F("_nextpos", 1, "5000")), std::string::npos);
  // Past the end: an empty package, never a read outside the text.
  built = Build(15004, 508, (R"({"StartAt":6000)" + params).c_str());
  ASSERT_TRUE(built.ok);
  EXPECT_NE(built.token.find(F("FilePackage", 5, "")), std::string::npos);
  EXPECT_NE(built.token.find(F("_nextpos", 1, "6000")), std::string::npos);
}

TEST_F(RmFaceFiles, AnExportWritesOnlyIntoTheFileTheRequestNamedAndEndsEqualToTheHostsBytes) {
  const std::string name = Path("out");
  const Built built = Build(15004, 509, (R"({"StartAt":0,"Key":1,"Subkey":"S","FileName":")" + name + "\"}").c_str());
  ASSERT_TRUE(built.ok) << built.message;
  ASSERT_TRUE(built.record.exportFile.has_value());
  const std::vector<std::uint8_t> host = Bytes(6000, 4);
  WriteFile(name + ".reg", Bytes(9000, 5));
  auto reply = [&](const std::string& fileName, std::size_t start, std::size_t upTo) {
    const std::vector<std::uint8_t> part(host.begin() + static_cast<long>(start), host.begin() + static_cast<long>(upTo));
    return Reply(15004, 509, kZeroTest + (fileName.empty() ? "" : F("_filename", 5, B64(fileName))) +
                                 F("FilePackageStartAtLo", 1, std::to_string(start)) +
                                 F("FilePackageUpToLo", 1, std::to_string(upTo - 1)) +
                                 F("FileSizeLo", 1, std::to_string(host.size())) + F("FilePackage", 5, B64Bytes(part)));
  };
  Read read = ReadReply(reply(name, 4096, 6000), &built.record);
  EXPECT_EQ(read.status, 0) << read.json;
  EXPECT_EQ(read.json, "{\"FileName\":\"" + name + ".reg\",\"StartAt\":4096,\"Total\":6000,\"UpTo\":6000}\n");
  read = ReadReply(reply(name + ".reg", 0, 4096), &built.record);
  EXPECT_EQ(read.status, 0) << read.json;
  EXPECT_EQ(ReadFile(name + ".reg"), host);

  // Another file, a file for a request that named none, or none where one was named.
  const std::vector<std::uint8_t> before = ReadFile(name + ".reg");
  EXPECT_EQ(ReadReply(reply(Path("other"), 0, 10), &built.record).status, 4);
  EXPECT_FALSE(fs::exists(Path("other.reg")));
  const Built unnamed = Build(15004, 509, R"({"StartAt":0,"Key":1,"Subkey":"S"})");
  EXPECT_EQ(ReadReply(reply(name, 0, 10), &unnamed.record).status, 4);
  EXPECT_EQ(ReadReply(reply(name, 0, 10)).status, 4);
  EXPECT_EQ(ReadReply(reply("", 0, 10), &built.record).status, 4);
  EXPECT_EQ(ReadFile(name + ".reg"), before);
}

TEST_F(RmFaceFiles, GuestFilesAreForDesktopContainersOnly) {
  RmRequestRights site;
  site.guestFiles = false;
  WriteFile(Path("in.reg"), Bytes(10, 6));
  const std::string file = Path("in");
  struct Case {
    int snapin, op;
    std::string params;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {15002, 305, R"({"EventType":1,"ToGuest":1,"FileNameTo":"/tmp/x"})", false},
      {15002, 305, R"({"ToGuest":1,"StartAt":0})", false},
      {15002, 305, R"({"EventType":1,"FileNameTo":"C:\\x"})", true},
      {15004, 508, R"({"StartAt":0,"FileName":")" + file + "\"}", false},
      {15004, 508, R"({"StartAt":0,"Data":"x"})", true},
      {15004, 509, R"({"StartAt":0,"Key":1,"Subkey":"","FileName":")" + file + "\"}", false},
      {15004, 509, R"({"StartAt":0,"Key":1,"Subkey":""})", true},
  };
  for (const Case& c : cases) {
    const Built built = Build(c.snapin, c.op, c.params.c_str(), false, site);
    EXPECT_EQ(built.ok, c.allowed) << c.params;
    if (!c.allowed) {
      EXPECT_EQ(built.code, 5) << c.params;
    }
    EXPECT_TRUE(Build(c.snapin, c.op, c.params.c_str()).ok) << c.params;
  }
}

TEST_F(RmFaceFiles, PasswordsNeedAnEncryptedChannelOrTheClearCredentialsRule) {
  RmRequestRights clear;
  clear.credentials = false;
  struct Case {
    int snapin, op;
    const char* params;
    bool carriesPassword;
  };
  const Case cases[] = {
      {15005, 602, R"({"ServiceName":"s","DisplayName":"","StartName":"","ServicePath":"","Description":"","Password":"pw","StartupType":2,"SysAccount":0,"AllowInteract":0})", true},
      {15005, 602, R"({"ServiceName":"s","DisplayName":"","StartName":"","ServicePath":"","Description":"","Password":"","StartupType":2,"SysAccount":0,"AllowInteract":0})", false},
      {15005, 604, R"({"ServiceName":"s","DisplayName":"","StartupType":3,"StartName":"","ServicePath":"","Password":"pw","SysAccount":0,"AllowInteract":0,"StartAfterInstall":0})", true},
      {15006, 704, R"({"Name":"s","Description":"","MaxUsers":0,"Access":0,"RoPass":"","RwPass":"pw","Users":[],"Groups":[]})", true},
      {15008, 801, R"({"Domain":"","Login":"a","Password":"pw","UseHost":0,"LoadProfile":0})", true},
      {15010, 1107, R"({"Name":"u","Password":"pw"})", true},
      {15010, 1108, R"({"Name":"u","FullName":"","Description":"","Password":"pw","PasswordExpired":0,"Flags":0})", true},
  };
  for (const Case& c : cases) {
    const Built built = Build(c.snapin, c.op, c.params, false, clear);
    EXPECT_EQ(built.ok, !c.carriesPassword) << c.params;
    if (c.carriesPassword) {
      EXPECT_EQ(built.code, 4098) << c.params;
      EXPECT_EQ(built.token, "");
    }
    EXPECT_TRUE(Build(c.snapin, c.op, c.params).ok) << c.params;
  }
}

}  // namespace
