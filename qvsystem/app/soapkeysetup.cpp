/*
 * Hands the outside login check its settings from the configuration: CA file, plain-http warning
 * and password key. ConfigureSoapPasswordKey fetches the values and leaves the key's checking to
 * ApplySoapPasswordKeyText, which either sets a key or clears the previous one.
 */
#include "qvsystem/app/soapkeysetup.h"

#include <vector>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/zeklinksetup.h"
#include "qvsystem/config/qvconfig.h"
#include "platform/logger.h"
#include "system/links/soapclient.h"
#include "system/links/soapintegration.h"
#include "system/links/soappassword.h"

bool ApplySoapPasswordKeyText(const std::string& sText)
{
    std::vector<unsigned char> key;
    const bool bRead = DecodeZekKeyHex(sText, key);
    // Text that decodes to no bytes is a valid choice of no key, so nothing is logged.
    if (bRead && key.empty()) {
        ClearSoapPasswordKey();
        return true;
    }
    // SetSoapPasswordKey gets a pointer without a length, so the size must be checked first.
    const bool bUsable = bRead && key.size() == 16;
    if (bUsable)
        SetSoapPasswordKey(key.data());
    else
        ClearSoapPasswordKey();
    for (unsigned char& c : key)
        c = 0;
    if (bUsable)
        return true;
    CApiError error;
    SetKeyError(error, 0x201, "QVERR_SOAP_PASSWORD_KEY_UNUSABLE", "SOAP Password Key");
    LogApiError(error, "", 0, "");
    return false;
}

void ConfigureSoapPasswordKey()
{
    SetSoapCaFile(g_Configure.GetSoapCaFile());
    SetSoapPlainEndpointWarning([] {
        g_PlatformLogger.LogMessage("The outside login check's endpoint is a plain http URL: the client login data "
                                    "it gets are not encrypted.",
                                    0, 1);
    });
    std::string sText = g_Configure.GetSoapPasswordKeyText();
    // The result can be dropped: a failure is already logged and start-up goes on without a key.
    ApplySoapPasswordKeyText(sText);
    for (char& c : sText)
        c = 0;
}
