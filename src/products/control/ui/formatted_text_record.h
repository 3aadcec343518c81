#pragma once
// A text record whose string is a format filled in each time the texts are applied: the
// arguments are asked for then, so that a text naming the Host follows the connection
// where the Host can change, and stays as given where it cannot.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/layout/control_records.h"

namespace QRavix::UI {

class FormattedTextRecord final : public CControlBase {
 public:
  using Arguments = std::function<std::vector<std::u16string>()>;

  FormattedTextRecord(int controlId, int stringId, Arguments arguments);

  std::unique_ptr<CControlBase> Clone(int controlId, const std::vector<int>& ids) const override;
  bool GetTexts(CControlTextSource& source, std::vector<std::u16string>& texts) const override;
  bool Apply(CControlTextSource& source, HWND window) override;

 private:
  int stringId_;
  Arguments arguments_;
};

// Group boxes and labels paint "&" as a mnemonic prefix: a name from the Host or the
// container goes in with each ampersand doubled, so that it shows as it came.
std::u16string WithLiteralAmpersands(std::u16string_view text);

}  // namespace QRavix::UI
