#include "activity/common/escrowedkeys.h"

#include <algorithm>
#include <memory>
#include <string>

#include "activity/common/filekeyslots.h"
#include "api/encryptedvalue.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kKeyErrorType = 0x301;

void WipeBytes(void* p, size_t n)
{
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    while (n-- > 0)
        *q++ = 0;
}

bool IsKeyType(int32_t nType)
{
    return nType >= 1 && nType <= 8;
}

// The stored texts are not secrets in themselves, but go the same way as
// the keys.
struct SStoredTexts {
    std::string sAccountKey;
    std::string sClientKey;
    ~SStoredTexts()
    {
        std::fill(sAccountKey.begin(), sAccountKey.end(), '\0');
        std::fill(sClientKey.begin(), sClientKey.end(), '\0');
    }
};

// One key of the type decoded into pOut (kEscrowedKeyTextMax bytes), at
// most the type's key length of it.
bool DecodeKey(const std::string& sText, int32_t nType, unsigned char* pOut, size_t& nLength, CApiError& error)
{
    const int nKeyLength = DataKeyLength(nType);
    const size_t nTypeLength = nKeyLength > 0 ? static_cast<size_t>(nKeyLength) : 0;
    const CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    size_t nGot = nTypeLength;
    if (!value.Decode(sText, pOut, nGot, error)) {
        WipeBytes(pOut, kEscrowedKeyTextMax);
        nLength = 0;
        return false;
    }
    nLength = std::min(nGot, nTypeLength);
    return true;
}

}  // namespace

SEscrowedKeys::~SEscrowedKeys()
{
    WipeBytes(account, sizeof(account));
    WipeBytes(client, sizeof(client));
}

EEscrowedKeysResult ReadEscrowedKeys(int64_t nClientId, SEscrowedKeys& keys, CApiError& error)
{
    int32_t nAccountType = 0;
    int32_t nClientType = 0;
    SStoredTexts texts;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT acc_enc_type, box_enc_type, acc_key, box_key FROM qvbox_enckey WHERE box_id = :BoxID";
        query.SetLong(":BoxID", nClientId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows)
            return EEscrowedKeysResult::Failed;
        if (rows->Next() == 0) {
            nAccountType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 0));
            nClientType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
            texts.sAccountKey = sysdb::ColumnText(*rows, 2).substr(0, kEscrowedKeyTextMax);
            texts.sClientKey = sysdb::ColumnText(*rows, 3).substr(0, kEscrowedKeyTextMax);
        }
    }
    if (!IsKeyType(nClientType)) {
        SetKeyError(error, kKeyErrorType, "QVERR_HANDSHAKE_PRIV_ENC_MANDATORY");
        return EEscrowedKeysResult::NoClientKey;
    }
    keys.nClientType = nClientType;
    if (!DecodeKey(texts.sClientKey, nClientType, keys.client, keys.nClientLength, error))
        return EEscrowedKeysResult::Failed;
    if (IsKeyType(nAccountType)) {
        keys.nAccountType = nAccountType;
        if (!DecodeKey(texts.sAccountKey, nAccountType, keys.account, keys.nAccountLength, error)) {
            WipeBytes(keys.client, sizeof(keys.client));
            keys.nClientLength = 0;
            return EEscrowedKeysResult::Failed;
        }
    }
    return EEscrowedKeysResult::Decoded;
}

bool DecodeEscrowedKeyText(const std::string& sStored, int32_t nType, std::string& sKey, CApiError& error)
{
    std::fill(sKey.begin(), sKey.end(), '\0');
    sKey.clear();
    if (!IsKeyType(nType))
        return true;
    unsigned char key[kEscrowedKeyTextMax] = {};
    size_t nLength = 0;
    if (!DecodeKey(sStored.substr(0, kEscrowedKeyTextMax), nType, key, nLength, error))
        return false;
    sKey.assign(reinterpret_cast<const char*>(key), nLength);
    WipeBytes(key, sizeof(key));
    return true;
}
