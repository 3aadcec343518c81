#include "secret_scan.h"

#include <cstring>
#include <unordered_map>

namespace pgr::e2e {
namespace {

// Needles are indexed by their first bytes, so one pass over the haystack finds every
// form of every secret however many there are.
constexpr std::size_t kKey = 4;

std::uint32_t KeyAt(const std::uint8_t* p) {
  std::uint32_t k;
  std::memcpy(&k, p, sizeof k);
  return k;
}

bool IsDumpSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-'; }

}  // namespace

std::string HexOf(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Base64Of(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Utf16LeOf(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string MaskedOf(std::string_view bytes, const std::vector<std::uint8_t>& mask, std::size_t start) {
  std::string out(bytes);
  if (mask.empty()) return out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ mask[(start + i) % mask.size()]);
  return out;
}

bool SecretScanner::Add(const std::string& name, std::string_view value) {
  if (value.size() < kMinimumLength) return false;
  secrets_.emplace_back(name, std::string(value));
  Rebuild();
  return true;
}

void SecretScanner::SetMask(const std::uint8_t* mask, std::size_t length) {
  mask_.assign(mask, mask + length);
  Rebuild();
}

void SecretScanner::SetMaskIsSecret(bool on) {
  maskIsSecret_ = on;
  Rebuild();
}

void SecretScanner::AddForms(const std::string& name, const std::string& value, const std::string& prefix,
                             bool allForms) {
  auto add = [&](const std::string& form, std::string bytes, bool hexOnly) {
    if (bytes.size() >= kKey) needles_.push_back({name, prefix + form, std::move(bytes), hexOnly});
  };
  add("plain", value, false);
  add("hex", HexOf(value, true), true);
  add("hex lower", HexOf(value, false), true);
  // Inside a longer Base64 block the secret starts at one of three places in a group of
  // three bytes; only the characters that its own bytes decide are searched.
  for (std::size_t lead = 0; lead < 3; ++lead) {
    const std::string encoded = Base64Of(std::string(lead, '\0') + value);
    const std::size_t groups = (lead + value.size()) / 3;
    const std::size_t skip = lead == 0 ? 0 : lead + 1;
    if (groups * 4 > skip) add("base64/" + std::to_string(lead), encoded.substr(skip, groups * 4 - skip), false);
  }
  if (!allForms) return;
  const std::string wide = Utf16LeOf(value);
  add("utf16le", wide, false);
  add("utf16be", wide.substr(0, wide.size() - 1).insert(0, 1, '\0'), false);
  add("utf16le hex", HexOf(wide, true), true);
  for (std::size_t lead = 0; lead < 3; ++lead) {
    const std::string encoded = Base64Of(std::string(lead, '\0') + wide);
    const std::size_t groups = (lead + wide.size()) / 3;
    const std::size_t skip = lead == 0 ? 0 : lead + 1;
    if (groups * 4 > skip) add("utf16le base64/" + std::to_string(lead), encoded.substr(skip, groups * 4 - skip), false);
  }
}

void SecretScanner::Rebuild() {
  needles_.clear();
  for (const auto& [name, value] : secrets_) {
    AddForms(name, value, "", true);
    for (std::size_t start = 0; start < mask_.size(); ++start) {
      const std::string masked = MaskedOf(value, mask_, start);
      // A mask of zeros (a Host may send one) leaves the secret as it is: nothing new.
      if (masked != value) AddForms(name, masked, "masked@" + std::to_string(start) + " ", false);
    }
  }
  bool anyMaskByte = false;
  for (std::uint8_t b : mask_) anyMaskByte |= b != 0;
  if (maskIsSecret_ && anyMaskByte && mask_.size() >= kMinimumLength) {
    AddForms("login mask", std::string(mask_.begin(), mask_.end()), "", false);
  }
}

std::vector<SecretFinding> SecretScanner::Scan(std::string_view where, const void* data, std::size_t size) const {
  std::vector<SecretFinding> found;
  std::unordered_multimap<std::uint32_t, const Needle*> plain, hex;
  for (const Needle& n : needles_) {
    (n.hexOnly ? hex : plain).emplace(KeyAt(reinterpret_cast<const std::uint8_t*>(n.bytes.data())), &n);
  }
  auto search = [&](const std::uint8_t* hay, std::size_t length, const std::unordered_multimap<std::uint32_t, const Needle*>& index,
                    const std::vector<std::size_t>* offsets) {
    // One finding per needle is enough to name the leak.
    std::unordered_map<const Needle*, bool> seen;
    for (std::size_t i = 0; i + kKey <= length; ++i) {
      auto range = index.equal_range(KeyAt(hay + i));
      for (auto it = range.first; it != range.second; ++it) {
        const Needle* n = it->second;
        if (seen.count(n) || i + n->bytes.size() > length) continue;
        if (std::memcmp(hay + i, n->bytes.data(), n->bytes.size()) != 0) continue;
        seen[n] = true;
        found.push_back({n->secret, n->form, std::string(where), offsets ? (*offsets)[i] : i});
      }
    }
  };
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  search(bytes, size, plain, nullptr);
  // The trace's hex dumps put blanks, dashes and line breaks between the bytes.
  std::string squeezed;
  std::vector<std::size_t> offsets;
  squeezed.reserve(size);
  offsets.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (IsDumpSeparator(c)) continue;
    squeezed += c;
    offsets.push_back(i);
  }
  search(reinterpret_cast<const std::uint8_t*>(squeezed.data()), squeezed.size(), hex, &offsets);
  return found;
}

std::vector<SecretFinding> SecretScanner::ScanWide(std::string_view where, std::u16string_view text) const {
  // The wide text as its bytes (a UTF-16 secret), and narrowed (an 8-bit one written wide).
  std::vector<SecretFinding> found = Scan(where, text.data(), text.size() * sizeof(char16_t));
  std::string narrow;
  for (char16_t c : text) narrow += c < 0x100 ? static_cast<char>(c) : '?';
  for (SecretFinding& f : Scan(where, narrow.data(), narrow.size())) found.push_back(std::move(f));
  return found;
}

std::string Describe(const std::vector<SecretFinding>& findings) {
  std::string out;
  for (const SecretFinding& f : findings) {
    out += f.secret + " (" + f.form + ") in " + f.where + " at " + std::to_string(f.offset) + "\n";
  }
  return out;
}

}  // namespace pgr::e2e
