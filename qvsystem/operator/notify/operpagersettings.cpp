// The operator's PagerSettings request.
#include "qvsystem/operator/notify/operpagersettings.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cluster/clusterbroadcast.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/systemmaintenancemessages.h"
#include "ombrixapi/records/adminsettingsrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "system/notify/notifypasswords.h"
#include "system/notify/smtpsender.h"

namespace operpagersettings {

// Audit table number of notification_settings.
constexpr int kNotificationSettingsTable = 30;
// The flag of an item that saves nothing.
constexpr int kNoSave = -1;
// The longest stored password column read.
constexpr int kMaxStoredPassword = 1024;

// A password column's bytes (trailing 0 bytes dropped).
std::string ColumnBytes(ApiResultSet& rows, int nColumn)
{
    std::vector<char> bytes(kMaxStoredPassword, 0);
    if (!rows.isNULL(nColumn))
        rows.getBinary(nColumn, bytes.data(), static_cast<int>(bytes.size()));
    size_t nLength = bytes.size();
    while (nLength > 0 && bytes[nLength - 1] == 0)
        --nLength;
    std::string sBytes(bytes.data(), nLength);
    std::string sWipe(bytes.data(), bytes.size());
    notifypassword::Wipe(sWipe);
    std::fill(bytes.begin(), bytes.end(), '\0');
    return sBytes;
}

// Binds a wire password's stored form to sParameter and adds its column;
// nothing for an empty field.  False with the error when it cannot be
// encoded.
template <size_t N>
bool AddPassword(const uint16_t (&field)[N], const char* pszColumn, const char* pszParameter,
                 ApiPreparedStatement& values, std::vector<std::pair<std::string, std::string>>& pairs,
                 CApiError& error)
{
    std::string sPlain = notifypassword::FromWire(field, N);
    if (sPlain.empty())
        return true;
    std::string sStored;
    const bool bEncoded = notifypassword::ToStored(sPlain, sStored, error);
    notifypassword::Wipe(sPlain);
    if (!bEncoded)
        return false;
    values.SetBinary(pszParameter, sStored.data(), static_cast<int>(sStored.size()));
    pairs.emplace_back(pszColumn, pszParameter);
    return true;
}

void Save(const PagerSettings_Request_Msg& request, const std::string& sUser, CApiError& error)
{
    if (request.m_Items.empty() || request.m_Items[0].m_nFlags == kNoSave)
        return;
    const PagerSettingsList& item = request.m_Items[0];
    ApiPreparedStatement condition;
    condition.m_sSQL = "1=1";
    condition.SetString(":PagerNr", RecordFieldText(item.m_szPagerNumber));
    condition.SetLong(":RetryNr", item.m_nRetryInterval);
    condition.SetLong(":Freq1", item.m_nMonitorFrequency);
    condition.SetLong(":NrOfRetries", item.m_nRetryTimes);
    condition.SetLong(":Timeout", item.m_nMaxDialSeconds);
    condition.SetLong(":Flag", item.m_nFlags);
    condition.SetString(":MailUser", RecordFieldText(item.m_szMailAccount));
    condition.SetString(":MailAdmin", item.m_sEmailAddress);
    condition.SetString(":SMTPAddr", RecordFieldText(item.m_szSmtpAddress));
    condition.SetString(":SMTPUser", RecordFieldText(item.m_szSmtpUser));
    condition.SetString(":PhoneBookEntry", item.m_sPhonebookEntry);
    condition.SetString(":SMTPDialUser", RecordFieldText(item.m_szDialUser));
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"pager_nr", ":PagerNr"},       {"retry_int", ":RetryNr"},
        {"mon_freq", ":Freq1"},         {"retrytimes", ":NrOfRetries"},
        {"maxdialsec", ":Timeout"},     {"flag", ":Flag"},
        {"mail_account", ":MailUser"},  {"email_addr", ":MailAdmin"},
        {"smtp_addr", ":SMTPAddr"},     {"smtp_user", ":SMTPUser"},
        {"phonebook_entry", ":PhoneBookEntry"}, {"smtpdialuser", ":SMTPDialUser"}};
    if (!AddPassword(item.m_wMailPassword, "mail_psw", ":MailPsw", condition, pairs, error) ||
        !AddPassword(item.m_wSmtpPassword, "smtp_pwd", ":SMTPPwd", condition, pairs, error) ||
        !AddPassword(item.m_wDialPassword, "smtpdialpwd", ":SMTPDialPwd", condition, pairs, error))
        return;
    const std::vector<std::string> entries = {"pager_nr",     "retry_int",  "mon_freq",  "retrytimes",
                                              "maxdialsec",   "flag",       "mail_account", "email_addr",
                                              "smtp_addr",    "smtp_user",  "phonebook_entry", "smtpdialuser"};
    // A table without its row (a new installation) gets it, so that a save
    // never answers success with nothing stored.
    bool bHasRow = false;
    {
        operframe::CBodyDatabase body;
        ApiDatabase* pDatabase = body.Get(error);
        if (pDatabase == nullptr)
            return;
        std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery("SELECT count(*) FROM notification_settings"));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return;
        }
        bHasRow = rows->Next() == 0 && sysdb::ColumnLong(*rows, 0) > 0;
    }
    const bool bSaved =
        bHasRow ? g_sAuditManager.AuditedUpdate(error, sUser, condition, kNotificationSettingsTable, pairs, entries)
                : g_sAuditManager.AuditedInsert(error, sUser, condition, kNotificationSettingsTable, pairs, entries);
    if (!bSaved)
        return;
    g_SmtpSender.Invalidate();
    if (g_ClusterManager.GetClusterID() > 0)
        g_ClusterManager.BroadcastClusterEvent(clusterevent::kMailSettings, sUser);
}

