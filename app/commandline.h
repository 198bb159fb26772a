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

// A failure's text as the one line the command prints: every run of line
// breaks and other control characters (C0, DEL, C1) becomes one space, and
// a byte that is not part of valid UTF-8 becomes '?', so that no text that
// another client answers can add lines or move the terminal's cursor.
std::string FailureLine(const std::string& text);

// The command grabstow is a small program that hands requests over without
// loading the toolkit; the resident copy is the program grabstow-resident,
// which the command starts when no copy runs.

// Carries out every command line that needs no resident copy of its own:
// help, version, usage errors, requests to the running copy, and a start
// while a copy runs (which opens that copy's panel). Returns the exit
// status, or -1 when the resident copy is to be started.
int RunCommandLine(const TCommandLine& commandLine);

// Replaces this process by the resident program, with the same arguments.
// Returns the exit status when that cannot be done.
int StartResidentProgram(char** argv);

// In the resident program: takes the display's single-instance claim and
// returns -1. A copy that holds it already gets to open its panel once its
// main window is there, and the exit status is returned.
int ClaimResidency();
