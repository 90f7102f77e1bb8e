// CSQLitePreparedQuery: a compiled SELECT whose result rows are stepped
// through with typed column getters.  Made by CSQLiteDB::CreateQuery; binding
// as for every statement (sqlitestatement.h).
//
// Columns are numbered from 0 in the order of the select list.  The getters
// read the current row (the row the last Next delivered); outside a row, or
// for a column the query does not have, they read a NULL value.  A NULL
// column reads as 0, as empty text and as a blob of 0 bytes; IsNull tells it
// apart.
#pragma once

#include <cstdint>
#include <string>

#include "system/sqlite/sqlitestatement.h"

class CSQLitePreparedQuery : public CSQLitePreparedStatement {
public:
    // Rewinds the query: the next Next delivers the first row.  Always true.
    bool Execute(CApiError& err) override;
    // Steps to the next row: bHasRow true with a row, false at the end (the
    // call after the end starts again from the first row).  On failure
    // bHasRow is untouched.
    bool Next(bool& bHasRow, CApiError& err);

    // The column as a 32-bit integer; the second form stores it
    // sign-extended.  Always true.
    bool GetInt(unsigned nColumn, int32_t& nValue);
    bool GetInt(unsigned nColumn, int64_t& nValue);
    // The column as a 64-bit integer.  Always true.
    bool GetInt64(unsigned nColumn, int64_t& nValue);
    // Copies at most nSize - 1 bytes of the column's UTF-8 text into
    // pszBuffer, never a part of a character, fills the rest of the first
    // nSize - 1 bytes with zero bytes and stores a zero byte at nSize - 1.
    // Writes nothing when nSize is 0.  Always true.
    bool GetText(unsigned nColumn, char* pszBuffer, unsigned nSize);
    // The column's whole text (embedded zero bytes included).  Always true.
    bool GetText(unsigned nColumn, std::string& sValue);
    // The size of the column's value in bytes.
    int GetBlobSize(unsigned nColumn);
    // Copies the column's bytes into pBuffer (room for nSize bytes); nLength
    // gets their count in every case.  A value larger than nSize fails with
    // "SQLITEDB_ERR_NOT_ENOUGH_SPACE_FOR_BLOB" and copies nothing.
    bool GetBlob(unsigned nColumn, void* pBuffer, unsigned nSize, unsigned& nLength, CApiError& err);
    // Always true.
    bool IsNull(unsigned nColumn, bool& bIsNull);

private:
    friend class CSQLiteDB;
    explicit CSQLitePreparedQuery(CSQLiteDB& db) : CSQLitePreparedStatement(db) {}
};
