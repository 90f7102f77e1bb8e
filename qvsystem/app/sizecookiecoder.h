// The coder of the director's size cookies (ISizeCookieCoder,
// qvsystem/director/sizecookie.h): the installation's stored-secret form,
// AES-256 (CEncryptedValue of type 4, under the stored-secrets key that
// start-up hands it).  InstallServerHooks installs g_ServerSizeCookieCoder.
// No state; any thread.
#pragma once

#include "qvsystem/director/sizecookie.h"

class CServerSizeCookieCoder : public ISizeCookieCoder {
public:
    bool Encode(const unsigned char* pBytes, size_t nLength, std::string& sText, CApiError& error) override;
    bool Decode(const std::string& sText, unsigned char* pBuffer, size_t& nLength, CApiError& error) override;
};

extern CServerSizeCookieCoder g_ServerSizeCookieCoder;
