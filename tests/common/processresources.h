// Threads and descriptors of the test process, for tests that show that
// something stopped leaves none of them behind.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "platform/qvdebug.h"

// The threads of the process (entries of /proc/self/task).
inline size_t ProcessThreadCount()
{
    size_t nCount = 0;
    if (DIR* pDir = opendir("/proc/self/task")) {
        while (const dirent* pEntry = readdir(pDir))
            if (pEntry->d_name[0] != '.')
                ++nCount;
        closedir(pDir);
    }
    return nCount;
}

// The protected threads running now whose register entry ("<file>(<line>) -
// <start time>", platform/qvdebug.h) holds the text, e.g. the starting
// file "system/schedule/schedulemanager.cpp(": the threads of one piece of code,
// unlike ProcessThreadCount, which also counts the threads of a sanitizer's
// runtime and of whatever else the process runs.
inline size_t RegisteredThreads(const std::string& sStarter)
{
    std::map<long, std::string> running;
    g_Debug.GetRunningThreads(running);
    size_t nCount = 0;
    for (const auto& entry : running)
        if (entry.second.find(sStarter) != std::string::npos)
            ++nCount;
    return nCount;
}

// The open descriptors of the process, without the one that reads them.
inline std::set<int> OpenDescriptors()
{
    std::set<int> fds;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        const int nOwn = dirfd(pDir);
        while (const dirent* pEntry = readdir(pDir)) {
            if (pEntry->d_name[0] == '.')
                continue;
            const int fd = std::atoi(pEntry->d_name);
            if (fd != nOwn)
                fds.insert(fd);
        }
        closedir(pDir);
    }
    return fds;
}
