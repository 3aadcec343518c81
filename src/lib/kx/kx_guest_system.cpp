/*
 * Gives a program the system facts and services it asks for through Windows-style calls on a POSIX
 * system. Small static helpers convert text, walk folders and wrap registry codes, and the public
 * functions build on them. Many of those report failure by their result and leave the reason as
 * the last error, so a caller reads it before making another call. Facts that hold for the whole
 * run, such as the Windows version and the presence of the H.264 library, are worked out once and
 * kept. Window and monitor work goes through one replaceable desktop object, which must outlive
 * its use.
 */
#include "lib/kx/kx_guest_system.h"

#include <dirent.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "lib/base/os_folders.h"
#include "lib/base/os_heap.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/file_system.h"
#include "platform/sys/module.h"
#include "platform/sys/process.h"
#include "platform/sys/shell_folders.h"
#include "platform/sys/single_instance.h"
#include "platform/sys/sync.h"

namespace {

// ---- text helpers

std::u16string Str(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

// Widens byte by byte, so a byte above 0x7F becomes the code point of the same number and no UTF-8
// is decoded. The text must not be null.
std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text; ++text) out += static_cast<WCHAR>(static_cast<unsigned char>(*text));
  return out;
}

// UTF-16 to UTF-8 for the file system; false for text that is not valid UTF-16.
bool Utf8Of(const std::u16string& text, std::string* out) {
  return pgr::sys::Utf16ToUtf8String(text, out);
}

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string Utf16Of(const char* text, std::size_t length) {
  return pgr::sys::Utf8ToUtf16String(std::string_view(text, length));
}
std::u16string Utf16Of(const std::string& text) { return Utf16Of(text.data(), text.size()); }

// Writes as much of the text as fits with its terminator; true when a text was made.
bool CopyOut(const std::u16string& text, WCHAR* buffer, std::size_t size) {
  // The result tells whether there was a text, not whether it fitted: "Hello" into 4 units leaves
  // "Hel" and returns true, while an empty text leaves an empty buffer and returns false.
  if (!buffer || size == 0) return false;
  std::size_t n = std::min(text.size(), size - 1);
  // Never half a surrogate pair.
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return !text.empty();
}

template <typename... Args>
std::u16string Format(const char* format, Args... args) {
  // snprintf cuts at 127 characters. The callers here pass short patterns with a few numbers,
  // which stay far below that; a pattern with free text would need another way.
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return Ascii(buffer);
}

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
  return pgr::sys::WinCompareNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

}  // namespace

// =======================================================================================
// Windows version text

namespace {

constexpr BYTE kWorkstation = 1;
constexpr BYTE kDomainController = 2;
constexpr BYTE kServer = 3;
// Bits of the suite mask. Several can be set at once, so ClassicName tests them one by one, the
// strongest edition first, and lists the remaining ones as roles.
constexpr WORD kSuiteEnterprise = 0x0002;
constexpr WORD kSuiteTerminal = 0x0010;
constexpr WORD kSuiteDataCenter = 0x0080;
constexpr WORD kSuitePersonal = 0x0200;
constexpr WORD kSuiteBlade = 0x0400;

struct Edition {
  DWORD type;
  const WCHAR* text;
};

// Several numbers share a text: the N, E and evaluation variants of an edition.
constexpr Edition kEditions[] = {
    {0, u" An unknown product"},
    {1, u" Ultimate Edition"}, {28, u" Ultimate Edition"}, {71, u" Ultimate Edition"},
    {2, u" Home Basic Edition"}, {5, u" Home Basic Edition"}, {67, u" Home Basic Edition"},
    {3, u" Home Premium Edition"}, {26, u" Home Premium Edition"},
    {68, u" Home Premium Edition"},
    {4, u" Enterprise Edition"}, {27, u" Enterprise Edition"}, {70, u" Enterprise Edition"},
    {6, u" Business Edition"}, {16, u" Business Edition"},
    {7, u" Server Standard Edition (full installation)"},
    {36, u" Server Standard Edition (full installation)"},
    {8, u" Server Datacenter Edition (full installation)"},
    {37, u" Server Datacenter Edition (full installation)"},
    {9, u" Small Business Server"},
    {10, u" Server Enterprise Edition (full installation)"},
    {38, u" Server Enterprise Edition (full installation)"},
    {11, u"Starter Edition"}, {47, u"Starter Edition"}, {66, u"Starter Edition"},
    {12, u" Server Datacenter Edition (core installation)"},
    {39, u" Server Datacenter Edition (core installation)"},
    {13, u" Server Standard Edition (core installation)"},
    {40, u" Server Standard Edition (core installation)"},
    {14, u" Server Enterprise Edition (core installation)"},
    {41, u" Server Enterprise Edition (core installation)"},
    {15, u" Server Enterprise Edition for Itanium-based Systems"},
    {17, u" Web Server Edition (full installation)"},
    {18, u" Cluster Server Edition"}, {64, u" Cluster Server Edition"},
    {19, u" Home Server Edition"},
    {20, u" Storage Server Express Edition"},
    {21, u" Storage Server Standard Edition"},
    {22, u" Storage Server Workgroup Edition"},
    {23, u" Storage Server Enterprise Edition"},
    {24, u" Server for Small Business Edition"}, {35, u" Server for Small Business Edition"},
    {25, u" Small Business Server Premium Edition"},
    {29, u" Web Server Edition (core installation)"},
    {30, u"Windows Essential Business Server Management Server"},
    {31, u" Windows Essential Business Server Security Server"},
    {32, u" Windows Essential Business Server Messaging Server"},
    {33, u" Server Foundation"},
    {34, u" Home Premium Server"},
    {42, u" HyperV"},
    {43, u" Storage Server Express Edition Core"},
    {44, u" Storage Server Standard Edition Core"},
    {45, u" Storage Server Workgroup Edition Core"},
    {46, u" Storage Server Enterprise Edition Core"},
    {48, u" Pro"}, {49, u" Pro"}, {69, u" Pro"},
    {50, u" Windows Small Business Server 2011 Essentials"},
    {51, u" Server For SB Solutions"},
    {52, u" Server Standard Solution (core installation)"},
    {53, u" Server Standard Solution (full installation)"},
    {54, u" Server For SB Solutions EM"}, {55, u" Server For SB Solutions EM"},
    {56, u" Embedded Server"},
    {57, u" Embedded Server Core"},
    {59, u" Windows Essential Server Solution Management"},
    {60, u" Windows Essential Server Solution Additional"},
    {61, u" Windows Essential Server Solution Management SVC"},
    {62, u" Windows Essential Server Solution Additional SVC"},
    {63, u" Small Business Server Premium Edition Core"},
    {65, u" Embedded"}, {85, u" Embedded"}, {86, u" Embedded"}, {88, u" Embedded"},
    {89, u" Embedded"}, {90, u" Embedded"}, {91, u" Embedded"}, {92, u" Embedded"},
    {105, u" Embedded"}, {106, u" Embedded"}, {107, u" Embedded"}, {108, u" Embedded"},
    {95, u" Storage Server Workgroup (evaluation installation)"},
    {96, u" Storage Server Standard (evaluation installation)"},
    {98, u" Windows Home N"},
    {99, u" Windows Home China"},
    {100, u" Windows Home Single Language"},
    {101, u" Windows Home"},
    {103, u" Professional with Media Center"},
    {104, u" Windows Mobile"},
    {121, u" Windows Education"},
    {122, u" Windows Education N"},
    {123, u" Windows IoT Core"},
    {125, u" Windows Enterprise 2015 LTSB"},
    {126, u" Windows Enterprise 2015 LTSB N"},
    {129, u" Windows Enterprise 2015 LTSB Evaluation"},
    {130, u" Windows Enterprise 2015 LTSB N Evaluation"},
    {131, u" Windows IoT Core Commercial"},
    {133, u" Windows Mobile Enterprise"},
    {145, u" Server Datacenter, Semi - Annual Channel(core installation)"},
    {146, u" Server Standard, Semi - Annual Channel(core installation)"},
    {161, u" Windows Pro for Workstations"},
    {162, u" Windows Pro for Workstations N"},
    {188, u" Windows IoT Enterprise"},
    {191, u" Windows IoT Enterprise LTSC"},
    {0xABCDABCD, u" Unlicensed"},
};

// Product types other than these two count as a workstation in ModernName, including one that a
// short version record could not supply.
bool IsServer(const KxOsVersionFacts& facts) {
  return facts.productType == kDomainController || facts.productType == kServer;
}

// Builds the name for version 6.0 and later. The version holds the major number in its high byte
// and the minor in its low byte, so a workstation with 0x0A00 becomes "Windows 10.00" and 0x0602
// becomes "Windows 6.02". Servers after 0x0603 are told apart by build number alone.
std::u16string ModernName(const KxOsVersionFacts& facts) {
  const unsigned major = facts.version >> 8;
  const unsigned minor = facts.version & 0xFF;
  std::u16string name;
  if (!IsServer(facts)) {
    if (facts.version == 0x0600) name = u"Windows Vista";
    else if (facts.version == 0x0601) name = u"Windows 7";
    else name = Format("Windows %u.%02u", major, minor);
  } else if (facts.version == 0x0600) {
    name = u"Windows Server 2008";
  } else if (facts.version == 0x0601) {
    name = u"Windows Server 2008 R2";
  } else if (facts.version == 0x0602) {
    name = u"Windows Server 2012";
  } else if (facts.version == 0x0603) {
    name = u"Windows Server 2012 R2";
  } else if (facts.build == 14393) {
    // This exact build is tested before the range below, which would otherwise catch it and give
    // the numeric form. The later branches rely on ascending limits: 20348 fails the test for
    // 20347 and so falls to the next name.
    name = u"Windows Server 2016";
  } else if (facts.build < 17763) {
    name = Format("Windows Server %u.%02u.%u", major, minor, static_cast<unsigned>(facts.build));
  } else if (facts.build <= 20347) {
    name = u"Windows Server 2019";
  } else if (facts.build <= 25397) {
    name = u"Windows Server 2022";
  } else if (facts.build <= 26099) {
    name = u"Windows Server 23H2";
  } else {
    name = u"Windows Server 2025";
  }
  if (const WCHAR* edition = KxEditionText(facts.productTypeEx)) {
    name += edition;
  } else {
    // An edition number without a text is shown in hexadecimal, so an edition unknown to the table
    // can still be identified from the name.
    name += Format(" (ProductTypeEx = 0x%X)", static_cast<unsigned>(facts.productTypeEx));
  }
  return name;
}

// Builds the name for versions before 6.0. A version between 0x0503 and 0x05FF has no name here;
// the empty result makes CopyOut, and with it the public function, return false.
std::u16string ClassicName(const KxOsVersionFacts& facts) {
  std::u16string name;
  if (facts.version < 0x0400) name = u"Microsoft Windows NT 3.51";
  else if (facts.version < 0x0500) name = u"Microsoft Windows NT 4";
  else if (facts.version == 0x0500) name = u"Microsoft Windows 2000";
  else if (facts.version == 0x0501) name = u"Microsoft Windows XP";
  else if (facts.version == 0x0502) {
    name = IsServer(facts) ? u"Microsoft Windows Server 2003" : u"Microsoft Windows 2003";
  } else {
    return {};
  }

  // A short version record carries neither product type nor suite mask, so the edition comes from
  // the product type text that OsQueryEditionInfo read from the registry. A text that matches none
  // of the three adds nothing.
  if (!facts.extended) {
    const std::u16string& type = facts.registryProductType;
    if (EqualsNoCase(type, u"WINNT")) name += u" Professional";
    else if (EqualsNoCase(type, u"LANMANNT")) name += u" Server";
    else if (EqualsNoCase(type, u"SERVERNT")) name += u" Advanced Server";
    return name;
  }
  if (facts.productType == kWorkstation) {
    name += (facts.suiteMask & kSuitePersonal) ? u" Home Edition" : u" Professional";
  } else if (IsServer(facts)) {
    if (facts.suiteMask & kSuiteDataCenter) {
      name += u" DataCenter Server";
    } else if (facts.suiteMask & kSuiteEnterprise) {
      name += facts.version < 0x0500 ? u" Advanced Server" : u" Enterprise Server";
    } else {
      name += u" Server";
    }
    // Each role brings its own trailing ", " and the last one is cut off again. A domain
    // controller with the terminal suite bit ends in " (Terminal Server, Domain Controller)"; with
    // no role the brackets are left out.
    std::u16string roles;
    if (facts.suiteMask & kSuiteBlade) roles += u"Web Server, ";
    if (facts.suiteMask & kSuiteTerminal) roles += u"Terminal Server, ";
    if (facts.productType == kDomainController) roles += u"Domain Controller, ";
    if (!roles.empty()) {
      roles.resize(roles.size() - 2);  // the last ", "
      name += u" (" + roles + u")";
    }
  }
  return name;
}

using GetProductInfoProc = BOOL (*)(DWORD, DWORD, DWORD, DWORD, DWORD*);

}  // namespace

