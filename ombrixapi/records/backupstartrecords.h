// Records of the client-protocol messages with which a backup client opens a
// backup session for one of its backup sets: StartBackup and its successor
// StartBackup_v2, which adds the two values of the session's file-deletion
// log rows.  The request describes the set; a started session answers with
// one item of settings, a refused one with no items and the error.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Bits of the start flags (m_nStartFlags) that the start itself reads; the
// whole word also goes to the backup session.
constexpr int64_t kStartCheckLastSync = 0x8;        // check m_nLastSyncTime (else it counts as 0)
constexpr int64_t kStartDescFlag10 = 0x80;          // sets description flag 0x10 (else cleared)
constexpr int64_t kStartDescFlag20 = 0x200;         // sets description flag 0x20 (else cleared)
constexpr int64_t kStartLockType2 = 0x400;          // the backup-set lock of type 2 instead of 1
constexpr int64_t kStartRequireImported = 0x800;    // the set must not await an initial-backup import
// Flags of the set type that mark shared and attached sets (refused).
constexpr int32_t kSetTypeShared = 0x4000;
constexpr int32_t kSetTypeAttached = 0x8000;

// ---- StartBackup (message 110, version 16) ----
// long32 members (int64_t) travel as their low 32 bits and come back
// sign-extended.  The description values 4 and 5 are stored crosswise: value
// 4 becomes the description's fifth value, value 5 its fourth.
struct StartBackupReq {
    int64_t m_nBackupSetId = 0;     // the client's number of the set (backup_sets.req_id)
    int32_t m_nSetType = 0;         // low 8 bits the kind; kSetTypeShared, kSetTypeAttached
    std::string m_sSetName;
    int64_t m_nSyncTime = 0;        // recorded by this session
    int64_t m_nLastSyncTime = 0;    // as the client last saw it; read only with kStartCheckLastSync
    int64_t m_nDescValue1 = 0;
    int32_t m_nDescValue2 = 0;      // stored sign-extended
    int64_t m_nDescValue3 = 0;
    int64_t m_nDescValue4 = 0;
    int64_t m_nDescValue5 = 0;
    char m_szDescText1[243] = {};   // text[80]: at most 80 characters travel and are kept
    std::string m_sDescText2;
    int64_t m_nStartFlags = 0;
    std::string m_sArchiveLabel;    // session label of the archiving job the session opens
    std::string m_sSizeCookie;      // the set's size cookie, checked when the last sync time is above 0
    static const ApiRecordLayout& Layout();
};
struct StartBackupResp {
    static const ApiRecordLayout& Layout();
};
// The one item of a started session (also read from a request, and not used).
struct StartBackupSettings {
    int64_t m_nAuxLong = 0;            // 0 from this server
    int64_t m_nLibraryMinSizeKb = 0;   // the smallest file size, in KiB, of the common-file library
};
struct StartBackupList : StartBackupSettings {
    static const ApiRecordLayout& Layout();
};

// ---- StartBackup_v2 (message 5728, version 1) ----
// StartBackupReq's fields, then the two values the session writes into its
// file-deletion log rows.
struct StartBackup_v2Req {
    int64_t m_nBackupSetId = 0;
    int32_t m_nSetType = 0;
    std::string m_sSetName;
    int64_t m_nSyncTime = 0;
    int64_t m_nLastSyncTime = 0;
    int64_t m_nDescValue1 = 0;
    int32_t m_nDescValue2 = 0;
    int64_t m_nDescValue3 = 0;
    int64_t m_nDescValue4 = 0;
    int64_t m_nDescValue5 = 0;
    char m_szDescText1[243] = {};   // text[80]
    std::string m_sDescText2;
    int64_t m_nStartFlags = 0;
    std::string m_sArchiveLabel;
    std::string m_sSizeCookie;
    int64_t m_nDeleteType = 0;      // file_delete_logs.delete_type
    std::string m_sUserName;        // file_delete_logs.user_name
    static const ApiRecordLayout& Layout();
};
struct StartBackup_v2Resp {
    static const ApiRecordLayout& Layout();
};
struct StartBackup_v2List : StartBackupSettings {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(StartBackup_Request_Msg, StartBackupReq, StartBackupList, 110, 16);
QV_DECLARE_MESSAGE(StartBackup_Response_Msg, StartBackupResp, StartBackupList, 110, 16);
QV_DECLARE_MESSAGE(StartBackup_v2_Request_Msg, StartBackup_v2Req, StartBackup_v2List, 5728, 1);
QV_DECLARE_MESSAGE(StartBackup_v2_Response_Msg, StartBackup_v2Resp, StartBackup_v2List, 5728, 1);
