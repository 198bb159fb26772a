// The print module: Qt's printer and print dialog behind the functions the
// printer object calls.

#include "platform/forms/printsupport.h"

#include <QPrintDialog>
#include <QPrinter>

namespace {

QPrinter* NewPrinter() {
  auto* printer = new QPrinter(QPrinter::ScreenResolution);
  // Queues that default to grey still print a capture in colour.
  printer->setColorMode(QPrinter::Color);
  return printer;
}

void DeletePrinter(QPrinter* printer) {
  delete printer;
}

void SetPageGeometry(QPrinter& printer, int unitsPerInch) {
  printer.setFullPage(true);
  printer.setResolution(unitsPerInch);
}

QPaintDevice* Device(QPrinter& printer) {
  return &printer;
}

QString Target(const QPrinter& printer) {
  return printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
}

bool Failed(const QPrinter& printer) {
  return printer.printerState() == QPrinter::Error;
}

int Resolution(const QPrinter& printer) {
  return printer.resolution();
}

bool Execute(QPrinter& printer, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

constexpr TPrintSupport kFunctions = {NewPrinter, DeletePrinter, SetPageGeometry, Device,
                                      Target,     Failed,        Resolution,      Execute};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TPrintSupport* SnaprookPrintSupport() {
  return &kFunctions;
}
