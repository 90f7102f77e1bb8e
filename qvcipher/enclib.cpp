/*
 * Creates the module's cipher, digest and random-number objects, and refuses to until the
 * self-test has passed. PerformSelfTest runs the known-answer tests under the library mutex and
 * publishes the outcome in atomics; SelfTestOK reads these without the mutex. The creating methods
 * ask that gate before they allocate, and return null with its text when it refuses. Callers hand
 * objects back through Release.
 */
#include "qvcipher/enclib.h"

#include "qvcipher/encobjects.h"
#include "qvcipher/rng.h"

// With constinit the build fails if this object ever needs run-time initialisation, for example
// after a member without a constexpr constructor is added.
constinit COmbrixEncLib g_FIPSEncryptionLibrary;

extern "C" IEncryptionLibrary* GetEncryptionInterface()
{
    return &g_FIPSEncryptionLibrary;
}

namespace {

constexpr char kNotYetTested[] = "Library self-test not yet performed";

} // namespace

bool COmbrixEncLib::SelfTestOK(const char*& error) const
{
    // The performed flag is read first because PerformSelfTest stores it last: a reader that sees
    // it set also sees the result and text of that run.
    if (!m_bPerformed.load(std::memory_order_acquire)) {
        error = kNotYetTested;
        return false;
    }
    if (!m_bPassed.load(std::memory_order_acquire)) {
        error = m_pFailureText.load(std::memory_order_acquire);
        return false;
    }
    return true;
}

bool COmbrixEncLib::PerformSelfTest(const char*& error)
{
    CCryptoLock lock(m_mutex);
    // After a failure the tests do not run again and the stored text is returned. After a pass, a
    // further call repeats them and can still move the library to failed.
    if (!m_bPassed.load(std::memory_order_acquire)) {
        error = m_pFailureText.load(std::memory_order_acquire);
        return false;
    }
    const bool ok = PerformKAT(error);
    // Only the pointer is stored, so a failure text must stay valid for the rest of the process.
    if (!ok) {
        // The text first: a reader that sees the cleared flag finds it.
        m_pFailureText.store(error, std::memory_order_release);
        m_bPassed.store(false, std::memory_order_release);
    }
    m_bPerformed.store(true, std::memory_order_release);
    return ok;
}

bool COmbrixEncLib::SelfTestStatusOK(const char*& error)
{
    CCryptoLock lock(m_mutex);
    // The passed flag starts out true, so this answers true before any run, where SelfTestOK
    // answers false. The mutex makes the caller wait for a run in progress.
    const bool passed = m_bPassed.load(std::memory_order_acquire);
    if (!passed)
        error = m_pFailureText.load(std::memory_order_acquire);
    return passed;
}

const char* COmbrixEncLib::GetVersion() const
{
    return "1.0";
}

void COmbrixEncLib::Release(IEncReleasable* pObject)
{
    // Matches the plain new in MakeGated and RNG_AnsiX931_AES; null is accepted and does nothing.
    delete pObject;
}

template <class T, class... Args>
T* COmbrixEncLib::MakeGated(const char*& error, Args... args)
{
    // A refused call constructs no T, so no key is expanded. When the gate agrees, error is left
    // as the caller had it.
    if (!SelfTestOK(error))
        return nullptr;
    return new T(args...);
}

IEncDataEncryptor* COmbrixEncLib::Encryptor_AES128(const unsigned char* pKey, const char*& error)
{
    // The length is in bytes: 128 / 8 = 16. The constructor picks the key schedule by it.
    return MakeGated<AESDataEncryptor>(error, pKey, 16u);
}

IEncDataEncryptor* COmbrixEncLib::Encryptor_AES192(const unsigned char* pKey, const char*& error)
{
    return MakeGated<AESDataEncryptor>(error, pKey, 24u);
}

IEncDataEncryptor* COmbrixEncLib::Encryptor_AES256(const unsigned char* pKey, const char*& error)
{
    return MakeGated<AESDataEncryptor>(error, pKey, 32u);
}

IEncDataDecryptor* COmbrixEncLib::Decryptor_AES128(const unsigned char* pKey, const char*& error)
{
    return MakeGated<AESDataDecryptor>(error, pKey, 16u);
}

IEncDataDecryptor* COmbrixEncLib::Decryptor_AES192(const unsigned char* pKey, const char*& error)
{
    return MakeGated<AESDataDecryptor>(error, pKey, 24u);
}

IEncDataDecryptor* COmbrixEncLib::Decryptor_AES256(const unsigned char* pKey, const char*& error)
{
    return MakeGated<AESDataDecryptor>(error, pKey, 32u);
}

IDataDigester* COmbrixEncLib::Digest_SHA1(const char*& error)
{
    return MakeGated<CSha1Digester>(error);
}

IDataDigester* COmbrixEncLib::Digest_SHA224(const char*& error)
{
    return MakeGated<CSha224Digester>(error);
}

IDataDigester* COmbrixEncLib::Digest_SHA256(const char*& error)
{
    return MakeGated<CSha256Digester>(error);
}

IDataDigester* COmbrixEncLib::Digest_SHA384(const char*& error)
{
    return MakeGated<CSha384Digester>(error);
}

IDataDigester* COmbrixEncLib::Digest_SHA512(const char*& error)
{
    return MakeGated<CSha512Digester>(error);
}

IDataDigester* COmbrixEncLib::Digest_SHA_HMAC(const unsigned char* pKey, uint32_t nKeyLength, const char*& error)
{
    return MakeGated<HMAC_SHA_Implementation>(error, pKey, nKeyLength);
}

IEncRandomDataGenerator* COmbrixEncLib::RNG_AnsiX931_AES(const char*& error)
{
    // The gate is asked here rather than through MakeGated, so that no random bytes are drawn for
    // a refused call.
    if (!SelfTestOK(error))
        return nullptr;
    // Key K from bytes 0-15, seed V from bytes 16-31.
    struct Material {
        // The destructor wipes the key and seed on both ways out, a failed read and a finished
        // generator; on success it runs after the constructor call in the return statement.
        unsigned char bytes[32] = {};
        ~Material() { WipeBytes(bytes, sizeof(bytes)); }
    } material;
    if (!OSGetRandomBytes(material.bytes, sizeof(material.bytes), error))
        return nullptr;
    return new AnsiX_9_31_RNG(material.bytes, material.bytes + 16, OSGetTimeIn128bitBuff);
}
