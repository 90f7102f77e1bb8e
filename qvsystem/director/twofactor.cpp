// The director's check of two-factor passcodes over its passcode store.
#include <cstdio>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"

namespace {

constexpr int32_t kPasscodeErrorType = 0x301;

// The client's number as the error texts show it: its qvbox_snum, or its
// id when the row cannot be read.
std::string ClientNumberText(int64_t nClientId)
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

}  // namespace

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
        SetKeyError(error, kPasscodeErrorType, "QVERR_2FA_NO_PASSCODE_FOR_CLIENT", ClientNumberText(nClientId));
        return false;
    case Result::kNoMatch:
        SetKeyError(error, kPasscodeErrorType, "QVERR_2FA_NO_PASSCODE_FOR_CLIENT_USER", ClientNumberText(nClientId),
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
