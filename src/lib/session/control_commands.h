#pragma once
// The remote-control session's display request to the Host (ControlCmd, code 0x08, and its
// longer forms ControlCmdEx, code 0x15) and the palette the Host sends back.

#include <cstddef>
#include <cstdint>

#include "lib/session/session_codec.h"

inline constexpr std::uint8_t kControlCmdCode = 0x08;
inline constexpr std::uint8_t kControlCmdExCode = 0x15;

// The remote-control session's display request, as its control sender fills it. A new
// record is all zeros.
struct ControlCmd {
  std::uint8_t colors = 0;
  std::uint8_t initcompress = 0;
  std::uint8_t compresslevel = 0;
  // 1 grab, 2 graphics hook, 5 X11 hook, 0 none.
  std::uint8_t captureMode = 0;
  std::uint8_t refreshview = 0;
  std::uint8_t enableview = 0;
  std::uint8_t returnpalette = 0;
  std::uint8_t returncursorshape = 0;
  std::uint8_t setviewport = 0;
  std::uint16_t viewportLeft = 0;
  std::uint16_t viewportRight = 0;
  std::uint16_t viewportTop = 0;
  std::uint16_t viewportBottom = 0;
  std::uint16_t maxentX = 0;
  std::uint16_t maxentY = 0;
  std::uint8_t validopt = 0;
  std::uint32_t opt = 0;
  std::uint8_t returnmouse = 0;
  std::uint8_t resetview = 0;
  std::uint8_t stretch = 0;
  std::uint16_t stretchWidth = 0;
  std::uint16_t stretchHeight = 0;
  std::uint8_t dibChangeEx = 0;
  std::uint8_t options[6] = {};
  // The display selection: 1 a rectangle, 2 a single value, other none.
  std::uint32_t selectionKind = 0;
  std::uint32_t value1 = 0;
  std::uint32_t value2 = 0;
  std::uint32_t value3 = 0;
  std::uint32_t value4 = 0;
  std::uint32_t value5 = 0;
  std::uint8_t hasSelection = 0;
  std::uint8_t jpegRequested = 0;
  std::uint8_t jpegLevel = 0;
};

// The record sizes of formats 0 to 3: ControlCmd, then ControlCmdEx in its full, short and
// middle forms.
inline constexpr std::uint16_t kControlCmdSizes[4] = {22, 67, 35, 43};

// The selection kind that travels in format 1 for a record (0 when it has none).
std::uint16_t ControlCmdWireSelectionKind(const ControlCmd& cmd);

// Writes format 0 (ControlCmd) or 1 to 3 (ControlCmdEx). Another format is refused.
CmdWriteResult WriteControlCmd(std::uint8_t* dest, std::uint16_t capacity, const ControlCmd& cmd, int format,
                               CodecLog* log = nullptr, CodecErrorHandler handler = {});

// A palette the Host sent: points into the received bytes.
struct DibPalette {
  const std::uint8_t* bytes = nullptr;
  std::uint16_t length = 0;
};

// A 16-bit length n and n palette bytes, from the reader's position; answers the bytes
// parsed from the reader's start, or 0.
std::uint16_t DibPaletteCmd(BinaryReader& reader, DibPalette* out);
// The same over received bytes that start at the length field.
std::uint16_t ReadDibPaletteCmd(const std::uint8_t* data, std::size_t length, DibPalette* out,
                                CodecLog* log = nullptr);
