#include "products/winnt/guest/panes/inventory_values.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstring>

#include "lib/kx/kx_date_time.h"
#include "lib/kx/kx_inventory_schema.h"
#include "lib/kx/kx_language_names.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/ui/afx_app.h"
#include "products/winnt/guest/framework/guest_language.h"

namespace {

std::u16string InvAscii(const char* text) {
  std::u16string out;
  for (const char* p = text; *p != 0; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

template <typename... Args>
std::u16string InvFormat(const char* format, Args... args) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return InvAscii(buffer);
}

// The string in the interface language, else English; empty when neither has it.
std::u16string InvString(std::uint32_t id) {
  std::u16string text;
  if (LoadStringForLanguage(text, AfxGetResourceHandle(), id, GetUiLanguageId()) ||
      LoadStringForLanguage(text, AfxGetResourceHandle(), id, 1033)) {
    return text;
  }
  return {};
}

// The n-th name (from 1) of a list of zero-ended names; null past its end.
const char* InvNthName(const char* names, std::int32_t n, std::int32_t count) {
  if (names == nullptr || n < 1 || n > count) return nullptr;
  const char* p = names;
  for (std::int32_t i = 1; i < n; ++i) p += std::strlen(p) + 1;
  return p;
}

bool InvIsDateAttribute(std::int32_t n) {
  switch (n) {
    case 1: case 15: case 33: case 52: case 74: case 81: case 124: case 132: case 133:
    case 149: case 150: case 151: case 161:
      return true;
    default:
      return false;
  }
}

// Megabytes as "%u MB", "%u GB" or "%u TB", in powers of 1000.
std::u16string InvMegabytes(std::uint32_t v) {
  if (v < 10000) return InvFormat("%u MB", v);
  if (v < 10000000) return InvFormat("%u GB", v / 1000);
  return InvFormat("%u TB", v / 1000000);
}

std::u16string InvNumberText(std::int32_t n, std::uint32_t v, std::int32_t contextTag,
                             const std::u16string& separator) {
  if (contextTag == kInvTagDrives || contextTag == kInvTagDrive) {
    switch (n) {
      case 103:
      case 104: return InvMegabytes(v);
      case 105: return InvFormat("%u", v);
      case kInvAttrSubType: {
        static constexpr std::uint32_t kTypes[] = {13424, 13429, 13421, 13420, 13422, 13419, 13423};
        if (v < std::size(kTypes)) return InvString(kTypes[v]);
        return InvFormat("%u", v);
      }
      default: return InvFormat("%u (0x%04X)", v, v);
    }
  }
  switch (n) {
    case 26:
      if (v <= 1000) return InvFormat("%u MHz", v);
      return InvFormat("%u", v / 1000) + separator + InvFormat("%03u GHz", v % 1000);
    case 11: case 23: case 51: case 68: case 92:
    case 103: case 104: case 105: case 106: case 107:
      return InvFormat("%u", v);
    case 37: case 38: case 39: case 40: case 41: case 42:
      if (v < 10000) return InvFormat("%u KB", v);
      if (v < 10000000) return InvFormat("%u MB", v / 1000);
      return InvFormat("%u GB", v / 1000000);
    case 44:
    case 45: return InvMegabytes(v);
    case 53: case 157: case 158: {
      WCHAR name[128] = {};
      if (GetLanguageName(v, name, std::size(name))) return std::u16string(name);
      return InvFormat("%u", v);
    }
    case 67: return InvFormat("%u.%02u", (v >> 8) & 0xFFu, v & 0xFFu);
    case 148: {
      // In 64 bits: the rounding sums pass 2^32 for the largest sizes.
      const std::uint64_t bytes = v;
      if (v < 10000000) {
        return InvFormat("%llu KB (%u bytes)", static_cast<unsigned long long>((bytes + 1023) / 1024), v);
      }
      return InvFormat("%llu MB (%u bytes)",
                       static_cast<unsigned long long>((bytes + 1023999) / 1024000), v);
    }
    case 164: case 165: case 169:
      if (v == 0xFFFFFFFFu) return u"N/A";
      return InvFormat("%u%%", v);
    case 293:
      switch (v) {
        case 0: return InvString(13402);
        case 1: return InvString(13403);
        case 2: return InvString(13404);
        case 3: return InvString(13405);
        case 100: return InvString(13406);
        default: return {};
      }
    default: return InvFormat("%u (0x%04X)", v, v);
  }
}

}  // namespace

std::int32_t FormatInventoryValue(const KxXmlAttribute* attribute, std::u16string* text,
                                  std::size_t size, std::int32_t contextTag,
                                  const std::u16string& decimalSeparator) {
  if (text == nullptr) return 0;
  auto put = [&](std::u16string value) {
    if (size == 0) {
      value.clear();
    } else if (value.size() > size - 1) {
      value.resize(size - 1);
    }
    *text = std::move(value);
  };
  if (attribute == nullptr) {
    put(u"???");
    return 0;
  }
  const KxXmlAttributeSyntax* syntax = attribute->GetSyntax();
  if (syntax == nullptr) return 0;
  const std::int32_t n = syntax->GetId();
  if (const auto* string = dynamic_cast<const KxXmlAttributeString*>(attribute)) {
    const KxString* value = string->GetText();
    if (value == nullptr) {
      put(u"?");
      return n;
    }
    std::u16string wide = value->IsEmpty() ? std::u16string() : std::u16string(value->GetWide());
    if (InvIsDateAttribute(n) && !wide.empty()) {
      WCHAR formatted[128] = {};
      // A date the formatter cannot read stays as it came rather than vanishing.
      if (FormatDateTimeText(wide.c_str(), formatted, std::size(formatted), true, true)) {
        wide = formatted;
      }
    } else if (n == 146) {
      for (char16_t& c : wide)
        if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
    }
    put(std::move(wide));
    return n;
  }
  if (const auto* number = dynamic_cast<const KxXmlAttributeNumber*>(attribute)) {
    const auto v = static_cast<std::uint32_t>(number->GetValue());
    put(InvNumberText(n, v, contextTag, decimalSeparator));
    return n;
  }
  return 0;
}

const KxXmlAttribute* FindInventoryAttribute(const KxXmlTagInstance* element, std::int32_t number) {
  if (element == nullptr || number == 0) return nullptr;
  // A loaded element holds every attribute of its syntax; one the file did not give is
  // there with its default only, and counts as missing.
  const KxXmlAttribute* string = element->FindStringAttribute(number);
  if (string != nullptr && string->IsSet()) return string;
  const KxXmlAttribute* value = element->FindNumberAttribute(number);
  if (value != nullptr && value->IsSet()) return value;
  return nullptr;
}

std::u16string InventoryAttributeLabel(std::int32_t number) {
  if (number > 0) {
    std::u16string label = InvString(static_cast<std::uint32_t>(12600 + number));
    if (!label.empty()) return label;
  }
  const char* name = InvNthName(KxXmlGetInventorySchema().attributeNames, number,
                                kKxInventoryAttributeNames);
  if (name == nullptr) return InvFormat("%d", number);
  const char* start = std::strchr(name, '_');
  std::u16string label = InvAscii(start != nullptr && start[1] != 0 ? start + 1 : name);
  for (char16_t& c : label)
    if (c == u'_') c = u' ';
  return label;
}

std::u16string InventoryTagLabel(std::int32_t number) {
  if (number > 0) {
    std::u16string label = InvString(static_cast<std::uint32_t>(12101 + number));
    if (!label.empty()) return label;
  }
  const char* name = InvNthName(KxXmlGetInventorySchema().tagNames, number,
                                static_cast<std::int32_t>(kKxInventoryTagCount));
  if (name == nullptr) return InvFormat("%d", number);
  std::u16string label = InvAscii(name);
  for (char16_t& c : label)
    if (c == u'_') c = u' ';
  return label;
}

std::u16string UserDecimalSeparator() {
  std::u16string separator = u".";
  locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return separator;
  const char* radix = nl_langinfo_l(RADIXCHAR, user);
  if (radix != nullptr && radix[0] != 0) {
    std::u16string text;
    for (const char* p = radix; *p != 0 && text.size() < 4; ++p) {
      text += static_cast<char16_t>(static_cast<unsigned char>(*p));
    }
    separator = text;
  }
  freelocale(user);
  return separator;
}
