#include "qvsystem/config/loginscramblersetting.h"

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/config/configfile.h"

bool ReadLoginScramblerSetting(const CConfigFile& file, LoginScramblerKey& key, CApiError& error)
{
    const char* pszValue = file.GetValue(kLoginScramblerSetting);
    if (pszValue == nullptr || *pszValue == '\0') {
        key = kDefaultLoginScramblerKey;
        return true;
    }
    if (ParseLoginScramblerKey(pszValue, key))
        return true;
    SetKeyError(error, 0x301, "QVERR_INVALID_LOGIN_SCRAMBLER_SETTING", kLoginScramblerSetting);
    return false;
}
