#include "platform/forms/printers.h"

#include <QApplication>
#include <QPainter>
#include <cstdlib>
#include <memory>

#include <dlfcn.h>

#include "platform/core/exceptions.h"
#include "platform/forms/printsupport.h"
#include "platform/forms/qttext.h"
#include "platform/system/qtbitmap.h"

TPrinter::TPrinter() = default;

TPrinter::~TPrinter() = default;

namespace {
// Device units per inch: the screen's, so that a bitmap printed one pixel per
// unit comes out at the size it has on the screen (a 516 x 264 window image
// about 14 x 7 cm; at a printer's own 1200 dpi it would be 1.1 cm wide).
constexpr int kDeviceUnitsPerInch = 96;

// The print module, looked for as the program's own libraries are. dlopen
// searches the calling object's RUNPATH, and the caller can be a sanitizer's
// interceptor instead of the program: then the program's search path is
// tried directory by directory.
void* OpenPrintModule(std::string& error) {
  if (void* module = dlopen(kPrintSupportModule, RTLD_NOW | RTLD_LOCAL)) return module;
  const char* first = dlerror();
  error = first ? first : kPrintSupportModule;
  void* program = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size;
  if (!program || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) return nullptr;
  std::unique_ptr<Dl_serinfo, decltype(&std::free)> paths(
      static_cast<Dl_serinfo*>(std::malloc(size.dls_size)), &std::free);
  if (!paths || dlinfo(program, RTLD_DI_SERINFOSIZE, paths.get()) != 0 ||
      dlinfo(program, RTLD_DI_SERINFO, paths.get()) != 0)
    return nullptr;
  for (unsigned i = 0; i < paths->dls_cnt; ++i) {
    const std::string path =
        std::string(paths->dls_serpath[i].dls_name) + "/" + kPrintSupportModule;
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
  }
  return nullptr;
}

// The print module, loaded on first use (it lies beside the program).
const TPrintSupport& PrintSupport() {
  static const TPrintSupport* functions = nullptr;
  if (!functions) {
    std::string error;
    void* module = OpenPrintModule(error);
    auto entry =
        module ? reinterpret_cast<PrintSupportEntry>(dlsym(module, kPrintSupportEntry)) : nullptr;
    if (!entry) {
      if (module) error = kPrintSupportEntry;
      throw EPrinter("Printing is not available: " + error);
    }
    functions = entry();
  }
  return *functions;
}

// The page's corner is the origin and device units are screen pixels.
void SetPageGeometry(QPrinter& printer) {
  PrintSupport().SetPageGeometry(printer, kDeviceUnitsPerInch);
}
}  // namespace

void TPrinter::ReleasePrinter::operator()(QPrinter* printer) const {
  PrintSupport().DeletePrinter(printer);
}

QPrinter& TPrinter::QtPrinter() {
  if (!printer_) {
    printer_.reset(PrintSupport().NewPrinter());
    SetPageGeometry(*printer_);
    qAddPostRoutine(&TPrinter::ReleaseQt);
  }
  return *printer_;
}

std::string TPrinter::Target() {
  return FromQString(PrintSupport().Target(QtPrinter()));
}

void TPrinter::BeginDoc() {
  if (printing_) throw EPrinter("Printing in progress");
  page_.clear();
  printing_ = true;
}

void TPrinter::EndDoc() {
  if (!printing_) throw EPrinter("Printer is not currently printing");
  std::vector<Placed> page = std::move(page_);
  page_.clear();
  printing_ = false;
  // Everything that can fail before the job reaches the printer comes first.
  std::vector<std::pair<QPoint, QImage>> images;
  for (const Placed& placed : page)
    images.emplace_back(QPoint(placed.x, placed.y), ToQImage(placed.bitmap));
  QPrinter& printer = QtPrinter();
  // Whatever the print dialog chose meanwhile.
  SetPageGeometry(printer);
  QPainter painter;
  if (!painter.begin(PrintSupport().Device(printer))) {
    const std::string target = Target();
    throw EPrinter(target.empty() ? std::string("Cannot start printing: no printer is available")
                                  : "Cannot start printing on " + target);
  }
  // Device pixels, with no scaling or smoothing between bitmap and page;
  // images go into PDF output losslessly rather than as JPEG.
  painter.resetTransform();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.setRenderHint(QPainter::LosslessImageRendering, true);
  for (const auto& [point, image] : images)
    if (!image.isNull()) painter.drawImage(point, image);
  if (!painter.end() || PrintSupport().Failed(printer))
    throw EPrinter("Printing on " + Target() + " failed");
}

void TPrinter::Abort() {
  page_.clear();
  printing_ = false;
}

void TPrinter::Draw(int x, int y, const TBitmap& bitmap) {
  if (!printing_) throw EPrinter("Printer is not currently printing");
  page_.push_back({x, y, bitmap});  // shares the pixels
}

void TPrinter::ReleaseQt() {
  TPrinter& printer = Printer();
  printer.Abort();
  printer.printer_.reset();
}

int TPrinter::Resolution() {
  return PrintSupport().Resolution(QtPrinter());
}

TPrinter& Printer() {
  static TPrinter printer;
  return printer;
}

bool TPrintDialog::Execute() {
  return PrintSupport().Execute(Printer().QtPrinter(), QApplication::activeWindow());
}
