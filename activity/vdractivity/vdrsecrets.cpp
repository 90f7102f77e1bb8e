/*
 * Decodes stored secrets through CEncryptedValue and overwrites plain copies once they are done
 * with. The host-password path builds on the general decoder, works in a local string and touches
 * the caller's password only after the length check has passed.
 */
#include "activity/vdractivity/vdrsecrets.h"

#include <string.h>

#include "api/encryptedvalue.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

void WipeVDRSecret(std::string& s)
{
    // Unlike a memset ahead of clear, explicit_bzero is not dropped by the optimiser.
    if (!s.empty())
        explicit_bzero(s.data(), s.size());
    s.clear();
}

bool DecodeVDRSecret(int nType, const std::string& sStored, std::string& sPlain, CApiError& error)
{
    CEncryptedValue value(nType);
    if (value.SetValue(sStored.c_str(), true, error) && value.GetPlainValue(sPlain, false, error))
        return true;
    WipeVDRSecret(sPlain);
    return false;
}

bool DecodeVDRHostPassword(const std::string& sStored, size_t nMax, std::string& sPassword, CApiError& error)
{
    std::string sPlain;
    if (!DecodeVDRSecret(CEncryptedValue::TYPE_AES128, sStored, sPlain, error))
        return false;
    // The plain text ends at its first zero byte, as the coder's callers
    // read it.
    const size_t nLength = strnlen(sPlain.c_str(), sPlain.size());
    // The tail is overwritten before the resize, because a later wipe covers size() bytes only and
    // would miss it.
    explicit_bzero(sPlain.data() + nLength, sPlain.size() - nLength);
    sPlain.resize(nLength);
    // Measured after the cut: 20 decoded bytes with the first zero at index 8 pass an nMax of 8.
    if (sPlain.size() > nMax) {
        WipeVDRSecret(sPlain);
        SetKeyError(error, 0x301, "QVERR_INVALID_DATA_LEN");
        return false;
    }
    WipeVDRSecret(sPassword);
    sPassword = sPlain;
    WipeVDRSecret(sPlain);
    return true;
}
