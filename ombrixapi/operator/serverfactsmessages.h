// Facts about the running server for an operator: the storage file systems
// that the file-system monitor watches (ExtFSMonitor, 4174/1: operation 1
// lists the candidates with their watched flag, 0 replaces the watched list
// of table qv_filesys), the type of one running activity (ActivityType,
// 4178/1), the external address of the server or of each cluster node
// (ServiceAddress, 4200/1) and the stored size of a client with the space
// of the deleted-data file system and the free-space levels (SpaceInfo,
// 4240/1; the billing link runs it too).  Each exists in its one version.
//
// 64-bit members travel as their low 32 bits and come back sign-extended.
// ActivityType and SpaceInfo answers carry no items; their handlers do not
// look at a request's items.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

struct ExtFSMonitorReq {
    static const ApiRecordLayout& Layout();
};
struct ExtFSMonitorResp {
    static const ApiRecordLayout& Layout();
};
// One file system.  In a list answer the flag is 1 when the mount point is
// in the watched list (equal byte for byte), else 0; in a set request every
// flag other than 0 puts the path into the watched list.
struct ExtFSMonitorList {
    std::string m_sFileSystem;  // the mount point path
    int32_t m_nWatched = 0;
    static const ApiRecordLayout& Layout();
};

struct ActivityTypeReq {
    int64_t m_nActivityId = 0;  // as the activity manager registered it
    static const ApiRecordLayout& Layout();
};
// 8 bytes on the wire; both 0 when no running activity has the id.
struct ActivityTypeResp {
    int64_t m_nTypeId = 0;   // the activity framework's type id
    int32_t m_nSubType = 0;  // as recorded in connection_log.sub_type
    static const ApiRecordLayout& Layout();
};
struct ActivityTypeList {
    static const ApiRecordLayout& Layout();
};

struct ServiceAddressReq {
    static const ApiRecordLayout& Layout();
};
struct ServiceAddressResp {
    static const ApiRecordLayout& Layout();
};
// One server or node: in a cluster the node's cluster id, outside one the
// server's own cluster id setting (then 0 or less), and its external IP
// address as text.
struct ServiceAddressList {
    int64_t m_nNodeId = 0;
    std::string m_sExternalAddress;
    static const ApiRecordLayout& Layout();
};

struct SpaceInfoReq {
    int64_t m_nBoxId = 0;  // qvbox.box_id
    static const ApiRecordLayout& Layout();
};
// 36 bytes on the wire plus the directory text.  The levels are free
// storage space in hundredths of a percent (qv_config settings 23, 24 and
// 25; the handler answers their defaults 500, 200 and 50 when they are
// absent).  A new record holds zeros.
struct SpaceInfoResp {
    double m_dStoredSize = 0;        // the client's stored size in bytes
    std::string m_sDeletedDataDir;   // "Del Root", ending with a separator
    double m_dAvailableBytes = 0;    // available blocks times block size
    double m_dTotalBytes = 0;        // blocks times block size
    int64_t m_nWarningLevel = 0;
    int64_t m_nEmergencyLevel = 0;
    int64_t m_nStopLevel = 0;
    static const ApiRecordLayout& Layout();
};
struct SpaceInfoList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ExtFSMonitor_Request_Msg, ExtFSMonitorReq, ExtFSMonitorList, 4174, 1);
QV_DECLARE_MESSAGE(ExtFSMonitor_Response_Msg, ExtFSMonitorResp, ExtFSMonitorList, 4174, 1);
QV_DECLARE_MESSAGE(ActivityType_Request_Msg, ActivityTypeReq, ActivityTypeList, 4178, 1);
QV_DECLARE_MESSAGE(ActivityType_Response_Msg, ActivityTypeResp, ActivityTypeList, 4178, 1);
QV_DECLARE_MESSAGE(ServiceAddress_Request_Msg, ServiceAddressReq, ServiceAddressList, 4200, 1);
QV_DECLARE_MESSAGE(ServiceAddress_Response_Msg, ServiceAddressResp, ServiceAddressList, 4200, 1);
QV_DECLARE_MESSAGE(SpaceInfo_Request_Msg, SpaceInfoReq, SpaceInfoList, 4240, 1);
QV_DECLARE_MESSAGE(SpaceInfo_Response_Msg, SpaceInfoResp, SpaceInfoList, 4240, 1);
