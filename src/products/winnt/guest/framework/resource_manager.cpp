#include "products/winnt/guest/framework/resource_manager.h"

#include <algorithm>
#include <utility>

#include "platform/gdi/gdi.h"
#include "platform/sys/module.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/resource.h"
#include "products/winnt/guest/framework/guest_language.h"

namespace {

constexpr LANGID kPortugueseBrazil = 1046;
constexpr LANGID kPortuguesePortugal = 2070;
constexpr WORD kPrimaryPortuguese = 22;
constexpr WORD kSubLanguageBrazil = 1;

// Primary language -> the LANGID of the program's translation for it.
constexpr std::pair<WORD, LANGID> kPrimaryToLanguage[] = {
    {6, 1030},  {7, 1031},  {9, 1033},  {10, 1034}, {11, 1035}, {12, 1036},
    {16, 1040}, {17, 1041}, {18, 1042}, {20, 1044}, {25, 1049}, {29, 1053},
};

constexpr LANGID kKeptAsTheyAre[] = {1030, 1031, 1034, 1035, 1036, 1040,
                                     1041, 1042, 1044, 1049, 1053};

std::unique_ptr<CResourceManager>& TheInstance() {
  static std::unique_ptr<CResourceManager> instance;
  return instance;
}

}  // namespace

LANGID NormaliseGuestLanguage(LANGID language) {
  if (std::find(std::begin(kKeptAsTheyAre), std::end(kKeptAsTheyAre), language) !=
      std::end(kKeptAsTheyAre)) {
    return language;
  }
  if (language == kPortugueseBrazil || language == kPortuguesePortugal) return kPortugueseBrazil;
  return kGuestDefaultLanguage;
}

LANGID MapGuestLanguage(LANGID language) {
  const WORD primary = PRIMARYLANGID(language);
  if (primary == kPrimaryPortuguese) {
    return SUBLANGID(language) == kSubLanguageBrazil ? kPortugueseBrazil : kPortuguesePortugal;
  }
  for (const auto& [from, to] : kPrimaryToLanguage) {
    if (from == primary) return to;
  }
  return 0;
}

std::array<LANGID, 3> DetectPlatformLanguages() {
  return {GetUserDefaultUILanguage(), GetSystemDefaultUILanguage(), GetUserDefaultLangID()};
}

// ---- CLanguageArray ----------------------------------------------------------------------

CLanguageArray::CLanguageArray(HINSTANCE module, LanguageDetector detector)
    : module_(module), detector_(std::move(detector)) {
  selected_ = Detect();
}

LANGID CLanguageArray::Detect() const {
  LANGID found = MAKELANGID(LANG_ENGLISH, 0);
  if (detector_) {
    for (LANGID language : detector_()) {
      if (PRIMARYLANGID(language) != 0) {
        found = language;
        break;
      }
    }
  }
  const LANGID mapped = MapGuestLanguage(found);
  return mapped ? mapped : Selected();
}

void CLanguageArray::Select(LANGID language) {
  if (PRIMARYLANGID(language) == LANG_NEUTRAL) {
    // "Automatic": the platform's language only when the program offers it; a platform
    // language the program maps but does not offer (Swedish, Portuguese) gives English.
    const LANGID detected = Detect();
    const bool offered =
        std::find(supported_.begin(), supported_.end(), detected) != supported_.end();
    selected_ = offered ? detected : kGuestDefaultLanguage;
    return;
  }
  if (const LANGID mapped = MapGuestLanguage(language)) selected_ = mapped;
}

// ---- CResourceManagerTranslator ----------------------------------------------------------

CResourceManagerTranslator::CResourceManagerTranslator(HINSTANCE module, LanguageDetector detector)
    : languages_(std::make_unique<CLanguageArray>(module, std::move(detector))), module_(module) {}

