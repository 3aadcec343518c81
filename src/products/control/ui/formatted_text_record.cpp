#include "products/control/ui/formatted_text_record.h"

#include <utility>

#include "platform/ui/window.h"
#include "products/control/ui/string_table.h"

namespace QRavix::UI {

FormattedTextRecord::FormattedTextRecord(int controlId, int stringId, Arguments arguments)
    : CControlBase(controlId), stringId_(stringId), arguments_(std::move(arguments)) {}

std::unique_ptr<CControlBase> FormattedTextRecord::Clone(int controlId, const std::vector<int>& ids) const {
  if (ids.empty()) return nullptr;
  return std::make_unique<FormattedTextRecord>(controlId, ids.front(), arguments_);
}

bool FormattedTextRecord::GetTexts(CControlTextSource& source, std::vector<std::u16string>& texts) const {
  std::u16string format;
  if (!source.LoadControlText(static_cast<UINT>(stringId_), format)) return false;
  texts.push_back(FormatMessageArgs(format, arguments_ ? arguments_() : std::vector<std::u16string>()));
  return true;
}

bool FormattedTextRecord::Apply(CControlTextSource& source, HWND window) {
  std::vector<std::u16string> texts;
  if (!GetTexts(source, texts)) return false;
  return SetWindowTextW(window, texts.front().c_str()) != FALSE;
}

std::u16string WithLiteralAmpersands(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    if (c == u'&') out += u'&';
    out += c;
  }
  return out;
}

}  // namespace QRavix::UI
