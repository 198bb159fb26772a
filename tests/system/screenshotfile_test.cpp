// The screenshot portal's file: which answers are taken, which files are
// read, and which are removed afterwards, on real files in a test folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/system/portal/screenshotfile.h"
#include "tests/tempdir.h"

namespace {

namespace fs = std::filesystem;
using portal::LoadScreenshotFile;
using portal::LocalPathOfUri;

// The name becomes the suffix of the generated test, so it must be unique in its table and hold
// only characters that googletest allows in a test name.
struct UriCase {
  const char* name;
  const char* uri;
  const char* path;  // empty: refused
};

class LocalPathOfUriTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(LocalPathOfUriTest, NamesOnlyAnAbsoluteLocalFile) {
  EXPECT_EQ(LocalPathOfUri(GetParam().uri), GetParam().path);
}

// Only an empty host or localhost counts as this machine. Escapes turn into raw bytes, so %FF
// gives the single byte 0xFF although that is not valid UTF-8, while %00 is refused because a NUL
// would end the name early in a system call.
const UriCase kUriCases[] = {
    {"Absolute", "file:///home/u/Screenshot.png", "/home/u/Screenshot.png"},
    {"Localhost", "file://localhost/tmp/out.png", "/tmp/out.png"},
    {"Escaped", "file:///tmp/a%20b%FF.png", "/tmp/a b\xFF.png"},
    {"Relative", "file:rel.png", ""},
    {"OtherHost", "file://elsewhere/tmp/out.png", ""},
    {"OtherScheme", "https://example.org/out.png", ""},
    {"NoScheme", "/tmp/out.png", ""},
    {"Query", "file:///tmp/out.png?x=1", ""},
    {"Fragment", "file:///tmp/out.png#x", ""},
    {"NulInName", "file:///tmp/out%00.png", ""},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, LocalPathOfUriTest, ::testing::ValuesIn(kUriCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct timespec At(time_t sec, long nsec) {
  struct timespec t = {};
  t.tv_sec = sec;
  t.tv_nsec = nsec;
  return t;
}

// Builds the file's metadata without a file. Only the mode and the modification time are filled in
// and the rest stays zero, so a check that read another field would see 0 here.
struct stat Written(mode_t type, struct timespec when) {
  struct stat info = {};
  info.st_mode = type | 0644;
  info.st_mtim = when;
  return info;
}

// The accepted times run from started to now with both ends included, here 1000.5 s to 1002.0 s.
// The refused times next to them miss by one nanosecond, and the link and the FIFO carry a time
// inside the range, so their type alone refuses them.
TEST(MadeForRequestTest, OnlyARegularFileWrittenSinceTheRequest) {
  const auto started = At(1000, 500000000), now = At(1002, 0);
  EXPECT_TRUE(portal::MadeForRequest(Written(S_IFREG, At(1000, 500000000)), started, now));
  EXPECT_TRUE(portal::MadeForRequest(Written(S_IFREG, At(1001, 7)), started, now));
  EXPECT_TRUE(portal::MadeForRequest(Written(S_IFREG, now), started, now));
  EXPECT_FALSE(portal::MadeForRequest(Written(S_IFREG, At(1000, 499999999)), started, now));
  EXPECT_FALSE(portal::MadeForRequest(Written(S_IFREG, At(998, 1)), started, now));
  EXPECT_FALSE(portal::MadeForRequest(Written(S_IFREG, At(1002, 1)), started, now));
  EXPECT_FALSE(portal::MadeForRequest(Written(S_IFLNK, At(1001, 7)), started, now));
  EXPECT_FALSE(portal::MadeForRequest(Written(S_IFIFO, At(1001, 7)), started, now));
  // A file system that keeps whole seconds.
  EXPECT_TRUE(portal::MadeForRequest(Written(S_IFREG, At(1000, 0)), started, now));
  // Whole seconds get no more leeway than the request's own second: 1000.0 passes for a start at
  // 1000.5, 999.0 does not.
  EXPECT_FALSE(portal::MadeForRequest(Written(S_IFREG, At(999, 0)), started, now));
}

TEST(MaxScreenshotFileSizeTest, FitsTheScreen) {
  // For 2,073,600 pixels the limit must lie between 66,355,200 bytes and 104,857,600 bytes (100
  // MiB).
  const std::size_t full_hd = portal::MaxScreenshotFileSize(1920 * 1080);
  EXPECT_GE(full_hd, std::size_t{3840} * 2160 * 8);  // twice the size, 16-bit RGBA
  EXPECT_LT(full_hd, std::size_t{100} << 20);
  EXPECT_GT(portal::MaxScreenshotFileSize(3840 * 2160), full_hd);
}

// A file in the folder as the portal may name it; started is the request's
// start, taken before.
using Setup = std::function<void(const std::string& path, const std::string& png)>;

// Reading and removing are judged separately: a file can be decoded and still be left in place.
struct FileCase {
  const char* name;
  Setup setup;
  bool decoded;  // else: unreadable
  bool removed;
  const char* alsoKept = nullptr;  // another file in the folder that must stay
};

// A small PNG as portals write them.
std::string Png() {
  // Width and height differ, so swapped dimensions would fail the size checks.
  QImage image(5, 3, QImage::Format_RGB32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) image.setPixel(x, y, qRgb(40 * x, 70 * y, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_TRUE(image.save(&buffer, "png"));
  return bytes.toStdString();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, so whatever runs next
  // finds the whole file.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Call it after the last write, since writing sets the modification time again. A failed ASSERT
// here leaves only this function, and the calling test goes on.
void SetTime(const std::string& path, long secondsFromNow) {
  struct timespec times[2] = {};
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += secondsFromNow;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class LoadScreenshotFileTest : public ::testing::TestWithParam<FileCase> {
 protected:
  // Googletest makes a new fixture for each case, so no case sees another's Screenshot.png.
  TempDir dir_;
};

TEST_P(LoadScreenshotFileTest, ReadsSafelyAndRemovesOnlyWhatWasMadeForTheRequest) {
  const FileCase& c = GetParam();
  const std::string path = dir_.File("Screenshot.png");
  const std::string png = Png();
  // Taken before the setup writes anything, so that a file left with its natural time counts as
  // made for the request.
  const struct timespec started = portal::RequestClock();
  c.setup(path, png);
  std::error_code ec;
  // Looks at the name itself and not at a link's target. With the error code a missing file gives
  // not_found instead of an exception.
  const fs::file_status before = fs::symlink_status(path, ec);
  // The path goes in unescaped, which holds only while the test folder's name has no %, ? or # in
  // it.
  const std::string uri = "file://" + path;
  if (c.decoded) {
    const TBitmap bitmap = LoadScreenshotFile(uri, started, std::size_t{1} << 20);
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.Height(), 3);
  } else {
    EXPECT_THROW(LoadScreenshotFile(uri, started, std::size_t{1} << 20), Exception);
  }
  // A file that stays must keep its type, so a link replaced by a regular file would also fail.
  // For the missing file both sides are not_found.
  EXPECT_EQ(fs::symlink_status(path, ec).type(),
            c.removed ? fs::file_type::not_found : before.type());
  if (c.alsoKept != nullptr) {
    EXPECT_TRUE(fs::exists(dir_.File(c.alsoKept), ec));
  }
}

// Rows that cannot be decoded expect the file to stay, even when it is fresh and regular. The 40
// bytes of CutShort cover the PNG signature and header (33 bytes) but no complete pixel data. The
// FIFO has no writer and /dev/zero has no end, so a plain blocking open or a read to the end would
// hang the test there.
const FileCase kFileCases[] = {
    {"MadeForTheRequest", [](const std::string& p, const std::string& png) { WriteBytes(p, png); },
     true, true},
    {"MadeBeforeTheRequest",
     [](const std::string& p, const std::string& png) {
       WriteBytes(p, png);
       SetTime(p, -3600);
     },
     true, false},
    {"MadeInTheFuture",
     [](const std::string& p, const std::string& png) {
       WriteBytes(p, png);
       SetTime(p, 3600);
     },
     true, false},
    {"LinkToAFreshPng",
     [](const std::string& p, const std::string& png) {
       // The target is a fresh regular file, yet neither it nor the link may be removed: the image
       // is read through the link, but the name the portal gave is not itself a regular file.
       const std::string target = fs::path(p).parent_path() / "target.png";
       WriteBytes(target, png);
       fs::create_symlink(target, p);
     },
     true, false, "target.png"},
    {"NotAPng", [](const std::string& p, const std::string&) { WriteBytes(p, "not a png"); }, false,
     false},
    {"CutShort",
     [](const std::string& p, const std::string& png) { WriteBytes(p, png.substr(0, 40)); }, false,
     false},
    {"Empty", [](const std::string& p, const std::string&) { WriteBytes(p, ""); }, false, false},
    {"Missing", [](const std::string&, const std::string&) {}, false, false},
    {"Fifo",
     [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, false,
     false},
    {"LinkToDevZero",
     [](const std::string& p, const std::string&) { fs::create_symlink("/dev/zero", p); }, false,
     false},
    {"Directory", [](const std::string& p, const std::string&) { fs::create_directory(p); }, false,
     false},
    {"OverTheSizeLimit",
     [](const std::string& p, const std::string& png) {
       WriteBytes(p, png);
       // Growing the file appends zeros after a complete PNG, to 1,048,577 bytes, one more than
       // the limit the test passes. The image at the front is intact, so the size is what must
       // refuse it.
       fs::resize_file(p, (std::size_t{1} << 20) + 1);
     },
     false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, LoadScreenshotFileTest, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadScreenshotFileUriTest, ARelativeUriReadsNothingAndRemovesNothing) {
  TempDir dir;
  WriteBytes(dir.File("rel.png"), Png());
  const fs::path was = fs::current_path();
  // From inside the folder rel.png names a real, fresh PNG, so the throw shows that the URI was
  // refused and not that the file was missing.
  fs::current_path(dir.Path());
  EXPECT_THROW(LoadScreenshotFile("file:rel.png", portal::RequestClock(), 1 << 20), Exception);
  // The working directory belongs to the whole process and must be put back for later tests.
  // EXPECT_THROW carries on after a failure, so this line is still reached.
  fs::current_path(was);
  EXPECT_TRUE(fs::exists(dir.File("rel.png")));
}

}  // namespace
