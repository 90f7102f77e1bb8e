// Records of ZekSize (4270, version 2) of the archiving link: the server
// asks the archiving server what it holds per client (operation 0) or per
// backup set (operation 1); the answer's items only travel.  The request
// and the answer's header carry nothing.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

constexpr int kZekSizeOpPerClient = 0;
constexpr int kZekSizeOpPerSet = 1;

struct ZekSizeReq {
    static const ApiRecordLayout& Layout();
};
struct ZekSizeResp {
    static const ApiRecordLayout& Layout();
};
// One client or backup set.
struct ZekSizeList {
    std::string m_sBoxSerial;     // qvbox_snum: how the server finds the client
    int64_t m_nSetNumber = 0;     // the set's req_id (operation 1); low 32 bits on the wire
    double m_dProtectedSize = 0;  // kept as zek_prot_size
    double m_dStoredSize = 0;     // kept as zek_qv_size
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ZekSize_Request_Msg, ZekSizeReq, ZekSizeList, 4270, 2);
QV_DECLARE_MESSAGE(ZekSize_Response_Msg, ZekSizeResp, ZekSizeList, 4270, 2);
