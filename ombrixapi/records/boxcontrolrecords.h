// Records of the messages about a client machine that monitoring centres
// (rows of monitoring_settings, named by noc_guid) watch and control: its
// location tracing and reported locations (BoxGeoLocInfo), remote-wipe
// orders and their progress (BoxRemoteWipe), device-lock orders and the
// lock status (BoxDeviceLock), and the status the server holds for the box
// (BoxStatus).  The first three are one pair of messages for both
// protocols: an administration program places and reads the orders over
// the operator protocol, the backup client fetches its own and reports back
// over the client protocol.
//
// "long" members travel as their low 32 bits and come back sign-extended;
// times are seconds since 1970.  Every field starts as zero or empty.
//
// The wipe and lock passwords are never logged, and every record that holds
// one clears it when it is destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- BoxGeoLocInfo (message 5436, version 4): location tracing ----
// Operations: 0 the client's location report (request header, not read, and
// items; nothing back; the first item counts), 1 a centre's whole tracing
// configuration (request header and items), 2 the locations stored since a
// time (request header; response header and items), 3 tracing off for a
// centre's clients (request header), 4 the client asks which tracing applies
// (response items).
// Bits of BoxGeoLocInfoList::m_nTraceFlags.
constexpr int64_t kGeoTraceLocation = 1;   // report the client's location
constexpr int64_t kGeoTraceInherit = 2;    // take the setting from the next level
struct BoxGeoLocInfoReq {
    std::string m_sCentreGuid;  // operations 1 to 3: the centre's noc_guid
    int64_t m_nSince = 0;       // operation 2: only locations stored later
    int64_t m_nSpare = 0;       // not read by the server
    static const ApiRecordLayout& Layout();
};
struct BoxGeoLocInfoResp {
    int64_t m_nLatestStatusDate = 0;  // operation 2: the latest status date of the items; 0 without items
    static const ApiRecordLayout& Layout();
};
// One client's tracing setting or location.
struct BoxGeoLocInfoList {
    int64_t m_nAccountID = 0;     // operation 1 with client 0: the account (0 with it: the centre's default)
    int64_t m_nClientID = 0;      // box_id; operation 1: 0 sets an account or the default
    int64_t m_nTraceFlags = 0;    // trace_device: kGeoTrace* bits
    int64_t m_nInterval = 0;      // geo_interval: seconds between the client's reports
    double m_dLatitude = 0;       // geo_latitude
    double m_dLongitude = 0;      // geo_longitude
    int64_t m_nLocationTime = 0;  // geo_time
    int64_t m_nLocationType = 0;  // geo_type
    char m_szCountry[12] = {};    // geo_country: at most 3 characters
    std::string m_sRegion;        // geo_region
    std::string m_sCity;          // geo_city
    std::string m_sPostalCode;    // geo_zipcode
    int64_t m_nAccuracy = 0;      // geo_accuracy
    std::string m_sComputerName;  // geo_computer_name
    std::string m_sIpAddress;     // geo_ip_address
    int64_t m_nStatusDate = 0;    // status_date: when the server stored the location
    static const ApiRecordLayout& Layout();
};

// ---- BoxRemoteWipe (message 5438, version 5): remote-wipe orders ----
// Operations: 0 the client's progress report (request header, not read, and
// items; nothing back; the first item counts), 1 a centre's whole set of
// orders (request header and items), 2 the orders changed since a time
// (request header; response header and items), 3 the client asks for its
// order (response items: exactly one).
constexpr int64_t kWipeStatusDone = 4;       // the wipe's status when it has run
constexpr int64_t kWipeCommandSuspend = 4;   // command bit: suspend the client once the wipe is done
struct BoxRemoteWipeReq {
    std::string m_sCentreGuid;  // operations 1 and 2: the centre's noc_guid
    int64_t m_nSince = 0;       // operation 2: only orders whose status changed later
    static const ApiRecordLayout& Layout();
};
struct BoxRemoteWipeResp {
    int64_t m_nLatestStatusDate = 0;  // operation 2: the latest status date of the items; 0 without items
    static const ApiRecordLayout& Layout();
};
// One client's wipe order (a client_remote_wipe row).
struct BoxRemoteWipeList {
    int64_t m_nSpare = 0;          // not read by the server
    int64_t m_nAccountID = 0;      // operation 2: account_id
    int64_t m_nClientID = 0;       // operations 1 and 2: box_id
    int64_t m_nWipeFlags = 0;      // remote_wipe
    int64_t m_nRequestTime = 0;    // req_time
    int64_t m_nCommand = 0;        // command bits; operation 1: 0 is no order
    int64_t m_nRequestId = 0;      // req_id
    std::string m_sPath;           // path
    int64_t m_nStatus = 0;         // status: the wipe's progress
    int64_t m_nStatusDate = 0;     // status_date: the last change of status
    std::string m_sUserName;       // user_name
    std::string m_sPassword;       // password: a secret, never logged
    std::string m_sRequestedFrom;  // user_from
    int64_t m_nErrors = 0;         // errors the client reports
    int64_t m_nWipeEndTime = 0;    // wipe_end_time
    static const ApiRecordLayout& Layout();