KxOsVersionFacts KxOsVersionFactsFrom(const OSVERSIONINFOEXW& info, bool extended,
                                      DWORD productTypeEx) {
  KxOsVersionFacts facts;
  facts.known = true;
  facts.extended = extended;
  facts.platform = info.dwPlatformId;
  facts.build = info.dwBuildNumber;
  // Packs both numbers into one word, so versions compare as plain integers: 6.1 becomes 0x0601
  // and 10.0 becomes 0x0A00. Each number is masked to a byte so that neither spills into the
  // other.
  facts.version = static_cast<WORD>(((info.dwMajorVersion & 0xFF) << 8) | (info.dwMinorVersion & 0xFF));
  // Later builds still report 10.0, so the build number decides and they are raised to 11.0.
  // Servers with such a build are raised too, but ModernName picks their name by build, so it does
  // not change.
  if (facts.version == 0x0A00 && facts.build > 21995) facts.version = 0x0B00;
  if (extended) {
    facts.suiteMask = info.wSuiteMask;
    facts.productType = info.wProductType;
  }
  facts.productTypeEx = productTypeEx;
  return facts;
}

const WCHAR* KxEditionText(DWORD productTypeEx) {
  // The first match wins and the numbers are not in order, so the table is searched from its
  // start. Null means that the number has no text.
  for (const Edition& e : kEditions) {
    if (e.type == productTypeEx) return e.text;
  }
  return nullptr;
}

bool KxFormatModernOsDisplayName(const KxOsVersionFacts& facts, WCHAR* buffer,
                                 std::size_t size) {
  if (buffer && size) buffer[0] = 0;
  // Versions before 6.0 are refused here, while KxFormatOsDisplayName also names those. The buffer
  // is emptied before the tests, so a refusal leaves an empty text and not old contents.
  if (!facts.known || facts.version < 0x0600) return false;
  return CopyOut(ModernName(facts), buffer, size);
}

bool KxFormatOsDisplayName(const KxOsVersionFacts& facts, WCHAR* buffer, std::size_t size) {
  if (buffer && size) buffer[0] = 0;
  if (!facts.known) return false;
  if (facts.version >= 0x0600) return CopyOut(ModernName(facts), buffer, size);
  // Below version 6.0 only the NT platform has names in ClassicName, so a record of another
  // platform gives false with an empty buffer.
  if (facts.platform != VER_PLATFORM_WIN32_NT) return false;
  return CopyOut(ClassicName(facts), buffer, size);
}

const KxOsVersionFacts& OsQueryEditionInfo() {
  // The language runs this initialiser once, even when several threads arrive together, and the
  // reference stays valid for the rest of the run. A failed query is kept as well: its facts are
  // not marked known, and both display name functions then return false.
  static const KxOsVersionFacts facts = [] {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
    bool extended = GetVersionExW(&info) != FALSE;
    if (!extended) {
      info = {};
      // The older structure ends after the service pack text: five 4-byte numbers and 128 two-byte
      // characters, 5 * 4 + 128 * 2 = 276 bytes. The size field tells the call which structure it
      // is given.
      info.dwOSVersionInfoSize = 276;  // the short record
      if (!GetVersionExW(&info)) return KxOsVersionFacts{};
    }
    KxOsVersionFacts result = KxOsVersionFactsFrom(info, extended, 0);
    // GetProductInfo exists from version 6.0 on and is therefore looked up at run time. When it is
    // missing or fails, the product number stays 0, for which the edition table has its own text.
    if (result.version > 0x05FF) {
      auto getProductInfo = reinterpret_cast<GetProductInfoProc>(
          GetProcAddress(GetModuleHandleA("KERNEL32.DLL"), "GetProductInfo"));
      DWORD type = 0;
      if (getProductInfo &&
          getProductInfo(info.dwMajorVersion, info.dwMinorVersion, info.wServicePackMajor,
                         info.wServicePackMinor, &type)) {
        result.productTypeEx = type;
      }
    }
    if (!extended) {
      WCHAR type[32];
      if (RegReadString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                        u"ProductType", type, sizeof type, false)) {
        result.registryProductType = type;
      }
    }
    return result;
  }();
  return facts;
}

bool GetOsDisplayName(WCHAR* buffer, std::size_t size) {
  return KxFormatOsDisplayName(OsQueryEditionInfo(), buffer, size);
}

bool GetModernOsDisplayName(WCHAR* buffer, std::size_t size) {
  return KxFormatModernOsDisplayName(OsQueryEditionInfo(), buffer, size);
}

// =======================================================================================
// Monitors and windows

namespace {

// The desktop used until a program installs its own. Metrics are 0 and the other calls fail with
// ERROR_CALL_NOT_IMPLEMENTED, so callers need no null test and fall into their ordinary failure
// paths.
class NullDesktop final : public KxDesktop {
 public:
  int SystemMetric(int) override { return 0; }
  bool PrimaryWorkArea(KxRect*) override { return Unsupported(); }
  bool WorkAreaNearestWindow(HWND, KxRect*) override { return Unsupported(); }
  bool WorkAreaNearestRect(const KxRect&, KxRect*) override { return Unsupported(); }
  bool ScaleFactorNearestPoint(LONG, LONG, UINT*) override { return Unsupported(); }
  bool SetTopmost(HWND, bool) override { return Unsupported(); }
  bool BringToForeground(HWND) override { return Unsupported(); }
  HWND FindTopLevelWindow(const WCHAR*) override {
    Unsupported();
    return nullptr;
  }
  bool SetClipboardText(const WCHAR*) override { return Unsupported(); }

