#include "JpgImg/JpgImg.h"

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "JpgImg/bmpreader.h"
#include "JpgImg/bmpwriter.h"
#include "JpgImg/jpegerror.h"
#include "JpgImg/streamio.h"

namespace {

// The most memory one decoding may ask of the library (its whole-image
// arrays): a header that declares a huge image ends in a library error
// instead of exhausting memory.
constexpr long kMaxDecodeMemory = 512L * 1024 * 1024;

// The most scans a decoding reads. Each scan of a progressive file is a
// pass over the whole image, and a file may hold any number of them: a few
// hundred KB of scans can keep the decoder busy for minutes. Encoders write
// 10 or so (6 for grey, at most a few dozen with every refinement split
// out), so a file with more is refused long before it costs anything
// noticeable.
constexpr int kMaxScans = 500;

// The most work the scans after the first may ask for, counted as the 8x8
// blocks each scan covers, summed over the scans. The scan count alone
// lets a large image through with hundreds of scans of nothing, each a
// pass over every block, costing seconds and hundreds of MB; with this bound
// such a file is refused after a few dozen scans. Real files stay far
// below it: 500 scans of a 2048 x 2048 colour image cover some 35 million
// blocks (each scan after the DC ones covers one component only).
constexpr std::uint64_t kMaxScanBlocks = std::uint64_t{1} << 26;

constexpr std::size_t kMaxFileName = 255;

J_DCT_METHOD dct_method_of(TDCTMethod method) {
  switch (method) {
    case TDCTMethod::FastInteg:
      return JDCT_IFAST;
    case TDCTMethod::FloatingPoint:
      return JDCT_FLOAT;
    case TDCTMethod::Integ:
      break;
  }
  return JDCT_ISLOW;
}

// Progress rule shared by saving and decoding: report each multiple of the
// step once, never 0 %.
void report_progress(TCustomJPEGImage* self, JDIMENSION done, JDIMENSION total, unsigned* last) {
  const unsigned percent =
      static_cast<unsigned>(static_cast<std::uint64_t>(done) * 100 / (total > 0 ? total : 1));
  const unsigned step = static_cast<unsigned>(self->ProgressStep());
  if (percent != *last && percent % step == 0) {
    *last = percent;
    if (self->OnProgress) self->OnProgress(self);
  }
}

// Destroys the JPEG object on every way out of the save or load routine;
// destroying an already destroyed object does nothing.
class JpegObjectGuard {
 public:
  explicit JpegObjectGuard(j_common_ptr cinfo) : cinfo_(cinfo) {}
  ~JpegObjectGuard() { jpeg_destroy(cinfo_); }
  JpegObjectGuard(const JpegObjectGuard&) = delete;
  JpegObjectGuard& operator=(const JpegObjectGuard&) = delete;

 private:
  j_common_ptr cinfo_;
};

// State of one save. It lives in SaveToStream's frame; SaveBody, which the
// library may leave by longjmp, holds only plain values.
struct SaveJob {
  component_error_mgr err;
  jpeg_compress_struct cinfo;
  TCustomJPEGImage* self;
  TMemoryStream* bmp;
  TStream* output;
};

void SaveBody(void* arg) {
  SaveJob* job = static_cast<SaveJob*>(arg);
  TCustomJPEGImage* self = job->self;
  j_compress_ptr cinfo = &job->cinfo;

  jpeg_create_compress(cinfo);
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);

  bmp_reader_ptr reader = jinit_bmp_reader(cinfo);
  reader->stream = job->bmp;
  (*reader->start)(cinfo, reader);

  jpeg_default_colorspace(cinfo);
  if (self->GrayScale()) jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
  cinfo->dct_method = dct_method_of(self->DCTMethod());
  cinfo->optimize_coding = self->FastProcessing() ? FALSE : TRUE;
  jpeg_set_quality(cinfo, self->Quality(), FALSE);
  if (self->Progressive()) jpeg_simple_progression(cinfo);

  jpeg_stream_dest(cinfo, job->output);
  jpeg_start_compress(cinfo, TRUE);

  unsigned last = 0;
  while (cinfo->next_scanline < cinfo->image_height) {
    const JDIMENSION rows = (*reader->next_row)(cinfo, reader);
    jpeg_write_scanlines(cinfo, reader->row_buffer, rows);
    report_progress(self, cinfo->next_scanline, cinfo->image_height, &last);
  }
  (*reader->finish)(cinfo, reader);
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
}

// The library's progress monitor and what it counts for one decoding.
struct ScanLimit {
  jpeg_progress_mgr pub;
  int scan;              // the last scan counted
  std::uint64_t blocks;  // blocks of the scans counted, summed
};

// State of one decoding, like SaveJob.
struct DecodeJob {
  component_error_mgr err;
  jpeg_decompress_struct cinfo;
  ScanLimit scans;
  TCustomJPEGImage* self;
  TMemoryStream* data;
  TMemoryStream* bmp;
  long warnings;
};

