#include "util/files/dumpthread.h"

#include <fcntl.h>

#include <cstdio>
#include <ctime>

#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "platform/threadstart.h"
#include "system/streams/filestream.h"
#include "util/config/configfile.h"
#include "util/config/fileserror.h"

CQvDumpThread::CQvDumpThread(int nDumpType, const std::vector<std::string>& items)
    : m_Items(items), m_nDumpType(nDumpType)
{
}

CQvDumpThread::~CQvDumpThread()
{
    // The thread of Start uses this object until its Run has finished.
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Condition.wait(lock, [this] { return m_nPendingRuns == 0; });
}

void CQvDumpThread::Start()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_nPendingRuns;
    }
    try {
        StartDetachedThread(
            [this] {
                Run();
                std::lock_guard<std::mutex> lock(m_Mutex);
                --m_nPendingRuns;
                m_Condition.notify_all();
            },
            "../../util/cqvdump", 66);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        --m_nPendingRuns;
        m_Condition.notify_all();
        throw;
    }
}

void CQvDumpThread::WaitStarted()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Condition.wait(lock, [this] { return m_bStarted; });
}

void CQvDumpThread::WaitFinished()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Condition.wait(lock, [this] { return m_nPendingRuns == 0; });
}

void CQvDumpThread::Run()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStarted = true;
        m_sLastPath.clear();
        m_Condition.notify_all();
    }

    // Written without the lock: the items and the type do not change after
    // construction, and a waiter for the start must not wait for the disk.
    std::string sPath;
    CApiError error;
    if (WriteDump(sPath, error)) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_sLastPath = sPath;
        return;
    }
    // Nobody waits for the result: the log is the only place it can go.
    // The error texts name the file, never an item.
    const std::string sText = "Diagnostic dump not written: " + error.m_sText;
    g_PlatformLogger.LogMessage(sText.c_str(), static_cast<long>(error.m_nNumber), kFilesLogLevelError);
}

std::string CQvDumpThread::GetLastPath() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_sLastPath;
}

std::string CQvDumpThread::FileName(long nTime)
{
    char szName[64];
    snprintf(szName, sizeof(szName), "qvs_dump.%ld", nTime);
    return szName;
}

bool CQvDumpThread::WriteDump(std::string& sPath, CApiError& error) const
{
    CConfigFile dump;
    dump.SetLongValue("Dump Type", m_nDumpType);
    dump.SetLongValue("Dump Items", static_cast<long>(m_Items.size()));
    for (size_t i = 0; i < m_Items.size(); ++i) {
        const std::string sKey = "Item " + std::to_string(i);
        dump.SetEncryptedValue(sKey.c_str(), m_Items[i].c_str());
        // SetEncryptedValue has logged why; a dump without the item would
        // claim more items than it holds.
        if (dump.GetValue(sKey.c_str()) == nullptr) {
            error.SetError(-1, (sKey + " could not be encrypted").c_str(), kFilesErrorType);
            return false;
        }
    }
    const std::string sText = dump.FormatText();

    if (!PlatformMakePrivateDir(error))
        return false;
    sPath = PlatformPrivateFilePath(FileName(static_cast<long>(time(nullptr))));

    // Always a new file: an existing file (or a link planted in its place)
    // is neither followed nor overwritten.
    if (g_FSChangeIntercept != nullptr)
        g_FSChangeIntercept();
    const int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error.SetSystemError();
        error.AddErrorText(sPath.c_str());
        return false;
    }
    CQvBinaryFileStream stream;
    stream.Attach(fd, CQvBinaryFileStream::OPEN_WRITE, error);
    const bool bWritten =
        stream.Write(sText.data(), static_cast<uint32_t>(sText.size()), error) && stream.Flush(error);
    CApiError closeError;
    const bool bClosed = stream.Close(closeError);
    if (bWritten && bClosed)
        return true;

    if (bWritten)
        error = closeError;
    error.AddErrorText(sPath.c_str());
    // No cut dump is left behind.
    CApiError deleteError;
    platformfs::FileDelete(sPath.c_str(), deleteError);
    return false;
}
