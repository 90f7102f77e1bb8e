#include "api/securerandom.h"

#include <atomic>

#include "platform/logger.h"
#include "qvcipher/encryptionlibrary.h"

namespace {

std::atomic<IEncryptionLibrary*> s_pReplacement{nullptr};

// The once-per-process self-test: done flag and the lock its first run holds.
std::atomic<bool> s_bSelfTestDone{false};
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
    if (s_bSelfTestDone.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(s_SelfTestMutex);
    if (s_bSelfTestDone.load(std::memory_order_relaxed))
        return;
    static constexpr const char* kPreset = "<UNKNOWN> - SelfTest";
    const char* pszError = kPreset;
    if (!Library()->PerformSelfTest(pszError))
        g_PlatformLogger.LogMessage(pszError ? pszError : kPreset, -1, kLogLevelError);
    // Only a run that returned counts: after an exception the next caller
    // tries again.
    s_bSelfTestDone.store(true, std::memory_order_release);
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
