// Records of GrpHealingFileCheck (message 5246, version 1): while a partner
// sends a healing copy back over the link a checker opened, it asks which
// versions of the file, with the same content signature, the checking
// member already holds, so that it can send a delta against one of them.
// Every integer field is held as int64 and travels as int32 (sign-extended
// when read).  The request list is sent empty; the response header has no
// fields, so the response body is the item count and 8 bytes per item.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

struct GrpHealingFileCheckReq {
    int64_t m_nVersionRef = 0;   // version value of the version about to be sent
    char m_Signature[16] = {};   // its content signature
    static const ApiRecordLayout& Layout();
};
struct GrpHealingFileCheckResp {
    static const ApiRecordLayout& Layout();
};
// One candidate version held by the checking member, in its list order.
struct GrpHealingFileCheckList {
    int64_t m_nGenId = 0;
    int64_t m_nVersionRef = 0;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(GrpHealingFileCheck_Request_Msg, GrpHealingFileCheckReq, GrpHealingFileCheckList, 5246, 1);
QV_DECLARE_MESSAGE(GrpHealingFileCheck_Response_Msg, GrpHealingFileCheckResp, GrpHealingFileCheckList, 5246, 1);
