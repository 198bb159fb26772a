#include "platform/core/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/core/exceptions.h"
#include "platform/core/fileio.h"

namespace {
// Blocks from here on are worth borrowing: a screen image, not a header.
constexpr std::size_t kBorrowFrom = std::size_t{1} << 20;

// Where a seek lands: offset from the origin's base (0, current() or end(),
// each asked for only at its origin), never before 0 and at most limit on
// an overflow; -1 when the base cannot be found (a stream that cannot seek).
template <typename Current, typename End>
std::int64_t SeekTarget(std::int64_t offset, TSeekOrigin origin, std::int64_t limit,
                        const Current& current, const End& end) {
  std::int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soFromBeginning:
      base = 0;
      break;
    case TSeekOrigin::soFromCurrent:
      base = current();
      break;
    case TSeekOrigin::soFromEnd:
      base = end();
      break;
  }
  if (base < 0) return -1;
  std::int64_t target = 0;
  // base is not negative here, so only a large positive offset can overflow, and it ends at limit.
  // A sum below 0 is clamped: base 100 and offset -150 give 0.
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : limit;
  return target < 0 ? 0 : target;
}
}  // namespace

// ---- TStream -------------------------------------------------------------

std::int64_t TStream::Size() {
  const std::int64_t position = Seek(0, TSeekOrigin::soFromCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soFromEnd);
  Seek(position, TSeekOrigin::soFromBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count <= 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr std::size_t kChunk = 64 * 1024;
  // Never larger than the copy itself; 150000 bytes pass through one block as 65536, 65536 and
  // 18928.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, kChunk)));
  std::int64_t left = count;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= static_cast<std::int64_t>(n);
  }
  // A file may still hold the last pieces in its queue; asking here brings out their failure
  // before the count is returned.
  if (WriteFailed()) throw EWriteError();
  return count;
}

void TStream::ReserveWrite(std::int64_t) {}

void TStream::Rewrite(std::int64_t) {
  SetPosition(0);
}

std::uint8_t* TStream::DirectMemory() {
  return nullptr;
}

std::uint8_t* TStream::WriteInPlace(std::int64_t) {
  return nullptr;
}

bool TStream::WriteFailed() const {
  return false;
}

// ---- TMemoryStream -------------------------------------------------------

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  // After a Seek the position may lie past the end; without this the subtraction below would wrap
  // around.
  if (position_ >= size_) return 0;
  const std::size_t n = std::min(count, size_ - position_);
  if (n > 0) std::memcpy(buffer, buffer_.data() + position_, n);
  position_ += n;
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  if (count > std::numeric_limits<std::size_t>::max() - position_) throw EOutOfMemory();
  const std::size_t end = position_ + count;
  if (end > buffer_.size()) {
    // Doubling keeps a stream written in small pieces at few copies.
    const std::size_t doubled =
        size_ <= std::numeric_limits<std::size_t>::max() / 2 ? 2 * size_ : end;
    // With 100 bytes in a full block, writing 10 more asks for room for 200, not 110.
    Reserve(std::max(end, doubled));
  }
  if (position_ > size_) Zero(size_, position_);  // a gap before the data reads as zeros
  std::memcpy(buffer_.data() + position_, buffer, count);
  position_ = end;
  size_ = std::max(size_, end);
  dirty_ = std::max(dirty_, end);
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t target = SeekTarget(
      offset, origin, std::numeric_limits<std::int64_t>::max(),
      [this] { return static_cast<std::int64_t>(position_); },
      [this] { return static_cast<std::int64_t>(size_); });
  position_ = static_cast<std::size_t>(target);
  return target;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) size = 0;
  if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max())
    throw EOutOfMemory();
  const std::size_t n = static_cast<std::size_t>(size);
  if (n > buffer_.size()) Reserve(n);
  // Bytes cut off by an earlier shrink may still be in the block, so growing over them has to
  // clear them.
  if (n > size_) Zero(size_, n);
  size_ = n;
  if (position_ > size_) position_ = size_;
}

void TMemoryStream::SetCapacity(std::int64_t capacity) {
  ReserveCapacity(capacity, Pages::kOnTouch);
}

