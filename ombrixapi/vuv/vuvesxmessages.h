// Messages of the standby-VM link about ESX hosts and the standby-VM server
// itself: VDRESXInfo (5240/3, inventory lists, the login test and the
// closing call of one ESX host), VUVUpgrade (5246/1, an upgrade package
// posted in chunks) and VUVPower (5282/2, power a standby machine on or
// delete it).  Field forms as in vuvmachinemessages.h; fields in wire
// order.
//
// The ESX password (33 raw bytes: at most 32 bytes of text, zero bytes
// after it, SetVUVEsxPassword) is never logged, dumped or put into an error
// text; the records holding it wipe it when they go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"

// ---- VDRESXInfo ----

// Operation codes of VDRESXInfo: 0 a result only; 1 to 5 inventory lists
// (5 the machines under a datacenter and folder); 6 the login test; 7
// closes the host.
enum : int32_t {
    kVDRESXInfoOpResult = 0,
    kVDRESXInfoOpLoginTest = 6,
    kVDRESXInfoOpClose = 7,
};

// 40 bytes plus the three texts (36 of password, 4 of number).
struct VDRESXInfoReq {
    VDRESXInfoReq() = default;
    VDRESXInfoReq(const VDRESXInfoReq&) = default;
    VDRESXInfoReq& operator=(const VDRESXInfoReq&) = default;
    ~VDRESXInfoReq();  // wipes the password

    std::string m_sEsxAddress;      // vuv_esx.addr, for some operations a backslash and a path behind it
    std::string m_sEsxUser;         // vuv_esx.username
    char m_szEsxPassword[33] = {};  // raw: the decoded password, zero bytes after it
    std::string m_sPath;            // a path in the host's inventory
    int64_t m_lNumber = 0;          // 1 in operation 1, the host's type in 4, else 0
    static const ApiRecordLayout& Layout();
};
// 8 bytes plus the text.
struct VDRESXInfoResp {
    int64_t m_lValue = 0;   // not read by this server
    int64_t m_lStatus = 0;  // 0: done on the host; else the failure code
    std::string m_sMessage;
    static const ApiRecordLayout& Layout();
};
// One inventory object; 16 bytes with the name empty.  Only answers carry
// items.
struct VDRESXInfoList {
    int64_t m_lKind = 0;
    std::string m_sName;
    double m_dValue = 0;
    static const ApiRecordLayout& Layout();
};

// ---- VUVUpgrade ----

// Operation codes: the first chunk, a further one, the end (the package
// kind and the last chunk, or no item).
enum : int32_t {
    kVUVUpgradeOpMore = 0,
    kVUVUpgradeOpFirst = 1,
    kVUVUpgradeOpEnd = 2,
};
constexpr size_t kVUVUpgradeChunkMax = 65536;

// 4 bytes; travels only with operation 2.
struct VUVUpgradeReq {
    int32_t m_nPackageKind = 0;  // 0, 1 or 2
    static const ApiRecordLayout& Layout();
};
struct VUVUpgradeResp {
    static const ApiRecordLayout& Layout();
};
// One chunk of the package, in file order.
struct VUVUpgradeList {
    int32_t m_nDataLen = 0;
    char m_bufData[kVUVUpgradeChunkMax] = {};
    static const ApiRecordLayout& Layout();
};

// One request of an upgrade transfer: its operation and the part of the
// package its item carries (nBytes 0: no item).
struct VUVUpgradeStep {
    int32_t nOperation = 0;
    uint64_t nOffset = 0;
    size_t nBytes = 0;
    bool operator==(const VUVUpgradeStep&) const = default;
};
// The requests that carry a package of nPackageBytes: chunks of 65536
// bytes, operation 1 for the first, 0 for each further one, 2 for the last;
// a package of one chunk (or none) is operation 1 with it and operation 2
// without an item.
std::vector<VUVUpgradeStep> VUVUpgradeSteps(uint64_t nPackageBytes);

// ---- VUVPower ----

enum : int32_t {
    kVUVPowerOpDelete = 0,
    kVUVPowerOpPowerOn = 2,
};

// 36 bytes of password plus the five texts.  User and password come before
// the address here.
struct VUVPowerReq {
    VUVPowerReq() = default;
    VUVPowerReq(const VUVPowerReq&) = default;
    VUVPowerReq& operator=(const VUVPowerReq&) = default;
    ~VUVPowerReq();  // wipes the password

    std::string m_sEsxUser;
    char m_szEsxPassword[33] = {};  // raw, as in VDRESXInfoReq
    std::string m_sEsxAddress;
    std::string m_sDatacenter;
    std::string m_sFolder;          // a folder of exactly "/" is sent empty
    std::string m_sMachineName;     // "RVDR_...", at most 80 characters
    static const ApiRecordLayout& Layout();
};
// 4 bytes plus the text.
struct VUVPowerResp {
    std::string m_sMessage;
    int64_t m_lStatus = 0;  // 0 success
    static const ApiRecordLayout& Layout();
};
struct VUVPowerList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(VDRESXInfo_Request_Msg, VDRESXInfoReq, VDRESXInfoList, 5240, 3);
QV_DECLARE_MESSAGE(VDRESXInfo_Response_Msg, VDRESXInfoResp, VDRESXInfoList, 5240, 3);
// Posted without an answer: no response class.
QV_DECLARE_MESSAGE(VUVUpgrade_Request_Msg, VUVUpgradeReq, VUVUpgradeList, 5246, 1);
QV_DECLARE_MESSAGE(VUVPower_Request_Msg, VUVPowerReq, VUVPowerList, 5282, 2);
QV_DECLARE_MESSAGE(VUVPower_Response_Msg, VUVPowerResp, VUVPowerList, 5282, 2);