void Read(ApiDatabase& database, ApiItems<PagerSettingsList>& items, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(
        "SELECT pager_nr, retry_int, mon_freq, retrytimes, maxdialsec,flag, email_addr, mail_account, "
        "smtp_addr,smtp_user, phonebook_entry, modem, smtpdialuser FROM notification_settings"));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    if (rows->Next() != 0)
        return;
    PagerSettingsList& item = items.emplace_back();
    CopyRecordText(item.m_szPagerNumber, sysdb::ColumnText(*rows, 0));
    item.m_nRetryInterval = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
    item.m_nMonitorFrequency = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
    item.m_nRetryTimes = static_cast<int32_t>(sysdb::ColumnLong(*rows, 3));
    item.m_nMaxDialSeconds = static_cast<int32_t>(sysdb::ColumnLong(*rows, 4));
    item.m_nFlags = static_cast<int32_t>(sysdb::ColumnLong(*rows, 5));
    item.m_sEmailAddress = sysdb::ColumnText(*rows, 6);
    CopyRecordText(item.m_szMailAccount, sysdb::ColumnText(*rows, 7));
    CopyRecordText(item.m_szSmtpAddress, sysdb::ColumnText(*rows, 8));
    CopyRecordText(item.m_szSmtpUser, sysdb::ColumnText(*rows, 9));
    item.m_sPhonebookEntry = sysdb::ColumnText(*rows, 10);
    CopyRecordText(item.m_szModem, sysdb::ColumnText(*rows, 11));
    CopyRecordText(item.m_szDialUser, sysdb::ColumnText(*rows, 12));
}

// The stored SMTP password's bytes; empty without a row.
bool StoredSmtpPassword(ApiDatabase& database, std::string& sBytes, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery("SELECT smtp_pwd FROM notification_settings"));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() == 0)
        sBytes = ColumnBytes(*rows, 0);
    return true;
}

void SendTestMail(const PagerSettings_Request_Msg& request, CApiError& error)
{
    std::unique_ptr<SmtpSender> pSender;
    if (!request.m_Items.empty()) {
        std::string sStored;
        {
            operframe::CBodyDatabase body;
            ApiDatabase* pDatabase = body.Get(error);
            if (pDatabase == nullptr || !StoredSmtpPassword(*pDatabase, sStored, error))
                return;
        }
        pSender = SmtpSender::FromSettings(request.m_Items[0], sStored);
        notifypassword::Wipe(sStored);
    } else {
        pSender = std::make_unique<SmtpSender>();
    }
    SmtpSender::SSettings settings;
    if (!pSender->GetSettings(settings, error))
        return;
    if (settings.sHost.empty() || settings.sSender.empty()) {
        operframe::SetKeyFailure(error, "QVERR_NOTIFICATION_MAIL_NOT_SET");
        return;
    }
    const std::string& sRecipient = request.m_Header.m_sField5;
    if (sRecipient.empty()) {
        operframe::SetMissingParameter(error);
        return;
    }
    const std::string sHost = GetHostName();
    const std::string sSubject =
        CTranslatedLocalizedString("RODOZIRIZ_NOTIFICATION_TESTEMAIL_SUBJECT", CFormattableData(sHost)).m_sText;
    const std::string sBody =
        CTranslatedLocalizedString("RODOZIRIZ_NOTIFICATION_TESTEMAIL_MESSAGE", CFormattableData(sHost),
                                   CFormattableData(settings.sHost), CFormattableData(std::to_string(settings.nPort)))
            .m_sText;
    const std::string sContent = CTranslatedLocalizedString("RODOZIRIZ_NOTIFICATION_TESTEMAIL_ATTACHMENT").m_sText;
    const std::string sPath = g_Configure.GetTempRoot() + std::to_string(static_cast<long>(clock())) + ".txt";
    FILE* pFile = std::fopen(sPath.c_str(), "wx");
    if (pFile == nullptr) {
        error.SetSystemError();
        error.AddErrorText(sPath.c_str());
        return;
    }
    const bool bWritten = std::fwrite(sContent.data(), 1, sContent.size(), pFile) == sContent.size();
    if (std::fclose(pFile) != 0 || !bWritten) {
        error.SetSystemError();
        error.AddErrorText(sPath.c_str());
    } else {
        pSender->SendNow(sBody, sSubject, sRecipient, {sPath}, error);
    }
    std::remove(sPath.c_str());
}

}  // namespace operpagersettings

int OperOnPagerSettings(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operpagersettings;
    CApiError& error = pResponse->m_Error;
    const auto* pAsk = dynamic_cast<PagerSettings_Request_Msg*>(pRequest);
    auto* pItems = MessageItems<PagerSettingsList>(pResponse);
    if (nOperation < 0 || nOperation > 3 || pAsk == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (nOperation == 0) {
        Save(*pAsk, operframe::OperatorUser(pDispatcher), error);
    } else if (nOperation == 2) {
        operframe::CBodyDatabase body;
        ApiDatabase* pDatabase = body.Get(error);
        if (pDatabase != nullptr)
            Read(*pDatabase, *pItems, error);
    } else if (nOperation == 3) {
        SendTestMail(*pAsk, error);
    }
    return 0;
}
