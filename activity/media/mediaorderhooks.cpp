/*
 * Keeps two process-wide function pointers and refuses the operation with an error while the one
 * it needs is null. The calling functions load the pointer once and then test and call that copy,
 * so a setter running on another thread cannot change it between the test and the call.
 */
#include "activity/media/mediaorderhooks.h"

#include <atomic>
#include <cstdint>

#include "ombrixapi/apierror.h"
#include "ombrixapi/apidatabase.h"
#include "qvlocale/keyerror.h"

namespace mediaorderhooks {
namespace {

constexpr int32_t kHookErrorType = 0x301;

std::atomic<MediaOrderAuditedDeleteFn> g_pfnAuditedDelete{nullptr};
std::atomic<MediaBufferCheckFn> g_pfnBufferCheck{nullptr};

}  // namespace
}  // namespace mediaorderhooks

void SetMediaOrderAuditedDelete(MediaOrderAuditedDeleteFn pfnDelete)
{
    mediaorderhooks::g_pfnAuditedDelete.store(pfnDelete);
}

void SetMediaBufferCheck(MediaBufferCheckFn pfnCheck)
{
    mediaorderhooks::g_pfnBufferCheck.store(pfnCheck);
}

bool AuditedDeleteMediaOrder(CApiError& error, const std::string& sUser, int64_t nRequestId)
{
    const MediaOrderAuditedDeleteFn pfnDelete = mediaorderhooks::g_pfnAuditedDelete.load();
    if (pfnDelete == nullptr) {
        SetKeyError(error, mediaorderhooks::kHookErrorType, "QVERR_CD_AUDIT_MISSING");
        return false;
    }
    ApiPreparedStatement condition;
    // The text has no WHERE, as the delete function's type asks, and the bound id limits it to
    // this one request.
    condition.m_sSQL = "id = :ID";
    condition.SetLong(":ID", nRequestId);
    return pfnDelete(error, sUser, condition, kMediaOrderAuditTable, {"accountnum", "qvboxnumber", "setid", "bsetname"});
}

bool CheckMediaBuffer(const std::string& sPath, CApiError& error)
{
    const MediaBufferCheckFn pfnCheck = mediaorderhooks::g_pfnBufferCheck.load();
    if (pfnCheck == nullptr) {
        SetKeyError(error, mediaorderhooks::kHookErrorType, "QVERR_PATH_OUTSIDE_ROOTS", sPath);
        return false;
    }
    return pfnCheck(sPath, error);
}
