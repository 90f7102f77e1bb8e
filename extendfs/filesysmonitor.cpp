#include "extendfs/filesysmonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <ctime>

#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "util/md5.h"

CQvFileSysMonitor g_FileSysMonitor;

CQvFileSysMonitor::CQvFileSysMonitor()
{
    const std::string sHost = GetHostName();
    const std::string sSeed = sHost + ":" + std::to_string(static_cast<long>(getpid())) + ":" +
                              std::to_string(static_cast<long>(std::time(nullptr)));
    unsigned char seed[kLockSeedBytes] = {};
    std::memcpy(seed, sSeed.data(), sSeed.size() < kLockSeedBytes ? sSeed.size() : kLockSeedBytes - 1);
    m_sLockFileName = MakeLockFileName(sHost, seed);
}

std::string CQvFileSysMonitor::MakeLockFileName(const std::string& sHost, const unsigned char* pSeed)
{
    Md5Context context;
    Md5ContextStart(context);
    Md5ContextAdd(context, pSeed, static_cast<uint32_t>(kLockSeedBytes));
    unsigned char digest[16];
    Md5ContextFinish(digest, context);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string sHex;
    for (unsigned char c : digest) {
        sHex += kDigits[c >> 4];
        sHex += kDigits[c & 0x0F];
    }
    return "_" + sHost + "_" + sHex + ".lock";
}

void CQvFileSysMonitor::CheckMounts()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    ++m_nChecks;
}

int64_t CQvFileSysMonitor::CheckCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nChecks;
}

void CQvFileSysMonitor::Invalidate()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    ++m_nInvalidations;
}

int64_t CQvFileSysMonitor::InvalidationCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nInvalidations;
}

bool CQvFileSysMonitor::WriteMountMarkers(CApiError& error)
{
    return WriteMountMarkers(*g_sPathManager.GetExtendFS(), error);
}

bool CQvFileSysMonitor::WriteMountMarkers(extendfs::CExtendFSManager& fs, CApiError& error)
{
    extendfs::LocationMap locations;
    fs.GetLocationMap(locations);
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& entry : locations) {
        const extendfs::CStorageLocation* pLocation = entry.second;
        if (pLocation == nullptr || pLocation->GetExtGroupId() == extendfs::CStorageLocation::kDeletedGroup)
            continue;
        std::string sProbe = pLocation->GetRootPath();
        if (sProbe.empty() || sProbe.back() != '/')
            sProbe += '/';
        sProbe += m_sLockFileName + "_" + std::to_string(static_cast<long>(std::time(nullptr)));
        const int fd = ::open(sProbe.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        int nError = fd < 0 ? errno : 0;
        if (fd >= 0 && ::close(fd) != 0)
            nError = errno;
        if (fd >= 0 && ::unlink(sProbe.c_str()) != 0 && nError == 0)
            nError = errno;
        if (nError != 0) {
            error.SetError(nError, std::strerror(nError), kProbeErrorType);
            error.AddErrorText(pLocation->GetRootPath().c_str());
            return false;
        }
    }
    return true;
}
