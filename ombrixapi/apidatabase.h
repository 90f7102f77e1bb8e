// The database interface: every access to the system database goes through
// ApiDatabase (one connection of a driver plug-in), ApiResultSet (the rows of
// one query) and ApiPreparedStatement (an SQL text with named parameters that
// is turned into the statement sent to the connection).
//
// The virtual operations of ApiDatabase, ApiResultSet and ApiDriverStatement
// are declared in the order that drivers and callers agree on; do not reorder
// or insert operations.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ApiResultSet;
class ApiDriverStatement;

// Receives the driver's reports of failed statements (the database manager
// implements it).
class DBErrorHandler {
public:
    virtual ~DBErrorHandler() = default;
    virtual void ReportDatabaseError(int nStatus, const char* pszMessage,
                                     const char* pszStatement) = 0;
    // Writes one line of a driver to the program's system log at error level
    // (ApiDatabase::LogError calls it when the connection has a handler).  A
    // driver plug-in carries its own copy of the platform layer, whose logger
    // the program's log sink does not reach; this call runs the program's
    // code.  Any thread may call it; drivers call it with no lock of theirs
    // held.  Default: g_PlatformLogger.LogMessage(line, -1, 2).
    virtual void LogDriverLine(const char* pszLine);
};

// Base of ApiDatabase; has no operations of its own.
class IDBErrorHolder {
public:
    virtual ~IDBErrorHolder() = default;
};

// One connection of a database driver.  Drivers derive from it.
class ApiDatabase : public IDBErrorHolder {
public:
    explicit ApiDatabase(DBErrorHandler* pErrorHandler = nullptr);
    ApiDatabase(const ApiDatabase&) = delete;
    ApiDatabase& operator=(const ApiDatabase&) = delete;
    ~ApiDatabase() override;

    // The driver's last error number and text.
    virtual int GetLastError() = 0;
    virtual const char* GetErrorString() = 0;
    // 0 connected, -1 failed (the last error set).
    virtual int Connect(const char* pszHost, const char* pszInstance, const char* pszUser,
                        const char* pszPassword, const char* pszDatabase, long nPort,
                        const char* pszDriver) = 0;
    // Base: nothing.
    virtual void Disconnect();
    // Writes the server's version text; false when it could not be read.
    virtual bool GetVersion(char* pszBuffer, unsigned nSize) = 0;
    // Appends the driver's clause that limits a query to nCount rows.
    virtual void ConstructLimitStatement(std::string& sSQL, unsigned nCount) = 0;
    virtual bool isValid() = 0;
    // Base: false.
    virtual bool isDisconnected();
    virtual bool SupportsStatementPreparation() = 0;
    // Statement object for an SQL text with "?" markers, or null.
    virtual ApiDriverStatement* PrepareStatement(const char* pszSQL) = 0;
    // With bRaw false: a complete quoted literal of the text; with bRaw true:
    // the escaped text without quotes, "NULL" for an empty input.  The output
    // holds 2 x nLength + 5 bytes.
    virtual void EscapeString(char* pszOut, const char* pszIn, int nLength, bool bRaw) = 0;
    // The same for bytes; the output holds 5 x nLength + 4 bytes.
    virtual void EscapeBinary(char* pszOut, const char* pszIn, int nLength, bool bRaw) = 0;
    // Quoted LIKE pattern that matches every text containing pszIn literally:
    // "'%", the text with each quote doubled and each '%', '_' and '\'
    // preceded by a backslash (the default LIKE escape character), "%'".
    // The output holds 4 x strlen(pszIn) + 5 bytes: a driver whose literals
    // take backslash escapes writes three backslashes where the base writes
    // one.  Returns the number of characters written before the closing "%'".
    virtual int NativeLikeString(char* pszOut, const char* pszIn);
    // Literal of a time value (seconds); the output holds 256 bytes.
    virtual void Long2Time(char* pszOut, long nSeconds) = 0;
    // Converts the driver's time text back.
    virtual void Time2Long(char* pszOut, const char* pszIn) = 0;
    // Result set owned by the caller, or null on failure.
    virtual ApiResultSet* ExecuteQuery(const char* pszSQL) = 0;
    // 0 success, -1 failure; callers pass 0 as the second argument.
    virtual int ExecuteSQL(const char* pszSQL, long nReserved) = 0;
    // Waits while another bulk insert runs on this connection, then starts
    // one: the bulk statement becomes "INSERT INTO <table> ( <columns> ) VALUES ( ".
    // Returns 0.
    virtual int StartBulkInsert(const char* pszTable, const char* pszColumns);
    // Separator between the values of one row: ','.
    virtual char GetBulkSeparator();
    // Sends the bulk statement + the row's values + ")" through ExecuteSQL
    // and returns its result.  The values are SQL literals written by the
    // caller.
    virtual int BulkInsert(const char* pszValues);
    // Ends the bulk insert and wakes every waiting StartBulkInsert; returns 0.
    virtual int EndBulkInsert();
    // True while one caller holds the connection for itself: a bulk insert
    // is active or a transaction is open on it.  The database manager hands
    // a held connection to nobody (its holder included) until the hold ends.
    // Called from any thread, under the manager's lock: answers at once and
    // never waits for a running statement.  Base: the bulk-insert flag.
    virtual bool IsExclusivelyHeld()
    {
        std::lock_guard<std::mutex> lock(m_BulkLock);
        return m_bBulkActive;
    }
    // Run the statement as ExecuteSQL / ExecuteQuery do, but everything the
    // connection shows of it (log lines, error texts, the last statement,
    // error reports) is pszShown: the statement as its caller wrote it, with
    // ":Name" placeholders, so that values put in (passwords, keys) never
    // appear there.  ApiPreparedStatement runs its statements through them.
    // Base: ExecuteSQL(pszSQL, 0) / ExecuteQuery(pszSQL), showing pszSQL.
    virtual int ExecuteSQLShown(const char* pszSQL, const char* pszShown);
    virtual ApiResultSet* ExecuteQueryShown(const char* pszSQL, const char* pszShown);
    // Whether ExecuteQueryWithValues sends values apart from the statement.
    // Base: false.
    virtual bool SupportsSeparateValues();
    // Runs a query whose text refers to its values by position ("$1" for
    // values[0], ...); each value is sent apart from the text (a null
    // pointer is NULL), so no value is ever part of the statement the
    // database parses or logs.  pszShown as for ExecuteQueryShown.  Null on
    // failure (the last error set).  Base: null, nothing run.
    virtual ApiResultSet* ExecuteQueryWithValues(const char* pszSQL, const std::vector<const char*>& values,
                                                 const char* pszShown);

