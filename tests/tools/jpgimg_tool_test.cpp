// The jpgimg tool as a user runs it: exit status, messages, and output that
// matches cjpeg and djpeg given the same settings. Also the writers the tool
// stands on, called in-process beside it, where a save cannot be written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "JpgImg/JpgImg.h"
#include "platform/core/graphics.h"
#include "tests/tempdir.h"

namespace fs = std::filesystem;

namespace {

// The cases run the tool through the shell in a folder of their own and judge it by exit status,
// by the text on stderr and by the files it leaves. SetUp of the base fixture writes in.bmp, which
// the derived suites turn into inputs, and Run returns a Result with the status and the captured
// text. Save cases compare whole files with cjpeg's, while load cases compare decoded pixels with
// djpeg's. The full-device cases bring library calls and tool runs to one form, a message that is
// empty on success, so that one test body serves both.
std::string Quote(const std::string& s) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes in the shell, so a quote closes the string, adds
  // an escaped quote and opens it again: a'b becomes 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A file that cannot be opened reads as an empty string, so a comparison of two results needs a
// check of its own that there was content.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Result {
  // Stays outside the range of real exit statuses, 0 to 255, and marks a run that did not end by a
  // normal exit.
  int status = -1;
  std::string err;
};

// A 24-bit RGB colour per pixel, whatever the bitmap's depth.
std::vector<std::uint32_t> Pixels(const TBitmap& b) {
  std::vector<std::uint32_t> px;
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      if (b.BitCount() == 8) {
        // 8-bit rows hold palette indexes. Looking the colour up lets two files match although
        // their palettes are ordered differently.
        const TRGBQuad& q = b.Palette().at(row[x]);
        px.push_back(q.rgbRed << 16 | q.rgbGreen << 8 | q.rgbBlue);
      } else {
        // 24-bit rows hold blue, green, red. Bytes 1, 2, 3 become 0x030201, the same layout as the
        // palette branch gives, so both depths compare directly.
        const std::uint8_t* p = row + 3 * x;
        px.push_back(p[2] << 16 | p[1] << 8 | p[0]);
      }
    }
  }
  return px;
}

class JpgimgTool : public ::testing::Test {
 public:
  void SetUp() override {
    // A photo-like 24-bit picture: gradients, an edge and a little texture.
    TBitmap b;
    // Neither side is a multiple of 8, so the JPEG blocks at the right and bottom are partly
    // filled, and a row of 111 bytes needs padding to 112 in the BMP.
    b.SetSize(37, 29, 24);
    for (int y = 0; y < b.Height(); ++y) {
      std::uint8_t* row = b.ScanLine(y);
      for (int x = 0; x < b.Width(); ++x) {
        // Blue reaches 36 * 7 = 252 and fits a byte. Green wraps on the right part: at x = 21, y =
        // 19 it is 171 + 90 = 261, stored as 5. Red stays within 0 to 250 through the remainder.
        row[3 * x] = static_cast<std::uint8_t>(x * 7);
        row[3 * x + 1] = static_cast<std::uint8_t>(y * 9 + (x > 20 ? 90 : 0));
        row[3 * x + 2] = static_cast<std::uint8_t>((x * y * 13) % 251);
      }
    }
    b.SaveToFile(Path("in.bmp"));
  }
  // Public, as are Run and Tool, because the writers in kFullDeviceWriters are functions outside
  // the class that get the fixture as an argument.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs a program with its arguments; stdout is discarded.
  Result Run(const std::string& program, const std::vector<std::string>& args) const {
    std::string cmd = Quote(program);
    for (const auto& a : args) cmd += " " + Quote(a);
    // The redirection empties the stderr file at each run, so the text read back belongs to this
    // run alone. The file stays in the test's folder and counts when its entries are counted.
    cmd += " >/dev/null 2>" + Quote(Path("stderr"));
    const int raw = std::system(cmd.c_str());
    // system() returns a wait status, not the exit status, so it has to be unpacked first.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(Path("stderr"))};
  }
  Result Tool(const std::vector<std::string>& args) const { return Run(JPGIMG_TOOL, args); }

  // Must stay declared before dir_, which is initialised from it; members are initialised in the
  // order of their declaration.
  TempDir temp_{"jpgimg_tool"};
  const fs::path dir_ = temp_.Path();
};

