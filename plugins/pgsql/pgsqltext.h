// Text rules of the PostgreSQL driver that need no connection: UTF-8 checks,
// the literal forms written without libpq, the checks of COPY rows and the
// recognition of statements that end a transaction.
#pragma once

#include <cstddef>
#include <string>

namespace pgsqltext {

// True when the n bytes are well-formed UTF-8 as the server accepts it: no
// NUL, no overlong form, no surrogate, nothing above U+10FFFF.
bool IsValidUtf8(const char* p, size_t n);

// Bare bytea literal body: bytes 0x20..0x7E other than the quote and the
// backslash as they are, every other byte as two backslashes and its
// three-digit octal value.  Writes at most 5 x n bytes and a NUL; returns
// the characters written before the NUL.
size_t WriteBareBinary(char* pszOut, const unsigned char* pIn, size_t n);

// Quoted LIKE pattern for "contains pszIn" in a session whose literals take
// backslash escapes: "'%", the text with each quote doubled and each '%',
// '_' and '\' preceded by three backslashes (the literal keeps one, which
// escapes the character for LIKE), "%'".  The output holds 4 x strlen + 5
// bytes.  Returns the characters written before the closing "%'".
int WriteLikePattern(char* pszOut, const char* pszIn);

// Why a row cannot go into COPY text data as one line, or null when it can:
// not valid UTF-8, holds a line feed or carriage return (which would split
// it into rows), or is the end-of-data marker "\.".
const char* CopyRowProblem(const char* pszRow, size_t n);

// How a statement ends the session's transaction, judged by its first words.
enum class TransactionEnd {
    None,      // anything else (ROLLBACK TO SAVEPOINT included)
    Commit,    // COMMIT, END
    Rollback,  // ROLLBACK, ABORT
};
TransactionEnd TransactionEndOf(const char* pszSQL);

// The message with the content of every double-quoted part that does not
// occur in sKnown replaced by "...": the server quotes the values it could
// not take ("invalid input syntax for type integer: \"...\""), while names
// the statement's template holds (tables, columns) stay readable.
std::string HideQuotedValues(const std::string& sMessage, const std::string& sKnown);

// The text without trailing white space (libpq's messages end in a line feed).
std::string TrimmedRight(const char* psz);

} // namespace pgsqltext