    // Writes first + " (" + second + ")" to the system log at error level:
    // through the error handler's LogDriverLine when one is set, else
    // through g_PlatformLogger.
    void LogError(const char* pszStatement, const char* pszErrorText);

    // The last statement and its time written or read as one, under
    // m_StatementInfoLock, so that other threads (the database manager's
    // connection states and keep-alive) read them while statements run.  The
    // text recorded is the statement's template (":Name" placeholders, never
    // expanded values) where the driver knows it.
    void RecordStatement(const std::string& sText, time_t tWhen)
    {
        std::lock_guard<std::mutex> lock(m_StatementInfoLock);
        m_sLastStatement = sText;
        m_tLastStatementTime = tWhen;
    }
    void GetStatementInfo(std::string& sText, time_t& tWhen)
    {
        std::lock_guard<std::mutex> lock(m_StatementInfoLock);
        sText = m_sLastStatement;
        tWhen = m_tLastStatementTime;
    }

    // Shared by the base implementation and the drivers.
    std::string m_sLastStatement;             // statement most recently sent
    time_t m_tLastStatementTime = 0;          // when it was sent (seconds)
    DBErrorHandler* m_pErrorHandler;          // not owned; may be null
    // Guards the bulk-insert flag and statement; a leaf, taken under the
    // manager's lock and the driver's statement lock.
    std::mutex m_BulkLock;
    std::condition_variable m_BulkCondition;  // signalled when a bulk insert ends
    bool m_bBulkActive = false;
    std::string m_sBulkStatement;
    // Connection parameters, filled in by the database manager.
    std::string m_sDriver;
    std::string m_sHost;
    std::string m_sInstance;
    std::string m_sUser;
    std::string m_sPassword;
    std::string m_sDatabaseName;
    long m_nPort = 0;
    // Statements that entered and have not returned, and round trips under way.
    std::atomic<int32_t> m_nCallsInProgress{0};
    std::atomic<int32_t> m_nStatementsExecuting{0};
    // Held and set by the database manager while it connects this object,
    // with the manager's lock released; the driver's statement lock is taken
    // under it (Connect).
    std::mutex m_ConnectLock;
    bool m_bConnecting = false;
    // Guards m_sLastStatement and m_tLastStatementTime for RecordStatement
    // and GetStatementInfo; a leaf lock.
    std::mutex m_StatementInfoLock;
};

