#pragma once
// The engine's string resources: the English texts that the error table localises from,
// by resource id. The file manager's resource module registers them with its own strings;
// the engine reads them here, so that it needs no window library.

#include <cstdint>
#include <span>
#include <string_view>

struct QfmStringResource {
  std::uint16_t id;
  std::u16string_view text;
};

// Every string of the engine, in id order (English, language 1033).
std::span<const QfmStringResource> QfmStringResources();

// The text of a string resource, or an empty view when the engine has none of that id.
std::u16string_view QfmLoadString(std::uint16_t id);
