#include "qvsystem/operator/archiving/opernativearchive.h"

#include <memory>
#include <string>

#include "api/encryptedvalue.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/nativearchivemessages.h"
#include "ombrixapi/records/secrettext.h"
#include "qvsystem/operator/operframe.h"
#include "system/links/nativearchiveconnection.h"

// A named namespace: the unity build joins this file with other bodies.
namespace opernativearchive {
namespace {

constexpr int kSave = 0;
constexpr int kRead = 1;
constexpr int kTrial = 2;

const char kReadSQL[] = "SELECT archive_addr, archive_port, archive_key, thread_dir, thread_single, thread_multi, "
                        "archive_flags FROM native_archive_config";
// The first save adds the row; the unique index keeps it the only one.
const char kAddRowSQL[] =
    "INSERT INTO native_archive_config (archive_addr, archive_port, archive_key, thread_dir, thread_single, "
    "thread_multi, archive_flags) VALUES (:archive_addr, :archive_port, :archive_key, :thread_dir, :thread_single, "
    ":thread_multi, :archive_flags) ON CONFLICT DO NOTHING";
const char kUpdateSQL[] =
    "UPDATE native_archive_config SET archive_addr = :archive_addr, archive_port = :archive_port, archive_key = "
    ":archive_key, thread_dir = :thread_dir, thread_single = :thread_single, thread_multi = :thread_multi, "
    "archive_flags = :archive_flags";
const char kUpdateKeepKeySQL[] =
    "UPDATE native_archive_config SET archive_addr = :archive_addr, archive_port = :archive_port, thread_dir = "
    ":thread_dir, thread_single = :thread_single, thread_multi = :thread_multi, archive_flags = :archive_flags";

// The stored row, key in its stored form; clears the key when it goes.
struct SStored {
    SStored() = default;
    SStored(const SStored&) = delete;
    SStored& operator=(const SStored&) = delete;
    ~SStored() { WipeSecretText(settings.m_sArchiveKey); }
    NativeArchiveConfigList settings;
    bool bHasRow = false;
};

// Reads the row into stored; false with the database error.
bool ReadStored(ApiDatabase& database, SStored& stored, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(kReadSQL));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() == 0) {
        stored.bHasRow = true;
        NativeArchiveConfigList& item = stored.settings;
        item.m_sArchiveAddr = sysdb::ColumnText(*rows, 0);
        item.m_lArchivePort = sysdb::ColumnLong(*rows, 1);
        item.m_sArchiveKey = sysdb::ColumnText(*rows, 2);
        item.m_lThreadDir = sysdb::ColumnLong(*rows, 3);
        item.m_lThreadSingle = sysdb::ColumnLong(*rows, 4);
        item.m_lThreadMulti = sysdb::ColumnLong(*rows, 5);
        item.m_lArchiveFlags = sysdb::ColumnLong(*rows, 6);
    }
    return true;
}

// The key the trial sends, in stored form: the request's, encoded, or the
// stored one when the request has none and names the stored server.
bool TrialKey(const NativeArchiveConfigList& item, const SStored& stored, std::string& sKey, CApiError& error)
{
    if (!item.m_sArchiveKey.empty()) {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        return value.SetValue(item.m_sArchiveKey.c_str(), false, error) && value.GetPlainValue(sKey, true, error);
    }
    if (item.m_sArchiveAddr.empty()) {
        // The trial fails on the address itself; nothing is sent.
        sKey.clear();
        return true;
    }
    if (!stored.bHasRow || stored.settings.m_sArchiveAddr != item.m_sArchiveAddr ||
        stored.settings.m_lArchivePort != item.m_lArchivePort) {
        operframe::SetKeyFailure(error, "QVERR_NATIVE_ARCHIVE_KEY_REQUIRED");
        return false;
    }
    sKey = stored.settings.m_sArchiveKey;
    return true;
}

bool Trial(const NativeArchiveConfigList& item, const std::string& sKey, CApiError& error)
{
    std::shared_ptr<CNativeArchiveConnection> pConnection;
    // The link closes when pConnection goes: the trial only logs in.
    return OpenNativeArchiveConnection(item.m_sArchiveAddr, static_cast<int>(item.m_lArchivePort), pConnection,
                                       error, sKey.c_str(), item.m_lArchiveFlags != 0);
}

void BindSettings(ApiPreparedStatement& statement, const NativeArchiveConfigList& item, const std::string* pKey)
{
    statement.SetString(":archive_addr", item.m_sArchiveAddr);
    statement.SetLong(":archive_port", item.m_lArchivePort);
    if (pKey != nullptr)
        statement.SetString(":archive_key", *pKey);
    statement.SetLong(":thread_dir", item.m_lThreadDir);
    statement.SetLong(":thread_single", item.m_lThreadSingle);
    statement.SetLong(":thread_multi", item.m_lThreadMulti);
    statement.SetLong(":archive_flags", item.m_lArchiveFlags);
}

bool Write(ApiDatabase& database, const NativeArchiveConfigList& item, const std::string& sKey, CApiError& error)
{
    const bool bNewKey = !item.m_sArchiveKey.empty();
    ApiPreparedStatement add;
    add.m_sSQL = kAddRowSQL;
    BindSettings(add, item, &sKey);
    if (!sysdb::Execute(database, add, error))
        return false;
    ApiPreparedStatement update;
    update.m_sSQL = bNewKey ? kUpdateSQL : kUpdateKeepKeySQL;
    BindSettings(update, item, bNewKey ? &sKey : nullptr);
    return sysdb::Execute(database, update, error);
}

void TryAndSave(Abstract_Api_Structure* pRequest, bool bSave, CApiError& error)
{
    NativeArchiveConfigList item;
    if (auto* pItems = MessageItems<NativeArchiveConfigList>(pRequest); pItems != nullptr && !pItems->empty())
        item = pItems->front();
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    SStored stored;
    if (!ReadStored(*pDatabase, stored, error))
        return;
    std::string sKey;
    const bool bReady = TrialKey(item, stored, sKey, error) && Trial(item, sKey, error);
    if (bReady && bSave)
        Write(*pDatabase, item, sKey, error);
    WipeSecretText(sKey);
}

void Read(Abstract_Api_Structure* pResponse, CApiError& error)
{
    auto* pItems = MessageItems<NativeArchiveConfigList>(pResponse);
    if (pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    SStored stored;
    if (!ReadStored(*pDatabase, stored, error))
        return;
    NativeArchiveConfigList item = stored.settings;
    WipeSecretText(item.m_sArchiveKey);
    pItems->push_back(item);
}

}  // namespace
}  // namespace opernativearchive


int OperOnNativeArchiveConfig(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                              Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    switch (nOperation) {
    case opernativearchive::kSave:
        opernativearchive::TryAndSave(pRequest, true, error);
        break;
    case opernativearchive::kTrial:
        opernativearchive::TryAndSave(pRequest, false, error);
        break;
    case opernativearchive::kRead:
        opernativearchive::Read(pResponse, error);
        break;
    default:
        operframe::SetInvalidOperation(error);
        break;
    }
    return 0;
}
