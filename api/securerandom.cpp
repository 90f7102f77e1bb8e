#include "api/securerandom.h"

#include <atomic>

#include "platform/logger.h"
#include "qvcipher/encryptionlibrary.h"

namespace {

std::atomic<IEncryptionLibrary*> s_pReplacement{nullptr};

// The once-per-process self-test: the module it has run for (a replacement
// in front of the module counts as a module of its own) and the lock its
// first run holds.  Under the lock: the module's self-test (its library
// mutex) and the logger.
std::atomic<IEncryptionLibrary*> s_pSelfTested{nullptr};
std::mutex s_SelfTestMutex;

constexpr int kLogLevelError = 2;

} // namespace

// ------------------------------------------------------- COmbrixEncClassBase

COmbrixEncClassBase::COmbrixEncClassBase()
{
    RunSelfTestOnce();
}

IEncryptionLibrary* COmbrixEncClassBase::Library()
{
    IEncryptionLibrary* pLibrary = s_pReplacement.load(std::memory_order_acquire);
    return pLibrary ? pLibrary : GetEncryptionInterface();
}

IEncryptionLibrary* COmbrixEncClassBase::ReplaceLibrary(IEncryptionLibrary* pLibrary)
{
    return s_pReplacement.exchange(pLibrary, std::memory_order_acq_rel);
}

void COmbrixEncClassBase::RunSelfTestOnce()
{
    IEncryptionLibrary* pLibrary = Library();
    if (s_pSelfTested.load(std::memory_order_acquire) == pLibrary)
        return;
    std::lock_guard<std::mutex> guard(s_SelfTestMutex);
    if (s_pSelfTested.load(std::memory_order_relaxed) == pLibrary)
        return;
    static constexpr const char* kPreset = "<UNKNOWN> - SelfTest";
    const char* pszError = kPreset;
    const bool bPassed = pLibrary->PerformSelfTest(pszError);
    // Only a run that returned counts, and it counts before its failure is
    // logged: after an exception of the run the next caller tries again,
    // and a failure is logged once.
    s_pSelfTested.store(pLibrary, std::memory_order_release);
    if (!bPassed)
        g_PlatformLogger.LogMessage(pszError ? pszError : kPreset, -1, kLogLevelError);
}

bool COmbrixEncClassBase::CheckSelfTest(const char*& pszError)
{
    RunSelfTestOnce();
    return Library()->SelfTestStatusOK(pszError);
}

// ------------------------------------------------------------- CSecureRandom

CSecureRandom::CSecureRandom() = default;

CSecureRandom::~CSecureRandom()
{
    if (m_pGenerator)
        Library()->Release(m_pGenerator);
}

bool CSecureRandom::Generate(unsigned char* pBuffer, uint32_t nLength)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (!m_pGenerator) {
        const char* pszError = "<UNKNOWN>";
        m_pGenerator = Library()->RNG_AnsiX931_AES(pszError);
        if (!m_pGenerator)
            return false;
    }
    const char* pszError = "<UNKNOWN>";
    return m_pGenerator->GenerateRndBytes(pBuffer, nLength, pszError);
}
