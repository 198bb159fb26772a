#pragma once
// The X display the program works on ($DISPLAY).

#include <string>

// Empty when the display can be reached; otherwise why not, as one line of
// text such as: cannot open display ":99".
std::string DisplayProblem();

// From now on a lost connection to the display (the X server ended, as it
// does at the end of a session) ends the process at once with status 1,
// quietly: nothing is left to clean up on a display that is gone, and
// destructors that would talk to it only fail.
void EndProcessWhenDisplayIsLost();
