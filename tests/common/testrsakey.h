// A throw-away RSA key pair for tests of the encrypted channel.
//
// Keys are never built into programs: the first test process that asks for
// the key generates a 4096-bit pair (public exponent 65537) and caches it in
// the build directory (buildpaths::TestKeyDir()); later
// processes read the cached files.  Files are written to a temporary name and
// renamed into place, so a process racing on the same directory never reads
// half a file.
//
//   const CTestRsaKey& key = TestRsaKey();
//   CServerHandshake server(key.m_PrivateKeyDer.data(),
//                           unsigned(key.m_PrivateKeyDer.size()), algorithms);
//   CClientHandshake client(key.m_Modulus.data(), unsigned(key.m_Modulus.size()),
//                           key.m_Exponent.data(), unsigned(key.m_Exponent.size()),
//                           algorithms);
#pragma once

#include <string>
#include <vector>

struct CTestRsaKey {
    // The private key, DER-encoded PKCS #8.
    std::vector<unsigned char> m_PrivateKeyDer;
    // The public key: modulus and exponent, big-endian, no leading zeros.
    std::vector<unsigned char> m_Modulus;
    std::vector<unsigned char> m_Exponent;
    // A PEM (PKCS #8, "PRIVATE KEY") copy of the private key, for the
    // openssl command line.
    std::string m_sPemPath;
};

// The shared 4096-bit test key, generated once per build directory and then
// loaded from the cache.  Aborts the test program (with a message on stderr)
// when the key can be neither loaded nor generated.
const CTestRsaKey& TestRsaKey();

