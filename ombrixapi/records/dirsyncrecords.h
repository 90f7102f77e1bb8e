// Records of the client-protocol messages that synchronise a backup set with
// its client: the directories of a set (BackupDir), the items compared during
// a synchronisation (SyncDir) and the client's description of a backup set,
// share or directory that the server lacks (FullSyncInfo).
//
// The records of these messages that the client protocol's own records give
// (BackupDir's response header, SyncDir's headers) come with that protocol's
// table, and with them the messages that still lack them.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- BackupDir (message 214, version 14) ----
struct BackupDirReq {
    std::string m_sField0;
    int64_t m_nField1 = 0;
    int64_t m_nField2 = 0;
    double m_dField3 = 0;
    int64_t m_nField4 = 0;
    static const ApiRecordLayout& Layout();
};
struct BackupDirList {
    int64_t m_nField0 = 0;
    int64_t m_nField1 = 0;
    std::string m_sField2;
    int64_t m_nField3 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- SyncDir (message 422, version 9): item, always 40 bytes ----
// The synchronisation orders items by m_nSortKey1, then by m_nSortKey2.
struct SyncDirList {
    int64_t m_nSortKey1 = 0;  // first part of the item's key
    int64_t m_nField1 = 0;
    int64_t m_nField2 = 0;
    int32_t m_nField3 = 0;
    int64_t m_nSortKey2 = 0;  // second part of the item's key
    int64_t m_nField5 = 0;
    char m_Field6[16] = {};
    static const ApiRecordLayout& Layout();
};

// ---- FullSyncInfo (message 4098, version 3) ----
// The server asks the client for its description of an item when it lacks its
// own; it copies the answer into its description of that item, unless the
// answer carries an error.  The requests carry no items.
struct FullSyncInfoReq {
    int32_t m_nKind = 0;    // what is asked for: 1 the backup set, 2 a share, 3 a directory
    int64_t m_nItemId = 0;  // the id of the backup set, share or directory
    static const ApiRecordLayout& Layout();
};
struct FullSyncInfoResp {
    std::string m_sName;    // the item's name
    int64_t m_nField1 = 0;
    int64_t m_nField2 = 0;
    int64_t m_nField3 = 0;
    int32_t m_nField4 = 0;
    int64_t m_nField5 = 0;
    int64_t m_nField6 = 0;
    int64_t m_nField7 = 0;
    std::string m_sField8;
    std::string m_sField9;
    int64_t m_nFlags = 0;   // flag bits of the item
    static const ApiRecordLayout& Layout();
};
struct FullSyncInfoList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(BackupDir_Request_Msg, BackupDirReq, BackupDirList, 214, 14);
QV_DECLARE_MESSAGE(FullSyncInfo_Request_Msg, FullSyncInfoReq, FullSyncInfoList, 4098, 3);
QV_DECLARE_MESSAGE(FullSyncInfo_Response_Msg, FullSyncInfoResp, FullSyncInfoList, 4098, 3);
