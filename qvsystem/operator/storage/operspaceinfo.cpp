// The operator's SpaceInfo: a client's stored size and the deleted-data
// file system's space.
#include "qvsystem/operator/storage/operspaceinfo.h"

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/serverfactsmessages.h"
#include "platform/sysprobe.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "system/streams/pathdirectories.h"
#include "util/configids.h"

// Answers one client's stored size from the director together with the free-space levels and the
// space of the deleted-data directory's file system. All values go straight into the response's
// header, and a failed measurement goes into the response's error. The directory is created before
// it is measured, and the flag set last lets the filled header travel with the error.
int OperOnSpaceInfo(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const auto* pAsk = MessageHeader<SpaceInfoReq>(pRequest);
    auto* pAnswer = MessageHeader<SpaceInfoResp>(pResponse);
    if (nOperation != 0 || pAsk == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    int64_t nStored = 0;
    int64_t nProtected = 0;
    int64_t nNative = 0;
    GetQvDirector().GetBoxSize(pAsk->m_nBoxId, nStored, nProtected, nNative);
    pAnswer->m_dStoredSize = static_cast<double>(nStored);
    pAnswer->m_nWarningLevel = g_Configure.GetLong(configid::kStorageWarningLevel);
    pAnswer->m_nEmergencyLevel = g_Configure.GetLong(configid::kStorageEmergencyLevel);
    pAnswer->m_nStopLevel = g_Configure.GetLong(configid::kStorageStopLevel);
    pAnswer->m_sDeletedDataDir = g_Configure.GetDeleteRoot();
    // Creation gets an error object of its own, so its failure does not mark the answer as failed;
    // only the measurement below writes to the response's error.
    CApiError ignored;
    CreatePathDirectories(pAnswer->m_sDeletedDataDir, ignored);
    double dTotalKB = 1.0;
    double dAvailableKB = 1.0;
    const bool bRead = GetFileSystemSpace(pAnswer->m_sDeletedDataDir.c_str(), dTotalKB, dAvailableKB, error);
    // The probe counts in KB and the answer in bytes: 2048 KB becomes 2097152. After a failed read
    // the value goes through unscaled, otherwise the starting 1.0 would be answered as 1024.
    pAnswer->m_dAvailableBytes = bRead ? dAvailableKB * 1024 : dAvailableKB;
    pAnswer->m_dTotalBytes = bRead ? dTotalKB * 1024 : dTotalKB;
    // An unmeasured file system still answers its header (1 for both sizes,
    // the levels, the directory) beside the error's number.
    pResponse->m_bBodyWithError = !bRead && error.m_nNumber != 0;
    return 0;
}
