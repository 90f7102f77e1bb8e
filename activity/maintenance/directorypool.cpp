#include "activity/maintenance/directorypool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>

#include "ombrixapi/apierror.h"
#include "platform/threadstart.h"
#include "system/chain/activity.h"
#include "system/streams/stoppable.h"

CDirectoryWorkPool::CDirectoryWorkPool(IStoppableErrorHolder& owner, std::chrono::milliseconds wait)
    : m_Owner(owner), m_Wait(wait)
{
}

void CDirectoryWorkPool::Queue(const std::string& sPath)
{
    {
        std::lock_guard<std::mutex> lock(m_StackMutex);
        m_Stack.push_front(sPath);
    }
    m_Wake.notify_all();
}

void CDirectoryWorkPool::QueueSubdirectories(const std::set<std::string>& paths)
{
    {
        std::lock_guard<std::mutex> lock(m_StackMutex);
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            m_Stack.push_front(*it);
    }
    m_Wake.notify_all();
}

bool CDirectoryWorkPool::GetNextDirectory(std::string& sPath)
{
    {
        std::lock_guard<std::mutex> count(m_CountMutex);
        ++m_nWaiting;
    }
    bool bGot = false;
    {
        std::unique_lock<std::mutex> lock(m_StackMutex);
        while (!m_Owner.IsStopRequested()) {
            bool bAllWaiting;
            {
                std::lock_guard<std::mutex> count(m_CountMutex);
                bAllWaiting = m_nRunning == m_nWaiting;
            }
            if (bAllWaiting || !m_Stack.empty())
                break;
            m_Wake.wait_for(lock, m_Wait);
        }
        if (!m_Owner.IsStopRequested()) {
            if (m_Stack.empty()) {
                m_Wake.notify_all();
            } else {
                sPath = m_Stack.front();
                m_Stack.pop_front();
                bGot = true;
            }
        }
    }
    std::lock_guard<std::mutex> count(m_CountMutex);
    --m_nWaiting;
    return bGot;
}

size_t CDirectoryWorkPool::QueuedCount()
{
    std::lock_guard<std::mutex> lock(m_StackMutex);
    return m_Stack.size();
}

void CDirectoryWorkPool::WakeAll()
{
    // Taking the stack mutex orders the wake after a waiter's last test.
    { std::lock_guard<std::mutex> lock(m_StackMutex); }
    m_Wake.notify_all();
}

void CDirectoryWorkPool::Work(const std::function<void(const std::string&)>& fnDirectory, const char* pszFile,
                              int nLine)
{
    {
        std::lock_guard<std::mutex> count(m_CountMutex);
        ++m_nRunning;
    }
    try {
        std::string sPath;
        while (GetNextDirectory(sPath))
            fnDirectory(sPath);
    } catch (const std::exception& e) {
        LogException(e, pszFile, nLine);
        CApiError error;
        error.SetError(-1, e.what(), 0x305);
        m_Owner.AddError(error);
        m_Owner.StopWithReason(kStopReasonException, nullptr);
    }
    {
        std::lock_guard<std::mutex> count(m_CountMutex);
        --m_nRunning;
    }
    // A worker leaving may complete the idle condition of the others.
    WakeAll();
}

void CDirectoryWorkPool::RunWorkers(int nExtra, const std::function<void(const std::string&)>& fnDirectory,
                                    const std::function<void()>& fnOwnFirst, const char* pszFile, int nLine)
{
    CThreadGroup group;
    for (int n = 0; n < nExtra; ++n)
        StartGroupThread(group, [this, &fnDirectory, pszFile, nLine] { Work(fnDirectory, pszFile, nLine); },
                         pszFile, nLine);
    if (fnOwnFirst)
        fnOwnFirst();
    Work(fnDirectory, pszFile, nLine);
    WakeAll();
    group.JoinAll();
}

namespace {

void SystemErrorWithPath(CApiError& error, int nErrno, const std::string& sPath)
{
    errno = nErrno;
    error.SetSystemError();
    error.AddErrorText(sPath.c_str());
}

}  // namespace

bool WalkStat(const std::string& sPath, WalkEntryKind& eKind, int64_t& nSize, int64_t& nChangeTime,
              CApiError& error)
{
    struct stat st {};
    nSize = 0;
    nChangeTime = 0;
    if (::lstat(sPath.c_str(), &st) != 0) {
        const int nErrno = errno;
        if (nErrno == ENOENT) {
            eKind = WalkEntryKind::Gone;
            return true;
        }
        SystemErrorWithPath(error, nErrno, sPath);
        return false;
    }
    nChangeTime = static_cast<int64_t>(st.st_ctime);
    if (S_ISREG(st.st_mode)) {
        eKind = WalkEntryKind::File;
        nSize = static_cast<int64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        eKind = WalkEntryKind::Directory;
    } else if (S_ISLNK(st.st_mode)) {
        eKind = WalkEntryKind::Link;
    } else {
        eKind = WalkEntryKind::Other;
    }
    return true;
}

CWalkDirectory::~CWalkDirectory()
{
    Close();
}

bool CWalkDirectory::Open(const std::string& sPath, CApiError& error, bool bFollowLink)
{
    Close();
    m_sPath = sPath;
    // A trailing separator would make the system follow a link there.
    std::string sOpen = sPath;
    while (sOpen.size() > 1 && sOpen.back() == '/')
        sOpen.pop_back();
    const int fd = ::open(sOpen.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (bFollowLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        SystemErrorWithPath(error, errno, sPath);
        return false;
    }
    m_pDir = ::fdopendir(fd);
    if (m_pDir == nullptr) {
        const int nErrno = errno;
        ::close(fd);
        SystemErrorWithPath(error, nErrno, sPath);
        return false;
    }
    return true;
}

bool CWalkDirectory::Next(std::string& sName, CApiError& error)
{
    if (m_pDir == nullptr)
        return false;
    for (;;) {
        errno = 0;
        const dirent* pEntry = ::readdir(m_pDir);
        if (pEntry == nullptr) {
            if (errno != 0)
                SystemErrorWithPath(error, errno, m_sPath);
            return false;
        }
        const char* pszName = pEntry->d_name;
        if (pszName[0] == '.' && (pszName[1] == 0 || (pszName[1] == '.' && pszName[2] == 0)))
            continue;
        sName = pszName;
        return true;
    }
}

void CWalkDirectory::Close()
{
    if (m_pDir != nullptr) {
        ::closedir(m_pDir);
        m_pDir = nullptr;
    }
}

std::string WalkEntryPath(const std::string& sDirectory, const std::string& sName)
{
    if (!sDirectory.empty() && sDirectory.back() == '/')
        return sDirectory + sName;
    return sDirectory + "/" + sName;
}
