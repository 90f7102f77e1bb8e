#include "platform/hextext.h"

namespace {

void WriteDigits(uint8_t nByte, char* pOut, const char* pszDigits)
{
    pOut[0] = pszDigits[nByte >> 4];
    pOut[1] = pszDigits[nByte & 0x0F];
}

} // namespace

void ByteToHex(uint8_t nByte, char* pOut)
{
    WriteDigits(nByte, pOut, "0123456789ABCDEF");
}

void ByteToLowerHex(uint8_t nByte, char* pOut)
{
    WriteDigits(nByte, pOut, "0123456789abcdef");
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

uint8_t HexPairToByte(const char* pszText)
{
    const int nHigh = HexDigitValue(pszText[0]);
    const int nLow = pszText[0] != '\0' ? HexDigitValue(pszText[1]) : 0;
    return static_cast<uint8_t>((nHigh << 4) | nLow);
}
