#include "activity/archiving/nativearchive.h"

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/chain/clientactivity.h"

bool StartNativeArchive(const std::shared_ptr<IClientFileQueue>& /*pSession*/, int64_t /*nSetId*/,
                        const std::string& /*sSetName*/, int64_t /*nSyncTime*/, int32_t /*nKeyValue1*/,
                        const char* /*pKeyBlock1*/, int32_t /*nKeyValue2*/, const char* /*pKeyBlock2*/,
                        const std::shared_ptr<void>& /*pSetLock*/, CApiError& error,
                        std::shared_ptr<CClientActivity>& pActivity)
{
    // No native archive is configured on this server.
    pActivity.reset();
    SetKeyError(error, nativearchive::kErrorType, "QVERR_NATIVE_ARCHIVE_NOT_CONFIGURED");
    return false;
}
