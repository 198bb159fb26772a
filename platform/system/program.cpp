#include "program.h"

#include <unistd.h>

#include <filesystem>
#include <string>

void ExecProgramBeside(const char* name, const char* const* folders, int folderCount,
                       char* const* argv) {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  for (int i = 0; i < folderCount; ++i) {
    const std::string path = (exe.parent_path() / folders[i] / name).lexically_normal();
    execv(path.c_str(), argv);  // returns only on failure
  }
}
