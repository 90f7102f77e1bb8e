// Making the directories of a path: the server's temporary directories,
// dump and upgrade directories and the stored-data directories are created
// through CreatePathDirectories before they are used.
#pragma once

#include <string>

class CApiError;

// The check every path of the file helpers here passes (directory making,
// tree removal, moving and renaming): an empty or relative path would depend
// on the working directory, which the detached server changes.  False with
// "QVERR_PATH_NOT_ABSOLUTE" (type 0x301) and the path in err.
bool CheckAbsolutePath(const std::string& sPath, CApiError& err);

// Creates every missing directory of the absolute path sPath, the last
// component included (a trailing "/" is allowed), each with mode 0700 (less
// the process's umask).  Directories that already exist are left as they
// are.  Calls the file-system change hook (g_FSChangeIntercept) before each
// directory it creates.
//
// True when the whole path names a directory afterwards (following symbolic
// links); pnCreated, when given, receives the number of directories made.
// False with the error in err, and nothing refused silently:
//   - an empty or relative path: "QVERR_PATH_NOT_ABSOLUTE" (type 0x301), no
//     directory made;
//   - a level that cannot be made or searched: the system error (type 0x307)
//     with " (level)" added; levels made before stay;
//   - the path names something else: a file gives ENOTDIR, a dangling
//     symbolic link ENOENT (type 0x307), with " (path)" added.
bool CreatePathDirectories(const std::string& sPath, CApiError& err, int* pnCreated = nullptr);
