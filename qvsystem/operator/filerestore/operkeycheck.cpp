#include "qvsystem/operator/filerestore/operkeycheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <string.h>

#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/encryptionkeymessages.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/operator/filerestore/keyattempts.h"
#include "qvsystem/operator/operframe.h"
#include "system/filerestore/keycookie.h"

namespace keycheckop {
namespace {

constexpr size_t kCookieLength = 16;
constexpr size_t kKeyLength = 32;

// The event row of a check: information, the category of the server's
// administration.
constexpr int kCheckEventType = 0;
constexpr int kCheckEventCategory = 8;

// The candidates' keys of one kind, 32 bytes each, wiped when it goes.
class CCandidateKeys {
public:
    CCandidateKeys(const ApiItems<EncryptionKeyCheckList>& items, bool bAccount)
    {
        m_Keys.resize(items.size());
        for (size_t n = 0; n < items.size(); ++n) {
            const EncryptionKeyCheckList& item = items[n];
            const int32_t nLength = bAccount ? item.m_nAccKeyLen : item.m_nBoxKeyLen;
            const char* pKey = bAccount ? item.m_abAccKey : item.m_abBoxKey;
            const size_t nUsed = static_cast<size_t>(std::clamp<int32_t>(nLength, 0, kKeyLength));
            std::memcpy(m_Keys[n].data(), pKey, nUsed);
        }
        for (const auto& key : m_Keys)
            m_Pointers.push_back(key.data());
    }
    ~CCandidateKeys()
    {
        for (auto& key : m_Keys)
            explicit_bzero(key.data(), key.size());
    }
    CCandidateKeys(const CCandidateKeys&) = delete;
    CCandidateKeys& operator=(const CCandidateKeys&) = delete;

    const unsigned char* const* Data() const { return m_Pointers.data(); }
    size_t Count() const { return m_Keys.size(); }

private:
    std::vector<std::array<unsigned char, kKeyLength>> m_Keys;
    std::vector<const unsigned char*> m_Pointers;
};

// One key search; true with the matching candidate's field copied into
// the answer's, false with the error (pszRefusedKey when none matches).
bool Search(int32_t nType, const ApiItems<EncryptionKeyCheckList>& items, bool bAccount,
            const unsigned char* pCookie, const char* pszRefusedKey, EncryptionKeyCheckResp& answer,
            CApiError& error)
{
    const CCandidateKeys keys(items, bAccount);
    const int nMatch = FindKeyForCookie(nType, keys.Data(), keys.Count(), pCookie, error);
    if (nMatch == kKeySearchFailed)
        return false;
    if (nMatch == kKeyNotFound) {
        operframe::SetKeyFailure(error, pszRefusedKey);
        return false;
    }
    const EncryptionKeyCheckList& item = items[static_cast<size_t>(nMatch)];
    if (bAccount) {
        answer.m_nAccKeyLen = item.m_nAccKeyLen;
        std::memcpy(answer.m_abAccKey, item.m_abAccKey, sizeof(answer.m_abAccKey));
    } else {
        answer.m_nBoxKeyLen = item.m_nBoxKeyLen;
        std::memcpy(answer.m_abBoxKey, item.m_abBoxKey, sizeof(answer.m_abBoxKey));
    }
    return true;
}

bool Check(const EncryptionKeyCheckReq& ask, const ApiItems<EncryptionKeyCheckList>& items,
           EncryptionKeyCheckResp& answer, CApiError& error)
{
    unsigned char cookie[kCookieLength] = {};
    if (!ReadClientCookie(ask.m_lBoxID, cookie, error) ||
        !Search(ask.m_nBoxEncType, items, false, cookie, "QVERR_HANDSHAKE_PRIV_ENC", answer, error))
        return false;
    if (!ReadAccountCookie(ask.m_lAccountID, cookie, error) ||
        !Search(ask.m_nAccEncType, items, true, cookie, "QVERR_HANDSHAKE_ACC_ENC", answer, error))
        return false;
    return true;
}

} // namespace
} // namespace keycheckop

int OperOnEncryptionKeyCheck(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace keycheckop;
    CApiError& error = pResponse->m_Error;
    auto* pAsk = MessageHeader<EncryptionKeyCheckReq>(pRequest);
    ApiItems<EncryptionKeyCheckList>* pItems = MessageItems<EncryptionKeyCheckList>(pRequest);
    auto* pAnswer = MessageHeader<EncryptionKeyCheckResp>(pResponse);
    if (nOperation != 0 || pAsk == nullptr || pItems == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    if (!TakeKeyTrial(sUser, error))
        return 0;
    const bool bMatched = Check(*pAsk, *pItems, *pAnswer, error);
    // A client key found before the account's check failed goes back beside
    // the error.
    pResponse->m_bBodyWithError = !bMatched && pAnswer->m_nBoxKeyLen != 0;
    const CTranslatedLocalizedString text(bMatched ? "QVERR_OPER_KEY_CHECK_RUN" : "QVERR_OPER_KEY_CHECK_FAILED",
                                          CFormattableData(sUser),
                                          CFormattableData(static_cast<int64_t>(pItems->size())),
                                          CFormattableData(pAsk->m_lBoxID), CFormattableData(pAsk->m_lAccountID),
                                          CFormattableData(error.m_sText));
    AddEventLog(kCheckEventType, kCheckEventCategory, text.m_nNumber, text.m_sText.c_str(), sUser.c_str(),
                pAsk->m_lBoxID, "");
    return 0;
}
