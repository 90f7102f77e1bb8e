// Records of a backup client made of several nodes registering them
// (RegisterClientCluster, message 4470, version 1; table qvbox_cluster), and
// of the application upgrade packages the server holds for a client
// (AppUpgrades, message 4618, version 1): their list, and the push of one.
//
// "long" fields are int64_t members that travel as their low 32 bits and come
// back sign-extended; every field starts as zero or empty.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- RegisterClientCluster: operation 0, the request's header and items ----
struct RegisterClientClusterReq {
    char m_szReserved[39] = {};  // up to 12 characters; not read by the server
    static const ApiRecordLayout& Layout();
};
struct RegisterClientClusterResp {
    static const ApiRecordLayout& Layout();
};
// One node of the client: 44 bytes on the wire with an empty name.
struct RegisterClientClusterList {
    int64_t m_nNodeId = 0;         // box_cluster_id
    char m_szNodeName[153] = {};   // name; up to 50 characters
    int32_t m_nReserved1 = 0;      // not read by the server
    char m_Reserved2[32] = {};     // raw 32; not read by the server
    static const ApiRecordLayout& Layout();
};

// ---- AppUpgrades: operation 0 lists (the answer's items), 1 pushes one ----
constexpr int kAppUpgradesOpList = 0;
constexpr int kAppUpgradesOpPush = 1;  // the request's header names the package
struct AppUpgradesReq {
    std::string m_sPackageName;  // operation 1: a name as the list gave it
    static const ApiRecordLayout& Layout();
};
struct AppUpgradesResp {
    int64_t m_nReserved = 0;     // not set by the server
    static const ApiRecordLayout& Layout();
};
// One package of the client's package folder.
struct AppUpgradesList {
    std::string m_sPackageName;  // its file name ("app_..._inst.*")
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(RegisterClientCluster_Request_Msg, RegisterClientClusterReq, RegisterClientClusterList, 4470, 1);
QV_DECLARE_MESSAGE(RegisterClientCluster_Response_Msg, RegisterClientClusterResp, RegisterClientClusterList, 4470, 1);
QV_DECLARE_MESSAGE(AppUpgrades_Request_Msg, AppUpgradesReq, AppUpgradesList, 4618, 1);
QV_DECLARE_MESSAGE(AppUpgrades_Response_Msg, AppUpgradesResp, AppUpgradesList, 4618, 1);
