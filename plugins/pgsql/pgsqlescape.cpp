// Literals: text, bytes, LIKE patterns and times as SQL text.
#include <cstdio>
#include <cstring>
#include <string>

#include "plugins/pgsql/pgsqldatabase.h"
#include "plugins/pgsql/pgsqltext.h"

// Writes a complete E'...' literal, or with bRaw the escaped body alone, so It's becomes E'It''s'
// or It''s. The output size is not passed in: the caller must provide room for 2 x nLength + 4
// bytes, and at least 5 for the word NULL.
void CPgSQLDatabase::EscapeString(char* pszOut, const char* pszIn, int nLength, bool bRaw)
{
    if (pszOut == nullptr)
        return;
    // libpq stops at a NUL as well; the length given is an upper bound.
    const size_t nText =
        (pszIn != nullptr && nLength > 0) ? strnlen(pszIn, static_cast<size_t>(nLength)) : 0;
    char* p = pszOut;
    if (!bRaw) {
        *p++ = 'E';
        *p++ = '\'';
    }
    // Empty text skips the lock and the connection, so E'' or NULL can be written while
    // disconnected.
    if (nText > 0) {
        std::string sFailure;
        if (!pgsqltext::IsValidUtf8(pszIn, nText)) {
            sFailure = "the text is not valid UTF-8";
        } else {
            std::lock_guard<std::mutex> lock(m_StatementLock);
            if (m_pConnection == nullptr) {
                sFailure = "no connection to escape it with";
            } else {
                int nError = 0;
                // The escaping depends on the connection's encoding and settings, hence the lock.
                // The NUL that libpq adds is overwritten by the closing quote.
                p += PQescapeStringConn(m_pConnection, p, pszIn, nText, &nError);
                if (nError != 0)
                    sFailure = pgsqltext::TrimmedRight(PQerrorMessage(m_pConnection));
            }
        }
        // A failure leaves an empty output rather than a half-built literal. The lock has been
        // released by the time the failure is noted.
        if (!sFailure.empty()) {
            *pszOut = 0;
            NoteEscapeFailure(sFailure);
            return;
        }
    }
    if (!bRaw) {
        *p++ = '\'';
    } else if (p == pszOut) {
        strcpy(pszOut, "NULL");
        return;
    }
    *p = 0;
}

// Unlike EscapeString, this takes all nLength bytes, zero bytes included. The bare form is written
// without libpq and so needs no connection.
void CPgSQLDatabase::EscapeBinary(char* pszOut, const char* pszIn, int nLength, bool bRaw)
{
    if (pszOut == nullptr)
        return;
    const size_t nBytes = (pszIn != nullptr && nLength > 0) ? static_cast<size_t>(nLength) : 0;
    if (bRaw) {
        if (nBytes == 0)
            strcpy(pszOut, "NULL");
        else
            pgsqltext::WriteBareBinary(pszOut, reinterpret_cast<const unsigned char*>(pszIn), nBytes);
        return;
    }
    char* p = pszOut;
    *p++ = 'E';
    *p++ = '\'';
    if (nBytes > 0) {
        std::string sFailure;
        {
            std::lock_guard<std::mutex> lock(m_StatementLock);
            if (m_pConnection == nullptr) {
                sFailure = "no connection to escape it with";
            } else {
                size_t nEscaped = 0;
                unsigned char* pEscaped = PQescapeByteaConn(
                    m_pConnection, reinterpret_cast<const unsigned char*>(pszIn), nBytes, &nEscaped);
                if (pEscaped == nullptr) {
                    // The message belongs to the connection, so it is copied while the lock is
                    // still held.
                    sFailure = pgsqltext::TrimmedRight(PQerrorMessage(m_pConnection));
                } else {
                    // nEscaped counts the terminating NUL.
                    const size_t n = nEscaped > 0 ? nEscaped - 1 : 0;
                    memcpy(p, pEscaped, n);
                    p += n;
                    // libpq allocated this buffer, so it has to be released with PQfreemem.
                    PQfreemem(pEscaped);
                }
            }
        }
        if (!sFailure.empty()) {
            *pszOut = 0;
            NoteEscapeFailure(sFailure);
            return;
        }
    }
    *p++ = '\'';
    *p = 0;
}

int CPgSQLDatabase::NativeLikeString(char* pszOut, const char* pszIn)
{
    return pgsqltext::WriteLikePattern(pszOut, pszIn);
}

void CPgSQLDatabase::Long2Time(char* pszOut, long nSeconds)
{
    snprintf(pszOut, 256, "%lu", static_cast<unsigned long>(nSeconds));
}

// Copies the time text unchanged, cut to 255 characters; null gives an empty text.
void CPgSQLDatabase::Time2Long(char* pszOut, const char* pszIn)
{
    snprintf(pszOut, 256, "%s", pszIn != nullptr ? pszIn : "");
}
