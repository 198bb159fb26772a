#pragma once
// The JPEG image component: an image control that saves the bitmap in its
// picture as a JPEG stream or file, and loads and shows a JPEG file.

#include <cstdint>
#include <string>

#include "JpgImg/jpegexception.h"
#include "platform/core/classes.h"
#include "platform/core/image.h"
#include "platform/core/streams.h"

struct jpeg_decompress_struct;

// Decoding: colour reduction.
enum class TNumOfColors : std::uint8_t { _16, _256, TrueColor };
// Decoding and saving: DCT algorithm.
enum class TDCTMethod : std::uint8_t { Integ, FastInteg, FloatingPoint };
// Decoding: dithering of reduced colours (not the library's own order).
enum class TDither : std::uint8_t { None, FS, Ordered };
// Progress granularity in per cent, 1 to 100.
using TDelta = int;
// JPEG quality, 0 to 100.
using t_jpeg_quality = int;

class TCustomJPEGImage : public TImage {
 public:
  explicit TCustomJPEGImage(TComponent* owner = nullptr);
  ~TCustomJPEGImage() override;
  TCustomJPEGImage(const TCustomJPEGImage&) = delete;
  TCustomJPEGImage& operator=(const TCustomJPEGImage&) = delete;

  // Indexes of SetFlag.
  enum { flagFastProcessing = 0, flagGrayScale = 1, flagNoSmooth = 2, flagOnePass = 3 };

  // Decoding options: every write stores the value and decodes again, even
  // when the value is unchanged.
  TNumOfColors NumOfColors() const { return numOfColors_; }
  void SetNumOfColors(TNumOfColors value);
  TDCTMethod DCTMethod() const { return dctMethod_; }
  void SetDCTMethod(TDCTMethod value);
  TDither Dither() const { return dither_; }
  void SetDither(TDither value);
  bool FastProcessing() const { return fastProcessing_; }
  bool GrayScale() const { return grayScale_; }
  bool NoSmooth() const { return noSmooth_; }
  bool OnePass() const { return onePass_; }
  // Index 0 FastProcessing, 1 GrayScale, 2 NoSmooth, 3 OnePass; any other
  // index stores nothing (but still decodes).
  void SetFlag(int index, bool value);
  void SetFastProcessing(bool value) { SetFlag(flagFastProcessing, value); }
  void SetGrayScale(bool value) { SetFlag(flagGrayScale, value); }
  void SetNoSmooth(bool value) { SetFlag(flagNoSmooth, value); }
  void SetOnePass(bool value) { SetFlag(flagOnePass, value); }

  // Plain fields: writing them has no other effect.
  // ProgressStep is kept in 1..100: lower values become 1, higher ones 100.
  TDelta ProgressStep() const { return progressStep_; }
  void SetProgressStep(TDelta value);
  // Quality is kept in 0..100 the same way.
  t_jpeg_quality Quality() const { return quality_; }
  void SetQuality(t_jpeg_quality value);
  bool Progressive() const { return progressive_; }
  void SetProgressive(bool value) { progressive_ = value; }

  // Called with Sender = the component every ProgressStep per cent of rows
  // while saving and decoding.
  TNotifyEvent OnProgress;

  // The compressed data of the file last named by FileName; empty when none.
  // For reading: the data changes only through SetFileName.
  TMemoryStream& JpegData() { return jpegData_; }
  const TMemoryStream& JpegData() const { return jpegData_; }

  // Compresses the picture's bitmap into a new file (replacing an existing
  // one); the file is closed whether or not the save succeeds.
  void SaveToFile(const std::string& fileName);
  // Compresses the picture's bitmap into stream from its current position;
  // a null stream does nothing.
  void SaveToStream(TStream* stream);

  // Decodes JpegData into the picture (empties it when JpegData is empty).
  // Does nothing while the component is being loaded from a form resource.
  // On failure the picture keeps its previous content.
  void DecodeToPicture();
  // Sets the decompression parameters from the decoding options; called
  // after jpeg_read_header.
  void ApplyDecodeOptions(jpeg_decompress_struct* cinfo) const;

 protected:
  const std::string& FileName() const { return fileName_; }
  // Stores the name (at most 255 characters), loads the whole file into
  // JpegData (or clears it for an empty name) and decodes. A file that
  // cannot be opened raises the stream's error with JpegData unchanged.
  void SetFileName(const std::string& name);

 private:
  TMemoryStream jpegData_;
  TNumOfColors numOfColors_ = TNumOfColors::_256;
  TDCTMethod dctMethod_ = TDCTMethod::Integ;
  TDither dither_ = TDither::FS;
  bool fastProcessing_ = false;
  bool grayScale_ = false;
  bool noSmooth_ = false;
  bool onePass_ = false;
  std::string fileName_;
  TDelta progressStep_ = 10;
  t_jpeg_quality quality_ = 75;
  bool progressive_ = false;
};

// The component as placed on forms: publishes FileName.
class TJPEGImage : public TCustomJPEGImage {
 public:
  using TCustomJPEGImage::FileName;
  using TCustomJPEGImage::SetFileName;
  using TCustomJPEGImage::TCustomJPEGImage;
};
