// KWin takes the image on its next frame, answers the call with the image's
// size, stride and QImage format, and then writes the pixels into the pipe
// whose write end came with the call. The pipe is read on a thread of its
// own from before the call, so that KWin never waits on a full pipe whatever
// it does first.

#include "snapshot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QImage>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "platform/core/exceptions.h"
#include "platform/core/pagebuffer.h"
#include "platform/core/uniquefd.h"
#include "platform/system/dbuscall.h"
#include "platform/system/imageimport.h"
#include "platform/system/qtbitmap.h"
#include "platform/system/snapshotreasons.h"

namespace kwin {
namespace {

const QString kService = QStringLiteral("org.kde.KWin");
const QString kPath = QStringLiteral("/org/kde/KWin/ScreenShot2");
const QString kInterface = QStringLiteral("org.kde.KWin.ScreenShot2");

// KWin answers within a frame or two; the bound is for a compositor that hangs.
constexpr auto kBound = std::chrono::seconds(10);

// Errors after which the portal is asked instead: nothing of KWin's for this
// program here.
bool NotOffered(const QString& error) {
  return error == QLatin1String("org.kde.KWin.ScreenShot2.Error.NoAuthorized") ||
         error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
         error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
         error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
         error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
         error == QLatin1String("org.freedesktop.DBus.Error.AccessDenied");
}

// Reads the pipe's read end to its end, into a buffer of at most limit
// bytes, on a thread of its own; stops early when told to, at the deadline,
// or when more than limit bytes come.
class PipeReader {
 public:
  // expected: the bytes that usually come (the screen's, at 4 a pixel),
  // faulted in before they come; the buffer grows past them up to limit.
  PipeReader(int fd, std::size_t expected, std::size_t limit,
             std::chrono::steady_clock::time_point deadline)
      : fd_(fd), stop_(eventfd(0, EFD_CLOEXEC)), limit_(limit), deadline_(deadline) {
    if (stop_.Get() < 0) throw Exception(kSnapshotUnreadable);
    thread_ = std::thread([this, first = std::min(expected, limit)] { Read(first); });
  }
  ~PipeReader() {
    Stop();
    if (thread_.joinable()) thread_.join();
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  void Stop() {
    const std::uint64_t one = 1;
    if (write(stop_.Get(), &one, sizeof one) < 0) {
      // Then the reader ends at the pipe's end or the deadline.
    }
  }
  // Waits for the end of the data: the bytes read, or nothing when the pipe
  // did not end properly (an error, too many bytes, the deadline). Raises
  // what kept the buffer from being made.
  std::shared_ptr<PageBuffer> Finish(std::size_t* size) {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    *size = size_;
    return complete_ ? buffer_ : nullptr;
  }

 private:
  void Read(std::size_t first) {
    // The buffer's pages are faulted in here, while KWin takes the image,
    // which it does before it writes a byte.
    try {
      buffer_ = std::make_shared<PageBuffer>(first, Pages::kPopulated);
    } catch (...) {
      failure_ = std::current_exception();
      return;
    }
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
      const int ready = poll(fds, 2, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (fds[1].revents & POLLIN) != 0) return;
      if (size_ == buffer_->size() && size_ < limit_) {
        try {
          buffer_->Grow(std::min(limit_, 2 * size_ + 1), size_);
        } catch (const std::exception&) {
          return;
        }
      }
      // One byte of room beyond the limit tells too much from just enough.
      const std::size_t room = std::min(limit_, buffer_->size()) - size_;
      std::uint8_t extra = 0;
      const ssize_t n = room > 0 ? read(fd_, buffer_->data() + size_, room) : read(fd_, &extra, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0 || (room == 0 && n > 0)) return;
      if (n == 0) {
        complete_ = true;
        return;
      }
      size_ += static_cast<std::size_t>(n);
    }
  }

  const int fd_;
  UniqueFd stop_;
  const std::size_t limit_;
  const std::chrono::steady_clock::time_point deadline_;
  std::shared_ptr<PageBuffer> buffer_;
  std::exception_ptr failure_;
  std::size_t size_ = 0;
  bool complete_ = false;
  std::thread thread_;
};

std::uint32_t Number(const QVariantMap& results, const char* key, bool* ok) {
  const QVariant value = results.value(QLatin1String(key));
  bool converted = false;
  const qulonglong number = value.toULongLong(&converted);
  if (!converted || number > 0xFFFFFFFF) *ok = false;
  return static_cast<std::uint32_t>(number);
}

// Formats whose pixels are whole bytes and need no colour table.
bool Usable(QImage::Format format) {
  if (format <= QImage::Format_Invalid || format >= QImage::NImageFormats) return false;
  if (format == QImage::Format_Mono || format == QImage::Format_MonoLSB ||
      format == QImage::Format_Indexed8)
    return false;
  return QImage::toPixelFormat(format).bitsPerPixel() % 8 == 0;
}

// The part of a window's image inside its frame: the smallest rectangle
// that holds every opaque pixel (the shadow around the frame is translucent).
TBitmap InsideFrame(const TBitmap& bitmap) {
  const int width = bitmap.Width(), height = bitmap.Height();
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = std::as_const(bitmap).ScanLine(y);
    for (int x = 0; x < width; ++x)
      if (row[4 * x + 3] == 255) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = y;
      }
  }
  if (right < 0 || (left == 0 && top == 0 && right == width - 1 && bottom == height - 1))
    return bitmap;
  TBitmap part;
  part.SetSize(right - left + 1, bottom - top + 1, 32);
  part.SetBitFields(bitmap.BitFields());
  for (int y = top; y <= bottom; ++y)
    std::memcpy(part.ScanLine(y - top), std::as_const(bitmap).ScanLine(y) + 4 * left,
                part.RowBytes());
  return part;
}

}  // namespace

