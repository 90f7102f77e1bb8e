// The operator protocol's file-restore messages: RestoreFileRequest (5134,
// version 4) hands one stored generation of a backed-up file to the
// server's file-restore manager, which rebuilds its contents into a
// prepared copy, and answers how far that has come; RestoreFileDownload
// (5136, version 3) opens the prepared copy, reads it piece by piece and
// releases it.  Both name the file by the same seven ids (account, client,
// backup set, application, directory, file, generation), under which the
// manager keeps at most one request.  Each is a request/response pair over
// the message template, made by the operator table for its one version; the
// item records have no fields, so the list part is a bare count that the
// server neither reads nor fills.
//
// Operations (what the handlers do with them; any other is answered
// "QVERR_INVALID_OPERATION"):
//   RestoreFileRequest   0 register the request (keys checked against the
//                        stored check values) or, for one already held,
//                        check the keys against those it was registered
//                        with; the header answers its state and progress
//   RestoreFileDownload  0 open the prepared copy of a ready request for
//                        one more reader; its size in the answer
//                        2 read up to kRestoreFileDataMax bytes at the
//                        offset
//                        1 release one reader and record the finished
//                        download in the restore-reasons log
//
// The 64-bit numbers travel as their low 32 bits and come back
// sign-extended; sizes and offsets are doubles, exact up to 2^53.  Every
// field of a new record is zero or empty, and the records keep their fields
// in memory in wire order.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// A key block holds up to this many bytes; a peer's longer key is cut.
constexpr int32_t kRestoreFileKeyMax = 128;
// The bytes of a key that count; a shorter key counts as padded with zeros.
constexpr int32_t kRestoreFileKeyUsed = 32;
// The most data one download answer carries; a peer's longer data is cut.
constexpr int32_t kRestoreFileDataMax = 524288;

// States of a file's request, as RestoreFileRequestResp::m_nState answers
// them.
constexpr int64_t kRestoreFileWaiting = 0;    // waiting for a worker (also when the request was refused)
constexpr int64_t kRestoreFilePreparing = 1;  // being rebuilt
constexpr int64_t kRestoreFileReady = 2;      // ready for download
constexpr int64_t kRestoreFileFailed = -1;    // failed: the answer's error is the failure
// RestoreFileRequestReq::m_nFlags: the restore log records restore type 9
// instead of 7.  No other bit is read.
constexpr int64_t kRestoreFileFlagType9 = 2;

// ---- RestoreFileRequest ----
// The request header: 52 bytes and the two key blocks on the wire.  The
// keys are secrets: never logged, and every copy of the record clears them
// when it is destroyed.
struct RestoreFileRequestReq {
    RestoreFileRequestReq() = default;
    RestoreFileRequestReq(const RestoreFileRequestReq&) = default;
    RestoreFileRequestReq& operator=(const RestoreFileRequestReq&) = default;
    ~RestoreFileRequestReq();

    int64_t m_nAccountId = 0;   // customer.account_id owning the file
    int64_t m_nBoxId = 0;       // qvbox.box_id of the client that backed it up
    int64_t m_nReqId = 0;       // the backup set within the client
    int64_t m_nBckApplId = 0;   // the file's application within the set
    int64_t m_nDirId = 0;       // the directory holding the file
    int64_t m_nFileId = 0;      // the file within its directory
    int64_t m_nGenId = 0;       // the generation to rebuild
    int32_t m_nPrivEncType = 0;                    // cipher type under which the private key is verified
    int32_t m_nPrivEncKeyLength = 0;               // 0 to kRestoreFileKeyMax
    char m_PrivEncKey[kRestoreFileKeyMax] = {};    // the client's private key; never logged
    int32_t m_nAccEncType = 0;                     // cipher type under which the account key is verified
    int32_t m_nAccEncKeyLength = 0;                // 0 to kRestoreFileKeyMax
    char m_AccEncKey[kRestoreFileKeyMax] = {};     // the customer's account key; never logged
    int64_t m_nFlags = 0;       // kRestoreFileFlagType9
    int64_t m_nReason = 0;      // the restore's reason code, recorded with it
    static const ApiRecordLayout& Layout();
};
// 12 bytes on the wire.
struct RestoreFileRequestResp {
    int64_t m_nState = 0;     // kRestoreFile* states
    double m_dProgress = 0;   // percent rebuilt: rebuilt bytes * 100.0 / total bytes
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct RestoreFileRequestList {
    static const ApiRecordLayout& Layout();
};

// ---- RestoreFileDownload ----
// 44 bytes on the wire.  The seven ids must be those of the request that
// prepared the file.
struct RestoreFileDownloadReq {
    int64_t m_nAccountId = 0;
    int64_t m_nBoxId = 0;       // operation 1 also finds the backup set by it
    int64_t m_nReqId = 0;       // operation 1 also finds the backup set by it
    int64_t m_nBckApplId = 0;
    int64_t m_nDirId = 0;
    int64_t m_nFileId = 0;
    int64_t m_nGenId = 0;
    double m_dOffset = 0;       // operation 2: the byte position read from (a negative one is refused)
    int64_t m_nReason = 0;      // operation 1: the reason recorded in restore_reason
    int64_t m_nRestoreType = 0; // operation 1: the restore type recorded in restore_reason
    static const ApiRecordLayout& Layout();
};
// The answer header: 12 bytes and the data on the wire; the data array is
// held in the record itself (a message of it takes half a megabyte).
struct RestoreFileDownloadResp {
    double m_dFileSize = 0;                     // operation 0: size of the prepared copy in bytes
    int32_t m_nDataLength = 0;                  // 0 to kRestoreFileDataMax
    char m_Data[kRestoreFileDataMax] = {};      // operation 2: the bytes from the offset on; none when the read fails
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct RestoreFileDownloadList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(RestoreFileRequest_Request_Msg, RestoreFileRequestReq, RestoreFileRequestList, 5134, 4);
QV_DECLARE_MESSAGE(RestoreFileRequest_Response_Msg, RestoreFileRequestResp, RestoreFileRequestList, 5134, 4);
QV_DECLARE_MESSAGE(RestoreFileDownload_Request_Msg, RestoreFileDownloadReq, RestoreFileDownloadList, 5136, 3);
QV_DECLARE_MESSAGE(RestoreFileDownload_Response_Msg, RestoreFileDownloadResp, RestoreFileDownloadList, 5136, 3);
