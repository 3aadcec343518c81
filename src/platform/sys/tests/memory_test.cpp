/*
 * Tests Windows-style virtual memory calls on Linux by comparing their results with what the
 * kernel reports under /proc. An address range moves from reserved ("---p") to committed ("rw-p"),
 * back again on decommit, and out of the map on release. Failures are told through GetLastError,
 * which the tests reset beforehand so that an old code cannot pass for a new one. Reservation
 * releases its range by itself, while tests about releasing handle a plain pointer.
 */
#include "platform/sys/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sys/error.h"
#include "support/test_env.h"

namespace {

// Read at run time because page sizes differ between machines; the expected ranges below are
// worked out from it.
const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// The mapping that holds `address` in /proc/self/maps: its permissions ("rw-p"), or
// empty when nothing is mapped there.
std::string Permissions(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // For a line that starts "1000-3000 rw-p", lo is 0x1000 and hi is 0x3000. The end is
    // exclusive: 0x2fff is inside and 0x3000 belongs to the next mapping, if there is one.
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::string perms;
    std::istringstream in(line);
    in >> std::hex >> lo >> dash >> hi >> perms;
    if (a >= lo && a < hi) return perms;
  }
  return "";
}

// The VmFlags of the mapping that holds `address` (from /proc/self/smaps).
std::string VmFlags(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  // In smaps a header line with the address range is followed by its field lines, so the match has
  // to be remembered until VmFlags comes.
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream in(line);
    // Only header lines may pass. Some field names begin with a hex digit, such as the "A" of
    // "Anonymous", so reading one number is not enough to recognise a header.
    if (in >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = a >= lo && a < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

bool AllBytesAre(const char* p, std::size_t n, char value) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

// A reservation released at the end of the test.
struct Reservation {
  // The default type takes address space only; a test that touches the memory must commit it or
  // pass MEM_COMMIT. The base is null when the allocation fails.
  explicit Reservation(std::size_t size, DWORD type = MEM_RESERVE)
      : base(static_cast<char*>(VirtualAlloc(nullptr, size, type, PAGE_READWRITE))) {}
  ~Reservation() {
    // A release takes size 0 and the base address, and covers the whole reservation whatever parts
    // are committed.
    if (base) VirtualFree(base, 0, MEM_RELEASE);
  }
  char* base;
};

TEST(VirtualMemory, ReservationTakesAlignedAddressSpaceOnlyAndStaysOutOfCoreDumps) {
  Reservation r(1 << 20);
  ASSERT_NE(r.base, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.base) % 65536, 0u);
  // PAGE_READWRITE was asked for, yet the pages allow no access until they are committed. The
  // first and last bytes are both checked to cover the full range.
  EXPECT_EQ(Permissions(r.base), "---p");
  EXPECT_EQ(Permissions(r.base + (1 << 20) - 1), "---p");
  // "dd" is the kernel's flag for memory left out of core dumps. The space before it keeps the
  // search from matching the end of another flag.
  EXPECT_NE(VmFlags(r.base).find(" dd"), std::string::npos) << VmFlags(r.base);
}

TEST(VirtualMemory, CommitRoundsToPagesInsideTheReservation) {
  Reservation r(16 * kPage);
  ASSERT_NE(r.base, nullptr);
  // A range from inside the second page to inside the third commits both whole pages and
  // returns the start of the first.
  char* got =
      static_cast<char*>(VirtualAlloc(r.base + kPage + 10, kPage, MEM_COMMIT, PAGE_READWRITE));
  // With 4096-byte pages the request covers bytes 4106 to 8201, which touch pages 1 and 2. Page 0
  // and page 3 must stay reserved.
  ASSERT_EQ(got, r.base + kPage);
  EXPECT_EQ(Permissions(r.base + kPage), "rw-p");
  EXPECT_EQ(Permissions(r.base + 2 * kPage), "rw-p");
  EXPECT_EQ(Permissions(r.base), "---p");
  EXPECT_EQ(Permissions(r.base + 3 * kPage), "---p");
  EXPECT_TRUE(AllBytesAre(got, 2 * kPage, 0));
  // Writing both pages shows they are usable; a page that was not writable would crash the test
  // here.
  std::memset(got, 'x', 2 * kPage);
}

TEST(VirtualMemory, RecommitKeepsContentsAndCommitAfterDecommitReadsZero) {
  Reservation r(8 * kPage);
  char* p = static_cast<char*>(VirtualAlloc(r.base, 4 * kPage, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_EQ(p, r.base);
  std::memset(p, 'k', 4 * kPage);
  // Committing pages that are already committed succeeds and must not replace them with fresh
  // ones.
  ASSERT_EQ(VirtualAlloc(p, 4 * kPage, MEM_COMMIT, PAGE_READWRITE), p);
  EXPECT_TRUE(AllBytesAre(p, 4 * kPage, 'k'));

  // Decommit the middle two pages only.
  ASSERT_TRUE(VirtualFree(p + kPage, 2 * kPage, MEM_DECOMMIT));
  EXPECT_EQ(Permissions(p + kPage), "---p");
  EXPECT_EQ(Permissions(p), "rw-p");
  // Decommitted pages still belong to the reservation, so they can be committed again at the same
  // address. The old 'k' bytes must not reappear, and the pages on either side must keep theirs.
  ASSERT_EQ(VirtualAlloc(p + kPage, 2 * kPage, MEM_COMMIT, PAGE_READWRITE), p + kPage);
  EXPECT_TRUE(AllBytesAre(p + kPage, 2 * kPage, 0));
  EXPECT_TRUE(AllBytesAre(p, kPage, 'k'));
  EXPECT_TRUE(AllBytesAre(p + 3 * kPage, kPage, 'k'));
}

TEST(VirtualMemory, ReserveAndCommitTogetherOrCommitWithoutAddress) {
  // MEM_COMMIT with a null address reserves the range as well, so both types give the same result.
  for (DWORD type : {MEM_RESERVE | MEM_COMMIT, MEM_COMMIT}) {
    Reservation r(3 * kPage + 1, type);
    ASSERT_NE(r.base, nullptr) << type;
    EXPECT_EQ(Permissions(r.base), "rw-p");
    EXPECT_EQ(Permissions(r.base + 3 * kPage), "rw-p");  // the size rounds up to pages
    EXPECT_TRUE(AllBytesAre(r.base, 4 * kPage, 0));
    std::memset(r.base, 1, 4 * kPage);
  }
}

TEST(VirtualMemory, DecommitWithSizeZeroAtTheBaseDropsTheWholeReservation) {
  Reservation r(4 * kPage, MEM_RESERVE | MEM_COMMIT);
  std::memset(r.base, 'q', 4 * kPage);
  // Size 0 stands for the whole reservation here. The address range itself is kept, which is why
  // the commit below succeeds at the same base.
  ASSERT_TRUE(VirtualFree(r.base, 0, MEM_DECOMMIT));
  EXPECT_EQ(Permissions(r.base), "---p");
  EXPECT_EQ(Permissions(r.base + 3 * kPage), "---p");
  ASSERT_EQ(VirtualAlloc(r.base, 4 * kPage, MEM_COMMIT, PAGE_READWRITE), r.base);
  EXPECT_TRUE(AllBytesAre(r.base, 4 * kPage, 0));
}

TEST(VirtualMemory, ReleaseNeedsTheBaseAndSizeZero) {
  char* base = static_cast<char*>(VirtualAlloc(nullptr, 4 * kPage, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  SetLastError(0);
  // A wrong size and a wrong address have different error codes. Neither refused call may change
  // the reservation, since the proper release further down has to succeed.
  EXPECT_FALSE(VirtualFree(base, 4 * kPage, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_FALSE(VirtualFree(base + kPage, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  ASSERT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
  EXPECT_EQ(Permissions(base), "");
  SetLastError(0);
  EXPECT_FALSE(VirtualFree(base, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  // The range is gone: a commit there has no reservation to fall in.
  SetLastError(0);
  EXPECT_EQ(VirtualAlloc(base, kPage, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST(VirtualMemory, ReserveAtAnAddressRoundsDownToTheGranularity) {
  // Reserving and releasing first finds an aligned address that is free to ask for by name.
  char* base = static_cast<char*>(VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
  // 0x1234 is 4660, below 65536, so it rounds down to the base. The last byte asked for is at 4660
  // + 99 = 4759, so with 4096-byte pages the region spans two pages.
  char* again = static_cast<char*>(VirtualAlloc(base + 0x1234, 100, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_EQ(again, base);
  // The region runs from the rounded base to the page holding the last byte asked for.
  EXPECT_EQ(Permissions(base + 0x1234 + 99), "---p");
  SetLastError(0);
  // An occupied address makes the call fail; it neither moves the reservation elsewhere nor
  // replaces the one that is there.
  EXPECT_EQ(VirtualAlloc(base, 100, MEM_RESERVE, PAGE_READWRITE), nullptr);  // taken
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

TEST(VirtualMemory, CommitOutsideAReservationFails) {
  Reservation r(4 * kPage);
  int onStack = 0;
  // The first range starts inside the four pages but ends at 5 * kPage + 1, so a valid start is
  // not enough.
  void* const outside[] = {
      r.base + 3 * kPage + 1,  // runs past the end with the size below
      &onStack,                // mapped, but not ours
  };
  for (void* address : outside) {
    SetLastError(0);
    EXPECT_EQ(VirtualAlloc(address, 2 * kPage, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  }
  SetLastError(0);
  // Decommit is bound by the same rule: pages 3 and 4 are asked for, and the reservation ends with
  // page 3.
  EXPECT_FALSE(VirtualFree(r.base + 3 * kPage, 2 * kPage, MEM_DECOMMIT));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST(VirtualMemory, BadArgumentsFail) {
  // The cases are an empty size, no allocation type, a type meant for freeing, a mix of the two,
  // and two protections that are not accepted.
  const struct {
    SIZE_T size;
    DWORD type;
    DWORD protect;
  } cases[] = {
      {0, MEM_RESERVE, PAGE_READWRITE},
      {kPage, 0, PAGE_READWRITE},
      {kPage, MEM_DECOMMIT, PAGE_READWRITE},
      {kPage, MEM_RESERVE | MEM_RELEASE, PAGE_READWRITE},
      {kPage, MEM_RESERVE, 0},
      {kPage, MEM_RESERVE, 0x40 /* PAGE_EXECUTE_READWRITE */},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(VirtualAlloc(nullptr, c.size, c.type, c.protect), nullptr) << c.type;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.type;
  }
  Reservation r(kPage);
  SetLastError(0);
  // Decommit and release exclude each other. The refused call leaves the range for the destructor
  // to release.
  EXPECT_FALSE(VirtualFree(r.base, 0, MEM_DECOMMIT | MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(VirtualMemory, LockAndUnlockCommittedPages) {
  Reservation r(4 * kPage, MEM_RESERVE | MEM_COMMIT);
  // Two pages starting 10 bytes in touch three pages, so the range need not be aligned as long as
  // it stays within committed memory.
  ASSERT_TRUE(VirtualLock(r.base + 10, 2 * kPage));
  EXPECT_TRUE(VirtualUnlock(r.base + 10, 2 * kPage));
  // Decommitting locked pages unlocks them first.
  ASSERT_TRUE(VirtualLock(r.base, 4 * kPage));
  EXPECT_TRUE(VirtualFree(r.base, 4 * kPage, MEM_DECOMMIT));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLocksAreReal = false;  // the sanitizer runtimes make mlock a no-op
#else
constexpr bool kLocksAreReal = true;
#endif

// CI runs as root, whose locks are unlimited: the limit shows only for a user.
TEST(VirtualMemory, LockingPastTheUsersLimitFailsWithAWindowsError) {
  if (!kLocksAreReal) GTEST_SKIP() << "mlock is replaced in sanitizer builds";
  // Each step returns a number of its own, so the value shown by the final check tells which one
  // failed.
  const int rc = pgr::test::RunAsUnprivileged([] {
    rlimit limit{16 * kPage, 16 * kPage};
    if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 10;
    Reservation r(64 * kPage, MEM_RESERVE | MEM_COMMIT);
    if (!r.base) return 11;
    if (!VirtualLock(r.base, 2 * kPage)) return 12;  // within the limit
    SetLastError(0);
    // 64 pages exceed the limit of 16, while the 2 pages above fit.
    if (VirtualLock(r.base, 64 * kPage)) return 13;
    if (GetLastError() != ERROR_WORKING_SET_QUOTA) return 14;
    if (!VirtualUnlock(r.base, 2 * kPage)) return 15;

    // Pages not mapped at all are an access fault, not a quota.
    char* gone = static_cast<char*>(VirtualAlloc(nullptr, kPage, MEM_RESERVE, PAGE_READWRITE));
    VirtualFree(gone, 0, MEM_RELEASE);
    SetLastError(0);
    if (VirtualLock(gone, kPage)) return 16;
    if (GetLastError() != ERROR_NOACCESS) return 17;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(SystemInfo, GivesPageSizeGranularityAndProcessors) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwPageSize, kPage);
  // The same 65536 that reservations are aligned to, so callers may rely on the reported value
  // when they choose addresses.
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  // Counts the processors that are online, not those merely configured.
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_NE(info.dwActiveProcessorMask, 0u);
  EXPECT_LT(info.lpMinimumApplicationAddress, info.lpMaximumApplicationAddress);
}

}  // namespace