    BoxRemoteWipeList() = default;
    BoxRemoteWipeList(const BoxRemoteWipeList&) = default;
    BoxRemoteWipeList& operator=(const BoxRemoteWipeList&) = default;
    ~BoxRemoteWipeList();
};

// ---- BoxDeviceLock (message 5440, version 2): device-lock orders ----
// Operations: 0 the client's lock status (request header, not read, and
// items; nothing back; the first item counts), 1 a centre's whole set of
// orders (request header and items), 2 the rows whose status changed since a
// time (request header; response header and items), 3 the client asks for
// its order (response items: none or one).
struct BoxDeviceLockReq {
    std::string m_sCentreGuid;  // operations 1 and 2: the centre's noc_guid
    int64_t m_nSince = 0;       // operation 2: only rows whose status_date is greater
    static const ApiRecordLayout& Layout();
};
struct BoxDeviceLockResp {
    int64_t m_nLatestStatusDate = 0;  // operation 2: the latest status date of the items; 0 without items
    static const ApiRecordLayout& Layout();
};
// One box's order (a client_lock_config row).
struct BoxDeviceLockList {
    int64_t m_nAccountID = 0;     // operation 2: the box's account_id
    int64_t m_nBoxId = 0;         // operations 1 and 2: the box; 0 in the client's answer
    int32_t m_nLockDevice = 0;    // lock_device: not 0 locks the device
    std::string m_sLockPassword;  // lock_password: unlocks the device; a secret, never logged
    int64_t m_nStatus = 0;        // the lock status as the client reports it
    int64_t m_nStatusDate = 0;    // status_date: when the last status was stored
    static const ApiRecordLayout& Layout();

    BoxDeviceLockList() = default;
    BoxDeviceLockList(const BoxDeviceLockList&) = default;
    BoxDeviceLockList& operator=(const BoxDeviceLockList&) = default;
    ~BoxDeviceLockList();
};

// ---- BoxStatus (message 5466, version 2): the box's status ----
// Operation 0 only: the request carries nothing, the response its header.
constexpr int64_t kBoxStatusNoRow = -1;     // the box has no qvbox row
constexpr int64_t kBoxStatusSuspended = 2;  // answered with QVERR_BOX_SUSPENDED too
struct BoxStatusReq {
    static const ApiRecordLayout& Layout();
};
struct BoxStatusResp {
    int64_t m_nStatus = 0;  // the qvbox row's status; kBoxStatusNoRow without one
    static const ApiRecordLayout& Layout();
};
struct BoxStatusList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(BoxGeoLocInfo_Request_Msg, BoxGeoLocInfoReq, BoxGeoLocInfoList, 5436, 4);
QV_DECLARE_MESSAGE(BoxGeoLocInfo_Response_Msg, BoxGeoLocInfoResp, BoxGeoLocInfoList, 5436, 4);
QV_DECLARE_MESSAGE(BoxRemoteWipe_Request_Msg, BoxRemoteWipeReq, BoxRemoteWipeList, 5438, 5);
QV_DECLARE_MESSAGE(BoxRemoteWipe_Response_Msg, BoxRemoteWipeResp, BoxRemoteWipeList, 5438, 5);
QV_DECLARE_MESSAGE(BoxDeviceLock_Request_Msg, BoxDeviceLockReq, BoxDeviceLockList, 5440, 2);
QV_DECLARE_MESSAGE(BoxDeviceLock_Response_Msg, BoxDeviceLockResp, BoxDeviceLockList, 5440, 2);
QV_DECLARE_MESSAGE(BoxStatus_Request_Msg, BoxStatusReq, BoxStatusList, 5466, 2);
QV_DECLARE_MESSAGE(BoxStatus_Response_Msg, BoxStatusResp, BoxStatusList, 5466, 2);
