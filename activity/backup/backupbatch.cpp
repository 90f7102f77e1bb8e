// The backup session's answer batch: the answers that say a file is stored
// wait for one sync of the file stores written since the last one.
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "activity/backup/backupactivity.h"
#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "ombrixapi/apierror.h"
#include "system/stores/filestore.h"

void CBackupActivity::AnswerCurrent(const std::shared_ptr<CFileStore>& pStored)
{
    HeldAnswer answer;
    answer.pConnection = m_current.pRequest->m_pManager;
    answer.nOperation = m_current.nOperation;
    if (!answer.pConnection || !answer.pConnection->IsConnected())
        return;   // nobody to tell; ReleaseCurrent frees the answer
    // An answer whose file was refused still waits for the answers before it.
    if (pStored && pStored->IsOpen() && m_current.pResponse->m_Error.m_nNumber == 0) {
        answer.pStore = pStored;
        if (std::find(m_unsyncedStores.begin(), m_unsyncedStores.end(), pStored) == m_unsyncedStores.end())
            m_unsyncedStores.push_back(pStored);
    }
    if (!answer.pStore && m_heldAnswers.empty()) {
        answer.pConnection->SendResponse(m_current.pResponse, m_current.pResponse->m_nSequence, answer.nOperation);
        m_current.pResponse = nullptr;   // the connection owns it now
        return;
    }
    if (m_heldAnswers.empty())
        m_tFirstHeld = std::chrono::steady_clock::now();
    answer.pResponse = m_current.pResponse;
    m_current.pResponse = nullptr;   // held: sent (or freed) by EndBatch
    m_heldAnswers.push_back(std::move(answer));
}

bool CBackupActivity::BatchDue() const
{
    return !m_heldAnswers.empty() && (m_heldAnswers.size() >= kBatchAnswers ||
                                      std::chrono::steady_clock::now() - m_tFirstHeld >= kBatchWait);
}

void CBackupActivity::EndBatch()
{
    std::vector<std::pair<std::shared_ptr<CFileStore>, CApiError>> failed;
    for (const std::shared_ptr<CFileStore>& pStore : m_unsyncedStores) {
        CApiError error;
        if (!pStore->Sync(error)) {
            AddError(error);
            failed.emplace_back(pStore, error);
        }
    }
    m_unsyncedStores.clear();
    std::vector<HeldAnswer> held;
    held.swap(m_heldAnswers);
    for (HeldAnswer& answer : held) {
        if (answer.pStore) {
            for (const auto& [pStore, error] : failed) {
                if (pStore == answer.pStore)
                    answer.pResponse->m_Error = error;
            }
        }
        if (answer.pConnection->IsConnected()) {
            answer.pConnection->SendResponse(answer.pResponse, answer.pResponse->m_nSequence, answer.nOperation);
        } else {
            delete answer.pResponse;
        }
        answer.pResponse = nullptr;
    }
}
