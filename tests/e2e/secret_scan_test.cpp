// The secret scanner that the end-to-end tests trust to find a leaked credential: every
// form it claims to search is planted into generated noise and must be found under the
// right name, while noise without a secret gives nothing. The trace's own hex dump writer
// plants the dump forms, so a change to the dump layout shows here first.

#include "secret_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "trace_capture.h"

namespace pgr::e2e {
namespace {

std::string Noise(std::mt19937& random, std::size_t length, bool binary) {
  std::string out(length, '\0');
  for (char& c : out) {
    c = binary ? static_cast<char>(random() & 0xFF) : static_cast<char>(' ' + random() % 95);
  }
  return out;
}

std::vector<std::uint8_t> RandomMask(std::mt19937& random) {
  std::vector<std::uint8_t> mask(34);
  for (auto& b : mask) b = static_cast<std::uint8_t>(random() | 1);  // never zero: masked differs from plain
  return mask;
}

std::string RandomSecret(std::mt19937& random) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#%&*+-";
  std::string s(8 + random() % 17, ' ');
  for (char& c : s) c = kChars[random() % (sizeof kChars - 1)];
  return s;
}

// A hex dump as a reader of the trace would see it: pairs of bytes, blanks and dashes
// between them, a line break every sixteen bytes.
std::string DumpLike(const std::string& bytes) {
  std::string hex = HexOf(bytes, true), out;
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    out += hex.substr(i, 4);
    out += (i / 4) % 8 == 7 ? '\n' : ((i / 4) % 8 == 3 ? '-' : ' ');
  }
  return out;
}

struct Planting {
  const char* form;
  // The text planted for the secret, given its mask and the mask index it starts at.
  std::string (*plant)(const std::string& secret, const std::vector<std::uint8_t>& mask, std::size_t start,
                       std::mt19937& random);
  bool binary;  // planted in binary noise (a line) rather than text (a trace)
};

const Planting kPlantings[] = {
    {"plain", [](const std::string& s, const auto&, std::size_t, auto&) { return s; }, false},
    {"utf16le", [](const std::string& s, const auto&, std::size_t, auto&) { return Utf16LeOf(s); }, true},
    {"utf16be",
     [](const std::string& s, const auto&, std::size_t, auto&) {
       std::string w;
       for (char c : s) w += std::string{'\0', c};
       return w;
     },
     true},
    {"hex", [](const std::string& s, const auto&, std::size_t, auto&) { return HexOf(s, true); }, false},
    {"hex lower", [](const std::string& s, const auto&, std::size_t, auto&) { return HexOf(s, false); }, false},
    {"hex dump", [](const std::string& s, const auto&, std::size_t, auto&) { return DumpLike(s); }, false},
    {"base64 in a block",
     [](const std::string& s, const auto&, std::size_t, std::mt19937& r) {
       return Base64Of(Noise(r, r() % 7, true) + s + Noise(r, r() % 7, true));
     },
     false},
    {"utf16 base64",
     [](const std::string& s, const auto&, std::size_t, std::mt19937& r) {
       return Base64Of(Noise(r, r() % 5, true) + Utf16LeOf(s));
     },
     false},
    {"masked", [](const std::string& s, const auto& m, std::size_t k, auto&) { return MaskedOf(s, m, k); }, true},
    {"masked hex dump",
     [](const std::string& s, const auto& m, std::size_t k, auto&) { return DumpLike(MaskedOf(s, m, k)); }, false},
    {"masked base64",
     [](const std::string& s, const auto& m, std::size_t k, std::mt19937& r) {
       return Base64Of(Noise(r, r() % 4, true) + MaskedOf(s, m, k));
     },
     false},
};

