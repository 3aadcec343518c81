// The chat font object: the font of chat messages in points, with its conversions to and
// from the pixel heights of the chat record, the chat view's character format and the font
// dialog.

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_types.h"
#include "platform/sys/codepage.h"
#include "platform/ui/fontdlg.h"
#include "platform/ui/richedit_types.h"
#include "products/control/com/aux_internal.h"

namespace QRavix {

using AuxDetail::Bool;

namespace {

constexpr int kDefaultResolution = 96;
constexpr std::size_t kFaceBytes = 31;
constexpr std::size_t kFaceChars = 31;

// a * b / c in 64 bits, rounded to nearest with halves away from zero.
std::int64_t ScaleRound(std::int64_t a, std::int64_t b, std::int64_t c) {
  const std::int64_t product = a * b;
  std::int64_t quotient = product / c;
  const std::int64_t remainder = product % c;
  const bool negative = (product < 0) != (c < 0);
  if (2 * (remainder < 0 ? -remainder : remainder) >= (c < 0 ? -c : c)) {
    quotient += negative ? -1 : 1;
  }
  return quotient;
}

int DisplayResolution() {
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return kDefaultResolution;
  const int value = GetDeviceCaps(dc, LOGPIXELSY);
  DeleteDC(dc);
  return value < 1 ? kDefaultResolution : value;
}

// The longest prefix of `text` of at most `limit` bytes that ends on a whole character.
std::string BoundedUtf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

void CopyFace(const std::string& name, WCHAR* field, std::size_t chars) {
  const std::u16string wide = AuxDetail::FromUtf8(name);
  const std::size_t count = std::min(wide.size(), chars - 1);
  std::copy_n(wide.data(), count, field);
  field[count] = 0;
}

}  // namespace

SABRIN_AUX_IMPLEMENT(SabrinFont, ISabrinFont, AuxIds::kFont, SABRIN_FONT_MEMBERS)

SabrinFont::SabrinFont(int resolution)
    : resolution_(resolution < 1 ? kDefaultResolution : resolution) {
  AuxDetail::ObjectMade();
}
SabrinFont::~SabrinFont() { AuxDetail::ObjectGone(); }

HRESULT SabrinFont::Create(SabrinFont** out) {
  if (out == nullptr) return E_POINTER;
  return CreateWithResolution(DisplayResolution(), out);
}

HRESULT SabrinFont::CreateWithResolution(int pixelsPerInch, SabrinFont** out) {
  if (out == nullptr) return E_POINTER;
  auto* made = new (std::nothrow) SabrinFont(pixelsPerInch);
  if (made == nullptr) return E_OUTOFMEMORY;
  made->AddRef();
  *out = made;
  return S_OK;
}

void SabrinFont::SetRecord(const ChatFontRecord& record) {
  if (record.height < 0) {
    height_ = static_cast<std::uint16_t>(
        ScaleRound(-static_cast<std::int64_t>(record.height), 72, resolution_));
  } else {
    height_ = static_cast<std::uint16_t>(record.height);
  }
  weight_ = record.weight;
  charset_ = record.charset;
  effects_ = record.effects;
  underline_ = record.underline;
  fgColor_ = record.fgColor;
  bgColor_ = record.bgColor;
  name_ = BoundedUtf8(
      std::string(record.faceName, strnlen(record.faceName, sizeof record.faceName)), kFaceBytes);
}

ChatFontRecord SabrinFont::GetRecord() const {
  ChatFontRecord record;
  const auto points = static_cast<std::int16_t>(height_);
  record.height = points >= 1 ? static_cast<std::int16_t>(-ScaleRound(points, resolution_, 72)) : 0;
  record.weight = weight_;
  record.charset = charset_;
  record.effects = effects_;
  record.underline = underline_;
  record.fgColor = fgColor_;
  record.bgColor = bgColor_;
  std::memcpy(record.faceName, name_.data(), std::min(name_.size(), kFaceBytes));
  return record;
}

void SabrinFont::FillCharFormat(CHARFORMAT2W* format) const {
  if (format == nullptr) return;
  std::memset(format, 0, sizeof *format);
  format->cbSize = sizeof *format;
  format->dwMask = 0xE840000Eu;
  const int points = std::clamp<int>(static_cast<std::int16_t>(height_), 6, 50);
  format->yHeight = points * 20;
  format->crTextColor = fgColor_;
  format->crBackColor = bgColor_;
  format->bCharSet = charset_;
  format->wWeight = weight_;
  DWORD effects = 0;
  if (underline_ != 0) effects |= 4;      // CFE_UNDERLINE
  if ((effects_ & 2) != 0) effects |= 8;  // CFE_STRIKEOUT
  if ((effects_ & 1) != 0) effects |= 2;  // CFE_ITALIC
  format->dwEffects = effects;
  CopyFace(name_, format->szFaceName, kFaceChars + 1);
}

void SabrinFont::FillChooseFont(CHOOSEFONTW* choose) const {
  if (choose == nullptr) return;
  choose->rgbColors = fgColor_;
  LOGFONTW* font = choose->lpLogFont;
  if (font == nullptr) return;
  font->lfHeight = static_cast<LONG>(-ScaleRound(height_, resolution_, 72));
  font->lfWeight = weight_;
  font->lfCharSet = charset_;
  font->lfItalic = (effects_ & 1) != 0 ? 1 : 0;
  font->lfStrikeOut = static_cast<BYTE>(effects_ & 2);
  font->lfUnderline = underline_;
  CopyFace(name_, font->lfFaceName, LF_FACESIZE);
}

void SabrinFont::ReadChooseFont(const CHOOSEFONTW& choose) {
  fgColor_ = choose.rgbColors;
  std::int64_t height = choose.iPointSize / 10;
  const LOGFONTW* font = choose.lpLogFont;
  if (height < 1) {
    height = 0;
    if (font != nullptr && font->lfHeight < 0) {
      height = ScaleRound(-static_cast<std::int64_t>(font->lfHeight), 72, resolution_);
      if (height < 1) height = 0;
    }
  }
  height_ = static_cast<std::uint16_t>(height);
  bgColor_ = 0xFFFFFF;
  if (font == nullptr) return;
  weight_ = static_cast<std::uint16_t>(font->lfWeight);
  charset_ = font->lfCharSet;
  effects_ =
      static_cast<std::uint8_t>((font->lfItalic != 0 ? 1 : 0) | (font->lfStrikeOut != 0 ? 2 : 0));
  underline_ = font->lfUnderline != 0 ? 1 : 0;
  std::size_t length = 0;
  while (length < LF_FACESIZE && font->lfFaceName[length] != 0) ++length;
  name_ = BoundedUtf8(pgr::sys::Utf16ToUtf8String(std::u16string_view(font->lfFaceName, length)), kFaceBytes);
}

HRESULT SabrinFont::get_Height(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = height_;
  return S_OK;
}
HRESULT SabrinFont::put_Height(LONG value) {
  height_ = static_cast<std::uint16_t>(value);
  return S_OK;
}
HRESULT SabrinFont::get_Weight(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = weight_;
  return S_OK;
}
HRESULT SabrinFont::put_Weight(LONG value) {
  weight_ = static_cast<std::uint16_t>(value);
  return S_OK;
}
HRESULT SabrinFont::get_CharSet(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = charset_;
  return S_OK;
}
HRESULT SabrinFont::put_CharSet(LONG value) {
  charset_ = static_cast<std::uint8_t>(value);
  return S_OK;
}
HRESULT SabrinFont::get_Effects(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = effects_;
  return S_OK;
}
HRESULT SabrinFont::put_Effects(LONG value) {
  effects_ = static_cast<std::uint8_t>(value);
  return S_OK;
}
HRESULT SabrinFont::get_Underline(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = Bool(underline_ != 0);
  return S_OK;
}
HRESULT SabrinFont::put_Underline(VARIANT_BOOL value) {
  // One byte, as the chat record keeps it: the low byte decides.
  underline_ = static_cast<std::uint8_t>(value);
  return S_OK;
}
HRESULT SabrinFont::get_FgColor(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = static_cast<LONG>(fgColor_);
  return S_OK;
}
HRESULT SabrinFont::put_FgColor(LONG value) {
  fgColor_ = static_cast<std::uint32_t>(value);
  return S_OK;
}
HRESULT SabrinFont::get_BgColor(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = static_cast<LONG>(bgColor_);
  return S_OK;
}
HRESULT SabrinFont::put_BgColor(LONG value) {
  bgColor_ = static_cast<std::uint32_t>(value);
  return S_OK;
}
HRESULT SabrinFont::get_Name(BSTR* value) {
  return AuxDetail::ReturnText(AuxDetail::FromUtf8(name_), value);
}
HRESULT SabrinFont::put_Name(BSTR value) {
  const std::u16string_view wide = pgr::com::BstrView(value);
  if (wide.size() >= 32) return S_FALSE;
  std::string local = pgr::sys::Utf16ToUtf8String(wide);
  if (local.size() > kFaceBytes) return S_FALSE;
  name_ = std::move(local);
  return S_OK;
}

}  // namespace QRavix
