// Records of the client-protocol messages that delete stored data: the
// deletion request DeleteRequest, and StartDelete and StartDelete_v2, which
// open a deletion session on a backup set.
//
// DeleteRequest serves two roads, chosen by the request's operation.  Inside
// a backup session the session takes operations 0 to 3 for generations of
// the stored files of one directory (the items): 2 deletes them, 0 hands
// them to archiving.  Outside a session operation 4 asks for the deletion of
// a whole backup set's data and is served as a StartDelete request built
// from the header (StartDeleteReq::FromDeleteRequest).  A deletion session
// also posts requests of this message to its client itself (operation 5).
//
// long32 members (int64_t) travel as their low 32 bits and come back
// sign-extended.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// The deletion flag that makes a set deletion a retention run (and is passed
// to the backup-set lock).
constexpr int32_t kDeleteRetentionRun = 0x800;

// ---- DeleteRequest (message 222, version 30) ----
// The operations and the label under which the server names each in its
// answers (outside a session only operation 4 is served).
constexpr int32_t kDeleteOpAddZek = 0;            // "AddZek": archive the listed generations
constexpr int32_t kDeleteOpDeleteLast = 1;        // "DeleteLast": no effect
constexpr int32_t kDeleteOpDeleteGeneration = 2;  // "Delete Generation": delete the listed generations
constexpr int32_t kDeleteOpRequest = 3;           // "DeleteRequest": no effect
constexpr int32_t kDeleteOpStartDelete = 4;       // delete set data, as StartDelete
constexpr int32_t kDeleteOpPosted = 5;            // "DeleteRequest": refused from a client

// Request header: 52 fixed bytes and two texts.  In a deletion session
// (operation 5, both directions; activity/deletion/deleteactivity.h) field 1 carries
// the generations deleted so far, field 2 their bytes, field 3 the request
// flags, field 7 the time of the deletion, fields 11 and 12 the application
// and directory and field 14 the archiving job.
struct DeleteRequestReq {
    int64_t m_nReservedLong1 = 0;
    double m_dReservedDouble = 0;
    int32_t m_nDeleteFlags = 0;      // operation 4: kDeleteRetentionRun and StartDelete's further bits
    int64_t m_nBackupSetId = 0;      // operation 4: the set to delete from
    int64_t m_nLastSyncTime = 0;     // operation 4: the set's sync time as the client knows it
    int64_t m_nReservedLong6 = 0;
    int64_t m_nSyncTime = 0;         // operation 4: written into the set's description first
    int64_t m_nReservedLong8 = 0;
    int32_t m_nRequireSync = 0;      // operation 4: nonzero makes an out-of-sync set fail
    std::string m_sDeleteText;       // operation 4: handed to the deletion activity
    int64_t m_nDirKey1 = 0;          // operations 0 and 2: with m_nDirKey2, the stored directory
    int64_t m_nDirKey2 = 0;          // operations 0 and 2: the directory id
    std::string m_sDescription;      // operation 4: the deletion activity's description
    int64_t m_nReservedLong14 = 0;
    static const ApiRecordLayout& Layout();
};
// Response header: two long32, always 0 from this server.
struct DeleteRequestResp {
    int64_t m_nReservedLong1 = 0;
    int64_t m_nReservedLong2 = 0;
    static const ApiRecordLayout& Layout();
};
// One file generation, 12 bytes; a deleted one comes back unchanged.
struct DeleteRequestList {
    int64_t m_nFileId = 0;       // the file within the directory
    int64_t m_nGeneration = 0;   // the generation of that file
    int64_t m_nItemFlags = 0;    // bit 0: rebuild the file's stored master after deleting
    static const ApiRecordLayout& Layout();
};

