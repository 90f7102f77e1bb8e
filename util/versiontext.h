// Four-part version texts ("14.1.0.2": four decimal numbers separated by
// dots) and the client type that the letters of a client's version text
// name.  Pure functions of their arguments: any thread.  The version table
// of the server (program/qvversion.h) compares and checks with them.
#pragma once

#include <array>
#include <cstdint>

class CApiError;

// A parsed version: major, minor, third and fourth number.  std::array
// compares lexicographically, which is the order of versions.
using QvVersionNumbers = std::array<int32_t, 4>;

// Reads "%d.%d.%d.%d" (each number may have leading white space and a sign;
// text after the fourth number is ignored).  True when four numbers were
// read.  Otherwise false with "QVERR_FAILED_PARSE_VERSION" (text as {0},
// type 0x301) in the error; the numbers read before the failure are stored,
// the others are left as they were.  A number beyond 32 bits is not read.
// A null text reads as empty.
bool ParseVersion(const char* pszText, QvVersionNumbers& numbers, CApiError& error);
// The quiet form for versions built from constants: the four numbers start
// at 0, the error is dropped.
QvVersionNumbers ParseVersionQuiet(const char* pszText);

// Client types derived from the letters (A-Z, a-z) in a client's version
// text: no letter, three or more letters, "X"/"x" alone: 1 (Windows); "L"/"l"
// alone or first of two: 3 (Linux); "M"/"m" likewise: 2 (Mac).  Any other
// single letter, or first of two letters, gives 1 and sets
// "QVERR_UNKNOWN_CLIENT_TYPE" (type 0x301) in the error.  Always true; the
// error is left alone when the letters are recognised.
bool ParseClientType(const char* pszVersion, int& nType, CApiError& error);
