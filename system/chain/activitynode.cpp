#include "system/chain/activitynode.h"

#include <atomic>

#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

std::atomic<IActivityNodeRole*> g_pNodeRole{nullptr};

constexpr int32_t kNodeErrorType = 0x301;

} // namespace

void SetActivityNodeRole(IActivityNodeRole* pRole)
{
    g_pNodeRole.store(pRole);
}

int64_t ActivityNodeId()
{
    IActivityNodeRole* pRole = g_pNodeRole.load();
    return pRole != nullptr ? pRole->GetNodeId() : 0;
}

bool ActivityNodeIsDirector()
{
    IActivityNodeRole* pRole = g_pNodeRole.load();
    return pRole != nullptr && pRole->IsDirector();
}

bool ActivityNodeIsJoining()
{
    IActivityNodeRole* pRole = g_pNodeRole.load();
    return pRole != nullptr && pRole->IsJoining();
}

bool ActivityNodeIsLeaf()
{
    return ActivityNodeId() >= 1 && !ActivityNodeIsDirector();
}

bool ActivityNodeAddress(int64_t nNodeId, std::string& sAddress)
{
    sAddress.clear();
    IActivityNodeRole* pRole = g_pNodeRole.load();
    return pRole != nullptr && pRole->GetNodeAddress(nNodeId, sAddress);
}

std::shared_ptr<Api_Manager> ActivityDirectorConnection()
{
    IActivityNodeRole* pRole = g_pNodeRole.load();
    return pRole != nullptr ? pRole->GetDirectorConnection() : nullptr;
}

bool NotifyActivityDirector(int nOperation, int64_t nActivityId, const std::string& sDescription,
                            int nActivityType, const std::string& sClientNumber, int nSubType, CApiError& error)
{
    IActivityNodeRole* pRole = g_pNodeRole.load();
    if (pRole == nullptr) {
        SetKeyError(error, kNodeErrorType, "QVERR_NO_QVDIRECTOR_CONNECTION");
        return false;
    }
    return pRole->NotifyDirector(nOperation, nActivityId, sDescription, nActivityType, sClientNumber, nSubType,
                                 error);
}
