#pragma once
// What the layer needs of its platform backend (one backend, chosen by the
// build: x11/). Nothing outside platform/system includes this.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "winapi.h"

namespace backend {

// Starts reading the keyboard of the whole display into DispatchKeyEvent.
// False when there is no display or it cannot report raw key events.
bool StartKeySource();
// Stops reading the keyboard (the last hook was removed).
void StopKeySource();

// A top-level window of another process with this WM_CLASS class and title
// (nullptr matches any), skipping the windows of this process; 0 if none.
unsigned long FindForeignWindow(const char* className, const char* windowName,
                                const std::vector<unsigned long>& ownWindows);
// Hands the message to the process that owns the window and waits for its
// answer, the window's end, or a silence of kAnswerBoundSeconds.
TMessageAnswer SendForeignMessage(unsigned long window, UINT message, WPARAM wParam, LPARAM lParam);
// Answers senders of messages from other processes (failure: nullptr for a
// result) and ends their signs of life.
void AnswerForeignSenders(const std::vector<unsigned long>& senders, LRESULT result,
                          const std::string* failure);
// Ends the signs of life for senders whose answer will not come.
void ForgetForeignSenders(const std::vector<unsigned long>& senders);
// Claims the name on the display (ClaimDisplayName).
bool ClaimDisplayName(const char* name);

// Another program's clipboard content. kUnavailable: not another program's
// (this process holds it, or the application does not run on X: Qt has the
// content); kNoOwner: nobody holds it;
// kRefused: the owner has no such format; kNoAnswer: the deadline passed.
enum class ForeignClipboard { kUnavailable, kNoOwner, kRefused, kNoAnswer, kData };
// Asks the clipboard's owner for its content as target (an X atom name:
// "TARGETS" gives the format list as atoms, see AtomNames) and waits until
// deadline at most. Stops reading data beyond limit bytes.
ForeignClipboard ReadForeignClipboard(const char* target,
                                      std::chrono::steady_clock::time_point deadline,
                                      std::string* data, std::size_t limit);
// The names of the atoms in a format list read as "TARGETS".
std::vector<std::string> AtomNames(const std::string& atoms);

// Gives the window its class name and makes it findable by other processes;
// Withdraw undoes the latter when the window goes away or is replaced.
void PublishWindow(unsigned long window, const std::string& className);
void WithdrawWindow(unsigned long window);

// A modal box with the text, the caption as its title and an OK button.
// Returns when it is closed, at once when there is no display.
void ShowMessageBox(const char* text, const char* caption);

}  // namespace backend

// The registered window of this process shown by an X window; nullptr if none.
HWND LocalWindowFromNativeHandle(unsigned long window);

// Runs the handler of a window of this process for a message from another
// process, whose answer goes to `sender`.
void DeliverForeignMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                           unsigned long sender);