TEST(SecretScanner, FindsEveryFormItSearchesUnderTheSecretsName) {
  std::mt19937 random(23);
  for (int round = 0; round < 40; ++round) {
    const std::vector<std::uint8_t> mask = RandomMask(random);
    SecretScanner scanner;
    const std::string secret = RandomSecret(random), other = RandomSecret(random);
    ASSERT_TRUE(scanner.Add("password", secret));
    ASSERT_TRUE(scanner.Add("ticket", other));
    scanner.SetMask(mask);
    for (const Planting& p : kPlantings) {
      SCOPED_TRACE(std::string(p.form) + " of " + secret);
      const std::size_t start = random() % mask.size();
      const std::string haystack =
          Noise(random, 2000, p.binary) + p.plant(secret, mask, start, random) + Noise(random, 2000, p.binary);
      const std::vector<SecretFinding> found = scanner.ScanText("noise", haystack);
      ASSERT_FALSE(found.empty());
      for (const SecretFinding& f : found) EXPECT_EQ(f.secret, "password") << Describe(found);
    }
  }
}

TEST(SecretScanner, NoiseWithoutASecretGivesNothing) {
  std::mt19937 random(7);
  SecretScanner scanner;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(scanner.Add("s" + std::to_string(i), RandomSecret(random)));
  scanner.SetMask(RandomMask(random));
  for (bool binary : {false, true}) {
    const std::string haystack = Noise(random, 1 << 20, binary);
    EXPECT_EQ(Describe(scanner.ScanText("noise", haystack)), "");
  }
}

TEST(SecretScanner, RefusesSecretsTooShortToSearchForWithoutChanceHits) {
  SecretScanner scanner;
  EXPECT_FALSE(scanner.Add("pin", "1234"));
  EXPECT_EQ(scanner.size(), 0u);
  EXPECT_TRUE(scanner.Add("pin", "123456"));
}

TEST(SecretScanner, TheLoginMaskIsACanaryUnlessTheLineCarriesItInTheClear) {
  std::mt19937 random(11);
  const std::vector<std::uint8_t> mask = RandomMask(random);
  SecretScanner scanner;
  scanner.SetMask(mask);
  const std::string maskText(mask.begin(), mask.end());
  for (const std::string& planted : {maskText, DumpLike(maskText), Base64Of(maskText)}) {
    const auto found = scanner.ScanText("trace", Noise(random, 500, false) + planted);
    ASSERT_EQ(found.size(), 1u) << Describe(found);
    EXPECT_EQ(found[0].secret, "login mask");
  }
  scanner.SetMaskIsSecret(false);
  EXPECT_TRUE(scanner.ScanText("line", maskText).empty());
  // A mask of zeros is no canary and masks nothing.
  scanner.SetMaskIsSecret(true);
  scanner.SetMask(std::vector<std::uint8_t>(34, 0));
  EXPECT_TRUE(scanner.ScanText("line", std::string(34, '\0')).empty());
}

TEST(SecretScanner, WideEventTextsAreSearchedAsTextAndAsBytes) {
  SecretScanner scanner;
  ASSERT_TRUE(scanner.Add("code", "H7q-22xZ"));
  EXPECT_FALSE(scanner.ScanWide("event", u"Invalid code H7q-22xZ, retry").empty());
  EXPECT_TRUE(scanner.ScanWide("event", u"Invalid credentials, please retry").empty());
}

// The engine's own dump writers, through the trace capture: a masked credential dumped
// in a record is found, and the masked dump writer hides it.
TEST(SecretScanner, FindsACredentialInTheTracesOwnHexDump) {
  std::mt19937 random(3);
  const std::vector<std::uint8_t> mask = RandomMask(random);
  const std::string secret = "Tr0ub4dor&3";
  SecretScanner scanner;
  ASSERT_TRUE(scanner.Add("password", secret));
  scanner.SetMask(mask);
  for (std::size_t start : {0u, 5u, 30u}) {
    std::string record = "\x43" + Noise(random, 20, true) + MaskedOf(secret, mask, start) + Noise(random, 9, true);
    {
      TraceCapture trace;
      QtlLogHex(record.data(), static_cast<std::uint16_t>(record.size()));
      const auto found = scanner.ScanText("trace", trace.Text());
      EXPECT_FALSE(found.empty()) << trace.Text();
    }
    {
      TraceCapture trace;
      QtlLogHexMasked(record.data(), static_cast<std::uint16_t>(record.size()), 21,
                      static_cast<std::uint32_t>(secret.size()));
      EXPECT_EQ(Describe(scanner.ScanText("trace", trace.Text())), "") << trace.Text();
    }
  }
}

}  // namespace
}  // namespace pgr::e2e
