#pragma once
// Programs installed together with this one.

// Replaces this process by the executable `name` found in one of the folders
// (relative to the folder of this process's executable, tried in order),
// handing it argv as it is. Returns only when none can be started.
void ExecProgramBeside(const char* name, const char* const* folders, int folderCount,
                       char* const* argv);
