/*
 * Decodes byte strings into QString, choosing the encoding by validity, and encodes back as UTF-8
 * only.
 */
#include "platform/forms/qttext.h"

#include "platform/core/cp1251.h"

QString FromCp1251(const std::string& text) {
  QString result;
  // Each byte becomes one QChar, so this length is exact.
  result.reserve(static_cast<qsizetype>(text.size()));
  for (char c : text) result.append(QChar(Cp1251ToUnicode(c)));
  return result;
}

QString ToQString(const std::string& text) {
  if (IsValidUtf8(text)) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
  return FromCp1251(text);
}

std::string FromQString(const QString& text) {
  return text.toUtf8().toStdString();
}