TBitmap DecodeRawImage(const RawImage& raw, std::shared_ptr<PageBuffer> pixels, std::size_t bytes,
                       std::size_t limit) {
  const auto format = static_cast<QImage::Format>(raw.format);
  if (raw.width == 0 || raw.height == 0 || raw.width > static_cast<std::uint32_t>(kMaxImportSide) ||
      raw.height > static_cast<std::uint32_t>(kMaxImportSide) || raw.format > 0x7FFFFFFF ||
      !Usable(format))
    throw Exception(kSnapshotUnreadable);
  const std::size_t used =
      (static_cast<std::size_t>(raw.width) * QImage::toPixelFormat(format).bitsPerPixel() + 7) / 8;
  const std::size_t expected = static_cast<std::size_t>(raw.stride) * raw.height;
  if (raw.stride < used || raw.stride % 4 != 0 || expected > limit || pixels == nullptr ||
      bytes != expected || pixels->size() < expected)
    throw Exception(kSnapshotUnreadable);

  TBitmap bitmap = ArgbBitmapOverPixels(std::move(pixels), static_cast<int>(raw.width),
                                        static_cast<int>(raw.height), raw.stride, format);
  if (bitmap.Empty()) throw Exception(kSnapshotUnreadable);
  return bitmap;
}

namespace {

std::optional<TBitmap> Capture(const QString& method, const QVariantMap& options,
                               std::uint64_t screenPixels, bool window) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw Exception(kSnapshotUnreadable);
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  // Up to four times the screen's pixels (a scaled output at its own
  // resolution) at 8 bytes a pixel.
  const std::uint64_t most = screenPixels * 4 * 8;
  const std::size_t limit =
      most < kMaxImportBytes ? static_cast<std::size_t>(most) : kMaxImportBytes;
  // A larger pipe lets KWin's writer hand over the image in fewer turns.
  fcntl(readEnd.Get(), F_SETPIPE_SZ, 1 << 20);
  PipeReader reader(readEnd.Get(), static_cast<std::size_t>(screenPixels * 4), limit, deadline);

  QDBusMessage reply;
  {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << options << QVariant::fromValue(QDBusUnixFileDescriptor(writeEnd.Get()));
    writeEnd.Reset();  // the message holds its own copy until it goes
    // The windows live on while KWin works (it may be slow, or hang).
    reply = CallLively(bus, call, deadline);
  }
  // No write end is left in this process: the pipe ends when KWin's does.
  if (reply.type() == QDBusMessage::ErrorMessage) {
    reader.Stop();
    if (NotOffered(reply.errorName())) return std::nullopt;
    if (reply.errorName() == QLatin1String("org.kde.KWin.ScreenShot2.Error.InvalidWindow"))
      return Capture(QStringLiteral("CaptureWorkspace"), options, screenPixels, false);
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
      throw Exception(kSnapshotNoAnswer);
    throw Exception(kSnapshotRefused);
  }
  if (reply.type() == QDBusMessage::InvalidMessage) {  // no answer by the deadline
    reader.Stop();
    throw Exception(kSnapshotNoAnswer);
  }
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    reader.Stop();
    throw Exception(kSnapshotUnreadable);
  }
  const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
  bool ok = true;
  RawImage raw;
  raw.width = Number(results, "width", &ok);
  raw.height = Number(results, "height", &ok);
  raw.stride = Number(results, "stride", &ok);
  raw.format = Number(results, "format", &ok);
  const QVariant type = results.value(QStringLiteral("type"));
  if (!ok || (type.isValid() && type.toString() != QLatin1String("raw"))) {
    reader.Stop();
    throw Exception(kSnapshotUnreadable);
  }
  std::size_t bytes = 0;
  std::shared_ptr<PageBuffer> pixels = reader.Finish(&bytes);
  TBitmap bitmap = DecodeRawImage(raw, std::move(pixels), bytes, limit);
  return window ? InsideFrame(bitmap) : bitmap;
}

}  // namespace

std::optional<TBitmap> GrabScreen(bool activeWindowOnly, std::uint64_t screenPixels) {
  QVariantMap options{{QStringLiteral("include-cursor"), false},
                      {QStringLiteral("native-resolution"), true}};
  if (!activeWindowOnly)
    return Capture(QStringLiteral("CaptureWorkspace"), options, screenPixels, false);
  options.insert(QStringLiteral("include-decoration"), true);
  return Capture(QStringLiteral("CaptureActiveWindow"), options, screenPixels, true);
}

}  // namespace kwin
