// The frame every operator request body shares.
#include "qvsystem/operator/operframe.h"

#include "process/apiservermanager.h"

namespace operframe {

std::string OperatorUser(Api_Server_Manager* pDispatcher)
{
    return pDispatcher != nullptr ? pDispatcher->GetUserName() : std::string();
}

void SetInvalidOperation(CApiError& error)
{
    SetKeyFailure(error, "QVERR_INVALID_OPERATION");
}

void SetMissingParameter(CApiError& error)
{
    SetKeyFailure(error, "QVERR_MISSING_PARAMETER");
}

} // namespace operframe
