#pragma once
// The language file "Grabstow.ini" at start: leftovers of interrupted writes
// are removed, a fresh installation gets the prepared file, and a file that
// lost texts gets them back.

#include <string>

// Removes the hidden temporary files that writes of the language file left
// when their process was killed before it could finish.
void RemoveStaleLanguageWrites();

// Copies the prepared language file into the Windows directory when no
// "Grabstow.ini" is there yet; a file already there gets back the texts it
// lacks (CompleteLanguageFile). A failure is silent: the control panel then
// keeps its design texts.
void SeedLanguageFile();

// As above, from preparedFile into windowsDirectory (created if missing).
// True when the file was placed; false when one was already there or the
// copy failed.
bool SeedLanguageFile(const std::string& preparedFile, const std::string& windowsDirectory);

// Adds to windowsDirectory's "Grabstow.ini" every key of the prepared file's
// language sections ("1", "2", "3") that it lacks, with the prepared value,
// and whole sections where they are missing. A key the file holds, and
// every other line, stays as it is. True when keys were added.
bool CompleteLanguageFile(const std::string& preparedFile, const std::string& windowsDirectory);

// The prepared file shipped with the program: share/grabstow/Grabstow.ini of
// the installation (from bin/ or lib/grabstow/), or Grabstow.ini next to the
// executable (the build tree). Empty when none exists.
std::string PreparedLanguageFile();