// The rows of one query.  Columns are numbered from 0.  The object comes from
// the driver and is released through the virtual destructor.
class ApiResultSet {
public:
    ApiResultSet() = default;
    ApiResultSet(const ApiResultSet&) = delete;
    ApiResultSet& operator=(const ApiResultSet&) = delete;
    virtual ~ApiResultSet();

    virtual ApiDatabase* GetDatabase() = 0;
    // 0 when positioned on a row, non-zero (-1) when no row is left; the
    // first call moves to the first row.
    virtual int Next() = 0;
    // At most nSize - 1 characters and a NUL; a NULL column gives "".
    virtual int getString(int nColumn, char* pszBuffer, int nSize) = 0;
    // A NULL column gives "".
    virtual int getString(int nColumn, std::string& sOut) = 0;
    // Long text columns.
    virtual int getText(int nColumn, std::string& sOut) = 0;
    // The buffer zero-filled, then at most nSize bytes of the decoded value.
    virtual int getBinary(int nColumn, char* pBuffer, int nSize) = 0;
    virtual bool isNULL(int nColumn) = 0;
    virtual int getFieldsCount() = 0;
    virtual int getFieldName(int nColumn, std::string& sOut) = 0;
    // Typed getters: the output is set to 0, the column is read with
    // getString into a 256-byte buffer and scanned.  A failing getString
    // result is returned unchanged; an empty text returns 0 (output 0); a
    // text that ends before any conversion returns 1; otherwise 0 (a text
    // that does not start with a number leaves the output 0).
    virtual int getLong(int nColumn, long& nValue);
    virtual int getUnsignedLong(int nColumn, unsigned long& nValue);
    virtual int getUnsignedLongLong(int nColumn, unsigned long long& nValue);
    virtual int getInt(int nColumn, int& nValue);
    virtual int getFloat(int nColumn, float& fValue);
    virtual int getDouble(int nColumn, double& dValue);
};

// Statement object of a driver that prepares statements.  Each bind takes the
// zero-based parameter position first.
class ApiDriverStatement {
public:
    virtual ~ApiDriverStatement() = default;
    virtual void BindLong(int nPosition, long nValue) = 0;                        // type 0
    virtual void BindUnsignedLong(int nPosition, unsigned long nValue) = 0;       // type 1
    virtual void BindUnsignedLongLong(int nPosition, uint64_t nValue) = 0;        // type 2
    virtual void BindTime(int nPosition, long nSeconds) = 0;                      // type 3
    virtual void BindDouble(int nPosition, double dValue) = 0;                    // type 4
    virtual void BindWholeDouble(int nPosition, double dValue) = 0;               // type 5
    virtual void BindBinary(int nPosition, const char* pData, int nLength) = 0;   // type 8
    virtual void BindString(int nPosition, const char* pData, int nLength) = 0;   // type 6
    virtual void BindText(int nPosition, const char* pData, int nLength) = 0;     // type 7
    virtual void BindNull(int nPosition) = 0;                                     // type 9
    virtual int Execute() = 0;
    virtual ApiResultSet* ExecuteQuery() = 0;
};

// One named parameter of an ApiPreparedStatement; owned by its statement.
// Callers bind values through the statement's Set* members, which set the
// type and the value field of that type together.
class ApiParameter {
public:
    enum {
        TYPE_LONG = 0,            // m_nLongValue, "%ld"
        TYPE_UNSIGNED_LONG = 1,   // m_nUnsignedLongValue, "%lu"
        TYPE_UINT64 = 2,          // m_nUInt64Value, "%llu"
        TYPE_TIME = 3,            // m_nLongValue (seconds), the connection's Long2Time
        TYPE_DOUBLE = 4,          // m_dValue, "%f"
        TYPE_WHOLE_DOUBLE = 5,    // m_dValue, "%.0f"
        TYPE_STRING = 6,          // m_pData/m_nLength, the connection's EscapeString
        TYPE_TEXT = 7,            // as 6, bound through its own driver operation
        TYPE_BINARY = 8,          // m_pData/m_nLength, the connection's EscapeBinary
        TYPE_NULL = 9             // "NULL"
    };

