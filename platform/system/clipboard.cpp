// The clipboard through Qt (on X11 the CLIPBOARD selection). Our own bitmap
// goes there as an image that Qt offers to other programs as image/png,
// image/bmp and its other formats, and is kept beside it unchanged, so that
// this process reads back exactly the bitmap it stored, at its depth and
// with its palette.

#include "clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "imageimport.h"
#include "platform/core/exceptions.h"
#include "platform/core/graphics.h"
#include "qtbitmap.h"

namespace {

// Our bitmap on the clipboard. The image that other programs are offered is
// made only when one of them (or Qt, for one of its image formats) asks:
// setting the clipboard on the key-down costs no conversion, and PNG or BMP
// encoding happens only for a paste.
class BitmapMimeData : public QMimeData {
 public:
  explicit BitmapMimeData(const TBitmap& bitmap) : bitmap_(bitmap) {}
  const TBitmap& Bitmap() const { return bitmap_; }
  // Offers another bitmap from now on, letting go of the old one's pixels.
  void Replace(const TBitmap& bitmap) {
    bitmap_ = bitmap;
    image_ = QImage();
  }

  bool hasFormat(const QString& mimeType) const override {
    return mimeType == kImageFormat || QMimeData::hasFormat(mimeType);
  }
  QStringList formats() const override {
    QStringList list = QMimeData::formats();
    if (!list.contains(kImageFormat)) list.prepend(kImageFormat);
    return list;
  }

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  static inline const QString kImageFormat = QStringLiteral("application/x-qt-image");
  TBitmap bitmap_;
  mutable QImage image_;  // made on the first request
};

// Formats of other programs' images that we read, in order of preference.
constexpr const char* kImageTypes[][2] = {
    {"image/png", "png"}, {"image/bmp", "bmp"}, {"image/x-bmp", "bmp"}};

QClipboard* Clipboard() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                      : nullptr;
}

// The read in progress (see ClipboardRead): its deadline, who holds the
// clipboard and, once asked, that program's formats.
struct ReadState {
  std::chrono::steady_clock::time_point deadline;
  // As Qt answered; asked again while null (not yet asked, nothing there, or
  // deleted by Qt since).
  QPointer<const QMimeData> content;
  std::optional<backend::ForeignClipboard> answer;  // to the format list
  std::vector<std::string> formats;
};
ReadState* current = nullptr;

// A bitmap set for the event loop to hand to Qt (SetClipboardBitmapSoon):
// until then it is the clipboard's content for this process.
std::unique_ptr<BitmapMimeData>& Pending() {
  static auto* pending = new std::unique_ptr<BitmapMimeData>;  // never destroyed: used to the end
  return *pending;
}

// The clipboard's content as Qt sees it: asking means a round trip to the
// server (who owns the selection now), so a read asks once. A bitmap about
// to be handed over is the content already.
const QMimeData* Content() {
  QClipboard* clipboard = Clipboard();
  if (clipboard == nullptr) return nullptr;
  if (Pending()) return Pending().get();
  if (current == nullptr) return clipboard->mimeData(QClipboard::Clipboard);
  if (current->content.isNull()) current->content = clipboard->mimeData(QClipboard::Clipboard);
  return current->content.data();
}

// What this process put on the clipboard last, while Qt keeps it.
QPointer<QMimeData>& LastSet() {
  static auto* last = new QPointer<QMimeData>;  // never destroyed: used to the end
  return *last;
}

const BitmapMimeData* OwnContent(const QMimeData* content) {
  return dynamic_cast<const BitmapMimeData*>(content);
}

bool HasPalette(const TBitmap& bitmap) {
  return bitmap.BitCount() <= 8 && !bitmap.Empty() && !bitmap.Palette().empty();
}

QVariant BitmapMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
  if (mimeType != kImageFormat) return QMimeData::retrieveData(mimeType, type);
  if (image_.isNull()) image_ = SharedQImage(bitmap_);
  return image_;
}

}  // namespace

namespace {

constexpr std::chrono::seconds kClipboardWait{2};
constexpr const char* kNoBitmap = "The clipboard holds no bitmap";
constexpr const char* kNoAnswer =
    "The clipboard did not answer: the program that holds it does not respond";

// Another program's clipboard read by the backend, or nullptr where Qt's
// content is to be used: ours, or a platform the backend does not serve.
ReadState* ForeignRead() {
  if (Clipboard() == nullptr) return nullptr;
  ReadState& read = *current;
  if (!read.answer) {
    std::string atoms;
    read.answer = backend::ReadForeignClipboard("TARGETS", read.deadline, &atoms, 1 << 20);
    if (*read.answer == backend::ForeignClipboard::kData) read.formats = backend::AtomNames(atoms);
  }
  if (*read.answer == backend::ForeignClipboard::kUnavailable) return nullptr;
  if (*read.answer == backend::ForeignClipboard::kNoAnswer) throw EClipboardError(kNoAnswer);
  return &read;
}

// The first of our image formats that the other program offers.
const char* const* OfferedImageType(const ReadState& read) {
  for (const auto& type : kImageTypes)
    for (const std::string& offered : read.formats)
      if (offered == type[0]) return type;
  return nullptr;
}

}  // namespace

