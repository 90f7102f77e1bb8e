// The director's two-factor passcodes over its passcode store: their mail
// and their check.
#include <atomic>
#include <cstdio>
#include <string.h>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/twofactorservices.h"

namespace {

constexpr int32_t kPasscodeErrorType = 0x301;

// The client's number as the error texts show it: its qvbox_snum, or its
// id when the row cannot be read.
std::string GetClientNumberText(int64_t nClientId)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID";
    select.SetLong(":BoxID", nClientId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (rows && rows->Next() == 0)
        return sysdb::ColumnText(*rows, 0);
    char szId[24];
    std::snprintf(szId, sizeof szId, "%d", static_cast<int>(nClientId));
    return szId;
}

std::atomic<ITwoFactorServices*> g_pTwoFactorServices{nullptr};

// Overwrites a text that held a secret (its whole buffer), then empties it.
void WipeSecretText(std::string& sText)
{
    sText.resize(sText.capacity());
    explicit_bzero(sText.data(), sText.size());
    sText.clear();
}

// The address a passcode goes to: the client's location's for the
// administrator, else the user's row (decoded when it holds more than one
// character).  False with the error when it cannot be read; an empty
// address when there is none.
bool FindPasscodeAddress(int64_t nClientId, const std::string& sUserName, bool bAdministrator,
                         ITwoFactorServices& services, std::string& sAddress, CApiError& error)
{
    sAddress.clear();
    ApiPreparedStatement select;
    if (bAdministrator) {
        select.m_sSQL = "SELECT l.email_addr FROM location l JOIN qvbox b ON l.id = b.location_id "
                        "WHERE b.box_id = :BoxID";
    } else {
        select.m_sSQL = "SELECT email_addr FROM clients_users WHERE box_id = :BoxID AND user_name = :UserName";
        select.SetString(":UserName", sUserName.c_str());
    }
    select.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows)
        return false;
    if (rows->Next() != 0)
        return true;
    std::string sStored = sysdb::ColumnText(*rows, 0);
    if (bAdministrator || sStored.size() <= 1) {
        sAddress = sStored;
        return true;
    }
    const bool bDecoded = services.DecodeStoredSecret(sStored, sAddress, error);
    WipeSecretText(sStored);
    return bDecoded;
}

}  // namespace

void SetTwoFactorServices(ITwoFactorServices* pServices)
{
    g_pTwoFactorServices.store(pServices);
}

ITwoFactorServices* GetTwoFactorServices()
{
    return g_pTwoFactorServices.load();
}

bool CLocalQvDirector::Request2FAPasscode(int64_t nClientId, const std::string& sUserName, std::string& sAddress,
                                          CApiError& error, bool bAdministrator, int32_t nUses)
{
    sAddress.clear();
    ITwoFactorServices* pServices = GetTwoFactorServices();
    if (pServices == nullptr) {
        SetKeyError(error, kPasscodeErrorType, "QVERR_2FA_MAIL_UNAVAILABLE");
        return false;
    }
    std::string sTo;
    if (!FindPasscodeAddress(nClientId, sUserName, bAdministrator, *pServices, sTo, error))
        return false;
    if (sTo.empty()) {
        SetKeyError(error, kPasscodeErrorType,
                    bAdministrator ? "QVERR_ADMIN_EMAIL_ADDR_NOT_FOUND" : "QVERR_USER_EMAIL_ADDR_NOT_FOUND");
        return false;
    }
    std::string sPasscode;
    const CPasscodeStore::RandomSource random = [pServices](unsigned char* pBuffer, size_t nLength) {
        return pServices->RandomBytes(pBuffer, nLength);
    };
    if (!m_Passcodes.GeneratePasscode(CPasscodeStore::kIssuedLength, random, sPasscode)) {
        SetKeyError(error, kPasscodeErrorType, "QVERR_2FA_MAIL_UNAVAILABLE");
        return false;
    }
    CTranslatedLocalizedString subject("QVERR_2FA_EMAIL_SUBJECT");
    CTranslatedLocalizedString body("QVERR_2FA_EMAIL_MESSAGE", CFormattableData(sUserName),
                                    CFormattableData(sPasscode));
    const bool bSent = pServices->SendMail(body.m_sText, subject.m_sText, sTo, error);
    WipeSecretText(body.m_sText);
    if (!bSent) {
        m_Passcodes.ReleasePasscode(sPasscode);
        WipeSecretText(sPasscode);
        return false;
    }
    m_Passcodes.AddPasscode(static_cast<int32_t>(nClientId),
                            bAdministrator ? CPasscodeStore::Addressee::kAdministrator
                                           : CPasscodeStore::Addressee::kUser,
                            sUserName, sPasscode, nUses);
    WipeSecretText(sPasscode);
    sAddress = sTo;
    return true;
}

bool CLocalQvDirector::Validate2FAPasscode(int64_t nClientId, const std::string& sUserName,
                                           const std::string& sPasscode, CApiError& error, bool bAdministrator,
                                           bool bCheckOnly)
{
    using Result = CPasscodeStore::CheckResult;
    const Result result = m_Passcodes.Validate(
        static_cast<int32_t>(nClientId),
        bAdministrator ? CPasscodeStore::Addressee::kAdministrator : CPasscodeStore::Addressee::kUser, sUserName,
        sPasscode, bCheckOnly);
    switch (result) {
    case Result::kAccepted:
        return true;
    case Result::kNoList:
        SetKeyError(error, kPasscodeErrorType, "QVERR_2FA_NO_PASSCODE_FOR_CLIENT", GetClientNumberText(nClientId));
        return false;
    case Result::kNoMatch:
        SetKeyError(error, kPasscodeErrorType, "QVERR_2FA_NO_PASSCODE_FOR_CLIENT_USER", GetClientNumberText(nClientId),
                    sUserName);
        return false;
    case Result::kExpired:
        SetKeyError(error, kPasscodeErrorType, "QVERR_2FA_PASSCODE_EXPIRED");
        return false;
    case Result::kAlreadyChecked:
        SetKeyError(error, kPasscodeErrorType, "QVERR_2FA_PASSCODE_ALREADY_CHECKED");
        return false;
    }
    return false;
}
