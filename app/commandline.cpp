#include "app/commandline.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/display.h"
#include "platform/system/program.h"
#include "platform/system/request.h"
#include "platform/system/winapi.h"

namespace {

// The display's single-instance claim of the resident copy.
constexpr const char* kResidentClaim = "_SNAPROOK_GRABSTOW_RESIDENT";
// The resident program itself; the command grabstow starts it.
constexpr const char* kResidentProgram = "grabstow-resident";

// The help text; the bound on silence is the one the sender waits.
const std::string kUsage =
    "Usage: grabstow [OPTION]\n"
    "Without an option, start the resident screen-capture program, or open the\n"
    "control panel of the copy that already runs on this display.\n"
    "\n"
    "Requests to the running copy:\n"
    "      --capture          capture the whole screen, as Print Screen does\n"
    "      --capture-window   copy the active window to the clipboard, as\n"
    "                         Alt+Print Screen does\n"
    "      --panel            open the control panel, as Pause does\n"
    "      --quit             end the running copy, as Alt+Pause does\n"
    "\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "A request ends with status 0 once the running copy has done it (a capture:\n"
    "once the file is written, the print dialog answered or the window shown;\n"
    "--panel: once the panel shows). It fails with status 1 when the running copy\n"
    "reports an error (its error box shows too), ends before it answers, gives no\n"
    "sign of life for " +
    std::to_string(kAnswerBoundSeconds) + " s, or when no copy runs.\n";

// The length of the valid UTF-8 sequence at text[i] (no overlong form, no
// surrogate, at most U+10FFFF), 0 when there is none; its code point in cp.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t i, unsigned& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  std::size_t length = 0;
  unsigned min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

int Fail(const std::string& line, int status) {
  std::fprintf(stderr, "grabstow: %s\n", line.c_str());
  return status;
}

// The message each request sends to the main window.
UINT MessageOf(TRequest request) {
  switch (request) {
    case TRequest::Capture:
      return WM_CAPTURE_REQUEST;
    case TRequest::CaptureWindow:
      return WM_CAPTURE_WINDOW_REQUEST;
    case TRequest::Panel:
      return WM_SHOW_PANEL;
    case TRequest::Quit:
      return WM_QUIT_REQUEST;
    // RunCommandLine settles the other requests before it gets here, so this 0 is not sent.
    default:
      return 0;
  }
}

// The request's exit status: 0 only on the running copy's answer.
int StatusOf(const TMessageAnswer& answer) {
  switch (answer.answer) {
    case TAnswer::kAnswered:
      return 0;
    case TAnswer::kFailed:
      return Fail(FailureLine(answer.failure), 1);
    case TAnswer::kEnded:
      return Fail("the running copy ended before it answered", 1);
    case TAnswer::kNoAnswer:
    default:
      return Fail("the running copy does not answer", 1);
  }
}

// The running copy's main window. The command has no windows of its own, and
// the resident program asks before it makes any.
unsigned long RunningCopy() {
  return FindForeignWindow(MainWindowClass, MainWindowTitle);
}

// A start while another copy holds the claim: once that copy's main window
// is there, open its panel. A copy that ends meanwhile leaves the claim to
// this one.
int SecondStart() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (const unsigned long running = RunningCopy())
      return StatusOf(SendForeignRequest(running, WM_SHOW_PANEL, 0, 0));
    if (ClaimDisplayName(kResidentClaim)) return -1;
    if (Clock::now() > deadline) return Fail("the running copy does not answer", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string FailureLine(const std::string& text) {
  std::string line;
  bool control = false;  // the last character was replaced by the space
  for (std::size_t i = 0; i < text.size();) {
    unsigned cp = 0;
    const std::size_t length = Utf8SequenceAt(text, i, cp);
    if (length == 0) {
      line += '?';
      control = false;
      ++i;
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      if (!control) line += ' ';
      control = true;
    } else {
      line.append(text, i, length);
      control = false;
    }
    i += length;
  }
  return line;
}

TCommandLine ParseCommandLine(int argc, char** argv) {
  static const std::vector<TOption> kOptions = {
      {"capture", 'c'}, {"capture-window", 'w'}, {"panel", 'p'},
      {"quit", 'q'},    {"help", 'h'},           {"version", 'V'},
  };
  TCommandLine result;
  const auto set = [&](TRequest request) {
    // The first error stays, so a later valid option cannot hide it. Repeating a request is
    // accepted: --panel --panel gives Panel, while --panel --quit is a usage error.
    if (result.request == TRequest::Usage) return;
    if (result.request != TRequest::Start && result.request != request) {
      result = {TRequest::Usage, "only one request at a time"};
      return;
    }
    result.request = request;
  };
  // Only h and V exist as short options; the other letters are just what the callback receives for
  // the long ones.
  const int operand = ReadOptions(argc, argv, "grabstow", "hV", kOptions, [&](int option) {
    switch (option) {
      case 'c':
        set(TRequest::Capture);
        break;
      case 'w':
        set(TRequest::CaptureWindow);
        break;
      case 'p':
        set(TRequest::Panel);
        break;
      case 'q':
        set(TRequest::Quit);
        break;
      case 'h':
        set(TRequest::Help);
        break;
      case 'V':
        set(TRequest::Version);
        break;
    }
  });
  // With an empty error RunCommandLine prints the usage alone, without a message line before it.
  if (operand < 0) return {TRequest::Usage, ""};
  if (operand < argc)
    return {TRequest::Usage, std::string("extra operand '") + argv[operand] + "'"};
  return result;
}

int RunCommandLine(const TCommandLine& commandLine) {
  switch (commandLine.request) {
    case TRequest::Help:
      std::fputs(kUsage.c_str(), stdout);
      return 0;
    case TRequest::Version:
      std::printf("grabstow (Snaprook) %s\n", SNAPROOK_VERSION);
      return 0;
    case TRequest::Usage:
      if (!commandLine.error.empty()) Fail(commandLine.error, 2);
      std::fputs(kUsage.c_str(), stderr);
      return 2;
    default:
      break;
  }
  const std::string problem = DisplayProblem();
  if (!problem.empty()) return Fail(problem, 1);
  const unsigned long running = RunningCopy();
  if (commandLine.request == TRequest::Start) {
    if (running == 0) return -1;
    return StatusOf(SendForeignRequest(running, WM_SHOW_PANEL, 0, 0));
  }
  if (running == 0) return Fail("not running", 1);
  return StatusOf(SendForeignRequest(running, MessageOf(commandLine.request), 0, 0));
}

int StartResidentProgram(char** argv) {
  // Beside the command in a build tree; in the private library folder when
  // installed (bin/../lib/grabstow).
  static const char* const kFolders[] = {".", "../lib/grabstow"};
  // Returns only on failure, as success replaces this process; the 2 must match the number of
  // entries in kFolders.
  ExecProgramBeside(kResidentProgram, kFolders, 2, argv);
  return Fail(std::string("cannot start ") + kResidentProgram, 1);
}

int ClaimResidency() {
  if (ClaimDisplayName(kResidentClaim)) return -1;
  return SecondStart();
}