ClipboardRead::ClipboardRead() : outermost_(current == nullptr) {
  if (outermost_)
    current = new ReadState{std::chrono::steady_clock::now() + kClipboardWait, {}, {}, {}};
}

ClipboardRead::~ClipboardRead() {
  if (!outermost_) return;
  delete current;
  current = nullptr;
}

bool IsClipboardFormatAvailable(UINT format) {
  const ClipboardRead read;
  const QMimeData* content = Content();
  if (content == nullptr) return false;
  if (const BitmapMimeData* own = OwnContent(content)) {
    if (format == CF_BITMAP) return !own->Bitmap().Empty();
    if (format == CF_PALETTE) return HasPalette(own->Bitmap());
    return false;
  }
  if (const ReadState* foreign = ForeignRead())
    return format == CF_BITMAP && OfferedImageType(*foreign) != nullptr;
  if (format != CF_BITMAP) return false;
  for (const auto& type : kImageTypes)
    if (content->hasFormat(type[0])) return true;
  return false;
}

void GetClipboardBitmap(TBitmap& bitmap) {
  const ClipboardRead read;
  const QMimeData* content = Content();
  if (content == nullptr) throw EInvalidGraphic(kNoBitmap);
  if (const BitmapMimeData* own = OwnContent(content)) {
    if (own->Bitmap().Empty()) throw EInvalidGraphic(kNoBitmap);
    bitmap = own->Bitmap();
    return;
  }
  if (const ReadState* foreign = ForeignRead()) {
    const char* const* type = OfferedImageType(*foreign);
    if (type == nullptr) throw EInvalidGraphic(kNoBitmap);
    std::string data;
    switch (backend::ReadForeignClipboard(type[0], foreign->deadline, &data, kMaxImportBytes)) {
      case backend::ForeignClipboard::kData:
        bitmap = DecodeForeignImage(data.data(), data.size(), type[1]);
        return;
      case backend::ForeignClipboard::kNoAnswer:
        throw EClipboardError(kNoAnswer);
      default:
        throw EInvalidGraphic(kNoBitmap);
    }
  }
  for (const auto& type : kImageTypes) {
    if (!content->hasFormat(type[0])) continue;
    const QByteArray data = content->data(type[0]);
    bitmap = DecodeForeignImage(data.constData(), static_cast<std::size_t>(data.size()), type[1]);
    return;
  }
  throw EInvalidGraphic(kNoBitmap);
}

namespace {

// The same image: the same pixels, read the same way.
bool SameBitmap(const TBitmap& a, const TBitmap& b) {
  return a.PixelBuffer() == b.PixelBuffer() && a.Width() == b.Width() && a.Height() == b.Height() &&
         a.BitCount() == b.BitCount() && a.RowBytes() == b.RowBytes() &&
         a.Palette() == b.Palette() && a.BitFields() == b.BitFields();
}

}  // namespace

namespace {

// Hands data to Qt as the clipboard's only content.
void Publish(QClipboard* clipboard, BitmapMimeData* data) {
  clipboard->setMimeData(data, QClipboard::Clipboard);
  LastSet() = data;
  if (current != nullptr) current->content = nullptr;  // the read's answer is out of date
}

// The waiting bitmap, if one still waits, to Qt.
void PublishPending() {
  QClipboard* clipboard = Clipboard();
  if (clipboard == nullptr || !Pending()) return;
  Publish(clipboard, Pending().release());
}

}  // namespace

void SetClipboardBitmap(const TBitmap& bitmap) {
  QClipboard* clipboard = Clipboard();
  if (clipboard == nullptr) return;
  // About to be handed over already (the capture handler writes back the
  // bitmap that the snapshot put there): nothing changes.
  if (Pending() && !bitmap.Empty() && SameBitmap(Pending()->Bitmap(), bitmap)) return;
  Pending().reset();
  if (bitmap.Empty()) {
    clipboard->clear(QClipboard::Clipboard);
    return;
  }
  // Already our only content: taking the selection again would change
  // nothing but cost a round trip. Only when the bitmap is the one put there
  // last is the server asked whether the clipboard is still ours.
  const BitmapMimeData* last = OwnContent(LastSet().data());
  if (last && SameBitmap(last->Bitmap(), bitmap) && Content() == last) return;
  Publish(clipboard, new BitmapMimeData(bitmap));
}

void SetClipboardBitmapSoon(const TBitmap& bitmap) {
  QClipboard* clipboard = Clipboard();
  if (clipboard == nullptr) return;
  if (bitmap.Empty()) return SetClipboardBitmap(bitmap);
  const bool posted = Pending() != nullptr;
  Pending() = std::make_unique<BitmapMimeData>(bitmap);
  // What Qt offers until then is the new bitmap too: a paste meanwhile gets
  // it, and the old one's pixels (a snapshot segment) are free to be reused.
  if (auto* last = dynamic_cast<BitmapMimeData*>(LastSet().data())) last->Replace(bitmap);
  if (current != nullptr) current->content = nullptr;
  const auto publish = [] { PublishPending(); };
  if (!posted) QMetaObject::invokeMethod(clipboard, publish, Qt::QueuedConnection);
}
