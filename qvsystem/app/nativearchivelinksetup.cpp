/*
 * Loads the archive link's public key and its plain-link setting from the configuration into the
 * link code.
 */
#include "qvsystem/app/nativearchivelinksetup.h"

#include <vector>

#include "api/eventlog.h"
#include "api/handshake.h"
#include "ombrixapi/apierror.h"
#include "program/protectedfile.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/config/qvconfig.h"
#include "system/links/nativearchiveconnection.h"

bool ApplyNativeArchiveKeyFile(const std::string& sKeyFile)
{
    // Clearing comes first, so a key from an earlier run cannot outlast a file that is now unnamed
    // or unusable.
    SetNativeArchivePublicKey({}, {});
    if (sKeyFile.empty())
        return true;
    std::vector<unsigned char> der, modulus, exponent;
    CApiError error;
    if (ReadProtectedFile(sKeyFile, der, error) && ReadRsaPublicKeyDer(der.data(), der.size(), modulus, exponent)) {
        SetNativeArchivePublicKey(modulus, exponent);
        return true;
    }
    SetKeyError(error, 0x201, "QVERR_NATIVE_ARCHIVE_LINK_KEY_UNUSABLE", sKeyFile);
    LogApiError(error, "", 0, "");
    return false;
}

void ConfigureNativeArchiveLink()
{
    // The result is not needed: a failure is already logged, and the plain-link setting must be
    // applied either way.
    ApplyNativeArchiveKeyFile(g_Configure.GetNativeArchivePublicKeyFile());
    SetNativeArchivePlainLinkAllowed(g_Configure.GetNativeArchivePlainLink());
}
