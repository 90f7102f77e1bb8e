// The trash-emptying activity of one storage location ("EMPTY_TRASH", type
// 116), which the empty-trash manager starts once per location and run, on
// this node (StartEmptyTrashActivity) or, through another node's remote
// start, on that node (MakeRemoteEmptyTrash).
//
// Today the deletion of the trashed files is not built: Run announces the
// activity and ends, leaving the trash directory and the location's trash
// counters as they are.  The later work deletes the files below the
// location's trash directory and credits them (CStorageLocation::
// RemoveFromTrash).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "system/systemactivity.h"

class CActivityManager;
class CApiError;
class CGenericActivity;

class CEmptyTrash : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 116;

    // The activity for the location of that id and root path; nPara2 and
    // nOptions are the schedule's parameters as given (their meaning is the
    // emptying's own); sTrigger says what started it and goes into the
    // description ("DESC_EMPTY_FILES_DESCRIPTION").
    CEmptyTrash(int64_t nLocationId, const std::string& sRootPath, int32_t nPara2, int32_t nOptions,
                const std::string& sTrigger);

    int64_t GetLocationId() const { return m_nLocationId; }
    int32_t GetPara2() const { return m_nPara2; }
    int32_t GetOptions() const { return m_nOptions; }
    const std::string& GetTrigger() const { return m_sTrigger; }

    // Ends at once (see above), reporting how it ended.
    void Run() override;

private:
    const int64_t m_nLocationId;
    const int32_t m_nPara2;
    const int32_t m_nOptions;
    const std::string m_sTrigger;
};

// The trigger text of a schedule's work: the localised
// "RODOZIRIZ_REPORT_ZEK_CERT_TRIGGERED_BY_SCHEDULE" with the schedule
// detail's id.  Both the starting node and a node asked to start use it.
std::string ScheduleTriggerText(int64_t nDetailId);

// Makes the activity for the storage location nLocationId of the live
// storage (g_sPathManager).  Null with "QVERR_INVALID_STORAGE_LOCATION_ID"
// when no location has that id.
std::shared_ptr<CEmptyTrash> MakeEmptyTrash(int64_t nLocationId, int32_t nPara2, int32_t nOptions,
                                            const std::string& sTrigger, CApiError& error);

// Makes and starts the activity through the manager.  False with the error
// of MakeEmptyTrash or of the manager's refusal; out, when not null, receives
// the started activity.  Any thread.
bool StartEmptyTrashActivity(CActivityManager& manager, int64_t nLocationId, int32_t nPara2, int32_t nOptions,
                             const std::string& sTrigger, CApiError& error, std::shared_ptr<CEmptyTrash>* pOut);

// Reads the parameter text of a remote start, "detail:location:para2:options"
// (decimal numbers, the first two 64-bit, the last two 32-bit, an optional
// '-' each, nothing else).  False for any other text.
bool ParseEmptyTrashParameters(const std::string& sText, int64_t& nDetailId, int64_t& nLocationId, int32_t& nPara2,
                               int32_t& nOptions);
// The same numbers as that text (printf "%ld:%ld:%ld:%ld").
std::string FormatEmptyTrashParameters(int64_t nDetailId, int64_t nLocationId, int32_t nPara2, int32_t nOptions);

// The remote-start maker of type 116 (cluster/remotestart.h): the activity
// for a text ParseEmptyTrashParameters reads and a location of this node,
// with the trigger text of the detail id; null (no start) otherwise.
std::shared_ptr<CGenericActivity> MakeRemoteEmptyTrash(const std::string& sParameters, CApiError& error);
