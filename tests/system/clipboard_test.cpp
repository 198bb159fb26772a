// The clipboard's bitmap formats, on Qt's in-process clipboard
// (QT_QPA_PLATFORM=offscreen), and the checked import of other programs'
// images.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <cstdlib>
#include <cstring>

#include "platform/core/exceptions.h"
#include "platform/core/graphics.h"
#include "platform/core/streams.h"
#include "platform/system/clipboard.h"
#include "platform/system/imageimport.h"

namespace {

// Sends bitmaps through the clipboard in both directions: set and read back within the process,
// offered to other programs as a Qt image, and taken in from foreign PNG and BMP data. Pattern and
// the encoders make the input, and OfferForeign plays the other program. The tests share the one
// clipboard of the process, so those that use it put their own content there first. The
// application object made in main has to exist before any of them runs.
TBitmap Pattern(int width, int height, int bits) {
  TBitmap b;
  b.SetSize(width, height, bits);
  for (int y = 0; y < height; ++y)
    for (std::size_t i = 0; i < b.RowBytes(); ++i)
      b.ScanLine(y)[i] = static_cast<std::uint8_t>(y * 31 + i * 7);
  return b;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitCount() != b.BitCount())
    return false;
  // Bytes used by pixels, rounded up: 9 pixels of 4 bits are 36 bits, so 5 bytes. Padding behind
  // them is not compared, though Pattern fills it too; the unused bits of the last used byte are.
  const std::size_t used = (static_cast<std::size_t>(a.Width()) * a.BitCount() + 7) / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), used) != 0) return false;
  return true;
}

QByteArray Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes;
}

// Another program's content: a plain QMimeData, not the layer's own.
void OfferForeign(const char* type, const QByteArray& data) {
  // The clipboard takes ownership of the object, so it is not deleted here.
  auto* content = new QMimeData;
  content->setData(type, data);
  QGuiApplication::clipboard()->setMimeData(content);
}

