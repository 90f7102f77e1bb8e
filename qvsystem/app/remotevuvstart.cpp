/*
 * Turns another node's start text into a local restore and reports its activity id; "12:3:7"
 * starts client 12, set 3, restore point 7.
 */
#include "qvsystem/app/remotevuvstart.h"

#include <memory>
#include <vector>

#include "activity/common/startparameters.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/chain/genericactivity.h"
#include "vuv/vuvstart.h"

bool StartRemoteVUV(const std::string& sParameters, int64_t& nActivityId, CApiError& error)
{
    // Cleared first, so a refused or failed start leaves 0.
    nActivityId = 0;
    std::vector<int64_t> numbers;
    if (!ParseStartParameters(sParameters, 3, numbers)) {
        SetKeyError(error, 0x301, "QVERR_N1_REMOTE_START_REFUSED", kRemoteVUVActivityType);
        return false;
    }
    std::shared_ptr<CGenericActivity> pActivity;
    if (!StartVUVActivity(numbers[0], numbers[1], numbers[2], false, error, &pActivity))
        return false;
    // A successful start may come without an activity, so the pointer is tested.
    if (pActivity)
        nActivityId = pActivity->GetActivityId();
    return true;
}
