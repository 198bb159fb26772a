// jpgimg: saves a BMP file as JPEG, or loads a JPEG file into a BMP file,
// through the JPEG image component with the options given.
//
// Exit status: 0 done, 1 the work failed (the message is on stderr), 2 usage.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "JpgImg/JpgImg.h"
#include "platform/core/exceptions.h"
#include "platform/core/graphics.h"

namespace {

constexpr const char* kUsage =
    "usage: jpgimg save IN.bmp OUT.jpg [--quality N] [--progressive] [--grayscale]\n"
    "                  [--dct islow|ifast|float] [--fast]\n"
    "       jpgimg load IN.jpg OUT.bmp [--colors 16|256|true] [--dither none|fs|ordered]\n"
    "                  [--dct islow|ifast|float] [--fast] [--grayscale] [--nosmooth] [--onepass]\n"
    "Options left out keep the component's defaults.\n";

struct UsageError {
  std::string message;
};

// Command line of one run. Options left out stay unset.
struct Options {
  bool save = false;
  std::string in, out;
  std::optional<int> quality;
  std::optional<TDCTMethod> dct;
  std::optional<TNumOfColors> colors;
  std::optional<TDither> dither;
  bool progressive = false, grayscale = false, fast = false, nosmooth = false, onepass = false;
};

template <typename T>
T Choose(std::string_view option, std::string_view value,
         std::initializer_list<std::pair<std::string_view, T>> choices) {
  for (const auto& [name, v] : choices)
    if (value == name) return v;
  throw UsageError{"bad value for " + std::string(option) + ": " + std::string(value)};
}

int ParseQuality(std::string_view value) {
  if (value.empty() || value.size() > 3) throw UsageError{"--quality must be 0 to 100"};
  int n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') throw UsageError{"--quality must be 0 to 100"};
    n = n * 10 + (c - '0');
  }
  if (n > 100) throw UsageError{"--quality must be 0 to 100"};
  return n;
}

Options Parse(const std::vector<std::string_view>& args) {
  if (args.empty()) throw UsageError{""};
  Options o;
  if (args[0] == "save") {
    o.save = true;
  } else if (args[0] != "load") {
    throw UsageError{"unknown command: " + std::string(args[0])};
  }
  std::vector<std::string_view> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= args.size()) throw UsageError{std::string(a) + " needs a value"};
      return args[++i];
    };
    if (a == "--dct") {
      o.dct = Choose<TDCTMethod>(a, value(),
                                 {{"islow", TDCTMethod::Integ},
                                  {"ifast", TDCTMethod::FastInteg},
                                  {"float", TDCTMethod::FloatingPoint}});
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--grayscale") {
      o.grayscale = true;
    } else if (o.save && a == "--quality") {
      o.quality = ParseQuality(value());
    } else if (o.save && a == "--progressive") {
      o.progressive = true;
    } else if (!o.save && a == "--colors") {
      o.colors = Choose<TNumOfColors>(a, value(),
                                      {{"16", TNumOfColors::_16},
                                       {"256", TNumOfColors::_256},
                                       {"true", TNumOfColors::TrueColor}});
    } else if (!o.save && a == "--dither") {
      o.dither = Choose<TDither>(
          a, value(),
          {{"none", TDither::None}, {"fs", TDither::FS}, {"ordered", TDither::Ordered}});
    } else if (!o.save && a == "--nosmooth") {
      o.nosmooth = true;
    } else if (!o.save && a == "--onepass") {
      o.onepass = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError{"unknown option for " + std::string(args[0]) + ": " + std::string(a)};
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) throw UsageError{"expected an input and an output file"};
  o.in = files[0];
  o.out = files[1];
  return o;
}

void Save(const Options& o) {
  TBitmap bitmap;
  bitmap.LoadFromFile(o.in);
  TJPEGImage image;
  if (o.quality) image.SetQuality(*o.quality);
  if (o.progressive) image.SetProgressive(true);
  // Writing a decoding option decodes the held data, which is empty here and
  // would empty the picture: set them as stored properties, before the bitmap.
  image.BeginLoading();
  if (o.grayscale) image.SetGrayScale(true);
  if (o.dct) image.SetDCTMethod(*o.dct);
  if (o.fast) image.SetFastProcessing(true);
  image.Loaded();
  image.Picture().SetBitmap(bitmap);
  // A failed save leaves nothing at out, or the file that was there.
  image.SaveToFile(o.out);
}

void Load(const Options& o) {
  TJPEGImage image;
  // Stored without decoding; FileName then decodes once with all of them.
  image.BeginLoading();
  if (o.colors) image.SetNumOfColors(*o.colors);
  if (o.dither) image.SetDither(*o.dither);
  if (o.dct) image.SetDCTMethod(*o.dct);
  if (o.fast) image.SetFastProcessing(true);
  if (o.grayscale) image.SetGrayScale(true);
  if (o.nosmooth) image.SetNoSmooth(true);
  if (o.onepass) image.SetOnePass(true);
  image.Loaded();
  // FileName keeps at most 255 characters: a longer name would open another file.
  if (o.in.size() > 255) throw Exception("File name too long: " + o.in);
  image.SetFileName(o.in);
  if (image.Picture().Empty()) throw Exception("No image in " + o.in);
  image.Picture().Bitmap().SaveToFile(o.out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  try {
    options = Parse(args);
  } catch (const UsageError& e) {
    if (!e.message.empty()) std::fprintf(stderr, "jpgimg: %s\n", e.message.c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    if (options.save)
      Save(options);
    else
      Load(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", ExceptionMessage(e).c_str());
    return 1;
  }
  return 0;
}
