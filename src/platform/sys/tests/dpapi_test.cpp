/*
 * Seals bytes with CryptProtectData, opens them again with CryptUnprotectData, and then puts the
 * Base64 text calls through their edge cases. Protect and Unprotect copy each result into a vector
 * and free the call's own block, so the tests compare plain vectors. What ties the sealing tests
 * together is the key file: the first Protect makes it, later calls read it, and a blob opens only
 * with the key that sealed it. Tests that need to begin without a key use the FreshConfigFolder
 * fixture. Failures are judged by GetLastError, read straight after the failing call.
 */
#include "platform/sys/dpapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys/error.h"
#include "platform/sys/folders.h"
#include "support/test_env.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A protected blob held in a vector; the LocalAlloc block is freed at once.
bool Protect(const Bytes& data, const WCHAR* description, Bytes* blob,
             const DATA_BLOB* entropy = nullptr) {
  // DATA_BLOB holds a plain BYTE pointer even for input, hence the const_cast. An empty vector
  // gives size 0, which must be accepted whatever data() returns.
  DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, description, entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return false;
  }
  blob->assign(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return true;
}

// Asks for the description only when the caller wants it. On failure nothing is written to data or
// description, and both outputs of the call must still be null, so every test that expects a
// refusal checks that as well.
bool Unprotect(const Bytes& blob, Bytes* data, std::u16string* description = nullptr,
               const DATA_BLOB* entropy = nullptr) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  WCHAR* text = nullptr;
  if (!CryptUnprotectData(&in, description ? &text : nullptr, entropy, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    EXPECT_EQ(out.pbData, nullptr);
    EXPECT_EQ(text, nullptr);
    return false;
  }
  data->assign(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  // Both the data and the description are blocks of their own, each with its own LocalFree. The
  // text must not be null here, as a string is built from it.
  if (description) {
    *description = text;
    LocalFree(text);
  }
  return true;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Points the configuration folder at a fresh folder for one test, so that it starts
// without a key.
class FreshConfigFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = pgr::test::TestHome() / ("config-" + std::string(::testing::UnitTest::GetInstance()
                                                                   ->current_test_info()
                                                                   ->name()));
    pgr::sys::SetFolderOverride(pgr::sys::Folder::Config, folder_);
  }
  // Runs even when a test body stops at a failed ASSERT, so the override does not outlive its
  // test.
  void TearDown() override { pgr::sys::SetFolderOverride(pgr::sys::Folder::Config, {}); }
  std::filesystem::path folder_;
};

TEST(DataProtection, RoundTripsDataAndDescription) {
  // No bytes at all, a single zero byte, zeros between letters, and a large block: lengths must be
  // carried by count and never by a terminator.
  const std::vector<Bytes> cases = {{}, {0}, Bytes{'p', 0, 'w', 0}, Bytes(100000, 0xA5)};
  for (const Bytes& data : cases) {
    SCOPED_TRACE(data.size());
    Bytes blob;
    ASSERT_TRUE(Protect(data, u"Pelgar phonebook password", &blob));
    Bytes back;
    std::u16string description;
    ASSERT_TRUE(Unprotect(blob, &back, &description));
    EXPECT_EQ(back, data);
    EXPECT_EQ(description, u"Pelgar phonebook password");
  }
  Bytes blob;
  ASSERT_TRUE(Protect(ToBytes("x"), nullptr, &blob));
  Bytes back;
  // The old text must be replaced: a blob sealed with a null description still hands back a
  // string, an empty one.
  std::u16string description = u"stale";
  ASSERT_TRUE(Unprotect(blob, &back, &description));
  EXPECT_EQ(description, u"");
}

// The same data, description and key must give a different blob on the second call, so equal
// secrets can't be spotted by comparing blobs. The search returning end() means the plain bytes do
// not occur in the blob.
TEST(DataProtection, BlobsHideTheDataAndNeverRepeat) {
  const Bytes secret = ToBytes("correct horse battery staple");
  Bytes first;
  Bytes second;
  ASSERT_TRUE(Protect(secret, u"d", &first));
  ASSERT_TRUE(Protect(secret, u"d", &second));
  EXPECT_NE(first, second);
  EXPECT_EQ(std::search(first.begin(), first.end(), secret.begin(), secret.end()), first.end());
}

