#pragma once
// Looks for credentials where they must never be: the Guest's trace log, the texts of its
// events and the raw bytes of a line. A secret can leak in more than its plain form, so
// each one is searched as written, in UTF-16 (both byte orders), in hexadecimal (either
// case, also as the trace's hex dumps print it, with blanks, dashes and line breaks
// between the bytes), in Base64 (at each of the three alignments a secret can have inside
// a longer encoded block) and XOR-ed with the session's login mask at every one of its
// rotations (a masked stretch may start the secret at any mask index), itself as written,
// in hexadecimal and in Base64. The login mask itself is a canary: once set, it is
// searched plain, in hexadecimal and in Base64.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pgr::e2e {

struct SecretFinding {
  std::string secret;  // the secret's name, never its value
  std::string form;    // "plain", "utf16le", "hex", "base64", "masked@5 hex" and so on
  std::string where;   // what was searched
  std::size_t offset = 0;
};

class SecretScanner {
 public:
  // The shortest secret the scanner takes: a shorter one would be found by chance in a
  // few kilobytes of trace text or line noise.
  static constexpr std::size_t kMinimumLength = 6;

  // A secret by name (reports name it, never its value). False for one shorter than
  // kMinimumLength, which is not added.
  bool Add(const std::string& name, std::string_view value);
  // The session's login mask: secrets are also searched XOR-ed with it, and the mask
  // itself counts as a secret ("login mask"). An empty mask clears it.
  void SetMask(const std::uint8_t* mask, std::size_t length);
  void SetMask(const std::vector<std::uint8_t>& mask) { SetMask(mask.data(), mask.size()); }
  // Whether the mask is searched as a secret of its own (on by default). The mask travels
  // in the clear on a line that does not encrypt, so such a line's scan turns it off.
  void SetMaskIsSecret(bool on);

  // Every form of every secret in `data`, and in the text with the dump separators taken
  // out for the hexadecimal forms.
  std::vector<SecretFinding> Scan(std::string_view where, const void* data, std::size_t size) const;
  std::vector<SecretFinding> ScanText(std::string_view where, std::string_view text) const {
    return Scan(where, text.data(), text.size());
  }
  std::vector<SecretFinding> ScanWide(std::string_view where, std::u16string_view text) const;

  std::size_t size() const { return needles_.size(); }

 private:
  struct Needle {
    std::string secret;
    std::string form;
    std::string bytes;
    bool hexOnly;  // searched in the text with the separators taken out
  };
  void Rebuild();
  void AddForms(const std::string& name, const std::string& value, const std::string& prefix, bool allForms);

  std::vector<std::pair<std::string, std::string>> secrets_;
  std::vector<std::uint8_t> mask_;
  bool maskIsSecret_ = true;
  std::vector<Needle> needles_;
};

// One line per finding, for a failure message.
std::string Describe(const std::vector<SecretFinding>& findings);

// The encodings the scanner searches, for tests that plant a leak on purpose.
std::string HexOf(std::string_view bytes, bool upper);
std::string Base64Of(std::string_view bytes);
std::string Utf16LeOf(std::string_view bytes);
std::string MaskedOf(std::string_view bytes, const std::vector<std::uint8_t>& mask, std::size_t start);

}  // namespace pgr::e2e
