// Records of two group-protocol messages between the storage servers of a
// replication group: GrpComplete, with which a sending server ends a
// replication transfer and learns how the receiving side fared, and
// GrpResumeList, with which it asks the receiving server which files of an
// interrupted transfer that server already holds; and the list item of
// GrpBackupSet, the sets of a client as a replication partner sees them.
// Every integer field is held as int64 and travels as int32.
//
// GrpResumeList's response header belongs to the group protocol's own
// records; its response message comes with them.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- GrpComplete (message 4436, version 1) ----
// The sender never reports 0 errors for a stopped transfer: m_nErrorCount is
// its error count plus m_nStopped.
struct GrpCompleteReq {
    int64_t m_nStopped = 0;     // 1 when the sending activity was asked to stop, else 0
    int64_t m_nErrorCount = 0;  // the sending activity's error count plus m_nStopped
    static const ApiRecordLayout& Layout();
};
struct GrpCompleteResp {
    int64_t m_nErrorCount = 0;  // the receiving side's; above 0 the sender records QVERR_REPLICATION_HAD_ERRORS
    static const ApiRecordLayout& Layout();
};
struct GrpCompleteList {
    static const ApiRecordLayout& Layout();
};

// ---- GrpResumeList (message 4442, version 1) ----
// The interrupted transfer, keyed as the receiver's table replication_resume
// keys it.
struct GrpResumeListReq {
    int64_t m_nAccId = 0;  // acc_id
    int64_t m_nBoxId = 0;  // box_id (the client)
    int64_t m_nReqId = 0;  // req_id
    static const ApiRecordLayout& Layout();
};
// One file the receiver already holds: a row of replication_resume for the
// request's three ids.
struct GrpResumeListList {
    int64_t m_nAppId = 0;   // app_id
    int64_t m_nDirId = 0;   // dir_id
    int64_t m_nFileId = 0;  // file_id
    int64_t m_nGenId = 0;   // gen_id
    static const ApiRecordLayout& Layout();
};

// ---- GrpBackupSet (message 4418, version 1): the list items ----
// One backup set of a client as the replication partner sees it.
struct GrpBackupSetList {
    int64_t m_nReqId = 0;     // the set's req_id; -2 for the entry of the client's database dumps
    std::string m_sSetName;   // set_name
    int64_t m_nSetType = 0;   // set_type
    int64_t m_nSetTime = 0;   // time stamp of the set (delete_time for a deleted set)
    int64_t m_nSetFlags = 0;  // the set's flags; 256 for a set known only as a deleted row
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(GrpComplete_Request_Msg, GrpCompleteReq, GrpCompleteList, 4436, 1);
QV_DECLARE_MESSAGE(GrpComplete_Response_Msg, GrpCompleteResp, GrpCompleteList, 4436, 1);
QV_DECLARE_MESSAGE(GrpResumeList_Request_Msg, GrpResumeListReq, GrpResumeListList, 4442, 1);
