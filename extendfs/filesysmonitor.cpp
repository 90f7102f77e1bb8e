#include "extendfs/filesysmonitor.h"

#include <unistd.h>

#include <cstring>
#include <ctime>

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
