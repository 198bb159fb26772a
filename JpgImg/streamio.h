#pragma once
// libjpeg data source and destination over the class library's streams, in
// blocks of 4096 bytes, and the guarded stream calls the component's modules
// use inside the library.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "platform/core/streams.h"

constexpr std::size_t STREAM_BLOCK_SIZE = 4096;

// Makes stream the destination of cinfo (allocating the manager from
// JPOOL_PERMANENT on the first call). Call before jpeg_start_compress.
void jpeg_stream_dest(j_compress_ptr cinfo, TStream* stream);
// Makes stream the source of cinfo (allocating the manager and its buffer
// from JPOOL_PERMANENT on the first call). Call before jpeg_read_header.
void jpeg_stream_src(j_decompress_ptr cinfo, TStream* stream);

// Stream calls for code that runs inside the library: an exception of the
// stream is kept and leaves the library through the error manager (with a
// manager that cannot keep it, it counts as a failed call: 0 bytes moved).
std::size_t jpeg_stream_read(j_common_ptr cinfo, TStream* stream, void* buffer, std::size_t count);
std::size_t jpeg_stream_write(j_common_ptr cinfo, TStream* stream, const void* buffer,
                              std::size_t count);
// Bytes from the stream's position to its end (0 when the stream fails).
std::size_t jpeg_stream_left(j_common_ptr cinfo, TStream* stream);
// Starts the stream over for size bytes (TStream::Rewrite). Returns false
// when the stream failed.
bool jpeg_stream_rewind(j_common_ptr cinfo, TStream* stream, std::size_t size);
