/*
 * Checks module handles, routine lookup by name and the Windows version functions, which all
 * describe one fixed Windows 10 record. Handles come from GetModuleHandle or LoadLibrary and go
 * into GetProcAddress, whose pointers are compared with the linked functions or called. Built-in
 * modules such as kernel32 are answered by name, while libm.so.6 is a real shared library that has
 * to be loaded first. Most failure checks clear the last error just before the call, so that the
 * number read afterwards belongs to it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/sys/error.h"
#include "platform/sys/module.h"
#include "platform/sys/version.h"

namespace {

TEST(BuiltinModules, AreFoundByNameWithoutCase) {
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(GetModuleHandleA("kernel32.dll"), kernel);
  EXPECT_EQ(GetModuleHandleA("Kernel32"), kernel);  // the system adds ".DLL"
  EXPECT_EQ(GetModuleHandleW(u"KeRnEl32.DlL"), kernel);
  EXPECT_EQ(LoadLibraryA("kernel32.dll"), kernel);
  // Pairs with the LoadLibraryA call above; GetModuleHandle takes no reference that would need
  // freeing.
  EXPECT_TRUE(FreeLibrary(kernel));
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  EXPECT_NE(ntdll, kernel);
}

TEST(BuiltinModules, AnswerProbesFromTheirOwnTables) {
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  HMODULE ntdll = GetModuleHandleA("NTDLL.DLL");
  // A found routine must have the very address the program links to, so a call through the pointer
  // and a direct call reach the same code.
  const struct {
    HMODULE module;
    const char* name;
    FARPROC expected;  // null: absent, with ERROR_PROC_NOT_FOUND
  } cases[] = {
      {kernel, "GetVersionExW", reinterpret_cast<FARPROC>(&GetVersionExW)},
      {kernel, "GetVersionExA", reinterpret_cast<FARPROC>(&GetVersionExA)},
      {kernel, "ProcessIdToSessionId", reinterpret_cast<FARPROC>(&ProcessIdToSessionId)},
      {kernel, "VerifyVersionInfoW", reinterpret_cast<FARPROC>(&VerifyVersionInfoW)},
      {kernel, "IsWow64Process", reinterpret_cast<FARPROC>(&IsWow64Process)},
      {ntdll, "VerSetConditionMask", reinterpret_cast<FARPROC>(&VerSetConditionMask)},
      // Callers have a path for a system without these.
      {ntdll, "NtQuerySystemInformation", nullptr},
      {kernel, "GetSystemWow64DirectoryW", nullptr},
      {kernel, "Wow64DisableWow64FsRedirection", nullptr},
      // Each module answers for its own routines only, by exact name.
      {kernel, "VerSetConditionMask", nullptr},
      {ntdll, "GetVersionExW", nullptr},
      {kernel, "getversionexw", nullptr},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(c.module, c.name), c.expected) << c.name;
    // The last error is looked at for absent routines only; for a found one it carries no promise
    // here.
    if (!c.expected) {
      EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << c.name;
    }
  }
}

TEST(BuiltinModules, ProbedRoutineWorksThroughItsPointer) {
  using GetVersionExWProc = BOOL (*)(OSVERSIONINFOEXW*);
  // GetProcAddress gives an untyped routine pointer, so the cast has to match the real signature
  // exactly.
  auto proc = reinterpret_cast<GetVersionExWProc>(
      GetProcAddress(GetModuleHandleA("KERNEL32.DLL"), "GetVersionExW"));
  ASSERT_NE(proc, nullptr);
  OSVERSIONINFOEXW info{};
  // The size must be set before the call, since it tells the function which record it was given;
  // 284 is the extended wide one.
  info.dwOSVersionInfoSize = 284;
  ASSERT_TRUE(proc(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
}

TEST(Libraries, LoadLookUpAndFree) {
  HMODULE libm = LoadLibraryA("libm.so.6");
  ASSERT_NE(libm, nullptr);
  // Cosine of 0 is exactly 1, which shows that the pointer leads to the real routine.
  auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(libm, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(libm, "no_such_routine_here"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // Has to come before FreeLibrary, while the library is certain to be loaded.
  EXPECT_EQ(GetModuleHandleA("libm.so.6"), libm);  // loaded, so found without loading
  char path[4096];
  // The returned length leaves out the terminator, as the strlen check below confirms.
  const DWORD n = GetModuleFileNameA(libm, path, sizeof(path));
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::strlen(path), n);
  // Looks for a part of the name only, because the path depends on where the system keeps its
  // libraries.
  EXPECT_NE(std::string(path).find("libm"), std::string::npos) << path;
  EXPECT_TRUE(FreeLibrary(libm));

  HMODULE wide = LoadLibraryW(u"libm.so.6");
  EXPECT_NE(wide, nullptr);
  FreeLibrary(wide);
}

TEST(Libraries, MissingModulesFailWith126) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("libpgr-no-such-library.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetLastError(0);
  // The accented letter sends a name outside ASCII through the wide version; the error must be the
  // same.
  EXPECT_EQ(LoadLibraryW(u"/nonexistent/lib\u00e9.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // Present on disk but not loaded: GetModuleHandle never loads.
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("libpgr-no-such-library.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Libraries, ProgramFileNameAndCutNames) {
  char exe[4096];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  // The cut-name check below needs a path longer than its 5-byte buffer.
  ASSERT_GT(len, 5);
  exe[len] = '\0';

  char buffer[4096];
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof(buffer)), static_cast<DWORD>(len));
  EXPECT_STREQ(buffer, exe);
  // A null module and the handle got for a null name both stand for the program itself.
  EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buffer, sizeof(buffer)),
            static_cast<DWORD>(len));
  EXPECT_STREQ(buffer, exe);

  // A cut name is terminated, the full buffer size comes back, and the error says so.
  char small[5];
  SetLastError(0);
  // Four characters and the terminator fit. The result is 5, the buffer size, not 4, so a result
  // equal to the size marks a cut name.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), std::string(exe, 4));
}

TEST(Version, PackedVersionIsNt10WithTheFixedBuild) {
  // The low byte is the major version, the next byte the minor one, bits 16 to 30 the build.
  const DWORD v = GetVersion();
  EXPECT_EQ(v & 0xFF, 10u);
  EXPECT_EQ((v >> 8) & 0xFF, 0u);
  EXPECT_EQ((v >> 16) & 0x7FFF, kFixedBuildNumber);
  EXPECT_EQ(v & 0x80000000u, 0u);  // set would mean the old consumer family
}

// The record is filled only as far as the caller's size says: a basic record has no room
// for the extended fields, so the bytes behind it must stay untouched.
TEST(Version, GetVersionExFillsTheSizeTheCallerGives) {
  // The wide record takes 20 bytes of numbers and 128 two-byte characters, 276 in all; the
  // extended one adds 8 bytes.
  for (DWORD size : {276u, 284u}) {
    OSVERSIONINFOEXW info;
    // A pattern no real field has here: a field the call did not write reads 0xAB in each of its
    // bytes.
    std::memset(&info, 0xAB, sizeof(info));
    info.dwOSVersionInfoSize = size;
    ASSERT_TRUE(GetVersionExW(&info)) << size;
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.dwBuildNumber, kFixedBuildNumber);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(info.szCSDVersion[0], 0);
    if (size == 284) {
      EXPECT_EQ(info.wServicePackMajor, 0);
      EXPECT_EQ(info.wServicePackMinor, 0);
      EXPECT_EQ(info.wSuiteMask, VER_SUITE_SINGLEUSERTS);
      EXPECT_EQ(info.wProductType, VER_NT_WORKSTATION);
    } else {
      // These fields lie behind the first 276 bytes, so the pattern must still be there.
      EXPECT_EQ(info.wServicePackMajor, 0xABAB);
      EXPECT_EQ(info.wProductType, 0xAB);
    }
  }
  // With one-byte characters the same two records take 148 and 156 bytes.
  for (DWORD size : {148u, 156u}) {
    OSVERSIONINFOEXA info;
    std::memset(&info, 0xAB, sizeof(info));
    info.dwOSVersionInfoSize = size;
    ASSERT_TRUE(GetVersionExA(&info)) << size;
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwBuildNumber, kFixedBuildNumber);
    EXPECT_EQ(info.szCSDVersion[0], '\0');
    EXPECT_EQ(info.wProductType, size == 156 ? VER_NT_WORKSTATION : 0xAB);
  }
}

TEST(Version, GetVersionExRefusesOtherSizes) {
  // 148 and 156 are right for the narrow record only, 280 lies between the two wide sizes, and 0
  // stands for a caller who forgot to set it.
  for (DWORD size : {0u, 148u, 156u, 280u, 300u}) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = size;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExW(&info)) << size;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  OSVERSIONINFOEXA narrow{};
  // The reverse case: the extended wide size given to the narrow function.
  narrow.dwOSVersionInfoSize = 284;
  EXPECT_FALSE(GetVersionExA(&narrow));
}

TEST(Version, VerifyVersionInfoAnswersTheRecord) {
  // Each condition is added to the mask the previous step returned, so dropping a result would
  // lose the earlier conditions.
  const auto mask = [](std::initializer_list<std::pair<DWORD, BYTE>> conditions) {
    ULONGLONG m = 0;
    for (auto [type, condition] : conditions) m = VerSetConditionMask(m, type, condition);
    return m;
  };
  const ULONGLONG versionAtLeast = mask({{VER_MAJORVERSION, VER_GREATER_EQUAL},
                                         {VER_MINORVERSION, VER_GREATER_EQUAL},
                                         {VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL}});
  // Names the same three fields as versionAtLeast; a field asked for without a condition is
  // refused, as the end of the test shows.
  const DWORD versionFields = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
  // Versions compare field by field from the major one down: against 6.1 the major 10 already
  // decides, while against 10.1 the majors are equal and minor 0 is less than 1. Both suite flags
  // verify as present, although GetVersionExW reports VER_SUITE_SINGLEUSERTS alone.
  const struct {
    const char* what;
    DWORD major, minor;
    WORD suite;
    DWORD type;
    ULONGLONG conditions;
    BOOL expected;
  } cases[] = {
      {"terminal services", 0, 0, VER_SUITE_TERMINAL, VER_SUITENAME,
       mask({{VER_SUITENAME, VER_AND}}), TRUE},
      {"single-user terminal services", 0, 0, VER_SUITE_SINGLEUSERTS, VER_SUITENAME,
       mask({{VER_SUITENAME, VER_AND}}), TRUE},
      {"a suite we lack", 0, 0, 0x80, VER_SUITENAME, mask({{VER_SUITENAME, VER_AND}}), FALSE},
      {"at least 6.1", 6, 1, 0, versionFields, versionAtLeast, TRUE},
      {"at least 10.0", 10, 0, 0, versionFields, versionAtLeast, TRUE},
      {"at least 10.1", 10, 1, 0, versionFields, versionAtLeast, FALSE},
      {"at least 11.0", 11, 0, 0, versionFields, versionAtLeast, FALSE},
      {"major exactly 10", 10, 0, 0, VER_MAJORVERSION, mask({{VER_MAJORVERSION, VER_EQUAL}}), TRUE},
      {"below 6", 6, 0, 0, VER_MAJORVERSION, mask({{VER_MAJORVERSION, VER_LESS}}), FALSE},
  };
  for (const auto& c : cases) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = c.major;
    info.dwMinorVersion = c.minor;
    info.wSuiteMask = c.suite;
    SetLastError(0);
    EXPECT_EQ(VerifyVersionInfoW(&info, c.type, c.conditions), c.expected) << c.what;
    if (!c.expected) {
      // A well-formed question answered with no gives this error, which sets it apart from
      // ERROR_INVALID_PARAMETER for a malformed one.
      EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION) << c.what;
    }
  }
  // A field asked for without a condition is a caller's error.
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  SetLastError(0);
  EXPECT_FALSE(VerifyVersionInfoW(&info, VER_MAJORVERSION, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Version, SessionWow64AndProcessPseudoHandle) {
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(getpid()), &session));
  EXPECT_EQ(session, kFixedSessionId);
  EXPECT_NE(session, 0u);  // not the services session
  SetLastError(0);
  // Linux process numbers stay below this value, so no such process can exist.
  EXPECT_FALSE(ProcessIdToSessionId(0x7FFFFFF0u, &session));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Starts as TRUE so that the FALSE checked below must have been written by the call.
  BOOL wow64 = TRUE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);
  EXPECT_EQ(GetCurrentProcess(), INVALID_HANDLE_VALUE);  // as on the system
}

}  // namespace

namespace {

TEST(ProductInfo, TheFixedRecordIsAProfessionalEdition) {
  using GetProductInfoProc = BOOL (*)(DWORD, DWORD, DWORD, DWORD, DWORD*);
  auto entry = reinterpret_cast<GetProductInfoProc>(
      GetProcAddress(GetModuleHandleA("KERNEL32.DLL"), "GetProductInfo"));
  ASSERT_NE(entry, nullptr);
  DWORD product = 0;
  EXPECT_TRUE(entry(10, 0, 0, 0, &product));
  EXPECT_EQ(product, PRODUCT_PROFESSIONAL);
  // There is nowhere to store the answer, so the call fails instead of writing through null.
  EXPECT_FALSE(entry(10, 0, 0, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
