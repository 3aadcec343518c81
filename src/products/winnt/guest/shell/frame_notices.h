#pragma once
// The texts of the main frame's notices and error boxes: which string a notice shows with
// which caption and inserts, and which explanation a Windows error gets below its text.

#include <string>
#include <string_view>

#include "platform/sys/types.h"

// "Error", "Warning", "Information", "Encryption Details".
inline constexpr UINT kIdsNoticeCaptionFirst = 20370;
inline constexpr UINT kIdsNoticeTextBase = 22000;

// The notice's text id: 22000 + 100 × kind + sub-code.
UINT FrameNoticeTextId(WORD kind, LONG subCode);
// The caption's string id: 20370 + (index & 3).
UINT FrameNoticeCaptionId(WORD captionIndex);

// The string id that explains a Windows error under an error text, 0 for one without.
UINT WindowsErrorExplanationId(DWORD error);

// A notice's text with its inserts: with a text, %1 is the text and %2 the number when it
// is not 0, else the second text when it is not empty; without a text, %1 is the number
// when it is not 0; otherwise the pattern stays as it is. Inserts may carry a printf form
// between exclamation marks ("%1!d!"), which is skipped; "%%" is a percent sign, "%n" a
// line break. An insert with nothing to put in is dropped.
std::u16string FormatFrameNotice(std::u16string_view pattern, std::u16string_view text, LONG number,
                                 std::u16string_view secondText);
