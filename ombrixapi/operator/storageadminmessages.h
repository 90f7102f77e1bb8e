// The operator protocol's storage administration messages: the storage
// retirement jobs and how many retirement activities may run at once
// (ExtRetireManager, 4680/1, table retire_storage, configuration id -22),
// the start of a storage scan of one location (ExtStorageScan, 4898/1), the
// storage arrays, called filers (StorageFiler, 5156/1, table storage_filer),
// and their volumes (StorageVolume, 5158/2, table storage_volume).  Each is a
// request/response pair over the message template, made by the operator
// table for its one version.  The user tool builds StorageFiler and
// StorageVolume through these same classes (its snapshot storage: a filer of
// kind 4 and a volume "storage"), so both sides share one wire order.
//
// Operations (what the handlers do with them):
//   ExtRetireManager  0 list: the current maximum in the answer's header,
//                     one answer item per job; 1 set the request header's
//                     maximum; 2 stop: maximum 0, running activities end
//   ExtStorageScan    0 start the scan the request header describes; the
//                     answer carries only the outcome
//   StorageFiler      0 add, 1 delete (by id), 2 update (by id) the request
//                     items in order, the first failure ends the request;
//                     3 list every filer by id (the answer's items)
//   StorageVolume     0-3 as StorageFiler; 4 discover: the volumes each
//                     request item's filer reports, as answer items with
//                     vol_id 0 and empty paths
//
// The 64-bit numbers travel as their low 32 bits; sizes are bytes.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- ExtRetireManager ----
// 4 bytes on the wire.  Read by operation 1 only.
struct ExtRetireManagerReq {
    int64_t m_nCfgValue = 0;  // new maximum of running retirement activities (qv_config -22)
    static const ApiRecordLayout& Layout();
};
// 4 bytes on the wire; filled by operation 0.
struct ExtRetireManagerResp {
    int64_t m_nCfgValue = 0;  // the current maximum; 0 (the default): no retirement activity starts
    static const ApiRecordLayout& Layout();
};
// One retirement job (a row of retire_storage; the four ids are its key);
// 32 bytes on the wire.  Request items are not read.
struct ExtRetireManagerList {
    int64_t m_nLocationId = 0;  // loc_id: the location being retired
    int64_t m_nAccountId = 0;   // acc_id
    int64_t m_nBoxId = 0;       // box_id
    int64_t m_nSetId = 0;       // req_id: the backup set
    int64_t m_nStatus = 0;      // -1 running, 0 waiting, above 0 the time its last run ended unfinished
    int64_t m_nDirsMoved = 0;   // stored directories relocated so far
    double m_dBytesMoved = 0;   // bytes relocated so far
    static const ApiRecordLayout& Layout();
};

// ---- ExtStorageScan ----
// 12 bytes on the wire and the path.
struct ExtStorageScanReq {
    int64_t m_nLocationId = 0;   // loc_id: the storage_locations row whose usage the scan sets
    std::string m_sPath;         // the location's root as the console knows it; the scan walks "data" below
                                 // the root stored for m_nLocationId, never a path from the wire
    int64_t m_nThreadCount = 0;  // scanning threads besides the scan's own; 0 or less: none
    int64_t m_nUseLock = 0;      // non-zero: the scan holds the director's lock of the location
    static const ApiRecordLayout& Layout();
};
struct ExtStorageScanResp {
    static const ApiRecordLayout& Layout();
};
struct ExtStorageScanList {
    static const ApiRecordLayout& Layout();
};

// ---- StorageFiler ----
struct StorageFilerReq {
    static const ApiRecordLayout& Layout();
};
struct StorageFilerResp {
    static const ApiRecordLayout& Layout();
};
// One filer (a row of storage_filer); 16 bytes on the wire and the four
// texts, the flag before the three parameters.  Kinds (filer_type) and their
// parameters:
//   1 NetApp filer, 21 NetApp cluster, 3 EMC VNX, 4 ZFS storage host over
//     SSH, 5 Oracle ZFS appliance: param1 the user name, param2 the
//     password in stored-secret form, param3 unused
//   2 command-driven storage: param1 the argument after the address,
//     param2 the snapshot-create command, param3 the snapshot-delete command
//   100 generic command-driven storage: param1 unused, param2 and param3 as 2
// Any other kind offers no snapshots.  Port and flag bit 0 (connection mode
// 1 clear, 2 set) matter to the NetApp and EMC VNX kinds only.  param2 is a
// secret: never logged, wiped when the record goes (and so with the message
// that holds it).
struct StorageFilerList {
    StorageFilerList() = default;
    StorageFilerList(const StorageFilerList&) = default;
    StorageFilerList& operator=(const StorageFilerList&) = default;
    ~StorageFilerList();

    int64_t m_nFilerId = 0;    // filer_id: assigned on add (the value sent is ignored); key of delete and update
    int64_t m_nFilerType = 0;  // filer_type: the kind, above
    std::string m_sAddress;    // filer_addr: the management interface; unique among filers
    int64_t m_nPort = 0;       // filer_port
    int64_t m_nFlags = 0;      // filer_flag
    std::string m_sParam1;     // filer_param1
    std::string m_sParam2;     // filer_param2: never logged
    std::string m_sParam3;     // filer_param3
    static const ApiRecordLayout& Layout();
};

// ---- StorageVolume ----
struct StorageVolumeReq {
    static const ApiRecordLayout& Layout();
};
struct StorageVolumeResp {
    static const ApiRecordLayout& Layout();
};
// One volume (a row of storage_volume); 8 bytes on the wire and the three
// texts.
struct StorageVolumeList {
    int64_t m_nVolumeId = 0;  // vol_id: assigned on add; key of delete and update; 0 in discovered items
    int64_t m_nFilerId = 0;   // filer_id: the filer that holds the volume
    std::string m_sName;      // vol_name: the volume's name on the array, unique per filer
    std::string m_sPath;      // vol_path: its local path; every location on it lies at or below it
    std::string m_sSnapPath;  // snap_path: may be empty
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ExtRetireManager_Request_Msg, ExtRetireManagerReq, ExtRetireManagerList, 4680, 1);
QV_DECLARE_MESSAGE(ExtRetireManager_Response_Msg, ExtRetireManagerResp, ExtRetireManagerList, 4680, 1);
QV_DECLARE_MESSAGE(ExtStorageScan_Request_Msg, ExtStorageScanReq, ExtStorageScanList, 4898, 1);
QV_DECLARE_MESSAGE(ExtStorageScan_Response_Msg, ExtStorageScanResp, ExtStorageScanList, 4898, 1);
QV_DECLARE_MESSAGE(StorageFiler_Request_Msg, StorageFilerReq, StorageFilerList, 5156, 1);
QV_DECLARE_MESSAGE(StorageFiler_Response_Msg, StorageFilerResp, StorageFilerList, 5156, 1);
QV_DECLARE_MESSAGE(StorageVolume_Request_Msg, StorageVolumeReq, StorageVolumeList, 5158, 2);
QV_DECLARE_MESSAGE(StorageVolume_Response_Msg, StorageVolumeResp, StorageVolumeList, 5158, 2);
