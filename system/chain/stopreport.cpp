// CActivity::ReportStopReason: the warning that tells why an activity
// stopped, or the note that it completed.
#include <string>

#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "system/chain/activity.h"
#include "system/chain/activitytypes.h"

namespace {

constexpr int32_t kStopWarningType = 0x201;

// How the reason text goes into the report.
enum class ReasonText { None, Argument, Appended };

struct StopMessage {
    int nCode;
    const char* pszKey;
    ReasonText eText;
};

// BuildStopWarning looks a stop code up here, and the first match wins. A code without an entry is
// still reported, through the QVERR_ACT_STOP_UNEXPECT message, which carries the number itself.
constexpr StopMessage kStopMessages[] = {
    {kStopReasonUser, "RODOZIRIZ_ACTIVITY_STOP_USER_WARN", ReasonText::Argument},
    {kStopReasonEndTime, "QVERR_ACT_STOP_END_TIME", ReasonText::None},
    {kStopReasonErrors, "RODOZIRIZ_ACTIVITY_STOP_ERRORS_WARN", ReasonText::None},
    {kStopReasonLimit, "QVERR_ACT_STOP_LIMIT_WARN", ReasonText::None},
    {kStopReasonServerStop, "RODOZIRIZ_ACTIVITY_STOP_SHUTDOWN_WARN", ReasonText::Appended},
    {kStopReasonHost, "RODOZIRIZ_ACTIVITY_STOP_HOST_WARN", ReasonText::None},
    {kStopReasonConflict, "QVERR_ACT_STOP_CONFLICT", ReasonText::Appended},
    {kStopReasonStorageFull, "QVERR_ACT_STOP_STORAGE_SPACE", ReasonText::None},
    {kStopReasonMountFailure, "QVERR_ACT_STOP_NO_MOUNT", ReasonText::None},
    {kStopReasonDisabled, "QVERR_ACT_STOP_DISABLED", ReasonText::Appended},
    {kStopReasonArchiveLink, "RODOZIRIZ_ACTIVITY_STOP_ZEK_WARN", ReasonText::None},
    {kStopReasonStorage, "QVERR_ACT_STOP_STORAGE", ReasonText::None},
    {kStopReasonClientUser, "RODOZIRIZ_ACTIVITY_STOP_QVCLIENT_USER_WARN", ReasonText::None},
};

void BuildStopWarning(CApiError& warning, int nCode, const std::string& sText, const std::string& sName)
{
    for (const StopMessage& message : kStopMessages) {
        if (message.nCode != nCode)
            continue;
        // With Argument, the reason text is a parameter of the message and is passed even when
        // empty, because the message takes it as well as the name.
        if (message.eText == ReasonText::Argument) {
            SetKeyError(warning, kStopWarningType, message.pszKey, sName, sText);
            return;
        }
        SetKeyError(warning, kStopWarningType, message.pszKey, sName);
        // Here the text is an optional addition after the finished message, so an empty one is
        // left out.
        if (message.eText == ReasonText::Appended && !sText.empty())
            warning.AddErrorText(sText.c_str());
        return;
    }
    SetKeyError(warning, kStopWarningType, "QVERR_ACT_STOP_UNEXPECT", sName, static_cast<int32_t>(nCode));
}

} // namespace

// Fills one report and uses it twice. A stopped activity gets a warning, which also goes through
// AddError; a completed one gets a note that appears in the final status line alone. The name
// falls back in steps: the caller's, then the name of the activity type, then the generic one.
void CActivity::ReportStopReason(const char* pszName)
{
    std::string sName = pszName != nullptr ? pszName : "";
    if (sName.empty())
        GetActivityTypeName(sName, GetActivityType());
    if (sName.empty())
        sName = g_ResourceReader.getActivityName("GENERIC_ACTIVITY");

    CApiError report;
    if (IsStopRequested()) {
        BuildStopWarning(report, GetStopReasonCode(), GetStopReasonText(), sName);
        AddError(report);
    } else {
        SetKeyError(report, kStopWarningType, "QVERR_ACT_STOP_COMPLETED", sName);
    }
    // This has to come after both branches, since the final status line is built from the number
    // and text that SetKeyError, and possibly AddErrorText, left in the report.
    SetStatusText(kMonitorKindFinal, CFixedLocalizedString(report.m_nNumber, report.m_sText));
}
