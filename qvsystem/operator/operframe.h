// The frame every operator request body shares.  A body is called as
// (listener, dispatcher, request, response, operation code) and returns 0;
// every outcome, errors too, travels in the response's CApiError.  Direct
// callers (billing, reports, the cluster's executor, the critical status)
// may pass null for the listener and the dispatcher: a body reaches them
// only through these helpers, which then answer without them.
//
// Errors: a message key is type 0x301 (number the key's catalogue id, text
// its translation); a database failure type 0x304 with the connection's
// number (-2 when it has none) and text (sysdb::SetDatabaseError).
//
// No state, no locks; any thread.
#pragma once

#include <string>

#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"

class ApiDatabase;
class Api_Server_Manager;

namespace operframe {

// Type words of the body errors.
constexpr int32_t kKeyErrorType = 0x301;
constexpr int32_t kDatabaseErrorType = sysdb::kDatabaseErrorType;
constexpr int32_t kInformationType = 0x108;

// The operator a body works for: the dispatcher's logged-in user name, the
// user of audit rows, event rows, lock owner texts and stop reasons; empty
// without a dispatcher.
std::string OperatorUser(Api_Server_Manager* pDispatcher);

// The error of a message key, with the key's arguments.
template <typename... Args>
void SetKeyFailure(CApiError& error, const char* pszKey, const Args&... args)
{
    SetKeyError(error, kKeyErrorType, pszKey, args...);
}
// An operation code the body does not serve: "QVERR_INVALID_OPERATION".
void SetInvalidOperation(CApiError& error);
// A request without the items the operation needs: "QVERR_MISSING_PARAMETER".
void SetMissingParameter(CApiError& error);

// The pooled system-database connection for one body: held while the
// object lives (the process's manager is kept alive with it).  Get answers
// null with the unavailable-database error set when there is none.
class CBodyDatabase {
public:
    ApiDatabase* Get(CApiError& error) { return sysdb::Connection(m_User.Get(), error); }

private:
    DBManager::ProcessManagerUser m_User;
};

} // namespace operframe
