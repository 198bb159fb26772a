#pragma once
// The command line: requests to the copy of the program that runs on the
// display (the keys' work without the keys), and the start of that copy.

#include <string>

#include "hook/hotlatch.h"

// Requests from the command line that the keys have no message for: the
// screen (or the active window) goes to the clipboard first, as pressing
// Print Screen (or Alt+Print Screen) puts it there.
constexpr UINT WM_CAPTURE_REQUEST = WM_USER + 153;  // the screen, then WM_CAPTURE_READY's work
constexpr UINT WM_CAPTURE_WINDOW_REQUEST = WM_USER + 154;  // the active window, nothing else

enum class TRequest {
  Start,          // no option: become the resident copy, or open its panel
  Capture,        // --capture
  CaptureWindow,  // --capture-window
  Panel,          // --panel
  Quit,           // --quit
  Help,           // --help
  Version,        // --version
  Usage,          // a bad command line
};

struct TCommandLine {
  TRequest request = TRequest::Start;
  std::string error;  // for Usage: what was wrong
};

// Reads the options the GNU way (long options, unambiguous abbreviations,
// "--" ends them). At most one request; no other argument.
TCommandLine ParseCommandLine(int argc, char** argv);

// Carries out every command line that does not make this process the
// display's resident copy: help, version, usage errors, requests to the
// running copy, and a second start (which opens the running copy's panel).
// Returns the exit status, or -1 when this process is to become the
// resident copy (it then holds the display's single-instance claim).
int RunCommandLine(const TCommandLine& commandLine);