 private:
  static bool Unsupported() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
};

NullDesktop g_nullDesktop;
// Never null: it starts at the default object, and KxSetDesktop puts that back when it is given
// null. KxCurrentDesktop dereferences the pointer without a test because of this.
std::atomic<KxDesktop*> g_desktop{&g_nullDesktop};

}  // namespace

KxDesktop* KxSetDesktop(KxDesktop* desktop) {
  // Returns the desktop that was installed before, so a caller can restore it later. Nothing is
  // deleted here; the caller keeps the new object alive for as long as it is installed.
  return g_desktop.exchange(desktop ? desktop : &g_nullDesktop);
}

KxDesktop& KxCurrentDesktop() { return *g_desktop.load(); }

UINT GetMonitorScaleFactor(LONG x, LONG y) {
  UINT percent = 0;
  // A failed query and a reported 0 both count as 100 percent, so a caller may multiply or divide
  // by the result.
  if (!KxCurrentDesktop().ScaleFactorNearestPoint(x, y, &percent) || percent == 0) return 100;
  return percent;
}

void GetVirtualScreenRect(KxRect* rect) {
  if (!rect) return;
  KxDesktop& desktop = KxCurrentDesktop();
  // The metrics give an origin and a size, and the rectangle needs edges. The origin can be
  // negative when a monitor stands left of the primary one: left -1920 with width 3840 gives right
  // 1920. The default desktop yields an empty rectangle at 0, 0.
  rect->left = desktop.SystemMetric(kMetricVirtualLeft);
  rect->top = desktop.SystemMetric(kMetricVirtualTop);
  rect->right = rect->left + desktop.SystemMetric(kMetricVirtualWidth);
  rect->bottom = rect->top + desktop.SystemMetric(kMetricVirtualHeight);
}

bool HasMultipleMonitors() { return KxCurrentDesktop().SystemMetric(kMetricMonitorCount) > 1; }

bool GetWorkAreaForWindow(HWND window, KxRect* area) {
  if (!area) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  KxDesktop& desktop = KxCurrentDesktop();
  // The nearest monitor matters only when there are several; with one, or without a window, the
  // primary work area is the answer. It is also the fallback when the query for the window fails.
  if (window && HasMultipleMonitors() && desktop.WorkAreaNearestWindow(window, area)) return true;
  return desktop.PrimaryWorkArea(area);
}

bool GetWorkAreaForRect(const KxRect& rect, KxRect* area) {
  if (!area) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  KxDesktop& desktop = KxCurrentDesktop();
  return desktop.WorkAreaNearestRect(rect, area) || desktop.PrimaryWorkArea(area);
}

bool SetWindowTopmost(HWND window, bool on) {
  KxDesktop& desktop = KxCurrentDesktop();
  if (!desktop.SetTopmost(window, on)) return false;
  // Bringing the window forward is an extra whose failure is ignored: the result speaks for the
  // topmost state alone. Switching the state off leaves the window order to the desktop.
  if (on) desktop.BringToForeground(window);
  return true;
}

// =======================================================================================
// Programs

HANDLE StartProcess(const std::vector<std::u16string>& arguments) {
  return pgr::sys::StartProcess(arguments);
}

HANDLE OpenExplorer(const WCHAR* path) {
  std::u16string target = Str(path);
  if (target.empty()) {
    // The file browser's own start: the user's home folder.
    WCHAR home[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, home) != S_OK) return nullptr;
    target = home;
  }
  return pgr::sys::OpenWithDesktop(target);
}

// =======================================================================================
// Files and folders

