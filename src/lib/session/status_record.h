#pragma once
// The status record with which sessions, handlers, connections and the application report
// progress and errors to the application (KxApp::ReportStatus): who reports, the status
// number, and the texts its format's "%s" take.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

class KxErrorStatus : public Kx {
 public:
  KxErrorStatus(Kx* source, std::uint32_t code);
  // The text, when not null, becomes the first argument.
  KxErrorStatus(Kx* source, std::uint32_t code, const char* text);
  KxErrorStatus(Kx* source, std::uint32_t code, const WCHAR* text);

  // Appends a copy; a null text is stored as "?".
  bool AddArg(const WCHAR* text);
  // 8-bit text in the process code page; false for a null text.
  bool AddArgText(const char* text);
  // The argument, or "<?>" when the index is out of range.
  const WCHAR* GetArg(std::uint32_t index) const;
  std::uint32_t GetArgCount() const { return static_cast<std::uint32_t>(args_.size()); }

  // A new wide text (malloc; the caller frees it): the status number's format, from the
  // application or the source, with the arguments put in. Each "%s", "%d", "%u", "%x" and
  // "%lu" takes the next argument, "?" once they run out, and "%%" gives '%'; arguments
  // left over follow, each after a blank. Without a format: "<class> error <code> ".
  // At most 255 characters. Null only when memory runs out.
  WCHAR* GetText();

  Kx* source = nullptr;
  std::uint32_t code = 0;

 private:
  std::u16string template_;
  bool hasTemplate_ = false;
  std::vector<std::u16string> args_;
};
