// A small database driver over the PostgreSQL client library, used only by
// the tests of the database interface.  It connects to the server named by
// the standard PGHOST/PGPORT/PGUSER/PGDATABASE environment (the test command
// starts a throw-away server and exports them), sends every statement as
// literal text and escapes as the production driver does: the session runs
// with standard_conforming_strings off and text literals are written E'...'.
#pragma once

#include <mutex>
#include <string>

#include <libpq-fe.h>

#include "ombrixapi/apidatabase.h"

class CPgTestDatabase : public ApiDatabase {
public:
    CPgTestDatabase();
    ~CPgTestDatabase() override;

    // Why the tests cannot reach a server, or null when they can.
    static const char* SkipReason();

    int GetLastError() override;
    const char* GetErrorString() override;
    // Empty or null texts and a port of 0 take the PG* environment.
    int Connect(const char* pszHost, const char* pszInstance, const char* pszUser,
                const char* pszPassword, const char* pszDatabase, long nPort,
                const char* pszDriver) override;
    void Disconnect() override;
    bool GetVersion(char* pszBuffer, unsigned nSize) override;
    void ConstructLimitStatement(std::string& sSQL, unsigned nCount) override;
    bool isValid() override;
    bool SupportsStatementPreparation() override;
    ApiDriverStatement* PrepareStatement(const char* pszSQL) override;
    void EscapeString(char* pszOut, const char* pszIn, int nLength, bool bRaw) override;
    void EscapeBinary(char* pszOut, const char* pszIn, int nLength, bool bRaw) override;
    void Long2Time(char* pszOut, long nSeconds) override;
    void Time2Long(char* pszOut, const char* pszIn) override;
    ApiResultSet* ExecuteQuery(const char* pszSQL) override;
    int ExecuteSQL(const char* pszSQL, long nReserved) override;

    PGconn* m_pConnection = nullptr;
    // One statement at a time, as the production driver does: callers on
    // several threads (the event writer among them) share one connection.
    std::mutex m_StatementLock;

private:
    // Runs the statement; null with the error stored on failure.
    PGresult* Run(const char* pszSQL);

    int m_nLastError = 0;
    std::string m_sLastError;
};

class CPgTestResultSet : public ApiResultSet {
public:
    CPgTestResultSet(CPgTestDatabase* pDatabase, PGresult* pResult);
    ~CPgTestResultSet() override;

    ApiDatabase* GetDatabase() override;
    int Next() override;
    int getString(int nColumn, char* pszBuffer, int nSize) override;
    int getString(int nColumn, std::string& sOut) override;
    int getText(int nColumn, std::string& sOut) override;
    int getBinary(int nColumn, char* pBuffer, int nSize) override;
    bool isNULL(int nColumn) override;
    int getFieldsCount() override;
    int getFieldName(int nColumn, std::string& sOut) override;

private:
    CPgTestDatabase* m_pDatabase;
    PGresult* m_pResult;
    bool m_bBeforeFirst = true;
    int m_nRow = 0;
    int m_nRowCount;
};
