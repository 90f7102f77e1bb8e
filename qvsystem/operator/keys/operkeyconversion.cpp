// A stored key text turned into the "aes-128-cbc$" form.
#include "qvsystem/operator/keys/operkeyconversion.h"

#include <string.h>

#include <string>

#include "api/encryptedvalue.h"
#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/encryptionkeymessages.h"
#include "ombrixapi/records/secrettext.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/keys/operatorlimit.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/shared/cipherkeylength.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operkeyconversion {

constexpr int kConvert = 0;
// The key types of the request and the encryption types they stand for.
constexpr int kKeyType16 = 3;
constexpr int kKeyType32 = 4;
constexpr int kEncryptionType16 = 6;
constexpr int kEncryptionType32 = 8;
constexpr char kAes128Prefix[] = "aes-128-cbc$";

// A work buffer of key bytes, wiped when it goes.
struct CKeyBuffer {
    unsigned char abBytes[33] = {};
    ~CKeyBuffer() { explicit_bzero(abBytes, sizeof abBytes); }
};

}  // namespace operkeyconversion

int OperOnEncryptionKeyConversion(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                                  Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                  int nOperation)
{
    using namespace operkeyconversion;
    CApiError& error = pResponse->m_Error;
    if (nOperation != kConvert) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const EncryptionKeyConversionReq* pHeader = MessageHeader<EncryptionKeyConversionReq>(pRequest);
    EncryptionKeyConversionResp* pAnswer = MessageHeader<EncryptionKeyConversionResp>(pResponse);
    if (pHeader == nullptr || pAnswer == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    WipeSecretText(pAnswer->m_sConvertedKey);
    const std::string sOperator = operframe::OperatorUser(pDispatcher);
    if (const int64_t nWait = g_KeyConversionLimit.Admit(sOperator); nWait > 0) {
        operframe::SetKeyFailure(error, "QVERR_KEY_CONVERSION_LIMIT", nWait);
        LogApiError(error, sOperator.c_str(), 0, "");
        return 0;
    }
    int nEncryptionType = 0;
    if (pHeader->m_nKeyType == kKeyType16)
        nEncryptionType = kEncryptionType16;
    else if (pHeader->m_nKeyType == kKeyType32)
        nEncryptionType = kEncryptionType32;
    else {
        operframe::SetKeyFailure(error, "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR");
        return 0;
    }
    const size_t nKeyLength = static_cast<size_t>(GetEncryptionKeyLength(nEncryptionType));
    const bool bAes128 = pHeader->m_sKey.compare(0, sizeof kAes128Prefix - 1, kAes128Prefix) == 0;
    const CEncryptedValue reader(bAes128 ? CEncryptedValue::TYPE_AES128 : CEncryptedValue::TYPE_AES256);
    CKeyBuffer key;
    size_t nDecoded = nKeyLength;
    if (!reader.Decode(pHeader->m_sKey, key.abBytes, nDecoded, error))
        return 0;
    const CEncryptedValue writer(CEncryptedValue::TYPE_AES128);
    if (!writer.Encode(key.abBytes, nKeyLength, pAnswer->m_sConvertedKey, error)) {
        WipeSecretText(pAnswer->m_sConvertedKey);
        return 0;
    }
    CApiError event;
    SetKeyError(event, operframe::kInformationType, "QVMSG_ENCRYPTION_KEY_CONVERTED", static_cast<int64_t>(nKeyLength));
    LogApiError(event, sOperator.c_str(), 0, "");
    return 0;
}
