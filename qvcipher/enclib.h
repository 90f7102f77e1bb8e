// The library object of the encryption module: the one implementation of
// IEncryptionLibrary, its self-test state and the gate every object asks.
//
// States: not tested (performed false, passed true) -> tested and passed, or
// failed (performed true, passed false).  Failed is final for the process.
// The flags and the failure text are written only under the library mutex;
// the gate reads them without it (atomics, the text published before the
// flags), so every object on every thread can ask it cheaply.
#pragma once

#include "qvcipher/cryptomutex.h"
#include "qvcipher/encryptionlibrary.h"

#include <atomic>

class COmbrixEncLib final : public IEncryptionLibrary {
public:
    constexpr COmbrixEncLib() noexcept = default;
    ~COmbrixEncLib() = default;
    COmbrixEncLib(const COmbrixEncLib&) = delete;
    COmbrixEncLib& operator=(const COmbrixEncLib&) = delete;

    void Release(IEncReleasable* pObject) override;

    IEncDataEncryptor* Encryptor_AES128(const unsigned char* pKey, const char*& error) override;
    IEncDataEncryptor* Encryptor_AES192(const unsigned char* pKey, const char*& error) override;
    IEncDataEncryptor* Encryptor_AES256(const unsigned char* pKey, const char*& error) override;
    IEncDataDecryptor* Decryptor_AES128(const unsigned char* pKey, const char*& error) override;
    IEncDataDecryptor* Decryptor_AES192(const unsigned char* pKey, const char*& error) override;
    IEncDataDecryptor* Decryptor_AES256(const unsigned char* pKey, const char*& error) override;

    IDataDigester* Digest_SHA1(const char*& error) override;
    IDataDigester* Digest_SHA224(const char*& error) override;
    IDataDigester* Digest_SHA256(const char*& error) override;
    IDataDigester* Digest_SHA384(const char*& error) override;
    IDataDigester* Digest_SHA512(const char*& error) override;
    IDataDigester* Digest_SHA_HMAC(const unsigned char* pKey, uint32_t nKeyLength,
                                   const char*& error) override;

    IEncRandomDataGenerator* RNG_AnsiX931_AES(const char*& error) override;

    bool PerformSelfTest(const char*& error) override;
    bool SelfTestStatusOK(const char*& error) override;
    const char* GetVersion() const override;

    // The gate: true once a self-test run has passed and none has failed;
    // otherwise false with "Library self-test not yet performed" or the
    // stored failure text.  Takes no lock.
    bool SelfTestOK(const char*& error) const;

    // Runs the known-answer tests in order and stops at the first failure,
    // whose name it leaves in error ("Unknown" when all pass).  Changes no
    // library state; PerformSelfTest calls it with the library mutex held.
    bool PerformKAT(const char*& error);

private:
    // Allocates a T from the arguments once the gate agrees; null with the
    // gate's text otherwise.
    template <class T, class... Args>
    T* MakeGated(const char*& error, Args... args);

    // Serialises the self-test (held while the known-answer tests run) and
    // the status reads; a leaf, taken under the caller's self-test mutex.
    CCryptoMutex m_mutex;
    std::atomic<bool> m_bPerformed{false};
    std::atomic<bool> m_bPassed{true};
    std::atomic<const char*> m_pFailureText{nullptr};
};

// The module's one library object: constant-initialised, so it is usable
// before any constructor of the program has run.
extern COmbrixEncLib g_FIPSEncryptionLibrary;
