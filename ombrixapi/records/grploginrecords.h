// Records of the four messages with which the servers of a replication group
// open and keep up a link: GrpVersion (group code and server versions),
// GrpSequence (the customer and client id sequences raised to the larger
// value on both sides), GrpLogin (the sender logs in as a member) and
// GrpRegister (the member list: registered, locked and brought level; also
// a message of the operator port with the same records).  Every integer
// field is held as int64 and travels as int32 (the reader sign-extends).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- GrpVersion (message 4408, version 2) ----
struct GrpVersionReq {
    int64_t m_nVersionMajor = 0;    // the sender's own server version, four numbers
    int64_t m_nVersionMinor = 0;
    int64_t m_nVersionRelease = 0;
    int64_t m_nVersionBuild = 0;
    int64_t m_nGroupCode = 0;       // the sender's group code (qv_config 66); never logged
    static const ApiRecordLayout& Layout();
};
// The receiver's own version; filled only when it accepted the request.
struct GrpVersionResp {
    int64_t m_nVersionMajor = 0;
    int64_t m_nVersionMinor = 0;
    int64_t m_nVersionRelease = 0;
    int64_t m_nVersionBuild = 0;
    static const ApiRecordLayout& Layout();
};
struct GrpVersionList {
    static const ApiRecordLayout& Layout();
};

// ---- GrpSequence (message 4440, version 1): items only ----
struct GrpSequenceReq {
    static const ApiRecordLayout& Layout();
};
struct GrpSequenceResp {
    static const ApiRecordLayout& Layout();
};
// One id sequence: 1 account ids, 2 client ids.  Request: the sender's
// current value; response: the larger of both, after the receiver raised
// its own to it.
struct GrpSequenceList {
    int64_t m_nSysSeqID = 0;
    int64_t m_nSysSeqValue = 0;
    static const ApiRecordLayout& Layout();
};

// ---- GrpLogin (message 4410, version 2) ----
struct GrpLoginReq {
    int64_t m_nTargetGrpID = 0;  // the member id the sender expects the receiver to have
    int64_t m_nSenderGrpID = 0;  // the sender's own member id
    int64_t m_nGroupCode = 0;    // the sender's group code; never logged
    static const ApiRecordLayout& Layout();
};
struct GrpLoginResp {
    int64_t m_nGrpListVersion = 0;  // the receiver's group-list version (qv_config -20)
    static const ApiRecordLayout& Layout();
};
struct GrpLoginList {
    static const ApiRecordLayout& Layout();
};

// ---- GrpRegister (message 4406, version 9) ----
// Operations between members: 0 register (GrpID = the receiver's member id,
// the list and its version), 4 lock the receiver's list (GrpID = mode 1 read
// or 2 write), 5 release that lock, 6 bring the lists level (GrpID = the
// receiver's member id, GrpListVersion = the sender's).
struct GrpRegisterReq {
    int64_t m_nGrpID = 0;
    int64_t m_nGrpListVersion = 0;
    static const ApiRecordLayout& Layout();
};
struct GrpRegisterResp {
    int64_t m_nGrpID = 0;
    int64_t m_nGrpListVersion = 0;
    static const ApiRecordLayout& Layout();
};
// One row of qvsys_group.
struct GrpRegisterList {
    int64_t m_nGrpID = 0;
    std::string m_sIPAddr;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(GrpVersion_Request_Msg, GrpVersionReq, GrpVersionList, 4408, 2);
QV_DECLARE_MESSAGE(GrpVersion_Response_Msg, GrpVersionResp, GrpVersionList, 4408, 2);
QV_DECLARE_MESSAGE(GrpSequence_Request_Msg, GrpSequenceReq, GrpSequenceList, 4440, 1);
QV_DECLARE_MESSAGE(GrpSequence_Response_Msg, GrpSequenceResp, GrpSequenceList, 4440, 1);
QV_DECLARE_MESSAGE(GrpLogin_Request_Msg, GrpLoginReq, GrpLoginList, 4410, 2);
QV_DECLARE_MESSAGE(GrpLogin_Response_Msg, GrpLoginResp, GrpLoginList, 4410, 2);
QV_DECLARE_MESSAGE(GrpRegister_Request_Msg, GrpRegisterReq, GrpRegisterList, 4406, 9);
QV_DECLARE_MESSAGE(GrpRegister_Response_Msg, GrpRegisterResp, GrpRegisterList, 4406, 9);
