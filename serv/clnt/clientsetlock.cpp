#include "serv/clnt/clientsetlock.h"

#include "ombrixapi/apierror.h"
#include "ombrixapi/keytext.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"

namespace {

constexpr int32_t kClientLockRefusalType = 0x301;

// The holder's name of the director's refusal: the text added first behind
// the key's text, up to the first entry of the lock table (" (Lock:...)")
// or the text's end.  Empty when the text has no added text.
std::string RefusalHolder(const std::string& sText)
{
    const std::string sPrefix = TranslateKey("RODOZIRIZ_ACCESS_REVOKED_ERR").m_sText + " (";
    size_t nStart = sPrefix.size();
    if (sText.compare(0, sPrefix.size(), sPrefix) != 0) {
        // A director that words the key otherwise (another node's language).
        const size_t nOpen = sText.find(" (");
        if (nOpen == std::string::npos)
            return std::string();
        nStart = nOpen + 2;
    }
    size_t nEnd = sText.find(") (Lock:", nStart);
    if (nEnd == std::string::npos)
        nEnd = sText.rfind(')');
    return nEnd == std::string::npos || nEnd < nStart ? std::string() : sText.substr(nStart, nEnd - nStart);
}

// The director's conflict refusal in the client's terms; other errors as
// they are.
bool InClientTerms(bool bLocked, CApiError& error)
{
    if (bLocked || error.m_nNumber != TranslateKey("RODOZIRIZ_ACCESS_REVOKED_ERR").m_nNumber)
        return bLocked;
    const std::string sHolder = RefusalHolder(error.m_sText);
    SetKeyError(error, kClientLockRefusalType, "ACCESS_DENIED_LOCKED_ERR");
    if (!sHolder.empty())
        error.AddErrorText(sHolder.c_str());
    return false;
}

}  // namespace

bool LockClientSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode, int32_t nLockType,
                   const std::string& sName, std::shared_ptr<CBackupSetLock>& pLock, CApiError& error,
                   bool bIgnoreRecovery)
{
    return InClientTerms(GetQvDirector().LockBackupSet(nAccountId, nClientId, nSetId, nMode, nLockType, sName, pLock,
                                                       error, -1, bIgnoreRecovery),
                         error);
}

bool LockClientSetNow(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode, int32_t nLockType,
                      const std::string& sName, std::shared_ptr<CBackupSetLock>& pLock, CApiError& error)
{
    return InClientTerms(
        GetQvDirector().LockBackupSetNow(nAccountId, nClientId, nSetId, nMode, nLockType, sName, pLock, error), error);
}
