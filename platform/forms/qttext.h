#pragma once
// Texts at the boundary to Qt. The system speaks single-byte texts; a text
// that is valid UTF-8 is shown as UTF-8, any other as Windows-1251 (the code
// page of the dialog's Russian design texts), as SystemTextToUtf8 reads it.

#include <QString>
#include <string>

// Windows-1251 bytes to Unicode; the one unassigned byte (0x98) becomes U+FFFD.
QString FromCp1251(const std::string& text);

// The system text as Qt shows it.
QString ToQString(const std::string& text);

// A text typed into Qt back to the system: UTF-8 bytes.
std::string FromQString(const QString& text);
