// Test support: an encryption-module interface that forwards every call to
// the real module and counts (or, when told, fails) the calls the data
// ciphers, the self-test gate and the random source make.  Installed in front
// of the module with COmbrixEncClassBase::ReplaceLibrary for the life of the
// guard.
#pragma once

#include <atomic>
#include <functional>

#include "api/securerandom.h"
#include "qvcipher/encryptionlibrary.h"

class CEncLibrarySpy : public IEncryptionLibrary {
public:
    CEncLibrarySpy() : m_pReal(GetEncryptionInterface()) { m_pPrevious = COmbrixEncClassBase::ReplaceLibrary(this); }
    ~CEncLibrarySpy() { COmbrixEncClassBase::ReplaceLibrary(m_pPrevious); }
    CEncLibrarySpy(const CEncLibrarySpy&) = delete;
    CEncLibrarySpy& operator=(const CEncLibrarySpy&) = delete;

    // ---- What the tests set.  A null failure text makes the call fail
    // without a text of the module's.
    std::atomic<int> m_nFailEncryptors{0};    // the next n encryptor requests answer null
    std::atomic<int> m_nFailDecryptors{0};    // likewise for decryptors
    std::atomic<int> m_nFailGenerators{0};    // likewise for random generators
    const char* m_pszFactoryFailure = "spy: factory refused";
    // Replaces PerformSelfTest when set (the real one is not run then).
    std::function<bool(const char*&)> m_SelfTest;
    // Replaces SelfTestStatusOK when set.
    std::function<bool(const char*&)> m_SelfTestStatus;

    // ---- What the tests read.
    std::atomic<int> m_nEncryptorsMade{0};
    std::atomic<int> m_nDecryptorsMade{0};
    std::atomic<int> m_nGeneratorRequests{0};
    std::atomic<int> m_nReleased{0};
    std::atomic<int> m_nSelfTestRuns{0};

    void Release(IEncReleasable* pObject) override
    {
        if (pObject)
            ++m_nReleased;
        m_pReal->Release(pObject);
    }

    IEncDataEncryptor* Encryptor_AES128(const unsigned char* pKey, const char*& error) override
    {
        return MakeEncryptor(&IEncryptionLibrary::Encryptor_AES128, pKey, error);
    }
    IEncDataEncryptor* Encryptor_AES192(const unsigned char* pKey, const char*& error) override
    {
        return MakeEncryptor(&IEncryptionLibrary::Encryptor_AES192, pKey, error);
    }
    IEncDataEncryptor* Encryptor_AES256(const unsigned char* pKey, const char*& error) override
    {
        return MakeEncryptor(&IEncryptionLibrary::Encryptor_AES256, pKey, error);
    }
    IEncDataDecryptor* Decryptor_AES128(const unsigned char* pKey, const char*& error) override
    {
        return MakeDecryptor(&IEncryptionLibrary::Decryptor_AES128, pKey, error);
    }
    IEncDataDecryptor* Decryptor_AES192(const unsigned char* pKey, const char*& error) override
    {
        return MakeDecryptor(&IEncryptionLibrary::Decryptor_AES192, pKey, error);
    }
    IEncDataDecryptor* Decryptor_AES256(const unsigned char* pKey, const char*& error) override
    {
        return MakeDecryptor(&IEncryptionLibrary::Decryptor_AES256, pKey, error);
    }

    IDataDigester* Digest_SHA1(const char*& error) override { return m_pReal->Digest_SHA1(error); }
    IDataDigester* Digest_SHA224(const char*& error) override { return m_pReal->Digest_SHA224(error); }
    IDataDigester* Digest_SHA256(const char*& error) override { return m_pReal->Digest_SHA256(error); }
    IDataDigester* Digest_SHA384(const char*& error) override { return m_pReal->Digest_SHA384(error); }
    IDataDigester* Digest_SHA512(const char*& error) override { return m_pReal->Digest_SHA512(error); }
    IDataDigester* Digest_SHA_HMAC(const unsigned char* pKey, uint32_t nKeyLength, const char*& error) override
    {
        return m_pReal->Digest_SHA_HMAC(pKey, nKeyLength, error);
    }

    IEncRandomDataGenerator* RNG_AnsiX931_AES(const char*& error) override
    {
        ++m_nGeneratorRequests;
        if (TakeFailure(m_nFailGenerators)) {
            error = m_pszFactoryFailure;
            return nullptr;
        }
        return m_pReal->RNG_AnsiX931_AES(error);
    }

    bool PerformSelfTest(const char*& error) override
    {
        ++m_nSelfTestRuns;
        return m_SelfTest ? m_SelfTest(error) : m_pReal->PerformSelfTest(error);
    }
    bool SelfTestStatusOK(const char*& error) override
    {
        return m_SelfTestStatus ? m_SelfTestStatus(error) : m_pReal->SelfTestStatusOK(error);
    }
    const char* GetVersion() const override { return m_pReal->GetVersion(); }

private:
    static bool TakeFailure(std::atomic<int>& nFailures)
    {
        int n = nFailures.load();
        while (n > 0) {
            if (nFailures.compare_exchange_weak(n, n - 1))
                return true;
        }
        return false;
    }

    template <typename Factory>
    IEncDataEncryptor* MakeEncryptor(Factory pfn, const unsigned char* pKey, const char*& error)
    {
        if (TakeFailure(m_nFailEncryptors)) {
            error = m_pszFactoryFailure;
            return nullptr;
        }
        ++m_nEncryptorsMade;
        return (m_pReal->*pfn)(pKey, error);
    }

    template <typename Factory>
    IEncDataDecryptor* MakeDecryptor(Factory pfn, const unsigned char* pKey, const char*& error)
    {
        if (TakeFailure(m_nFailDecryptors)) {
            error = m_pszFactoryFailure;
            return nullptr;
        }
        ++m_nDecryptorsMade;
        return (m_pReal->*pfn)(pKey, error);
    }

    IEncryptionLibrary* m_pReal;
    IEncryptionLibrary* m_pPrevious = nullptr;
};
