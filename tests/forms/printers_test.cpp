// The printer object and the print dialog, printing through Qt's own PDF
// output; pages are rendered back with pdftocairo at the printer's resolution.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPrintDialog>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/core/graphics.h"
#include "platform/forms/printers.h"
#include "tests/testnames.h"

namespace {

// A bitmap whose every pixel differs from its neighbours and from white.
TBitmap Pattern(int width, int height, int bitCount) {
  TBitmap bitmap;
  bitmap.SetSize(width, height, bitCount);
  if (bitCount == 8) {
    std::vector<TRGBQuad> palette(256);
    for (int i = 0; i < 256; ++i)
      palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                    static_cast<std::uint8_t>(i * 7), 0};
    bitmap.SetPalette(palette);
  }
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      if (bitCount == 8) {
        // Indexes stay below 251, inside the palette. Neighbours differ by 3 across and 5 down;
        // the far corner of a 37 x 23 bitmap gets 108 + 110 = 218.
        row[x] = static_cast<std::uint8_t>((x * 3 + y * 5) % 251);
      } else {
        row[3 * x] = static_cast<std::uint8_t>(x * 7);
        row[3 * x + 1] = static_cast<std::uint8_t>(y * 11);
        // Bytes lie in blue, green, red order. Red stays below 200, so no pixel can pass for white
        // paper.
        row[3 * x + 2] = static_cast<std::uint8_t>((x * y) % 200);
      }
    }
  }
  return bitmap;
}

// Gives the colour a bitmap pixel should have on the page, looking it up in the palette for 8 bits
// and otherwise reading the three bytes in the order Pattern stored them.
QRgb Expected(const TBitmap& bitmap, int x, int y) {
  const std::uint8_t* row = bitmap.ScanLine(y);
  if (bitmap.BitCount() == 8) {
    const TRGBQuad& q = bitmap.Palette()[row[x]];
    return qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  return qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
}

// The page's top left width x height device pixels, rendered at the printer's
// resolution.
QImage RenderCorner(const QString& pdf, int resolution, int width, int height) {
  // With -singlefile the tool adds only ".png" to this stem, without a page number, so the
  // result's name is known. Rendering at the printer's own resolution makes one image pixel per
  // device unit, and switching antialiasing off keeps edge pixels from blending.
  const QString stem = pdf + "-page";
  const std::string command = "pdftocairo -png -singlefile -antialias none -r " +
                              std::to_string(resolution) + " -x 0 -y 0 -W " +
                              std::to_string(width) + " -H " + std::to_string(height) + " '" +
                              pdf.toStdString() + "' '" + stem.toStdString() + "'";
  // A failed run gives a null image, which callers must check before reading pixels.
  if (std::system(command.c_str()) != 0) return QImage();
  return QImage(stem + ".png").convertToFormat(QImage::Format_RGB32);
}

// The tests share the one printer object, so each sets its own output file first and afterwards
// ends whatever job is left, including one abandoned by a failed assertion. The directory and its
// files go away with the fixture.
class PrinterTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString Output(const char* name) { return dir.filePath(name); }
  void SetUp() override { Printer().QtPrinter().setOutputFileName(Output("page.pdf")); }
  void TearDown() override {
    Printer().Abort();
    Printer().QtPrinter().setOutputFileName(QString());
  }
};

// The parameter is the bitmap's bits per pixel.
class PrintedBitmap : public PrinterTest, public ::testing::WithParamInterface<int> {};