std::uint8_t* TMemoryStream::WriteInPlace(std::int64_t count) {
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
  if (n > std::numeric_limits<std::size_t>::max() - position_) throw EOutOfMemory();
  const std::size_t end = position_ + n;
  // The caller writes every byte: fresh pages for them come at once.
  if (end > buffer_.size()) Reserve(end, Pages::kPopulated);
  if (position_ > size_) Zero(size_, position_);  // a gap before them reads as zeros
  std::uint8_t* place = buffer_.data() + position_;
  position_ = end;
  size_ = std::max(size_, end);
  // Raised before the caller has written, as nothing tells the stream when that happens.
  dirty_ = std::max(dirty_, end);
  return place;
}

void TMemoryStream::ReserveWrite(std::int64_t count) {
  // The bytes are about to be written: fresh pages for them come at once.
  ReserveCapacity(static_cast<std::int64_t>(position_) + std::max<std::int64_t>(count, 0),
                  Pages::kPopulated);
}

void TMemoryStream::ReserveCapacity(std::int64_t capacity, Pages pages) {
  // Also turns negative values away, so the cast below sees a positive number.
  if (capacity <= static_cast<std::int64_t>(buffer_.size())) return;
  if (static_cast<std::uint64_t>(capacity) > std::numeric_limits<std::size_t>::max())
    throw EOutOfMemory();
  Reserve(static_cast<std::size_t>(capacity), pages);
}

void TMemoryStream::Rewrite(std::int64_t size) {
  SetSize(size);
  position_ = 0;
}

void TMemoryStream::Reserve(std::size_t capacity, Pages pages) {
  // Only a stream without a block borrows, so there is no content to carry over. When nothing is
  // lent, control falls through to Grow.
  if (borrow_ && buffer_.size() == 0 && capacity >= kBorrowFrom) {
    if (std::shared_ptr<PageBuffer> spare = BorrowSpareMemory(capacity)) {
      buffer_ = PageBuffer(spare->data(), spare->size(), spare);
      dirty_ = buffer_.size();  // stale bytes: growth within it fills zeros
      return;
    }
  }
  buffer_.Grow(capacity, size_, pages);
}

void TMemoryStream::Zero(std::size_t from, std::size_t to) {
  // Beyond dirty_ the bytes are zero already. With 100 bytes written, a shrink to 40 and growth to
  // 200 clears 40 to 99 and leaves the rest alone.
  to = std::min(to, dirty_);
  if (from < to) std::memset(buffer_.data() + from, 0, to - from);
}

void TMemoryStream::Clear() {
  buffer_.Reset();
  size_ = 0;
  position_ = 0;
  dirty_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  if (&source == this) {
    position_ = 0;
    return;
  }
  source.SetPosition(0);
  const std::int64_t size = std::max<std::int64_t>(source.Size(), 0);
  if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max())
    throw EOutOfMemory();
  const std::size_t n = static_cast<std::size_t>(size);
  // Read into a block of its own first: if the source fails halfway, this stream keeps its
  // content.
  PageBuffer content(n);
  source.ReadBuffer(content.data(), n);
  buffer_ = std::move(content);
  size_ = n;
  dirty_ = n;
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& dest) {
  dest.WriteBuffer(buffer_.data(), size_);
  if (dest.WriteFailed()) throw EWriteError();
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmReplace);
  SaveToStream(file);
  // Without this the destructor would drop the new file; an exception from SaveToStream relies on
  // just that to keep the earlier one.
  file.Commit();
}

// ---- TFileStream ---------------------------------------------------------

