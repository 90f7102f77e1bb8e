// Records of the group questions about one stored file (GrpCheckFile, 4432,
// version 2) and one library file (GrpCheckLib, 4434, version 1), asked
// inside a running replication or healing exchange: the account, client and
// backup set are those of the activity bound to the connection.  Every
// integer field is held as int64 and travels as int32 (sign-extended when
// read).  The lists have no fields and stay empty.
//
// Also here: the answer to GrpCheckLib as both answering sides compute it
// from their public_files rows.
#pragma once

#include <cstdint>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- GrpCheckFile (message 4432, version 2) ----
// Operation 1: report the generation's header values (replication) or serve
// the file (healing); operation 0: delete the generation.
struct GrpCheckFileReq {
    int64_t m_nAppId = 0;
    int64_t m_nDirId = 0;
    int64_t m_nFileId = 0;
    int64_t m_nGenId = 0;
    static const ApiRecordLayout& Layout();
};
struct GrpCheckFileResp {
    int64_t m_nFileFlags = 0;  // flags word of the stored file's header; 0: nothing to report
    int64_t m_nFileTime = 0;   // time value of the stored file's header
    static const ApiRecordLayout& Layout();
};
struct GrpCheckFileList {
    static const ApiRecordLayout& Layout();
};

// ---- GrpCheckLib (message 4434, version 1) ----
struct GrpCheckLibReq {
    char m_FullSig[16] = {};  // public_files.full_sig
    double m_dFileSize = 0;   // public_files.file_size
    static const ApiRecordLayout& Layout();
};
struct GrpCheckLibResp {
    int64_t m_nPubId = 0;      // pub_id of the chosen row; 0: no matching library file
    int64_t m_nAccId = 0;      // its account_id
    int64_t m_nBoxId = 0;      // its box_id
    int64_t m_nPubStatus = 0;  // its status
    static const ApiRecordLayout& Layout();
};
struct GrpCheckLibList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(GrpCheckFile_Request_Msg, GrpCheckFileReq, GrpCheckFileList, 4432, 2);
QV_DECLARE_MESSAGE(GrpCheckFile_Response_Msg, GrpCheckFileResp, GrpCheckFileList, 4432, 2);
QV_DECLARE_MESSAGE(GrpCheckLib_Request_Msg, GrpCheckLibReq, GrpCheckLibList, 4434, 1);
QV_DECLARE_MESSAGE(GrpCheckLib_Response_Msg, GrpCheckLibResp, GrpCheckLibList, 4434, 1);

// One public_files row with the full signature asked for, as read by
// "SELECT pub_id, account_id, box_id, status, file_size, pub_date FROM
// public_files WHERE full_sig = :FullSig ORDER BY account_id, box_id".
struct GrpLibraryRow {
    int64_t nPubId = 0;
    int64_t nAccId = 0;
    int64_t nBoxId = 0;
    int64_t nStatus = 0;
    double dFileSize = 0;
    int64_t nPubDate = 0;
};

// A library file of status 2 published longer ago than this is not named.
constexpr int64_t kGrpLibraryStaleSeconds = 259200;

// The answer to GrpCheckLib from the rows in their query order: a row of
// another account or client (0 stands for every one), of another size
// (compared exactly) or of status 2 published more than three days before
// nNow does not count; of those that do, the first fills the answer, and a
// later one replaces it only when it is account-wide (account 0) and the
// chosen one is not, or client-wide (client 0) and the chosen one is not.
// No row left: every field 0.
GrpCheckLibResp ChooseLibraryFile(const std::vector<GrpLibraryRow>& rows, int64_t nAccId, int64_t nBoxId,
                                  double dFileSize, int64_t nNow);
