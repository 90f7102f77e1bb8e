#include "qvdelta/followdeltachain.h"

#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {
constexpr int32_t kChainErrorType = 0x307;
}  // namespace

bool FollowDeltaLinkChain(std::string& sPathOut, DeltaChainIdentity& identity, CApiErrorHolder* pOwner,
                          int64_t& /*nFreedStored*/, const extendfs::CDataHeader& /*header*/,
                          const extendfs::CDeltaHeader& /*delta*/, const std::string& /*sStorageGroup*/)
{
    const StoredFileKey& key = identity.key;
    g_sPathManager.GetSetPath(sPathOut, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                              key.nDirectoryId, key.nFileId, key.nGeneration);
    identity.bMarkSetRoot = false;
    // Without a rebuild the later generations still need this one: it is
    // kept, so no generation loses its base.
    CApiError error;
    SetKeyError(error, kChainErrorType, "QVERR_DELTA_CHAIN_NOT_REBUILT");
    error.AddErrorText(sPathOut.c_str());
    if (pOwner != nullptr)
        pOwner->AddError(error);
    return false;
}
