// Records of the server's version list, as operators, clients and the
// billing link ask for it: the pair "Platform" and "LINUX", then one pair per
// component of the server's version table.  Message ids and versions come
// with the protocols' tables.
#pragma once

#include <string>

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
