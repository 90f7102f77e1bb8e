// Messages of the standby-VM link that build and start standby machines on
// a Hyper-V host: VUVHyperVDisk (5578/3, open a disk file, post its blocks,
// ask for the queue, close it) and VUVHyperVMachine (5580/6, restore jobs,
// their progress, the machine's disk files, power-on).  Field forms as in
// vuvmachinemessages.h; fields in wire order.
//
// The host password travels as 128 raw bytes without a length (64 units
// of two bytes, unconverted): its text and zero bytes after it, a longer
// text cut to its first 128 bytes with no terminating zero.  It and the two
// data keys of VUVHyperVDiskReq are never logged, dumped or put into error
// texts; the records wipe them when they go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Bytes of the host password that travel.
constexpr size_t kVUVHostPasswordWire = 128;

// Puts a host password into the 128-byte field: its first 128 bytes, zero
// bytes after a shorter one.
void SetVUVHostPassword(uint16_t (&field)[kVUVHostPasswordWire / 2], std::string_view sPassword);
// The password's text as it arrived: the bytes before the first zero byte,
// at most 128.
std::string_view VUVHostPasswordText(const uint16_t (&field)[kVUVHostPasswordWire / 2]);

// ---- VUVHyperVDisk ----

enum : int32_t {
    kVUVHyperVDiskOpData = 0,
    kVUVHyperVDiskOpOpen = 1,
    kVUVHyperVDiskOpQueue = 2,
    kVUVHyperVDiskOpClose = 3,
};
constexpr size_t kVUVHyperVBlockMax = 66560;

// 144 bytes plus the five texts.
struct VUVHyperVDiskReq {
    VUVHyperVDiskReq() = default;
    VUVHyperVDiskReq(const VUVHyperVDiskReq&) = default;
    VUVHyperVDiskReq& operator=(const VUVHyperVDiskReq&) = default;
    ~VUVHyperVDiskReq();  // wipes the password and the keys

    std::string m_sHostAddress;
    std::string m_sHostUser;
    uint16_t m_szHostPassword[kVUVHostPasswordWire / 2] = {};  // SetVUVHostPassword
    std::string m_sDiskPath;
    int64_t m_lReserved = 0;     // always 0
    int64_t m_lDiskHandle = 0;   // from operation 1's answer; 0 in operation 1
    int32_t m_nClientKeyType = 0;
    std::string m_sClientKey;    // the client's decoded data key
    int32_t m_nAccountKeyType = 0;
    std::string m_sAccountKey;   // the account's decoded data key
    static const ApiRecordLayout& Layout();
};
// 16 bytes.
struct VUVHyperVDiskResp {
    int64_t m_lDiskHandle = 0;  // operation 1
    int64_t m_lQueued = 0;      // operation 2: blocks not yet written
    double m_dBytesDone = 0;    // operation 2: bytes written so far
    static const ApiRecordLayout& Layout();
};
// One block; 12 bytes plus the padded data.  Only requests carry items.
struct VUVHyperVDiskList {
    int32_t m_nLastBlock = 0;  // 1 on the disk's final block
    int32_t m_nDataLen = 0;
    char m_bufData[kVUVHyperVBlockMax] = {};
    int64_t m_lBlockNo = 0;    // 1 for the first block
    static const ApiRecordLayout& Layout();
};

// ---- VUVHyperVMachine ----

enum : int32_t {
    kVUVHyperVMachineOpPrepare = 0,
    kVUVHyperVMachineOpDiskState = 1,
    kVUVHyperVMachineOpRestore = 2,
    kVUVHyperVMachineOpStatus = 3,
    kVUVHyperVMachineOpPowerOn = 4,
};

// 136 bytes plus the six texts.
struct VUVHyperVMachineReq {
    VUVHyperVMachineReq() = default;
    VUVHyperVMachineReq(const VUVHyperVMachineReq&) = default;
    VUVHyperVMachineReq& operator=(const VUVHyperVMachineReq&) = default;
    ~VUVHyperVMachineReq();  // wipes the password

    std::string m_sHostAddress;
    std::string m_sHostUser;
    uint16_t m_szHostPassword[kVUVHostPasswordWire / 2] = {};  // SetVUVHostPassword
    std::string m_sDisplayName;  // power-on
    std::string m_sMachineKey;   // power-on and restore
    std::string m_sMachineDir;   // restore and disk state
    std::string m_sWorkDir;      // restore
    int64_t m_lJobId = 0;        // status requests: the job of an earlier answer
    int64_t m_lOptions = 0;
    static const ApiRecordLayout& Layout();
};
// 8 bytes.
struct VUVHyperVMachineResp {
    int64_t m_lJobId = 0;     // operations 2 and 4
    int64_t m_lJobState = 0;  // operation 3: 0 running; power-on done = 1
    static const ApiRecordLayout& Layout();
};
// A disk of the machine, or in answers to operation 3 a progress message;
// 20 bytes plus the three texts.
struct VUVHyperVMachineList {
    int64_t m_lFileId = 0;
    std::string m_sDiskName;
    std::string m_sPath;           // or a progress message's text
    double m_dMessageNumber = 0;   // a progress message's number
    int64_t m_lLastGeneration = 0;
    std::string m_sChangeId;
    int64_t m_lKey = 0;            // flags or disk key; a progress message's flags
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(VUVHyperVDisk_Request_Msg, VUVHyperVDiskReq, VUVHyperVDiskList, 5578, 3);
QV_DECLARE_MESSAGE(VUVHyperVDisk_Response_Msg, VUVHyperVDiskResp, VUVHyperVDiskList, 5578, 3);
QV_DECLARE_MESSAGE(VUVHyperVMachine_Request_Msg, VUVHyperVMachineReq, VUVHyperVMachineList, 5580, 6);
QV_DECLARE_MESSAGE(VUVHyperVMachine_Response_Msg, VUVHyperVMachineResp, VUVHyperVMachineList, 5580, 6);
