// The Compression, Encryption, Mouse and Host protection pages: radio groups and check
// boxes over a few of the control's properties.

#include <algorithm>
#include <iterator>

#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/ui/property_pages.h"

namespace QRavix::UI {
namespace {

void BindAll(CControlRecordSet& layout, std::initializer_list<std::pair<int, int>> texts, int kind = kRecordSimple) {
  for (const auto& [control, text] : texts) CSimpleControl::AddControl(layout, kind, control, {text});
}

template <std::size_t N>
bool IsOneOf(WORD id, const int (&ids)[N]) {
  return std::find(std::begin(ids), std::end(ids), static_cast<int>(id)) != std::end(ids);
}

// The position of `value` in `values`; -1 when it has none.
template <std::size_t N>
int PositionOf(LONG value, const LONG (&values)[N]) {
  const auto* at = std::find(std::begin(values), std::end(values), value);
  return at == std::end(values) ? -1 : static_cast<int>(at - std::begin(values));
}

template <std::size_t N>
LONG ValueAt(int position, const LONG (&values)[N]) {
  return position >= 0 && position < static_cast<int>(N) ? values[position] : 0;
}

VARIANT_BOOL Bool(bool on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }

// ---- Compression ----
constexpr int kCompressionButtons[] = {280, 281, 282, 278};
constexpr LONG kCompressionValues[] = {CompressionLevel_Auto, CompressionLevel_None, CompressionLevel_Low,
                                       CompressionLevel_High};

// ---- Encryption ----
constexpr int kEncryptionButtons[] = {371, 281, 282, 284, 285, 287, 288};
constexpr LONG kEncryptionValues[] = {EncryptionLevel_None,
                                      EncryptionLevel_Compatible,
                                      EncryptionLevel_DataIntegrity,
                                      EncryptionLevel_Keyboard,
                                      EncryptionLevel_DataIntegrityAndKeyboard,
                                      EncryptionLevel_High,
                                      EncryptionLevel_VeryHigh};

// ---- Mouse ----
constexpr int kMouseFirst = 297;
constexpr int kMouseButtons[] = {297, 279, 296};
constexpr LONG kMouseValues[] = {MouseMode_Remote, MouseMode_Local, MouseMode_None};
constexpr int kShowMouse = 412;

// ---- Host protection ----
constexpr int kProtectionBoxes[] = {239, 240, 241, 242};

}  // namespace

// ---- LevelPage, CompressionPage, EncryptionPage ------------------------------------------------

LevelPage::LevelPage(const Spec& spec, SubscriberSet* relaySet, Page* sheet)
    : PageWindow(spec.templateId, spec.titleTextId, relaySet, sheet), spec_(spec) {}

void LevelPage::InitControls() {
  for (int id : spec_.buttons) MakeBold(id);
}

void LevelPage::Load() {
  const LONG level = ReadLong(spec_.next, spec_.current);
  loaded_ = level;
  const auto at = std::find(spec_.values.begin(), spec_.values.end(), level);
  ShowGroupPosition(spec_.buttons.front(), at == spec_.values.end() ? -1 : static_cast<int>(at - spec_.values.begin()));
  EnableGroup(spec_.buttons.front(), !(spec_.lockedInSession && SessionActive()));
  SetModified(false);
}

LONG LevelPage::Shown() const {
  const int position = GroupPosition(spec_.buttons.front());
  return position >= 0 && position < static_cast<int>(spec_.values.size()) ? spec_.values[static_cast<std::size_t>(position)] : 0;
}

void LevelPage::OnControl(WORD id, WORD) {
  if (std::find(spec_.buttons.begin(), spec_.buttons.end(), static_cast<int>(id)) != spec_.buttons.end()) {
    SetModified(Shown() != loaded_);
  }
}

void LevelPage::Write() {
  if (spec_.lockedInSession && SessionActive()) return;
  loaded_ = Shown();
  ::QRavix::SabrelImpl* members = Members();
  if (members == nullptr) return;
  (members->*spec_.putNext)(loaded_);
  // The running connection changes at once where it can.
  if (SessionActive() && spec_.putCurrent != nullptr) (members->*spec_.putCurrent)(loaded_);
}

namespace {

const LevelPage::Spec kCompressionSpec{
    IDD_PAGE_COMPRESSION,
    400,
    kCompressionButtons,
    kCompressionValues,
    &::QRavix::SabrelImpl::get_CompressionLevel__nocheck,
    &::QRavix::SabrelImpl::get_CurrentCompressionLevel__nocheck,
    &::QRavix::SabrelImpl::put_CompressionLevel__nocheck,
    &::QRavix::SabrelImpl::put_CurrentCompressionLevel__nocheck,
    false,
};

// The running connection's encryption cannot change.
const LevelPage::Spec kEncryptionSpec{
    IDD_PAGE_ENCRYPTION,
    450,
    kEncryptionButtons,
    kEncryptionValues,
    &::QRavix::SabrelImpl::get_EncryptionPreferred__nocheck,
    &::QRavix::SabrelImpl::get_CurrentEncryptionPreferred__nocheck,
    &::QRavix::SabrelImpl::put_EncryptionPreferred__nocheck,
    nullptr,
    true,
};

}  // namespace

CompressionPage::CompressionPage(SubscriberSet* relaySet, Page* sheet) : LevelPage(kCompressionSpec, relaySet, sheet) {}

void CompressionPage::BindTexts(CControlRecordSet& layout) {
  BindAll(layout, {{283, 401}, {286, 403}, {287, 405}, {288, 407}, {289, 409}}, kRecordStatic);
  BindAll(layout, {{280, 402}, {281, 404}, {282, 406}, {278, 408}});
}

EncryptionPage::EncryptionPage(SubscriberSet* relaySet, Page* sheet) : LevelPage(kEncryptionSpec, relaySet, sheet) {}

void EncryptionPage::BindTexts(CControlRecordSet& layout) {
  BindAll(layout, {{370, 451}, {372, 453}, {373, 455}, {374, 457}, {375, 459}, {292, 461}, {293, 463},
                   {376, 465}, {295, 466}},
          kRecordStatic);
  BindAll(layout, {{371, 452}, {281, 454}, {282, 456}, {284, 458}, {285, 460}, {287, 462}, {288, 464}});
  BindAll(layout, {{377, 32516}}, kRecordIcon);
}

// ---- MousePage -------------------------------------------------------------------------------

MousePage::MousePage(SubscriberSet* relaySet, Page* sheet) : PageWindow(IDD_PAGE_MOUSE, 500, relaySet, sheet) {}

void MousePage::BindTexts(CControlRecordSet& layout) {
  BindAll(layout, {{291, 501}, {292, 503}, {293, 505}, {294, 507}}, kRecordStatic);
  BindAll(layout, {{297, 502}, {279, 504}, {296, 506}});
  CSimpleControl::AddControl(layout, kRecordSimple, kShowMouse, {508});
}

void MousePage::InitControls() {
  for (int id : kMouseButtons) MakeBold(id);
}

void MousePage::Load() {
  LONG mode = 0;
  VARIANT_BOOL show = VARIANT_FALSE;
  if (::QRavix::SabrelImpl* members = Members()) {
    members->get_MouseMode__nocheck(&mode);
    members->get_ShowRemoteMouseMovements__nocheck(&show);
  }
  loadedMode_ = mode;
  loadedShow_ = show != VARIANT_FALSE;
  ShowGroupPosition(kMouseFirst, PositionOf(mode, kMouseValues));
  Check(kShowMouse, loadedShow_);
  SetModified(false);
}

LONG MousePage::ShownMode() const { return ValueAt(GroupPosition(kMouseFirst), kMouseValues); }

void MousePage::OnControl(WORD id, WORD) {
  if (IsOneOf(id, kMouseButtons) || id == kShowMouse) {
    SetModified(ShownMode() != loadedMode_ || Checked(kShowMouse) != loadedShow_);
  }
}

void MousePage::Write() {
  loadedMode_ = ShownMode();
  loadedShow_ = Checked(kShowMouse);
  if (::QRavix::SabrelImpl* members = Members()) {
    members->put_MouseMode__nocheck(loadedMode_);
    members->put_ShowRemoteMouseMovements__nocheck(Bool(loadedShow_));
  }
}

// ---- HostProtectionPage ----------------------------------------------------------------------

HostProtectionPage::HostProtectionPage(SubscriberSet* relaySet, Page* sheet)
    : PageWindow(IDD_PAGE_HOST_PROTECTION, 700, relaySet, sheet) {}

void HostProtectionPage::BindTexts(CControlRecordSet& layout) {
  BindAll(layout, {{382, 701}, {239, 702}, {240, 703}, {241, 704}, {372, 705}, {242, 706}});
  CSimpleControl::AddControl(layout, kRecordStatic, 391, {707});
}

void HostProtectionPage::Load() {
  std::array<VARIANT_BOOL, 4> values{};
  if (::QRavix::SabrelImpl* members = Members()) {
    members->get_LockHostKeyboardOnConnect__nocheck(&values[0]);
    members->get_BlankHostScreenOnConnect__nocheck(&values[1]);
    members->get_GuardHostOnConnect__nocheck(&values[2]);
    members->get_AutoTakeControl__nocheck(&values[3]);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    loaded_[i] = values[i] != VARIANT_FALSE;
    Check(kProtectionBoxes[i], loaded_[i]);
    // What the Host does at the connection's start cannot change once connected.
    if (i < 3) Enable(kProtectionBoxes[i], !SessionActive());
  }
  SetModified(false);
}

void HostProtectionPage::OnControl(WORD id, WORD) {
  if (!IsOneOf(id, kProtectionBoxes)) return;
  bool changed = false;
  for (std::size_t i = 0; i < loaded_.size(); ++i) changed |= Checked(kProtectionBoxes[i]) != loaded_[i];
  SetModified(changed);
}

void HostProtectionPage::Write() {
  for (std::size_t i = 0; i < loaded_.size(); ++i) {
    // The locked boxes are written back as they were loaded.
    if (!(i < 3 && SessionActive())) loaded_[i] = Checked(kProtectionBoxes[i]);
  }
  if (::QRavix::SabrelImpl* members = Members()) {
    members->put_LockHostKeyboardOnConnect__nocheck(Bool(loaded_[0]));
    members->put_BlankHostScreenOnConnect__nocheck(Bool(loaded_[1]));
    members->put_GuardHostOnConnect__nocheck(Bool(loaded_[2]));
    members->put_AutoTakeControl__nocheck(Bool(loaded_[3]));
  }
}

}  // namespace QRavix::UI
