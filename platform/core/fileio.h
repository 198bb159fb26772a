#pragma once
// Whole-file reading and writing: reads that never block and never take in
// more than they should, and the one way files are written (captures, the
// JPEG component's saves, the language file) so that a failed write never
// destroys the file that was there before.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/uniquefd.h"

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
// bytes go to a new hidden file beside the target (".grabstow-<16 hex
// digits>.tmp", the same length for every target), locked by its writer,
// which takes the target's name only when Commit finds every byte written.
// Opening first removes the temporary files in that folder that no writer
// holds any more (RemoveStaleTemporaryFiles). A replaced file's permission
// bits, and its owner as far as allowed, carry over; a new file gets the
// umask's. A symbolic link is written through: the file it points to is
// replaced, the link stays; but where the system itself would not follow
// it (MayFollowLink), the write is refused. Written directly instead, with
// no temporary file: a target that is no regular file (a device, a FIFO
// that a process reads; one that nobody reads is refused at once), and in
// Replace mode a target whose folder takes no new file while the target
// itself can be written (then a failure can leave it half written, as any
// write in place does).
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
  int Descriptor() const { return fd_.Get(); }
  // After the temporary file could not take the bytes for lack of room
  // (reason: the write's errno, ENOSPC or EDQUOT): gives up the temporary
  // file and empties the earlier file to take the new bytes in its place,
  // but only when a new file of size bytes fits in the room it frees
  // (NewFileFits; over a quota, in the old file's own room). False, with
  // errno set, for any other reason, for a new name, and when the bytes do
  // not fit: then the earlier file stays as it was.
  bool WriteInPlace(std::uint64_t size, int reason);
  // After the last byte: flushes the bytes to the disk first when sync,
  // closes the descriptor and gives the file its name. False, with errno
  // set, on any failure, and then nothing of this write is left under a
  // temporary name.
  bool Commit(bool sync);

 private:
  void Abandon();

  std::string target_;  // the file to write, links resolved
  std::string temp_;    // empty when written directly
  WriteMode mode_ = WriteMode::Replace;
  bool created_ = false;    // a new file created directly, removed on failure
  bool replacing_ = false;  // a temporary file stands in for this earlier file
  dev_t oldDevice_ = 0;
  ino_t oldInode_ = 0;
  UniqueFd fd_;
};

// Writes data whole through a FileReplacement, synced to the disk. False on
// any failure.
bool WriteFileAtomically(const std::string& path, const std::string& data, WriteMode mode);

// Removes what interrupted writes left behind in directory: the temporary
// files of this user that no writer holds locked any more. Those being
// written, those of other users, all of them on a file system without
// locks, and every other file stay.
void RemoveStaleTemporaryFiles(const std::string& directory);

// The file that a write to path goes to, links followed as FileReplacement
// follows them; empty when there is none (a link refused, a loop).
std::string WriteTarget(const std::string& path);

// Whether a symbolic link made by linkOwner, in the folder that folder
// describes, may be followed for writer: the rule by which the system
// protects shared folders (sticky and writable for all). There only a link
// of the writer's own or of the folder's owner is followed.
bool MayFollowLink(uid_t linkOwner, const struct stat& folder, uid_t writer);

// Whether a new file of size bytes fits, in blocks of blockSize, in freeBytes
// of free room plus the freedBytes that the earlier file gives back.
bool NewFileFits(std::uint64_t size, std::uint64_t freeBytes, std::uint64_t freedBytes,
                 std::uint64_t blockSize);
