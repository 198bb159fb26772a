#pragma once
// Qt's print library lives in a module of its own (libsnaprook-print.so),
// which the printer object loads when it is first used: a program that never
// prints never loads the library. The printer object reaches Qt's printer and
// print dialog only through these functions.

#include <QString>

class QPaintDevice;
class QPrinter;
class QWidget;

struct TPrintSupport {
  // A printer at the screen's resolution that prints in colour.
  QPrinter* (*NewPrinter)();
  void (*DeletePrinter)(QPrinter* printer);
  // The page's corner is the origin; unitsPerInch device units to the inch.
  void (*SetPageGeometry)(QPrinter& printer, int unitsPerInch);
  QPaintDevice* (*Device)(QPrinter& printer);
  // The output file when one is set, else the printer's name.
  QString (*Target)(const QPrinter& printer);
  bool (*Failed)(const QPrinter& printer);
  int (*Resolution)(const QPrinter& printer);
  // The print dialog on the printer: true when the user confirmed it.
  bool (*Execute)(QPrinter& printer, QWidget* parent);
};

// The module's file and its one entry.
inline constexpr const char* kPrintSupportModule = "libsnaprook-print.so";
inline constexpr const char* kPrintSupportEntry = "SnaprookPrintSupport";
using PrintSupportEntry = const TPrintSupport* (*)();
