#include "lib/kx/kx_dpapi_text.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_string.h"
#include "platform/sys/dpapi.h"
#include "platform/sys/error.h"

namespace {

constexpr std::size_t kMarkerLength = 17;
static_assert(sizeof kKxDpapi2Marker / sizeof(char16_t) - 1 == kMarkerLength);
static_assert(sizeof kKxDpapi1Marker / sizeof(char16_t) - 1 == kMarkerLength);

// A buffer of fixed size that is zero-filled before it is freed.
template <typename T>
class WipedBuffer {
 public:
  explicit WipedBuffer(std::size_t count) : items_(count) {}
  ~WipedBuffer() { KxWipe(items_.data(), items_.size() * sizeof(T)); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  T* data() { return items_.data(); }
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<T> items_;
};

// A block the data-protection calls handed out, wiped and given back.
class LocalBlob {
 public:
  LocalBlob() = default;
  ~LocalBlob() {
    if (blob.pbData) {
      KxWipe(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;
  DATA_BLOB blob{0, nullptr};
};

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c; }

bool StartsWithMarker(const std::u16string& text, const char16_t* marker) {
  if (text.size() < kMarkerLength) return false;
  for (std::size_t i = 0; i < kMarkerLength; ++i) {
    if (AsciiUpper(text[i]) != marker[i]) return false;
  }
  return true;
}

// "<text> (Windows error <code>)", the code as the system prints an unsigned 32-bit value.
void SetWindowsError(std::u16string& error, const char* text, DWORD code) {
  const std::string narrow = std::string(text) + " (Windows error " + std::to_string(code) + ")";
  error.assign(narrow.begin(), narrow.end());
}

void SetError(std::u16string& error, const char* text) {
  error.assign(text, text + std::char_traits<char>::length(text));
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

bool IsProtectedPasswordText(const std::u16string& text) {
  return StartsWithMarker(text, kKxDpapi2Marker) || StartsWithMarker(text, kKxDpapi1Marker);
}

void SecureEmptyCString(std::u16string& text) {
  // The spare room may still hold an earlier, longer value.
  text.resize(text.capacity());
  KxWipe(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

void SecureEmptyString(std::string& text) {
  text.resize(text.capacity());
  KxWipe(text.data(), text.size());
  text.clear();
}

namespace {

bool Protect(const std::u16string& password, std::u16string& text, std::u16string& error) {
  SecureEmptyCString(text);
  error.clear();

  // Little-endian whatever the host, so that the blob means the same on every computer
  // that may read the user's files.
  WipedBuffer<BYTE> plain((password.size() + 1) * 2);
  for (std::size_t i = 0; i < password.size(); ++i) {
    plain.data()[2 * i] = static_cast<BYTE>(password[i]);
    plain.data()[2 * i + 1] = static_cast<BYTE>(password[i] >> 8);
  }
  plain.data()[plain.size() - 2] = 0;
  plain.data()[plain.size() - 1] = 0;

  DATA_BLOB in{static_cast<DWORD>(plain.size()), plain.data()};
  LocalBlob sealed;
  if (plain.size() > 0xFFFFFFFFu ||
      !CryptProtectData(&in, kKxDpapiDescription, nullptr, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &sealed.blob)) {
    SetWindowsError(error, "CryptProtectData failed", GetLastError());
    return false;
  }

  constexpr DWORD kFormat = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD needed = 0;
  if (!CryptBinaryToStringW(sealed.blob.pbData, sealed.blob.cbData, kFormat, nullptr, &needed)) {
    SetWindowsError(error, "CryptBinaryToString failed", GetLastError());
    return false;
  }
  WipedBuffer<WCHAR> base64(needed);
  DWORD written = needed;
  if (!CryptBinaryToStringW(sealed.blob.pbData, sealed.blob.cbData, kFormat, base64.data(),
                            &written)) {
    SetWindowsError(error, "CryptBinaryToString failed", GetLastError());
    return false;
  }
  text.reserve(kMarkerLength + written);
  text.assign(kKxDpapi2Marker);
  text.append(base64.data(), written);
  return true;
}

bool Unprotect(const std::u16string& text, std::u16string& password, std::u16string& error) {
  SecureEmptyCString(password);
  error.clear();
  if (!IsProtectedPasswordText(text)) {
    password.reserve(text.size());
    password.assign(text);
    return true;
  }

  const char16_t* payload = text.data() + kMarkerLength;
  const std::size_t payloadLength = text.size() - kMarkerLength;
  if (payloadLength == 0) {
    SetError(error, "encrypted password data is empty");
    return false;
  }

  std::unique_ptr<WipedBuffer<BYTE>> decoded;
  if (StartsWithMarker(text, kKxDpapi2Marker)) {
    DWORD size = 0;
    if (payloadLength > 0xFFFFFFFFu ||
        !CryptStringToBinaryW(payload, static_cast<DWORD>(payloadLength), CRYPT_STRING_BASE64,
                              nullptr, &size, nullptr, nullptr)) {
      SetError(error, "encrypted password contains invalid Base64 data");
      return false;
    }
    decoded = std::make_unique<WipedBuffer<BYTE>>(size);
    DWORD got = size;
    if (!CryptStringToBinaryW(payload, static_cast<DWORD>(payloadLength), CRYPT_STRING_BASE64,
                              decoded->data(), &got, nullptr, nullptr)) {
      SetError(error, "encrypted password contains invalid Base64 data");
      return false;
    }
  } else if (StartsWithMarker(text, kKxDpapi1Marker)) {
    if (payloadLength % 2) {
      SetError(error, "encrypted password contains an odd number of hexadecimal characters");
      return false;
    }
    decoded = std::make_unique<WipedBuffer<BYTE>>(payloadLength / 2);
    for (std::size_t i = 0; i < payloadLength / 2; ++i) {
      const int high = HexValue(payload[2 * i]);
      const int low = HexValue(payload[2 * i + 1]);
      if (high < 0 || low < 0) {
        SetError(error, "encrypted password contains invalid hexadecimal data");
        return false;
      }
      decoded->data()[i] = static_cast<BYTE>(high << 4 | low);
    }
  } else {
    SetError(error, "value is not a supported encrypted password");
    return false;
  }

  DATA_BLOB in{static_cast<DWORD>(decoded->size()), decoded->data()};
  LocalBlob plain;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &plain.blob)) {
    SetWindowsError(error,
                    "encrypted password cannot be decrypted by the current Windows user on this "
                    "computer",
                    GetLastError());
    return false;
  }
  const BYTE* bytes = plain.blob.pbData;
  const DWORD size = plain.blob.cbData;
  if (size < 2 || size % 2 || bytes[size - 2] || bytes[size - 1]) {
    SetError(error, "decrypted password data has an invalid format");
    return false;
  }
  // The password is the text before the first NUL, as a terminated string reads it.
  std::size_t units = 0;
  while (bytes[2 * units] || bytes[2 * units + 1]) ++units;
  password.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    password.push_back(static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
  }
  return true;
}

// Outputs are emptied first, so an input that is also an output is read from a copy.
template <typename Work>
bool WithSeparateInput(const std::u16string& input, std::u16string& output, Work work) {
  if (&input != &output) return work(input);
  std::u16string copy;
  copy.reserve(input.size());
  copy.assign(input);
  const bool ok = work(copy);
  SecureEmptyCString(copy);
  return ok;
}

}  // namespace

bool ProtectPasswordText(const std::u16string& password, std::u16string& text,
                         std::u16string& error) {
  return WithSeparateInput(password, text, [&](const std::u16string& input) {
    return Protect(input, text, error);
  });
}

bool UnprotectPasswordText(const std::u16string& text, std::u16string& password,
                           std::u16string& error) {
  return WithSeparateInput(text, password, [&](const std::u16string& input) {
    return Unprotect(input, password, error);
  });
}
