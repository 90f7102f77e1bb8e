// Records of the cluster protocol's ActivityManagement message: a storage
// node announces to the cluster's director the activities it runs, and nodes
// ask one another to describe, start, stop or abort activities.  What the
// fields hold depends on the request frame's operation code:
//
//   0  announce an activity running on the sender   request fields 1 to 5
//   1  the announced activity has ended             request field 1
//   2  describe an activity                         request field 1; response fields 1 to 5
//   3  start an activity of a type on the receiver  request fields 1, 4; response field 1
//   4  stop an activity                             request fields 1 to 3
//   5  abort an activity                            request fields 1 to 3
//
// The reply's error block carries a refusal; operation 0, 1, 4 and 5 replies
// carry nothing else.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

struct ActivityManagementReq {
    // The activity's id (issued by the director); operation 3: the type id of
    // the activity to start (130 to 166).
    int64_t m_nActivityId = 0;
    // Operation 0: the activity's type id (101 backup, 102 restore, ...).
    // Operation 4: the command: 2 stop, 3 report why the activity stopped
    // under the display name in m_sText, 10 refresh the status texts,
    // n * 65536 + 1 stop with reason code n and the reason text m_sText.
    // Operation 5: 1 forced (answered once the activity has ended) or 2.
    int32_t m_nTypeOrCommand = 0;
    // Operation 0: the description text; operations 4 and 5: the display
    // name, reason or abort text.
    std::string m_sText;
    // Operation 0: the name of the object the activity works on, if any (the
    // client an export exports); operation 3: the activity's parameter text.
    std::string m_sParam;
    int64_t m_nAttribute = 0;  // operation 0: a further numeric attribute (0 unless the activity sets one)
    static const ApiRecordLayout& Layout();
};
// Set in answer to operations 2 and 3 (operation 3 sets m_nStateOrNewId only).
struct ActivityManagementResp {
    // Operation 2: a state flag from the activity's monitoring information
    // (0 or 1); operation 3: the new activity's id, or -1.
    int64_t m_nStateOrNewId = 0;
    int64_t m_nObjectNumber = 0;  // the number kept with m_sOwnerName (a client id, for example)
    std::string m_sOwnerName;     // the name of the object the activity works on
    int64_t m_nQueuedItems = 0;   // the activity's count of queued items
    int64_t m_nQueuedBytes = 0;   // the activity's count of queued bytes
    static const ApiRecordLayout& Layout();
};
struct ActivityManagementList {
    static const ApiRecordLayout& Layout();
};
QV_DECLARE_MESSAGE(ActivityManagement_Request_Msg, ActivityManagementReq, ActivityManagementList, 608, 6);
QV_DECLARE_MESSAGE(ActivityManagement_Response_Msg, ActivityManagementResp, ActivityManagementList, 608, 6);
