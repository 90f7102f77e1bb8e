// Test support: code run as the pass of a real self-healing activity over
// one backup set.  The activity takes the set from a queue that hands out
// only that set, under the set's real lock, and runs the given body instead
// of the directory walk; the body reaches the activity's protected checks
// and pass state.  Every error the activity is handed is kept.
//
//   RunHealingSetProbe(3, 4, 5, [&](CHealingSetProbe& healing) {
//       EXPECT_TRUE(healing.CheckLibraryLink(gen));
//   });
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "activity/healing/healingflags.h"
#include "common/keynumber.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "activity/healing/qvhealing.h"
#include "common/healingtestqueue.h"
#include "ombrixapi/apierror.h"

class CHealingSetProbe : public CQvHealing {
public:
    using Body = std::function<void(CHealingSetProbe&)>;

    CHealingSetProbe(IHealingQueue* pQueue, Body body)
        : CQvHealing(healing::HEAL_UNPACED, pQueue), m_Body(std::move(body))
    {
    }

    using CQvHealing::CheckArchiveStubs;
    using CQvHealing::CheckLibraryChain;
    using CQvHealing::CheckLibraryLink;
    using CQvHealing::FindLibraryLocation;
    using CQvHealing::m_DirChecker;
    using CQvHealing::m_FileChecker;
    using CQvHealing::m_nMaxFileId;

    void AddError(const CApiError& error) override
    {
        {
            std::lock_guard<std::mutex> lock(m_ErrorLock);
            m_Errors.push_back(error);
        }
        CQvHealing::AddError(error);
    }
    std::vector<CApiError> Errors()
    {
        std::lock_guard<std::mutex> lock(m_ErrorLock);
        return m_Errors;
    }
    void ClearErrors()
    {
        std::lock_guard<std::mutex> lock(m_ErrorLock);
        m_Errors.clear();
    }
    // How many of the kept errors carry the key's number.
    int CountKey(const char* pszKey)
    {
        const int64_t nNumber = KeyNumber(pszKey);
        int n = 0;
        for (const CApiError& error : Errors())
            n += error.m_nNumber == nNumber ? 1 : 0;
        return n;
    }
    bool BodyRan() const { return m_bRan; }

protected:
    bool ProcessBackupSet() override
    {
        m_bRan = true;
        if (m_Body)
            m_Body(*this);
        return true;
    }

private:
    Body m_Body;
    bool m_bRan = false;
    std::mutex m_ErrorLock;
    std::vector<CApiError> m_Errors;
};

// A queue with one set to give, once.
class CHealingSetProbeQueue : public CTestHealingQueue {
public:
    CHealingSetProbeQueue(int64_t nAccountId, int64_t nClientId, int64_t nSetId)
        : CTestHealingQueue(nAccountId, nClientId, {nSetId})
    {
    }
};

// Runs body as one pass over the set, on this thread; the errors the
// activity was handed (by the body and by the run around it) are returned.
inline std::vector<CApiError> RunHealingSetProbe(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                                 CHealingSetProbe::Body body)
{
    // The set's directory, where every pass opens the set's directory store.
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, nAccountId, nClientId, nSetId);
    if (extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS())
        pFS->CreateDirectory(sSetPath.c_str(), nullptr, 0, 0, false);
    CHealingSetProbeQueue queue(nAccountId, nClientId, nSetId);
    CHealingSetProbe healing(&queue, std::move(body));
    healing.Run();
    EXPECT_TRUE(healing.BodyRan()) << "the set was not taken";
    return healing.Errors();
}
