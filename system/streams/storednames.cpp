#include "system/streams/storednames.h"

#include <cerrno>
#include <cstdlib>

namespace {

// strtol with the end and the range checked; nOut is written in every case.
bool ReadLong(const char* pszText, long& nOut, const char*& pszEnd)
{
    char* pEnd = nullptr;
    errno = 0;
    nOut = std::strtol(pszText, &pEnd, 10);
    pszEnd = pEnd;
    return pEnd != pszText && errno != ERANGE;
}

uint64_t Magnitude(int64_t n)
{
    return n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
}

}  // namespace

bool ParseLong(const char* pszText, long& nOut)
{
    const char* pszEnd = nullptr;
    return ReadLong(pszText, nOut, pszEnd) && *pszEnd == '\0' && nOut != 0;
}

bool ParseLongPair(const char* pszText, long& nFirst, long& nSecond)
{
    const char* pszEnd = nullptr;
    if (!ReadLong(pszText, nFirst, pszEnd) || *pszEnd != '.')
        return false;
    const char* pszSecond = pszEnd + 1;
    return ReadLong(pszSecond, nSecond, pszEnd) && *pszEnd == '\0' && nFirst != 0 && nSecond != 0;
}

long ParseLongOrZero(const char* pszText)
{
    long n = 0;
    const char* pszEnd = nullptr;
    if (!ReadLong(pszText, n, pszEnd) || *pszEnd != '\0')
        return 0;
    return n;
}

int GetIdLevel(const IdTriple& ids)
{
    const int64_t values[3] = {ids.nFirst, ids.nSecond, ids.nThird};
    for (int i = 0; i < 3; ++i) {
        if (values[i] == 0)
            return 2 * i + 1;
        if (values[i] < 0)
            return 2 * i + 2;
    }
    return 7;
}

bool is_abs_genid_less(int64_t a, int64_t b)
{
    return Magnitude(a) < Magnitude(b);
}
