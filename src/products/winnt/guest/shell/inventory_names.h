#pragma once
// Where stored inventories live and how their files are named.
//
// Every Host whose inventory was collected has one current file in the inventory folder,
// "<safe Host name>.xml", and a history folder beside it, "_<safe Host name>.HIS/", that
// holds one "<safe Host name>_<date text>.xml" per collection. The safe Host name is the
// Host name with each of  " * / : < > ? \ |  replaced by '_' (dots kept); the date text is
// the inventory's generation date with the same characters replaced by '-'. Neither can
// name a file outside its folder: a separator never survives, and "." or ".." only ever
// become part of a longer name.
//
// Local paths are POSIX paths in UTF-16; folder texts end with '/'.

#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/types.h"

// String ids of the inventory tree's messages.
inline constexpr UINT kIdsFailedDeletingInventory = 20022;  // "Failed deleting inventory: %s"
inline constexpr UINT kIdsInventoryErrorCaption = 20370;    // "Error"

// The longest generation date that is read, and the longest date text made of the clock.
inline constexpr std::size_t kInventoryDateTextMax = 100;
// The longest Host name that is read from an inventory or a connection.
inline constexpr std::size_t kInventoryHostNameMax = 256;

std::u16string MakeSafeHostName(std::u16string_view hostName);

// The date text of a history entry: the generation date made safe, or, for an empty one,
// the current local date and time as "yyyy-MM-ddTHH-mm-ss" (which the caller then also
// stores as the inventory's generation date).
std::u16string MakeInventoryDateText(std::u16string_view generationDate);

struct InventoryPaths {
  std::u16string currentFile;    // folder + safe name + ".xml"
  std::u16string historyFolder;  // folder + "_" + safe name + ".HIS/"
  std::u16string historyEntry;   // history folder + safe name + "_" + date text + ".xml"
};

// The three paths of a Host's inventory. False, with the error set, when the Host name is
// empty (ERROR_INVALID_NAME: the files would be the hidden ".xml" and "_.HIS" every
// nameless Host shares) or a name would exceed what a folder entry can hold
// (ERROR_FILENAME_EXCED_RANGE), so that storing fails before any file is written.
bool MakeInventoryPaths(std::u16string_view inventoryFolder, std::u16string_view hostName,
                        std::u16string_view dateText, InventoryPaths* paths);

// The history folder of an inventory file (current or history entry alike): its folder,
// "_", its name without extension, ".HIS/".
std::u16string HistoryFolderOfFile(std::u16string_view inventoryFile);

// The text a history entry shows: its file name without extension; a name of more than 18
// characters ends in a date text, and its last 19 characters are shown as a date and time
// in the user's format (at most 50 characters). A tail that is no date leaves the name.
std::u16string HistoryDisplayText(std::u16string_view fileName);

// The names (not paths) of the regular files of the folder whose extension is ".xml" in
// any case, sorted; empty when the folder is missing or unreadable. A link is listed as
// an entry of its own (deleting it deletes the link, never what it points at).
std::vector<std::u16string> ListInventoryFiles(std::u16string_view folder);

// Deletes an inventory file. 0 when the file is gone afterwards (also when it was not
// there); else the Windows error, and the file is still there: its tree item and record
// must then stay too, and the failure is told with kIdsFailedDeletingInventory.
DWORD DeleteInventoryFile(std::u16string_view path);

// Deletes every ".xml" file of a history folder. The names of the ".xml" entries that
// are still there (files that could not be deleted, folders of such a name), sorted; a
// missing folder has nothing to delete.
std::vector<std::u16string> DeleteHistoryFiles(std::u16string_view historyFolder);
