#include "JpgImg/streamio.h"

#include <new>

#include "JpgImg/jpegerror.h"

// ---- guarded stream calls

namespace {

// Runs a stream call inside the library. An exception it raises is kept,
// and leaves the library through the error manager once the handler has
// ended (a jump out of a catch block would skip the exception's release).
// False when the call raised.
template <typename Call>
bool guarded(j_common_ptr cinfo, const Call& call) {
  bool kept = false;
  try {
    call();
    return true;
  } catch (...) {
    kept = jpeg_keep_exception(cinfo);
  }
  if (kept) jpeg_leave_with_exception(cinfo);
  return false;
}

}  // namespace

std::size_t jpeg_stream_read(j_common_ptr cinfo, TStream* stream, void* buffer, std::size_t count) {
  std::size_t done = 0;
  guarded(cinfo, [&] { done = stream->Read(buffer, count); });
  return done;
}

std::size_t jpeg_stream_write(j_common_ptr cinfo, TStream* stream, const void* buffer,
                              std::size_t count) {
  std::size_t done = 0;
  guarded(cinfo, [&] { done = stream->Write(buffer, count); });
  return done;
}

std::size_t jpeg_stream_left(j_common_ptr cinfo, TStream* stream) {
  std::int64_t left = 0;
  guarded(cinfo, [&] { left = stream->Size() - stream->Position(); });
  return left > 0 ? static_cast<std::size_t>(left) : 0;
}

bool jpeg_stream_rewind(j_common_ptr cinfo, TStream* stream, std::size_t size) {
  return guarded(cinfo, [&] { stream->Rewrite(static_cast<std::int64_t>(size)); });
}

// ---- destination

namespace {

struct stream_destination {
  jpeg_destination_mgr pub;
  TStream* stream;  // not owned; must outlive the compression
  JOCTET* buffer;   // STREAM_BLOCK_SIZE bytes from JPOOL_IMAGE
};

stream_destination* dest_of(j_compress_ptr cinfo) {
  return reinterpret_cast<stream_destination*>(cinfo->dest);
}

// Called by jpeg_start_compress: takes a fresh block from the image pool,
// which is released at the end of each compression.
void init_destination(j_compress_ptr cinfo) {
  stream_destination* dest = dest_of(cinfo);
  dest->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, STREAM_BLOCK_SIZE));
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = STREAM_BLOCK_SIZE;
}

// Called whenever the block is full: writes all of it. Never suspends.
boolean empty_output_buffer(j_compress_ptr cinfo) {
  stream_destination* dest = dest_of(cinfo);
  if (jpeg_stream_write(reinterpret_cast<j_common_ptr>(cinfo), dest->stream, dest->buffer,
                        STREAM_BLOCK_SIZE) != STREAM_BLOCK_SIZE)
    ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = STREAM_BLOCK_SIZE;
  return TRUE;
}

// Called by jpeg_finish_compress only (not by jpeg_abort or jpeg_destroy, so
// nothing is released here): writes the last partial block.
void term_destination(j_compress_ptr cinfo) {
  stream_destination* dest = dest_of(cinfo);
  const std::size_t count = STREAM_BLOCK_SIZE - dest->pub.free_in_buffer;
  if (count > 0 && jpeg_stream_write(reinterpret_cast<j_common_ptr>(cinfo), dest->stream,
                                     dest->buffer, count) != count)
    ERREXIT(cinfo, JERR_FILE_WRITE);
  // A file stream remembers an earlier failed write.
  if (dest->stream->WriteFailed()) ERREXIT(cinfo, JERR_FILE_WRITE);
}

}  // namespace

void jpeg_stream_dest(j_compress_ptr cinfo, TStream* stream) {
  if (cinfo->dest == nullptr) {
    void* memory = (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                              JPOOL_PERMANENT, sizeof(stream_destination));
    cinfo->dest = &(new (memory) stream_destination{})->pub;
  } else if (cinfo->dest->init_destination != init_destination) {
    // Another kind of destination manager sits in this object.
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
  }
  stream_destination* dest = dest_of(cinfo);
  dest->pub.init_destination = init_destination;
  dest->pub.empty_output_buffer = empty_output_buffer;
  dest->pub.term_destination = term_destination;
  dest->stream = stream;
}

// ---- source

namespace {

struct stream_source {
  jpeg_source_mgr pub;
  TStream* stream;  // not owned; must outlive the decompression
  JOCTET* buffer;   // STREAM_BLOCK_SIZE bytes from JPOOL_PERMANENT
  boolean at_start;
};

stream_source* src_of(j_decompress_ptr cinfo) {
  return reinterpret_cast<stream_source*>(cinfo->src);
}

// Called when reading starts.
void init_source(j_decompress_ptr cinfo) {
  src_of(cinfo)->at_start = TRUE;
}

// Called whenever the library needs a byte and none is left: reads the next
// block. At the end of the data it counts a warning and supplies an EOI
// marker, so a cut-off image is completed; an empty stream is an error.
boolean fill_input_buffer(j_decompress_ptr cinfo) {
  stream_source* src = src_of(cinfo);
  std::size_t count = jpeg_stream_read(reinterpret_cast<j_common_ptr>(cinfo), src->stream,
                                       src->buffer, STREAM_BLOCK_SIZE);
  if (count == 0) {
    if (src->at_start) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    count = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = count;
  src->at_start = FALSE;
  return TRUE;
}

// Called to pass over marker contents the library ignores.
void skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
  if (num_bytes <= 0) return;
  stream_source* src = src_of(cinfo);
  std::size_t n = static_cast<std::size_t>(num_bytes);
  while (n > src->pub.bytes_in_buffer) {
    n -= src->pub.bytes_in_buffer;
    (void)fill_input_buffer(cinfo);
  }
  src->pub.next_input_byte += n;
  src->pub.bytes_in_buffer -= n;
}

// Called by jpeg_finish_decompress. Bytes read ahead are not given back.
void term_source(j_decompress_ptr) {}

}  // namespace

void jpeg_stream_src(j_decompress_ptr cinfo, TStream* stream) {
  const j_common_ptr common = reinterpret_cast<j_common_ptr>(cinfo);
  if (cinfo->src == nullptr) {
    void* memory = (*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(stream_source));
    stream_source* src = new (memory) stream_source{};
    src->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, STREAM_BLOCK_SIZE));
    cinfo->src = &src->pub;
  } else if (cinfo->src->init_source != init_source) {
    // Another kind of source manager sits in this object.
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
  }
  stream_source* src = src_of(cinfo);
  src->pub.init_source = init_source;
  src->pub.fill_input_buffer = fill_input_buffer;
  src->pub.skip_input_data = skip_input_data;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = term_source;
  src->stream = stream;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
}