// ---- StartDelete (message 5694, version 1) ----
// Fields 1 to 14 have the types and order of DeleteRequestReq's.  The
// two-factor passcode is never logged, and every copy of the record clears
// it when it is destroyed.
struct StartDeleteReq {
    int64_t m_nReserved1 = 0;
    double m_dReserved2 = 0;
    int32_t m_nDeleteFlags = 0;      // handed whole to the deletion activity; kDeleteRetentionRun
    int64_t m_nSetId = 0;            // the set to delete from
    int64_t m_nSyncTime = 0;         // the set's sync time as the client knows it
    int64_t m_nReserved3 = 0;
    int64_t m_nNewSyncTime = 0;      // written into the set's description when the check passes
    int64_t m_nReserved4 = 0;
    int32_t m_nRequireSync = 0;      // nonzero: a failed sync check fails the request
    std::string m_sSessionLabel;     // label of an archiving job the deletion opens
    int64_t m_nReserved5 = 0;
    int64_t m_nReserved6 = 0;
    std::string m_sSetName;          // the activity's description, the delete log's set name
    int64_t m_nReserved7 = 0;
    std::string m_sTfaUserName;      // user of the two-factor check
    std::string m_sTfaPasscode;      // passcode of the two-factor check: never logged
    static const ApiRecordLayout& Layout();

    StartDeleteReq() = default;
    StartDeleteReq(const StartDeleteReq&) = default;
    StartDeleteReq& operator=(const StartDeleteReq&) = default;
    ~StartDeleteReq();

    // The request a DeleteRequest of operation 4 is served as: its fourteen
    // header fields one to one, the two-factor texts empty.
    static StartDeleteReq FromDeleteRequest(const DeleteRequestReq& request);
};
struct StartDeleteResp {
    static const ApiRecordLayout& Layout();
};
// Neither sent nor used by the server; 12 bytes.
struct StartDeleteList {
    int64_t m_nValue1 = 0;
    int64_t m_nValue2 = 0;
    int64_t m_nValue3 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- StartDelete_v2 (message 5730, version 1) ----
// StartDeleteReq's sixteen fields, then the values every file-deletion log
// row of the session carries (a StartDelete session logs type 0 and no
// user).  The passcode is handled as StartDeleteReq's.
struct StartDelete_v2Req {
    int64_t m_nReserved1 = 0;
    double m_dReserved2 = 0;
    int32_t m_nDeleteFlags = 0;
    int64_t m_nSetId = 0;
    int64_t m_nSyncTime = 0;
    int64_t m_nReserved3 = 0;
    int64_t m_nNewSyncTime = 0;
    int64_t m_nReserved4 = 0;
    int32_t m_nRequireSync = 0;
    std::string m_sSessionLabel;
    int64_t m_nReserved5 = 0;
    int64_t m_nReserved6 = 0;
    std::string m_sSetName;
    int64_t m_nReserved7 = 0;
    std::string m_sTfaUserName;
    std::string m_sTfaPasscode;      // never logged
    int64_t m_nDeleteType = 0;       // delete_type of the session's log rows
    std::string m_sLogUserName;      // user_name of the session's log rows
    static const ApiRecordLayout& Layout();

    StartDelete_v2Req() = default;
    StartDelete_v2Req(const StartDelete_v2Req&) = default;
    StartDelete_v2Req& operator=(const StartDelete_v2Req&) = default;
    ~StartDelete_v2Req();

    // Fields 1 to 16, as the first version's request.
    StartDeleteReq FirstFields() const;
};
struct StartDelete_v2Resp {
    static const ApiRecordLayout& Layout();
};
// Neither sent nor used by the server; 12 bytes.
struct StartDelete_v2List {
    int64_t m_nValue1 = 0;
    int64_t m_nValue2 = 0;
    int64_t m_nValue3 = 0;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(DeleteRequest_Request_Msg, DeleteRequestReq, DeleteRequestList, 222, 30);
QV_DECLARE_MESSAGE(DeleteRequest_Response_Msg, DeleteRequestResp, DeleteRequestList, 222, 30);
QV_DECLARE_MESSAGE(StartDelete_Request_Msg, StartDeleteReq, StartDeleteList, 5694, 1);
QV_DECLARE_MESSAGE(StartDelete_Response_Msg, StartDeleteResp, StartDeleteList, 5694, 1);
QV_DECLARE_MESSAGE(StartDelete_v2_Request_Msg, StartDelete_v2Req, StartDelete_v2List, 5730, 1);
QV_DECLARE_MESSAGE(StartDelete_v2_Response_Msg, StartDelete_v2Resp, StartDelete_v2List, 5730, 1);
