#pragma once
// Whole-file reading and writing: reads that never block and never take in
// more than they should, and the one way files are written (captures, the
// JPEG component's saves, the language file) so that a failed write never
// destroys the file that was there before.

#include <cstddef>
#include <string>

enum class ReadResult { Ok, Missing, Failed };

// Reads a regular file whole. Missing when the file (or its directory) does
// not exist; Failed for any other error, for a file larger than maxSize bytes
// and for anything that is not a regular file (a FIFO, a device), which is
// refused before reading and without waiting for a writer.
ReadResult ReadWholeFile(const std::string& path, std::string& out, std::size_t maxSize);

enum class WriteMode {
  Replace,       // put the new file over any file of that name
  KeepExisting,  // fail when the name already exists
};

// Writing one file so that a failure leaves the earlier one as it was. The
// bytes go to a new hidden file beside the target (".<name>.<pid>.<n>.tmp"),
// which takes the target's name only when Commit finds every byte written.
// A replaced file's permission bits, and its owner as far as allowed, carry
// over; a new file gets the umask's. A symbolic link is written through: the
// file it points to is replaced, the link stays. Written directly instead,
// with no temporary file: a target that is no regular file (a device, a
// FIFO), and in Replace mode a target whose folder takes no new file while
// the target itself can be written (then a failure can leave it half
// written, as any write in place does).
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Without a successful Commit: the temporary file (or a new file this
  // object created directly) is removed.
  ~FileReplacement();

  // Opens the way to write path. False, with errno set, when there is none:
  // the folder is missing or takes no file, the name is a directory, or the
  // target exists and may not be written (no write permission, or no write
  // bit for anyone: a read-only file stays read-only also for a writer whom
  // the system would let replace it); in KeepExisting mode, when the name
  // exists (a link counts, even one to nowhere).
  bool Open(const std::string& path, WriteMode mode);
  // Where the bytes go, from Open to Commit.
  int Descriptor() const { return fd_; }
  // After the last byte: flushes the bytes to the disk first when sync,
  // closes the descriptor and gives the file its name. False on any failure,
  // and then nothing of this write is left under a temporary name.
  bool Commit(bool sync);

 private:
  void Abandon();

  std::string target_;  // the file to write, links resolved
  std::string temp_;    // empty when written directly
  WriteMode mode_ = WriteMode::Replace;
  bool created_ = false;  // a new file created directly, removed on failure
  int fd_ = -1;
};

// Writes data whole through a FileReplacement, synced to the disk. False on
// any failure.
bool WriteFileAtomically(const std::string& path, const std::string& data, WriteMode mode);

// Removes what interrupted writes to path left behind: its hidden temporary
// files whose writing process no longer runs. Those of running processes,
// of other users and every other file stay.
void RemoveStaleTemporaryFiles(const std::string& path);
