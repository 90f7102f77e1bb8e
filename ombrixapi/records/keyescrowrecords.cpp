// Layouts and messages of the key escrow records.
#include "ombrixapi/records/keyescrowrecords.h"

#include <cstring>

EscrowEncKeyReq::~EscrowEncKeyReq()
{
    explicit_bzero(m_PrivateKeyBlock, sizeof m_PrivateKeyBlock);
    explicit_bzero(m_AccountKeyBlock, sizeof m_AccountKeyBlock);
}

QV_RECORD_FIELDS(EscrowEncKeyReq, QV_INT32(m_nReserved1), QV_INT32(m_nPrivateKeyType),
                 QV_FIXED_BYTES(m_PrivateKeyBlock), QV_INT32(m_nAccountKeyType), QV_FIXED_BYTES(m_AccountKeyBlock),
                 QV_INT32(m_nReserved2), QV_INT32(m_nReserved3));
QV_RECORD_FIELDS(EscrowEncKeyResp, QV_INT32(m_nEscrowState));
QV_RECORD_FIELDS(EscrowEncKeyList);

QV_DEFINE_MESSAGE(EscrowEncKey_Request_Msg);
QV_DEFINE_MESSAGE(EscrowEncKey_Response_Msg);
