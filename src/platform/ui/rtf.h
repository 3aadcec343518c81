#pragma once
// The rich text that travels to and from Hosts: a reader and a writer for the part of RTF
// a Windows rich edit control writes for plain formatted text (bold, italic, underline,
// colours, fonts, font sizes, paragraphs). Pictures, tables, lists and paragraph layout
// are not carried; the reader skips them.
//
// Qt-free header: QTextDocument is only declared, so engine code may pass documents
// through without Qt's headers.

#include <string>

#include "platform/ui/ui_types.h"

class QTextDocument;

namespace pgr::ui {

// Replaces `doc`'s content by the text and character formats of `rtf`. Every fragment it
// creates carries a complete format: font family (the face name as written, unsubstituted),
// point size, bold, italic, underline and a foreground colour unless the text is in the
// automatic colour. The final \par closes the last paragraph, as a rich edit writes it,
// so "Hello\par" is one paragraph. Malformed input (unbalanced braces, a truncated \'h,
// a number that does not fit 32 bits, groups nested deeper than 100) answers false with
// a message in *error (when given) and leaves `doc` empty; it never crashes.
PGR_UI_API bool ReadRtf(const std::string& rtf, QTextDocument* doc, std::string* error);

// 7-bit ASCII RTF in the shape a rich edit writes, that ReadRtf reads back to an equal
// document. Text in the ANSI code page (GetACP(), written as \ansicpg) goes as \'hh,
// anything else as \uN with a '?' fallback (\uc1). A fragment without a family or size
// gets the document's default family and 12 points.
PGR_UI_API std::string WriteRtf(const QTextDocument& doc);

}  // namespace pgr::ui