namespace {
// A few large writes for a file of some MiB, little memory for the wait.
constexpr std::size_t kWriteBehindBytes = std::size_t{256} << 10;
}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName) {
  if (mode == fmReplace) {
    replacement_ = std::make_unique<FileReplacement>();
    if (fileName.empty() || !replacement_->Open(fileName, WriteMode::Replace))
      throw EFCreateError(fileName);
    fd_ = replacement_->Descriptor();
    writeBehind_ = true;
    return;
  }
  int flags = O_CLOEXEC;
  switch (mode) {
    case fmReplace:
    case fmCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case fmOpenRead:
      flags |= O_RDONLY;
      break;
    case fmOpenWrite:
      flags |= O_WRONLY;
      break;
    case fmOpenReadWrite:
      flags |= O_RDWR;
      break;
  }
  do {
    fd_ = fileName.empty() ? -1 : ::open(fileName.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ >= 0) {
    // A directory opens for reading but is no file.
    struct stat st = {};
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ < 0) {
    if (mode == fmCreate) throw EFCreateError(fileName);
    throw EFOpenError(fileName);
  }
  writeBehind_ = mode != fmOpenRead;
}

TFileStream::~TFileStream() {
  // An unfinished replacement is dropped whole with replacement_.
  if (replacement_) return;
  // A destructor cannot report a failure; a caller who must know uses Commit or WriteFailed first.
  Flush();
  if (fd_ >= 0) ::close(fd_);
}

void TFileStream::Commit() {
  // Flush returns true when nothing waits, even after an earlier failure, so writeFailed_ is
  // checked as well.
  bool ok = fd_ >= 0 && Flush() && !writeFailed_;
  if (replacement_) {
    // The name is asked for only when the writes got through; otherwise reset drops the new file.
    ok = ok && replacement_->Commit(false);
    replacement_.reset();
  } else if (fd_ >= 0) {
    // close stands first so that it runs even when ok is already false.
    ok = ::close(fd_) == 0 && ok;
  }
  // Keeps the destructor from closing again and makes Write return 0; a second Commit raises
  // EWriteError.
  fd_ = -1;
  if (!ok) throw EWriteError();
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  Flush();
  std::size_t done = 0;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::read(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
  if (fd_ < 0) return 0;  // committed
  if (!writeBehind_) return WriteOut(buffer, count);
  // After a failed write the file has a gap: nothing more goes after it.
  if (writeFailed_) return 0;
  // With 250 KiB waiting, a piece of 10 KiB first sends those out and then waits alone. The count
  // returned for waiting bytes is provisional: a later failure shows only in writeFailed_.
  if (waiting_.size() + count > kWriteBehindBytes && !Flush()) return 0;
  // Nothing waits by now, since a queue of even one byte plus this count would have been flushed
  // above, so the bytes keep their order.
  if (count >= kWriteBehindBytes) return WriteOut(buffer, count);
  // Reserved once: clear keeps the capacity, and the queue never outgrows it.
  if (waiting_.capacity() == 0) waiting_.reserve(kWriteBehindBytes);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  waiting_.insert(waiting_.end(), bytes, bytes + count);
  return count;
}

bool TFileStream::WriteFailed() const {
  Flush();
  return writeFailed_;
}

bool TFileStream::Flush() const {
  if (waiting_.empty()) return true;
  const bool whole = WriteOut(waiting_.data(), waiting_.size()) == waiting_.size();
  // Cleared even after a failure, so that bytes already taken by the file are not sent twice.
  waiting_.clear();
  return whole;
}

std::size_t TFileStream::WriteOut(const void* buffer, std::size_t count) const {
  std::size_t done = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as failed too, or the loop might never end.
    if (n <= 0) {
      writeFailed_ = true;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // Waiting bytes belong at the old position. Position comes through here as well, so its answer
  // includes them.
  Flush();
  const std::int64_t target = SeekTarget(
      offset, origin, std::numeric_limits<off_t>::max(),
      [this] { return ::lseek(fd_, 0, SEEK_CUR); }, [this] { return ::lseek(fd_, 0, SEEK_END); });
  if (target < 0) return -1;  // not seekable
  return ::lseek(fd_, static_cast<off_t>(target), SEEK_SET);
}

void TFileStream::SetSize(std::int64_t size) {
  // Waiting bytes go out first, or they would land in the file after the cut.
  Flush();
  if (size < 0) size = 0;
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw EWriteError();
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  // ftruncate leaves the position alone; from beyond the new end, the next write would leave a gap
  // of zeros.
  if (position > size) ::lseek(fd_, static_cast<off_t>(size), SEEK_SET);
}
