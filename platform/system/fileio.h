#pragma once
// Whole-file reading and writing for the small files the program keeps (the
// language file): reads that never block and never take in more than they
// should, and writes that never leave a half-written file behind.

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

// Writes data to a new hidden file beside path (".<name>.<pid>.<n>.tmp"),
// flushes it to disk and gives it path's name. A replaced file's permission
// bits, and its owner as far as allowed, carry over; a new file gets the
// umask's. False on any failure; then nothing is left behind and a file
// already at path is untouched.
bool WriteFileAtomically(const std::string& path, const std::string& data, WriteMode mode);

// Removes what interrupted writes to path left behind: its hidden temporary
// files whose writing process no longer runs. Those of running processes,
// of other users and every other file stay.
void RemoveStaleTemporaryFiles(const std::string& path);
