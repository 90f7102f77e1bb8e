// VUVMachineConfig (5676/2): the configuration text of a source machine,
// sent in chunks to the standby-VM server, which applies it to the standby
// machine it built.  Operation 0 only: the request's header and items, the
// answer's items.  Field forms as in vuvmachinemessages.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Bytes of 8-bit text in one chunk.
constexpr size_t kVUVConfigChunkMax = 1024;

// 4 bytes.
struct VUVMachineConfigReq {
    int64_t m_lMachineId = 0;  // the standby machine's handle (VUVMachine)
    static const ApiRecordLayout& Layout();
};
struct VUVMachineConfigResp {
    static const ApiRecordLayout& Layout();
};
// One chunk; 4 bytes plus the text.
struct VUVMachineConfigList {
    int64_t m_lPartIndex = 0;  // 0, 1, 2, ... in text order
    std::string m_sText;       // at most 1024 bytes
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(VUVMachineConfig_Request_Msg, VUVMachineConfigReq, VUVMachineConfigList, 5676, 2);
QV_DECLARE_MESSAGE(VUVMachineConfig_Response_Msg, VUVMachineConfigResp, VUVMachineConfigList, 5676, 2);

// Appends the text to the request as chunks of at most 1024 bytes, each
// ending at a UTF-8 character boundary (a lead byte stays with its
// continuation bytes; bytes that are no character are taken one by one),
// indexed from 0 in text order; an empty text gives no items.
void AppendVUVConfigChunks(VUVMachineConfig_Request_Msg& request, std::string_view sText);
