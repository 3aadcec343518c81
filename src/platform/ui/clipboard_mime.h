#pragma once
// The local clipboard in Windows clipboard formats, over QClipboard, through one table:
//
//   1 (CF_TEXT), 7 (CF_OEMTEXT), 13 (CF_UNICODETEXT)  text/plain (the ANSI code page, the
//                                                     OEM code page, UTF-16LE; each ends
//                                                     with its terminator)
//   8 (CF_DIB)                                        image/bmp (a BMP file is the DIB
//                                                     behind a 14-byte file header)
//   6 (CF_TIFF)                                       image/tiff
//   12 (CF_WAVE)                                      audio/wav
//   "HTML Format"                                     text/html (behind the format's
//                                                     offset header)
//   "Rich Text Format"                                text/rtf
//
// Nothing else passes: a format outside the table (a file list above all, which would
// turn a paste into file operations) is left out and named to the caller.
//
// The conversions run on any thread; the clipboard itself only on the GUI thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/clipboard_formats.h"
#include "platform/ui/ui_types.h"

class QMimeData;

namespace pgr::ui {

// One clipboard format: a standard format's number, or a registered format's name (its
// number then 0), and its bytes as the Windows clipboard holds them.
struct ClipboardItem {
  UINT format = 0;
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ClipboardItem&) const = default;
};

inline constexpr char kHtmlFormatName[] = "HTML Format";
inline constexpr char kRtfFormatName[] = "Rich Text Format";

// The MIME type of a format in the table (registered names compare without case); empty
// for any other.
PGR_UI_API std::string ClipboardMimeType(UINT format, const std::string& name);

// The items as MIME data, in their order; the text formats give one text/plain, from the
// first of them. Items outside the table are left out, their names (or numbers) added to
// *dropped when given.
PGR_UI_API std::unique_ptr<QMimeData> MimeDataOfClipboardItems(const std::vector<ClipboardItem>& items,
                                                               std::vector<std::string>* dropped);
// The table's formats the MIME data holds, in its order; text as UTF-16 where text/plain
// stands, and in the ANSI code page as the last item (as Windows makes CF_TEXT from
// Unicode text); a picture without image/bmp as a DIB.
PGR_UI_API std::vector<ClipboardItem> ClipboardItemsOfMimeData(const QMimeData& data);

// "HTML Format" bytes for an HTML text and back (the text between StartHTML and EndHTML;
// empty when the header does not hold).
PGR_UI_API std::string HtmlFormatOfHtml(const std::string& html);
PGR_UI_API std::string HtmlOfHtmlFormat(const std::string& format);

// GUI thread: the application's clipboard read as items, or replaced by them (an empty
// list empties it). False without an application clipboard.
PGR_UI_API bool ReadClipboardItems(std::vector<ClipboardItem>* items);
PGR_UI_API bool WriteClipboardItems(const std::vector<ClipboardItem>& items,
                                    std::vector<std::string>* dropped);

}  // namespace pgr::ui

// The clipboard viewer chain (GUI thread): the window joins at the head and gets
// WM_DRAWCLIPBOARD whenever the clipboard changes; it passes the message on to the window
// it was given back. Leaving sends WM_CHANGECBCHAIN (leaving window, its next) to the head.
PGR_UI_API HWND SetClipboardViewer(HWND window);
PGR_UI_API BOOL ChangeClipboardChain(HWND remove, HWND next);
