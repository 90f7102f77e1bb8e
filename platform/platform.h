// Platform services: program identity, environment and time, access tests,
// host and service look-ups, running a command, becoming a daemon, and the
// process-private directory for diagnostic files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

class CApiError;

// Program id: -1 at load; the server sets 0 and the command service 11 at the
// start of main.  Syslog identity, debug file names and the default
// configuration-file path are chosen by it.
extern int32_t g_nProductionID;

// Serialises every change of the environment and every mktime call (mktime
// reads the time zone from the environment).  A leaf: nothing is called
// under it but setenv, unsetenv and mktime.
extern std::mutex g_muxSetenvMktime;

// A fixed underlying type: PlatformAccess takes any value (other values test
// existence).
enum enumPlatformAccessType : int {
    PlatformAccessExists = 0,
    PlatformAccessRead = 1,
    PlatformAccessWrite = 2,
    PlatformAccessReadWrite = 3
};

// ---- descriptors -----------------------------------------------------------

// Writes the n bytes at p to the descriptor whole, again after an
// interrupted or partial write; false when write fails (errno tells why).
// Calls nothing but write, so a signal handler may use it.
bool PlatformWriteAll(int nFd, const void* p, size_t n);

// ---- environment and time ------------------------------------------------

int QV_setenv(const char* pszName, const char* pszValue, int nOverwrite);
int QV_unsetenv(const char* pszName);
time_t QV_mktime(struct tm* pTm);

// localtime_r of the time; a negative time is taken as 0.
void PlatformLocalTime(long nTime, struct tm* pOut);
// Current time in seconds with microseconds.
double PlatformHighResTime();
// Current time in milliseconds.
uint64_t PlatformClockCount();

// Absolute time for timed waits: seconds and nanoseconds (UTC).
struct xtime {
    int64_t sec = 0;
    int32_t nsec = 0;
};
// The current UTC time plus nSeconds.
void SetBoostXTime(xtime& xt, int nSeconds);

void PlatformSleep(int nSeconds);
void PlatformSleepMs(int nMilliseconds);

// ---- access tests and platform switches ----------------------------------

// access() with the mode of the type; any other value tests existence.
bool PlatformAccess(const char* pszPath, enumPlatformAccessType eType);
// 1 exists, 0 does not exist (ENOENT), 2 any other failure (system error
// + " (path)" in the record).
int PlatformFileExist(const char* pszPath, CApiError& err);
void SetSupportLongPath(bool bSupport);
bool IsVMRunning();

// ---- host, network and system --------------------------------------------

// Node name from uname, else gethostname; "Unknown hostname" and false when
// both fail.
bool GetHostName(std::string& sOut);
std::string GetHostName();
std::string PlatformGetFullHostName(const std::string& sHost);
std::string PlatformGetDomainName(const std::string& sHost, const std::string& sDomain);
bool PlatformIsDomainName(const std::string& sHost, const std::string& sName);
// "sysname release version" from uname; false and empty when uname fails.
bool PlatformGetSystemVersion(std::string& sOut);
// The IPv4 addresses of this host as "a.b.c.d,e.f.g.h" (no trailing comma).
// The buffer must hold the whole list.
bool PlatformHostIpAddr(char* pszOut);
// Port (host byte order) of a listed service; nProtocol 1 is "tcp", any other
// value "udp".
bool PlatformGetPortbyName(const char* pszService, int nProtocol, int& nPort);

// ---- running a command ---------------------------------------------------

// Runs a program and waits for it.  The command line is split into words at
// white space (quotes have no meaning); the first word is the program.  A
// program name that contains "/" is run as given; a bare name is looked up
// only along the fixed directory list PlatformExecSearchPath(), never along
// the caller's PATH.  No shell is involved.  The child starts with every
// descriptor above 2 closed on exec.  True with the exit status when the
// program ended normally; false with the error and " (command line)" added.
bool PlatformExec(const char* pszCommandLine, int& nExitCode, CApiError& err);
// The same for an argument vector: argv[0] is the program (looked up as
// above), every further element reaches it as one argument, whatever blanks
// or quotes it holds, an empty one included.  An empty vector or program
// fails as a line without a program does; the error texts add the words
// joined by blanks (PlatformJoinArgv) in place of the command line.
bool PlatformExecArgv(const std::vector<std::string>& argv, int& nExitCode, CApiError& err);
// The words joined by single blanks: how an argument vector is shown.
std::string PlatformJoinArgv(const std::vector<std::string>& argv);
// The directories searched for a program given without "/".
const char* PlatformExecSearchPath();

// ---- daemon and service hooks --------------------------------------------

typedef void (*PlatformDaemonFunction)(int argc, char** argv);

// Detaches the process (double fork, new session) and runs the function in
// the daemon; returns true there after the function returns.  Before the
// first fork, standard input is reopened from "/dev/null" and standard output
// and error onto the files named by PlatformSetDaemonOutputFiles, resolved by
// PlatformPrivateFilePath, opened with O_NOFOLLOW and mode 0600.  The daemon
// works in the private directory (or "/" when that cannot be made) with the
// file-creation mask 027.  Returns false, without detaching, when the private
// directory or the output files cannot be opened.  The processes left behind
// end with status 0.
bool RunAsDaemon(PlatformDaemonFunction pFunction, int argc, char** argv);

// Names of the files that standard output and error go to in the daemon.
// The debug trace object sets them whenever its output and error names change
// (construction, --outfile, --errfile).  Default: "/dev/null" for both.
void PlatformSetDaemonOutputFiles(const std::string& sOutput, const std::string& sError);
void PlatformGetDaemonOutputFiles(std::string& sOutput, std::string& sError);

bool PlatformRegisterServiceHandler(void (*pCallback)(int), CApiError& err);
bool PlatformSetServiceState(int nState, CApiError& err);
bool PlatformIsServiceAccount(const char* pszText);

// ---- private directory ---------------------------------------------------
//
// Directory for debug output, error, trace and dump files of this process,
// never a shared directory such as "/tmp".  Default: "<install root>/var/log",
// where the install root is $QVSHOME_DIR or else the real directory of the
// running program.  Code that writes such a file (the debug trace, the dump
// writer) turns its file name into a path with PlatformPrivateFilePath and
// opens it with O_NOFOLLOW, mode 0600.

void PlatformSetPrivateDir(const std::string& sDir);
std::string PlatformGetPrivateDir();
// Creates the private directory with its missing parents, each with mode
// 0700; false with the error when that fails.
bool PlatformMakePrivateDir(CApiError& err);
// A relative name becomes "<private dir>/<name>"; an absolute name (chosen by
// the operator on the command line) stays as it is.
std::string PlatformPrivateFilePath(const std::string& sName);

// ---- default configuration file ------------------------------------------

// The built-in configuration file of a program: 0 (the storage server)
// "/etc/qvsys.cfg", 11 (the command service) "/etc/qvcmdd.cfg"; false (and
// sPath unchanged) for a program id without one.
bool GetDefaultConfigFile(int32_t nProgram, std::string& sPath);
// Writes GetDefaultConfigFile of g_nProductionID (at most 16 bytes with the
// NUL); false (and nothing written) for an id without a path.
bool GetConfigFilePath(char* pszOut);
