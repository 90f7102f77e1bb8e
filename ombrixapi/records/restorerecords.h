// Records and messages with which a backup client asks for its data back:
// the restore request for one backup set (RestoreRequest), and inside the
// session it starts the directories and files it wants (RestoreReqFiles,
// RestoreReqFLR).  All three belong to the client protocol.  Fields named by
// number carry what the client puts there; the server passes them on
// unchanged or does not read them.  Every "long" member travels as its low
// 32 bits and comes back sign-extended: an id above 2^31 - 1 arrives negative.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- RestoreRequest (message 204, version 21): work on one backup set ----
// Option bits of RestoreRequestReq::m_nOptions; the work is chosen in this
// order: a disabled feature, a media order, refused, an archive request, then
// by m_nRequestKind.
constexpr int32_t kRestoreOptArchive = 0x400;
constexpr int32_t kRestoreOptMediaOrder = 0x800;
constexpr int32_t kRestoreOptRefused = 0x2000;
constexpr int32_t kRestoreOptDisabledA = 0x4000;
constexpr int32_t kRestoreOptDisabledB = 0x8000;
// Values of RestoreRequestReq::m_nRequestKind; any other value restores.
constexpr int64_t kRestoreKindValidate = 1;
constexpr int64_t kRestoreKindNativeTransfer = 4;

// The header.  The two key blocks (m_KeyBlock1, m_KeyBlock2) hold enciphered
// keys: they are never logged, and every copy of the record clears them when
// it is destroyed.
struct RestoreRequestReq {
    int64_t m_nBackupSetId = 0;       // the set to work on (its number within the client)
    std::string m_sBackupSetName;     // the text of the started activity; a media order's bsetname
    int64_t m_nSyncTime = 0;          // the set's synchronisation time as the client knows it
    int32_t m_nOptions = 0;           // kRestoreOpt* bits; the activities receive the whole word
    int64_t m_nField5 = 0;            // not read by the server
    int32_t m_nField6 = 0;            // not read by the server
    int64_t m_nField7 = 0;            // not read by the server
    char m_szUserName[63] = {};       // media order: the requesting user; up to 20 characters
    char m_szMedia[48] = {};          // media order: the media kind (QvMediaList::m_szMedia); up to 15 characters
    int64_t m_nRequestOptions = 0;    // media order: its options; archive request: the archiving options
    int32_t m_nStrictSync = 0;        // not 0: a failed synchronisation check ends the request
    int64_t m_nRequestKind = 0;       // kRestoreKind*; read when none of 0x400, 0x800, 0x2000 is set
    int64_t m_nRestoreReason = 0;     // restore: the reason code of its restore_log rows
    int32_t m_nKeyValue1 = 0;         // validation and transfer: handed on with m_KeyBlock1
    int32_t m_nKeyValue2 = 0;         // validation and transfer: handed on with m_KeyBlock2
    char m_KeyBlock1[128] = {};       // byte 0 the key's length L, bytes 1.. the key enciphered (AES)
    char m_KeyBlock2[128] = {};       // the same form, the second key
    std::string m_sArchiveText;       // archive request: the archiving activity's text
    int64_t m_nRestoreThreads = 0;    // restore: sending threads (the activity runs value - 1 extra, 0 to 16)
    static const ApiRecordLayout& Layout();

