// Builds the control module's stored site rules from a UTF-8 rule text:
//   site_rules_tool <rules.txt> <rules.bin>
// The text is checked the way the control reads it; a text it would reject is refused.
// The stored form only hides the rules from a casual look: they are public.

#include <QFile>
#include <QString>
#include <cstdio>

#include "products/control/com/site_rules.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <rules.txt> <rules.bin>\n", argv[0]);
    return 2;
  }
  QFile in(QString::fromLocal8Bit(argv[1]));
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const QString text = QString::fromUtf8(in.readAll());
  std::u16string error;
  const auto stored = QRavix::StoreCheckedRuleText(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size())),
      &error);
  if (!stored) {
    std::fprintf(stderr, "%s: %s\n", argv[1],
                 QString::fromStdU16String(error).toUtf8().constData());
    return 1;
  }
  QFile out(QString::fromLocal8Bit(argv[2]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      out.write(reinterpret_cast<const char*>(stored->data()),
                static_cast<qint64>(stored->size())) != static_cast<qint64>(stored->size()) ||
      !out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
