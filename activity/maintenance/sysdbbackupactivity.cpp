#include "activity/maintenance/sysdbbackupactivity.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "system/streams/pathdirectories.h"

extern char** environ;

namespace {

constexpr int32_t kDumpErrorType = 0x301;
constexpr int32_t kSystemErrorType = 0x307;
// Longest program error text kept, in bytes.
constexpr size_t kMaxProgramErrorBytes = 4096;

bool FileExists(const std::string& sPath)
{
    struct stat st {};
    return stat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* FormatLetter(int nFormat)
{
    return nFormat == 1 ? "t" : nFormat == 2 ? "p" : "c";
}

std::string DumpActivityName()
{
    return g_ResourceReader.getActivityName("SYSDB_BACKUP");
}

// Runs one statement on a connection of the system database; false with
// the database error (or that of a missing connection).
bool ExecuteOnSystemDatabase(const char* pszSQL, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    return sysdb::Execute(*pDatabase, statement, error);
}

} // namespace

std::string DumpFileName(const std::string& sDirectory, const std::string& sDatabase, const std::tm& localStart)
{
    char szTime[32];
    std::strftime(szTime, sizeof(szTime), "%Y%m%d%H%M", &localStart);
    return sDirectory + sDatabase + "_" + szTime + ".dmp";
}

int PruneDumps(const std::string& sDirectory, const std::string& sDatabase, int nDaysToKeep,
               const std::function<void(const CApiError&)>& onFailure)
{
    if (nDaysToKeep < 1)
        return 0;
    DIR* pDir = opendir(sDirectory.c_str());
    if (pDir == nullptr)
        return 0;
    std::map<std::string, std::vector<std::string>> days;
    while (dirent* pEntry = readdir(pDir)) {
        const std::string sName = pEntry->d_name;
        if (sName == "." || sName == ".." || sName.size() < sDatabase.size() + 9 ||
            strncasecmp(sName.c_str(), sDatabase.c_str(), sDatabase.size()) != 0)
            continue;
        days[sName.substr(sDatabase.size() + 1, 8)].push_back(sName);
    }
    closedir(pDir);
    int nFailed = 0;
    while (days.size() > static_cast<size_t>(nDaysToKeep)) {
        for (const std::string& sName : days.begin()->second) {
            CApiError error;
            if (!platformfs::FileDelete((sDirectory + sName).c_str(), error)) {
                ++nFailed;
                if (onFailure)
                    onFailure(error);
            }
        }
        days.erase(days.begin());
    }
    return nFailed;
}

bool FindPgDump(std::string& sProgram, CApiError& error)
{
    for (const char* pszDir : {"/bin", "/usr/bin", "/usr/local/bin"}) {
        const std::string sPath = std::string(pszDir) + "/pg_dump";
        if (FileExists(sPath)) {
            sProgram = sPath;
            return true;
        }
    }
    if (DIR* pDir = opendir("/opt/PostgreSQL")) {
        bool bFound = false;
        while (dirent* pEntry = readdir(pDir)) {
            const std::string sPath = std::string("/opt/PostgreSQL/") + pEntry->d_name + "/bin/pg_dump";
            if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0 &&
                FileExists(sPath)) {
                sProgram = sPath;
                bFound = true;
                break;
            }
        }
        closedir(pDir);
        if (bFound)
            return true;
    }
    SetKeyError(error, kDumpErrorType, "QVERR_PGDUMP_NOT_FOUND");
    return false;
}

CQvSysDBBackupActivity::CQvSysDBBackupActivity(std::string sDumpDirectory, int nFormat, int nDaysToKeep,
                                               SDumpDatabaseAccess access, std::string sProgram)
    : CGenericSystemActivity(kSysDbBackupActivityType), m_sDumpDirectory(std::move(sDumpDirectory)), m_nFormat(nFormat), m_nDaysToKeep(nDaysToKeep),
      m_Access(std::move(access)), m_sProgram(std::move(sProgram))
{
    SetActivityType(kSysDbBackupActivityType);
    SetOwner(kSystemOwnerId, "");
    SetDescription(DumpActivityName().c_str());
}

void CQvSysDBBackupActivity::RecordFailure(const CApiError& error)
{
    if (m_sErrorText.empty())
        m_sErrorText = error.m_sText;
    AddError(error);
}

void CQvSysDBBackupActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    m_bSucceeded = false;
    m_sErrorText.clear();
    const time_t tNow = time(nullptr);
    std::tm localNow {};
    localtime_r(&tNow, &localNow);
    m_sDumpFile = DumpFileName(m_sDumpDirectory, m_Access.sDatabase, localNow);

    // The statistics maintenance first (the full one on Sundays), then the
    // database number is made negative for as long as the dump runs, so
    // that a database restored from the dump is known as one.  A failing
    // statement is recorded and the dump is still made.
    {
        CApiError dbError;
        if (!ExecuteOnSystemDatabase(localNow.tm_wday == 0 ? "VACUUM ANALYZE" : "ANALYZE", dbError))
            RecordFailure(dbError);
        dbError = CApiError();
        if (!ExecuteOnSystemDatabase("UPDATE qv_data SET db_number = -ABS(db_number)", dbError))
            RecordFailure(dbError);
    }

    CApiError error;
    bool bDumped = false;
    std::string sProgram = m_sProgram;
    // No dump outside a directory of its own (an empty or relative
    // directory is refused here too).
    if (CreatePathDirectories(m_sDumpDirectory, error) && !IsStopRequested() &&
        (!sProgram.empty() || FindPgDump(sProgram, error))) {
        // The password file: hidden (no dump name begins with '.') and
        // unique to this process.
        const std::string sPasswordFile =
            m_sDumpDirectory + ".pgpass_" + std::to_string(static_cast<long>(getpid()));
        unlink(sPasswordFile.c_str());
        if (!m_Access.writePasswordFile || m_Access.writePasswordFile(sPasswordFile.c_str(), error))
            bDumped = RunDumpProgram(sProgram, m_Access.writePasswordFile ? sPasswordFile : "", error);
        unlink(sPasswordFile.c_str());
    }
    // Also after a failed dump: the live database keeps its positive number.
    {
        CApiError dbError;
        if (!ExecuteOnSystemDatabase("UPDATE qv_data SET db_number = ABS(db_number)", dbError))
            RecordFailure(dbError);
    }
    if (!bDumped) {
        // A failed run may leave a partial file; as a dump of today it
        // would make the pruning delete an older, good day.
        unlink(m_sDumpFile.c_str());
        // A stop before the program ran has no error of its own: the stop
        // report tells it.
        if (error.m_nNumber != 0)
            RecordFailure(error);
    }
    if (!FileExists(m_sDumpFile)) {
        CApiError missing;
        errno = ENOENT;
        missing.SetSystemError();
        missing.AddErrorText(m_sDumpFile.c_str());
        RecordFailure(missing);
        bDumped = false;
    } else {
        struct stat st {};
        if (stat(m_sDumpFile.c_str(), &st) == 0 && st.st_size > 0) {
            const double dSize = static_cast<double>(st.st_size);
            ++m_nFiles;
            ++m_nNewFiles;
            m_dOnlineSize += dSize;
            m_dOnlineNew += dSize;
            m_dTransmitSize += dSize;
            m_dOnlineDelta += dSize;
        }
    }
    m_bSucceeded = bDumped;
    PruneDumps(m_sDumpDirectory, m_Access.sDatabase, m_nDaysToKeep,
               [this](const CApiError& pruneError) { RecordFailure(pruneError); });
    ReportStopReason(DumpActivityName().c_str());
    SetResultCode(0);
}

bool CQvSysDBBackupActivity::RunDumpProgram(const std::string& sProgram, const std::string& sPasswordFile,
                                            CApiError& error)
{
    // Everything the child needs is made before the fork: after it only
    // async-signal-safe calls run there.
    std::vector<std::string> args = {sProgram, "-F", FormatLetter(m_nFormat), "-h", m_Access.sHost};
    if (m_Access.nPort >= 1) {
        args.push_back("-p");
        args.push_back(std::to_string(m_Access.nPort));
    }
    for (const std::string& s : {std::string("-U"), m_Access.sUser, std::string("-f"), m_sDumpFile,
                                 std::string("-w"), m_Access.sDatabase})
        args.push_back(s);
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** p = environ; *p != nullptr; ++p)
        if (std::strncmp(*p, "PGPASSFILE=", 11) != 0 && std::strncmp(*p, "PGPASSWORD=", 11) != 0)
            env.emplace_back(*p);
    if (!sPasswordFile.empty())
        env.push_back("PGPASSFILE=" + sPasswordFile);
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        error.SetSystemError();
        return false;
    }
    const int nNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t nChild = -1;
    {
        std::lock_guard<std::mutex> lock(m_ChildLock);
        if (!IsStopRequested())
            nChild = fork();
        else
            errno = ECANCELED;
        if (nChild == 0) {
            if (nNull >= 0) {
                dup2(nNull, 0);
                dup2(nNull, 1);
            }
            dup2(errPipe[1], 2);
            closefrom(3);
            execve(argv[0], argv.data(), envp.data());
            _exit(errno != 0 ? errno : 127);
        }
        m_nChild = nChild;
    }
    const int nForkErrno = errno;
    close(errPipe[1]);
    if (nNull >= 0)
        close(nNull);
    if (nChild < 0) {
        close(errPipe[0]);
        errno = nForkErrno;
        error.SetSystemError();
        return false;
    }

    std::string sProgramError;
    char buffer[1024];
    for (;;) {
        pollfd fd{errPipe[0], POLLIN, 0};
        if (poll(&fd, 1, 1000) < 0 && errno != EINTR)
            break;
        if (fd.revents == 0)
            continue; // the program is still working
        const ssize_t nRead = read(errPipe[0], buffer, sizeof(buffer));
        if (nRead <= 0)
            break;
        if (sProgramError.size() < kMaxProgramErrorBytes)
            sProgramError.append(buffer, static_cast<size_t>(nRead));
    }
    close(errPipe[0]);
    int nStatus = 0;
    while (waitpid(nChild, &nStatus, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> lock(m_ChildLock);
        m_nChild = -1;
    }
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
        return true;
    if (WIFEXITED(nStatus)) {
        errno = WEXITSTATUS(nStatus);
        error.SetSystemError();
        error.m_nType = kSystemErrorType;
    } else {
        SetKeyError(error, kDumpErrorType, "RODOZIRIZ_API_PLATFORMEXEC_CMD_ABORT_ERR");
    }
    if (!sProgramError.empty())
        error.AddErrorText(sProgramError.c_str());
    return false;
}

void CQvSysDBBackupActivity::Interrupt()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
}

void CQvSysDBBackupActivity::OnStop()
{
    std::lock_guard<std::mutex> lock(m_ChildLock);
    if (m_nChild > 0)
        kill(m_nChild, SIGTERM);
}
