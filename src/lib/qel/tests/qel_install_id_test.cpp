// The installation secret over the key exchange's real routines (shares sealed by the key
// store and bound to the user's data protection) and the registry store.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "lib/base/base_testing.h"
#include "lib/base/kx_install_id.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_testing.h"
#include "platform/sys/dpapi.h"
#include "platform/sys/error.h"
#include "platform/sys/registry.h"

// Checks that a context string gives a lasting tag, drawn from a secret that is kept as three
// registry shares of which two are enough. Each test removes stored shares and then forgets the
// secret held in memory, in that order, so that its first tag makes a new secret. Forgetting only
// the memory imitates a new process that has just the registry to go by. The share helpers reach
// the registry through native calls, because one key name contains a zero character.
void QelProvideInstallServices();

namespace {

using Tag = std::array<BYTE, 32>;

// The keys of the three shares below HKEY_CURRENT_USER\SOFTWARE, as counted names.
const std::u16string kSharePaths[3] = {
    std::u16string(u"SOFTWARE\\") + std::u16string(1, u'\0') +
        u"Pelgar\\Pelgar Remote Desktop Guest",
    u"Pelgar",
    u"Pelgar\\Pelgar Remote Desktop Guest",
};

// RegOpenKeyExW would end the first path at its embedded zero, so the key is opened with a counted
// name whose length is in bytes, two per character. The caller closes the handle with NtClose;
// null means it could not be opened.
HANDLE OpenShareKey(int index, ACCESS_MASK access) {
  HKEY software = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE", 0, KEY_READ, &software) != ERROR_SUCCESS) {
    return nullptr;
  }
  const std::u16string& path = kSharePaths[index];
  UNICODE_STRING name{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2),
                      const_cast<WCHAR*>(path.data())};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, software, nullptr);
  HANDLE key = nullptr;
  if (NtOpenKey(&key, access, &attributes) != STATUS_SUCCESS) key = nullptr;
  RegCloseKey(software);
  return key;
}

bool ShareStored(int index) {
  HANDLE key = OpenShareKey(index, KEY_QUERY_VALUE);
  if (!key) return false;
  DWORD size = 0;
  const LONG error =
      RegQueryValueExW(reinterpret_cast<HKEY>(key), u"CrmId", nullptr, nullptr, nullptr, &size);
  NtClose(key);
  // A value of zero length counts as no share.
  return error == ERROR_SUCCESS && size > 0;
}

void DeleteShare(int index) {
  HANDLE key = OpenShareKey(index, KEY_SET_VALUE);
  ASSERT_NE(key, nullptr) << index;
  EXPECT_EQ(RegDeleteValueW(reinterpret_cast<HKEY>(key), u"CrmId"), ERROR_SUCCESS);
  NtClose(key);
}

class QelInstallIdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The random generator is started before the services that the key exchange supplies are
    // registered.
    ASSERT_TRUE(PrngStartForTest());
    QelProvideInstallServices();
  }
  void SetUp() override {
    for (int k = 0; k < 3; ++k) {
      if (ShareStored(k)) DeleteShare(k);
    }
    KxInstallResetForTest();
  }
  void TearDown() override { KxInstallResetForTest(); }

  static Tag TagOf(const char* context) {
    Tag tag{};
    EXPECT_EQ(KxInstallTag(tag.data(), context), 0) << context;
    return tag;
  }
  // What a new process of the same user sees: only the registry stays.
  static void NewRun() { KxInstallResetForTest(); }
};

TEST_F(QelInstallIdTest, SameContextSameTagAcrossRuns) {
  const Tag first = TagOf("container-a");
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(ShareStored(k)) << k;
  EXPECT_EQ(TagOf("container-a"), first);
  EXPECT_NE(TagOf("container-b"), first);
  NewRun();
  EXPECT_EQ(TagOf("container-a"), first);
}

TEST_F(QelInstallIdTest, OneLostShareIsRestoredTwoMakeANewSecret) {
  struct Case {
    int lost[2];
    bool sameIds;
  };
  const Case cases[] = {{{0, -1}, true},  {{1, -1}, true},  {{2, -1}, true},
                        {{0, 1}, false},  {{1, 2}, false},  {{0, 2}, false}};
  for (const Case& c : cases) {
    // Repeated for each case so that the shares of the previous case are gone and the first tag
    // comes from a new secret.
    SetUp();
    const Tag before = TagOf("ctx");
    for (int k : c.lost) {
      if (k >= 0) DeleteShare(k);
    }
    NewRun();
    const Tag after = TagOf("ctx");
    EXPECT_EQ(after == before, c.sameIds) << c.lost[0] << "," << c.lost[1];
    // After either outcome the full set of three is stored again, so a later loss of one share can
    // be made good too.
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(ShareStored(k)) << k;
    NewRun();
    EXPECT_EQ(TagOf("ctx"), after);
  }
}

TEST_F(QelInstallIdTest, SharesNeedTheUsersProtectionKey) {
  const Tag before = TagOf("ctx");
  // A copy of the registry without the user's data-protection key restores nothing.
  const std::string keyPath = pgr::sys::DataProtectionKeyPath();
  ASSERT_FALSE(keyPath.empty());
  // The shares stay in the registry and only the key that opens them goes, which has the same
  // effect as losing the shares: a new secret is made.
  ASSERT_EQ(std::remove(keyPath.c_str()), 0);
  NewRun();
  EXPECT_NE(TagOf("ctx"), before);
}

TEST_F(QelInstallIdTest, EmptyContextIsRefused) {
  Tag tag{};
  EXPECT_EQ(KxInstallTag(tag.data(), ""), 613);
  Tag wiped;
  // On refusal the tag is filled with 0x5A, so the zeros it held before do not pass for a result.
  wiped.fill(0x5A);
  EXPECT_EQ(tag, wiped);
}

}  // namespace