TEST(DataProtection, AnyChangedByteOrCutBlobIsInvalidData) {
  Bytes blob;
  ASSERT_TRUE(Protect(ToBytes("secret"), u"desc", &blob));
  // Flips the lowest bit of one byte at a time, over the whole blob, so no position may be ignored
  // when it is opened, the bytes that carry the description included.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes changed = blob;
    changed[i] ^= 0x01;
    Bytes back;
    EXPECT_FALSE(Unprotect(changed, &back));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  }
  // Nothing at all, a short piece, and everything but the last byte. The byte added further down
  // covers the other direction: trailing data is refused, not ignored.
  for (std::size_t length : {std::size_t{0}, std::size_t{16}, blob.size() - 1}) {
    SCOPED_TRACE(length);
    Bytes back;
    EXPECT_FALSE(Unprotect(Bytes(blob.begin(), blob.begin() + length), &back));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  }
  Bytes longer = blob;
  longer.push_back(0);
  Bytes back;
  EXPECT_FALSE(Unprotect(longer, &back));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

// The two salts have equal length and differ only in the last byte, so a check of the size or of
// the first bytes would not tell them apart. Leaving the entropy out must fail like a wrong one.
TEST(DataProtection, EntropyMustMatch) {
  BYTE salt[] = {1, 2, 3};
  BYTE other[] = {1, 2, 4};
  DATA_BLOB entropy{sizeof salt, salt};
  DATA_BLOB wrong{sizeof other, other};
  Bytes blob;
  ASSERT_TRUE(Protect(ToBytes("s"), u"", &blob, &entropy));
  Bytes back;
  EXPECT_FALSE(Unprotect(blob, &back));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_FALSE(Unprotect(blob, &back, nullptr, &wrong));
  ASSERT_TRUE(Unprotect(blob, &back, nullptr, &entropy));
  EXPECT_EQ(back, ToBytes("s"));
}