int ReadSourceByte(j_decompress_ptr cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo))
    ERREXIT(cinfo, JERR_CANT_SUSPEND);
  src->bytes_in_buffer--;
  return *src->next_input_byte++;
}

// Marker processor for COM: skips the segment whole, a byte at a time.
boolean SkipCommentMarker(j_decompress_ptr cinfo) {
  unsigned length = static_cast<unsigned>(ReadSourceByte(cinfo)) << 8;
  length += static_cast<unsigned>(ReadSourceByte(cinfo));
  for (long left = static_cast<long>(length) - 2; left > 0; --left) (void)ReadSourceByte(cinfo);
  return TRUE;
}

// The library's progress monitor: called before each piece of input it
// reads (and during output), with input_scan_number counting the scans begun
// so far, and the components of the scan in cur_comp_info. Ends the decoding
// before a scan that passes kMaxScans, or kMaxScanBlocks after the first.
void LimitScans(j_common_ptr common) {
  const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
  auto* limit = reinterpret_cast<ScanLimit*>(cinfo->progress);
  if (cinfo->input_scan_number == limit->scan) return;
  limit->scan = cinfo->input_scan_number;
  for (int i = 0; i < cinfo->comps_in_scan; ++i) {
    const jpeg_component_info* comp = cinfo->cur_comp_info[i];
    limit->blocks += static_cast<std::uint64_t>(comp->width_in_blocks) * comp->height_in_blocks;
  }
  if (limit->scan > kMaxScans || (limit->scan > 1 && limit->blocks > kMaxScanBlocks))
    jpeg_leave_with_message(common, "JPEG file has too many scans");
}

void DecodeBody(void* arg) {
  DecodeJob* job = static_cast<DecodeJob*>(arg);
  TCustomJPEGImage* self = job->self;
  j_decompress_ptr cinfo = &job->cinfo;

  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = kMaxDecodeMemory;
  job->scans.pub.progress_monitor = LimitScans;
  cinfo->progress = &job->scans.pub;
  jpeg_set_marker_processor(cinfo, JPEG_COM, SkipCommentMarker);
  jpeg_stream_src(cinfo, job->data);
  (void)jpeg_read_header(cinfo, TRUE);
  self->ApplyDecodeOptions(cinfo);

  bmp_writer_ptr writer = jinit_bmp_writer(cinfo);
  writer->stream = job->bmp;
  (void)jpeg_start_decompress(cinfo);
  (*writer->start)(cinfo, writer);

  unsigned last = 0;
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION rows =
        jpeg_read_scanlines(cinfo, writer->row_buffer, writer->row_buffer_height);
    (*writer->put_rows)(cinfo, writer, rows);
    report_progress(self, cinfo->output_scanline, cinfo->output_height, &last);
  }
  (*writer->finish)(cinfo, writer);
  (void)jpeg_finish_decompress(cinfo);
  job->warnings = cinfo->err->num_warnings;
  jpeg_destroy_decompress(cinfo);
}

}  // namespace

TCustomJPEGImage::TCustomJPEGImage(TComponent* owner) : TImage(owner) {
  SetFileName(std::string());
  SetNumOfColors(TNumOfColors::_256);
  SetDCTMethod(TDCTMethod::Integ);
  SetDither(TDither::FS);
  SetFlag(flagGrayScale, false);
  SetFlag(flagNoSmooth, false);
  SetFlag(flagOnePass, false);
  SetProgressStep(10);
  SetQuality(75);
}

TCustomJPEGImage::~TCustomJPEGImage() = default;

void TCustomJPEGImage::SetNumOfColors(TNumOfColors value) {
  numOfColors_ = value;
  DecodeToPicture();
}

void TCustomJPEGImage::SetDCTMethod(TDCTMethod value) {
  dctMethod_ = value;
  DecodeToPicture();
}

void TCustomJPEGImage::SetDither(TDither value) {
  dither_ = value;
  DecodeToPicture();
}

void TCustomJPEGImage::SetFlag(int index, bool value) {
  switch (index) {
    case flagFastProcessing:
      fastProcessing_ = value;
      break;
    case flagGrayScale:
      grayScale_ = value;
      break;
    case flagNoSmooth:
      noSmooth_ = value;
      break;
    case flagOnePass:
      onePass_ = value;
      break;
    default:
      break;
  }
  DecodeToPicture();
}

void TCustomJPEGImage::SetProgressStep(TDelta value) {
  progressStep_ = value < 1 ? 1 : value > 100 ? 100 : value;
}

void TCustomJPEGImage::SetQuality(t_jpeg_quality value) {
  quality_ = value < 0 ? 0 : value > 100 ? 100 : value;
}

void TCustomJPEGImage::SetFileName(const std::string& name) {
  fileName_ = name.substr(0, kMaxFileName);
  if (fileName_.empty()) {
    jpegData_.Clear();
    DecodeToPicture();
    return;
  }
  TFileStream file(fileName_, fmOpenRead);
  jpegData_.LoadFromStream(file);
  DecodeToPicture();
}

