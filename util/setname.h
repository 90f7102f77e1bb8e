// A backup set's stored name and its three parts: the text up to the first
// backslash (leading backslashes skipped), the text between that backslash
// and the last, and the text after the last.  The operator's client tree and
// the archiving link both split names this way; each caller bounds the parts
// to what its records take.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

// The most characters the operator's records take per part.
constexpr size_t kSetNamePartLimit = 1023;

// At most nLimit characters of the UTF-8 text, cut before a character's
// first byte.
std::string CutToCharacters(const std::string& sText, size_t nLimit);

// Splits a set name at its backslashes: true when a backslash follows the
// first character; then sLast the text after the last backslash, sFirst the
// text from the first character that is not a backslash up to the next
// backslash, sMiddle what lies between that one and the last (empty when
// they are the same, backslashes inside it kept).  Each part is cut to
// nLimit characters.  False: the outputs keep what they held.
bool SplitSetName(const std::string& sName, std::string& sFirst, std::string& sMiddle, std::string& sLast,
                  size_t nLimit = kSetNamePartLimit);
