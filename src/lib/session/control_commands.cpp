#include "lib/session/control_commands.h"

std::uint16_t ControlCmdWireSelectionKind(const ControlCmd& cmd) {
  if (!cmd.hasSelection) return 0;
  switch (cmd.selectionKind) {
    case 0: return 3;
    case 1: return 1;
    case 2: return 2;
    default: return 0;
  }
}

CmdWriteResult WriteControlCmd(std::uint8_t* dest, std::uint16_t capacity, const ControlCmd& cmd, int format,
                               CodecLog* log, CodecErrorHandler handler) {
  CodecLog& out = log ? *log : NullCodecLog();
  const char* name = format == 0 ? "ControlCmd" : "ControlCmdEx";
  if (format < 0 || format > 3) {
    out.Log("%s: invalid format %d", name, format);
    return {0, dest, capacity};
  }
  const std::uint16_t size = kControlCmdSizes[format];
  const std::uint16_t room = dest ? capacity : 0;
  if (room < size) {
    out.Log("%s: dest buffer is too small: %d, expected: %d", name, room, size);
    return {0, dest, capacity};
  }
  BinaryWriter w(dest, capacity, log, handler);
  w.Put8(format == 0 ? kControlCmdCode : kControlCmdExCode);
  for (std::uint8_t b : {cmd.colors, cmd.initcompress, cmd.compresslevel, cmd.captureMode, cmd.refreshview,
                         cmd.enableview, cmd.returnpalette, cmd.returncursorshape, cmd.setviewport})
    w.Put8(b);
  for (std::uint16_t v :
       {cmd.viewportLeft, cmd.viewportRight, cmd.viewportTop, cmd.viewportBottom, cmd.maxentX, cmd.maxentY})
    w.Put16(v);
  if (format != 0) {
    w.Put16(static_cast<std::uint16_t>(size - 1));
    w.Put8(cmd.validopt);
    w.Put16(static_cast<std::uint16_t>(cmd.opt));
    w.Put8(cmd.returnmouse);
    w.Put8(cmd.resetview);
    w.Put8(cmd.stretch);
    w.Put16(cmd.stretchWidth);
    w.Put16(cmd.stretchHeight);
    w.Put8(cmd.dibChangeEx);
    if (format == 1 || format == 3) {
      w.PutBytes(cmd.options, sizeof cmd.options);
      w.Put16(static_cast<std::uint16_t>(cmd.opt >> 16));
    }
    if (format == 1) {
      const std::uint16_t kind = ControlCmdWireSelectionKind(cmd);
      std::uint32_t values[4] = {};
      if (kind == 1) {
        // The session keeps the rectangle so that it leaves in the order it was obtained.
        values[0] = cmd.value2;
        values[1] = cmd.value1;
        values[2] = cmd.value3;
        values[3] = cmd.value4;
      } else if (kind == 2) {
        values[0] = cmd.value5;
      }
      w.Put16(kind);
      w.PutZeros(4);
      for (std::uint32_t v : values) w.Put32(v);
      w.Put8(cmd.jpegRequested);
      w.Put8(cmd.jpegLevel);
    }
  }
  return {static_cast<std::uint16_t>(w.Failed() ? 0 : w.Position()), dest, capacity};
}

std::uint16_t DibPaletteCmd(BinaryReader& r, DibPalette* out) {
  *out = {};
  std::uint16_t n = 0;
  if (!r.Read16(&n)) return 0;
  if (r.Left() < n) {
    r.Logger().Log("DibPaletteCmd: not enough space to read data: %d, needs: %d", r.Left(), n);
    return 0;
  }
  out->bytes = r.Current();
  out->length = n;
  r.Skip(n);
  return r.Position();
}

std::uint16_t ReadDibPaletteCmd(const std::uint8_t* data, std::size_t length, DibPalette* out, CodecLog* log) {
  BinaryReader r(data, length, log);
  return DibPaletteCmd(r, out);
}
