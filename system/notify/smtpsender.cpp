#include "system/notify/smtpsender.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "ombrixapi/records/adminsettingsrecords.h"
#include "system/notify/notifypasswords.h"
#include "system/notify/smtpconnection.h"
#include "system/notify/smtpsslconnect.h"
#include "util/configids.h"
#include "util/settings.h"
#include "platform/threadstart.h"
#include "util/base64text.h"
#include "ombrixapi/records/secrettext.h"
#include "util/loginscrambler.h"

SmtpSender g_SmtpSender;

namespace {
constexpr int32_t kQueueFullType = 0x201;
constexpr int32_t kNotSentType = 0x301;
constexpr int32_t kNoRecipientType = 0x301;

// The address the mail goes to (see SendToLocation); false with the error
// when it cannot be read or there is no row to read it from.
bool FindRecipient(const std::string& sSubject, int64_t nBoxId, int64_t nAccountId, std::string& sRecipient,
                   CApiError& error)
{
    ApiPreparedStatement statement;
    if (nBoxId >= 1) {
        statement.m_sSQL = "SELECT l.email_addr FROM qvbox b JOIN location l ON l.id = b.location_id "
                           "WHERE b.box_id = :Box";
        statement.SetLong(":Box", nBoxId);
    } else if (nAccountId >= 1) {
        statement.m_sSQL = "SELECT l.email_addr FROM customer c JOIN location l ON l.id = c.location_id "
                           "WHERE c.account_id = :Account";
        statement.SetLong(":Account", nAccountId);
    } else {
        statement.m_sSQL = "SELECT notif_email FROM var_data LIMIT 1";
    }
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, kNoRecipientType, "QVERR_MAIL_RECIPIENT_NOT_FOUND", sSubject, nBoxId, nAccountId);
        return false;
    }
    sRecipient = sysdb::ColumnText(*rows, 0);
    return true;
}

// A fixed text field's text up to its first NUL.
std::string FieldText(const char* pszField, size_t nSize)
{
    return std::string(pszField, strnlen(pszField, nSize));
}

// The longest stored password read.
constexpr size_t kMaxStoredPassword = 1024;

// smtp_pwd in either stored form; false with the decoding's error.
bool StoredPassword(ApiResultSet& rows, int nColumn, std::string& sPassword, CApiError& error)
{
    std::vector<char> bytes(kMaxStoredPassword, 0);
    if (!rows.isNULL(nColumn))
        rows.getBinary(nColumn, bytes.data(), static_cast<int>(bytes.size()));
    size_t nLength = bytes.size();
    while (nLength > 0 && bytes[nLength - 1] == 0)
        --nLength;
    std::string sBytes(bytes.data(), nLength);
    ClearLoginSecret(bytes.data(), bytes.size());
    const bool bRead = notifypassword::FromStored(sBytes, sPassword, error);
    notifypassword::Wipe(sBytes);
    return bRead;
}

// The subject as it goes into the header: some catalogue subjects end with
// a line break, which belongs to no header and would have the mail refused.
// Only the trailing ones go; a line break inside still refuses the mail.
std::string HeaderSubject(const std::string& sSubject)
{
    const size_t nEnd = sSubject.find_last_not_of("\r\n");
    return nEnd == std::string::npos ? std::string() : sSubject.substr(0, nEnd + 1);
}

} // namespace

bool SmtpSender::SendToLocation(const std::string& sBody, const std::string& sSubject, CApiError& error,
                                int64_t nBoxId, int64_t nAccountId)
{
    std::string sRecipient;
    if (!FindRecipient(sSubject, nBoxId, nAccountId, sRecipient, error))
        return false;
    return Enqueue({sBody, sSubject, nBoxId, nAccountId, sRecipient, {}}, error);
}

