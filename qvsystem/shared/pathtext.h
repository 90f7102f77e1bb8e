// Conversion of path texts whose separators were escaped for transport.
#pragma once

#include <string>

// In place, from the start: '/' becomes '\', "#1" becomes '/', and '#'
// followed by any other character becomes '#' with that character removed
// ("a/b#1c##d" -> "a\b/c#d").  A '#' at the very end stays.  A null text is
// left alone.  Returns 0.
int UnescapePathSeparators(char* pszText);
// The same for a string, which shrinks by the removed characters.
int UnescapePathSeparators(std::string& sText);
