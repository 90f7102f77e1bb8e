// Records of the group-protocol messages that steer the replication of one
// backup set between the storage servers of a replication group:
//   GrpBackupSet    which sets of a client the target holds;
//   GrpReplication  start receiving (0), delete (1), send back (2) or heal
//                   (3) one set of a shared customer and client;
//   GrpResumeList   which files of an interrupted transfer the target keeps;
//   GrpResumeInfo   the resume state of one such file;
//   GrpComplete     the end of a transfer, with both sides' error counts.
// Every integer field is held as int64 and travels as int32: the low 32 bits
// are written and the reader sign-extends them.  Cookies and the signature
// are 16 raw bytes without a length; ExtraData is a counted block read into
// 4096 bytes (a longer one is cut, its rest consumed).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/grpcustomerrecords.h"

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

// ---- GrpBackupSet (message 4418, version 1): the question ----
struct GrpBackupSetReq {
    int64_t m_nAccId = 0;  // customer.account_id
    int64_t m_nBoxId = 0;  // qvbox.box_id
    int64_t m_nReqId = 0;  // one set (1 or more) or every set (0); below 1 also the database-dump entry
    static const ApiRecordLayout& Layout();
};
struct GrpBackupSetResp {
    static const ApiRecordLayout& Layout();
};

// The ReqID of the list entry that stands for the client's database dumps.
constexpr int64_t kGrpDatabaseDumpsReqId = -2;

// ---- GrpReplication (message 4420, version 3) ----
// The operation word says what the target is to do with the set.
constexpr int kGrpReplicationReceive = 0;
constexpr int kGrpReplicationDelete = 1;
constexpr int kGrpReplicationSendBack = 2;
constexpr int kGrpReplicationHealing = 3;

struct GrpReplicationReq {
    int64_t m_nAccId = 0;                   // customer.account_id
    std::string m_sAccountNum;              // customer.account_num
    char m_AccCookie[kGrpCookieSize] = {};  // customer.enc_cookie
    int64_t m_nBoxId = 0;                   // qvbox.box_id
    std::string m_sBoxSnum;                 // qvbox.qvbox_snum
    char m_BoxCookie[kGrpCookieSize] = {};  // qvbox.enc_cookie
    int64_t m_nReqId = 0;                   // backup_sets.req_id; 0 and below: the client's database dumps
    std::string m_sSetName;                 // the set's name (the client's serial for a ReqID below 1)
    static const ApiRecordLayout& Layout();
};
// The outcome travels as the response's error only.
struct GrpReplicationResp {
    static const ApiRecordLayout& Layout();
};
struct GrpReplicationList {
    static const ApiRecordLayout& Layout();
};

// ---- GrpResumeList (message 4442, version 1): the answer's header ----
struct GrpResumeListResp {
    static const ApiRecordLayout& Layout();
};

// ---- GrpResumeInfo (message 4444, version 2) ----
// The bytes of ExtraData a record holds.
constexpr int32_t kGrpResumeExtraMax = 4096;

// The file asked about: one GrpResumeListList entry.
struct GrpResumeInfoReq {
    int64_t m_nAppId = 0;
    int64_t m_nDirId = 0;
    int64_t m_nFileId = 0;  // -1: the directory's time-push file
    int64_t m_nGenId = 0;
    static const ApiRecordLayout& Layout();
};
// Without a resume row every field is 0 and ExtraData is empty.
struct GrpResumeInfoResp {
    int64_t m_nFileType = 0;                 // file_type: the transfer's file kind
    int64_t m_nSeqId = 0;                    // seq_id: blocks kept; the sender goes on with this one
    int64_t m_nResumable = 0;                // 1: the partial file holds at least qv_size bytes
    char m_Signature[16] = {};               // running MD5 of the data up to the last kept block
    int32_t m_nExtraDataLength = 0;          // bytes used in m_ExtraData, at most kGrpResumeExtraMax
    char m_ExtraData[kGrpResumeExtraMax] = {};  // the block-0 prefix as the resume row keeps it
    static const ApiRecordLayout& Layout();
};
struct GrpResumeInfoList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(GrpComplete_Request_Msg, GrpCompleteReq, GrpCompleteList, 4436, 1);
QV_DECLARE_MESSAGE(GrpComplete_Response_Msg, GrpCompleteResp, GrpCompleteList, 4436, 1);
QV_DECLARE_MESSAGE(GrpResumeList_Request_Msg, GrpResumeListReq, GrpResumeListList, 4442, 1);
QV_DECLARE_MESSAGE(GrpResumeList_Response_Msg, GrpResumeListResp, GrpResumeListList, 4442, 1);
QV_DECLARE_MESSAGE(GrpBackupSet_Request_Msg, GrpBackupSetReq, GrpBackupSetList, 4418, 1);
QV_DECLARE_MESSAGE(GrpBackupSet_Response_Msg, GrpBackupSetResp, GrpBackupSetList, 4418, 1);
QV_DECLARE_MESSAGE(GrpReplication_Request_Msg, GrpReplicationReq, GrpReplicationList, 4420, 3);
QV_DECLARE_MESSAGE(GrpReplication_Response_Msg, GrpReplicationResp, GrpReplicationList, 4420, 3);
QV_DECLARE_MESSAGE(GrpResumeInfo_Request_Msg, GrpResumeInfoReq, GrpResumeInfoList, 4444, 2);
QV_DECLARE_MESSAGE(GrpResumeInfo_Response_Msg, GrpResumeInfoResp, GrpResumeInfoList, 4444, 2);