bool SmtpSender::Enqueue(SMail mail, CApiError& error)
{
    const std::string sSubject = mail.m_sSubject;
    bool bQueued = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Queue.size() < kMaxQueuedMails) {
            m_Queue.push_back(std::move(mail));
            bQueued = true;
        }
    }
    if (!bQueued) {
        SetKeyError(error, kQueueFullType, "QVERR_MAILQUEUE_TOO_LARGE");
        // The mail that was refused, for the log.
        error.AddErrorText(sSubject.c_str());
        return false;
    }
    Wake();
    return true;
}

bool SmtpSender::GetLocationEmail(std::string& sAddress, int64_t nAccountId, int64_t nClientId, CApiError& error)
{
    return FindRecipient(std::string(), nClientId, nAccountId, sAddress, error);
}

SmtpSender::~SmtpSender()
{
    Stop();
    WaitEnded();
}

void SmtpSender::DoWork()
{
    SMail mail;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Queue.empty())
            return;
        mail = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    CApiError error;
    try {
        if (!SendMail(mail, error, false))
            LogApiError(error, "", 0, "");
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    }
}

std::deque<SmtpSender::SMail> SmtpSender::QueuedMails() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Queue;
}

void SmtpSender::DropQueuedMails()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Queue.clear();
}

SmtpSender::SSettings::~SSettings()
{
    WipeSecretText(sPassword);
}

bool SmtpSender::GetSettings(SSettings& settings, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    if (!m_bSettingsLoaded.load()) {
        ApiPreparedStatement statement;
        statement.m_sSQL = "SELECT smtp_addr, email_addr, smtp_user, smtp_pwd, flag FROM notification_settings";
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
        if (!rows)
            return false;
        SSettings loaded;
        if (rows->Next() == 0) {
            SplitServer(sysdb::ColumnText(*rows, 0), loaded.sHost, loaded.nPort);
            loaded.sSender = sysdb::ColumnText(*rows, 1);
            loaded.sUser = sysdb::ColumnText(*rows, 2);
            if (!StoredPassword(*rows, 3, loaded.sPassword, error))
                return false;
            loaded.nFlags = sysdb::ColumnLong(*rows, 4);
        }
        m_Settings.sHost = loaded.sHost;
        m_Settings.nPort = loaded.nPort;
        m_Settings.sSender = loaded.sSender;
        m_Settings.sUser = loaded.sUser;
        m_Settings.sPassword = loaded.sPassword;
        m_Settings.nFlags = loaded.nFlags;
        m_bSettingsLoaded.store(true);
    }
    settings.sHost = m_Settings.sHost;
    settings.nPort = m_Settings.nPort;
    settings.sSender = m_Settings.sSender;
    settings.sUser = m_Settings.sUser;
    settings.sPassword = m_Settings.sPassword;
    settings.nFlags = m_Settings.nFlags;
    return true;
}

void SmtpSender::SplitServer(const std::string& sServer, std::string& sHost, int& nPort)
{
    const size_t nColon = sServer.find(':');
    if (nColon == std::string::npos) {
        sHost = sServer;
        nPort = 25;
    } else {
        sHost = sServer.substr(0, nColon);
        nPort = std::atoi(sServer.c_str() + nColon + 1);
    }
}

std::unique_ptr<SmtpSender> SmtpSender::FromSettings(const PagerSettingsList& item,
                                                     const std::string& sStoredPassword)
{
    auto pSender = std::make_unique<SmtpSender>();
    SSettings& settings = pSender->m_Settings;
    SplitServer(FieldText(item.m_szSmtpAddress, sizeof item.m_szSmtpAddress), settings.sHost, settings.nPort);
    settings.sSender = item.m_sEmailAddress;
    settings.sUser = FieldText(item.m_szSmtpUser, sizeof item.m_szSmtpUser);
    settings.sPassword = notifypassword::FromWire(item.m_wSmtpPassword, std::size(item.m_wSmtpPassword));
    if (settings.sPassword.empty()) {
        CApiError ignored;
        if (!notifypassword::FromStored(sStoredPassword, settings.sPassword, ignored))
            settings.sPassword.clear();
    }
    settings.nFlags = item.m_nFlags;
    pSender->m_bFixedSettings = true;
    pSender->m_bSettingsLoaded.store(true);
    return pSender;
}

