// Records of the server's version list, as operators, clients and the
// billing link ask for it: the pair "Platform" and "LINUX", then one pair per
// component of the server's version table.  Version (message 324, version 3)
// is known on the client and the operator ports alike.
#pragma once

#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- Version: the server's version list ----
// Header records without fields: a request's body is the item count alone.
struct VersionReq {
    static const ApiRecordLayout& Layout();
};
struct VersionResp {
    static const ApiRecordLayout& Layout();
};
// One name and version pair.
struct VersionList {
    std::string m_sName;     // "Platform" or a component's name
    std::string m_sVersion;  // the version text
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(Version_Request_Msg, VersionReq, VersionList, 324, 3);
QV_DECLARE_MESSAGE(Version_Response_Msg, VersionResp, VersionList, 324, 3);
