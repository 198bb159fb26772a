#include "program.h"

#include <getopt.h>
#include <unistd.h>

#include <filesystem>
#include <string>

int ReadOptions(int argc, char** argv, const char* programName, const char* shortOptions,
                const std::vector<TOption>& options, const std::function<void(int)>& onOption) {
  std::vector<option> table;
  for (const TOption& o : options) table.push_back({o.name, no_argument, nullptr, o.value});
  table.push_back({nullptr, 0, nullptr, 0});
  // getopt's messages name argv[0]: the program's name however it was called.
  std::vector<char*> args(argv, argv + argc);
  std::string name = programName;
  if (!args.empty()) args[0] = name.data();
  const int count = static_cast<int>(args.size());
  opterr = 1;
  optind = 0;  // from the start, also when called again
  int c = 0;
  while ((c = getopt_long(count, args.data(), shortOptions, table.data(), nullptr)) != -1) {
    if (c == '?') return -1;  // getopt has said what is wrong
    onOption(c);
  }
  return optind;
}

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
