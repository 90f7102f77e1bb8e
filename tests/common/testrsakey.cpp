#include "testrsakey.h"
#include "common/buildpaths.h"
#include "common/filetree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <crypto++/base64.h>
#include <crypto++/filters.h>
#include <crypto++/osrng.h>
#include <crypto++/rsa.h>

namespace {

constexpr unsigned KEY_BITS = 4096;
constexpr long PUBLIC_EXPONENT = 65537;

[[noreturn]] void Die(const std::string& sWhat)
{
    fprintf(stderr, "test RSA key: %s\n", sWhat.c_str());
    std::abort();
}

bool ReadBytes(const std::string& sPath, std::vector<unsigned char>& out)
{
    std::ifstream in(sPath, std::ios::binary);
    if (!in)
        return false;
    out = ReadRestBytes(in);
    return in.good() || in.eof();
}

// Writes the file under a temporary name in the same directory and renames
// it into place, so that nobody ever sees a partly written file.
void WriteAtomically(const std::string& sPath, const void* pData, size_t nLength)
{
    std::string sTemp = sPath + ".tmpXXXXXX";
    const int fd = mkstemp(sTemp.data());
    if (fd < 0)
        Die("cannot create " + sTemp + ": " + strerror(errno));
    const auto* p = static_cast<const char*>(pData);
    size_t nDone = 0;
    while (nDone < nLength) {
        const ssize_t n = write(fd, p + nDone, nLength - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            unlink(sTemp.c_str());
            Die("cannot write " + sTemp + ": " + strerror(errno));
        }
        nDone += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(sTemp.c_str());
        Die("cannot finish " + sTemp);
    }
    if (rename(sTemp.c_str(), sPath.c_str()) != 0) {
        unlink(sTemp.c_str());
        Die("cannot rename " + sTemp + ": " + strerror(errno));
    }
}

// Decodes a cached PKCS #8 private key; false when it is missing or broken.
bool DecodeKey(const std::vector<unsigned char>& der, CryptoPP::RSA::PrivateKey& key)
{
    if (der.empty())
        return false;
    try {
        CryptoPP::ArraySource source(der.data(), der.size(), true);
        key.Load(source);
        CryptoPP::AutoSeededRandomPool rng;
        return key.GetModulus().BitCount() == KEY_BITS && key.Validate(rng, 1);
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

std::vector<unsigned char> IntegerBytes(const CryptoPP::Integer& value)
{
    std::vector<unsigned char> bytes(value.MinEncodedSize());
    value.Encode(bytes.data(), bytes.size());
    return bytes;
}

std::string PemOf(const std::vector<unsigned char>& der)
{
    std::string sBase64;
    CryptoPP::ArraySource(der.data(), der.size(), true,
                          new CryptoPP::Base64Encoder(new CryptoPP::StringSink(sBase64), true, 64));
    if (!sBase64.empty() && sBase64.back() != '\n')
        sBase64 += '\n';
    return "-----BEGIN PRIVATE KEY-----\n" + sBase64 + "-----END PRIVATE KEY-----\n";
}

// Holds an exclusive lock on a file of the key directory while it lives, so
// that only one of several test processes started together generates the key.
class CDirLock {
public:
    explicit CDirLock(const std::string& sPath)
    {
        m_fd = open(sPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            Die("cannot open " + sPath + ": " + strerror(errno));
        while (flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR)
                Die("cannot lock " + sPath + ": " + strerror(errno));
        }
    }
    ~CDirLock() { close(m_fd); }
    CDirLock(const CDirLock&) = delete;
    CDirLock& operator=(const CDirLock&) = delete;

private:
    int m_fd = -1;
};

CTestRsaKey MakeTestKey()
{
    const std::string sDir = buildpaths::TestKeyDir();
    std::error_code ec;
    std::filesystem::create_directories(sDir, ec);
    if (ec)
        Die("cannot create " + sDir + ": " + ec.message());
    const std::string sDerPath = sDir + "/rsa4096.der";
    const std::string sPemPath = sDir + "/rsa4096.pem";

    CDirLock lock(sDir + "/rsa4096.lock");

    CTestRsaKey result;
    CryptoPP::RSA::PrivateKey key;
    ReadBytes(sDerPath, result.m_PrivateKeyDer);
    if (!DecodeKey(result.m_PrivateKeyDer, key)) {
        CryptoPP::AutoSeededRandomPool rng;
        CryptoPP::InvertibleRSAFunction params;
        params.Initialize(rng, KEY_BITS, CryptoPP::Integer(PUBLIC_EXPONENT));
        key = CryptoPP::RSA::PrivateKey(params);
        result.m_PrivateKeyDer.clear();
        CryptoPP::VectorSink sink(result.m_PrivateKeyDer);
        key.Save(sink);
        WriteAtomically(sDerPath, result.m_PrivateKeyDer.data(), result.m_PrivateKeyDer.size());
        // The PEM copy of an older key must not survive.
        unlink(sPemPath.c_str());
    }

    // The PEM copy is always made from the cached DER key it sits beside.
    const std::string sPem = PemOf(result.m_PrivateKeyDer);
    std::vector<unsigned char> existing;
    if (!ReadBytes(sPemPath, existing) || std::string(existing.begin(), existing.end()) != sPem)
        WriteAtomically(sPemPath, sPem.data(), sPem.size());

    result.m_Modulus = IntegerBytes(key.GetModulus());
    result.m_Exponent = IntegerBytes(key.GetPublicExponent());
    result.m_sPemPath = sPemPath;
    return result;
}

} // namespace

const CTestRsaKey& TestRsaKey()
{
    static const CTestRsaKey key = MakeTestKey();
    return key;
}
