// CPgSQLResultSet: the rows of one query of CPgSQLDatabase.  It owns the
// libpq result; its getters read it without any lock (libpq results do not
// depend on the connection), so it may even outlive the database object,
// although GetDatabase then names a deleted object.
#pragma once

#include <libpq-fe.h>

#include "ombrixapi/apidatabase.h"

class CPgSQLDatabase;

class CPgSQLResultSet : public ApiResultSet {
public:
    // Takes ownership of pResult (not null); positioned before the first row.
    CPgSQLResultSet(CPgSQLDatabase* pDatabase, PGresult* pResult);
    ~CPgSQLResultSet() override;

    ApiDatabase* GetDatabase() override;
    // The first call stays on row 0, each later call moves one row on; 0
    // while the row exists, else -1.
    int Next() override;
    // A NULL, a missing value (no current row, a column out of range) gives
    // "".  At most nSize - 1 characters, the rest of the buffer zero-filled;
    // nothing is written when nSize < 1.
    int getString(int nColumn, char* pszBuffer, int nSize) override;
    int getString(int nColumn, std::string& sOut) override;
    int getText(int nColumn, std::string& sOut) override;
    // Zero-fills nSize bytes, then copies the decoded bytea value when it
    // fits.  A longer value that was escaped twice when it was stored and
    // decodes a second time to exactly nSize bytes gives that second
    // decoding; any other longer value gives its first nSize bytes.
    int getBinary(int nColumn, char* pBuffer, int nSize) override;
    // True also for a missing value.
    bool isNULL(int nColumn) override;
    int getFieldsCount() override;
    // "" for a column out of range.
    int getFieldName(int nColumn, std::string& sOut) override;

private:
    // The value of the current row, or null for NULL or a missing value.
    const char* Value(int nColumn) const;

    CPgSQLDatabase* m_pDatabase;
    PGresult* m_pResult;
    bool m_bBeforeFirst = true;
    long m_nRow = 0;
    long m_nRowCount;
};
