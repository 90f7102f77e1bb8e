// The install root and the snapshot script directory of the storage arrays.
#include "system/arrays/arraydirs.h"

#include <mutex>

#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "qvlocale/keyerror.h"

namespace storagearrays {

namespace {

// Guards both texts; a leaf.
std::mutex& DirsLock()
{
    // A function-local static is built on first use, so the setters work even when called during
    // the start-up of other translation units.
    static std::mutex s_Lock;
    return s_Lock;
}

std::string& RootText()
{
    static std::string s_sRoot;
    return s_sRoot;
}

std::string& ScriptText()
{
    static std::string s_sScripts;
    return s_sScripts;
}

void AddSlash(std::string& s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
}

bool HasDotDotComponent(const std::string& s)
{
    // Checks whole components between slashes: "a/../b" is caught at positions 2 to 4, while
    // "a..b" is one component and passes. The <= in the loop also admits the empty component after
    // a trailing slash.
    std::string::size_type pos = 0;
    while (pos <= s.size()) {
        std::string::size_type end = s.find('/', pos);
        if (end == std::string::npos)
            end = s.size();
        if (s.compare(pos, end - pos, "..") == 0 && end - pos == 2)
            return true;
        pos = end + 1;
    }
    return false;
}

}  // namespace

void SetInstallRoot(const std::string& sRoot)
{
    std::lock_guard lock(DirsLock());
    RootText() = sRoot;
}

std::string InstallRoot()
{
    std::string sRoot;
    {
        std::lock_guard lock(DirsLock());
        sRoot = RootText();
    }
    // The slash goes on the copy, so the stored text stays as it was set and the lock covers only
    // the read.
    AddSlash(sRoot);
    return sRoot;
}

void SetScriptDirectory(const std::string& sDirectory)
{
    std::lock_guard lock(DirsLock());
    ScriptText() = sDirectory;
}

std::string ScriptDirectory()
{
    std::string sDirectory;
    {
        std::lock_guard lock(DirsLock());
        sDirectory = ScriptText();
    }
    // InstallRoot takes the same non-recursive mutex, so it may be called only after the block
    // above has released it. With neither text set the result is "/scripts/".
    if (sDirectory.empty())
        return InstallRoot() + "scripts/";
    AddSlash(sDirectory);
    return sDirectory;
}

bool PathLiesBelow(const std::string& sPath, const std::string& sDirectory)
{
    if (sPath.compare(0, sDirectory.size(), sDirectory) != 0)
        return false;
    if (sPath.size() == sDirectory.size())
        return true;
    // sPath is longer than sDirectory here, so the index is valid. For "/s/ab" and "/s/a" the
    // character at index 4 is "b", not "/", and the answer is false.
    return (!sDirectory.empty() && sDirectory.back() == '/') || sPath[sDirectory.size()] == '/';
}

std::string ScriptPath(const std::string& sName)
{
    if (sName.empty() || HasDotDotComponent(sName))
        return std::string();
    const std::string sDirectory = ScriptDirectory();
    if (sName.front() != '/')
        return sDirectory + sName;
    // The directory ends in "/", and the size test also refuses the directory itself, which
    // PathLiesBelow accepts: "/s/" names no script in "/s/".
    if (!PathLiesBelow(sName, sDirectory) || sName.size() <= sDirectory.size())
        return std::string();
    return sName;
}

bool RunScript(const std::vector<std::string>& argv, CApiError& error)
{
    int nExitCode = 0;
    if (!PlatformExecArgv(argv, nExitCode, error))
        return false;
    // The script did start here, so the error is built from its exit status; a failed start has
    // already filled the error in PlatformExecArgv.
    if (nExitCode != 0) {
        SetKeyError(error, 0x301, "QVERR_SCRIPT_EXECUTION_ERROR", nExitCode, PlatformJoinArgv(argv));
        return false;
    }
    return true;
}

}  // namespace storagearrays
