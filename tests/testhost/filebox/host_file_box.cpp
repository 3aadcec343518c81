#include "host_file_box.h"

#include "lib/base/kx_wire_le.h"

namespace pgr_testhost::filebox {

namespace {

void PutName(Bytes& out, const std::u16string& name) {
  for (std::size_t i = 0; i < kNameUnits; ++i) {
    const char16_t unit = i + 1 < kNameUnits && i < name.size() ? name[i] : u'\0';
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

std::u16string GetName(const Bytes& in, std::size_t at) {
  std::u16string name;
  for (std::size_t i = 0; i < kNameUnits; ++i) {
    const auto unit = static_cast<char16_t>(in[at + 2 * i] | in[at + 2 * i + 1] << 8);
    if (unit == u'\0') break;
    name.push_back(unit);
  }
  return name;
}

bool TwoNames(const FileBoxAction& action) { return action.values[0] == 3; }

}  // namespace

Bytes WriteFileBoxAction(const FileBoxAction& action) {
  Bytes out{kHostFileBoxAction};
  const std::uint32_t length = 4 + 24 + static_cast<std::uint32_t>(kNameUnits * 2 * (TwoNames(action) ? 2 : 1));
  KxAppendLe32(out, length);
  for (std::uint32_t value : action.values) KxAppendLe32(out, value);
  PutName(out, action.name);
  if (TwoNames(action)) PutName(out, action.secondName);
  return out;
}

bool ReadFileBoxAction(const Bytes& bytes, FileBoxAction* action, std::string* why) {
  *action = {};
  if (bytes.size() < 5 || bytes[0] != kHostFileBoxAction) {
    *why = "no command 97";
    return false;
  }
  const std::uint32_t length = KxLoadLe32(bytes.data() + 1);
  if (length != bytes.size() - 1 || length < 4 + 24 + kNameUnits * 2) {
    *why = "length " + std::to_string(length) + " for " + std::to_string(bytes.size()) + " bytes";
    return false;
  }
  for (std::size_t i = 0; i < 6; ++i) action->values[i] = KxLoadLe32(bytes.data() + 5 + 4 * i);
  action->name = GetName(bytes, 29);
  if (TwoNames(*action)) {
    if (length < 4 + 24 + kNameUnits * 4) {
      *why = "action 3 without its second name";
      return false;
    }
    action->secondName = GetName(bytes, 29 + kNameUnits * 2);
  }
  return true;
}

std::u16string ScriptName(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t code = c;
    std::size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (extra > 0) code = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra && i + k < text.size(); ++k) code = code << 6 | (text[i + k] & 0x3F);
    i += extra + 1;
    if (code == U'_') code = U' ';
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

}  // namespace pgr_testhost::filebox
