// Layouts, message classes and the field helpers of the standby-machine
// messages.
#include "ombrixapi/vuv/vuvmachinemessages.h"

#include <string.h>

#include <algorithm>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace vuvmachinemessages {
namespace {

constexpr int32_t kFieldErrorType = 0x301;

void SetKey(char (&field)[128], size_t nLength, std::string_view sKey)
{
    explicit_bzero(field, sizeof field);
    memcpy(field, sKey.data(), std::min({nLength, sKey.size(), sizeof field}));
}

void PutLittleEndian(unsigned char* p, uint64_t nValue, size_t nBytes)
{
    for (size_t i = 0; i < nBytes; ++i)
        p[i] = static_cast<unsigned char>(nValue >> (8 * i));
}

uint64_t GetLittleEndian(const unsigned char* p, size_t nBytes)
{
    uint64_t nValue = 0;
    for (size_t i = nBytes; i-- > 0;)
        nValue = (nValue << 8) | p[i];
    return nValue;
}

}  // namespace
}  // namespace vuvmachinemessages

using namespace vuvmachinemessages;

bool SetVUVEsxPassword(char (&field)[kVUVEsxPasswordMax + 1], std::string_view sPassword, CApiError& error)
{
    explicit_bzero(field, sizeof field);
    if (sPassword.size() > kVUVEsxPasswordMax) {
        SetKeyError(error, kFieldErrorType, "QVERR_INVALID_DATA_LEN");
        return false;
    }
    memcpy(field, sPassword.data(), sPassword.size());
    return true;
}

size_t VUVKeyLength(int32_t nType)
{
    switch (nType) {
    case 2: return 8;
    case 3:
    case 6: return 16;
    case 4:
    case 7: return 24;
    case 5:
    case 8: return 32;
    default: return 0;
    }
}

VUVMachineReq::~VUVMachineReq()
{
    explicit_bzero(m_szEsxPassword, sizeof m_szEsxPassword);
    explicit_bzero(m_szClientKey, sizeof m_szClientKey);
    explicit_bzero(m_szAccountKey, sizeof m_szAccountKey);
}

void VUVMachineReq::SetClientKey(int32_t nType, std::string_view sKey)
{
    m_nClientKeyType = nType;
    SetKey(m_szClientKey, VUVKeyLength(nType), sKey);
}

void VUVMachineReq::SetAccountKey(int32_t nType, std::string_view sKey)
{
    m_nAccountKeyType = nType;
    SetKey(m_szAccountKey, VUVKeyLength(nType), sKey);
}

bool SetVUVChangedBlock(VUVFileReq& request, const VUVChangedBlockHeader& header, const void* pBlock,
                        size_t nBlockBytes, CApiError& error)
{
    if (nBlockBytes > kVUVFileDataMax - kVUVChangedBlockHeaderBytes) {
        SetKeyError(error, kFieldErrorType, "QVERR_INVALID_DATA_LEN");
        return false;
    }
    auto* p = reinterpret_cast<unsigned char*>(request.m_bufData);
    p[0] = header.nKind;
    p[1] = header.nKeyType;
    PutLittleEndian(p + 2, nBlockBytes, 4);
    PutLittleEndian(p + 6, header.nOrdinal, 8);
    if (nBlockBytes > 0)
        memcpy(p + kVUVChangedBlockHeaderBytes, pBlock, nBlockBytes);
    request.m_nDataLen = static_cast<int32_t>(kVUVChangedBlockHeaderBytes + nBlockBytes);
    return true;
}

bool ReadVUVChangedBlock(const VUVFileReq& request, VUVChangedBlockHeader& header)
{
    if (request.m_nDataLen < static_cast<int32_t>(kVUVChangedBlockHeaderBytes))
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(request.m_bufData);
    header.nKind = p[0];
    header.nKeyType = p[1];
    header.nLength = static_cast<uint32_t>(GetLittleEndian(p + 2, 4));
    header.nOrdinal = GetLittleEndian(p + 6, 8);
    return header.nLength == static_cast<uint64_t>(request.m_nDataLen) - kVUVChangedBlockHeaderBytes;
}

QV_RECORD_FIELDS(VUVVersionReq);
QV_RECORD_FIELDS(VUVVersionResp);
QV_RECORD_FIELDS(VUVVersionList, QV_INT32(m_nMajor), QV_INT32(m_nMinor), QV_INT32(m_nRelease), QV_INT32(m_nBuild));

QV_RECORD_FIELDS(VUVMachineReq, QV_INT32(m_lMachineId), QV_WSTRING(m_sEsxAddress), QV_WSTRING(m_sEsxUser),
                 QV_FIXED_BYTES(m_szEsxPassword), QV_WSTRING(m_sHost), QV_WSTRING(m_sDatacenter),
                 QV_WSTRING(m_sFolder), QV_WSTRING(m_sMachineName), QV_FIXED_BYTES(m_szClientKey),
                 QV_INT32(m_nClientKeyType), QV_FIXED_BYTES(m_szAccountKey), QV_INT32(m_nAccountKeyType),
                 QV_INT32(m_lDiskCount), QV_INT32(m_lReserved), QV_INT32(m_lFlags), QV_INT32(m_lConfigGeneration),
                 QV_INT32(m_lLastGeneration));
QV_RECORD_FIELDS(VUVMachineResp, QV_INT32(m_lMachineId), QV_WSTRING(m_sMessage), QV_INT32(m_lStatus));
QV_RECORD_FIELDS(VUVMachineList, QV_WSTRING(m_sName), QV_WSTRING(m_sExtra), QV_INT32(m_lKey));

QV_RECORD_FIELDS(VUVDiskReq, QV_INT32(m_lMachineId), QV_WSTRING(m_sFileName), QV_COUNTED_BYTES(m_nDataLen, m_bufData),
                 QV_INT32(m_lDiskKey));
QV_RECORD_FIELDS(VUVDiskResp, QV_INT32(m_lState), QV_INT32(m_lQueued), QV_INT32(m_lResult), QV_WSTRING(m_sMessage),
                 QV_DOUBLE(m_dBytesDone));
QV_RECORD_FIELDS(VUVDiskList, QV_WSTRING(m_sInfo), QV_WSTRING(m_sExtra), QV_COUNTED_BYTES(m_nDataLen, m_bufData));

QV_RECORD_FIELDS(VUVFileReq, QV_INT32(m_lMachineId), QV_INT32(m_lDiskKey), QV_INT32(m_lBlockIndex),
                 QV_INT32(m_lReserved), QV_COUNTED_BYTES(m_nDataLen, m_bufData));
QV_RECORD_FIELDS(VUVFileResp);
QV_RECORD_FIELDS(VUVFileList);

QV_DEFINE_MESSAGE(VUVVersion_Request_Msg);
QV_DEFINE_MESSAGE(VUVVersion_Response_Msg);
QV_DEFINE_MESSAGE(VUVMachine_Request_Msg);
QV_DEFINE_MESSAGE(VUVMachine_Response_Msg);
QV_DEFINE_MESSAGE(VUVDisk_Request_Msg);
QV_DEFINE_MESSAGE(VUVDisk_Response_Msg);
QV_DEFINE_MESSAGE(VUVFile_Request_Msg);
