// The Remote desktop page: command or bitmap mode, the bitmap mode's quality, progressive
// quality, cache and colour limit, and the Host desktop features switched off.

#include <algorithm>
#include <string>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/trackbar_types.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/ui/property_pages.h"

namespace QRavix::UI {
namespace {

enum : int {
  kCommandMode = 350,
  kBitmapMode = 351,
  kQuality = 450,
  kQualityLeft = 451,
  kQualityRight = 452,
  kQualityText = 352,
  kProgressive = 455,
  kCache = 453,
  kCacheLabel = 454,
  kCacheText = 354,
  kColorsLabel = 355,
  kColors = 356,
  kFull = 221,
  kCustom = 222,
};

struct OptimizationBox {
  int id;
  int text;
  LONG bit;
};

constexpr OptimizationBox kBoxes[] = {
    {359, 268, DesktopOptimization_DisableWallpaper},     {360, 269, DesktopOptimization_DisableScreenSaver},
    {361, 270, DesktopOptimization_DisableAnimation},     {362, 271, DesktopOptimization_DisableFullWindowDrag},
    {363, 272, DesktopOptimization_DisableActiveDesktop}, {364, 273, DesktopOptimization_DisableVistaAero},
    {365, 299, DesktopOptimization_OptimizeDPI},
};
constexpr LONG kAllBoxes = 0x4821E;

// Colour list positions and their values.
constexpr LONG kColorValues[] = {MaxColors_Actual, MaxColors_2, MaxColors_16, MaxColors_256};

constexpr int kTextQualityFirst = 290;
constexpr int kTextCacheDisabled = 295;

}  // namespace

RemoteDesktopPage::RemoteDesktopPage(SubscriberSet* relaySet, Page* sheet)
    : PageWindow(IDD_PAGE_REMOTE_DESKTOP, 250, relaySet, sheet) {}

LONG RemoteDesktopPage::CachePosition(LONG size) {
  if (size < 1) return 0;
  if (size < 10000) return 1;
  if (size < 20000) return 2;
  if (size < 30000) return 3;
  return 4;
}

LONG RemoteDesktopPage::CacheSize(LONG position) {
  constexpr LONG kSizes[] = {0, 3000, 10000, 20000, 30000};
  return position >= 0 && position < 5 ? kSizes[position] : 0;
}

void RemoteDesktopPage::BindTexts(CControlRecordSet& layout) {
  const std::pair<int, int> simple[] = {{348, 251}, {kCommandMode, 253}, {kBitmapMode, 274}, {kProgressive, 298},
                                        {357, 264}, {kFull, 266},        {kCustom, 267}};
  for (const auto& [control, text] : simple) CSimpleControl::AddControl(layout, kRecordSimple, control, {text});
  const std::pair<int, int> statics[] = {{349, 252},         {353, 254},          {210, 275},         {kQualityLeft, 276},
                                         {kQualityRight, 277}, {kCacheLabel, 294}, {kColorsLabel, 259}, {358, 265}};
  for (const auto& [control, text] : statics) CSimpleControl::AddControl(layout, kRecordStatic, control, {text});
  for (const OptimizationBox& box : kBoxes) CSimpleControl::AddControl(layout, kRecordSimple, box.id, {box.text});
  CSimpleControl::AddControl(layout, kRecordCombo, kColors, {260, 261, 262, 263});
}

void RemoteDesktopPage::InitControls() {
  for (int id : {kCommandMode, kBitmapMode, kFull, kCustom}) MakeBold(id);
  SendDlgItemMessageW(m_hWnd, kQuality, TBM_SETRANGE, TRUE, MAKELPARAM(0, 3));
  SendDlgItemMessageW(m_hWnd, kCache, TBM_SETRANGE, TRUE, MAKELPARAM(0, 4));
}

void RemoteDesktopPage::OnLanguageChanged(StringTable& table) {
  PageWindow::OnLanguageChanged(table);
  // The descriptions are the page's own texts.
  if (m_hWnd != nullptr) Shown();
}

void RemoteDesktopPage::Load() {
  const bool active = SessionActive();
  Enable(kCommandMode, !active);
  Enable(kBitmapMode, !active);
  using Impl = ::QRavix::SabrelImpl;
  Values v;
  v.mask = ReadLong(&Impl::get_DesktopOptimizeMask__nocheck, &Impl::get_DesktopOptimizeMask__nocheck);
  v.colors = std::max<LONG>(0, ReadLong(&Impl::get_GraphicsMaxColors__nocheck, &Impl::get_CurrentGraphicsMaxColors__nocheck));
  v.mode = ReadLong(&Impl::get_GraphicsMode__nocheck, &Impl::get_CurrentGraphicsMode__nocheck);
  v.compression = ReadLong(&Impl::get_GraphicsCompression__nocheck, &Impl::get_CurrentGraphicsCompression__nocheck);
  v.cache = ReadLong(&Impl::get_CacheSize__nocheck, &Impl::get_CurrentCacheSize__nocheck);
  if (Impl* m = Members()) {
    VARIANT_BOOL progressive = VARIANT_FALSE;
    if (active) {
      m->get_CurrentGraphicsProgressiveQuality__nocheck(&progressive);
    } else {
      m->get_GraphicsProgressiveQuality__nocheck(&progressive);
    }
    v.progressive = progressive != VARIANT_FALSE;
  }
  loaded_ = v;
  Check(kCommandMode, v.mode == GraphicsMode_Hook);
  Check(kBitmapMode, v.mode == GraphicsMode_AccBitmap || v.mode == GraphicsMode_NormalBitmap);
  SendDlgItemMessageW(m_hWnd, kQuality, TBM_SETPOS, TRUE, v.compression);
  ShowMask(v.mask);
  int colour = -1;
  for (std::size_t i = 0; i < std::size(kColorValues); ++i) {
    if (kColorValues[i] == v.colors) colour = static_cast<int>(i);
  }
  SelectCombo(kColors, colour);
  SendDlgItemMessageW(m_hWnd, kCache, TBM_SETPOS, TRUE, CachePosition(v.cache));
  Check(kProgressive, v.progressive);
  Shown();
  SetModified(false);
}

void RemoteDesktopPage::ShowMask(LONG mask) {
  const bool full = (mask & DesktopOptimization_DisableEverything) != 0;
  if (full) mask |= kAllBoxes;
  Check(kFull, full);
  Check(kCustom, !full);
  for (const OptimizationBox& box : kBoxes) Check(box.id, (mask & box.bit) != 0);
}

void RemoteDesktopPage::ApplyRules() {
  const bool bitmap = Checked(kBitmapMode);
  const bool active = SessionActive();
  const LONG quality = static_cast<LONG>(SendDlgItemMessageW(m_hWnd, kQuality, TBM_GETPOS, 0, 0));
  for (int id : {kQuality, kQualityLeft, kQualityRight, kQualityText, kCache, kCacheLabel, kCacheText}) {
    Enable(id, bitmap && !active);
  }
  Enable(kColors, bitmap && quality == 0);
  Enable(kColorsLabel, bitmap && quality == 0);
  Enable(kProgressive, bitmap && (quality == 1 || quality == 2) && !active);
  const bool custom = Checked(kCustom);
  for (const OptimizationBox& box : kBoxes) Enable(box.id, custom);
}

RemoteDesktopPage::Values RemoteDesktopPage::Shown() {
  Values v;
  v.mode = Checked(kBitmapMode) ? GraphicsMode_AccBitmap : GraphicsMode_Hook;
  v.compression = static_cast<LONG>(SendDlgItemMessageW(m_hWnd, kQuality, TBM_GETPOS, 0, 0));
  v.progressive = Checked(kProgressive);
  const LONG cachePosition = static_cast<LONG>(SendDlgItemMessageW(m_hWnd, kCache, TBM_GETPOS, 0, 0));
  v.cache = CacheSize(cachePosition);
  const int colour = ComboSelection(kColors);
  v.colors = colour >= 0 && colour < static_cast<int>(std::size(kColorValues)) ? kColorValues[colour] : 0;
  if (Checked(kFull)) {
    v.mask = kAllBoxes | DesktopOptimization_DisableEverything;
  } else if (Checked(kCustom)) {
    for (const OptimizationBox& box : kBoxes) {
      if (Checked(box.id)) v.mask |= box.bit;
    }
  } else {
    v.mask = DesktopOptimization_DisableEverything;
  }

  const std::u16string quality = Text(static_cast<std::uint32_t>(kTextQualityFirst + v.compression));
  SetDlgItemTextW(m_hWnd, kQualityText, quality.c_str());
  std::u16string cache;
  if (cachePosition <= 0) {
    cache = Text(kTextCacheDisabled);
  } else {
    const std::string megabytes = std::to_string(v.cache / 1000) + " MB";
    cache.assign(megabytes.begin(), megabytes.end());
  }
  SetDlgItemTextW(m_hWnd, kCacheText, cache.c_str());
  ApplyRules();
  return v;
}

void RemoteDesktopPage::OnControl(WORD id, WORD) {
  bool ours = id == kCommandMode || id == kBitmapMode || id == kColors || id == kProgressive || id == kFull ||
              id == kCustom;
  for (const OptimizationBox& box : kBoxes) ours |= id == box.id;
  if (ours) SetModified(!(Shown() == loaded_));
}

void RemoteDesktopPage::OnControlNotify(int id) {
  if (id != kQuality && id != kCache) return;
  SetModified(!(Shown() == loaded_));
  // The page base tells the sheet on a command.
  SendMessageW(m_hWnd, WM_COMMAND, 0, 0);
}

void RemoteDesktopPage::Write() {
  loaded_ = Shown();
  ::QRavix::SabrelImpl* m = Members();
  if (m == nullptr) return;
  m->put_DesktopOptimizeMask__nocheck(loaded_.mask);
  m->put_GraphicsMaxColors__nocheck(loaded_.colors);
  if (SessionActive()) m->put_CurrentGraphicsMaxColors__nocheck(loaded_.colors);
  ::QRavix::ISabrinCore20* checked = CheckedMembers();
  const VARIANT_BOOL progressive = loaded_.progressive ? VARIANT_TRUE : VARIANT_FALSE;
  if (checked != nullptr) {
    checked->put_GraphicsProgressiveQuality(progressive);
  } else {
    m->put_GraphicsProgressiveQuality__nocheck(progressive);
  }
  m->put_GraphicsMode__nocheck(loaded_.mode);
  m->put_GraphicsCompression__nocheck(loaded_.compression);
  if (checked != nullptr) {
    checked->put_CacheSize(loaded_.cache);
  } else {
    m->put_CacheSize__nocheck(loaded_.cache);
  }
}

}  // namespace QRavix::UI
