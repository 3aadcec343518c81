#pragma once
// The computer id behind the control's GenerateRegId: a stable id of this installation for
// a context text, and the placeholder step of the login message texts.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace QRavix {

using AuxTrace = std::function<void(const std::string& line)>;

// The installation id of `context` (UTF-8) as 52 letters of the engine's base-32 text, or
// an empty text when there is none, with the reason on `trace`. Runs the installation
// secret's state machine to rest first. The caller holds the module lock and has the
// engine's modules started.
std::string GenerateCrmId(std::string_view context, const AuxTrace& trace = nullptr);

// Puts argument i (from 1) in for every "{i}" of `text`, left to right without overlap,
// one argument after the other: a pass does not scan what it inserted, later passes do.
std::string ReplaceMessagePlaceholders(std::string text, const std::vector<std::string>& arguments);

// The built-in string table's text of a message id in the current UI language; false when
// it has none.
using UiTextLoader = std::function<bool(std::uint32_t id, std::u16string* text)>;

// The formatted text of a login message (UTF-8): the UI text of `messageId` when it is not
// 0 and the table has one (an empty text included), else `defaultText`; then the
// arguments put in.
std::string FormatLoginMessage(std::uint32_t messageId, const std::string& defaultText,
                               const std::vector<std::string>& arguments,
                               const UiTextLoader& load);

}  // namespace QRavix
