#pragma once
// The status record by which sessions, handlers and the application report progress and
// errors (KxApp::ReportStatus), and the display names of the key exchange's encryption
// choices.

#include <cstdint>

#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

// Usually lives on the reporter's stack. Owns its template and its argument texts.
class KxErrorStatus : public Kx {
 public:
  KxErrorStatus(Kx* source, std::uint32_t code);
  // A non-null text becomes the first argument.
  KxErrorStatus(Kx* source, std::uint32_t code, const char* text);
  KxErrorStatus(Kx* source, std::uint32_t code, const WCHAR* text);
  ~KxErrorStatus() override;

  // Appends a copy (a null text is stored as "?"); false when memory runs out.
  bool AddArg(const WCHAR* text);
  // Converts and appends; false for a null text or when memory runs out.
  bool AddArgText(const char* text);
  // The argument, or "<?>" when the index is out of range.
  const WCHAR* GetArg(std::uint32_t index) const;
  std::uint32_t GetArgCount() const { return argCount_; }

  // The finished text, freed by the caller with std::free; null only when memory runs out.
  // The template is the application's text for (source, code), else the source's own,
  // else "<class> error <code> ". Conversions %s %d %u %x %lu take the arguments in
  // order, each as its text; %% is a percent sign; a conversion without an argument shows
  // "?"; arguments the template does not use follow it, each after a blank. At most 255
  // characters.
  WCHAR* GetText();

  Kx* GetSource() const { return source_; }
  std::uint32_t GetCode() const { return code_; }

 private:
  Kx* source_;
  std::uint32_t code_;
  WCHAR* template_ = nullptr;
  std::uint32_t argCount_ = 0;
  WCHAR** args_ = nullptr;
};

// Where KxErrorStatus::GetText finds the text of a status number: the application's table
// for the source (the application installs it). Unset, the source's own GetStatusText is
// asked.
using KxStatusTextLookup = const WCHAR* (*)(Kx* source, std::uint32_t code);
void KxSetStatusTextLookup(KxStatusTextLookup lookup);

// The name of an encryption choice: 0 "Compatible" ... 7 "Very High"; "Unknown" otherwise.
const char* KxEncryptionTypeName(std::uint32_t type);
