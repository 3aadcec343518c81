#include "lib/kx/kx_registry.h"

#include <string>
#include <vector>

#include "platform/sys/error.h"

namespace {

REGSAM WithView(REGSAM access) {
  REGSAM rights = access & ~KEY_WOW64_RES;
  if (rights == 0) rights = KEY_QUERY_VALUE;
  const REGSAM view = access & KEY_WOW64_RES;
  return rights | (view ? view : KEY_WOW64_64KEY);
}

bool Result(LONG code) {
  SetLastError(static_cast<DWORD>(code));
  return code == ERROR_SUCCESS;
}

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// Reads a value whole (whatever its size) with its type.
bool ReadValue(HKEY root, const WCHAR* subKey, const WCHAR* name, bool view32, DWORD* type,
               std::vector<BYTE>* data) {
  Key key{RegOpenKeyHelper(root, subKey, KEY_QUERY_VALUE | (view32 ? KEY_WOW64_32KEY : 0),
                           false)};
  if (!key.h) return false;
  DWORD size = 0;
  LONG rc = RegQueryValueExW(key.h, name, nullptr, type, nullptr, &size);
  while (rc == ERROR_SUCCESS) {
    data->resize(size);
    DWORD got = size;
    rc = RegQueryValueExW(key.h, name, nullptr, type, size ? data->data() : nullptr, &got);
    if (rc == ERROR_MORE_DATA) {  // the value grew in between
      size = got;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc == ERROR_SUCCESS) {
      data->resize(got);
      break;
    }
  }
  return Result(rc);
}

}  // namespace

HKEY RegOpenKeyHelper(HKEY root, const WCHAR* subKey, REGSAM access, bool create) {
  if (!root) {
    SetLastError(ERROR_UNIDENTIFIED_ERROR);
    return nullptr;
  }
  if (!subKey) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const REGSAM rights = WithView(access);
  HKEY key = nullptr;
  const LONG rc = create ? RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           rights, nullptr, &key, nullptr)
                         : RegOpenKeyExW(root, subKey, 0, rights, &key);
  if (!Result(rc)) return nullptr;
  return key;
}

bool RegWriteString(HKEY root, const WCHAR* subKey, const WCHAR* name, const WCHAR* value) {
  if (!value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Key key{RegOpenKeyHelper(root, subKey, KEY_SET_VALUE, true)};
  if (!key.h) return false;
  std::size_t length = 0;
  while (value[length]) ++length;
  return Result(RegSetValueExW(key.h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                               static_cast<DWORD>((length + 1) * sizeof(WCHAR))));
}

bool RegReadString(HKEY root, const WCHAR* subKey, const WCHAR* name, WCHAR* buffer,
                   DWORD sizeBytes, bool view32) {
  if (!buffer || sizeBytes < sizeof(WCHAR)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  buffer[0] = 0;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (!ReadValue(root, subKey, name, view32, &type, &data)) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
    SetLastError(ERROR_UNSUPPORTED_TYPE);
    return false;
  }
  // Stored strings need not be terminated; the text ends at its first terminator.
  std::u16string text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const WCHAR c = static_cast<WCHAR>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  if ((text.size() + 1) * sizeof(WCHAR) > sizeBytes) {
    SetLastError(ERROR_MORE_DATA);
    return false;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return true;
}

bool RegWriteDword(HKEY root, const WCHAR* subKey, const WCHAR* name, DWORD value) {
  Key key{RegOpenKeyHelper(root, subKey, KEY_SET_VALUE, true)};
  if (!key.h) return false;
  BYTE data[4];
  for (int i = 0; i < 4; ++i) data[i] = static_cast<BYTE>(value >> (8 * i));
  return Result(RegSetValueExW(key.h, name, 0, REG_DWORD, data, sizeof data));
}

bool RegReadDword(HKEY root, const WCHAR* subKey, const WCHAR* name, DWORD* value,
                  bool view32) {
  if (!value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (!ReadValue(root, subKey, name, view32, &type, &data)) return false;
  if ((type != REG_DWORD && type != REG_DWORD_BIG_ENDIAN) || data.size() != 4) {
    SetLastError(ERROR_UNSUPPORTED_TYPE);
    return false;
  }
  // A big-endian value holds its bytes most significant first.
  DWORD v = 0;
  for (int i = 0; i < 4; ++i) {
    const BYTE b = type == REG_DWORD ? data[i] : data[3 - i];
    v |= static_cast<DWORD>(b) << (8 * i);
  }
  *value = v;
  return true;
}

bool EnsureRegistryKey(const WCHAR* subKey) {
  Key key{RegOpenKeyHelper(HKEY_CURRENT_USER, subKey, KEY_QUERY_VALUE, false)};
  if (!key.h) key.h = RegOpenKeyHelper(HKEY_CURRENT_USER, subKey, KEY_QUERY_VALUE, true);
  return key.h != nullptr;
}

bool DeleteRegistryTree(const WCHAR* subKey) {
  if (!subKey) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  LONG rc = RegDeleteKeyExW(HKEY_CURRENT_USER, subKey, KEY_WOW64_64KEY, 0);
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return Result(ERROR_SUCCESS);
  {
    Key key{RegOpenKeyHelper(HKEY_CURRENT_USER, subKey, KEY_ENUMERATE_SUB_KEYS, false)};
    if (!key.h) return false;
    for (;;) {
      WCHAR name[256];
      DWORD count = 256;
      if (RegEnumKeyExW(key.h, 0, name, &count, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      const std::u16string child = std::u16string(subKey) + u"\\" + name;
      if (!DeleteRegistryTree(child.c_str())) return false;
    }
  }
  return Result(RegDeleteKeyExW(HKEY_CURRENT_USER, subKey, KEY_WOW64_64KEY, 0));
}

bool SetCloseMultiWindowOnSuccess(const WCHAR* subKey, bool on) {
  return RegWriteDword(HKEY_CURRENT_USER, subKey, u"CloseMultiWindowOnSuccess", on ? 1 : 0);
}

bool GetCloseMultiWindowOnSuccess(const WCHAR* subKey, bool* on) {
  DWORD value = 0;
  if (!on || !RegReadDword(HKEY_CURRENT_USER, subKey, u"CloseMultiWindowOnSuccess", &value, false)) {
    if (!on) SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *on = value != 0;
  return true;
}
