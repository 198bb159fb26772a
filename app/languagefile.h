#pragma once
// The language file "Grabstow.ini": the texts the control panel shows, from
// the user's file where it holds them and from the prepared file shipped
// with the program where it does not; and, at start, the removal of what
// interrupted writes of the file left behind. Nothing else writes the file:
// only the control panel stores the language index in it.

#include <string>

// Removes the hidden temporary files that writes of the language file left
// when their process was killed before it could finish.
void RemoveStaleLanguageWrites();

// The prepared file shipped with the program: share/grabstow/Grabstow.ini of
// the installation (from bin/ or lib/grabstow/), or Grabstow.ini next to the
// executable (the build tree). Empty when none exists.
std::string PreparedLanguageFile();

// The language sections' texts, read once from the user's file (a name
// without a directory lives in the Windows directory) and from the prepared
// file: a key that the user's file lacks, also in a missing section or a
// missing (or unreadable) file, has the prepared file's text.
class LanguageTexts {
 public:
  LanguageTexts(const std::string& fileName, const std::string& preparedFile);

  // The text of key in section, cut to 255 characters; fallback when
  // neither file holds the key.
  std::string Text(const std::string& section, const std::string& key,
                   const std::string& fallback) const;

 private:
  std::string user_;
  std::string prepared_;
};