std::uint32_t Crc32(const QByteArray& data) {
  std::uint32_t crc = 0xFFFFFFFF;
  // Read as unsigned: a negative char would be widened with ones and spoil the upper bits of the
  // sum.
  for (unsigned char c : data) {
    crc ^= c;
    // 0u - (crc & 1) is all ones when the bit shifted out is 1 and zero otherwise, so the
    // polynomial is applied only in the first case, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

QByteArray BigEndian(std::uint32_t v) {
  QByteArray b(4, 0);
  // The highest byte goes first, as PNG wants its numbers: 13 becomes 00 00 00 0D.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (24 - 8 * i));
  return b;
}

// A PNG that declares the given size and holds almost nothing.
QByteArray PngDeclaring(std::uint32_t width, std::uint32_t height) {
  // The chunk type is part of the array because the checksum covers type and data, but not the
  // length in front. The checksums have to be right, or the file could be refused as damaged
  // before its size is considered.
  QByteArray ihdr = "IHDR" + BigEndian(width) + BigEndian(height);
  // The length is given explicitly, since the literal contains zero bytes that would otherwise end
  // it. Width, height and these 5 bytes make the 13 declared below.
  ihdr += QByteArray("\x08\x02\x00\x00\x00", 5);
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  png += BigEndian(13) + ihdr + BigEndian(Crc32(ihdr));
  // 12 bytes with the type, hence the length of 8 for the data alone.
  QByteArray idat("IDAT\x78\x9c\x03\x00\x00\x00\x00\x01", 12);
  png += BigEndian(8) + idat + BigEndian(Crc32(idat));
  return png;
}

// Always yields 70 bytes, 54 of headers and 16 of pixels, whatever size is declared. Sizes that
// need more than 16 bytes of pixels therefore make a file that is too short.
QByteArray BmpDeclaring(std::int32_t width, std::int32_t height) {
  QByteArray bmp(54, 0);
  // Stores the n low bytes of v with the lowest first, the order of BMP fields.
  auto put = [&](int at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put(2, 54 + 16, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  // The cast keeps the bit pattern of negative numbers: -5 is stored as FFFFFFFB.
  put(18, static_cast<std::uint32_t>(width), 4);
  put(22, static_cast<std::uint32_t>(height), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  bmp += QByteArray(16, '\x55');
  return bmp;
}

TEST(Clipboard, OwnBitmapComesBackExactlyWithItsPalette) {
  TBitmap b = Pattern(7, 5, 8);
  // All 256 entries differ, so a wrong index cannot give the right colour by chance.
  std::vector<TRGBQuad> palette(256);
  for (int i = 0; i < 256; ++i)
    palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), 0x10,
                                            static_cast<std::uint8_t>(255 - i), 0};
  b.SetPalette(palette);
  SetClipboardBitmap(b);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_PALETTE));
  TBitmap back;
  GetClipboardBitmap(back);
  EXPECT_TRUE(SamePixels(b, back));
  EXPECT_EQ(back.Palette(), palette);

  // Other programs see the same colours.
  const QImage offered = QGuiApplication::clipboard()->image();
  ASSERT_EQ(offered.size(), QSize(7, 5));
  // Pattern gives this pixel the value 2 * 31 + 3 * 7 = 83, so the image offered must show the
  // colour of palette entry 83.
  const std::uint8_t index = b.ScanLine(2)[3];
  EXPECT_EQ(offered.pixel(3, 2),
            qRgb(palette[index].rgbRed, palette[index].rgbGreen, palette[index].rgbBlue));
}

TEST(Clipboard, OwnBitmapKeepsDepthAndMasks) {
  struct Case {
    int bits;
    TBitFields fields;
  };
  const std::vector<Case> cases = {
      {16, {0xF800, 0x07E0, 0x001F}},
      {16, {0x7C00, 0x03E0, 0x001F}},
      {24, {}},
      {32, {0x00FF0000, 0x0000FF00, 0x000000FF}},
      {32, {0x3FF00000, 0x000FFC00, 0x000003FF}},
      {4, {}},
      {1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // Nine pixels do not fill whole bytes at 1 or 4 bits, so the partly used last byte of a row is
    // covered as well.
    TBitmap b = Pattern(9, 4, c.bits);
    // Masks are set only at 16 and 32 bits, the depths for which the cases give any.
    if (c.bits == 16 || c.bits == 32) b.SetBitFields(c.fields);
    SetClipboardBitmap(b);
    EXPECT_EQ(IsClipboardFormatAvailable(CF_PALETTE), c.bits <= 8);
    TBitmap back;
    GetClipboardBitmap(back);
    EXPECT_TRUE(SamePixels(b, back));
    if (c.bits == 16 || c.bits == 32) {
      EXPECT_EQ(back.BitFields(), c.fields);
    }
    // Asking for the image makes sure that each layout can be offered to other programs, including
    // the one with 10 bits per colour.
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(9, 4));
  }
}

// Screen layouts that QImage has a format of and ones it has not (converted
// when the image is asked for).
TEST(Clipboard, OfferedImageHasTheBitmapsColours) {
  struct Case {
    int bits;
    TBitFields fields;
    std::uint32_t pixel;  // red full, green about half, blue none
  };
  const std::vector<Case> cases = {
      {32, {0x3FF00000, 0x000FFC00, 0x000003FF}, (1023u << 20) | (512u << 10)},
      {32, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0xFFu | (128u << 8)},
      {16, {0x0F00, 0x00F0, 0x000F}, 0x0F00u | (8u << 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.red);
    TBitmap b;
    b.SetSize(1, 1, c.bits);
    b.SetBitFields(c.fields);
    // Copies the first 2 or 4 bytes of the value, which are its low bytes on a little-endian
    // machine.
    std::memcpy(b.ScanLine(0), &c.pixel, static_cast<std::size_t>(c.bits / 8));
    SetClipboardBitmap(b);
    const QRgb offered = QGuiApplication::clipboard()->image().pixel(0, 0);
    EXPECT_EQ(qRed(offered), 255);
    // The tolerance covers the coarse layouts: with 4 bits, green 8 of 15 becomes 136, which is 8
    // away from 128. With 10 bits, 512 of 1023 comes to about 128.
    EXPECT_NEAR(qGreen(offered), 128, 9);
    EXPECT_EQ(qBlue(offered), 0);
  }
}

// Other programs are offered the colours the BMP file holds: every 16-bit
// value, in a layout QImage has (5-6-5) and in one it is converted from.
TEST(Clipboard, OfferedImageHasTheColoursOfTheSavedFile) {
  for (const TBitFields fields :
       {TBitFields{0xF800, 0x07E0, 0x001F}, TBitFields{0x0F00, 0x00F0, 0x000F}}) {
    SCOPED_TRACE(fields.red);
    TBitmap b;
    b.SetSize(256, 256, 16);
    b.SetBitFields(fields);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        // The column is the low byte and the row the high byte, so the 65536 pixels hold each
        // 16-bit value once: column 0x34 of row 0x12 is 0x1234.
        b.ScanLine(y)[2 * x] = static_cast<std::uint8_t>(x);
        b.ScanLine(y)[2 * x + 1] = static_cast<std::uint8_t>(y);
      }
    TMemoryStream file;
    b.SaveToStream(file);
    SetClipboardBitmap(b);
    const QImage offered = QGuiApplication::clipboard()->image();
    ASSERT_EQ(offered.size(), QSize(256, 256));
    int differing = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        // The file holds 24-bit pixels behind 54 bytes of headers, bottom row first. A row is 256
        // * 3 = 768 bytes, already a multiple of 4, so there is no padding to add.
        const std::uint8_t* saved = file.Memory() + 54 + (255 - y) * 768 + 3 * x;
        const QRgb p = offered.pixel(x, y);
        // Differences are summed up and checked once, so that a wrong conversion gives one failure
        // instead of thousands.
        differing += qBlue(p) != saved[0] || qGreen(p) != saved[1] || qRed(p) != saved[2];
      }
    EXPECT_EQ(differing, 0);
  }
}

