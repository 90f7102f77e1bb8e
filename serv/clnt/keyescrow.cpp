#include "serv/clnt/keyescrow.h"

#include <string.h>

#include <ctime>
#include <memory>

#include "api/dataencryption.h"
#include "api/encryptedvalue.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/keyescrowrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "util/configids.h"
#include "util/config/escrowtransportkey.h"
#include "util/settings.h"

namespace {

constexpr int32_t kEscrowRefusalType = 0x301;
constexpr uint32_t kEscrowCipherBlock = 16;

static_assert(kEscrowKeyBlockSize == 128 && kMaxEscrowKeyLength == 112);
// The largest key, rounded up to whole cipher blocks, fits the block's 127
// bytes after its length byte.
static_assert((kMaxEscrowKeyLength + kEscrowCipherBlock - 1) / kEscrowCipherBlock * kEscrowCipherBlock <=
              kEscrowKeyBlockSize - 1);

// A key block's bytes while they are deciphered; wiped however the work ends.
struct WipedEscrowBlock {
    unsigned char bytes[kEscrowKeyBlockSize] = {};
    ~WipedEscrowBlock() { explicit_bzero(bytes, sizeof(bytes)); }
};

uint32_t EscrowLengthByte(const char (&block)[kEscrowKeyBlockSize])
{
    return static_cast<unsigned char>(block[0]);
}

void SetEscrowLengthError(CApiError& error)
{
    SetKeyError(error, kEscrowRefusalType, "QVERR_INVALID_DATA_LEN");
}

bool RunEscrowStatement(ApiPreparedStatement& statement, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    return pDatabase != nullptr && sysdb::Execute(*pDatabase, statement, error);
}

// The key types held for the client: false with the database's error;
// bRow false when the client has no row.
bool ReadEscrowKeyTypes(int64_t nClientId, bool& bRow, int64_t& nAccountType, int64_t& nClientType, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT acc_enc_type, box_enc_type FROM qvbox_enckey WHERE box_id = :BoxID";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    bRow = rows->Next() == 0;
    nAccountType = bRow ? sysdb::ColumnLong(*rows, 0) : 0;
    nClientType = bRow ? sysdb::ColumnLong(*rows, 1) : 0;
    return true;
}

void AnswerEscrowState(IClientSession& session, int64_t nClientId, EscrowEncKeyResp& answer, CApiError& error)
{
    int64_t nFlags = Settings().GetLong(configid::kKeyEscrowSettings);
    bool bRow = false;
    int64_t nAccountType = 0;
    int64_t nClientType = 0;
    if (!ReadEscrowKeyTypes(nClientId, bRow, nAccountType, nClientType, error))
        return;
    if (bRow && nAccountType > 0)
        nFlags |= kEscrowAccountKeyHeld;
    if (bRow && nClientType > 0) {
        nFlags |= kEscrowPrivateKeyHeld;
        session.SetKeyEscrowed(true);
    }
    answer.m_nEscrowState = nFlags;
}

void WithdrawEscrowedKeys(IClientSession& session, int64_t nClientId, CApiError& error)
{
    const long nBits = Settings().GetLong(configid::kKeyEscrowSettings);
    if ((nBits & (kEscrowEnabled | kEscrowMandatory)) == (kEscrowEnabled | kEscrowMandatory)) {
        SetKeyError(error, kEscrowRefusalType, "QVERR_KEY_ESCROW_CANNOT_DELETE");
        return;
    }
    ApiPreparedStatement statement;
    statement.m_sSQL = "DELETE FROM qvbox_enckey WHERE box_id = :BoxID";
    statement.SetLong(":BoxID", nClientId);
    if (RunEscrowStatement(statement, error))
        session.SetKeyEscrowed(false);
}

void BindEscrowedKey(ApiPreparedStatement& statement, const char* pszName, const std::string& sStored)
{
    if (sStored.empty())
        statement.SetNull(pszName);
    else
        statement.SetString(pszName, sStored);
}

void StoreEscrowedKeys(IClientSession& session, int64_t nClientId, const EscrowEncKeyReq& request, CApiError& error)
{
    if ((Settings().GetLong(configid::kKeyEscrowSettings) & kEscrowEnabled) == 0) {
        SetKeyError(error, kEscrowRefusalType, "RODOZIRIZ_ESCROWKEY_DISABLED_ERR");
        return;
    }
    const CEscrowTransportKeyCopy transportKey;
    if (!transportKey.Holds()) {
        SetKeyError(error, kEscrowRefusalType, "RODOZIRIZ_ESCROWKEY_DISABLED_ERR");
        return;
    }
    const bool bAccountKey = request.m_nAccountKeyType != 0;
    // Both lengths are checked before either block is deciphered.
    if (EscrowLengthByte(request.m_PrivateKeyBlock) > kMaxEscrowKeyLength ||
        (bAccountKey && EscrowLengthByte(request.m_AccountKeyBlock) > kMaxEscrowKeyLength)) {
        SetEscrowLengthError(error);
        return;
    }
    bool bRow = false;
    int64_t nAccountType = 0;
    int64_t nClientType = 0;
    if (!ReadEscrowKeyTypes(nClientId, bRow, nAccountType, nClientType, error))
        return;

    std::string sClientKey;
    std::string sAccountKey;
    if (!StoredEscrowKey(request.m_PrivateKeyBlock, transportKey.Bytes(), sClientKey, error))
        return;
    if (bAccountKey && !StoredEscrowKey(request.m_AccountKeyBlock, transportKey.Bytes(), sAccountKey, error))
        return;

    ApiPreparedStatement statement;
    if (bRow)
        statement.m_sSQL = "UPDATE qvbox_enckey SET recv_time = :RecvTime, acc_enc_type = :AccType, "
                           "acc_key = :AccKey, box_enc_type = :BoxType, box_key = :BoxKey WHERE box_id = :BoxID";
    else
        statement.m_sSQL = "INSERT INTO qvbox_enckey (box_id, recv_time, acc_enc_type, acc_key, box_enc_type, "
                           "box_key) VALUES (:BoxID, :RecvTime, :AccType, :AccKey, :BoxType, :BoxKey)";
    statement.SetLong(":BoxID", nClientId);
    statement.SetLong(":RecvTime", static_cast<int64_t>(time(nullptr)));
    statement.SetLong(":AccType", request.m_nAccountKeyType);
    BindEscrowedKey(statement, ":AccKey", sAccountKey);
    statement.SetLong(":BoxType", request.m_nPrivateKeyType);
    BindEscrowedKey(statement, ":BoxKey", sClientKey);
    if (RunEscrowStatement(statement, error))
        session.SetKeyEscrowed(true);
}

}  // namespace

