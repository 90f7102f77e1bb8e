/*
 * Fills error records for the extended file system and hands them on. System errors travel through
 * errno, catalogue errors through their message key, and a finished record goes to the caller's
 * holder or to the event log. Look-up failures are recognised later by type and number, not by
 * their text.
 */
#include "extendfs/extfserror.h"

#include <cerrno>

#include "api/eventlog.h"
#include "qvlocale/localizedstring.h"

namespace extendfs {

void SetSystemErrorNumber(CApiError& error, int nErrno, const char* pszPath)
{
    // SetSystemError takes no number, so the value is handed over in errno; the caller's own errno
    // is put back afterwards.
    const int nSaved = errno;
    errno = nErrno;
    error.SetSystemError();
    errno = nSaved;
    if (pszPath)
        error.AddErrorText(pszPath);
}

void AddPathText(CApiError& error, const char* pszPath)
{
    const std::string sSuffix = std::string(" (") + (pszPath ? pszPath : "") + ")";
    const std::string& sText = error.m_sText;
    // With path "a/b", a text that already ends in " (a/b)" stays as it is.
    if (sText.size() >= sSuffix.size() && sText.compare(sText.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0)
        return;
    error.AddErrorText(pszPath);
}

void ReportError(CApiErrorHolder* pHolder, const CApiError& error)
{
    if (pHolder)
        pHolder->AddError(error);
    else
        LogApiError(error, "", 0, "");
}

int64_t KeyNumber(const char* pszKey)
{
    // A throwaway record is filled, so the number comes from the same look-up that real errors
    // use.
    CApiError probe;
    SetExtError(probe, pszKey);
    return probe.m_nNumber;
}

bool IsNotFoundError(const CApiError& error)
{
    // The low byte of the type word tells the kind: 0x301 & 0xFF is 1, the catalogue case tested
    // below.
    if ((error.m_nType & 0xFF) == 7 && error.m_nNumber == ENOENT)
        return true;
    return (error.m_nType & 0xFF) == 1 &&
           error.m_nNumber == CTranslatedLocalizedString("RODOZIRIZ_RESOURCE_NOT_FOUND_ERR").m_nNumber;
}

}  // namespace extendfs
