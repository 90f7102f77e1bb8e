// The daily dump of the system database (activity "SYSDB_BACKUP", type 178):
// the database's own dump program writes the dump into the dump directory,
// and the dumps of the newest few days are kept there.  Started once a day
// in its window by the application's database backup thread
// (qvsystem/maintenance/applicationthreads.cpp).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "system/chain/systemactivity.h"

class CApiError;

// Activity type of the system-database dump.
constexpr int kSysDbBackupActivityType = 178;

// How the dump program reaches the system database.  The password never
// goes on a command line or into the environment: writePasswordFile creates
// the client library's password file at the path it is given (a file that
// must not exist yet, mode 0600), and the dump program is pointed at it
// for its one run; the file is removed afterwards.
struct SDumpDatabaseAccess {
    std::string sHost = "127.0.0.1";
    long nPort = 5432;      // left out of the program's arguments when below 1
    std::string sDatabase = "qvsystem";
    std::string sUser = "postgres";
    std::function<bool(const char* pszPath, CApiError& error)> writePasswordFile;
};

// The dump file of a run: directory + database + "_" + local start time as
// "%Y%m%d%H%M" + ".dmp".  sDirectory ends with '/'.
std::string DumpFileName(const std::string& sDirectory, const std::string& sDatabase, const std::tm& localStart);

// Keeps the dumps of the nDaysToKeep newest days in the directory: a dump
// is a name at least as long as the database name plus 9 characters that
// begins with the database name (case ignored); its day is the 8 characters
// after the character that follows the name.  Every file of the oldest
// days beyond nDaysToKeep is removed (several dumps of one day count as one
// day).  Nothing happens for nDaysToKeep below 1 or a directory that cannot
// be listed.  Returns the number of files that could not be removed;
// onFailure, when given, is told the error of each (and the next follows).
int PruneDumps(const std::string& sDirectory, const std::string& sDatabase, int nDaysToKeep,
               const std::function<void(const CApiError&)>& onFailure = {});

// The dump program: the first of /bin, /usr/bin, /usr/local/bin and
// /opt/PostgreSQL/<each>/bin that holds pg_dump; false with
// "QVERR_PGDUMP_NOT_FOUND" (type 0x301) when none does.
bool FindPgDump(std::string& sProgram, CApiError& error);

class CQvSysDBBackupActivity : public CGenericSystemActivity {
public:
    // sDumpDirectory: qv_config 71 (with a trailing '/'); nFormat: id 36 (1
    // tar, 2 plain SQL, else the custom format); nDaysToKeep: id 39 (0 or
    // less keeps every dump).  sProgram: the dump program, empty to look it
    // up with FindPgDump.
    CQvSysDBBackupActivity(std::string sDumpDirectory, int nFormat, int nDaysToKeep, SDumpDatabaseAccess access,
                           std::string sProgram = std::string());

    // Runs the statistics maintenance on the system database (ANALYZE,
    // VACUUM ANALYZE on Sundays) and makes its qv_data.db_number negative
    // while the dump runs, so the dump holds it negative; the number is
    // made positive again afterwards, also after a failed dump.  A failing
    // statement is an error of the activity and the dump is still made.
    // Creates the dump directory (a failure, an empty or a relative
    // directory: no dump), runs the dump program to its end (its standard
    // error collected; the file of a failed run is removed, so that it never
    // counts as a day's dump), records a dump file that is not there, then
    // prunes the old dumps (each file that can't be removed is an error).
    // The run goes on to the pruning after any failure; the password file
    // is always removed.  A dump file
    // of some bytes counts in the session as one new file of its size
    // (files, new files, online, new, transmitted and delta amounts).  Each failure
    // is an error of the activity (AddError: counted, an event_log row with
    // the activity's id); at the end the activity reports how it ended and
    // sets its completion code.
    void Run() override;
    // Ends a running dump program (SIGTERM); the run then ends as failed.
    void OnStop() override;
    // Waits until Run is not inside its body.
    void Interrupt() override;

    // The result of the last Run: true when the dump program ended with 0
    // and the dump file exists; the error of the first failure otherwise.
    bool Succeeded() const { return m_bSucceeded; }
    const std::string& GetDumpFile() const { return m_sDumpFile; }
    const std::string& GetErrorText() const { return m_sErrorText; }

private:
    // Runs the program with its arguments and the password file, waits for
    // its end; false with the error (the program's standard error added).
    bool RunDumpProgram(const std::string& sProgram, const std::string& sPasswordFile, CApiError& error);
    void RecordFailure(const CApiError& error);

    const std::string m_sDumpDirectory;
    const int m_nFormat;
    const int m_nDaysToKeep;
    const SDumpDatabaseAccess m_Access;
    const std::string m_sProgram;

    std::mutex m_RunMutex;  // Run's body
    // The running dump program, -1 when none; guarded by m_ChildLock.
    std::mutex m_ChildLock;
    pid_t m_nChild = -1;

    bool m_bSucceeded = false;
    std::string m_sDumpFile;
    std::string m_sErrorText;
};
