/*
 * Turns the file uri of a portal's answer into a bitmap and clears away the file behind it.
 * LoadScreenshotFile resolves the uri to a path, notes the file's identity, reads and decodes it,
 * and last removes the entry if identity and write time fit the request. The start time must come
 * from RequestClock before the request is sent.
 */
#include "screenshotfile.h"

#include <fcntl.h>
#include <unistd.h>
#include <QByteArray>
#include <QString>
#include <QUrl>

#include "platform/core/exceptions.h"
#include "platform/core/fileio.h"
#include "platform/system/imageimport.h"
#include "platform/system/snapshotreasons.h"

namespace portal {
namespace {

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

struct timespec Now() {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Removes path's directory entry when it is still the file seen as
// `seen` and was made for the request. The entry is looked at and removed
// inside its directory, without following a link at the name itself.
void RemoveIfMadeForRequest(const std::string& path, const struct stat& seen,
                            const struct timespec& started) {
  // LocalPathOfUri returns only paths with a leading slash, so one is found; for "/shot.png" it is
  // at 0 and the directory is "/".
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return;
  const int dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  struct stat info = {};
  // Device and inode together identify the file, so a different file now under this name stays.
  if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == seen.st_dev &&
      info.st_ino == seen.st_ino && MadeForRequest(info, started, Now()))
    unlinkat(dirFd, name.c_str(), 0);
  close(dirFd);
}

}  // namespace

std::string LocalPathOfUri(const std::string& uri) {
  const QUrl url(QString::fromUtf8(uri.data(), static_cast<qsizetype>(uri.size())),
                 QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("file") || url.hasQuery() ||
      url.hasFragment())
    return {};
  if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return {};
  // The bytes of the name, whatever their encoding.
  const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  // A decoded "%00" would end the path early in the C calls that take it.
  if (!path.startsWith('/') || path.contains('\0')) return {};
  return path.toStdString();
}

bool MadeForRequest(const struct stat& info, const struct timespec& started,
                    const struct timespec& now) {
  if (!S_ISREG(info.st_mode)) return false;
  const struct timespec& written = info.st_mtim;
  if (Before(now, written)) return false;
  // A start at 100.7 s and a file stamped 100.0 s match here; the exact comparison below would
  // reject them.
  if (written.tv_nsec == 0) return written.tv_sec >= started.tv_sec;
  return !Before(written, started);
}

std::size_t MaxScreenshotFileSize(std::uint64_t screenPixels) {
  constexpr std::uint64_t kBytesPerPixel = 2 * 2 * 8;  // twice each side, 16-bit RGBA
  constexpr std::uint64_t kHeaders = std::uint64_t{1} << 20;
  // For 1920 x 1080 this is 2073600 * 32 + 1048576 = 67403776 bytes.
  const std::uint64_t limit = screenPixels * kBytesPerPixel + kHeaders;
  return limit < kMaxImportBytes ? static_cast<std::size_t>(limit) : kMaxImportBytes;
}

struct timespec RequestClock() {
  struct timespec now = {};
  // Linux stamps files from this coarse clock, which lags CLOCK_REALTIME by up to a tick; a
  // precise start could seem later than a file written just after it.
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

TBitmap LoadScreenshotFile(const std::string& uri, const struct timespec& started,
                           std::size_t maxSize) {
  const std::string path = LocalPathOfUri(uri);
  if (path.empty()) throw Exception(kSnapshotUnreadable);
  struct stat seen = {};
  const bool removable = lstat(path.c_str(), &seen) == 0 && S_ISREG(seen.st_mode);
  std::string png;
  if (ReadWholeFile(path, png, maxSize) != ReadResult::Ok || png.empty())
    throw Exception(kSnapshotUnreadable);
  TBitmap bitmap;
  try {
    bitmap = DecodeForeignImage(png.data(), png.size(), "png");
  } catch (const EInvalidGraphic&) {
    throw Exception(kSnapshotUnreadable);
  }
  // Failure to remove the file goes unreported, and the bitmap is returned all the same.
  if (removable) RemoveIfMadeForRequest(path, seen, started);
  return bitmap;
}

}  // namespace portal
