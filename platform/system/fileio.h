#pragma once
// Small file helpers shared by the writers that must never leave a half-written
// file behind: read a file whole, create a temporary file beside a target, and
// write a buffer whole.

#include <sys/types.h>

#include <string>

enum class ReadResult { Ok, Missing, Failed };

// Reads a regular file whole. Missing when the file (or its directory) does
// not exist, Failed for any other error or a file that is not regular.
ReadResult ReadWholeFile(const std::string& path, std::string& out);

// Creates a new file with a unique name ".<base>.<pid>.<n>.tmp" in dir,
// exclusively. Returns its descriptor and sets temp to its path, or -1.
int CreateTempFile(const std::string& dir, const std::string& base, mode_t mode, std::string& temp);

// Writes all of data, retrying after interruptions; false on any error.
bool WriteAll(int fd, const std::string& data);