bool CResourceManagerTranslator::LoadString(UINT id, std::u16string& text) {
  if (const auto it = overrides_.find(id); it != overrides_.end()) {
    text = it->second;
    return true;
  }
  const LANGID language = GetLanguage();
  if (LoadStringForLanguage(text, module_, id, language)) return true;
  return language != kGuestDefaultLanguage &&
         LoadStringForLanguage(text, module_, id, kGuestDefaultLanguage);
}

bool CResourceManagerTranslator::HasDialogResource(UINT) { return true; }

bool CResourceManagerTranslator::LoadImage(UINT id, CImage& image) {
  HBITMAP bitmap = pgr::ui::LoadBitmapResource(module_, id, kGuestDefaultLanguage);
  if (!bitmap) return false;
  image.Attach(bitmap);
  return true;
}

void CResourceManagerTranslator::SetOverride(UINT id, const std::u16string& text) {
  if (HasResource(id, RT_STRING)) overrides_[id] = text;
}

bool CResourceManagerTranslator::LoadIcon(UINT id, HICON& icon) {
  if (id == 0 || id > 0xFFFF) return false;
  const LPCWSTR name = MAKEINTRESOURCEW(static_cast<WORD>(id));
  // The program's own icons first, at the system's icon size and shared, as icons loaded
  // by id are: the icon records hand them to controls and nobody destroys them.
  HICON loaded = module_ ? static_cast<HICON>(LoadImageW(module_, name, IMAGE_ICON, 0, 0,
                                                         LR_DEFAULTSIZE | LR_SHARED))
                         : nullptr;
  // Then the platform's own (IDI_*), which no module holds.
  if (!loaded) loaded = LoadIconW(nullptr, name);
  if (!loaded) return false;
  icon = loaded;
  return true;
}

void CResourceManagerTranslator::AddLanguage(LANGID language) { languages_->Add(language); }

LANGID CResourceManagerTranslator::GetLanguage() { return languages_->Normalised(); }

bool CResourceManagerTranslator::SelectLanguage(LANGID language) {
  languages_->Select(language);
  return true;
}

bool CResourceManagerTranslator::HasResource(UINT id, UINT type) {
  const LANGID language = GetLanguage();
  if (pgr::ui::HasResource(module_, type, id, language)) return true;
  return language != kGuestDefaultLanguage &&
         pgr::ui::HasResource(module_, type, id, kGuestDefaultLanguage);
}

// ---- CResourceManager --------------------------------------------------------------------

CResourceManager::CResourceManager(std::unique_ptr<IResourceManagerImpl> impl)
    : impl_(std::move(impl)) {}

CResourceManager::~CResourceManager() = default;

CResourceManager& CResourceManager::Instance() {
  auto& instance = TheInstance();
  if (!instance) {
    instance = std::make_unique<CResourceManager>(
        std::make_unique<CResourceManagerTranslator>(GetModuleHandleW(nullptr)));
  }
  return *instance;
}

void CResourceManager::SetInstance(std::unique_ptr<CResourceManager> manager) {
  TheInstance() = std::move(manager);
}

bool CResourceManager::LoadString(UINT id, std::u16string& text) {
  return impl_ && impl_->LoadString(id, text);
}

bool CResourceManager::LoadImage(UINT id, CImage& image) { return impl_ && impl_->LoadImage(id, image); }

bool CResourceManager::LoadIcon(UINT id, HICON& icon) { return impl_ && impl_->LoadIcon(id, icon); }

bool CResourceManager::HasDialogResource(UINT id) { return impl_ && impl_->HasDialogResource(id); }

bool CResourceManager::HasResource(UINT id, UINT type) { return impl_ && impl_->HasResource(id, type); }

void CResourceManager::SetOverride(UINT id, const std::u16string& text) {
  if (impl_) impl_->SetOverride(id, text);
}

void CResourceManager::AddLanguage(LANGID language) {
  if (impl_) impl_->AddLanguage(language);
}

bool CResourceManager::SelectLanguage(LANGID language) {
  return impl_ && impl_->SelectLanguage(language);
}

LANGID CResourceManager::GetLanguage() { return impl_ ? impl_->GetLanguage() : kGuestDefaultLanguage; }