namespace {

// Compresses the component's picture into stream by way of its BMP image,
// made in bmp, in memory lent for the moment where some is idle (between
// captures, the snapshot's free segment): it costs no fresh pages. A
// progress handler that saves or loads through this component meanwhile
// changes nothing that this save reads.
void SaveWithImage(TCustomJPEGImage* self, TStream* stream, TMemoryStream& bmp) {
  bmp.SetBorrowing(true);
  self->Picture().Bitmap().SaveToStream(bmp);
  bmp.SetPosition(0);

  SaveJob job{};
  job.self = self;
  job.bmp = &bmp;
  job.output = stream;
  job.cinfo.err = jpeg_component_error(&job.err);
  JpegObjectGuard guard(reinterpret_cast<j_common_ptr>(&job.cinfo));
  if (!jpeg_guarded_call(&job.err, SaveBody, &job)) jpeg_raise_failure(&job.err);
}

}  // namespace

void TCustomJPEGImage::SaveToFile(const std::string& fileName) {
  // The BMP image outlives the file's completion: giving back an image's
  // worth of memory takes milliseconds, and the file is done first.
  TMemoryStream bmp;
  // A failed save leaves the file that was there before as it was.
  TFileStream file(fileName, fmReplace);
  try {
    SaveWithImage(this, &file, bmp);
    file.Commit();
  } catch (...) {
    // No room for the new file beside the earlier one (a failed write leaves
    // the library as an error of its own): in its place, if it fits there.
    // Its size is known once it is compressed, into memory.
    if (!file.LacksRoom()) throw;
    TMemoryStream jpeg;
    bmp.Clear();
    SaveWithImage(this, &jpeg, bmp);
    if (!file.RewriteInPlace(jpeg.Size())) throw;
    jpeg.SaveToStream(file);
    file.Commit();
  }
}

void TCustomJPEGImage::SaveToStream(TStream* stream) {
  if (stream == nullptr) return;
  // Nothing of the image's size stays held after the save.
  TMemoryStream bmp;
  SaveWithImage(this, stream, bmp);
}

void TCustomJPEGImage::DecodeToPicture() {
  if (Loading()) return;
  jpegData_.SetPosition(0);
  if (jpegData_.Size() == 0) {
    Picture().Clear();
    Invalidate();
    return;
  }
  // Each decoding reads its own copy of the data and writes into a BMP image
  // of its own (which the BMP writer sizes itself), both released when it
  // ends: a progress handler that loads or saves through this component
  // meanwhile changes nothing that this decoding reads or writes.
  TMemoryStream data;
  data.LoadFromStream(jpegData_);
  TMemoryStream bmp;
  DecodeJob job{};
  job.self = this;
  job.data = &data;
  job.bmp = &bmp;
  job.cinfo.err = jpeg_component_error(&job.err);
  // A warning drops the image (below): the decoding ends there, so that a
  // damaged file's work stops as soon as its outcome is known.
  job.err.stop_at_warning = true;
  {
    JpegObjectGuard guard(reinterpret_cast<j_common_ptr>(&job.cinfo));
    if (!jpeg_guarded_call(&job.err, DecodeBody, &job)) jpeg_raise_failure(&job.err);
  }
  if (job.warnings != 0) throw EJPEGException(kWarningsText);
  bmp.SetPosition(0);
  TBitmap bitmap;
  bitmap.LoadFromStream(bmp);
  // Through the picture, so that the control hears of the change: AutoSize
  // takes the new size, and the control is drawn again. The pixels are
  // shared, not copied.
  Picture().SetBitmap(bitmap);
}

void TCustomJPEGImage::ApplyDecodeOptions(jpeg_decompress_struct* cinfo) const {
  switch (numOfColors_) {
    case TNumOfColors::_16:
      cinfo->quantize_colors = TRUE;
      cinfo->desired_number_of_colors = 16;
      break;
    case TNumOfColors::_256:
      cinfo->quantize_colors = TRUE;
      cinfo->desired_number_of_colors = 256;
      break;
    case TNumOfColors::TrueColor:
      break;
  }
  cinfo->dct_method = dct_method_of(dctMethod_);
  switch (dither_) {
    case TDither::None:
      cinfo->dither_mode = JDITHER_NONE;
      break;
    case TDither::FS:
      cinfo->dither_mode = JDITHER_FS;
      break;
    case TDither::Ordered:
      cinfo->dither_mode = JDITHER_ORDERED;
      break;
  }
  if (fastProcessing_) {
    cinfo->two_pass_quantize = FALSE;
    cinfo->dither_mode = JDITHER_ORDERED;
    cinfo->dct_method = JDCT_IFAST;
    cinfo->do_fancy_upsampling = FALSE;
  }
  if (grayScale_) cinfo->out_color_space = JCS_GRAYSCALE;
  if (noSmooth_) cinfo->do_fancy_upsampling = FALSE;
  if (onePass_) cinfo->two_pass_quantize = FALSE;
}
