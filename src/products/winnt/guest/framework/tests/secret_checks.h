#pragma once
// Where a secret typed into a dialog must not show up: the trace log (every text its
// writers hand over, through the log's tap), and what the dialog tells assistive tools
// and pictures about itself (each widget's accessible name, description, value and help,
// its tool tip and labels, an edit's shown text and cue). A password edit's own value is
// checked too: it must read as its mask, never as the password.

#include <QAccessible>
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"

namespace guest_test {

// Collects everything traced while it lives (one at a time per process).
class TraceTap {
 public:
  TraceTap() {
    Text().clear();
    previous_ = pgr::base::SetTraceSink(&Tap);
  }
  ~TraceTap() { pgr::base::SetTraceSink(previous_); }
  TraceTap(const TraceTap&) = delete;
  TraceTap& operator=(const TraceTap&) = delete;

  static std::string& Text() {
    static std::string text;
    return text;
  }

 private:
  static void Tap(const char* text, std::size_t length) { Text().append(text, length); }
  pgr::base::TraceSink previous_ = nullptr;
};

// "widget class / what: text" for every text the widget and its descendants give away.
// `except` (and what it holds) is left out: the field the secret is typed into, when
// that field shows what is typed.
inline std::vector<std::string> ExposedTexts(QWidget* top, const QWidget* except = nullptr) {
  std::vector<std::string> texts;
  QList<QWidget*> widgets = top->findChildren<QWidget*>();
  widgets.prepend(top);
  for (QWidget* w : widgets) {
    if (except != nullptr && (w == except || except->isAncestorOf(w))) continue;
    const std::string who = std::string(w->metaObject()->className()) + " ";
    const auto add = [&](const char* what, const QString& text) {
      if (!text.isEmpty()) texts.push_back(who + what + ": " + text.toStdString());
    };
    add("accessibleName", w->accessibleName());
    add("accessibleDescription", w->accessibleDescription());
    add("windowTitle", w->windowTitle());
    add("toolTip", w->toolTip());
    add("statusTip", w->statusTip());
    add("whatsThis", w->whatsThis());
    if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w)) {
      add("QAccessible::Name", face->text(QAccessible::Name));
      add("QAccessible::Description", face->text(QAccessible::Description));
      add("QAccessible::Value", face->text(QAccessible::Value));
      add("QAccessible::Help", face->text(QAccessible::Help));
    }
    if (auto* label = qobject_cast<QLabel*>(w)) add("text", label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add("text", button->text());
    if (auto* box = qobject_cast<QGroupBox*>(w)) add("title", box->title());
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      add("displayText", edit->displayText());
      add("placeholderText", edit->placeholderText());
      // A password edit's content is the secret itself; what it shows is checked above.
      if (edit->echoMode() == QLineEdit::Normal) add("text", edit->text());
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) add("text", edit->toPlainText());
  }
  return texts;
}

// The exposed texts that hold `secret`.
inline std::vector<std::string> TextsHolding(QWidget* top, const std::string& secret,
                                             const QWidget* except = nullptr) {
  std::vector<std::string> found;
  for (const std::string& text : ExposedTexts(top, except)) {
    if (text.find(secret) != std::string::npos) found.push_back(text);
  }
  return found;
}

}  // namespace guest_test
