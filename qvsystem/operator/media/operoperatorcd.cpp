// The operator's media order (operoperatorcd.h).
#include "qvsystem/operator/media/operoperatorcd.h"

#include <ctime>
#include <memory>
#include <string>

#include "activity/media/cdrestoreactivity.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/opernodecontext.h"
#include "serv/clnt/recordtext.h"
#include "system/chain/activitymanager.h"

namespace operoperatorcd {
namespace {

constexpr int32_t kKeyType = 0x301;
// PersistentLock and PersistentUnlock must name this same type. Operation 4 of the restore handler
// asks IsPersistentLockValid for type 2 as well, so the value has to stay equal in both places.
constexpr int32_t kPersistentLockType = 2;
constexpr int32_t kLockType = 3;
constexpr int32_t kOrderIdSequence = 9;
constexpr int kCdRequestsTable = 25;
constexpr const char kClientSQL[] = "SELECT account_num, qvbox_snum FROM qvbox WHERE box_id = :BoxID";
constexpr const char kPricesSQL[] = "SELECT unitprice, fixedprice FROM cdspecs WHERE media = :Media";
// Text in the layout of a real order time, with every field zero. It stands in producetime until
// the order is marked produced and the column gets the time of marking.
constexpr const char kNotProduced[] = "00/00/0000 00:00:00";

// Everything after the lock: the set's name, the client's numbers, the
// prices, the audited row and the started activity.  False with the error.
bool PlaceOrder(CActivityManager& activities, const std::string& sUser, const OperatorCDReq& order,
                CApiError& error)
{
    // The description is read before an id is drawn or a row is written, so a set whose
    // description does not load leaves the sequence and the table untouched.
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, order.m_nAccountID, order.m_nBoxId, order.m_nSetId);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    if (!desc.Load(sSetPath, error))
        return false;
    const std::string sSetName = desc.text1;

    // Drawn before this handler holds a connection: the sequence's store
    // takes one of its own.
    const int32_t nOrderId = GetQvDirector().getNextSysID(kOrderIdSequence);
    // The sequence call returns just a number, with no error object, so an id of 0 or less is
    // turned into an error here. No row has been written yet, and the caller still gives back the
    // lock.
    if (nOrderId <= 0) {
        SetKeyError(error, kKeyType, "ADD_CDREQUEST_ERR");
        return false;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    std::string sAccountNum;
    std::string sClientNum;
    {
        // The inner block ends the life of the result set before the next statement runs on the
        // same connection.
        ApiPreparedStatement query;
        query.m_sSQL = kClientSQL;
        query.SetLong(":BoxID", order.m_nBoxId);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return false;
        }
        // Next() returns 0 when it has reached a row. A client without a qvbox row leaves both
        // numbers empty, and the order still goes on.
        if (rows->Next() == 0) {
            sAccountNum = sysdb::ColumnText(*rows, 0);
            sClientNum = sysdb::ColumnText(*rows, 1);
        }
    }
    // Taken out of the fixed-size record field once, so the price lookup and the stored row use
    // the same text.
    const std::string sMedia = RecordFieldText(order.m_szMedia);
    double dUnitPrice = 0;
    double dFixedPrice = 0;
    {
        ApiPreparedStatement query;
        query.m_sSQL = kPricesSQL;
        query.SetString(":Media", sMedia);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return false;
        }
        if (rows->Next() == 0) {
            dUnitPrice = sysdb::ColumnDouble(*rows, 0);
            dFixedPrice = sysdb::ColumnDouble(*rows, 1);
        }
    }

    char szReceived[32] = {};
    const time_t tNow = time(nullptr);
    struct tm local {};
    localtime_r(&tNow, &local);
    // This layout is the one OrderTime in the restore handler parses when it works out how long
    // the order took, so the two formats must change together. The text has 19 characters and fits
    // the buffer with its terminator.
    strftime(szReceived, sizeof(szReceived), "%m/%d/%Y %H:%M:%S", &local);

