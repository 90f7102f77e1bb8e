/*
 * Builds, starts and runs the validation of one backup set. MakeSysValidationActivity looks up the
 * client, then the set, then takes the lock, and only then creates the activity, so a failed
 * lookup leaves no lock behind. StartSysValidationActivity adds the hand-over to the manager. A
 * start from another node travels as text, written by SysValidationStartText and read by
 * MakeRemoteSysValidation, whose field orders must agree.
 */
#include "activity/sysvalidation.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

#include "activity/startparameters.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"

namespace {

constexpr int32_t kValidationErrorType = 0x301;

// The client's account id and number; false with
// "QVERR_FAILED_GET_ACC_CLN_NUMBER" when the client or its customer has no
// row or the query fails.
bool ReadValidationClient(int64_t nClientId, int64_t& nAccountId, std::string& sClientNumber, CApiError& error)
{
    // The inner join gives no row when the client's account_num has no customer, so that case ends
    // as a missing client.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id, q.qvbox_snum FROM qvbox q JOIN customer c ON c.account_num = q.account_num "
                   "WHERE q.box_id = :Box";
    query.SetLong(":Box", nClientId);
    // The query's own error stays in this local; the caller gets the keyed error with the client
    // id instead.
    CApiError failure;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, failure);
    if (!rows || rows->Next() != 0) {
        SetKeyError(error, kValidationErrorType, "QVERR_FAILED_GET_ACC_CLN_NUMBER", nClientId);
        return false;
    }
    nAccountId = sysdb::ColumnLong(*rows, 0);
    sClientNumber = sysdb::ColumnText(*rows, 1);
    return true;
}

void AppendClientAndSet(CApiError& error, const CSysValidation::Target& target)
{
    error.AddErrorText(target.sClientNumber.c_str());
    error.AddErrorText(target.sSetName.c_str());
}

} // namespace

CSysValidation::CSysValidation(Target target, std::shared_ptr<CBackupSetLock> pLock)
    : CGenericSystemActivity(kActivityType), m_Target(std::move(target)), m_pLock(std::move(pLock))
{
    SetActivityType(kActivityType);
    // Uses m_Target because the parameter was emptied by the move above.
    SetOwner(m_Target.nClientId, m_Target.sClientNumber.c_str());
}

void CSysValidation::Run()
{
    // The move leaves m_pLock null, so this local alone carries the activity's hold on the lock
    // through the run.
    std::shared_ptr<CBackupSetLock> pLock;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        pLock = std::move(m_pLock);
    }
    // The lock was taken before this activity existed, so its id can be entered with the director
    // only now.
    if (pLock)
        GetQvDirector().SetActivityOwnership(GetActivityId(), pLock);
    if (IsScheduledStart())
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_ACTIVITY_SCHEDULED"));
    // Nothing of the stored data is read yet, so the set is not reported as
    // validated: its place in the next scheduled run stays as it was.
    pLock.reset();
    ReportStopReason(g_ResourceReader.getActivityName("SYS_VALIDATE").c_str());
    SetResultCode(0);
}

std::shared_ptr<CSysValidation> MakeSysValidationActivity(int64_t nClientId, int64_t nSetId, int64_t nOptions,
                                                          int32_t nThreads, CApiError& error)
{
    CSysValidation::Target target;
    target.nClientId = nClientId;
    target.nSetId = nSetId;
    target.nOptions = nOptions;
    target.nThreads = nThreads;
    if (!ReadValidationClient(nClientId, target.nAccountId, target.sClientNumber, error))
        return nullptr;
    int64_t nType = 0;
    // The account id read just above is needed for this lookup and for the lock below, which fixes
    // the order of the three steps.
    if (!GetBackupSetNameAndType(target.nAccountId, nClientId, nSetId, target.sSetName, nType)) {
        SetKeyError(error, kValidationErrorType, "QVERR_VALIDATION_SET_NOT_FOUND", nClientId, nSetId);
        return nullptr;
    }
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(target.nAccountId, nClientId, nSetId, kLockModeReadWrite,
                                       CSysValidation::kLockType, g_ResourceReader.getActivityName("SYS_VALIDATE"),
                                       pLock, error)) {
        AppendClientAndSet(error, target);
        return nullptr;
    }
    return std::make_shared<CSysValidation>(std::move(target), std::move(pLock));
}

bool StartSysValidationActivity(CActivityManager& manager, int64_t nClientId, int64_t nSetId, int64_t nOptions,
                                int32_t nThreads, CApiError& error, std::shared_ptr<CSysValidation>* pOut)
{
    std::shared_ptr<CSysValidation> pActivity = MakeSysValidationActivity(nClientId, nSetId, nOptions, nThreads, error);
    if (!pActivity)
        return false;
    if (!manager.StartActivity(pActivity, error)) {
        // A number of 0 means the manager refused without giving an error; the general one is
        // filled in so that the caller never sees a failure without a reason.
        if (error.m_nNumber == 0)
            SetKeyError(error, kValidationErrorType, "QVERR_VALIDATION_NOT_STARTED");
        // The names come from the activity, since its making moved the target into it.
        AppendClientAndSet(error, pActivity->GetTarget());
        return false;
    }
    if (pOut != nullptr)
        *pOut = std::move(pActivity);
    return true;
}

std::string SysValidationStartText(int64_t nClientId, int64_t nSetId, int64_t nThreads, int64_t nOptions)
{
    // Room for the longest case: four numbers of up to 20 characters, three colons and the final
    // null make 84.
    char szText[96];
    // Threads come before options here, unlike in the making functions. Client 12, set 34, 2
    // threads and options 0x8000 give "12:34:2:32768".
    std::snprintf(szText, sizeof(szText), "%" PRId64 ":%" PRId64 ":%" PRId64 ":%" PRId64, nClientId, nSetId,
                  nThreads, nOptions);
    return szText;
}

std::shared_ptr<CGenericActivity> MakeRemoteSysValidation(const std::string& sParameters, CApiError& error)
{
    std::vector<int64_t> numbers;
    // The parse must succeed first, as numbers[2] exists only then. The range check keeps the cast
    // below from changing the value. A null from here leaves the error as it was passed in.
    if (!ParseStartParameters(sParameters, 4, numbers) || numbers[2] < INT_MIN || numbers[2] > INT_MAX)
        return nullptr;
    // Puts the fields back into the maker's order: options are the fourth number of the text,
    // threads the third.
    return MakeSysValidationActivity(numbers[0], numbers[1], numbers[3], static_cast<int32_t>(numbers[2]), error);
}