TEST(Clipboard, SettingReplacesEverythingThatWasThere) {
  QGuiApplication::clipboard()->setText("some text");
  SetClipboardBitmap(Pattern(2, 2, 24));
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasText());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_PALETTE));
}

// The capture handler writes back the bitmap that the snapshot put there:
// the clipboard keeps it as it is; any other bitmap replaces it.
TEST(Clipboard, WritingBackTheSameBitmapKeepsItThere) {
  const TBitmap b = Pattern(6, 4, 8);
  SetClipboardBitmap(b);
  // The address serves as identity: if the content were replaced, the clipboard would hold another
  // object.
  const QMimeData* first = QGuiApplication::clipboard()->mimeData();
  TBitmap back;
  GetClipboardBitmap(back);
  SetClipboardBitmap(back);
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData(), first);
  TBitmap again;
  GetClipboardBitmap(again);
  EXPECT_EQ(again.PixelBuffer(), b.PixelBuffer());

  // The same pixels with another palette count as a different bitmap and have to replace the
  // content.
  TBitmap recoloured = b;
  recoloured.SetPalette({TRGBQuad{1, 2, 3, 0}});
  SetClipboardBitmap(recoloured);
  GetClipboardBitmap(again);
  EXPECT_EQ(again.Palette()[0], (TRGBQuad{1, 2, 3, 0}));
  TBitmap changed = b;
  // One changed bit is enough to make it a different bitmap. The last check also shows that
  // writing to the copy left b as it was.
  changed.ScanLine(0)[0] ^= 1;
  SetClipboardBitmap(changed);
  GetClipboardBitmap(again);
  EXPECT_TRUE(SamePixels(again, changed));
  EXPECT_FALSE(SamePixels(again, b));
}

// Within one read the clipboard's holder is asked once; a bitmap set during
// the read, or content that replaced ours meanwhile, is what the read sees
// next, and the write-back of the bitmap read keeps the clipboard as it is.
TEST(Clipboard, OneReadSeesWhatIsSetDuringIt) {
  const TBitmap first = Pattern(3, 2, 24);
  const TBitmap second = Pattern(4, 3, 8);
  SetClipboardBitmap(first);
  // Lives to the end of the test, so everything below happens within a single read.
  const ClipboardRead read;
  TBitmap seen;
  GetClipboardBitmap(seen);
  EXPECT_EQ(seen.PixelBuffer(), first.PixelBuffer());
  const QMimeData* held = QGuiApplication::clipboard()->mimeData();
  SetClipboardBitmap(seen);
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData(), held);
  SetClipboardBitmap(second);
  GetClipboardBitmap(seen);
  EXPECT_EQ(seen.PixelBuffer(), second.PixelBuffer());
  // The second bitmap has 8 bits and the first had 24, so the palette shows that the formats
  // follow the change within the read too.
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_PALETTE));
  // Set through Qt directly, as another program would replace the content, without the clipboard
  // layer being told.
  QGuiApplication::clipboard()->setText("replaced");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
  // The bitmap that was ours goes back: the clipboard is taken again.
  SetClipboardBitmap(second);
  GetClipboardBitmap(seen);
  EXPECT_EQ(seen.PixelBuffer(), second.PixelBuffer());
}

