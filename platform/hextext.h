// Hexadecimal digits as the configuration file and the stored-secrets coder
// write them: upper-case on output, either case accepted on input.
#pragma once

#include <cstdint>

// Writes the two upper-case digits of the byte to pOut[0] and pOut[1] (no
// terminating NUL).
void ByteToHex(uint8_t nByte, char* pOut);
// The same in lower case (UUID texts).
void ByteToLowerHex(uint8_t nByte, char* pOut);

// True for 0-9, A-F and a-f.
bool IsHexDigit(char c);

// 0..15 for a digit, 0 for any other character.
int HexDigitValue(char c);

// The byte of the first two characters of the text; a character that is not
// a digit counts as 0.  A text that ends after its first character (or is
// empty) is not read past its terminating NUL.
uint8_t HexPairToByte(const char* pszText);
