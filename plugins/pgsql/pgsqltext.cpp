/*
 * Checks, builds and reshapes SQL text without a connection or any stored state. The two writers
 * fill a buffer whose size they are not told, so the caller must provide the worst case. The UTF-8
 * check also serves the COPY row test, and the word reader drives the recognition of transaction
 * ends.
 */
#include "plugins/pgsql/pgsqltext.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace pgsqltext {

namespace {

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The next word of the statement (letters only), upper-cased; p moves past it.
std::string NextWord(const char*& p)
{
    while (*p != 0 && isspace(static_cast<unsigned char>(*p)))
        ++p;
    std::string sWord;
    // The cast to unsigned char matters: passing a negative char to the character functions is
    // undefined.
    while (*p != 0 && isalpha(static_cast<unsigned char>(*p)))
        sWord += static_cast<char>(toupper(static_cast<unsigned char>(*p++)));
    return sWord;
}

} // namespace

bool IsValidUtf8(const char* psz, size_t n)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(psz);
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c == 0)
                return false;
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte.
        size_t nLength = 0;
        // Only the second byte can have a narrower range than 80..BF; later bytes are plain
        // continuation bytes. For E2 82 AC the length is 3, 82 lies in the default range and AC
        // passes the loop, so i advances by 3.
        unsigned char nLow = 0x80;
        unsigned char nHigh = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            nLength = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            nLength = 3;
            if (c == 0xE0)
                nLow = 0xA0;  // no overlong form
            else if (c == 0xED)
                nHigh = 0x9F;  // no surrogate
        } else if (c >= 0xF0 && c <= 0xF4) {
            nLength = 4;
            if (c == 0xF0)
                nLow = 0x90;  // no overlong form
            else if (c == 0xF4)
                nHigh = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;  // a continuation byte, C0, C1 or F5..FF
        }
        // The length test must come first, since it keeps p[i + 1] and the loop below inside the n
        // bytes when a sequence is cut short.
        if (n - i < nLength || p[i + 1] < nLow || p[i + 1] > nHigh)
            return false;
        for (size_t k = 2; k < nLength; ++k) {
            if (!IsContinuation(p[i + k]))
                return false;
        }
        i += nLength;
    }
    return true;
}

// The bytes 41 00 27 become A\\000\\047 and the result is 11. The NUL that snprintf adds after
// each group is overwritten by the next character or the final NUL.
size_t WriteBareBinary(char* pszOut, const unsigned char* pIn, size_t n)
{
    char* p = pszOut;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = pIn[i];
        if (c >= 0x20 && c <= 0x7E && c != '\'' && c != '\\') {
            *p++ = static_cast<char>(c);
        } else {
            // Two backslashes and three octal digits: exactly five characters.
            snprintf(p, 6, "\\\\%03o", static_cast<unsigned>(c));
            p += 5;
        }
    }
    *p = 0;
    return static_cast<size_t>(p - pszOut);
}

// For a_b the output is '%a\\\_b%' and the result is 8, which leaves out the closing percent sign
// and quote. A null input is treated as empty and gives '%%'.
int WriteLikePattern(char* pszOut, const char* pszIn)
{
    char* p = pszOut;
    *p++ = '\'';
    *p++ = '%';
    for (const char* q = pszIn != nullptr ? pszIn : ""; *q != 0; ++q) {
        switch (*q) {
        case '%':
        case '_':
        case '\\':
            *p++ = '\\';
            *p++ = '\\';
            *p++ = '\\';
            *p++ = *q;
            break;
        case '\'':
            *p++ = '\'';
            *p++ = '\'';
            break;
        default:
            *p++ = *q;
            break;
        }
    }
    const int nWritten = static_cast<int>(p - pszOut);
    *p++ = '%';
    *p++ = '\'';
    *p = 0;
    return nWritten;
}

// Returns the first problem found as a constant string that the caller must not free. The marker
// counts only when it is the whole row, so a\. passes.
const char* CopyRowProblem(const char* pszRow, size_t n)
{
    if (memchr(pszRow, '\n', n) != nullptr || memchr(pszRow, '\r', n) != nullptr)
        return "the row holds a line break (COPY text writes it as \\n or \\r)";
    if (n == 2 && pszRow[0] == '\\' && pszRow[1] == '.')
        return "the row is the end-of-data marker";
    if (!IsValidUtf8(pszRow, n))
        return "the row is not valid UTF-8";
    return nullptr;
}

TransactionEnd TransactionEndOf(const char* pszSQL)
{
    const char* p = pszSQL != nullptr ? pszSQL : "";
    const std::string sFirst = NextWord(p);
    if (sFirst == "COMMIT" || sFirst == "END")
        return TransactionEnd::Commit;
    if (sFirst == "ROLLBACK" || sFirst == "ABORT") {
        std::string sNext = NextWord(p);
        // The optional word is skipped so that ROLLBACK WORK TO s is seen as a return to a
        // savepoint, which leaves the transaction open. In ROLLBACK; the next word is empty, which
        // gives Rollback.
        if (sNext == "WORK" || sNext == "TRANSACTION")
            sNext = NextWord(p);
        return sNext == "TO" ? TransactionEnd::None : TransactionEnd::Rollback;
    }
    return TransactionEnd::None;
}

// With a template that lacks abc, the text integer: "abc" becomes integer: "...". Quotes are
// paired from left to right.
std::string HideQuotedValues(const std::string& sMessage, const std::string& sKnown)
{
    std::string sOut;
    size_t nPos = 0;
    while (nPos < sMessage.size()) {
        const size_t nOpen = sMessage.find('"', nPos);
        const size_t nClose = nOpen == std::string::npos ? nOpen : sMessage.find('"', nOpen + 1);
        // No further complete pair: the rest, including a lone quote, is copied unchanged.
        if (nClose == std::string::npos) {
            sOut.append(sMessage, nPos, std::string::npos);
            break;
        }
        const std::string sContent = sMessage.substr(nOpen + 1, nClose - nOpen - 1);
        sOut.append(sMessage, nPos, nOpen + 1 - nPos);
        sOut += (sContent.empty() || sKnown.find(sContent) != std::string::npos) ? sContent : "...";
        sOut += '"';
        nPos = nClose + 1;
    }
    return sOut;
}

std::string TrimmedRight(const char* psz)
{
    std::string s = psz != nullptr ? psz : "";
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    return s;
}

} // namespace pgsqltext