TEST_P(PrintedBitmap, LandsAtTheCornerOnePixelPerDeviceUnit) {
  const TBitmap bitmap = Pattern(37, 23, GetParam());
  Printer().BeginDoc();
  Printer().Draw(0, 0, bitmap);
  Printer().EndDoc();

  // Renders four extra pixels to the right and below, which must be white; a bitmap printed too
  // large would spill into them.
  const int margin = 4;
  const QImage page = RenderCorner(Output("page.pdf"), Printer().Resolution(),
                                   bitmap.Width() + margin, bitmap.Height() + margin);
  ASSERT_FALSE(page.isNull());
  int wrong = 0;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) {
      const bool inside = x < bitmap.Width() && y < bitmap.Height();
      const QRgb want = inside ? Expected(bitmap, x, y) : qRgb(255, 255, 255);
      // The mask drops the alpha byte. Mismatches are counted so that a misplaced bitmap reports
      // one number, not up to 41 x 27 = 1107 separate failures.
      if ((page.pixel(x, y) & 0xFFFFFF) != (want & 0xFFFFFF)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, PrintedBitmap, ::testing::Values(8, 24), PrintedCaseName());

// A window image prints at the size it has on the screen: 96 device units to
// the inch, so 516 x 264 pixels take about 14 x 7 cm at the page's corner.
TEST_F(PrinterTest, PrintsAtTheScreensResolution) {
  EXPECT_EQ(Printer().Resolution(), 96);
  Printer().BeginDoc();
  Printer().Draw(0, 0, Pattern(516, 264, 24));
  Printer().EndDoc();
  // pdfimages -list: page num type width height color comp bpc enc interp
  // object ID x-ppi y-ppi size ratio.
  const std::string command = "pdfimages -list '" + Output("page.pdf").toStdString() + "'";
  std::FILE* list = popen(command.c_str(), "r");
  ASSERT_NE(list, nullptr);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, list)) text += buffer;
  // pclose returns the command's exit status, so a missing or failing tool stops the test here,
  // before the text is parsed.
  ASSERT_EQ(pclose(list), 0);
  // The output ends in a newline; starting the search one character before it finds the break
  // ahead of the last row, which describes the printed image.
  const auto last = text.rfind('\n', text.size() - 2);
  std::istringstream row(text.substr(last + 1));
  std::vector<std::string> fields{std::istream_iterator<std::string>(row), {}};
  // Index 13 is the highest one read below, so at least 14 fields are needed.
  ASSERT_GE(fields.size(), 14u) << text;
  EXPECT_EQ(fields[3], "516");
  EXPECT_EQ(fields[4], "264");
  // The density follows from the printed size: 516 pixels across 5.375 inches give 96 per inch.
  EXPECT_EQ(fields[12], "96");
  EXPECT_EQ(fields[13], "96");
}

TEST_F(PrinterTest, DrawsOnlyInsideAJob) {
  const TBitmap bitmap = Pattern(4, 4, 24);
  EXPECT_THROW(Printer().Draw(0, 0, bitmap), EPrinter);
  EXPECT_THROW(Printer().EndDoc(), EPrinter);
  Printer().BeginDoc();
  try {
    Printer().BeginDoc();
    ADD_FAILURE() << "a second job started";
  } catch (const EPrinter& e) {
    EXPECT_STREQ(e.what(), "Printing in progress");
  }
  // The refused second BeginDoc leaves the first job running, so it has to be ended here.
  Printer().Abort();
  EXPECT_FALSE(Printer().Printing());
}

TEST_F(PrinterTest, AnOutputFileThatCannotBeCreatedRaisesWithItsName) {
  const QString bad = Output("missing/dir/page.pdf");
  Printer().QtPrinter().setOutputFileName(bad);
  // Starting and drawing stand outside the try block because they must succeed even with an
  // unusable path; the error comes from EndDoc.
  Printer().BeginDoc();
  Printer().Draw(0, 0, Pattern(4, 4, 24));
  try {
    Printer().EndDoc();
    ADD_FAILURE() << "the job printed";
  } catch (const EPrinter& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot start printing on " + bad.toStdString());
  }
  // The failed EndDoc must also close the job, or the next BeginDoc would be refused as already
  // printing.
  EXPECT_FALSE(Printer().Printing());
  // The printer object stays usable.
  Printer().QtPrinter().setOutputFileName(Output("page.pdf"));
  Printer().BeginDoc();
  // A job with nothing drawn still produces a file.
  Printer().EndDoc();
  EXPECT_TRUE(QFile::exists(Output("page.pdf")));
}

TEST_F(PrinterTest, AbortedJobPrintsNothing) {
  Printer().BeginDoc();
  Printer().Draw(0, 0, Pattern(8, 8, 24));
  Printer().Abort();
  EXPECT_FALSE(Printer().Printing());
  EXPECT_FALSE(QFile::exists(Output("page.pdf")));
  // The next job prints only its own page.
  Printer().BeginDoc();
  Printer().EndDoc();
  // The aborted pattern's top left pixel is black (0, 0, 0), so white here proves that none of its
  // drawing carried over into the new job.
  const QImage page = RenderCorner(Output("page.pdf"), Printer().Resolution(), 8, 8);
  ASSERT_FALSE(page.isNull());
  EXPECT_EQ(page.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(PrinterTest, CancelledPrintDialogPrintsNothing) {
  bool seen = false;
  // Execute blocks in the dialog's own event loop, so the timer is queued beforehand and fires
  // inside that loop.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    // Tells a dialog that was shown and cancelled from an Execute that returned false without
    // showing one.
    seen = dialog != nullptr;
    if (dialog) dialog->reject();
  });
  TPrintDialog dialog;
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(seen);
  EXPECT_FALSE(QFile::exists(Output("page.pdf")));
}

// Checks only the return value: no job is begun, so confirming prints nothing by itself here.
TEST_F(PrinterTest, ConfirmedPrintDialogReturnsTrue) {
  QTimer::singleShot(0, [] {
    if (auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget()))
      dialog->accept();
  });
  TPrintDialog dialog;
  EXPECT_TRUE(dialog.Execute());
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin when the application object is constructed, so this must come
  // first. A value already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
