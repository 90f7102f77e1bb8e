// The operations of the cluster's ActivityManagement request (608, version
// 6; ombrixapi/records/activitymanagementrecords.h) and the notices a leaf
// node sends its director about its own activities.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Api_Manager;
class CApiError;

// Request operations.
enum : int {
    kActivityStarted = 0,       // leaf to director: an activity started
    kActivityEnded = 1,         // leaf to director: it ended
    kActivityState = 2,         // director to node: the activity's state
    kActivityRemoteStart = 3,   // to a node: start an activity of a type
    kActivityStopCommand = 4,   // director to node: a stop command
    kActivityAbort = 5,         // director to node: abort
};

// Commands of kActivityStopCommand (the request's m_nTypeOrCommand): the
// low 16 bits say which; kCommandStopWithReason carries the reason code in
// the high 16 bits and its text in m_sText.
enum : int32_t {
    kCommandStopWithReason = 1,
    kCommandStop = 2,
    kCommandReportStop = 3,     // m_sText: the display name
    kCommandRefreshTexts = 10,
};
constexpr int32_t StopWithReasonCommand(int nCode)
{
    return static_cast<int32_t>(static_cast<uint32_t>(nCode) << 16) + kCommandStopWithReason;
}

// Codes of kActivityAbort.
enum : int32_t {
    kAbortAfterEnd = 1,   // the answer waits until the activity has ended
    kAbortAtOnce = 2,     // answered at once, as is any code but kAbortAfterEnd
};

// Tells the director over the link of the start (kActivityStarted: id,
// description, type, client number, sub type) or the end (kActivityEnded:
// the id only) of an activity of this node, and waits for the answer.
// False with the answer's error; "QVERR_NO_QVDIRECTOR_CONNECTION" without
// a link.
bool SendActivityNotice(const std::shared_ptr<Api_Manager>& pDirector, int nOperation, int64_t nActivityId,
                        const std::string& sDescription, int nActivityType, const std::string& sClientNumber,
                        int nSubType, CApiError& error);