    ApiParameter() = default;
    ApiParameter(const ApiParameter&) = delete;
    ApiParameter& operator=(const ApiParameter&) = delete;
    ~ApiParameter();

    // Replaces the data by a malloc'ed copy of nLength bytes (m_pData is
    // released with free).
    void SetData(const void* pData, int nLength);
    // Frees the data and the text.
    void Clear();

    uint64_t m_nUInt64Value = 0;
    unsigned long m_nUnsignedLongValue = 0;
    long m_nLongValue = 0;
    double m_dValue = 0;
    char* m_pData = nullptr;  // malloc'ed, owned
    int32_t m_nLength = 0;
    int32_t m_nType = TYPE_NULL;
    std::string m_sText;
};

// An SQL text with parameters written ":Name", built on the caller's stack.
// A parameter's name is replaced wherever it occurs in the text, except
// inside quoted SQL literals; where names overlap at one position the
// longest wins (":Id" never replaces the start of ":IdList").
class ApiPreparedStatement {
public:
    ApiPreparedStatement() = default;
    ApiPreparedStatement(const ApiPreparedStatement&) = delete;
    ApiPreparedStatement& operator=(const ApiPreparedStatement&) = delete;
    ~ApiPreparedStatement();

    // The parameter of that name (the whole ":Name" text), created with type
    // 9 on first use.
    ApiParameter* GetParameter(const char* pszName);

    // Binding: each member gives the parameter of that name (created on first
    // use) the type and value named, replacing its previous type and value
    // entirely: data of an earlier text or bytes value is freed and the other
    // value fields are zero, so a re-bound parameter keeps nothing stale.
    //
    // An integer written "%ld".
    void SetLong(const char* pszName, int64_t nValue);
    // Seconds since the epoch, written by the connection's Long2Time.
    void SetTime(const char* pszName, long nSeconds);
    // A number written "%f" / with no decimals ("%.0f").
    void SetDouble(const char* pszName, double dValue);
    void SetWholeDouble(const char* pszName, double dValue);
    // A copy of the text's bytes, written by the connection's EscapeString;
    // an empty text is an empty literal, never NULL.  SetText is the same
    // value bound through the driver's text operation.  At most INT_MAX bytes.
    void SetString(const char* pszName, std::string_view sValue);
    void SetText(const char* pszName, std::string_view sValue);
    // A copy of nLength bytes, written by the connection's EscapeBinary; null
    // data or a length <= 0 is an empty byte string.
    void SetBinary(const char* pszName, const void* pData, int nLength);
    // NULL.
    void SetNull(const char* pszName);

    // The connection's result for the statement; -1 when the driver refused
    // to prepare it or when a standard exception was caught.
    int ExecuteSQL(ApiDatabase* pDatabase);
    // The rows, owned by the caller, or null.
    ApiResultSet* ExecuteQuery(ApiDatabase* pDatabase);
    // The same, but on a connection that SupportsSeparateValues each name's
    // occurrence becomes a positional reference and the values travel apart
    // from the text (integers "%ld", numbers "%f", texts as they are, NULL;
    // other types are put into the text as ExecuteQuery does).  Other
    // connections: ExecuteQuery.  For statements whose values come from
    // outside and must not appear in the database's statement log.
    ApiResultSet* ExecuteQueryWithSeparateValues(ApiDatabase* pDatabase);
    // Frees every parameter and empties both maps.
    void ClearParameters();

    // The statement as written by the caller; assigned directly.
    std::string m_sSQL;
    std::map<std::string, ApiParameter*> m_Parameters;
    // Driver statement kept between executions; always empty in this system.
    ApiDriverStatement* m_pDriverStatement = nullptr;
    // Character position in the SQL text -> {length of the name; parameter};
    // rebuilt on every execution.
    std::map<size_t, std::pair<size_t, ApiParameter*>> m_Positions;

private:
    // The named parameter with every value emptied and the type set.
    ApiParameter& Rebind(const char* pszName, int32_t nType);
    // Steps shared by ExecuteSQL and ExecuteQuery: the final text (names
    // replaced by literals, or by "?" with preparation).
    std::string BuildStatement(ApiDatabase* pDatabase, bool bPrepare);
    void BindParameters(ApiDriverStatement* pStatement);
};

// time 0 gives "NULL"; any other time the ctime_r text without its trailing
// newline, cut to nSize - 1 characters.  Returns the buffer.
char* GetTimeString(long nTime, char* pszBuffer, int nSize);
