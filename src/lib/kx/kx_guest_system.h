#pragma once
// Small system services of the Guest program: the Windows version and edition as display
// text, monitors and work areas, starting programs and the file browser, files and
// folders, unique file names for saved connections, registry values, the single-instance
// test, date and time texts, and a few text helpers. Each is a free function; the only
// state is the cached values named below (version facts, the common configuration
// folder, the H.264 library's presence) and the random generator.
//
// Local paths are POSIX paths in UTF-16: '/' separates folders.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/kx/kx_string.h"
#include "platform/sys/registry.h"
#include "platform/sys/types.h"
#include "platform/sys/version.h"

// The window handle of the window layer (a checked handle that fits a 32-bit field).
struct HWND__;
using HWND = HWND__*;

// ---------------------------------------------------------------------------------------
// Windows version text

// What the version texts are made from. `version` is major * 256 + minor, except that
// 10.0 with a build above 21995 reads as 11.0 (0x0B00): the system reports Windows 11 as
// 10.0, and only the build tells them apart.
struct KxOsVersionFacts {
  bool known = false;     // a version record could be read
  bool extended = false;  // the record had the suite mask and product type
  DWORD platform = 0;
  WORD version = 0;
  DWORD build = 0;
  WORD suiteMask = 0;
  BYTE productType = 0;    // 1 workstation, 2 domain controller, 3 server
  DWORD productTypeEx = 0; // the edition number (GetProductInfo)
  // The registry's ProductOptions\ProductType ("WINNT", "LANMANNT", "SERVERNT"), read
  // only for a record without the extended part.
  std::u16string registryProductType;
};

// The facts of a version record (the 11.0 rule applied).
KxOsVersionFacts KxOsVersionFactsFrom(const OSVERSIONINFOEXW& info, bool extended,
                                      DWORD productTypeEx);
// The edition text of an edition number (most begin with a blank), or null when the
// table has none.
const WCHAR* KxEditionText(DWORD productTypeEx);
// The display texts as pure functions of the facts; they write at most size - 1
// characters and a terminator, and give false (an empty buffer) when no text is made.
bool KxFormatOsDisplayName(const KxOsVersionFacts& facts, WCHAR* buffer, std::size_t size);
bool KxFormatModernOsDisplayName(const KxOsVersionFacts& facts, WCHAR* buffer,
                                 std::size_t size);

// This system's facts, read once per process.
const KxOsVersionFacts& OsQueryEditionInfo();
bool GetOsDisplayName(WCHAR* buffer, std::size_t size);
bool GetModernOsDisplayName(WCHAR* buffer, std::size_t size);

// ---------------------------------------------------------------------------------------
// Monitors and windows

