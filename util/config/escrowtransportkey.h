// The escrow transport key: the 16-byte AES key with which backup clients
// encipher the key blocks they hand the server for escrow (EscrowEncKey).
// An installation that offers key escrow sets it as the optional line
//
//   Escrow Transport Key : <32 hexadecimal digits>
//
// of its secrets file (secretsfile.h); it is never built into the program,
// never read from the configuration table, never logged and never sent.
// Without it the server refuses to store escrowed keys.
//
// Process-wide; any thread.  Copies handed out belong to the caller, who
// wipes them after use (CEscrowTransportKeyCopy does).
#pragma once

#include <cstddef>

constexpr size_t kEscrowTransportKeyLength = 16;

// Replaces the key (the former one is wiped).
void SetEscrowTransportKey(const unsigned char key[kEscrowTransportKeyLength]);
// Wipes and forgets the key: escrow stores are refused from then on.
void ClearEscrowTransportKey();

// A copy of the key for one use, wiped when it goes out of scope.  Holds()
// is false when the installation has no key.
class CEscrowTransportKeyCopy {
public:
    CEscrowTransportKeyCopy();
    ~CEscrowTransportKeyCopy();
    CEscrowTransportKeyCopy(const CEscrowTransportKeyCopy&) = delete;
    CEscrowTransportKeyCopy& operator=(const CEscrowTransportKeyCopy&) = delete;

    bool Holds() const { return m_bHeld; }
    const unsigned char* Bytes() const { return m_Key; }

private:
    unsigned char m_Key[kEscrowTransportKeyLength] = {};
    bool m_bHeld = false;
};
