#pragma once
// Streams of the class library. Read and Write move as many bytes as they can
// and return the count actually moved; ReadBuffer and WriteBuffer raise when
// the whole count cannot be moved.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/pagebuffer.h"
#include "platform/core/uniquefd.h"

enum class TSeekOrigin { soFromBeginning, soFromCurrent, soFromEnd };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  // Returns the new position. Positions below 0 are clamped to 0.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soFromCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soFromBeginning); }
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t size) = 0;

  // Whole-count variants: EReadError / EWriteError when fewer bytes move.
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count);

  // Copies count bytes from source's current position; count 0 (or less)
  // copies the whole source from its first byte. Returns the count copied;
  // EReadError / EWriteError when not all of it can be moved.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);

  // What a writer or reader may ask of any stream; the defaults suit streams
  // that do not hold their content in memory.

  // Room to write count more bytes from the position without reallocating.
  virtual void ReserveWrite(std::int64_t count);
  // Starts writing the content over: position 0, and a stream held in memory
  // takes exactly size bytes at once (SetSize). Others are rewritten by the
  // writes that follow.
  virtual void Rewrite(std::int64_t size);
  // The content for reading and writing in place: Size() bytes, valid until
  // the size changes. nullptr when the content is not held in memory, and for
  // a stream that watches or changes what passes through Read and Write, so
  // that nothing goes round it.
  virtual std::uint8_t* DirectMemory();
  // Room for the next count bytes in the content itself, for a writer that
  // fills every one of them in place (no copy through Write): the size grows
  // to hold them, the position moves past them, and the bytes read as they
  // are written there; before that their value is unspecified. nullptr for a
  // stream that does not hold its content in memory (or watches its writes),
  // which is then left as it was.
  virtual std::uint8_t* WriteInPlace(std::int64_t count);
  // True once a write has failed that no call could report (a file's
  // deferred error); streams that report every failure say false.
  virtual bool WriteFailed() const;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(size_); }
  // Growing fills with zero bytes; the position stays unless it would lie
  // beyond the new end.
  void SetSize(std::int64_t size) override;

  // Reserves room for a size of at least capacity bytes, so that writing up to
  // it needs no further allocation. Size and position stay.
  void SetCapacity(std::int64_t capacity);
  void ReserveWrite(std::int64_t count) override;
  void Rewrite(std::int64_t size) override;
  std::uint8_t* DirectMemory() override { return Memory(); }
  std::uint8_t* WriteInPlace(std::int64_t count) override;
  // Lets the stream take its memory, when it first needs a block of an image's
  // size, from idle memory that another part of the process lends
  // (BorrowSpareMemory) instead of fresh pages: for a stream that holds one
  // image for a moment, and gives the memory back when it is cleared or goes.
  void SetBorrowing(bool borrow) { borrow_ = borrow; }
  // Size 0, position 0.
  void Clear();
  // Replaces the whole content by the whole content of source (read from its
  // first byte); position 0 afterwards.
  void LoadFromStream(TStream& source);
  void LoadFromFile(const std::string& fileName);
  void SaveToStream(TStream& dest);
  void SaveToFile(const std::string& fileName);

  const std::uint8_t* Memory() const { return buffer_.data(); }
  // The caller may write anywhere in the content.
  std::uint8_t* Memory() {
    dirty_ = std::max(dirty_, size_);
    return buffer_.data();
  }

 private:
  // Room for at least capacity bytes; the content stays.
  void ReserveCapacity(std::int64_t capacity, Pages pages);
  void Reserve(std::size_t capacity, Pages pages = Pages::kOnTouch);
  // Bytes from..to-1 read as zeros afterwards.
  void Zero(std::size_t from, std::size_t to);

  PageBuffer buffer_;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
  // Every byte of the buffer from here on is zero: growth needs no filling
  // there, and a fresh buffer needs none at all.
  std::size_t dirty_ = 0;
  bool borrow_ = false;
};

class FileReplacement;

// File open modes.
enum TFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite, fmReplace };

class TFileStream : public TStream {
 public:
  // fmCreate: a new file, or an existing one emptied (EFCreateError when it
  // cannot be created). fmReplace: a new file that takes the name only at
  // Commit, replacing the file of that name (FileReplacement, fileio.h);
  // until then, and for good when the stream ends without a Commit that
  // succeeded, the earlier file stays as it was and nothing new is left.
  // EFCreateError when it cannot be written. The open modes raise
  // EFOpenError.
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t size) override;

  const std::string& FileName() const { return fileName_; }
  // True once a write has failed on this stream (disk full and the like).
  // Bytes still waiting to go out are written first.
  bool WriteFailed() const override;
  // Ends the writing: writes out what waits, closes the file and, for
  // fmReplace, gives it its name. EWriteError when any write failed, or the
  // closing or the naming does; the stream takes no more bytes afterwards.
  void Commit();
  // After an fmReplace write failed (EWriteError) because the new file found
  // no room beside the earlier one: starts the writing over, in place of the
  // earlier file, when a file of size bytes fits in the room it frees
  // (FileReplacement::WriteInPlace). False for any other failure and when
  // the bytes do not fit; the earlier file then stays as it was.
  bool RewriteInPlace(std::int64_t size);
  // Whether an fmReplace write failed for lack of room (ENOSPC, EDQUOT), so
  // that RewriteInPlace may help.
  bool LacksRoom() const;

 private:
  // Writes the waiting bytes; false when the file took fewer.
  bool Flush() const;
  // Hands bytes to the file; returns how many it took.
  std::size_t WriteOut(const void* buffer, std::size_t count) const;

  std::string fileName_;
  int fd_ = -1;                 // where the bytes go
  UniqueFd owned_;              // fd_ when the stream opened it itself
  mutable int writeError_ = 0;  // the errno of the first failed write
  // Writes smaller than the write-behind block wait in it and go to the file
  // together: a JPEG file comes in 4 KiB pieces, which would otherwise cost
  // a system call each. Any other operation, and the end of the stream,
  // writes them out first. A stream opened for reading writes straight away.
  bool writeBehind_ = false;
  mutable std::vector<std::uint8_t> waiting_;
  mutable bool writeFailed_ = false;
  // fmReplace: owns the descriptor and the temporary file.
  std::unique_ptr<FileReplacement> replacement_;
};