bool SmtpSender::IsConfigured(CApiError& error)
{
    SSettings settings;
    return GetSettings(settings, error) && !settings.sSender.empty() && !settings.sHost.empty();
}

bool SmtpSender::QueueMail(const std::string& sBody, const std::string& sSubject, const std::string& sRecipients,
                           const std::vector<std::string>& attachments, CApiError& error, bool bQueue)
{
    SMail mail{sBody, sSubject, 0, 0, sRecipients, attachments};
    if (bQueue)
        return Enqueue(std::move(mail), error);
    return SendMail(mail, error, true);
}

bool SmtpSender::QueueReportMail(const std::string& sBody, const std::string& sSubject,
                                 const std::string& sRecipients, const std::vector<std::string>& attachments,
                                 CApiErrorHolder& activity, bool bQueue)
{
    CApiError error;
    const bool bOk = QueueMail(sBody, sSubject, sRecipients, attachments, error, bQueue);
    if (!bOk && error.m_nNumber != 0)
        activity.AddError(error);
    return bOk;
}

bool SmtpSender::SendNow(const std::string& sBody, const std::string& sSubject, const std::string& sRecipients,
                         CApiError& error)
{
    return QueueMail(sBody, sSubject, sRecipients, {}, error, false);
}

bool SmtpSender::SendNow(const std::string& sBody, const std::string& sSubject, const std::string& sRecipients,
                         const std::vector<std::string>& attachments, CApiError& error)
{
    return QueueMail(sBody, sSubject, sRecipients, attachments, error, false);
}

bool SmtpSender::SendMail(const SMail& mail, CApiError& error, bool bDirect)
{
    SSettings settings;
    if (!GetSettings(settings, error))
        return false;
    if (settings.sSender.empty() || settings.sHost.empty()) {
        if (!bDirect)
            return true;
        SetKeyError(error, kNotSentType, "QVERR_MAIL_NOT_CONFIGURED", mail.m_sSubject);
        return false;
    }
    CSMTPMessage message;
    message.m_From = CSMTPAddress(settings.sSender);
    message.m_ReplyTo = message.m_From;
    message.m_sSubject = HeaderSubject(mail.m_sSubject);
    message.m_sXMailer = kMailerName;
    if (!message.AddMultipleRecipients(mail.m_sRecipient, CSMTPMessage::kTo)) {
        if (!bDirect)
            return true;
        SetKeyError(error, kNotSentType, "QVERR_MAIL_NO_RECIPIENT", mail.m_sSubject);
        return false;
    }
    message.SetText(mail.m_sBody);
    for (const std::string& sFiles : mail.m_Attachments)
        message.AddMultipleAttachments(sFiles);
    // Refused before any connection: nothing of such a mail goes out.
    if (!message.CheckFields(error))
        return false;
    const bool bDebug = Settings().GetBool(configid::kMailSenderFlag);
    if (settings.sCaFile.empty())
        settings.sCaFile = Settings().GetSmtpCaFile();
    settings.bPlainLogin = settings.bPlainLogin || Settings().GetSmtpPlainLogin();
    std::shared_ptr<CSMTPConnection> pConnection;
    if ((settings.nFlags & kSecuredConnection) != 0) {
        auto pSecured = std::make_shared<CSmtpSSLConnect>(CSmtpSSLConnect::kStartTls, bDebug);
        pSecured->SetCaFile(settings.sCaFile);
        pConnection = pSecured;
    } else {
        pConnection = std::make_shared<CSMTPConnection>(bDebug);
    }
    pConnection->SetPlainLoginAllowed(settings.bPlainLogin);
    if (!pConnection->ConnectWithAuthFallback(settings.sHost, settings.sUser, settings.sPassword, settings.nPort,
                                              nullptr)) {
        error = pConnection->GetLastError();
        return false;
    }
    if (!pConnection->SendMessage(message)) {
        error = pConnection->GetLastError();
        pConnection->Disconnect(true);
        return false;
    }
    pConnection->Disconnect(true);
    return true;
}
