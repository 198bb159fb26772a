#pragma once
// This program's command line, and programs installed together with it.

#include <functional>
#include <vector>

// One long option: its name and the value ReadOptions reports for it.
struct TOption {
  const char* name;
  int value;
};

// Reads argv's options the GNU way: long options and their unambiguous
// abbreviations, short ones from `shortOptions`, "--" ends them; no option
// takes an argument. Each option goes to onOption with its value (a short
// option's value is its letter). A bad option is reported on stderr in the C
// library's words under `programName` and -1 is returned; otherwise the index
// of the first operand.
int ReadOptions(int argc, char** argv, const char* programName, const char* shortOptions,
                const std::vector<TOption>& options, const std::function<void(int)>& onOption);

// Replaces this process by the executable `name` found in one of the folders
// (relative to the folder of this process's executable, tried in order),
// handing it argv as it is. Returns only when none can be started.
void ExecProgramBeside(const char* name, const char* const* folders, int folderCount,
                       char* const* argv);
