// The numbers in the names of stored entries: parsing an id or an id and a
// generation, the level of an id triple, and the order of generations.
#pragma once

#include <cstdint>

// Reads a decimal number (strtol: leading blanks and a sign allowed) into
// nOut, which is written in every case.  True only when the whole text was
// read, the value fits and it is not 0: "0", "12a" and "" are false.
bool ParseLong(const char* pszText, long& nOut);

// Reads "<first>.<second>", two decimal numbers joined by a point, into the
// outputs (written as far as they were read).  True only when both values
// fit and are not 0 and nothing follows the second: "5.3" and "12.-4" are
// true, "5", "5.0" and "5.3x" false.
bool ParseLongPair(const char* pszText, long& nFirst, long& nSecond);

// The decimal value of the text, or 0 when anything follows the digits (or
// the value does not fit).
long ParseLongOrZero(const char* pszText);

// Three ids naming a level of the layout (for instance account, client,
// set).
struct IdTriple {
    int64_t nFirst = 0;
    int64_t nSecond = 0;
    int64_t nThird = 0;
};

// 1 when the first id is 0, 2 when it is negative; else 3 or 4 for the
// second id (0, negative); else 5 or 6 for the third; 7 when all three are
// positive.
int GetIdLevel(const IdTriple& ids);

// Generations are ordered by their absolute value: true when |a| < |b|.
// Defined for every value, the most negative one included.  So 3, -1, 2, -5
// sort as -1, 2, 3, -5.
bool is_abs_genid_less(int64_t a, int64_t b);
