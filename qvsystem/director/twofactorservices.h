// What the director's passcode mail needs of the program above it: secure
// random bytes, the stored-secret coder (the users' addresses are stored in
// its form) and the mail sender.  The program installs one object at
// start-up (InstallServerHooks) before clients connect; without one no
// passcode can be sent.  Any thread; no lock of the director is held while
// a member runs, and no member calls the director.
#pragma once

#include <cstddef>
#include <string>

class CApiError;

class ITwoFactorServices {
public:
    virtual ~ITwoFactorServices() = default;
    // Fills the buffer from the encryption module's random source; false
    // when it cannot.
    virtual bool RandomBytes(unsigned char* pBuffer, size_t nLength) = 0;
    // The plain text of a stored-secret text (a text without the coder's
    // scheme prefix is plain already); false with the coder's error.
    virtual bool DecodeStoredSecret(const std::string& sStored, std::string& sPlain, CApiError& error) = 0;
    // Sends the mail now; true once the mail server has accepted it, else
    // false with the mail client's error.
    virtual bool SendMail(const std::string& sBody, const std::string& sSubject, const std::string& sAddress,
                          CApiError& error) = 0;
};

// Installs the services (null: none, the default); the object must outlive
// every later call of the director.
void SetTwoFactorServices(ITwoFactorServices* pServices);
ITwoFactorServices* GetTwoFactorServices();
