// A stand-in group member on loopback that answers the link's opening (a
// version above every minimum, the sequences as asked, the member-list
// version the test names at the login: 200 unless told, so that a server
// holding another version exchanges its list) and the calls of a
// replication session as a partner that holds everything (GrpResumeList
// with nothing to resume, GrpCheckDir with nothing wanted, GrpComplete
// with no error), until the request of the id the test names, which it
// takes and never answers while the link stays up; requests of another id
// may be answered only after a delay.
//
//   CFreezingGroupMember member;
//   member.FreezeAt(CFreezingGroupMember::kCompleteId);
//   ASSERT_TRUE(member.Start());
//   ... settings: the group port member.Port() ...
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/loopbackapiserver.h"
#include "common/testrsakey.h"
#include "group/groupmessages.h"
#include "ombrixapi/records/grploginrecords.h"
#include "process/apiservermanager.h"

class CFreezingGroupMember : public CLoopbackApiServer {
public:
    static constexpr int kVersionId = 4408;
    static constexpr int kSequenceId = 4440;
    static constexpr int kLoginId = 4410;
    static constexpr int kRegisterId = 4406;
    static constexpr int kCheckDirId = 4422;
    static constexpr int kCompleteId = 4436;
    static constexpr int kResumeListId = 4442;
    static constexpr int kSetNativeSizeId = 5024;

    CFreezingGroupMember() : CLoopbackApiServer(&g_GroupCreator, &g_GroupCreator) {}
    ~CFreezingGroupMember() override { Stop(); }

    bool Start() { return StartOnLoopback("FreezingGroupMember", "FREEZING_GROUP_MEMBER"); }
    void FreezeAt(int nId) { m_nFreezeAt = nId; }
    // Requests of the id are answered only after the delay.
    void DelayAt(int nId, std::chrono::milliseconds delay)
    {
        m_Delay = delay;
        m_nDelayAt = nId;
    }
    // The member-list version the login answers.
    void AnswerListVersion(int64_t nVersion) { m_nListVersion = nVersion; }
    // Requests taken and left unanswered.
    int Frozen() const { return m_nFrozen.load(); }

    std::shared_ptr<Api_Server_Manager> CreateServerManager(const std::shared_ptr<Api_Manager>& pManager) override
    {
        return std::make_shared<CDispatcher>(pManager, *this);
    }
    const unsigned char* GetPrivateKey() override { return TestRsaKey().m_PrivateKeyDer.data(); }
    int GetPrivateKeyLength() override { return static_cast<int>(TestRsaKey().m_PrivateKeyDer.size()); }
    bool AllowUnencrypted() override { return true; }

private:
    class CDispatcher : public EmptyApiServerManager {
    public:
        CDispatcher(const std::shared_ptr<Api_Manager>& pManager, CFreezingGroupMember& member)
            : EmptyApiServerManager(pManager), m_Member(member)
        {
            SetLoginEx("", "", "");
        }
        ~CDispatcher() override { WaitForActiveCalls(); }
        int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                     int nOperation) override
        {
            const int nId = pRequest->m_nMessageId;
            if (nId == m_Member.m_nFreezeAt.load()) {
                ++m_Member.m_nFrozen;
                return kResultNoSend;
            }
            if (nId == m_Member.m_nDelayAt.load())
                std::this_thread::sleep_for(m_Member.m_Delay.load());
            switch (nId) {
            case kVersionId:
                static_cast<GrpVersion_Response_Msg*>(pResponse)->m_Header = {99, 0, 0, 0};
                return 0;
            case kSequenceId:
                for (const GrpSequenceList& item : static_cast<GrpSequence_Request_Msg*>(pRequest)->m_Items)
                    static_cast<GrpSequence_Response_Msg*>(pResponse)->m_Items.push_back(item);
                return 0;
            case kLoginId:
                static_cast<GrpLogin_Response_Msg*>(pResponse)->m_Header.m_nGrpListVersion =
                    m_Member.m_nListVersion.load();
                return 0;
            case kResumeListId:  // nothing to resume
            case kCheckDirId:    // nothing wanted
            case kCompleteId:    // no error
                return 0;
            default:
                return EmptyApiServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);
            }
        }

    private:
        CFreezingGroupMember& m_Member;
    };

    std::atomic<int> m_nFreezeAt{0};
    std::atomic<int> m_nFrozen{0};
    std::atomic<int> m_nDelayAt{0};
    std::atomic<std::chrono::milliseconds> m_Delay{std::chrono::milliseconds(0)};
    std::atomic<int64_t> m_nListVersion{200};
};
