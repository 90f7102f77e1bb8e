// The key-block transport key: the 16-byte AES key with which backup clients
// encipher the key blocks of a validation request (RestoreRequest, kind 1).
// An installation that lets its clients validate their sets sets it as the
// optional line
//
//   Key Block Transport Key : <32 hexadecimal digits>
//
// of its secrets file (secretsfile.h); it is never built into the program,
// never read from the configuration table, never logged and never sent.
// Without it the server refuses validation sessions.
//
// Process-wide; any thread.  Copies handed out are wiped when they go.
#pragma once

#include <cstddef>

constexpr size_t kKeyBlockTransportKeyLength = 16;

// Replaces the key (the former one is wiped).
void SetKeyBlockTransportKey(const unsigned char key[kKeyBlockTransportKeyLength]);
// Wipes and forgets the key: validation sessions are refused from then on.
void ClearKeyBlockTransportKey();

// A copy of the key for one use, wiped when it goes out of scope.  Holds()
// is false when the installation has no key.
class CKeyBlockTransportKeyCopy {
public:
    CKeyBlockTransportKeyCopy();
    ~CKeyBlockTransportKeyCopy();
    CKeyBlockTransportKeyCopy(const CKeyBlockTransportKeyCopy&) = delete;
    CKeyBlockTransportKeyCopy& operator=(const CKeyBlockTransportKeyCopy&) = delete;

    bool Holds() const { return m_bHeld; }
    const unsigned char* Bytes() const { return m_Key; }

private:
    unsigned char m_Key[kKeyBlockTransportKeyLength] = {};
    bool m_bHeld = false;
};