    RestoreRequestReq() = default;
    RestoreRequestReq(const RestoreRequestReq&) = default;
    RestoreRequestReq& operator=(const RestoreRequestReq&) = default;
    ~RestoreRequestReq();
};
struct RestoreRequestResp {
    static const ApiRecordLayout& Layout();
};
// Sent by no side with content: the server never reads or fills an item.
struct RestoreRequestList {
    int64_t m_nField1 = 0;
    std::string m_sField2;
    int32_t m_nField3 = 0;
    int64_t m_nField4 = 0;
    char m_szField5[27] = {};  // up to 8 characters
    int64_t m_nField6 = 0;
    int32_t m_nField7 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- RestoreReqFiles (message 114, version 26): files of one directory ----
// Taken by the running restore session; the dispatcher refuses it.
struct RestoreReqFilesReq {
    std::string m_sDirText;   // not read by the server
    int64_t m_nDirId = 0;     // the directory whose files are restored
    int64_t m_nField3 = 0;    // not read by the server
    int32_t m_nAppId = 0;     // the application of the set that holds the directory
    int64_t m_nField5 = 0;    // not read by the server
    int64_t m_nField6 = 0;    // not read by the server
    int64_t m_nField7 = 0;    // not read by the server
    static const ApiRecordLayout& Layout();
};
struct RestoreReqFilesResp {
    static const ApiRecordLayout& Layout();
};
// One file to restore; 16 bytes on the wire.
struct RestoreReqFilesList {
    int64_t m_nRestorerValue = 0;  // handed unchanged to the file's restorer
    int64_t m_nGeneration = 0;
    int64_t m_nFileId = 0;         // the file's id within the directory
    int32_t m_nDataLength = 0;     // above 0: a delta-coded file is rebuilt incrementally
    static const ApiRecordLayout& Layout();
};

// ---- RestoreReqFLR (message 5460, version 2): whole files or parts of them ----
// Operation 0 restores the listed files (or parts), operation 1 only counts
// them into the session's totals.  Taken by the running restore session.
constexpr int kRestoreFLROpRestore = 0;
constexpr int kRestoreFLROpCount = 1;
struct RestoreReqFLRReq {
    int64_t m_nAppId = 0;  // operation 0: the application of the set that holds the directory
    int64_t m_nDirId = 0;  // operation 0: the directory
    static const ApiRecordLayout& Layout();
};
struct RestoreReqFLRResp {
    static const ApiRecordLayout& Layout();
};
// One file; 24 bytes on the wire.
struct RestoreReqFLRList {
    int64_t m_nFileId = 0;
    int64_t m_nGenOrFlags = 0;  // operation 0: the generation; operation 1: the stored header's file flags
    double m_dStart = 0;        // operation 0: where the wanted part begins; negative: the whole file
    double m_dLength = 0;       // operation 0: the part's length, 0 or less the whole file; operation 1: the size
    static const ApiRecordLayout& Layout();
};

// ---- RestoreResumeFiles (message 5702, version 1): files partly received ----
// The client names the files whose restore it has partly received before;
// the running restore session keeps the list and starts each of them behind
// the blocks the client holds.
struct RestoreResumeFilesReq {
    int64_t m_nReserved1 = 0;  // not read by the server
    int64_t m_nReserved2 = 0;  // not read by the server
    static const ApiRecordLayout& Layout();
};
struct RestoreResumeFilesResp {
    static const ApiRecordLayout& Layout();
};
// One partly received file; 36 bytes on the wire.
struct RestoreResumeFilesList {
    int64_t m_nReserved1 = 0;    // not read by the server
    int64_t m_nReserved2 = 0;    // not read by the server
    int64_t m_nFileId = 0;       // the file id of the restore item it resumes
    int64_t m_nGeneration = 0;   // that item's generation
    double m_dBlockStart = 0;    // that item's block start (not compared when the item's is negative)
    double m_dReceived = 0;      // blocks the client already holds
    int64_t m_nReserved3 = 0;    // not read by the server
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(RestoreRequest_Request_Msg, RestoreRequestReq, RestoreRequestList, 204, 21);
QV_DECLARE_MESSAGE(RestoreRequest_Response_Msg, RestoreRequestResp, RestoreRequestList, 204, 21);
QV_DECLARE_MESSAGE(RestoreReqFiles_Request_Msg, RestoreReqFilesReq, RestoreReqFilesList, 114, 26);
QV_DECLARE_MESSAGE(RestoreReqFiles_Response_Msg, RestoreReqFilesResp, RestoreReqFilesList, 114, 26);
QV_DECLARE_MESSAGE(RestoreReqFLR_Request_Msg, RestoreReqFLRReq, RestoreReqFLRList, 5460, 2);
QV_DECLARE_MESSAGE(RestoreReqFLR_Response_Msg, RestoreReqFLRResp, RestoreReqFLRList, 5460, 2);
QV_DECLARE_MESSAGE(RestoreResumeFiles_Request_Msg, RestoreResumeFilesReq, RestoreResumeFilesList, 5702, 1);
QV_DECLARE_MESSAGE(RestoreResumeFiles_Response_Msg, RestoreResumeFilesResp, RestoreResumeFilesList, 5702, 1);
