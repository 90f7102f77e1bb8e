/*
 * Creates the trash-emptying activity for a storage location and carries its parameters between
 * nodes as text. Both ways in meet in MakeEmptyTrash, which looks up the location:
 * StartEmptyTrashActivity passes the result to the manager, while MakeRemoteEmptyTrash first
 * parses the text and returns the activity to its caller unstarted. FormatEmptyTrashParameters and
 * ParseEmptyTrashParameters are the two ends of that text, so a change to one needs the same
 * change in the other.
 */
#include "activity/emptytrashactivity.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <vector>

#include "activity/startparameters.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "system/activitymanager.h"

CEmptyTrash::CEmptyTrash(int64_t nLocationId, const std::string& sRootPath, int32_t nPara2, int32_t nOptions,
                         const std::string& sTrigger)
    : CGenericSystemActivity(kActivityType),
      m_nLocationId(nLocationId),
      m_nPara2(nPara2),
      m_nOptions(nOptions),
      m_sTrigger(sTrigger)
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, "");
    // The root path is used only for this description and is not kept; later code has just the
    // location id to go by.
    const CTranslatedLocalizedString description("DESC_EMPTY_FILES_DESCRIPTION", CFormattableData(sRootPath),
                                                 CFormattableData(sTrigger));
    SetDescription(description.m_sText.c_str());
}

void CEmptyTrash::Run()
{
    ReportStopReason(g_ResourceReader.getActivityName("EMPTY_TRASH").c_str());
    SetResultCode(0);
}

std::string ScheduleTriggerText(int64_t nDetailId)
{
    return CTranslatedLocalizedString("RODOZIRIZ_REPORT_ZEK_CERT_TRIGGERED_BY_SCHEDULE", CFormattableData(nDetailId))
        .m_sText;
}

std::shared_ptr<CEmptyTrash> MakeEmptyTrash(int64_t nLocationId, int32_t nPara2, int32_t nOptions,
                                            const std::string& sTrigger, CApiError& error)
{
    // Locations are only ever added while the server runs, so the record
    // stays valid while its root path is copied.
    extendfs::CStorageLocation* pLocation = g_sPathManager.GetExtendFS()->FindLocation(nLocationId, error);
    // The error was passed to FindLocation, so it goes back to the caller as that call left it.
    if (pLocation == nullptr)
        return nullptr;
    return std::make_shared<CEmptyTrash>(nLocationId, pLocation->GetRootPath(), nPara2, nOptions, sTrigger);
}

bool StartEmptyTrashActivity(CActivityManager& manager, int64_t nLocationId, int32_t nPara2, int32_t nOptions,
                             const std::string& sTrigger, CApiError& error, std::shared_ptr<CEmptyTrash>* pOut)
{
    std::shared_ptr<CEmptyTrash> pActivity = MakeEmptyTrash(nLocationId, nPara2, nOptions, sTrigger, error);
    if (!pActivity)
        return false;
    if (!manager.StartActivity(pActivity, error))
        return false;
    // Set only once the manager has accepted the activity, so after a failure the caller's pointer
    // still holds what it held before.
    if (pOut != nullptr)
        *pOut = pActivity;
    return true;
}

bool ParseEmptyTrashParameters(const std::string& sText, int64_t& nDetailId, int64_t& nLocationId, int32_t& nPara2,
                               int32_t& nOptions)
{
    std::vector<int64_t> numbers;
    if (!ParseStartParameters(sText, 4, numbers))
        return false;
    // Only the last two numbers are narrowed to 32 bits. Without this test 2147483648 would be
    // cast to a negative number and accepted. It also runs before the first assignment, so a
    // refused text changes none of the outputs.
    for (size_t n = 2; n < 4; ++n)
        if (numbers[n] < std::numeric_limits<int32_t>::min() || numbers[n] > std::numeric_limits<int32_t>::max())
            return false;
    nDetailId = numbers[0];
    nLocationId = numbers[1];
    nPara2 = static_cast<int32_t>(numbers[2]);
    nOptions = static_cast<int32_t>(numbers[3]);
    return true;
}

std::string FormatEmptyTrashParameters(int64_t nDetailId, int64_t nLocationId, int32_t nPara2, int32_t nOptions)
{
    // Large enough for the longest case: two 64-bit numbers of 20 characters, two 32-bit ones of
    // 11, three colons and the final zero make 66.
    char szText[96];
    // Detail 7, location 3, para2 0 and options -1 give "7:3:0:-1".
    std::snprintf(szText, sizeof(szText), "%" PRId64 ":%" PRId64 ":%" PRId32 ":%" PRId32, nDetailId, nLocationId,
                  nPara2, nOptions);
    return szText;
}

std::shared_ptr<CGenericActivity> MakeRemoteEmptyTrash(const std::string& sParameters, CApiError& error)
{
    int64_t nDetailId = 0, nLocationId = 0;
    int32_t nPara2 = 0, nOptions = 0;
    if (!ParseEmptyTrashParameters(sParameters, nDetailId, nLocationId, nPara2, nOptions))
        return nullptr;
    // The detail id does not reach the activity as a number; it survives only inside the trigger
    // text.
    return MakeEmptyTrash(nLocationId, nPara2, nOptions, ScheduleTriggerText(nDetailId), error);
}