// The snapshot's bitmap is the clipboard's for this process at once and is
// handed to Qt from the event loop; the bitmap there before lets go of its
// pixels at once (a snapshot segment to be reused); a bitmap set before the
// hand-over wins.
TEST(Clipboard, ASnapshotSetSoonIsSeenAtOnceAndHandedOverByTheEventLoop) {
  const TBitmap snapshot = Pattern(5, 3, 32);
  const TBitmap later = Pattern(2, 2, 24);
  QGuiApplication::clipboard()->setText("before");
  {
    const TBitmap previous = Pattern(4, 4, 32);
    SetClipboardBitmap(previous);
    ASSERT_TRUE(QGuiApplication::clipboard()->mimeData()->hasImage());
    // The count is taken while the clipboard still shares the pixels. It has to drop as soon as
    // the next call returns, before any event is processed.
    const long held = previous.PixelUseCount();
    SetClipboardBitmapSoon(later);
    EXPECT_LT(previous.PixelUseCount(), held);
  }
  // Lets the hand-over of later take place now, so that it cannot fall into the next part. The
  // text set afterwards then marks the state before the snapshot.
  QCoreApplication::processEvents();
  QGuiApplication::clipboard()->setText("before");
  SetClipboardBitmapSoon(snapshot);
  {
    // The inner scope ends the read before the event loop runs.
    const ClipboardRead read;
    ASSERT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    TBitmap seen;
    GetClipboardBitmap(seen);
    EXPECT_EQ(seen.PixelBuffer(), snapshot.PixelBuffer());
    SetClipboardBitmap(seen);  // the capture handler's write-back
  }
  QCoreApplication::processEvents();
  // The text was put there before the snapshot, so its absence shows that the bitmap reached Qt,
  // even though it was written back in between.
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasText());
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasImage());
  TBitmap seen;
  GetClipboardBitmap(seen);
  EXPECT_EQ(seen.PixelBuffer(), snapshot.PixelBuffer());

  // Both calls come before the event loop runs. The snapshot still waiting must not overwrite the
  // later bitmap when its turn comes.
  SetClipboardBitmapSoon(snapshot);
  SetClipboardBitmap(later);
  QCoreApplication::processEvents();
  GetClipboardBitmap(seen);
  EXPECT_EQ(seen.PixelBuffer(), later.PixelBuffer());
  QGuiApplication::clipboard()->setText("after");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
}

TEST(Clipboard, OtherProgramsImagesCountAsBitmaps) {
  QImage image(5, 3, QImage::Format_RGB32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) image.setPixel(x, y, qRgb(x * 50, y * 80, 7));
  for (const char* format : {"png", "bmp"}) {
    SCOPED_TRACE(format);
    // Comparing with a std::string compares the letters; two char pointers would compare
    // addresses.
    OfferForeign(format == std::string("png") ? "image/png" : "image/bmp", Encode(image, format));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_PALETTE));
    TBitmap b;
    GetClipboardBitmap(b);
    // Has to end the test on failure, because the offset below counts on 3 bytes per pixel.
    ASSERT_EQ(b.BitCount(), 24);
    ASSERT_EQ(b.Width(), 5);
    // The pixel was set to red 4 * 50 = 200, green 2 * 80 = 160 and blue 7.
    const std::uint8_t* p = b.ScanLine(2) + 3 * 4;  // x 4, y 2: blue, green, red
    EXPECT_EQ(p[0], 7);
    EXPECT_EQ(p[1], 160);
    EXPECT_EQ(p[2], 200);
  }
}

