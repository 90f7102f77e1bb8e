// The operator protocol's storage location messages: the storage locations
// of the server (ExtStorageLoc, 622/6, table storage_locations), the
// fill-level limits that the storage monitoring reads (ExtFillLevels, 624/1,
// table storage_levels), and the names that stored paths refer to
// (StoragePathConvert, 636/1).  Each is a request/response pair over the
// message template, made by the operator table for its one version.  The
// user administration tool sends ExtStorageLoc too (it lists the locations
// and modifies one), through these same classes.
//
// The header records of all three are empty: size 0, nothing on the wire,
// so a body is the item count and the items alone.  Operations (what the
// handlers do with them):
//   ExtStorageLoc       0 add the items' locations, 1 modify the locations
//                       with the items' ids, 2 list every location (by
//                       ext_group_id, then id)
//   ExtFillLevels       0 replace all limits by the items, 1 list them
//   StoragePathConvert  0 one answer item per request item, in order
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

struct ExtStorageLocReq {
    static const ApiRecordLayout& Layout();
};
struct ExtStorageLocResp {
    static const ApiRecordLayout& Layout();
};
// One storage location.  Sizes are bytes.  The 64-bit numbers travel as
// their low 32 bits.
struct ExtStorageLocList {
    int64_t m_nLocationId = 0;      // storage_locations.id; selects the location to modify
    std::string m_sPath;            // path: the location's directory (any text, not cut)
    double m_dTotalSize = 0;        // total_size
    double m_dGuardSize = 0;        // guard_size
    double m_dUsedSize = 0;         // used_size
    int64_t m_nMaxFiles = 0;        // max_files
    int64_t m_nUsedFiles = 0;       // used_files
    double m_dFileSystemSize = 0;   // size of the path's file system; 0 when it cannot be queried
    double m_dFileSystemUsed = 0;   // that size minus its available space; 0 likewise
    int64_t m_nGroupId = 0;         // ext_group_id; -1 the suspended locations, -2 the export group
    int64_t m_nVolumeId = 0;        // vol_id; 0 or less for none
    double m_dTrashSize = 0;        // trash_size
    int64_t m_nTrashFiles = 0;      // trash_files
    static const ApiRecordLayout& Layout();
};

struct ExtFillLevelsReq {
    static const ApiRecordLayout& Layout();
};
struct ExtFillLevelsResp {
    static const ApiRecordLayout& Layout();
};
// One fill-level limit (storage_levels.levellim).
struct ExtFillLevelsList {
    double m_dLevelLimit = 0;
    static const ApiRecordLayout& Layout();
};

struct StoragePathConvertReq {
    static const ApiRecordLayout& Layout();
};
struct StoragePathConvertResp {
    static const ApiRecordLayout& Layout();
};
// One stored path and the names it refers to.  In a request only the path
// is filled; an answer returns the path as sent, and every name the path
// does not name (or that is not found) stays empty, the item number 0.
struct StoragePathConvertList {
    std::string m_sPath;              // the stored path to convert
    char m_szAccountNum[33] = {};     // customer.account_num: at most 10 characters
    char m_szCustomerName[153] = {};  // customer.company_name: at most 50
    char m_szBoxSerial[39] = {};      // qvbox.qvbox_snum: at most 12
    char m_szSetName[366] = {};       // the backup set's name: at most 121
    char m_szDirName[153] = {};       // the directory's name: at most 50
    std::string m_sFileName;          // the file's name
    std::string m_sItemName;          // display name of the item inside the file; empty when none
    int32_t m_nItemNumber = 0;        // the path's last number when the item was found, else 0
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ExtStorageLoc_Request_Msg, ExtStorageLocReq, ExtStorageLocList, 622, 6);
QV_DECLARE_MESSAGE(ExtStorageLoc_Response_Msg, ExtStorageLocResp, ExtStorageLocList, 622, 6);
QV_DECLARE_MESSAGE(ExtFillLevels_Request_Msg, ExtFillLevelsReq, ExtFillLevelsList, 624, 1);
QV_DECLARE_MESSAGE(ExtFillLevels_Response_Msg, ExtFillLevelsResp, ExtFillLevelsList, 624, 1);
QV_DECLARE_MESSAGE(StoragePathConvert_Request_Msg, StoragePathConvertReq, StoragePathConvertList, 636, 1);
QV_DECLARE_MESSAGE(StoragePathConvert_Response_Msg, StoragePathConvertResp, StoragePathConvertList, 636, 1);