// save then load gives the picture back, up to JPEG's small losses.
TEST_F(JpgimgTool, RoundTripKeepsThePicture) {
  TBitmap smooth;
  // The gradients never wrap: the largest blue is 6 * 39 = 234, the largest green 10 * 23 = 230,
  // the smallest red 200 - 117 - 46 = 37. A wrap would make a hard edge, where JPEG loses more.
  smooth.SetSize(40, 24, 24);
  for (int y = 0; y < smooth.Height(); ++y)
    for (int x = 0; x < smooth.Width(); ++x) {
      std::uint8_t* p = smooth.ScanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(6 * x);
      p[1] = static_cast<std::uint8_t>(10 * y);
      p[2] = static_cast<std::uint8_t>(200 - 3 * x - 2 * y);
    }
  // Replaces the textured picture that SetUp wrote under the same name.
  smooth.SaveToFile(Path("in.bmp"));
  Result r = Tool({"save", Path("in.bmp"), Path("out.jpg"), "--quality", "95"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Without this option load reduces to a palette of 256 colours, and the comparison byte by byte
  // below needs 24-bit rows.
  r = Tool({"load", Path("out.jpg"), Path("back.bmp"), "--colors", "true"});
  ASSERT_EQ(r.status, 0) << r.err;
  TBitmap in, back;
  in.LoadFromFile(Path("in.bmp"));
  back.LoadFromFile(Path("back.bmp"));
  ASSERT_EQ(back.Width(), in.Width());
  ASSERT_EQ(back.Height(), in.Height());
  ASSERT_EQ(back.BitCount(), 24);
  long total = 0;
  for (int y = 0; y < in.Height(); ++y)
    for (std::size_t i = 0; i < 3u * in.Width(); ++i)
      total += std::abs(in.ScanLine(y)[i] - back.ScanLine(y)[i]);
  // The limit is on the mean difference per colour byte. With 40 * 24 * 3 = 2880 bytes the sum
  // must stay below 5760.
  EXPECT_LT(total / (3.0 * in.Width() * in.Height()), 2.0);
}

// One setting written twice, in the tool's options and in those that make cjpeg do the same.
struct SaveCase {
  const char* name;
  std::vector<std::string> tool;
  std::vector<std::string> cjpeg;
};

class JpgimgSave : public JpgimgTool, public ::testing::WithParamInterface<SaveCase> {};

// The component's bytes equal cjpeg's for the same settings (defaults:
// quality 75, accurate integer DCT, optimised Huffman tables).
TEST_P(JpgimgSave, GivesTheBytesOfCjpeg) {
  if (std::string(CJPEG).empty()) GTEST_SKIP() << "cjpeg is not installed";
  std::vector<std::string> args = {"save", Path("in.bmp"), Path("out.jpg")};
  args.insert(args.end(), GetParam().tool.begin(), GetParam().tool.end());
  const Result r = Tool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::vector<std::string> peer = GetParam().cjpeg;
  // The input name comes last on cjpeg's command line, after the options, whereas the tool gets
  // its options after the two names.
  peer.insert(peer.end(), {"-outfile", Path("peer.jpg"), Path("in.bmp")});
  ASSERT_EQ(Run(CJPEG, peer).status, 0);
  const std::string ours = ReadAll(Path("out.jpg"));
  // Two unreadable files would both read as empty and compare equal, so the content is checked to
  // go beyond the two bytes of a JPEG's start marker.
  ASSERT_GT(ours.size(), 2u);
  // Compared inside EXPECT_TRUE so that a failure does not print the binary content of both files.
  EXPECT_TRUE(ours == ReadAll(Path("peer.jpg")));
}

// The tool optimises Huffman tables by default and cjpeg does so on request, hence -optimize in
// the peers' lists. FastIfast leaves it out because --fast goes without the optimised tables.
INSTANTIATE_TEST_SUITE_P(
    Options, JpgimgSave,
    ::testing::Values(SaveCase{"Defaults", {}, {"-optimize"}},
                      SaveCase{"FastIfast", {"--fast", "--dct", "ifast"}, {"-dct", "fast"}},
                      SaveCase{"ProgressiveFloat",
                               {"--quality", "90", "--progressive", "--dct", "float"},
                               {"-quality", "90", "-progressive", "-optimize", "-dct", "float"}},
                      SaveCase{"Grayscale",
                               {"--grayscale", "--quality", "30"},
                               {"-grayscale", "-quality", "30", "-optimize"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LoadCase {
  const char* name;
  std::vector<std::string> tool;
  std::vector<std::string> djpeg;
  // The depth expected of the tool's BMP, not the number of colours: the case with 16 colours
  // still expects 8.
  int bitCount;
};

class JpgimgLoad : public JpgimgTool, public ::testing::WithParamInterface<LoadCase> {};

// Loading gives djpeg's pixels for the same settings (defaults: 256 colours,
// two-pass reduction with Floyd-Steinberg dithering).
TEST_P(JpgimgLoad, GivesThePixelsOfDjpeg) {
  if (std::string(CJPEG).empty() || std::string(DJPEG).empty())
    GTEST_SKIP() << "cjpeg/djpeg are not installed";
  // The input comes from cjpeg, not from the tool's own save, so a fault in saving cannot colour
  // the result for loading.
  ASSERT_EQ(Run(CJPEG, {"-outfile", Path("in.jpg"), Path("in.bmp")}).status, 0);
  std::vector<std::string> args = {"load", Path("in.jpg"), Path("out.bmp")};
  args.insert(args.end(), GetParam().tool.begin(), GetParam().tool.end());
  const Result r = Tool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::vector<std::string> peer = GetParam().djpeg;
  peer.insert(peer.end(), {"-bmp", "-outfile", Path("peer.bmp"), Path("in.jpg")});
  ASSERT_EQ(Run(DJPEG, peer).status, 0);
  TBitmap ours, theirs;
  ours.LoadFromFile(Path("out.bmp"));
  theirs.LoadFromFile(Path("peer.bmp"));
  // Pixels returns a flat list without its shape: 37 by 29 and 29 by 37 both give 1073 entries.
  // The sides are therefore checked separately.
  EXPECT_EQ(ours.Width(), 37);
  EXPECT_EQ(ours.Height(), 29);
  EXPECT_EQ(ours.BitCount(), GetParam().bitCount);
  EXPECT_TRUE(Pixels(ours) == Pixels(theirs));
}

// The defaults differ: djpeg keeps full colour unless told otherwise, while the tool reduces to
// 256. So the peers of reduced cases name -colors, and the true-colour cases name it for the tool
// instead.
INSTANTIATE_TEST_SUITE_P(
    Options, JpgimgLoad,
    ::testing::Values(LoadCase{"Defaults", {}, {"-colors", "256"}, 8},
                      LoadCase{"TrueColour", {"--colors", "true"}, {}, 24},
                      LoadCase{"FloatNoSmooth",
                               {"--colors", "true", "--dct", "float", "--nosmooth"},
                               {"-dct", "float", "-nosmooth"},
                               24},
                      LoadCase{"Fast", {"--fast"}, {"-fast", "-colors", "256"}, 8},
                      LoadCase{"SixteenOrderedOnePass",
                               {"--colors", "16", "--dither", "ordered", "--onepass"},
                               {"-colors", "16", "-dither", "ordered", "-onepass"},
                               8},
                      // Grey output is still reduced (and dithered) to 256 levels.
                      LoadCase{"Grayscale", {"--grayscale"}, {"-grayscale", "-colors", "256"}, 8}),
    [](const auto& info) { return std::string(info.param.name); });

class JpgimgUsage : public JpgimgTool,
                    public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(JpgimgUsage, ExitsTwoWithTheUsage) {
  const Result r = Tool(GetParam());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: jpgimg save"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Path("out")));
}

// The lists cover a missing or unknown command, too few or too many names, an unknown option, a
// value out of range, with trailing text or absent, and options that belong to the other command.
INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, JpgimgUsage,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"convert", "a", "out"},
                      std::vector<std::string>{"save", "a"},
                      std::vector<std::string>{"save", "a", "out", "b"},
                      std::vector<std::string>{"save", "a", "out", "--bogus"},
                      std::vector<std::string>{"save", "a", "out", "--quality", "101"},
                      std::vector<std::string>{"save", "a", "out", "--quality", "7x"},
                      std::vector<std::string>{"save", "a", "out", "--dct"},
                      std::vector<std::string>{"save", "a", "out", "--colors", "16"},
                      std::vector<std::string>{"load", "a", "out", "--quality", "50"},
                      std::vector<std::string>{"load", "a", "out", "--colors", "8"},
                      std::vector<std::string>{"load", "a", "out", "--dither", "random"}),
    [](const auto& info) {
      // GoogleTest wants names of letters, digits and underscores, without duplicates. The list
      // save, a, out, --quality, 7x becomes save_a_out_quality_7x; a new list must not reduce to a
      // name already taken.
      std::string name;
      for (const std::string& arg : info.param) {
        if (!name.empty()) name += '_';
        for (char c : arg)
          if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      // An empty name is not allowed either, so the empty command line gets a word of its own.
      return name.empty() ? std::string("NoArguments") : name;
    });

TEST_F(JpgimgTool, MissingInputExitsOneWithTheFileName) {
  for (const char* command : {"save", "load"}) {
    const Result r = Tool({command, Path("missing"), Path("out")});
    // Status 1 stands for a failure while working on the files, apart from the 2 of a wrong
    // command line.
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.err, "Cannot open file " + Path("missing") + "\n") << command;
    EXPECT_FALSE(fs::exists(Path("out"))) << command;
  }
}

// The component keeps 255 characters of a file name; the tool refuses a
// longer one rather than open the file the cut name happens to denote.
TEST_F(JpgimgTool, LoadRefusesANameTheComponentWouldCut) {
  // Path("") is the folder with its trailing slash, so the whole name has exactly 300 characters:
  // a prefix of 25 leaves 275 for the file. The folder's path must be shorter than 300, or the
  // unsigned subtraction wraps.
  const std::string longName = Path(std::string(300 - Path("").size(), 'j'));
  const Result r = Tool({"load", longName, Path("out.bmp")});
  EXPECT_EQ(r.status, 1);
  // The exact message tells this refusal from an attempt to open the file that merely failed.
  EXPECT_EQ(r.err, "File name too long: " + longName + "\n");
}

// A failure inside the component leaves no partial output file.
TEST_F(JpgimgTool, RefusedInputLeavesNoOutput) {
  TBitmap mono;
  mono.SetSize(8, 8, 1);
  mono.SaveToFile(Path("mono.bmp"));
  Result r = Tool({"save", Path("mono.bmp"), Path("out.jpg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Only 8- and 24-bit BMP files are supported\n");
  EXPECT_FALSE(fs::exists(Path("out.jpg")));

  // A BMP begins with the letters BM, which are the two bytes quoted in the expected message.
  r = Tool({"load", Path("in.bmp"), Path("out.bmp")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Not a JPEG file: starts with 0x42 0x4d\n");
  EXPECT_FALSE(fs::exists(Path("out.bmp")));
}

// A failure after the output was named leaves the file that was there.
TEST_F(JpgimgTool, RefusedInputKeepsTheEarlierOutput) {
  const std::string earlier = ReadAll(Path("in.bmp"));
  fs::copy_file(Path("in.bmp"), Path("out.bmp"));
  const Result r = Tool({"load", Path("in.bmp"), Path("out.bmp")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ReadAll(Path("out.bmp")) == earlier);
  // The count also catches a temporary file left behind under a name the test does not know.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3)
      << "in.bmp, out.bmp and stderr only";
}

// Noise, so that its JPEG is about as large as its BMP.
TBitmap Noise(int width, int height) {
  TBitmap b;
  b.SetSize(width, height, 24);
  // A fixed seed gives the same picture, and so the same file sizes, in each run.
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = b.ScanLine(y);
    for (std::size_t i = 0; i < 3u * static_cast<std::size_t>(width); ++i) {
      seed = seed * 1103515245u + 12345u;
      // The multiplication wraps at 32 bits by design. Bits 23 to 30 are taken because the low
      // bits of such a generator repeat after short periods, which would compress too well.
      row[i] = static_cast<std::uint8_t>(seed >> 23);
    }
  }
  return b;
}

// One way of writing a file: returns the failure's message, "" for none.
using SaveTo = std::string (*)(const JpgimgTool&, const std::string& out);

struct FullDeviceCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; what they need
  // comes in as arguments.
  SaveTo save;
  const char* message;
};

struct FullDeviceParam {
  FullDeviceCase writer;
  bool large;  // past the file stream's 256 KiB write-behind block
  std::string name;
};

// GoogleTest finds this by the type's namespace and prints the name instead of the object's bytes.
void PrintTo(const FullDeviceParam& p, std::ostream* os) {
  *os << p.name;
}

class JpgimgFullDevice : public JpgimgTool, public ::testing::WithParamInterface<FullDeviceParam> {
 public:
  // The test's picture, as in.bmp and in.jpg.
  void SetUp() override {
    JpgimgTool::SetUp();
    // The large picture has 1024 * 768 * 3 = 2359296 bytes of pixels, far past 256 KiB; the small
    // one has 768 bytes and fits the block whole.
    const TBitmap b = GetParam().large ? Noise(1024, 768) : Noise(16, 16);
    b.SaveToFile(Path("in.bmp"));
    TJPEGImage image;
    image.Picture().SetBitmap(b);
    image.SaveToFile(Path("in.jpg"));
  }
};

// An empty string means success, in the same way as in ToolMessage, so the two can be compared
// with one expected text.
template <typename Save>
std::string Message(Save save) {
  try {
    save();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string ToolMessage(const Result& r) {
  if (r.status == 0) return "";
  // A status other than 0 or 1 gets a text of its own, so that a crash or a usage error cannot
  // pass for the expected message.
  if (r.status != 1) return "exit status " + std::to_string(r.status);
  return r.err.substr(0, r.err.find('\n'));
}

const FullDeviceCase kFullDeviceWriters[] = {
    {"BmpWriter",
     [](const JpgimgTool& t, const std::string& out) {
       TBitmap b;
       b.LoadFromFile(t.Path("in.bmp"));
       // Only the save runs inside Message. A failure to load the input escapes as an exception
       // and fails the test instead of being taken for a write error.
       return Message([&] { b.SaveToFile(out); });
     },
     "Stream write error"},
    {"JpegSave",
     [](const JpgimgTool& t, const std::string& out) {
       TBitmap b;
       b.LoadFromFile(t.Path("in.bmp"));
       TJPEGImage image;
       image.Picture().SetBitmap(b);
       return Message([&] { image.SaveToFile(out); });
     },
     "Output file write error --- out of disk space?"},
    {"JpgimgSave",
     [](const JpgimgTool& t, const std::string& out) {
       return ToolMessage(t.Tool({"save", t.Path("in.bmp"), out}));
     },
     "Output file write error --- out of disk space?"},
    {"JpgimgLoad",
     [](const JpgimgTool& t, const std::string& out) {
       return ToolMessage(t.Tool({"load", t.Path("in.jpg"), out, "--colors", "true"}));
     },
     "Stream write error"},
};

// Crosses the four writers with both sizes into eight cases, named for example BmpWriterSmall and
// BmpWriterLarge.
std::vector<FullDeviceParam> FullDeviceParams() {
  std::vector<FullDeviceParam> params;
  for (const FullDeviceCase& c : kFullDeviceWriters)
    for (bool large : {false, true})
      params.push_back({c, large, std::string(c.name) + (large ? "Large" : "Small")});
  return params;
}

// Every writer reports a device that takes no byte, also when all of the
// file would have waited in the write-behind block until the end.
TEST_P(JpgimgFullDevice, Raises) {
  const FullDeviceCase& c = GetParam().writer;
  // The case is as large or as small as it says, written to a real file.
  ASSERT_EQ(c.save(*this, Path("real")), "");
  // Checks both directions against 262144 bytes: a small file must not exceed the block and a
  // large one must.
  EXPECT_EQ(fs::file_size(Path("real")) > (256u << 10), GetParam().large);
  // On Linux /dev/full opens normally and fails writes with "no space left", so the error arises
  // while writing or at the final flush, not at opening.
  EXPECT_EQ(c.save(*this, "/dev/full"), c.message);
}

INSTANTIATE_TEST_SUITE_P(Writers, JpgimgFullDevice, ::testing::ValuesIn(FullDeviceParams()),
                         [](const auto& info) { return info.param.name; });

// The output named by a device node is written directly and stays, whatever
// the outcome: the tool removes nothing it did not create.
TEST_F(JpgimgTool, AFailedWriteKeepsTheDeviceNode) {
  const std::string node = Path("full");
  // Character device 1, 7 is the number of /dev/full on Linux. A node in the test's own folder can
  // be lost without harm to the system's.
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno) << "): needs root";
  TJPEGImage image;
  image.Picture().SetBitmap(Noise(16, 16));
  image.SaveToFile(Path("in.jpg"));
  // Both commands use the same node in turn, so the load run also depends on the save run having
  // left it in place.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"save", Path("in.bmp"), node},
        std::vector<std::string>{"load", Path("in.jpg"), node}}) {
    const Result r = Tool(args);
    EXPECT_EQ(r.status, 1) << args[0];
    struct stat st = {};
    // lstat looks at the name itself without following a link, and the type check after it also
    // catches a regular file put in the node's place.
    ASSERT_EQ(lstat(node.c_str(), &st), 0) << args[0] << ": the node is gone";
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << args[0];
  }
}

}  // namespace