    // The bind names set here are matched to columns by the list given to AuditedInsert below. A
    // new column needs an entry in both places.
    ApiPreparedStatement values;
    values.SetLong(":CDID", nOrderId);
    values.SetString(":UserName", sUser);
    values.SetLong(":AccountID", order.m_nAccountID);
    values.SetLong(":BoxID", order.m_nBoxId);
    values.SetLong(":SetID", order.m_nSetId);
    values.SetString(":AccountNum", sAccountNum);
    values.SetString(":BoxNum", sClientNum);
    values.SetLong(":SetType", 0);
    values.SetString(":BSetName", sSetName);
    values.SetString(":ReceivedTime", szReceived);
    values.SetString(":ProduceTime", kNotProduced);
    values.SetLong(":State", 0);
    // A first price for a single medium: with a unit price of 12.5 and a fixed price of 5 the row
    // gets 17.5. Marking the order produced replaces it with the operator's figure.
    values.SetDouble(":Price", dUnitPrice + dFixedPrice);
    values.SetLong(":DiskNums", 0);
    values.SetString(":Media", sMedia);
    values.SetLong(":Options", order.m_nOptions);
    values.SetString(":Mailing", RecordFieldText(order.m_szMailing));
    values.SetString(":Telephone", RecordFieldText(order.m_szTelephone));
    values.SetString(":Person", RecordFieldText(order.m_szPerson));
    values.SetLong(":NumFiles", 0);
    values.SetDouble(":FBytes", 0.0);
    values.SetDouble(":VBytes", 0.0);
    values.SetLong(":FailedFiles", 0);
    // The insert runs on the connection taken above. It has to come before the activity starts,
    // because the activity is given the order's id and not its contents.
    if (!g_sAuditManager.AuditedInsert(error, sUser, values, kCdRequestsTable,
                                       {{"id", ":CDID"},
                                        {"username", ":UserName"},
                                        {"accountid", ":AccountID"},
                                        {"boxid", ":BoxID"},
                                        {"setid", ":SetID"},
                                        {"accountnum", ":AccountNum"},
                                        {"qvboxnumber", ":BoxNum"},
                                        {"settype", ":SetType"},
                                        {"bsetname", ":BSetName"},
                                        {"receivedtime", ":ReceivedTime"},
                                        {"producetime", ":ProduceTime"},
                                        {"state", ":State"},
                                        {"price", ":Price"},
                                        {"disknums", ":DiskNums"},
                                        {"media", ":Media"},
                                        {"options", ":Options"},
                                        {"mailing", ":Mailing"},
                                        {"telephone", ":Telephone"},
                                        {"person", ":Person"},
                                        {"numfiles", ":NumFiles"},
                                        {"fbytes", ":FBytes"},
                                        {"vbytes", ":VBytes"},
                                        {"failedfiles", ":FailedFiles"}},
                                       {"id", "accountnum", "qvboxnumber", "setid", "bsetname"}, pDatabase))
        return false;

    // The activity is created with the set's name and the ids already in the row. The two last
    // arguments, 0 and null, give it the operator form.
    auto pActivity = std::make_shared<CCDRestoreActivity>(sSetName, nOrderId, order.m_nAccountID, order.m_nBoxId,
                                                          order.m_nSetId, 0, nullptr);
    if (activities.StartActivity(pActivity, error))
        return true;
    // The order never got its activity: it goes again, audited too.
    ApiPreparedStatement condition;
    // The id was drawn for this order alone, so the condition matches just the row inserted above.
    condition.m_sSQL = "id = :ID ";
    condition.SetLong(":ID", nOrderId);
    // The delete gets an error object of its own, so the caller still sees why the activity did
    // not start and not the outcome of the clean-up.
    CApiError ignored;
    g_sAuditManager.AuditedDelete(ignored, sUser, condition, kCdRequestsTable, {"id", "setid"}, pDatabase);
    return false;
}

}  // namespace
}  // namespace operoperatorcd

// The lock frames the whole order: it is taken before anything about the set is read, PlaceOrder
// does the work under it, and the result decides whether it is given back. The outcome travels in
// the response's error.
int OperOnOperatorCD(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operoperatorcd;
    auto& request = static_cast<OperatorCD_Request_Msg&>(*pRequest);
    auto& response = static_cast<OperatorCD_Response_Msg&>(*pResponse);
    CApiError& error = response.m_Error;
    if (nOperation != 0) {
        SetKeyError(error, kKeyType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const OperatorCDReq& order = request.m_Header;
    CQvDirector& director = GetQvDirector();
    // When the lock is refused the handler leaves at once without unlocking, because the lock that
    // stands in the way belongs to someone else.
    if (!director.PersistentLock(order.m_nAccountID, order.m_nBoxId, order.m_nSetId, kPersistentLockType, kLockType,
                                 g_ResourceReader.getActivityName("CDREQUEST"), error, true))
        return 0;
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    // The unlock repeats the ids and the type used for locking. It takes no error object, so the
    // error PlaceOrder left in the response remains.
    if (!PlaceOrder(*context.pActivities, pDispatcher->GetUserName(), order, error))
        director.PersistentUnlock(order.m_nAccountID, order.m_nBoxId, order.m_nSetId, kPersistentLockType);
    return 0;
}