struct KxRect {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// The system-metric numbers asked of the desktop (SM_XVIRTUALSCREEN ... SM_CMONITORS).
inline constexpr int kMetricVirtualLeft = 76;
inline constexpr int kMetricVirtualTop = 77;
inline constexpr int kMetricVirtualWidth = 78;
inline constexpr int kMetricVirtualHeight = 79;
inline constexpr int kMetricMonitorCount = 80;

// What these services need of the window layer. Until the window layer installs its own
// (KxSetDesktop), a null desktop answers: no monitors, every metric 0, and every other
// call fails with ERROR_CALL_NOT_IMPLEMENTED (120).
class KxDesktop {
 public:
  virtual ~KxDesktop() = default;
  // GetSystemMetrics for the numbers above.
  virtual int SystemMetric(int index) = 0;
  virtual bool PrimaryWorkArea(KxRect* area) = 0;
  // The work area of the monitor nearest to the window or rectangle.
  virtual bool WorkAreaNearestWindow(HWND window, KxRect* area) = 0;
  virtual bool WorkAreaNearestRect(const KxRect& rect, KxRect* area) = 0;
  // The scale factor in percent of the monitor nearest to the point; false when the
  // system cannot tell.
  virtual bool ScaleFactorNearestPoint(LONG x, LONG y, UINT* percent) = 0;
  // Into or out of the topmost band, without moving or sizing the window.
  virtual bool SetTopmost(HWND window, bool topmost) = 0;
  virtual bool BringToForeground(HWND window) = 0;
  // A top-level window of the class, also the main window of another instance of this
  // program (reached through the instance channel of platform/sys/single_instance.h).
  virtual HWND FindTopLevelWindow(const WCHAR* className) = 0;
  // Places Unicode text on the clipboard.
  virtual bool SetClipboardText(const WCHAR* text) = 0;
};

// Installs the desktop (null puts the null desktop back); returns the previous one.
KxDesktop* KxSetDesktop(KxDesktop* desktop);
KxDesktop& KxCurrentDesktop();

// 100 when the monitor or its scale factor cannot be had.
UINT GetMonitorScaleFactor(LONG x, LONG y);
// Left and top of the virtual screen, right = left + width, bottom = top + height.
void GetVirtualScreenRect(KxRect* rect);
// With more than one monitor and a window, the work area of the monitor nearest to the
// window; otherwise the primary monitor's.
bool GetWorkAreaForWindow(HWND window, KxRect* area);
// The work area of the monitor nearest to the rectangle, else the primary one's.
bool GetWorkAreaForRect(const KxRect& rect, KxRect* area);
bool HasMultipleMonitors();
// When `on`, the window also comes to the foreground.
bool SetWindowTopmost(HWND window, bool on);

// ---------------------------------------------------------------------------------------
// Programs

// Starts a program from its argument vector (arguments[0] names it), never through a
// shell, with no handles inherited; the process handle, or null with the last error.
HANDLE StartProcess(const std::vector<std::u16string>& arguments);
// Opens the folder (or document) in the desktop's file browser; the user's home folder
// when the path is null or empty. The opener's process handle, or null.
HANDLE OpenExplorer(const WCHAR* path);

// ---------------------------------------------------------------------------------------
// Files and folders. Functions that return bool leave the Windows error set.

bool PathExists(const WCHAR* path, bool* isNotDirectory);
bool IsExistingFile(const WCHAR* path);
bool IsExistingDirectory(const WCHAR* path);
// Cuts the text after the last slash (which stays); false when there is none.
bool CutToDirectory(WCHAR* path);
// Makes the folder and every missing folder above it. True at once when the folder is
// there already (*alreadyExisted set). An existing file in the way fails with
// ERROR_ACCESS_DENIED (5); *error receives the error (0 on success). Out pointers may be
// null.
bool CreateDirectoryPath(const WCHAR* path, bool* alreadyExisted, DWORD* error);
// Deletes every file of the folder and its subfolders whose extension (the text after
// the last dot; given with or without its dot) equals `extension` without regard to
// case, or every file when it is null or empty; subfolders emptied that way go too.
// Links are deleted as files and never followed. False when a file that should go
// stayed or the folder could not be read.
bool DeleteFilesRecursive(const WCHAR* folder, const WCHAR* extension);
// DeleteFilesRecursive, then the folder itself; true when the folder is gone.
bool DeleteFolder(const WCHAR* folder, const WCHAR* extension);
// Moves everything in the source folder into the destination folder, which is made
// when missing: files replace files of the same name, folders merge into folders of the
// same name. Stops at the first entry that cannot be moved (it stays where it was).
bool MoveFolderContents(const WCHAR* source, const WCHAR* destination);
// Moves or renames a file or folder (also to another file system for files). *error
// receives the Windows error, 0 on success; it may be null.
bool MovePath(const WCHAR* source, const WCHAR* destination, DWORD* error);
bool CopyPath(const WCHAR* source, const WCHAR* destination, DWORD* error, bool failIfExists);
// Sets the destination's access and write times to the source's (a creation time cannot
// be set on this system; the destination keeps its own).
bool CopyFileTimes(const WCHAR* source, const WCHAR* destination);
// -1, 0 or 1 as the first file's last write time is earlier, equal or later; -2 when the
// first is missing, 2 when the second is.
int CompareFileTimes(const WCHAR* first, const WCHAR* second);
bool HasSubfolder(const WCHAR* folder);
// The Windows error of deleting the file, 0 on success.
DWORD DeleteFileQuiet(const WCHAR* path);
// The common configuration folder (entry 20 of the folder table), found on the first
// call that can find it and kept; empty while the folder table cannot give it.
const WCHAR* GetCachedFolderPath();

// Copies at most `length` characters of the text (to its end when it is shorter) into
// output, replacing each of  " * / : < > ? \ |  (and '.' unless keepDots) by the
// replacement, or, when the replacement is 0, by '#' and two uppercase hexadecimal digits
// of the character's low byte. The copy stops where the next character or its "#XX" form
// would leave no room for the terminator. Output may be the text itself. Returns the
// length written.
std::size_t MakeValidFileName(const WCHAR* text, std::size_t length, WCHAR* output,
                              std::size_t capacity, WCHAR replacement, bool keepDots);
KxString MakeValidFileNameString(const KxString& text, WCHAR replacement, bool keepDots);
// The first free name of "<folder>/<host>.rzp", "<folder>/<host>_001.rzp" ... "_999"
// into output (MAX_PATH characters); the host name made valid with '_' (dots included),
// "Host" when empty. False with ERROR_FILENAME_EXCED_RANGE when the name would reach
// MAX_PATH, ERROR_FILE_EXISTS when all 1000 are taken.
bool MakeUniqueFileName(const WCHAR* folder, const WCHAR* hostName, WCHAR* output);
// A new empty file "PGR*.tmp" in the temporary folder; its path, or empty on failure.
KxString MakeTempFileNameString();
// Replaces a leading part of the path that is an environment variable's value by
// "%NAME%": the value must be followed in the path by a slash or the path's end, or end
// with a slash itself. Longer values are tried first; of two of equal length WINDIR goes
// before SYSTEMROOT, others keep the environment's order. Names that begin with '=' and
// the shell's records of the current folder (PWD, OLDPWD) are never used.
KxString UnexpandEnvironmentPath(const WCHAR* path);
// The same over a given environment block ("NAME=value" texts, an empty one at the end).
KxString KxUnexpandPath(const WCHAR* path, const WCHAR* environmentBlock);
// Each '%' followed by two hexadecimal digits becomes the byte they give. The bytes are
// read as UTF-8, or, when they are no valid UTF-8, as the "ANSI" code page.
KxString UrlDecodeText(const KxString& text);
// Up to four dot-separated numbers as "%03u.%03u.%03u.%03u" (missing ones 0), so that
// versions sort as text.
KxString PadVersionText(const WCHAR* text);

// ---------------------------------------------------------------------------------------
// Registry. Every open asks for the 64-bit view unless the 32-bit one is asked for, and
// for query access when no other access is asked. The functions set the last error: 87
// for a missing argument, 1287 for a missing root key, else the registry's error.

HKEY RegOpenKeyHelper(HKEY root, const WCHAR* subKey, REGSAM access, bool create);
bool RegWriteString(HKEY root, const WCHAR* subKey, const WCHAR* name, const WCHAR* value);
// Accepts string, expandable-string and multi-string values (a multi-string gives its
// first string); the buffer (size in bytes, at least 2) is emptied first. A value that
// does not fit gives ERROR_MORE_DATA.
bool RegReadString(HKEY root, const WCHAR* subKey, const WCHAR* name, WCHAR* buffer,
                   DWORD sizeBytes, bool view32);
bool RegWriteDword(HKEY root, const WCHAR* subKey, const WCHAR* name, DWORD value);
// Accepts 32-bit values of either byte order; *value is untouched unless one was read.
bool RegReadDword(HKEY root, const WCHAR* subKey, const WCHAR* name, DWORD* value,
                  bool view32);
// Under the current user: opens the key, or makes it.
bool EnsureRegistryKey(const WCHAR* subKey);
// Under the current user: deletes the key with its subkeys; true also when it was not
// there.
bool DeleteRegistryTree(const WCHAR* subKey);
bool SetCloseMultiWindowOnSuccess(const WCHAR* subKey, bool on);
bool GetCloseMultiWindowOnSuccess(const WCHAR* subKey, bool* on);

// ---------------------------------------------------------------------------------------
// Single instance

inline constexpr WCHAR kGuestWindowClass[] = u"PgrGuestClass";
// "Local\Event" followed by the window class.
inline constexpr WCHAR kGuestInstanceName[] = u"Local\\EventPgrGuestClass";

// Takes the instance lock. True when another instance holds it (or the system refuses
// access to it); *instanceEvent is then null. Otherwise *instanceEvent receives the lock,
// which the caller keeps while it runs and closes at exit (with a null out pointer the
// lock is released at once), and the result is false.
bool IsAnotherInstanceRunning(HANDLE* instanceEvent);
// When another instance runs, looks for its main window (class "PgrGuestClass") up to
// 100 times, 200 ms apart; the window, or null. The pauses are the layer's waits, so a GUI
// thread keeps serving. The out pointer is IsAnotherInstanceRunning's.
HWND FindRunningInstanceWindow(HANDLE* instanceEvent);
// Test seam: the number of looks and the pause between them (0, 0 restores 100 and 200).
void KxSetInstancePollForTest(DWORD tries, DWORD pauseMilliseconds);

// ---------------------------------------------------------------------------------------
// Date, time and other texts

// Reads "year-month-day", then 'T' or ',', then hours, minutes and seconds separated by
// ':' or '-', a fraction after '.', and a zone beginning with '+' or '-' (each part after
// the date optional). Years below 60 are 20xx, below 100 19xx. With year and month 0 the
// output is the day number as "%03u, " (a duration); otherwise the date in the user's
// short format. When the time is asked, ", " and the time in the user's format follow the
// date (the day number of a duration) (seconds only when asked), then a blank and the
// zone as given. False, with an empty output, for an empty or unreadable text or a date
// that does not exist.
bool FormatDateTimeText(const WCHAR* text, WCHAR* output, std::size_t size, bool withTime,
                        bool withSeconds);
// The current local time as "2024-05-01T13-45-07" into a buffer of 100 characters.
void FormatNowForFileName(WCHAR* buffer);
// Test seam: the locale whose date and time formats are used (null: the user's).
void KxSetDateTimeLocaleForTest(const char* localeName);
// The language's own name for itself ("Deutsch" for 0x0407); when the id is above 0xFFFF,
// " %04X" with its upper 16 bits follows. False (empty buffer) for a language the table
// does not know.
bool GetLanguageName(DWORD languageId, WCHAR* buffer, std::size_t size);

// Exactly 11 characters: digits, with a hyphen at positions 3 and 7 ("123-456-789").
bool IsDashedDigitCode(const WCHAR* text);
// A text longer than 6 characters holding ":to:" after its first character and before
// its end is split there; otherwise `from` is emptied, the whole text goes to `to` and
// the result is false.
bool SplitFromTo(const WCHAR* text, KxString* from, KxString* to);
bool IsFromToText(const WCHAR* text);
// Two uppercase hexadecimal digits and a terminator.
std::array<WCHAR, 3> ByteToHex(BYTE value);
// 0 to 15 for '0'-'9' and 'A'-'F', 16 for anything else.
unsigned HexDigitValue(WCHAR c);
// '0'-'9', 'A'-'F' for the low four bits.
WCHAR HexDigit(unsigned value);
// False for '/', ':' to '@', '[' to '`' except '_', and '{' to 0x7F; true otherwise.
bool IsNameCharacter(BYTE c);

// The C run-time's random sequence (per thread), whose values are 15 bits wide.
void SeedRandomFromTime();
int Random15Bits();
int Random4Bits();

// The H.264 codec library that the program may find in its own folder.
inline constexpr char kOpenH264LibraryName[] = "libopenh264-2.1.0-linux64.6.so";
// Whether the library lies in the folder.
bool KxOpenH264PresentIn(const WCHAR* folder);
// Whether it lies in the program's folder; looked up once per process.
bool IsOpenH264Available();

// The hosted service's on-demand installer address.
inline constexpr WCHAR kInstallerAddress[] = u"https://www.pelgar.com/ondemand/host";
// Places the address on the clipboard as Unicode text.
bool CopyInstallerAddressToClipboard();

// A debug text writer. Each Write appends to the file: with `keepOpen` the file stays
// open between writes, otherwise it is opened, written, flushed and closed each time.
class KxDebug {
 public:
  explicit KxDebug(const WCHAR* path, bool keepOpen = false);
  ~KxDebug();
  KxDebug(const KxDebug&) = delete;
  KxDebug& operator=(const KxDebug&) = delete;

  bool Write(const char* text);  // UTF-8
  bool Write(const WCHAR* text);
  // Formats into 4096 characters (a longer text is cut) and writes.
  bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::string path_;
  bool keepOpen_;
  std::FILE* stream_ = nullptr;
};
