#include "group/replicationexchanges.h"

#include <memory>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "group/groupclient2fa.h"
#include "group/groupconnection.h"
#include "group/groupldapsettings.h"
#include "group/grouplinkcalls.h"
#include "group/replicationlogtexts.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpsizeldaprecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// The oldest member version that takes part in these exchanges.
constexpr GroupPeerVersion kExchangeMinVersion{13, 1, 0, 2};

constexpr int32_t kLdapSettingsMessage = 5674;
constexpr int32_t kLdapSettingsVersion = 4;
constexpr int32_t kClient2FAMessage = 5696;
constexpr int32_t kClient2FAVersion = 1;

const char kGroupListText[] = "getGroupIDList";

bool IsRecentEnough(const GroupPeerVersion& version)
{
    return version >= kExchangeMinVersion;   // part by part, the first difference decides
}

// Whether the member builds the message; false (with the failure logged)
// when it says not or its answer carries an error.
bool MemberKnows(Api_Manager& link, int32_t nMessage, int32_t nVersion)
{
    MessageStatus_Request_Msg ask;
    ask.m_Header.m_nMessageId = nMessage;
    ask.m_Header.m_nVersion = nVersion;
    MessageStatus_Response_Msg answer;
    CallGroupMember(link, &ask, &answer, 0);
    if (answer.m_Error.m_nNumber != 0) {
        LogApiError(answer.m_Error, "", 0, "");
        return false;
    }
    return answer.m_Header.m_nKnown != 0;
}

// The links of the other members that take part; failures logged.
template <typename Exchange>
void ForEachTakingMember(int32_t nMessage, int32_t nVersion, Exchange exchange)
{
    std::vector<int64_t> members;
    CApiError error;
    if (!GroupConnectionPool().LoadGroups(members, error)) {
        error.AddErrorText(kGroupListText);
        LogApiError(error, "", 0, "");
        return;
    }
    const int64_t nOwnId = Settings().GetLong(configid::kReplicationServerId);
    for (int64_t nMember : members) {
        if (nMember == nOwnId)
            continue;
        std::shared_ptr<CGroupConnection> pConnection;
        CApiError linkError;
        if (!GroupConnectionPool().GetConnection(nMember, pConnection, linkError, true)) {
            linkError.AddErrorText(replicationlog::kConnectToGroup);
            LogApiError(linkError, "", 0, "");
            continue;
        }
        if (!IsRecentEnough(pConnection->PartnerVersion()) || !pConnection->Link())
            continue;
        if (!MemberKnows(*pConnection->Link(), nMessage, nVersion))
            continue;
        exchange(pConnection->Link());
    }
}

void ExchangeLdapSettingsWith(const std::shared_ptr<Api_Manager>& pLink)
{
    GrpLdapSettings_Request_Msg unused;
    GrpLdapSettings_Response_Msg mine;
    GrpOnLdapSettings(nullptr, nullptr, &unused, &mine, kLdapSettingsCollect);
    if (mine.m_Error.m_nNumber != 0) {
        LogApiError(mine.m_Error, "", 0, "");
        return;
    }
    GrpLdapSettings_Request_Msg request;
    request.m_Items = std::move(mine.m_Items);
    request.m_Header.m_nSendBack = 1;
    GrpLdapSettings_Response_Msg answer;
    CallGroupMember(*pLink, &request, &answer, kLdapSettingsApply);
    if (answer.m_Error.m_nNumber != 0) {
        LogApiError(answer.m_Error, "", 0, "");
        return;
    }
    GrpLdapSettings_Request_Msg theirs;
    theirs.m_Items = std::move(answer.m_Items);
    GrpLdapSettings_Response_Msg applied;
    GrpOnLdapSettings(nullptr, nullptr, &theirs, &applied, kLdapSettingsApply);
    if (applied.m_Error.m_nNumber != 0)
        LogApiError(applied.m_Error, "", 0, "");
}

}  // namespace

void ExchangeLdapSettingsWithMembers()
{
    ForEachTakingMember(kLdapSettingsMessage, kLdapSettingsVersion, ExchangeLdapSettingsWith);
}

void ExchangeTwoFactorUsersWithMembers()
{
    ForEachTakingMember(kClient2FAMessage, kClient2FAVersion,
                        [](const std::shared_ptr<Api_Manager>& pLink) { SyncClient2FAUsers(pLink); });
}