TEST(DataProtection, BadArgumentsAndMachineScopeAreRefused) {
  BYTE byte = 7;
  DATA_BLOB in{1, &byte};
  // Starts out non-null on purpose: the null check after the second refusal then shows that the
  // failing call cleared it.
  DATA_BLOB out{5, &byte};
  EXPECT_FALSE(CryptProtectData(&in, u"", nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Four bytes announced but no pointer to them. Only a size of 0 may come without data.
  DATA_BLOB missing{4, nullptr};
  EXPECT_FALSE(CryptProtectData(&missing, u"", nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(out.pbData, nullptr);
  // The machine-wide flag gets an error of its own, so a caller learns that the scope is not
  // available and does not receive a blob sealed in some other way.
  EXPECT_FALSE(
      CryptProtectData(&in, u"", nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(CryptUnprotectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FreshConfigFolder, KeyIsMadeOnFirstUseAsAPrivateFileAndKept) {
  const std::string path = pgr::sys::DataProtectionKeyPath();
  ASSERT_EQ(path, (folder_ / "data-protection.key").string());
  Bytes blob;
  // Unprotecting makes no key: there is nothing it could open.
  Bytes back;
  Bytes wellFormed(40, 0);
  wellFormed[0] = 1;
  EXPECT_FALSE(Unprotect(wellFormed, &back));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  // Has to come before the first Protect below, which is the call that makes the file.
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(Protect(ToBytes("a"), u"", &blob));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  const Bytes key = ReadFileBytes(path);
  ASSERT_TRUE(Protect(ToBytes("b"), u"", &blob));
  // The second Protect must read the key and not write a new one, or the blob sealed before it
  // could no longer be opened.
  EXPECT_EQ(ReadFileBytes(path), key);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                          std::filesystem::directory_iterator()),
            1);
}

// Eight threads may all find the key missing at once. If two of them sealed with different keys,
// only one key would remain in the file and the other thread's blob would fail to open below.
TEST_F(FreshConfigFolder, ConcurrentFirstUsesAllEndWithOneKey) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so each writes its own element without a lock and the vector
  // never moves. A Protect that fails leaves its element empty, which the Unprotect after the
  // joins reports.
  std::vector<Bytes> blobs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&blobs, i] { Protect(ToBytes(std::to_string(i)), u"", &blobs[i]); });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    Bytes back;
    ASSERT_TRUE(Unprotect(blobs[i], &back));
    EXPECT_EQ(back, ToBytes(std::to_string(i)));
  }
}

TEST_F(FreshConfigFolder, ABrokenOrReplacedKeyIsNeverRepaired) {
  Bytes blob;
  ASSERT_TRUE(Protect(ToBytes("a"), u"", &blob));
  const std::string path = pgr::sys::DataProtectionKeyPath();
  // One byte short of the 32 a key has. Both directions must fail and the file must stay as it
  // was: writing a new key over it would end every chance of opening older blobs.
  pgr::test::WriteFile(path, std::string(31, 'k'));
  Bytes back;
  EXPECT_FALSE(Unprotect(blob, &back));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  // Protect returns before it assigns on failure, so blob still holds what the first key sealed
  // and can be used again below.
  EXPECT_FALSE(Protect(ToBytes("b"), u"", &blob));
  EXPECT_EQ(ReadFileBytes(path), ToBytes(std::string(31, 'k')));

  // Another key of the right size reads, but opens nothing the first one sealed.
  pgr::test::WriteFile(path, std::string(32, 'k'));
  EXPECT_FALSE(Unprotect(blob, &back));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);

  // A link in the key's place is not followed.
  std::filesystem::remove(path);
  const std::filesystem::path elsewhere = folder_.parent_path() / "planted.key";
  pgr::test::WriteFile(elsewhere, std::string(32, 'p'));
  // The link's target has the size of a proper key, so Protect can fail only because the path is a
  // link. The old key had to be removed first, since create_symlink does not replace a file.
  std::filesystem::create_symlink(elsewhere, path);
  EXPECT_FALSE(Protect(ToBytes("c"), u"", &blob));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

TEST(DataProtection, AnotherUserCannotDecrypt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  Bytes blob;
  ASSERT_TRUE(Protect(ToBytes("owner's secret"), u"Pelgar phonebook password", &blob));
  const std::string keyPath = pgr::sys::DataProtectionKeyPath();
  struct stat info {};
  ASSERT_EQ(stat(keyPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const Bytes key = ReadFileBytes(keyPath);

  // Only the key file's own mode keeps the other user out while its folder is open.
  const std::string keyFolder = keyPath.substr(0, keyPath.rfind('/'));
  ASSERT_EQ(chmod(keyFolder.c_str(), 0755), 0);
  // Kept so that the callback can point back at the owner's folder. The variable must be set, as a
  // string cannot be built from null.
  const std::string ownerConfig = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path otherConfig = pgr::test::TestHome() / "other-user-config";
  std::filesystem::create_directories(otherConfig);
  std::filesystem::permissions(otherConfig, std::filesystem::perms::all);

  // Each step returns a number of its own, so rc names the one that failed: 5 would mean that the
  // other user's key opened the owner's blob, 7 that the owner's key could be used after all.
  const int rc = pgr::test::RunAsUnprivileged([&] {
    if (open(keyPath.c_str(), O_RDONLY) >= 0) return 1;
    setenv("XDG_CONFIG_HOME", otherConfig.c_str(), 1);
    Bytes own;
    if (!Protect(ToBytes("mine"), u"", &own)) return 2;
    struct stat ownKey {};
    if (stat(pgr::sys::DataProtectionKeyPath().c_str(), &ownKey) != 0) return 3;
    if ((ownKey.st_mode & 0777) != 0600 || ownKey.st_uid != geteuid()) return 4;
    Bytes back;
    if (Unprotect(blob, &back)) return 5;
    // With a readable key of their own the blob is merely bad data. With the owner's key, which
    // they can't read, the error is ERROR_ACCESS_DENIED, so the two causes stay distinct.
    if (GetLastError() != ERROR_INVALID_DATA) return 6;
    // Pointed at the owner's folder, the key cannot be read.
    setenv("XDG_CONFIG_HOME", ownerConfig.c_str(), 1);
    if (Unprotect(blob, &back)) return 7;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 8;
    return 0;
  });
  chmod(keyFolder.c_str(), 0700);
  EXPECT_EQ(rc, 0);
  // The other user's calls must have left the owner's key alone, and the owner can still open the
  // blob.
  EXPECT_EQ(ReadFileBytes(keyPath), key);
  Bytes back;
  ASSERT_TRUE(Unprotect(blob, &back));
  EXPECT_EQ(back, ToBytes("owner's secret"));
}

// ---- Base64 -----------------------------------------------------------------------------

struct Base64Case {
  std::string data;
  std::string text;
};

// Lengths 0 to 6 go through each padding case twice. "f" is 0x66, bits 011001 10, filled up to
// 011001 100000, which is 25 and 32: 'Z' and 'g', then two '=' to complete the group.
const Base64Case kRfcVectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                  {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                  {"foobar", "Zm9vYmFy"}};

// Encodes in two calls. The one without a buffer reports the room needed with the terminator, the
// second the characters written without it: for "foobar" on one line, 9 and then 8.
std::string EncodeA(const Bytes& data, DWORD flags) {
  DWORD needed = 0;
  EXPECT_TRUE(CryptBinaryToStringA(data.data(), static_cast<DWORD>(data.size()), flags, nullptr,
                                   &needed));
  // Filled with '#' so that the terminator found below must have been written by the call.
  std::string text(needed, '#');
  DWORD count = needed;
  EXPECT_TRUE(CryptBinaryToStringA(data.data(), static_cast<DWORD>(data.size()), flags,
                                   text.data(), &count));
  EXPECT_EQ(count + 1, needed);
  EXPECT_EQ(text[count], '\0');
  text.resize(count);
  return text;
}

TEST(Base64Text, EncodesAndDecodesTheRfcVectorsInBothWidths) {
  for (const Base64Case& c : kRfcVectors) {
    SCOPED_TRACE(c.data);
    const Bytes data = ToBytes(c.data);
    EXPECT_EQ(EncodeA(data, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF), c.text);

    WCHAR wide[16];
    DWORD count = 16;
    ASSERT_TRUE(CryptBinaryToStringW(data.data(), static_cast<DWORD>(data.size()),
                                     CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, wide, &count));
    EXPECT_EQ(std::u16string(wide, count), std::u16string(c.text.begin(), c.text.end()));

    if (c.text.empty()) continue;
    BYTE out[8];
    DWORD size = sizeof out;
    // The 9s are marks that the call has to overwrite, with 0 skipped characters and the format it
    // found.
    DWORD skipped = 9;
    DWORD format = 9;
    ASSERT_TRUE(CryptStringToBinaryA(c.text.c_str(), 0, CRYPT_STRING_BASE64, out, &size,
                                     &skipped, &format));
    EXPECT_EQ(Bytes(out, out + size), data);
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(format, CRYPT_STRING_BASE64);
    size = sizeof out;
    // Passes the character count, while the narrow call above passes 0 and relies on the
    // terminator.
    ASSERT_TRUE(CryptStringToBinaryW(wide, count, CRYPT_STRING_BASE64, out, &size, nullptr,
                                     nullptr));
    EXPECT_EQ(Bytes(out, out + size), data);
  }
}

TEST(Base64Text, LineEndsFollowTheFlags) {
  // 48 bytes are 384 bits, or 64 groups of six ones, each the digit 63, '/'. That fills one line
  // exactly and must give one line end, not an empty line after it. A 49th byte starts a second
  // line, "/w==".
  const Bytes line(48, 0xFF);  // exactly 64 characters
  const std::string full(64, '/');
  EXPECT_EQ(EncodeA(line, CRYPT_STRING_BASE64), full + "\r\n");
  Bytes more = line;
  more.push_back(0xFF);
  EXPECT_EQ(EncodeA(more, CRYPT_STRING_BASE64), full + "\r\n/w==\r\n");
  EXPECT_EQ(EncodeA(more, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCR), full + "\n/w==\n");
  EXPECT_EQ(EncodeA(more, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF), full + "/w==");
}

TEST(Base64Text, SmallBuffersAskForMore) {
  const Bytes data = ToBytes("foobar");
  char text[8];
  DWORD count = sizeof text;  // one short of the terminator
  EXPECT_FALSE(CryptBinaryToStringA(data.data(), 6, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                                    text, &count));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  // The failed call still reports the room needed, 8 characters and the terminator.
  EXPECT_EQ(count, 9u);

  BYTE out[5];
  DWORD size = 0;
  ASSERT_TRUE(CryptStringToBinaryA("Zm9vYmFy", 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                                   nullptr));
  EXPECT_EQ(size, 6u);
  size = sizeof out;
  EXPECT_FALSE(
      CryptStringToBinaryA("Zm9vYmFy", 0, CRYPT_STRING_BASE64, out, &size, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
}

TEST(Base64Text, DecoderSkipsLineBreaksAndRejectsTheRest) {
  BYTE out[16];
  DWORD size = sizeof out;
  // Without the white space this reads "Zm9vYmFyZg". The last group has no '=' and still gives its
  // byte.
  ASSERT_TRUE(CryptStringToBinaryA("Zm9v\r\nYm F\tyZg", 0, CRYPT_STRING_BASE64, out, &size,
                                   nullptr, nullptr));
  EXPECT_EQ(Bytes(out, out + size), ToBytes("foobarf"));

  // Padding may be left out, but once present it must be complete and last. A single leftover
  // character holds six bits, too few for a byte, and '-' and '_' belong to the URL alphabet.
  const char* invalid[] = {"Z", "Zm9vY", "Zg=", "Zg===", "Zm9=v", "Zg==Zg==", "Zm9v!", "Zm-_",
                           "=", "Zm9v=", "Zm\x80v"};
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    size = sizeof out;
    EXPECT_FALSE(CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64, out, &size, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  }
  // The low byte of 0x0141 is 0x41, 'A', so a decoder that cut wide characters down to bytes would
  // wrongly accept this text.
  const WCHAR wideInvalid[] = {u'Z', u'm', u'9', 0x0141, 0};
  size = sizeof out;
  EXPECT_FALSE(
      CryptStringToBinaryW(wideInvalid, 0, CRYPT_STRING_BASE64, out, &size, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  // A counted text stops at its count, before the bad character.
  size = sizeof out;
  ASSERT_TRUE(
      CryptStringToBinaryW(wideInvalid, 2, CRYPT_STRING_BASE64, out, &size, nullptr, nullptr));
  EXPECT_EQ(Bytes(out, out + size), ToBytes("f"));
}

}  // namespace
