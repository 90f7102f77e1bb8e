// Where the storage-array code finds its files: the install root, from which
// the NAS plug-ins load, and the snapshot script directory, the one place
// from which snapshot and mount scripts run.  The server sets both at
// start-up (the root from its environment, the directory from the
// configuration file's "Snapshot Script Directory"); any thread may read
// them (a leaf mutex guards them).  RunScript runs a script from there.
#pragma once

#include <string>
#include <vector>

class CApiError;

namespace storagearrays {

// The install root; empty until set.
void SetInstallRoot(const std::string& sRoot);
// The install root with a trailing "/" ("/" while none is set).
std::string InstallRoot();

// The snapshot script directory; empty means the default, the install root
// + "scripts/".
void SetScriptDirectory(const std::string& sDirectory);
// The directory in force, with a trailing "/".
std::string ScriptDirectory();

// The path of a script of the directory, or empty when the name cannot
// name a file inside it: an empty name, a name with a ".." component, or an
// absolute path that does not lie below the directory (the prefix ends at
// a "/": /s/ab is not below /s/a).  A relative name is taken below the
// directory.
std::string ScriptPath(const std::string& sName);

// Whether sPath is sDirectory itself or lies below it: it begins with the
// directory's text and the directory ends there at a "/" (so /a/bc is not
// below /a/b, /a/b/c is, and so is /a/b).  An empty directory holds every
// absolute path.
bool PathLiesBelow(const std::string& sPath, const std::string& sDirectory);

// Runs a script's argument vector (PlatformExecArgv, no shell): false with
// the execution error when it cannot be started, with
// "QVERR_SCRIPT_EXECUTION_ERROR" (the exit status, the words joined) when it
// exits with another status than 0.
bool RunScript(const std::vector<std::string>& argv, CApiError& error);

}  // namespace storagearrays