TEST(Clipboard, NoBitmapRaisesAndLeavesTheBitmapAlone) {
  QGuiApplication::clipboard()->setText("only text");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
  TBitmap b = Pattern(3, 3, 24);
  EXPECT_THROW(GetClipboardBitmap(b), EInvalidGraphic);
  // The read failed before the target was touched: it still has its own width.
  EXPECT_EQ(b.Width(), 3);
}

TEST(Clipboard, MalformedForeignImagesRaiseClearErrors) {
  struct Case {
    const char* name;
    const char* type;
    QByteArray data;
    const char* message;
  };
  QImage image(40, 40, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QByteArray png = Encode(image, "png");
  // A size of 16385 x 1 needs few bytes and is refused for its width alone. At 3 bytes per pixel
  // 16384 x 16384 comes to 805306368 bytes, far above 256 MB. The short BMP declares 100 rows of
  // 300 bytes but holds 16 bytes, and its negative height describes the same amount with the top
  // row first.
  const std::vector<Case> cases = {
      {"garbage", "image/png", QByteArray("not an image at all"), "Bitmap image is not valid"},
      {"truncated png", "image/png", png.left(png.size() / 2), "Bitmap image is not valid"},
      {"empty", "image/png", QByteArray(), "Bitmap image is not valid"},
      {"bmp sent as png", "image/png", Encode(image, "bmp"), "Bitmap image is not valid"},
      {"huge png", "image/png", PngDeclaring(100000, 100000),
       "Bitmap image is too large (100000 x 100000)"},
      {"wide png", "image/png", PngDeclaring(16385, 1), "Bitmap image is too large (16385 x 1)"},
      {"png over 256 MB", "image/png", PngDeclaring(16384, 16384),
       "Bitmap image is too large (16384 x 16384)"},
      {"huge bmp", "image/bmp", BmpDeclaring(60000, 60000), "Bitmap image is not valid"},
      {"bmp over 256 MB", "image/bmp", BmpDeclaring(16384, 16384),
       "Bitmap image is too large (16384 x 16384)"},
      {"bmp of negative width", "image/bmp", BmpDeclaring(-5, 5), "Bitmap image is not valid"},
      {"short bmp", "image/bmp", BmpDeclaring(100, 100), "Bitmap image is not valid"},
      {"short top-down bmp", "image/bmp", BmpDeclaring(100, -100), "Bitmap image is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfferForeign(c.type, c.data);
    // Differs in size and depth from the images offered, so a partial result written into it would
    // show in the checks after the catch.
    TBitmap b = Pattern(2, 2, 8);
    try {
      GetClipboardBitmap(b);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.BitCount(), 8);
  }
}

TEST(ClipboardImport, SixteenBitAndAlphaImages) {
  QImage deep(4, 2, QImage::Format_RGBX64);
  // Green 0x8000 of 0xFFFF is half, which is 128 on the scale of 255 after the reduction to 8
  // bits.
  deep.fill(QColor::fromRgba64(0xFFFF, 0x8000, 0x0000));
  TBitmap b;
  QByteArray png = Encode(deep, "png");
  b = DecodeForeignImage(png.constData(), static_cast<std::size_t>(png.size()), "png");
  ASSERT_EQ(b.BitCount(), 24);
  EXPECT_EQ(b.ScanLine(1)[2], 255);
  EXPECT_EQ(b.ScanLine(1)[1], 128);

  QImage alpha(3, 3, QImage::Format_ARGB32);
  alpha.fill(qRgba(10, 20, 30, 40));
  png = Encode(alpha, "png");
  b = DecodeForeignImage(png.constData(), static_cast<std::size_t>(png.size()), "png");
  ASSERT_EQ(b.BitCount(), 32);
  EXPECT_EQ(b.BitFields(), (TBitFields{0x00FF0000, 0x0000FF00, 0x000000FF}));
  // The colours arrive as they were set, 30 for blue and 10 for red, not multiplied by the alpha
  // of 40, which would make red about 2.
  EXPECT_EQ(b.ScanLine(0)[0], 30);
  EXPECT_EQ(b.ScanLine(0)[2], 10);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Must come before the application object, whose constructor chooses the platform plugin.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);  // also while the tests are listed
  // Stays alive until all tests have run, since the clipboard belongs to it.
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
