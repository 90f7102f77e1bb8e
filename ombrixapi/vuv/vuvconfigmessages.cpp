// Layouts and message classes of the machine configuration message, and the
// cutting of its text.
#include "ombrixapi/vuv/vuvconfigmessages.h"

namespace vuvconfigmessages {
namespace {

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The end of the next chunk from nAt: at most kVUVConfigChunkMax bytes, moved
// back before a character whose continuation bytes would be cut off.
size_t ChunkEnd(std::string_view sText, size_t nAt)
{
    size_t nEnd = nAt + kVUVConfigChunkMax;
    if (nEnd >= sText.size())
        return sText.size();
    size_t nCut = nEnd;
    // Back over continuation bytes to the lead byte of the character that
    // the cut falls into; at most three of them belong to one character.
    while (nCut > nAt && nEnd - nCut < 4 && IsContinuation(static_cast<unsigned char>(sText[nCut])))
        --nCut;
    if (nCut == nAt || nEnd - nCut >= 4 || IsContinuation(static_cast<unsigned char>(sText[nCut])))
        return nEnd;  // no character boundary nearby: bytes that are no text
    return nCut;
}

}  // namespace
}  // namespace vuvconfigmessages

void AppendVUVConfigChunks(VUVMachineConfig_Request_Msg& request, std::string_view sText)
{
    size_t nAt = 0;
    int64_t nIndex = 0;
    while (nAt < sText.size()) {
        const size_t nEnd = vuvconfigmessages::ChunkEnd(sText, nAt);
        VUVMachineConfigList& chunk = request.m_Items.emplace_back();
        chunk.m_lPartIndex = nIndex++;
        chunk.m_sText.assign(sText.substr(nAt, nEnd - nAt));
        nAt = nEnd;
    }
}

QV_RECORD_FIELDS(VUVMachineConfigReq, QV_INT32(m_lMachineId));
QV_RECORD_FIELDS(VUVMachineConfigResp);
QV_RECORD_FIELDS(VUVMachineConfigList, QV_INT32(m_lPartIndex), QV_WSTRING(m_sText));

QV_DEFINE_MESSAGE(VUVMachineConfig_Request_Msg);
QV_DEFINE_MESSAGE(VUVMachineConfig_Response_Msg);
