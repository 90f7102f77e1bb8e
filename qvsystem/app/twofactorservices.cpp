#include "qvsystem/app/twofactorservices.h"

#include "api/encryptedvalue.h"
#include "ombrixapi/apierror.h"
#include "api/securerandom.h"
#include "system/notify/smtpsender.h"

CServerTwoFactorServices g_ServerTwoFactorServices;

bool CServerTwoFactorServices::RandomBytes(unsigned char* pBuffer, size_t nLength)
{
    static CSecureRandom s_Random;
    return s_Random.Generate(pBuffer, static_cast<uint32_t>(nLength));
}

bool CServerTwoFactorServices::DecodeStoredSecret(const std::string& sStored, std::string& sPlain, CApiError& error)
{
    const bool bAes256 = sStored.compare(0, CEncryptedValue::PREFIX_LENGTH, "aes-256-cbc$") == 0;
    const bool bAes128 = sStored.compare(0, CEncryptedValue::PREFIX_LENGTH, "aes-128-cbc$") == 0;
    if (!bAes256 && !bAes128) {
        sPlain = sStored;
        return true;
    }
    CEncryptedValue value(bAes256 ? CEncryptedValue::TYPE_AES256 : CEncryptedValue::TYPE_AES128);
    return value.SetValue(sStored.c_str(), true, error) && value.GetPlainValue(sPlain, false, error);
}

bool CServerTwoFactorServices::SendMail(const std::string& sBody, const std::string& sSubject,
                                        const std::string& sAddress, CApiError& error)
{
    return g_SmtpSender.SendNow(sBody, sSubject, sAddress, error);
}
