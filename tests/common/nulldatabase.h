// CNullDatabase: a connection object that reaches no database, for tests of
// code above the database interface that need an ApiDatabase to hold, count
// or fail (the real driver is the plug-in of common/pgplugin.h).  Never
// connects, is never valid, runs nothing: Connect and ExecuteSQL give -1,
// ExecuteQuery null, escapes an empty literal ''.  A test overrides what it
// scripts.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "ombrixapi/apidatabase.h"

class CNullDatabase : public ApiDatabase {
public:
    int GetLastError() override { return 0; }
    const char* GetErrorString() override { return ""; }
    int Connect(const char*, const char*, const char*, const char*, const char*, long,
                const char*) override
    {
        return -1;
    }
    bool GetVersion(char*, unsigned) override { return false; }
    void ConstructLimitStatement(std::string&, unsigned) override {}
    bool isValid() override { return false; }
    bool SupportsStatementPreparation() override { return false; }
    ApiDriverStatement* PrepareStatement(const char*) override { return nullptr; }
    void EscapeString(char* pszOut, const char*, int, bool) override { strcpy(pszOut, "''"); }
    void EscapeBinary(char* pszOut, const char*, int, bool) override { strcpy(pszOut, "''"); }
    void Long2Time(char* pszOut, long nSeconds) override { sprintf(pszOut, "%ld", nSeconds); }
    void Time2Long(char* pszOut, const char* pszIn) override { strcpy(pszOut, pszIn); }
    ApiResultSet* ExecuteQuery(const char*) override { return nullptr; }
    int ExecuteSQL(const char*, long) override { return -1; }
};
