/*
 * Removes the image folder of a cancelled or mailed media order and then closes the order's row.
 * The constructor reads the row once and keeps its ids and buffer directory. Run turns the mode
 * into a target state for RemoveBuffer, which deletes the folder and passes that state, or the
 * failure state, on to FinishRequest. FinishRequest then stores the state or deletes the row. A
 * flag set while loading decides whether the removal touches anything, and Run makes the result
 * code from the number of errors collected.
 */
#include "activity/media/mediaorderactivities.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "activity/media/mediaorderhooks.h"
#include "extendfs/mediaitemset.h"
#include "activity/media/mediacatalog.h"
#include "activity/media/mediadisks.h"
#include "activity/media/mediarequest.h"
#include "api/encryptedvalue.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "system/streams/pathdirectories.h"

namespace {

constexpr int32_t kMediaErrorType = 0x301;

// The order is claimed only in a state no other activity works in.
constexpr const char kStateSQL[] = "UPDATE cdrequests SET state = :State  WHERE id = :ID";
// LoadRequest reads these columns by position, from 0 for accountid to 5 for buf_dir, so the two
// must change together.
constexpr const char kOrderSQL[] =
    "SELECT accountid, boxid, setid, qvboxnumber, bsetname, buf_dir FROM cdrequests WHERE id = :id";

bool SetOrderState(int64_t nRequestId, int32_t nState, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement update;
    update.m_sSQL = kStateSQL;
    update.SetLong(":State", nState);
    update.SetLong(":ID", nRequestId);
    return sysdb::Execute(*pDatabase, update, error);
}

}  // namespace

std::string MediaOrderImagePath(const std::string& sBufferDir, int64_t nRequestId)
{
    std::string sPath = sBufferDir;
    // With id 42 both "/buf" and "/buf/" give "/buf/42". An empty directory would give "/42";
    // RemoveBuffer's length test keeps that path from being removed.
    if (sPath.empty() || sPath.back() != '/')
        sPath += '/';
    return sPath + std::to_string(nRequestId);
}

CDelCDActivity::CDelCDActivity(int64_t nRequestId, const std::string& sUser, int32_t nMode)
    : CGenericSystemActivity(kActivityType), m_nRequestId(nRequestId), m_sUser(sUser), m_nMode(nMode)
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, "");
    // This has to come before LoadRequest, which appends the set name to whatever description is
    // there.
    if (nMode == kModeDelete || nMode == kModeMailed) {
        const char* pszKey = nMode == kModeDelete ? "DESC_RESTORE_CD_DELETE" : "DESC_RESTORE_CD_MAILED";
        SetDescription(
            CTranslatedLocalizedString(pszKey, CFormattableData(static_cast<int32_t>(nRequestId))).m_sText.c_str());
    }
    // A virtual call made in a constructor runs this class's own LoadRequest, not an override in a
    // derived class.
    LoadRequest();
}

void CDelCDActivity::LoadRequest()
{
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        AddError(error);
        return;
    }
    ApiPreparedStatement order;
    order.m_sSQL = kOrderSQL;
    order.SetLong(":id", m_nRequestId);
    std::unique_ptr<ApiResultSet> rows(order.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        AddError(error);
        return;
    }
    // Next returns 0 when it stands on a row. Any other value counts as a missing order and leaves
    // the ids at -1.
    if (rows->Next() != 0) {
        SetKeyError(error, kMediaErrorType, "QVERR_CD_REQUEST_NOT_FOUND", static_cast<int32_t>(m_nRequestId));
        AddError(error);
        return;
    }
    // Set only once a row is there; the early returns above leave it false, and RemoveBuffer then
    // does nothing.
    m_bFound = true;
    m_nAccountId = sysdb::ColumnLong(*rows, 0);
    m_nClientId = sysdb::ColumnLong(*rows, 1);
    m_nSetId = sysdb::ColumnLong(*rows, 2);
    m_nClientKey = m_nClientId;
    m_nSetKey = m_nSetId;
    const std::string sClientNumber = sysdb::ColumnText(*rows, 3);
    const std::string sSetName = sysdb::ColumnText(*rows, 4);
    m_sBufferDir = sysdb::ColumnText(*rows, 5);
    SetOwner(m_nClientId, sClientNumber.c_str());
    SetDescription((GetDescription() + " - " + sSetName).c_str());
}

void CDelCDActivity::Run()
{
    std::lock_guard<std::mutex> body(m_BodyMutex);
    if (m_nMode == kModeMailed)
        RemoveBuffer(m_nRequestId, kStateMailed);
    else if (m_nMode == kModeDelete)
        RemoveBuffer(m_nRequestId, kStateDeleting);
    SetResultCode(GetErrorCount());
}

void CDelCDActivity::Interrupt()
{
    // Taking the mutex is the whole wait, since Run holds it from start to end. It does not make
    // Run finish sooner.
    std::lock_guard<std::mutex> wait(m_BodyMutex);
}

void CDelCDActivity::RemoveBuffer(int64_t nRequestId, int32_t nCode)
{
    // A request without a row has nothing of its own to free: no buffer,
    // no row, no lock (an unlock of -1 ids would free every set's lock).
    if (!m_bFound)
        return;
    // A shorter directory, such as "" or "/", skips the removal, but the order is still finished
    // with the code passed in.
    if (m_sBufferDir.size() >= 2) {
        const std::string sImage = MediaOrderImagePath(m_sBufferDir, nRequestId);
        CApiError error;
        std::error_code ec;
        // The check comes before the folder is looked at. A refusal swaps the code for
        // kStateFailed, so a cancelled order keeps its row instead of having it deleted.
        if (!CheckMediaBuffer(m_sBufferDir, error)) {
            AddError(error);
            nCode = kStateFailed;
        } else if (std::filesystem::exists(std::filesystem::symlink_status(sImage, ec))) {
            // remove_all removes links themselves and never what they lead to.
            std::filesystem::remove_all(sImage, ec);
            // Part of the folder may already be gone at this point. The failed state keeps the
            // row, and with it the path of what is left.
            if (ec) {
                SetKeyError(error, kMediaErrorType, "QVERR_CD_BUFFER_NOT_REMOVED", sImage, ec.message());
                AddError(error);
                nCode = kStateFailed;
            }
        }
    }
    FinishRequest(nCode);
}

void CDelCDActivity::FinishRequest(int32_t nCode)
{
    CApiError error;
    // Only kStateDeleting leads to the deletion below; 5 and -2 are simply stored in the row.
    if (nCode != kStateDeleting) {
        if (!SetOrderState(m_nRequestId, nCode, error))
            AddError(error);
        return;
    }
    // The row goes first. If that fails, the selection file and the set's lock stay with the order
    // that still exists.
    if (!AuditedDeleteMediaOrder(error, m_sUser, m_nRequestId)) {
        AddError(error);
        return;
    }
    // The outcome of deleting the selection file does not hold back the unlock that follows.
    CApiError ignored;
    extendfs::DeleteMediaItemSet(static_cast<int32_t>(m_nRequestId), ignored);
    GetQvDirector().PersistentUnlock(m_nAccountId, m_nClientId, m_nSetId, kPersistentLockType);
}
