// Layouts and message classes of the Hyper-V messages, and the host
// password's field.
#include "ombrixapi/vuv/vuvhypervmessages.h"

#include <string.h>

#include <algorithm>

#include "ombrixapi/records/secrettext.h"

void SetVUVHostPassword(uint16_t (&field)[kVUVHostPasswordWire / 2], std::string_view sPassword)
{
    // Clearing first wipes an earlier password and supplies the zero tail: a 10-byte password
    // leaves 118 zero bytes. The parameter is a reference to the array, so sizeof gives 128 and
    // not the size of a pointer.
    explicit_bzero(field, sizeof field);
    memcpy(field, sPassword.data(), std::min(sPassword.size(), sizeof field));
}

std::string_view VUVHostPasswordText(const uint16_t (&field)[kVUVHostPasswordWire / 2])
{
    const char* p = reinterpret_cast<const char*>(field);
    // The search is bounded because a full 128-byte password has no zero byte to stop at. The view
    // points into the field and must not outlive it.
    return {p, strnlen(p, sizeof field)};
}

VUVHyperVDiskReq::~VUVHyperVDiskReq()
{
    explicit_bzero(m_szHostPassword, sizeof m_szHostPassword);
    // The keys are strings that manage their own storage, so they need a different wipe from the
    // fixed password array.
    WipeSecretText(m_sClientKey);
    WipeSecretText(m_sAccountKey);
}

VUVHyperVMachineReq::~VUVHyperVMachineReq()
{
    explicit_bzero(m_szHostPassword, sizeof m_szHostPassword);
}

QV_RECORD_FIELDS(VUVHyperVDiskReq, QV_WSTRING(m_sHostAddress), QV_WSTRING(m_sHostUser), QV_WFIXED(m_szHostPassword),
                 QV_WSTRING(m_sDiskPath), QV_INT32(m_lReserved), QV_INT32(m_lDiskHandle), QV_INT32(m_nClientKeyType),
                 QV_WSTRING(m_sClientKey), QV_INT32(m_nAccountKeyType), QV_WSTRING(m_sAccountKey));
// m_dBytesDone travels as a double, so the count can pass the 32-bit range and stays exact up to
// 2^53.
QV_RECORD_FIELDS(VUVHyperVDiskResp, QV_INT32(m_lDiskHandle), QV_INT32(m_lQueued), QV_DOUBLE(m_dBytesDone));
QV_RECORD_FIELDS(VUVHyperVDiskList, QV_INT32(m_nLastBlock), QV_COUNTED_BYTES(m_nDataLen, m_bufData),
                 QV_INT32(m_lBlockNo));

QV_RECORD_FIELDS(VUVHyperVMachineReq, QV_WSTRING(m_sHostAddress), QV_WSTRING(m_sHostUser),
                 QV_WFIXED(m_szHostPassword), QV_WSTRING(m_sDisplayName), QV_WSTRING(m_sMachineKey),
                 QV_WSTRING(m_sMachineDir), QV_WSTRING(m_sWorkDir), QV_INT32(m_lJobId), QV_INT32(m_lOptions));
QV_RECORD_FIELDS(VUVHyperVMachineResp, QV_INT32(m_lJobId), QV_INT32(m_lJobState));
// The 64-bit members travel as 32 bits here, so file ids, generations and keys must fit that
// range.
QV_RECORD_FIELDS(VUVHyperVMachineList, QV_INT32(m_lFileId), QV_WSTRING(m_sDiskName), QV_WSTRING(m_sPath),
                 QV_DOUBLE(m_dMessageNumber), QV_INT32(m_lLastGeneration), QV_WSTRING(m_sChangeId),
                 QV_INT32(m_lKey));

QV_DEFINE_MESSAGE(VUVHyperVDisk_Request_Msg);
QV_DEFINE_MESSAGE(VUVHyperVDisk_Response_Msg);
QV_DEFINE_MESSAGE(VUVHyperVMachine_Request_Msg);
QV_DEFINE_MESSAGE(VUVHyperVMachine_Response_Msg);
