// Test support: tmpfs mounts.
#include "common/tmpfsmount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

bool MountTmpfs(const std::string& sDir, const std::string& sOptions, std::string& sWhy)
{
    if (mount("tmpfs", sDir.c_str(), "tmpfs", 0, sOptions.c_str()) == 0)
        return true;
    sWhy = "cannot mount tmpfs on " + sDir + ": " + std::strerror(errno);
    return false;
}

void UnmountDetached(const std::string& sDir)
{
    umount2(sDir.c_str(), MNT_DETACH);
}
