// What the director's two-factor passcode mail uses of the server
// (ITwoFactorServices, qvsystem/director/twofactorservices.h): the
// encryption module's random source, the stored-secret coder (AES-256,
// CEncryptedValue) and the mail sender's immediate send (g_SmtpSender).
// InstallServerHooks installs g_ServerTwoFactorServices.  No state; any
// thread.
#pragma once

#include "qvsystem/director/twofactorservices.h"

class CServerTwoFactorServices : public ITwoFactorServices {
public:
    bool RandomBytes(unsigned char* pBuffer, size_t nLength) override;
    // A text with the coder's scheme prefix ("aes-256-cbc$", "aes-128-cbc$")
    // is decoded; any other text is plain already.
    bool DecodeStoredSecret(const std::string& sStored, std::string& sPlain, CApiError& error) override;
    bool SendMail(const std::string& sBody, const std::string& sSubject, const std::string& sAddress,
                  CApiError& error) override;
};

extern CServerTwoFactorServices g_ServerTwoFactorServices;