bool StoredEscrowKey(const char (&block)[kEscrowKeyBlockSize], const unsigned char* pTransportKey,
                     std::string& sStored, CApiError& error)
{
    sStored.clear();
    const uint32_t nLength = EscrowLengthByte(block);
    if (nLength > kMaxEscrowKeyLength) {
        SetEscrowLengthError(error);
        return false;
    }
    if (nLength == 0)
        return true;
    const uint32_t nCiphered = (nLength + kEscrowCipherBlock - 1) / kEscrowCipherBlock * kEscrowCipherBlock;
    WipedEscrowBlock plain;
    memcpy(plain.bytes, block + 1, nCiphered);
    CAESEncryption cipher(kEscrowTransportKeyLength);
    if (!cipher.SetKey(pTransportKey, error) || !cipher.SetIV(nullptr, error) ||
        !cipher.Decrypt(plain.bytes, plain.bytes, nCiphered, error))
        return false;
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    if (!value.SetValueData(plain.bytes, nLength, false, error))
        return false;
    return value.GetPlainValue(sStored, true, error);
}

int SysOnEscrowEncKey(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const EscrowEncKeyReq* pHeader = MessageHeader<EscrowEncKeyReq>(pRequest);
    EscrowEncKeyResp* pAnswer = MessageHeader<EscrowEncKeyResp>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation < kEscrowOpStore || nOperation > kEscrowOpWithdraw || pHeader == nullptr ||
        pAnswer == nullptr || pSession == nullptr) {
        SetKeyError(error, kEscrowRefusalType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const int64_t nClientId = pSession->SessionIds().nClientId;
    switch (nOperation) {
    case kEscrowOpQuery:
        AnswerEscrowState(*pSession, nClientId, *pAnswer, error);
        break;
    case kEscrowOpWithdraw:
        WithdrawEscrowedKeys(*pSession, nClientId, error);
        break;
    default:
        StoreEscrowedKeys(*pSession, nClientId, *pHeader, error);
        break;
    }
    return 0;
}
