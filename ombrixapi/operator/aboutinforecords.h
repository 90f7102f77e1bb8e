// Records of AboutInfo: the server's about information for an operator, as
// label and value pairs.  The request and the answer's header carry nothing.
#pragma once

#include <string>

#include "ombrixapi/apirecord.h"

struct AboutInfoReq {
    static const ApiRecordLayout& Layout();
};
struct AboutInfoResp {
    static const ApiRecordLayout& Layout();
};
// One line: its caption in the server's language and its value as the
// handler formats it.
struct AboutInfoList {
    std::string m_sLabel;
    std::string m_sValue;
    static const ApiRecordLayout& Layout();
};
