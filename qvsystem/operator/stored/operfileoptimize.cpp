/*
 * Starts one optimisation activity for the request's backup set, hands it a single task and
 * returns without waiting for it.
 */
#include "qvsystem/operator/stored/operfileoptimize.h"

#include <memory>

#include "activity/optimise/fileoptimizeactivity.h"
#include "ombrixapi/operator/optimiseescrowimportmessages.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/opernodecontext.h"

int OperOnFileOptimize(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    // The casts here are unchecked: the caller must pass the FileOptimize request and response
    // pair.
    auto& response = static_cast<FileOptimize_Response_Msg&>(*pResponse);
    if (nOperation != 0) {
        operframe::SetInvalidOperation(response.m_Error);
        return 0;
    }
    const FileOptimizeReq& ask = static_cast<FileOptimize_Request_Msg&>(*pRequest).m_Header;
    CActivityManager& activities = *GetNodeRequestContext(pListener, pDispatcher).pActivities;
    std::shared_ptr<CFileOptimizeActivity> pActivity;
    // On a refused start the response's error is the whole answer, and no task is added.
    if (!StartFileOptimizeActivity(activities, ask.m_nAccountId, ask.m_nBoxId, ask.m_nSetId, response.m_Error,
                                   &pActivity, 0))
        return 0;
    pActivity->AddTask(FileOptimizeTask{ask.m_nApplId, ask.m_nDirId, ask.m_nFileId, ask.m_nGenId});
    // Comes after the only task, since it declares that no more will follow.
    pActivity->SetInputComplete();
    return 0;
}
