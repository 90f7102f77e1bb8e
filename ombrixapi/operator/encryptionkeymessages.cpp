// Layouts and message classes of the encryption-key messages.
#include "ombrixapi/operator/encryptionkeymessages.h"

#include <string.h>

#include "ombrixapi/records/secrettext.h"

// Clears key material as the records holding it are destroyed, then gives the field lists and
// classes of the two key messages. Fixed key blocks go through explicit_bzero, which the compiler
// may not drop as a dead store as it may a plain memset; key strings go through WipeSecretText.
EncryptionKeyCheckList::~EncryptionKeyCheckList()
{
    // The whole 128-byte array is cleared whatever m_nAccKeyLen says, so bytes beyond the current
    // length go too.
    explicit_bzero(m_abAccKey, sizeof m_abAccKey);
    explicit_bzero(m_abBoxKey, sizeof m_abBoxKey);
}

EncryptionKeyCheckResp::~EncryptionKeyCheckResp()
{
    explicit_bzero(m_abAccKey, sizeof m_abAccKey);
    explicit_bzero(m_abBoxKey, sizeof m_abBoxKey);
}

EncryptionKeyConversionReq::~EncryptionKeyConversionReq()
{
    WipeSecretText(m_sKey);
}

EncryptionKeyConversionResp::~EncryptionKeyConversionResp()
{
    WipeSecretText(m_sConvertedKey);
}

QV_RECORD_FIELDS(EncryptionKeyCheckReq, QV_INT32(m_lAccountID), QV_INT32(m_lBoxID), QV_INT32(m_nAccEncType),
                 QV_INT32(m_nBoxEncType));
QV_RECORD_FIELDS(EncryptionKeyCheckList, QV_COUNTED_BYTES(m_nAccKeyLen, m_abAccKey),
                 QV_COUNTED_BYTES(m_nBoxKeyLen, m_abBoxKey));
// Keep this field for field like the item's list above, as both share one wire form.
QV_RECORD_FIELDS(EncryptionKeyCheckResp, QV_COUNTED_BYTES(m_nAccKeyLen, m_abAccKey),
                 QV_COUNTED_BYTES(m_nBoxKeyLen, m_abBoxKey));
QV_RECORD_FIELDS(EncryptionKeyConversionReq, QV_INT32(m_nKeyType), QV_WSTRING(m_sKey));
QV_RECORD_FIELDS(EncryptionKeyConversionResp, QV_WSTRING(m_sConvertedKey));
QV_RECORD_FIELDS(EncryptionKeyConversionList);

QV_DEFINE_MESSAGE(EncryptionKeyCheck_Request_Msg);
QV_DEFINE_MESSAGE(EncryptionKeyCheck_Response_Msg);
QV_DEFINE_MESSAGE(EncryptionKeyConversion_Request_Msg);
QV_DEFINE_MESSAGE(EncryptionKeyConversion_Response_Msg);
