#include "platform/ui/testing/modal_answerer.h"

#include <cstdio>

#include "platform/sys/codepage.h"

namespace pgr::ui::testing {
namespace {

class UnansweredGuard final : public ModalHook {
 public:
  void OnModalStarted(HWND window, const ModalInfo& info) override {
    if (report_) report_("a modal loop ran with no answer: " + DescribeModal(info));
    EndModalLoop(window, IDCANCEL);
  }
  FailureReporter report_ = nullptr;
  bool on_ = false;
};

UnansweredGuard& Guard() {
  static UnansweredGuard guard;
  return guard;
}

constexpr std::size_t kMaxTextChars = 80;

// `utf8` quoted on one line, cut after kMaxTextChars characters (code points, so a cut
// never splits one): a failure message names the box, it does not reprint a long text.
std::string Quoted(const std::string& utf8) {
  std::string out = "\"";
  std::size_t chars = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const bool startsChar = (c & 0xC0) != 0x80;
    if (startsChar && chars++ == kMaxTextChars) {
      out += "...";
      break;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

using pgr::sys::Utf16ToUtf8String;

}  // namespace

std::string DescribeMessageBoxType(UINT type) {
  static const char* const kButtons[] = {"MB_OK",    "MB_OKCANCEL",       "MB_ABORTRETRYIGNORE",
                                         "MB_YESNOCANCEL", "MB_YESNO", "MB_RETRYCANCEL",
                                         "MB_CANCELTRYCONTINUE"};
  static const char* const kIcons[] = {nullptr, "MB_ICONHAND", "MB_ICONQUESTION",
                                       "MB_ICONEXCLAMATION", "MB_ICONASTERISK"};
  char number[32];
  std::string text;
  const UINT buttons = type & MB_TYPEMASK;
  if (buttons < std::size(kButtons)) {
    text = kButtons[buttons];
  } else {
    std::snprintf(number, sizeof number, "buttons 0x%X", buttons);
    text = number;
  }
  const UINT icon = (type & MB_ICONMASK) >> 4;
  if (icon >= std::size(kIcons)) {
    std::snprintf(number, sizeof number, " | icon 0x%X", icon << 4);
    text += number;
  } else if (kIcons[icon] != nullptr) {
    text += std::string(" | ") + kIcons[icon];
  }
  return text;
}

std::string DescribeModal(const ModalInfo& info) {
  std::string text = ModalKindName(info.kind);
  char number[64];
  switch (info.kind) {
    case ModalKind::kDialog:
      std::snprintf(number, sizeof number, ", template id %u", info.id);
      text += number;
      break;
    case ModalKind::kMessageBox:
      if (info.id != 0) {
        std::snprintf(number, sizeof number, ", text id %u", info.id);
        text += number;
      } else {
        text += " without text id";
      }
      std::snprintf(number, sizeof number, ", type 0x%X (", info.type);
      text += number + DescribeMessageBoxType(info.type) + ")";
      // The box's description is its text.
      if (!info.description.empty()) text += ", text " + Quoted(info.description);
      return text;
    case ModalKind::kMenu:
      std::snprintf(number, sizeof number, ", menu id %u", info.id);
      text += number;
      // The description lists the items.
      if (!info.description.empty()) text += ", items " + info.description;
      return text;
    case ModalKind::kOther:
      std::snprintf(number, sizeof number, ", id %u", info.id);
      text += number;
      break;
  }
  if (!info.description.empty()) text += " (" + info.description + ")";
  return text;
}

ModalAnswerer::ModalAnswerer(FailureReporter report)
    : report_(report), previous_(SetModalHook(this)) {}

ModalAnswerer::~ModalAnswerer() {
  for (const Expectation& e : expectations_) {
    if (e.times == Times::kOnce && e.used == 0 && report_) {
      report_("an expected modal never ran: " + Describe(e));
    }
  }
  // The guard may have been turned on while this answerer was installed.
  ModalHook* restore = previous_;
  if (!restore && Guard().on_) restore = &Guard();
  SetModalHook(restore);
}

ModalAnswerer& ModalAnswerer::Expect(ModalKind kind, UINT id, Action action, Times times) {
  expectations_.push_back(
      Expectation{kind, id, std::nullopt, std::nullopt, std::move(action), times});
  return *this;
}

ModalAnswerer& ModalAnswerer::ExpectMessageBox(UINT textId, UINT type, Action action,
                                               Times times) {
  expectations_.push_back(Expectation{ModalKind::kMessageBox, textId, std::nullopt,
                                      type & kMessageBoxTypeFilterMask, std::move(action), times});
  return *this;
}

ModalAnswerer& ModalAnswerer::ExpectMessageBoxText(std::u16string text, Action action,
                                                   Times times) {
  expectations_.push_back(Expectation{ModalKind::kMessageBox, 0, std::move(text), std::nullopt,
                                      std::move(action), times});
  return *this;
}

ModalAnswerer& ModalAnswerer::ExpectMessageBoxText(std::u16string text, UINT type,
                                                   Action action, Times times) {
  expectations_.push_back(Expectation{ModalKind::kMessageBox, 0, std::move(text),
                                      type & kMessageBoxTypeFilterMask, std::move(action),
                                      times});
  return *this;
}

ModalAnswerer::Action ModalAnswerer::EndWith(INT_PTR result) {
  return [result](HWND window) { EndModalLoop(window, result); };
}

int ModalAnswerer::TimesAnswered(ModalKind kind, UINT id) const {
  int n = 0;
  for (const Expectation& e : expectations_) {
    if (e.kind == kind && !e.text && e.id == id) n += e.used;
  }
  return n;
}

bool ModalAnswerer::Matches(const Expectation& e, HWND window, const ModalInfo& info) const {
  if (e.kind != info.kind) return false;
  if (e.text ? MessageBoxText(window) != *e.text : e.id != info.id) return false;
  return !e.type || (info.type & kMessageBoxTypeFilterMask) == *e.type;
}

std::string ModalAnswerer::Describe(const Expectation& e) {
  if (e.kind != ModalKind::kMessageBox) {
    ModalInfo info;
    info.kind = e.kind;
    info.id = e.id;
    return DescribeModal(info);
  }
  std::string text = ModalKindName(e.kind);
  if (e.text) {
    text += ", text " + Quoted(Utf16ToUtf8String(*e.text));
  } else {
    text += e.id != 0 ? ", text id " + std::to_string(e.id) : std::string(" without text id");
  }
  if (e.type) text += ", type " + DescribeMessageBoxType(*e.type);
  return text;
}

void ModalAnswerer::OnModalStarted(HWND window, const ModalInfo& info) {
  for (Expectation& e : expectations_) {
    if (e.times == Times::kOnce && e.used > 0) continue;
    if (!Matches(e, window, info)) continue;
    ++e.used;
    // A copy: the action may add expectations (a dialog that opens another).
    Action action = e.action;
    if (action) action(window);
    return;
  }
  if (report_) report_("unexpected modal: " + DescribeModal(info));
  EndModalLoop(window, IDCANCEL);
}

void FailUnansweredModals(bool on, FailureReporter report) {
  UnansweredGuard& guard = Guard();
  guard.on_ = on;
  guard.report_ = report;
  if (on) {
    if (!CurrentModalHook()) SetModalHook(&guard);
  } else if (CurrentModalHook() == &guard) {
    SetModalHook(nullptr);
  }
}

bool UnansweredModalsFail() { return Guard().on_; }

}  // namespace pgr::ui::testing
