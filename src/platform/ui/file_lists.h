#pragma once
// Files handed to other programs: a list of local files on the clipboard, and files
// dragged out of a window.
//
// Other programs on this desktop read file lists as "text/uri-list" (file: URLs, one a
// line ended by CR LF) and, in the file managers, as "x-special/gnome-copied-files"
// ("copy" and the same URLs one a line); plain text carries the paths. Both ways offer
// copies only: nothing here moves or deletes a file, and a drag out reports at most
// DROPEFFECT_COPY whatever the receiver did.
//
// GUI thread only.

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ole_dragdrop.h"

namespace pgr::ui {

// One MIME form of a file list: its type and bytes.
struct FileListMimeItem {
  std::string type;
  std::string bytes;
  bool operator==(const FileListMimeItem&) const = default;
};

// The forms other programs get for the paths (absolute local paths), in this order:
// "text/uri-list", "x-special/gnome-copied-files", "text/plain". Empty for no paths.
PGR_UI_API std::vector<FileListMimeItem> FileListMime(const std::vector<std::u16string>& paths);

// The paths of the clipboard's file list (local file: URLs only, in order); empty when it
// holds none.
PGR_UI_API std::vector<std::u16string> ClipboardFiles();
PGR_UI_API bool ClipboardHasFiles();
// Replaces the clipboard's content by the file list; false for no paths or without an
// application clipboard.
PGR_UI_API bool SetClipboardFiles(const std::vector<std::u16string>& paths);

// Drags the CF_HDROP paths of `data` out of the program from the cursor: on a display as a
// drag the desktop carries to any program (our own windows see it as a drag from outside),
// offscreen as the in-process drag (DoDragDrop). Returns DROPEFFECT_COPY when a receiver
// took the files, else DROPEFFECT_NONE (also for data without paths).
PGR_UI_API DROPEFFECT DragFilesOut(const DataObject& data);

// What runs DragFilesOut's drag: tests put their own in place (empty: the default) and
// get the previous one back. It gets the data and the MIME forms offered to other programs.
using FilesDragRunner =
    std::function<DROPEFFECT(const DataObject& data, const std::vector<FileListMimeItem>& offered)>;
PGR_UI_API FilesDragRunner SetFilesDragRunner(FilesDragRunner runner);

}  // namespace pgr::ui
