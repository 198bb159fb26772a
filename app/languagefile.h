#pragma once
// The language file "Grabstow.ini" at start: leftovers of interrupted writes
// are removed, and a fresh installation gets the prepared file.

#include <string>

// Removes the hidden temporary files that writes of the language file left
// when their process was killed before it could finish.
void RemoveStaleLanguageWrites();

// Copies the prepared language file into the Windows directory when no
// "Grabstow.ini" is there yet. A file already there is never touched. A
// failure is silent: the control panel then keeps its design texts.
void SeedLanguageFile();

// As above, from preparedFile into windowsDirectory (created if missing).
// True when the file was placed; false when one was already there or the
// copy failed.
bool SeedLanguageFile(const std::string& preparedFile, const std::string& windowsDirectory);

// The prepared file shipped with the program: share/grabstow/Grabstow.ini of
// the installation (from bin/ or lib/grabstow/), or Grabstow.ini next to the
// executable (the build tree). Empty when none exists.
std::string PreparedLanguageFile();
