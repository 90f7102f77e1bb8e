#include "activity/archiving/nativearchive.h"

#include <memory>
#include <utility>

#include "activity/archiving/native_archive_activity.h"
#include "activity/archiving/nativearchivekeys.h"
#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/nativearchivelink.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "system/filerestore/keycookie.h"
#include "system/links/nativearchiveconnection.h"

namespace nativearchivestart {
namespace {

constexpr const char kClientSQL[] =
    "SELECT c.account_num, c.company_name, b.qvbox_snum, b.description FROM customer c, qvbox b "
    "WHERE b.box_id = :BoxID AND c.account_num = b.account_num";
constexpr const char kConfigSQL[] =
    "SELECT archive_addr, archive_port, archive_key, thread_dir, thread_single, thread_multi, archive_flags "
    "FROM native_archive_config";

constexpr int32_t kNoticeType = 0x101;
// The cipher type of a client's own key (its cookie's).
constexpr int32_t kClientKeyType = 8;


struct SClientFacts {
    std::string sAccountNumber;
    std::string sCompanyName;
    std::string sClientNumber;
    std::string sDescription;
};

struct SArchiveConfig {
    std::string sAddress;
    int64_t nPort = 0;
    std::string sStoredKey;
    int64_t nThreadDir = 0;
    int64_t nThreadSingle = 0;
    int64_t nThreadMulti = 0;
    int64_t nFlags = 0;
    ~SArchiveConfig()
    {
        for (char& c : sStoredKey)
            c = 0;
    }
};

bool ReadClientFacts(ApiDatabase& database, int64_t nClientId, SClientFacts& facts, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kClientSQL;
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() == 0) {
        facts.sAccountNumber = sysdb::ColumnText(*rows, 0);
        facts.sCompanyName = sysdb::ColumnText(*rows, 1);
        facts.sClientNumber = sysdb::ColumnText(*rows, 2);
        facts.sDescription = sysdb::ColumnText(*rows, 3);
    }
    return true;
}

bool ReadConfig(ApiDatabase& database, SArchiveConfig& config, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(kConfigSQL));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() == 0) {
        config.sAddress = sysdb::ColumnText(*rows, 0);
        config.nPort = sysdb::ColumnLong(*rows, 1);
        config.sStoredKey = sysdb::ColumnText(*rows, 2);
        config.nThreadDir = nativearchive::ThreadValue(sysdb::ColumnLong(*rows, 3));
        config.nThreadSingle = nativearchive::ThreadValue(sysdb::ColumnLong(*rows, 4));
        config.nThreadMulti = nativearchive::ThreadValue(sysdb::ColumnLong(*rows, 5));
        config.nFlags = sysdb::ColumnLong(*rows, 6);
    }
    return true;
}

bool Refuse(CApiError& error, const SClientFacts& facts, const std::string& sRequestText)
{
    error.AddErrorText(facts.sClientNumber.c_str());
    error.AddErrorText(sRequestText.c_str());
    return false;
}

}  // namespace
}  // namespace nativearchivestart

bool StartNativeArchiveActivity(const NativeArchiveStartRequest& request, CApiError& error,
                                std::shared_ptr<CClientActivity>& pActivity)
{
    pActivity.reset();
    nativearchivestart::SClientFacts facts;
    nativearchivestart::SArchiveConfig config;
    {
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr || !nativearchivestart::ReadClientFacts(*pDatabase, request.nClientId, facts, error) ||
            !nativearchivestart::ReadConfig(*pDatabase, config, error))
            return false;
    }
    if (config.sAddress.empty()) {
        SetKeyError(error, nativearchive::kErrorType, "QVERR_NATIVE_ARCHIVE_NOT_CONFIGURED");
        return nativearchivestart::Refuse(error, facts, request.sRequestText);
    }
    const bool bEncrypted = config.nFlags != 0;
    {
        // Each start says what kind of link it asks for and whether plain
        // links are allowed (the link refuses a plain one without the
        // setting); never the key.
        CApiError notice;
        SetKeyError(notice, nativearchivestart::kNoticeType, bEncrypted ? "QVERR_NATIVE_ARCHIVE_LINK_ENCRYPTED" : "QVERR_NATIVE_ARCHIVE_LINK_PLAIN",
                    config.sAddress, NativeArchivePlainLinkAllowed() ? 1 : 0);
        LogApiError(notice, "", 0, "");
    }
    nativearchive::SPlainKeys keys;
    if (!nativearchive::DecipherKeyBlocks(request.nAccountKeyType, request.pAccountBlock, request.pClientBlock, keys,
                                          error))
        return nativearchivestart::Refuse(error, facts, request.sRequestText);
    // Keys that are not the client's would turn its data into noise that
    // the archive keeps as if it were the files: they are proven against
    // the stored cookies first.
    const bool bAccountKey = request.nAccountKeyType >= 1 && request.nAccountKeyType <= 8;
    if (!CheckClientEncryptionCookie(nativearchivestart::kClientKeyType, keys.client, request.nClientId, error) ||
        (bAccountKey && !CheckAccountEncryptionCookie(request.nAccountKeyType, keys.account, request.nAccountId, error)))
        return nativearchivestart::Refuse(error, facts, request.sRequestText);

    std::shared_ptr<CNativeArchiveConnection> pArchive;
    if (!OpenNativeArchiveConnection(config.sAddress, static_cast<int>(config.nPort), pArchive, error,
                                     config.sStoredKey.c_str(), bEncrypted))
        return nativearchivestart::Refuse(error, facts, request.sRequestText);

    NativeArchiveRequest_Request_Msg announce;
    NativeArchiveRequestReq& header = announce.m_Header;
    header.m_sAccountNumber = facts.sAccountNumber;
    header.m_sCompanyName = facts.sCompanyName;
    header.m_sBoxSnum = facts.sClientNumber;
    header.m_sDescription = facts.sDescription;
    header.m_sRequestText = request.sRequestText;
    header.m_lRequestNumber = request.nRequestNumber;
    header.m_lThreadDir = config.nThreadDir;
    header.m_lThreadSingle = config.nThreadSingle;
    header.m_lThreadMulti = config.nThreadMulti;
    NativeArchiveRequest_Response_Msg answer;
    pArchive->Link()->CallOperation(&announce, &answer, 0, 0);
    if (answer.m_Error.m_nNumber != 0) {
        error = answer.m_Error;
        return nativearchivestart::Refuse(error, facts, request.sRequestText);
    }

    NativeArchiveSession session;
    session.pConnection = request.pConnection;
    session.pFileQueue = request.pFileQueue;
    session.sRequestText = request.sRequestText;
    session.sClientNumber = request.sClientNumber.empty() ? facts.sClientNumber : request.sClientNumber;
    session.nAccountId = request.nAccountId;
    session.nClientId = request.nClientId;
    session.nSetId = request.nSetId;
    session.nWorkers = nativearchive::WorkerCount(config.nThreadSingle, config.nThreadMulti);
    session.nAccountKeyType = request.nAccountKeyType;
    session.pArchive = std::move(pArchive);
    session.pSetLock = request.pSetLock;
    pActivity = std::make_shared<CNativeArchiveActivity>(std::move(session), keys.account, keys.client,
                                                         nativearchive::kPlainKeyBytes);
    return true;
}
