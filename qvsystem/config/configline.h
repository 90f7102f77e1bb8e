// Editing the server's configuration file in place, line by line, so that
// the administrator's comments and order stay.
#pragma once

#include <string>

class CApiError;

// Removes every line whose key (the text before the first ':', blanks
// trimmed) equals pszKey without regard to ASCII case; the other lines stay
// byte for byte.  The new text goes to a new file beside the path (same
// permission bits), flushed and renamed over it.  True when nothing had to
// change; false with the system error and the path when the file cannot be
// read or written (the file is then unchanged).
bool RemoveConfigFileLine(const std::string& sPath, const char* pszKey, CApiError& error);

// The same on a text: the text without those lines.
std::string RemoveConfigLine(const std::string& sText, const char* pszKey);
