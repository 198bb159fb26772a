// The command grabstow: hands requests to the running copy, or starts the
// resident program. It links no toolkit, so that a request costs little
// more than the running copy's own work.

#include "app/commandline.h"

int main(int argc, char** argv) {
  const int status = RunCommandLine(ParseCommandLine(argc, argv));
  return status >= 0 ? status : StartResidentProgram(argv);
}
