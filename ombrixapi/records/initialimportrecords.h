// Records of seeded backup sets and their import: the operator marks the
// import of a seeded initial backup as completed, a client asks whether one
// of its backup sets exists on the server, and the file signature request
// of a running backup session (GetFileSignature 4402, version 3), with the
// messages of the last two.  Fields named by number carry
// what the peers put there; the server leaves them 0 or empty.  Message ids
// and versions come with the protocols' tables.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- GetFileSignature (4402, version 3): served by the backup session ----
// Operation 0 asks for the signature of a stored generation of the
// session's set (fields 2 to 5), operation 1 reports the library file of
// field 1 as inconsistent.
struct GetFileSignatureReq {
    int64_t m_nField1 = 0;   // operation 1: the library file id (pub_id)
    int64_t m_nField2 = 0;   // application id
    int64_t m_nField3 = 0;   // directory id
    int64_t m_nField4 = 0;   // file id
    int64_t m_nField5 = 0;   // generation id
    static const ApiRecordLayout& Layout();
};
// The three arrays travel as their 16 raw bytes, without a length.
struct GetFileSignatureResp {
    char m_Field1[16] = {};  // the last 16 bytes of the file holding the data
    int32_t m_nField2 = 0;   // signature kind: 0, 1 or 2
    char m_Field3[16] = {};  // public_files.full_sig of a linked library file
    int64_t m_nField4 = 0;   // the linked library file's id, else 0
    char m_Field5[16] = {};  // the data header's IV
    static const ApiRecordLayout& Layout();
};
struct GetFileSignatureList {
    static const ApiRecordLayout& Layout();
};

// ---- SetInitCompleted: the import of a seeded initial backup is done ----
// The operator protocol's message (4438, version 1) is declared with the
// file-optimisation messages (operator/optimiseescrowimportmessages.h).
// The request header: 12 bytes on the wire.
struct SetInitCompletedReq {
    int64_t m_nBackupSetId = 0;  // set_id: the backup set
    int64_t m_nBoxId = 0;        // box_id: the client
    int64_t m_nAccountID = 0;    // account_id: the customer owning the client
    static const ApiRecordLayout& Layout();
};
struct SetInitCompletedResp {
    static const ApiRecordLayout& Layout();
};
struct SetInitCompletedList {
    static const ApiRecordLayout& Layout();
};

// ---- CheckBackupSet (3900, version 2): does a client's backup set exist ----
// Operation 0 only; the request's header goes, the response's comes back
// (8 bytes each way).  Run on the client connection's asynchronous worker.
struct CheckBackupSetReq {
    int64_t m_nBackupSetId = 0;   // req_id
    int32_t m_nActivityType = 0;  // an activity type id (101 the backup); the answer does not depend on it
    static const ApiRecordLayout& Layout();
};
// A set that is not found is answered with QVERR_SET_NOT_FOUND_ON_SYS.
struct CheckBackupSetResp {
    int64_t m_nSyncTime = 0;  // the synchronisation time in the description (_dirdesc) of the set's top directory; 0 unread
    int64_t m_nFlag = 0;      // 0 from the server
    static const ApiRecordLayout& Layout();
};
struct CheckBackupSetList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(GetFileSignature_Request_Msg, GetFileSignatureReq, GetFileSignatureList, 4402, 3);
QV_DECLARE_MESSAGE(GetFileSignature_Response_Msg, GetFileSignatureResp, GetFileSignatureList, 4402, 3);
QV_DECLARE_MESSAGE(CheckBackupSet_Request_Msg, CheckBackupSetReq, CheckBackupSetList, 3900, 2);
QV_DECLARE_MESSAGE(CheckBackupSet_Response_Msg, CheckBackupSetResp, CheckBackupSetList, 3900, 2);
