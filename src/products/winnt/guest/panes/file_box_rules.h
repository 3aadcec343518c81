#pragma once
// What the file box decides without a window: which row commands a row's state keeps,
// the file name a Host's path gives in the box, the box's local folder, the Host-side box
// prefix by Host version and the progress of a transfer report.
//
// Paths that go to the Host keep '\'; local paths use '/'. A name the Host sends is only
// ever a single name inside the box folder: its last part after '\' or '/' is taken, and
// ".", "..", an empty name or one with control characters is refused, so that no Host
// path reaches outside the box. Nothing in a name is expanded.

#include <vector>

#include "platform/sys/types.h"
#include "platform/ui/afx_string.h"

namespace file_box {

// Row commands.
inline constexpr UINT kCmdDownload = 30112;
inline constexpr UINT kCmdShowInFolder = 30113;
inline constexpr UINT kCmdSaveAs = 30114;
inline constexpr UINT kCmdOpen = 30115;
inline constexpr UINT kCmdClear = 30116;
inline constexpr UINT kCmdClearAll = 30117;
inline constexpr UINT kCmdDelete = 30118;

// The result code of a Host name the box refuses (ERROR_INVALID_NAME).
inline constexpr int kRefusedNameError = 123;

// The commands of menu 170 that a row in this state keeps, in menu order.
std::vector<UINT> KeptCommands(bool outgoing, bool complete, bool hasError);

// The part of `path` after its last '\' or '/'.
CString LastPart(const CString& path);
// The box name of a Host's path (its last part); false when that is empty, ".", ".." or
// holds a control character or half a surrogate pair.
bool HostFileName(const CString& hostPath, CString* name);

// The Guest's box folder: the PgrFileBox variable the engine exports (without a trailing
// '/'), else "PgrFileBox" in the temporary folder.
CString LocalBoxFolder();
// The local path of a box name: the folder (the box folder unless given), '/', the name.
CString LocalBoxPath(const CString& name, const CString& folder = CString());

// Host versions are four 16-bit fields, major first, compared as one number; from this
// version on a Host keeps a file box folder of its own.
inline constexpr ULONGLONG kMinFileBoxHostVersion = 0x000C000000000000ULL;  // 12.0.0.0
// "%PgrFileBox%\" from the minimum version on, "%TEMP%\" below it.
CString HostBoxPrefix(ULONGLONG hostVersion);
// Where the engine puts what such a Host sends: the box folder, or for an older Host (whose
// files go to "%TEMP%\") the temporary folder, without a trailing '/'.
CString LocalFolderFor(ULONGLONG hostVersion);

// Percent done of a report: 100 for size 0, else (size - remaining) * 100 / size, kept
// within 0..100 whatever the Host reports.
int TransferProgress(ULONGLONG size, ULONGLONG remaining);

// Replaces every '/' by '\' in place; the count replaced.
int ReplaceSlashes(CString& text);

// Takes the execute bits off a received file, or off every file below a received folder
// (folders keep theirs, so they can still be entered).
void StripExecuteBits(const CString& path);

}  // namespace file_box