namespace {

bool IsSeparator(WCHAR c) { return c == u'/'; }

// One directory entry as the walks below see it: links are never followed.
struct Entry {
  std::string name;
  // False for a symbolic link, also for one that points to a folder. DeleteTree therefore removes
  // the link itself and does not descend into its target.
  bool folder;
};

// Collects the whole folder and closes it before returning. The callers delete or move entries
// while they go through the list, which must not disturb a running readdir, and deep trees do not
// hold one open handle per level.
bool ListFolder(const std::string& folder, std::vector<Entry>* entries) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno));
    return false;
  }
  while (const dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    bool isFolder = d->d_type == DT_DIR;
    // Some file systems do not report the type with the entry. lstat then decides, and since it
    // does not follow links the answer agrees with the one from d_type.
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = lstat((folder + "/" + d->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back({d->d_name, isFolder});
  }
  closedir(dir);
  return true;
}

// Compares what follows the last dot, ignoring case: "a.tar.GZ" matches "gz" but not "tar.gz". A
// name without a dot has the empty extension, which no filter matches, while an empty filter
// accepts each name.
bool ExtensionMatches(const std::string& name, const std::u16string& extension) {
  if (extension.empty()) return true;
  const std::size_t dot = name.rfind('.');
  const std::u16string own = dot == std::string::npos ? std::u16string()
                                                      : Utf16Of(name.substr(dot + 1));
  return EqualsNoCase(own, extension);
}

bool DeleteTree(const std::string& folder, const std::u16string& extension) {
  std::vector<Entry> entries;
  if (!ListFolder(folder, &entries)) return false;
  bool ok = true;
  // Deletion goes on after a failure, so one stuck file does not keep the others. The first error
  // is held back and set at the end, because later calls may overwrite the last error; a failed
  // subfolder has already stored its own first error there.
  DWORD firstError = ERROR_SUCCESS;
  for (const Entry& e : entries) {
    const std::string path = folder + "/" + e.name;
    if (e.folder) {
      if (!DeleteTree(path, extension)) {
        ok = false;
        if (firstError == ERROR_SUCCESS) firstError = GetLastError();
      }
      // A folder that still holds what the filter left stays.
      rmdir(path.c_str());
    } else if (ExtensionMatches(e.name, extension) && unlink(path.c_str()) != 0) {
      ok = false;
      if (firstError == ERROR_SUCCESS) firstError = WinErrorFromErrno(errno);
    }
  }
  if (!ok) SetLastError(firstError);
  return ok;
}

struct Stat {
  bool exists = false;
  bool folder = false;
};
Stat LinkStat(const std::string& path) {
  // lstat looks at the entry itself, so a link to a folder counts as existing but not as a folder,
  // and MoveEntry moves it like a file. A failed lstat, for whatever reason, counts as not
  // existing.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  return {true, S_ISDIR(st.st_mode)};
}

// Declared ahead because MoveEntry and MoveContents call each other: a folder moves its entries,
// and an entry can be a folder.
bool MoveEntry(const std::string& from, const std::string& to);

bool MoveContents(const std::string& from, const std::string& to) {
  std::vector<Entry> entries;
  if (!ListFolder(from, &entries)) return false;
  for (const Entry& e : entries) {
    // Stops at the first failure. Entries moved up to then stay at the destination and the rest
    // stay at the source, so a failed move can leave the tree in two parts.
    if (!MoveEntry(from + "/" + e.name, to + "/" + e.name)) return false;
  }
  return true;
}

// Three cases are tried in order: two folders merge, a folder meeting something that is not one is
// refused, and the remaining cases go to MoveFileExW, which replaces an existing file. The
// existence checks come first because a plain rename could not merge two folders.
bool MoveEntry(const std::string& from, const std::string& to) {
  const std::u16string wideFrom = Utf16Of(from);
  const std::u16string wideTo = Utf16Of(to);
  const Stat source = LinkStat(from);
  const Stat target = LinkStat(to);
  if (target.exists && source.folder && target.folder) {
    // Folders merge, as the shell's move does without asking.
    if (!MoveContents(from, to)) return false;
    // Removing the source works only once it is empty, which holds here because MoveContents has
    // succeeded. If something new has appeared in it meanwhile, the removal fails and so does the
    // move.
    return RemoveDirectoryW(wideFrom.c_str()) != FALSE;
  }
  if (target.exists && (source.folder || target.folder)) {
    SetLastError(ERROR_ALREADY_EXISTS);  // a file and a folder of one name
    return false;
  }
  if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    return true;
  }
  // Only a folder that would cross to another file system goes on from here; for a file,
  // MOVEFILE_COPY_ALLOWED has already covered that case. Other errors end the move, with the last
  // error left by MoveFileExW.
  if (GetLastError() != ERROR_NOT_SAME_DEVICE || !source.folder) return false;
  // A folder reaches another file system entry by entry.
  if (mkdir(to.c_str(), 0777) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (!MoveContents(from, to)) return false;
  return RemoveDirectoryW(wideFrom.c_str()) != FALSE;
}

// Prepares a path for the POSIX calls. Null gives ERROR_INVALID_PARAMETER, an empty path
// ERROR_PATH_NOT_FOUND and text that is not valid UTF-16 ERROR_INVALID_NAME. Trailing separators
// go, so that "/a/b//" becomes "/a/b" and joining with "/" stays clean, but the root "/" is kept.
bool NarrowPath(const WCHAR* path, std::string* out) {
  if (!path || !*path) {
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!Utf8Of(path, out)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  while (out->size() > 1 && out->back() == '/') out->pop_back();
  return true;
}

// The characters that Windows refuses in file names, which covers more than the separator this
// system refuses. The dot is not among them, because MakeValidFileName treats it according to
// keepDots.
bool IsForbiddenInFileName(WCHAR c) {
  switch (c) {
    case u'"': case u'*': case u'/': case u':': case u'<': case u'>': case u'?': case u'\\':
    case u'|':
      return true;
    default:
      return false;
  }
}

// Joins the two halves into one number, so that times compare as integers. Comparing the halves
// separately would need the high one first.
std::uint64_t Ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

bool PathExists(const WCHAR* path, bool* isNotDirectory) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // Written only when the path exists; after a false result the caller's variable still holds what
  // it held before.
  if (isNotDirectory) *isNotDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return true;
}

bool IsExistingFile(const WCHAR* path) {
  bool notDirectory = false;
  return PathExists(path, &notDirectory) && notDirectory;
}

bool IsExistingDirectory(const WCHAR* path) {
  bool notDirectory = true;
  return PathExists(path, &notDirectory) && !notDirectory;
}

// Cuts in place behind the last separator and keeps it: "/a/b.txt" becomes "/a/". A path that ends
// in a separator stays as it is, and one without a separator is left unchanged with a false
// result.
bool CutToDirectory(WCHAR* path) {
  if (!path) return false;
  WCHAR* last = nullptr;
  for (WCHAR* p = path; *p; ++p) {
    if (IsSeparator(*p)) last = p;
  }
  if (!last) return false;
  last[1] = 0;
  return true;
}

bool CreateDirectoryPath(const WCHAR* path, bool* alreadyExisted, DWORD* error) {
  if (alreadyExisted) *alreadyExisted = false;
  // One way out for each result, so the last error and the optional error output agree, also on
  // success, where both become ERROR_SUCCESS.
  auto finish = [error](DWORD code) {
    if (error) *error = code;
    SetLastError(code);
    return code == ERROR_SUCCESS;
  };
  if (!path) return finish(ERROR_INVALID_PARAMETER);
  if (!*path) return finish(ERROR_PATH_NOT_FOUND);
  if (IsExistingDirectory(path)) {
    if (alreadyExisted) *alreadyExisted = true;
    return finish(ERROR_SUCCESS);
  }
  const std::u16string whole = path;
  auto makeLevel = [](const std::u16string& level) -> DWORD {
    if (CreateDirectoryW(level.c_str(), nullptr)) return ERROR_SUCCESS;
    const DWORD code = GetLastError();
    // An existing level is fine when it is a folder, which also covers another process creating it
    // at the same moment. A file in its place gives ERROR_ACCESS_DENIED, since nothing can be
    // created below it.
    if (code != ERROR_ALREADY_EXISTS) return code;
    return IsExistingDirectory(level.c_str()) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  };
  // Creates the parents from the top down, as each level needs the one above it. For "/a//b/c"
  // this makes "/a" and then "/a//b"; the last level, "c", follows after the loop. Starting at 1
  // passes over the root and keeps whole[i - 1] within the text.
  for (std::size_t i = 1; i < whole.size(); ++i) {
    // Every prefix that ends before a separator; the root and doubled separators are no
    // levels of their own.
    if (!IsSeparator(whole[i]) || IsSeparator(whole[i - 1])) continue;
    const DWORD code = makeLevel(whole.substr(0, i));
    if (code != ERROR_SUCCESS) return finish(code);
  }
  std::u16string last = whole;
  while (last.size() > 1 && IsSeparator(last.back())) last.pop_back();
  return finish(makeLevel(last));
}

bool DeleteFilesRecursive(const WCHAR* folder, const WCHAR* extension) {
  std::string narrow;
  if (!NarrowPath(folder, &narrow)) return false;
  std::u16string filter = Str(extension);
  // The filter may be given as ".log" or "log"; the comparison works without the dot. A null,
  // empty or "." filter accepts each file, which empties the tree, though the folder itself stays.
  if (!filter.empty() && filter[0] == u'.') filter.erase(0, 1);
  return DeleteTree(narrow, filter);
}

bool DeleteFolder(const WCHAR* folder, const WCHAR* extension) {
  // The result is not needed: the folder can be removed only if nothing is left in it, so
  // RemoveDirectoryW decides. With an extension filter, files of other kinds keep the folder in
  // place and the function returns false.
  DeleteFilesRecursive(folder, extension);
  return folder && RemoveDirectoryW(folder) != FALSE;
}

bool MoveFolderContents(const WCHAR* source, const WCHAR* destination) {
  std::string from, to;
  // Both paths are checked before the destination is created, so a null or empty source leaves no
  // new folder behind.
  if (!NarrowPath(source, &from) || !NarrowPath(destination, &to)) return false;
  if (!CreateDirectoryPath(destination, nullptr, nullptr)) return false;
  return MoveContents(from, to);
}

bool MovePath(const WCHAR* source, const WCHAR* destination, DWORD* error) {
  const bool ok = MoveFileW(source, destination) != FALSE;
  // Clears what an earlier failure may have left, so that a caller who looks at the last error
  // alone also sees success. CopyPath does the same.
  if (ok) SetLastError(ERROR_SUCCESS);
  if (error) *error = ok ? ERROR_SUCCESS : GetLastError();
  return ok;
}

bool CopyPath(const WCHAR* source, const WCHAR* destination, DWORD* error, bool failIfExists) {
  const bool ok = CopyFileW(source, destination, failIfExists ? TRUE : FALSE) != FALSE;
  if (ok) SetLastError(ERROR_SUCCESS);
  if (error) *error = ok ? ERROR_SUCCESS : GetLastError();
  return ok;
}

bool CopyFileTimes(const WCHAR* source, const WCHAR* destination) {
  FILETIME created{}, accessed{}, written{};
  if (!pgr::sys::GetFileTimes(source, &created, &accessed, &written)) return false;
  return pgr::sys::SetFileTimes(destination, &created, &accessed, &written) != FALSE;
}

int CompareFileTimes(const WCHAR* first, const WCHAR* second) {
  FILETIME a{}, b{};
  // Results of -2 and 2 mean that the first or the second file's time could not be read, while -1,
  // 0 and 1 compare the times of last writing. When neither can be read, the first decides and the
  // result is -2.
  if (!pgr::sys::GetFileTimes(first, nullptr, nullptr, &a)) return -2;
  if (!pgr::sys::GetFileTimes(second, nullptr, nullptr, &b)) return 2;
  return Ticks(a) < Ticks(b) ? -1 : Ticks(a) > Ticks(b) ? 1 : 0;
}

bool HasSubfolder(const WCHAR* folder) {
  std::string narrow;
  if (!NarrowPath(folder, &narrow)) return false;
  std::vector<Entry> entries;
  if (!ListFolder(narrow, &entries)) return false;
  for (const Entry& e : entries) {
    if (e.folder) return true;
    // A link to a folder is one, as a junction is on Windows.
    struct stat st {};
    if (stat((narrow + "/" + e.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  }
  return false;
}

DWORD DeleteFileQuiet(const WCHAR* path) {
  return DeleteFileW(path) ? ERROR_SUCCESS : GetLastError();
}

const WCHAR* GetCachedFolderPath() {
  // The mutex lets one thread fill the text while others wait. Once set it is not replaced, so the
  // returned pointer stays valid after the lock is released. While there is no path yet, callers
  // get an empty text, not null.
  static std::mutex mutex;
  static std::unique_ptr<const std::u16string> cached;
  std::lock_guard lock(mutex);
  if (!cached) {
    // Not kept while the folder table cannot answer: it is filled at the program's start,
    // and an early caller must not fix an empty path for the whole run.
    if (WCHAR* path = KxFolderPathW(kFolderCommonConfig, nullptr)) {
      cached = std::make_unique<const std::u16string>(path);
      OsHeapFree(path);
    }
  }
  return cached ? cached->c_str() : u"";
}

std::size_t MakeValidFileName(const WCHAR* text, std::size_t length, WCHAR* output,
                              std::size_t capacity, WCHAR replacement, bool keepDots) {
  if (!output || capacity == 0) return 0;
  // A copy first: the output may be the text, and the "#XX" form outgrows it.
  std::u16string source;
  for (std::size_t i = 0; text && i < length && text[i]; ++i) source += text[i];
  std::size_t written = 0;
  for (const WCHAR c : source) {
    // Keeps one unit free for the terminator. The text is cut without an error, and the number
    // returned leaves the terminator out.
    if (written + 1 >= capacity) break;
    if (!IsForbiddenInFileName(c) && (keepDots || c != u'.')) {
      output[written++] = c;
    } else if (replacement) {
      output[written++] = replacement;
    } else {
      // The three units of the form must all fit along with the terminator, so the output does not
      // end in half of one. A ':' becomes "#3A" and a refused '.' becomes "#2E"; two digits
      // suffice because the characters replaced here are all below 0x80.
      if (written + 3 >= capacity) break;
      output[written++] = u'#';
      output[written++] = HexDigit((c >> 4) & 0xF);
      output[written++] = HexDigit(c & 0xF);
    }
  }
  output[written] = 0;
  return written;
}

KxString MakeValidFileNameString(const KxString& text, WCHAR replacement, bool keepDots) {
  if (text.IsEmpty()) return KxString();
  const WCHAR* wide = text.GetWide();
  std::size_t length = 0;
  while (wide[length]) ++length;
  // In the worst case each character turns into "#XX", three units, with one more for the
  // terminator, so nothing is cut.
  std::vector<WCHAR> buffer(length * 3 + 1);
  MakeValidFileName(wide, length, buffer.data(), buffer.size(), replacement, keepDots);
  return KxString(buffer.data());
}

// The output must hold MAX_PATH units. The first name tried is "host.rzp", then "host_001.rzp" up
// to "host_999.rzp"; if all are taken the result is false with ERROR_FILE_EXISTS. No file is
// created here, so the name is known to be unused only at the time of the check.
bool MakeUniqueFileName(const WCHAR* folder, const WCHAR* hostName, WCHAR* output) {
  if (!folder || !output) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  output[0] = 0;
  std::u16string base = folder;
  if (!base.empty() && !IsSeparator(base.back())) base += u'/';
  const std::u16string host = Str(hostName);
  if (host.empty()) {
    base += u"Host";
  } else {
    std::vector<WCHAR> valid(host.size() + 1);
    // Replacing one character by one '_' keeps the length, so the size of the host name plus a
    // terminator is enough. Dots are replaced too: "pc.local" becomes "pc_local", and the only dot
    // in the file name is that of the extension.
    MakeValidFileName(host.c_str(), host.size(), valid.data(), valid.size(), u'_', false);
    base += valid.data();
  }
  // Checked once with the longest suffix, so each candidate in the loop fits the output with its
  // terminator and CopyOut cuts nothing.
  if (base.size() + std::char_traits<char>::length("_000.rzp") >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  for (int n = 0; n <= 999; ++n) {
    const std::u16string candidate = n == 0 ? base + u".rzp" : base + Format("_%03d.rzp", n);
    if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) {
      CopyOut(candidate, output, MAX_PATH);
      SetLastError(ERROR_SUCCESS);
      return true;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

KxString MakeTempFileNameString() {
  WCHAR folder[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, folder);
  // A length of MAX_PATH or more means that the buffer was too small and its contents cannot be
  // used. Failures here and below give an empty string.
  if (n == 0 || n >= MAX_PATH) return KxString();
  WCHAR name[MAX_PATH];
  if (GetTempFileNameW(folder, u"PGR", 0, name) == 0) return KxString();
  return KxString(name);
}

// Replaces the start of a path by the environment variable whose value it begins with. With
// HOME=/home/ann, "/home/ann/x" becomes "%HOME%/x". At most one variable is put in, and a path
// that matches none, or a null block, gives the text back unchanged.
KxString KxUnexpandPath(const WCHAR* path, const WCHAR* environmentBlock) {
  const std::u16string text = Str(path);
  if (text.empty() || !environmentBlock) return KxString(text.c_str());
  struct Variable {
    std::u16string name;
    std::u16string value;
  };
  std::vector<Variable> variables;
  // The block is a row of terminated strings and ends with an empty one, so each step skips an
  // entry and its terminator.
  for (const WCHAR* p = environmentBlock; *p;) {
    const std::u16string entry(p);
    p += entry.size() + 1;
    const std::size_t equals = entry.find(u'=');
    // Entries without a name, without '=' or with an empty value are skipped. An empty value would
    // match the start of each path, and the boundary test below needs a last character to look at.
    if (equals == 0 || equals == std::u16string::npos || equals + 1 == entry.size()) continue;
    Variable v{entry.substr(0, equals), entry.substr(equals + 1)};
    // The shell's current folders stand where Windows keeps its "=C:" entries: they name
    // no place that stays, and a path written with them would move with the next "cd".
    if (v.name == u"PWD" || v.name == u"OLDPWD") continue;
    variables.push_back(std::move(v));
  }
  auto rank = [](const std::u16string& name) {
    return EqualsNoCase(name, u"WINDIR") ? 0 : EqualsNoCase(name, u"SYSTEMROOT") ? 1 : 2;
  };
  // The longest value comes first, so the most specific folder wins: "/home/ann/docs" is tried
  // before "/home/ann". Among equally long values WINDIR and then SYSTEMROOT lead, and the stable
  // sort leaves the others in the order of the block.
  std::stable_sort(variables.begin(), variables.end(),
                   [&](const Variable& a, const Variable& b) {
                     if (a.value.size() != b.value.size()) return a.value.size() > b.value.size();
                     return rank(a.name) < rank(b.name);
                   });
  for (const Variable& v : variables) {
    // Paths tell case apart here: a value matches only as it stands.
    if (text.compare(0, v.value.size(), v.value) != 0) continue;
    // The match must end at a whole path component: "/home/ann" must not match the start of
    // "/home/anna". Equal lengths, a separator next in the path or a value that itself ends in a
    // separator satisfy this.
    const bool boundary = text.size() == v.value.size() || IsSeparator(text[v.value.size()]) ||
                          IsSeparator(v.value.back());
    if (!boundary) continue;
    const std::u16string result = u"%" + v.name + u"%" + text.substr(v.value.size());
    return KxString(result.c_str());
  }
  return KxString(text.c_str());
}

KxString UnexpandEnvironmentPath(const WCHAR* path) {
  WCHAR* block = GetEnvironmentStringsW();
  KxString result = KxUnexpandPath(path, block);
  FreeEnvironmentStringsW(block);
  return result;
}

namespace {

bool IsValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t more;
    char32_t value;
    // The first byte gives the length of the sequence and its own payload bits. C0 and C1 are
    // refused because they could only start over-long two-byte forms, which is why the check below
    // does not look at two-byte sequences; F5 and above would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    // Refuses a sequence that the end of the text cuts off, so the loop below reads within the
    // string. For C3 A9 one more byte is needed, and the value becomes (3 << 6) | 0x29 = 0xE9.
    if (i + more >= text.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      value = (value << 6) | (t & 0x3F);
    }
    // Over-long forms, surrogates and values beyond U+10FFFF.
    if ((more == 2 && value < 0x800) || (more == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

std::string PercentDecode(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '%') {
      // HexDigitValue knows capital letters only, hence toupper. The second digit is looked at
      // only when the first is valid, so a '%' at the very end does not lead past the terminator.
      // "%41" becomes "A", while "%4" and "%zz" stay as written.
      const unsigned high = HexDigitValue(static_cast<WCHAR>(std::toupper(static_cast<unsigned char>(p[1]))));
      const unsigned low =
          high < 16 ? HexDigitValue(static_cast<WCHAR>(std::toupper(static_cast<unsigned char>(p[2])))) : 16;
      if (high < 16 && low < 16) {
        out += static_cast<char>(high * 16 + low);
        p += 2;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

}  // namespace

KxString UrlDecodeText(const KxString& text) {
  KxString result;
  if (text.IsEmpty()) return result;
  const std::string decoded = PercentDecode(text.GetUtf8());
  // Whether the escapes carried UTF-8 shows only after decoding. "%C3%A9" passes the test; a lone
  // "%E9" gives a byte that is no complete sequence, so the text is decoded again from its ANSI
  // form and taken as such.
  if (IsValidUtf8(decoded)) {
    result.SetUtf8(decoded.data(), decoded.size());
  } else {
    // Bytes of a single-byte code page, as links from Windows peers carry them.
    const std::string ansi = PercentDecode(text.GetAnsi());
    result.SetAnsi(ansi.data(), ansi.size());
  }
  return result;
}

KxString PadVersionText(const WCHAR* text) {
  DWORD parts[4] = {0, 0, 0, 0};
  const WCHAR* p = text ? text : u"";
  for (int k = 0; k < 4; ++k) {
    if (*p < u'0' || *p > u'9') break;
    std::uint64_t value = 0;
    while (*p >= u'0' && *p <= u'9') {
      // Limited at each digit, so a long run of digits stays at 0xFFFFFFFF and does not wrap round
      // to a small number.
      value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(*p - u'0'), 0xFFFFFFFFu);
      ++p;
    }
    parts[k] = static_cast<DWORD>(value);
    if (*p != u'.') break;
    ++p;
  }
  return KxString(Format("%03u.%03u.%03u.%03u", parts[0], parts[1], parts[2], parts[3]).c_str());
}

// =======================================================================================
// Registry

namespace {

// Adds the 64-bit registry view unless the caller names a view, so that the functions here meet
// the same keys. Access that names no right beyond the view becomes the right to query values.
REGSAM WithView(REGSAM access) {
  REGSAM rights = access & ~KEY_WOW64_RES;
  if (rights == 0) rights = KEY_QUERY_VALUE;
  const REGSAM view = access & KEY_WOW64_RES;
  return rights | (view ? view : KEY_WOW64_64KEY);
}

// The registry calls return their error code and do not set the last error, which this does for
// them. Success is stored as well, so an old error does not linger.
bool Result(LONG code) {
  SetLastError(static_cast<DWORD>(code));
  return code == ERROR_SUCCESS;
}

// Closes the key at the end of its scope, also on an early return. It must not be copied, as both
// copies would close the same handle.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// Reads a value whole (whatever its size) with its type.
bool ReadValue(HKEY root, const WCHAR* subKey, const WCHAR* name, bool view32, DWORD* type,
               std::vector<BYTE>* data) {
  Key key{RegOpenKeyHelper(root, subKey, KEY_QUERY_VALUE | (view32 ? KEY_WOW64_32KEY : 0),
                           false)};
  if (!key.h) return false;
  DWORD size = 0;
  // The first query asks only for the size. The value may change before the second query, so that
  // one reports the size again: ERROR_MORE_DATA repeats the read with the larger size, and a
  // smaller value shortens the data.
  LONG rc = RegQueryValueExW(key.h, name, nullptr, type, nullptr, &size);
  while (rc == ERROR_SUCCESS) {
    data->resize(size);
    DWORD got = size;
    rc = RegQueryValueExW(key.h, name, nullptr, type, size ? data->data() : nullptr, &got);
    if (rc == ERROR_MORE_DATA) {  // the value grew in between
      size = got;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc == ERROR_SUCCESS) {
      data->resize(got);
      break;
    }
  }
  return Result(rc);
}

}  // namespace

HKEY RegOpenKeyHelper(HKEY root, const WCHAR* subKey, REGSAM access, bool create) {
  if (!root) {
    SetLastError(ERROR_UNIDENTIFIED_ERROR);
    return nullptr;
  }
  if (!subKey) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const REGSAM rights = WithView(access);
  HKEY key = nullptr;
  // Creating also opens a key that exists already, so writers can pass true without a check first.
  // The caller owns the handle returned and has to close it; the functions here do so through Key.
  const LONG rc = create ? RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           rights, nullptr, &key, nullptr)
                         : RegOpenKeyExW(root, subKey, 0, rights, &key);
  if (!Result(rc)) return nullptr;
  return key;
}

bool RegWriteString(HKEY root, const WCHAR* subKey, const WCHAR* name, const WCHAR* value) {
  if (!value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Key key{RegOpenKeyHelper(root, subKey, KEY_SET_VALUE, true)};
  if (!key.h) return false;
  std::size_t length = 0;
  while (value[length]) ++length;
  // The size is in bytes and includes the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
  return Result(RegSetValueExW(key.h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                               static_cast<DWORD>((length + 1) * sizeof(WCHAR))));
}

// The size of the buffer is in bytes, not characters. The buffer is emptied first and stays empty
// on failure; a text that does not fit gives ERROR_MORE_DATA and is not cut. Variables in an
// expandable string are left as they are, and of a multiple string only the first text is
// returned.
bool RegReadString(HKEY root, const WCHAR* subKey, const WCHAR* name, WCHAR* buffer,
                   DWORD sizeBytes, bool view32) {
  if (!buffer || sizeBytes < sizeof(WCHAR)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  buffer[0] = 0;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (!ReadValue(root, subKey, name, view32, &type, &data)) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
    SetLastError(ERROR_UNSUPPORTED_TYPE);
    return false;
  }
  // Stored strings need not be terminated; the text ends at its first terminator.
  std::u16string text;
  // Puts each character together from two bytes, low byte first, whatever the byte order of the
  // machine. An odd byte at the end is dropped.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const WCHAR c = static_cast<WCHAR>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  if ((text.size() + 1) * sizeof(WCHAR) > sizeBytes) {
    SetLastError(ERROR_MORE_DATA);
    return false;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return true;
}

bool RegWriteDword(HKEY root, const WCHAR* subKey, const WCHAR* name, DWORD value) {
  Key key{RegOpenKeyHelper(root, subKey, KEY_SET_VALUE, true)};
  if (!key.h) return false;
  BYTE data[4];
  // Stores the low byte first, the layout REG_DWORD stands for, independent of the machine: 1
  // becomes 01 00 00 00.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<BYTE>(value >> (8 * i));
  return Result(RegSetValueExW(key.h, name, 0, REG_DWORD, data, sizeof data));
}

bool RegReadDword(HKEY root, const WCHAR* subKey, const WCHAR* name, DWORD* value,
                  bool view32) {
  if (!value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (!ReadValue(root, subKey, name, view32, &type, &data)) return false;
  // Both the type and the size must fit before the four bytes are read; a value of another size is
  // reported as an unsupported type. The caller's variable is written only on success.
  if ((type != REG_DWORD && type != REG_DWORD_BIG_ENDIAN) || data.size() != 4) {
    SetLastError(ERROR_UNSUPPORTED_TYPE);
    return false;
  }
  // A big-endian value holds its bytes most significant first.
  DWORD v = 0;
  for (int i = 0; i < 4; ++i) {
    const BYTE b = type == REG_DWORD ? data[i] : data[3 - i];
    v |= static_cast<DWORD>(b) << (8 * i);
  }
  *value = v;
  return true;
}

bool EnsureRegistryKey(const WCHAR* subKey) {
  // Opening is tried before creating, so a key that is already there is left alone. Key still
  // holds null when the second attempt assigns to it, so no handle is lost.
  Key key{RegOpenKeyHelper(HKEY_CURRENT_USER, subKey, KEY_QUERY_VALUE, false)};
  if (!key.h) key.h = RegOpenKeyHelper(HKEY_CURRENT_USER, subKey, KEY_QUERY_VALUE, true);
  return key.h != nullptr;
}

bool DeleteRegistryTree(const WCHAR* subKey) {
  if (!subKey) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  LONG rc = RegDeleteKeyExW(HKEY_CURRENT_USER, subKey, KEY_WOW64_64KEY, 0);
  // A key that is already gone counts as deleted. Other errors lead on to removing the subkeys,
  // since a key that has some cannot be deleted in one call.
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return Result(ERROR_SUCCESS);
  {
    Key key{RegOpenKeyHelper(HKEY_CURRENT_USER, subKey, KEY_ENUMERATE_SUB_KEYS, false)};
    if (!key.h) return false;
    for (;;) {
      WCHAR name[256];
      DWORD count = 256;
      // Index 0 is asked for each time, because deleting a child moves the others up; a rising
      // index would skip some. A child that cannot be deleted ends the function, so the loop
      // cannot meet the same name for ever. Key names have at most 255 characters, which 256 units
      // hold with the terminator.
      if (RegEnumKeyExW(key.h, 0, name, &count, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      const std::u16string child = std::u16string(subKey) + u"\\" + name;
      if (!DeleteRegistryTree(child.c_str())) return false;
    }
  }
  // The block above has closed the handle by now, so the key is deleted with no handle of this
  // function still open on it.
  return Result(RegDeleteKeyExW(HKEY_CURRENT_USER, subKey, KEY_WOW64_64KEY, 0));
}

bool SetCloseMultiWindowOnSuccess(const WCHAR* subKey, bool on) {
  return RegWriteDword(HKEY_CURRENT_USER, subKey, u"CloseMultiWindowOnSuccess", on ? 1 : 0);
}

bool GetCloseMultiWindowOnSuccess(const WCHAR* subKey, bool* on) {
  DWORD value = 0;
  // The caller's flag is written only when the value was read, so a default placed there
  // beforehand survives a missing value.
  if (!on || !RegReadDword(HKEY_CURRENT_USER, subKey, u"CloseMultiWindowOnSuccess", &value, false)) {
    if (!on) SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *on = value != 0;
  return true;
}

// =======================================================================================
// Single instance

namespace {

constexpr DWORD kDefaultTries = 100;
constexpr DWORD kDefaultPause = 200;
std::atomic<DWORD> g_tries{kDefaultTries};
std::atomic<DWORD> g_pause{kDefaultPause};

// Pauses with the layer's wait on an event nobody sets, so that a GUI thread keeps serving
// what other threads send it; a plain sleep would stall them.
void Pause(DWORD milliseconds) {
  // Created once and shared by all callers for the whole run. Nobody signals it, so the wait ends
  // by its time limit; should the event or the wait fail, Sleep still keeps the pause.
  static const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!never || WaitForSingleObject(never, milliseconds) == WAIT_FAILED) Sleep(milliseconds);
}

}  // namespace

// Tells by a named lock whether another instance runs. Without one, the new lock goes to the
// caller, who must keep it open as this instance's mark. With a null pointer the lock is closed at
// once, so the call only asks and later instances do not see this one.
bool IsAnotherInstanceRunning(HANDLE* instanceEvent) {
  if (instanceEvent) *instanceEvent = nullptr;
  HANDLE lock = pgr::sys::CreateInstanceLock(kGuestInstanceName);
  const DWORD error = GetLastError();
  // Access denied means that the lock exists but belongs to someone this process may not reach, so
  // it counts as a running instance. Other errors do not prove one, and the program may go on,
  // though without a lock.
  if (!lock) return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
  if (instanceEvent) *instanceEvent = lock;
  else CloseHandle(lock);
  return false;
}

HWND FindRunningInstanceWindow(HANDLE* instanceEvent) {
  // Null has two meanings. Without another instance the caller normally holds the lock in
  // instanceEvent; with one, instanceEvent is null and the window did not appear in time.
  if (!IsAnotherInstanceRunning(instanceEvent)) return nullptr;
  const DWORD tries = g_tries.load();
  for (DWORD i = 0; i < tries; ++i) {
    // The other instance may still be starting, so its window is looked for repeatedly, with a
    // pause before each try but the first. The defaults give 99 pauses of 200 ms, about 20 seconds
    // in all.
    if (i) Pause(g_pause.load());
    if (HWND window = KxCurrentDesktop().FindTopLevelWindow(kGuestWindowClass)) return window;
  }
  return nullptr;
}

void KxSetInstancePollForTest(DWORD tries, DWORD pauseMilliseconds) {
  // Both arguments 0 restore the defaults. Otherwise both are taken as given, so 5 and 0 mean five
  // tries without a pause.
  g_tries.store(tries || pauseMilliseconds ? tries : kDefaultTries);
  g_pause.store(tries || pauseMilliseconds ? pauseMilliseconds : kDefaultPause);
}

// =======================================================================================
// Date and time

namespace {

std::mutex g_localeMutex;
std::string g_localeName;  // empty: the user's

// Owns a locale made for one call, so the locale of the process and of other threads stays
// untouched. A name the system does not know falls back to "C"; copying is ruled out because both
// copies would free the locale.
struct LocaleHandle {
  locale_t value;
  explicit LocaleHandle(const std::string& name) {
    value = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name.c_str(), nullptr);
    if (!value) value = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", nullptr);
  }
  ~LocaleHandle() {
    if (value) freelocale(value);
  }
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;
};

// The locale's time picture with its shorthand expanded, and without its seconds (and
// the separator before them) unless they are asked for.
std::string TimePicture(locale_t locale, bool withSeconds) {
  std::string picture = nl_langinfo_l(T_FMT, locale);
  const std::string ampm = nl_langinfo_l(T_FMT_AMPM, locale);
  // One expansion can bring in further shorthand, for example when "%r" is replaced by the
  // locale's own picture, hence several rounds. The fixed number ends the loop even if a picture
  // should refer to itself.
  for (int round = 0; round < 3; ++round) {
    std::string expanded;
    for (std::size_t i = 0; i < picture.size(); ++i) {
      // A '%' is read together with the character after it, so in "%%T" the T stays plain text. A
      // '%' at the very end is copied as it is.
      if (picture[i] != '%' || i + 1 == picture.size()) {
        expanded += picture[i];
        continue;
      }
      const char c = picture[++i];
      if (c == 'T') expanded += "%H:%M:%S";
      else if (c == 'R') expanded += "%H:%M";
      else if (c == 'r') expanded += ampm.empty() ? "%I:%M:%S %p" : ampm;
      else if (c == 'X') expanded += "%H:%M:%S";
      else {
        expanded += '%';
        expanded += c;
      }
    }
    picture = expanded;
  }
  if (picture.empty()) picture = "%H:%M:%S";
  if (!withSeconds) {
    // "%H:%M:%S" becomes "%H:%M", and "%I:%M:%S %p" becomes "%I:%M %p".
    const std::size_t s = picture.find("%S");
    if (s != std::string::npos) {
      std::size_t from = s;
      // The separator before the seconds, unless it closes another conversion.
      if (from > 0 && picture[from - 1] != '%' &&
          !(from > 1 && picture[from - 2] == '%')) {
        --from;
      }
      picture.erase(from, s + 2 - from);
    }
  }
  return picture;
}

std::u16string Strftime(const char* picture, const std::tm& when, locale_t locale) {
  char buffer[256];
  // A text that does not fit the buffer gives a length of 0 and therefore an empty result, not a
  // cut one.
  const std::size_t n = strftime_l(buffer, sizeof buffer, picture, &when, locale);
  return Utf16Of(buffer, n);
}

// The numbers as they were written, with no range check; FormatDateTimeText tests them. Parts
// missing from the text stay 0. The zone keeps its sign and is carried over as text, with no
// conversion of the time.
struct DateTimeText {
  unsigned year = 0, month = 0, day = 0;
  unsigned hour = 0, minute = 0, second = 0;
  std::u16string zone;
};

// Moves the pointer past the digits and fails without moving it when there is none. Too large a
// number stops at 0xFFFFFFFF and so cannot wrap into a valid hour or month.
bool ReadNumber(const WCHAR*& p, unsigned* value) {
  if (*p < u'0' || *p > u'9') return false;
  std::uint64_t v = 0;
  while (*p >= u'0' && *p <= u'9') {
    v = std::min<std::uint64_t>(v * 10 + static_cast<unsigned>(*p - u'0'), 0xFFFFFFFFu);
    ++p;
  }
  *value = static_cast<unsigned>(v);
  return true;
}

// Reads a date, optionally followed by 'T' or ',' and a time. "2024-3-5T14:07:09.25 +01:00" gives
// 2024, 3, 5, 14, 7, 9 and the zone "+01:00". Minutes and seconds may be left out, and text left
// over after the time makes the parse fail unless it starts a zone.
bool ParseDateTime(const WCHAR* text, DateTimeText* out) {
  const WCHAR* p = text;
  while (*p == u' ') ++p;
  if (!ReadNumber(p, &out->year) || *p++ != u'-' || !ReadNumber(p, &out->month) ||
      *p++ != u'-' || !ReadNumber(p, &out->day)) {
    return false;
  }
  if (*p == u'T' || *p == u't' || *p == u',') {
    ++p;
    while (*p == u' ') ++p;
    if (!ReadNumber(p, &out->hour)) return false;
    // A '-' also separates the parts of the time, so the form that FormatNowForFileName writes,
    // such as 14-07-09, can be read too. The digit behind the separator is checked first, so
    // ReadNumber cannot fail here.
    if ((*p == u':' || *p == u'-') && p[1] >= u'0' && p[1] <= u'9') {
      ++p;
      ReadNumber(p, &out->minute);
      if ((*p == u':' || *p == u'-') && p[1] >= u'0' && p[1] <= u'9') {
        ++p;
        ReadNumber(p, &out->second);
      }
    }
    // Fractions of a second are passed over, as the output has no place for them.
    if (*p == u'.') {
      ++p;
      while (*p >= u'0' && *p <= u'9') ++p;
    }
    while (*p == u' ') ++p;
    if (*p == u'+' || *p == u'-') {
      out->zone = p;
      while (!out->zone.empty() && out->zone.back() == u' ') out->zone.pop_back();
      return true;
    }
  }
  while (*p == u' ') ++p;
  return *p == 0;
}

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; the caller tests this earlier in the same
// condition.
unsigned DaysIn(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

void KxSetDateTimeLocaleForTest(const char* localeName) {
  std::lock_guard lock(g_localeMutex);
  g_localeName = localeName ? localeName : "";
}

bool FormatDateTimeText(const WCHAR* text, WCHAR* output, std::size_t size, bool withTime,
                        bool withSeconds) {
  if (output && size) output[0] = 0;
  if (!text || !*text || !output || size == 0) return false;
  DateTimeText t;
  if (!ParseDateTime(text, &t)) return false;
  // Second 60 is allowed for a leap second. The date is tested further down, because it may be a
  // mere count of days.
  if (t.hour > 23 || t.minute > 59 || t.second > 60) return false;

  std::string localeName;
  {
    // The lock covers only the copy of the name, so that making the locale and formatting do not
    // hold up other threads.
    std::lock_guard lock(g_localeMutex);
    localeName = g_localeName;
  }
  LocaleHandle locale(localeName);
  std::tm when{};
  when.tm_hour = static_cast<int>(t.hour);
  when.tm_min = static_cast<int>(t.minute);
  when.tm_sec = static_cast<int>(t.second);

  std::u16string result;
  // Year and month both 0 mean a length of time and not a date: "0-0-5T03:04:05" starts with "005,
  // " and the time follows. There is no calendar date to check in this case.
  if (t.year == 0 && t.month == 0) {
    result = Format("%03u, ", t.day);
  } else {
    unsigned year = t.year;
    // Two-digit years are placed around a pivot: 59 becomes 2059, 60 becomes 1960 and 99 becomes
    // 1999. Years from 100 on stay as they are. This comes before DaysIn, which needs the full
    // year to know a leap year.
    if (year < 60) year += 2000;
    else if (year < 100) year += 1900;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysIn(year, t.month)) return false;
    when.tm_year = static_cast<int>(year) - 1900;
    when.tm_mon = static_cast<int>(t.month) - 1;
    when.tm_mday = static_cast<int>(t.day);
    // timegm may rewrite the fields it is given, so it works on a copy and only the two derived
    // ones are taken back; the printed date and time stay as they were read.
    std::tm normalised = when;
    timegm(&normalised);  // weekday and day of the year, for pictures that show them
    when.tm_wday = normalised.tm_wday;
    when.tm_yday = normalised.tm_yday;
    result = Strftime(nl_langinfo_l(D_FMT, locale.value), when, locale.value);
    if (withTime) result += u", ";
  }
  if (withTime) {
    result += Strftime(TimePicture(locale.value, withSeconds).c_str(), when, locale.value);
    if (!t.zone.empty()) result += u" " + t.zone;
  }
  return CopyOut(result, output, size);
}

// The buffer must hold 100 units. The text is local time, like "2024-03-05T14-07-09", with '-' in
// the time because ':' is refused in Windows file names.
void FormatNowForFileName(WCHAR* buffer) {
  if (!buffer) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &local);
  CopyOut(Ascii(text), buffer, 100);
}

// =======================================================================================
// Language names

namespace {

struct Language {
  WORD primary;
  const char16_t* name;
};

// The languages' names for themselves, by primary language id.
constexpr Language kLanguages[] = {
    {0x01, u"العربية"},       {0x02, u"български"},   {0x03, u"català"},
    {0x05, u"čeština"},       {0x06, u"dansk"},       {0x07, u"Deutsch"},
    {0x08, u"Ελληνικά"},      {0x09, u"English"},     {0x0A, u"español"},
    {0x0B, u"suomi"},         {0x0C, u"français"},    {0x0D, u"עברית"},
    {0x0E, u"magyar"},        {0x0F, u"íslenska"},    {0x10, u"italiano"},
    {0x11, u"日本語"},        {0x12, u"한국어"},      {0x13, u"Nederlands"},
    {0x15, u"polski"},        {0x16, u"português"},   {0x18, u"română"},
    {0x19, u"русский"},       {0x1B, u"slovenčina"},  {0x1C, u"shqip"},
    {0x1D, u"svenska"},       {0x1E, u"ไทย"},         {0x1F, u"Türkçe"},
    {0x20, u"اُردو"},         {0x21, u"Indonesia"},   {0x22, u"українська"},
    {0x23, u"беларуская"},    {0x24, u"slovenščina"}, {0x25, u"eesti"},
    {0x26, u"latviešu"},      {0x27, u"lietuvių"},    {0x29, u"فارسی"},
    {0x2A, u"Tiếng Việt"},    {0x2B, u"Հայերեն"},     {0x2C, u"azərbaycan"},
    {0x2D, u"euskara"},       {0x2F, u"македонски"},  {0x36, u"Afrikaans"},
    {0x37, u"ქართული"},       {0x38, u"føroyskt"},    {0x39, u"हिंदी"},
    {0x3E, u"Melayu"},        {0x3F, u"қазақ тілі"},  {0x41, u"Kiswahili"},
    {0x56, u"galego"},
};

std::u16string LanguageName(WORD languageId) {
  // A language id holds the primary language in its low 10 bits and the regional variant above
  // them: 0x0407 is primary 0x07, variant 1. The three languages in the switch need the variant to
  // choose a name or script; the others are found by primary id alone.
  const WORD primary = languageId & 0x3FF;
  const WORD sub = languageId >> 10;
  switch (primary) {
    case 0x04:  // Chinese: the PRC and Singapore write simplified characters
      return sub == 0x02 || sub == 0x04 ? u"中文(简体)" : u"中文(繁體)";
    case 0x14:
      return sub == 0x02 ? u"norsk (nynorsk)" : u"norsk (bokmål)";
    case 0x1A:  // Croatian, Serbian and Bosnian share the number
      switch (sub) {
        case 0x02: case 0x06: case 0x09: case 0x0B: return u"srpski";
        case 0x03: case 0x07: case 0x0A: case 0x0C: return u"српски";
        case 0x05: return u"bosanski";
        case 0x08: return u"босански";
        default: return u"hrvatski";
      }
    default:
      break;
  }
  for (const Language& l : kLanguages) {
    if (l.primary == primary) return l.name;
  }
  return {};
}

}  // namespace

bool GetLanguageName(DWORD languageId, WCHAR* buffer, std::size_t size) {
  if (buffer && size) buffer[0] = 0;
  std::u16string name = LanguageName(static_cast<WORD>(languageId & 0xFFFF));
  if (name.empty()) return false;
  // Bits above the low word are added as four hexadecimal digits to tell apart entries of one
  // language: 0x00010407 gives "Deutsch 0001". An unknown language gives false and an empty
  // buffer.
  if (languageId > 0xFFFF) name += Format(" %04X", static_cast<unsigned>(languageId >> 16));
  return CopyOut(name, buffer, size);
}

// =======================================================================================
// Small text helpers

bool IsDashedDigitCode(const WCHAR* text) {
  if (!text) return false;
  // Accepts just the form 123-456-789. A shorter text fails at its terminator, which is neither
  // digit nor dash, so nothing behind it is read.
  for (int i = 0; i < 11; ++i) {
    const WCHAR c = text[i];
    if (i == 3 || i == 7) {
      if (c != u'-') return false;
    } else if (c < u'0' || c > u'9') {
      return false;
    }
  }
  return text[11] == 0;
}

namespace {
std::size_t FromToSplit(const std::u16string& text) {
  if (text.size() <= 6) return std::u16string::npos;
  // The search starts at 1, so the part before ":to:" has at least one character, and the test
  // below asks the same of the part after it. The first match counts: "ab:to:cd:to:ef" splits into
  // "ab" and "cd:to:ef".
  const std::size_t at = text.find(u":to:", 1);
  if (at == std::u16string::npos || at + 4 >= text.size()) return std::u16string::npos;
  return at;
}
}  // namespace

bool SplitFromTo(const WCHAR* text, KxString* from, KxString* to) {
  const std::u16string whole = Str(text);
  const std::size_t at = FromToSplit(whole);
  if (at == std::u16string::npos) {
    // Without a split the whole text is the destination and the source is emptied, so both outputs
    // are defined although the result is false. Either output may be null.
    if (from) from->Free();
    if (to) to->SetWide(whole.c_str());
    return false;
  }
  if (from) from->SetWide(whole.substr(0, at).c_str());
  if (to) to->SetWide(whole.substr(at + 4).c_str());
  return true;
}

bool IsFromToText(const WCHAR* text) { return FromToSplit(Str(text)) != std::u16string::npos; }

std::array<WCHAR, 3> ByteToHex(BYTE value) {
  return {HexDigit(value >> 4), HexDigit(value & 0xF), 0};
}

unsigned HexDigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  // 16 lies outside the range of a digit and means none. Small letters are refused, so callers
  // that accept them must convert first, as PercentDecode does.
  return 16;
}

WCHAR HexDigit(unsigned value) {
  value &= 0xF;
  return static_cast<WCHAR>(value < 10 ? u'0' + value : u'A' + value - 10);
}

// Works by exclusion: apart from '/', each byte below ':' is accepted, space and control bytes
// included, as are digits, letters and '_'. Bytes from 0x80 on pass too, so the parts of a UTF-8
// character are not refused one by one.
bool IsNameCharacter(BYTE c) {
  if (c == '/') return false;
  if (c >= ':' && c <= '@') return false;
  if (c >= '[' && c <= '`') return c == '_';
  if (c >= '{' && c <= 0x7F) return false;
  return true;
}

// =======================================================================================
// Random numbers: the C run-time's generator, whose values have 15 bits (the masks of the
// callers assume so; the system's own rand() has 31).

namespace {
// Each thread has its own state, starting at 1, so seeding affects only the thread that calls it.
// From state 1 the first step gives 2745024, whose bits 16 to 30 make the first number 41.
thread_local std::uint32_t t_randomState = 1;
int NextRandom() {
  t_randomState = t_randomState * 214013u + 2531011u;
  return static_cast<int>((t_randomState >> 16) & 0x7FFF);
}
}  // namespace

void SeedRandomFromTime() { t_randomState = static_cast<std::uint32_t>(std::time(nullptr)); }
int Random15Bits() { return NextRandom() & 0x7FFF; }
int Random4Bits() { return NextRandom() & 0xF; }

// =======================================================================================
// H.264 library, installer address, debug writer

bool KxOpenH264PresentIn(const WCHAR* folder) {
  std::string narrow;
  if (!NarrowPath(folder, &narrow)) return false;
  struct stat st {};
  // stat follows links, so a link to a regular file counts, as is usual for installed libraries. A
  // folder of that name does not.
  return stat((narrow + "/" + kOpenH264LibraryName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsOpenH264Available() {
  // Looked up once: a library that is added or removed while the program runs is noticed only at
  // the next start.
  static const bool available = [] {
    char program[4096];
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    if (n == 0 || n >= sizeof program) return false;
    std::string folder(program, n);
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return false;
    // The separator is cut off, except for a program that lies directly in the root, where the
    // folder must stay "/" and not become empty.
    folder.resize(slash == 0 ? 1 : slash);
    return KxOpenH264PresentIn(Utf16Of(folder).c_str());
  }();
  return available;
}

bool CopyInstallerAddressToClipboard() {
  return KxCurrentDesktop().SetClipboardText(kInstallerAddress);
}

KxDebug::KxDebug(const WCHAR* path, bool keepOpen) : keepOpen_(keepOpen) {
  // A path that is null or not valid UTF-16 leaves path_ empty, and each Write then returns false.
  // The file is not touched before the first Write.
  if (path && !Utf8Of(path, &path_)) path_.clear();
}

KxDebug::~KxDebug() {
  if (stream_) std::fclose(stream_);
}

bool KxDebug::Write(const char* text) {
  if (!text || path_.empty()) return false;
  if (!stream_) {
    // Opens for appending, so that earlier text stays and several writers add to the end. The 'e'
    // closes the file in programs started from this one, which would otherwise inherit it.
    stream_ = std::fopen(path_.c_str(), "ae");
    if (!stream_) {
      SetLastErrorFromErrno(errno);
      return false;
    }
  }
  // Flushing after each text puts it in the file at once, so the last lines are there even if the
  // program ends abruptly.
  const bool ok = std::fputs(text, stream_) >= 0 && std::fflush(stream_) == 0;
  if (!keepOpen_) {
    std::fclose(stream_);
    // The null makes the next Write open the file again and keeps the destructor from closing it
    // twice.
    stream_ = nullptr;
  }
  return ok;
}

bool KxDebug::Write(const WCHAR* text) {
  std::string narrow;
  if (!text || !Utf8Of(text, &narrow)) return false;
  return Write(narrow.c_str());
}

bool KxDebug::Printf(const char* format, ...) {
  if (!format) return false;
  char buffer[4096];
  va_list arguments;
  va_start(arguments, format);
  // Output beyond 4095 characters is cut and still terminated, so a long line loses its end,
  // including a closing line break.
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return Write(buffer);
}
