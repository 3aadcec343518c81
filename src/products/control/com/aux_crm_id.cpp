// The computer id and the login message placeholders.

#include "products/control/com/aux_crm_id.h"

#include <cstdio>

#include "lib/base/kx_base32.h"
#include "lib/base/kx_install_id.h"
#include "platform/sys/codepage.h"

namespace QRavix {
namespace {

// The state machine comes to rest in a few steps; a machine that never does must not
// hold the caller for ever.
constexpr unsigned kMaxSteps = 0xFFFF;

void Trace(const AuxTrace& trace, const char* format, unsigned short a, unsigned short b = 0) {
  if (!trace) return;
  char line[128];
  std::snprintf(line, sizeof line, format, a, b);
  trace(line);
}

}  // namespace

std::string GenerateCrmId(std::string_view context, const AuxTrace& trace) {
  WORD status = 0;
  unsigned steps = 0;
  while (status == 0 && steps < kMaxSteps) {
    status = KxInstallIdStep();
    ++steps;
  }
  if (status != kKxInstallAtRest) {
    Trace(trace, "WebRavix: crmid step failed %hu after %hu steps", status,
          static_cast<unsigned short>(steps));
    return {};
  }
  const std::string text(context);
  BYTE id[32] = {};
  const WORD tagged = KxInstallTag(id, text.c_str());
  if (tagged != 0) {
    Trace(trace, "WebRavix: crm id generation failed %hu", tagged);
    return {};
  }
  char letters[KxBase32TextLength(sizeof id) + 1] = {};
  KxBase32Encode(letters, id, sizeof id);
  return letters;
}

std::string ReplaceMessagePlaceholders(std::string text,
                                       const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string placeholder = "{" + std::to_string(i + 1) + "}";
    const std::string& argument = arguments[i];
    std::string::size_type at = text.find(placeholder);
    while (at != std::string::npos) {
      text.replace(at, placeholder.size(), argument);
      at = text.find(placeholder, at + argument.size());
    }
  }
  return text;
}

std::string FormatLoginMessage(std::uint32_t messageId, const std::string& defaultText,
                               const std::vector<std::string>& arguments,
                               const UiTextLoader& load) {
  std::string work = defaultText;
  std::u16string text;
  if (messageId != 0 && load && load(messageId, &text)) {
    work = pgr::sys::Utf16ToUtf8String(text);
  }
  return ReplaceMessagePlaceholders(std::move(work), arguments);
}

}  // namespace QRavix
