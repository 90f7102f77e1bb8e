#include "activity/vdractivity/vdrnotification.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

#include "activity/vdractivity/vdrclock.h"
#include "activity/vdractivity/vdrsetlookups.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "qvlocale/localizedstring.h"
#include "system/notify/notifymanager.h"
#include "system/notify/smtpsender.h"

namespace vdrnotification {

// Names tried for the attachment before the restore gives up its mail.
constexpr int kNameAttempts = 100;

std::string LocalTimeText(int64_t tTime)
{
    struct tm local {};
    PlatformLocalTime(static_cast<long>(tTime), &local);
    char buffer[80];
    const size_t nLength = strftime(buffer, sizeof buffer, "%Y-%m-%d %X", &local);
    return std::string(buffer, nLength);
}

std::string Translated(const CTranslatedLocalizedString& text)
{
    return text.m_sText;
}

// One attachment line of an event_log row.
std::string EventLine(ApiResultSet& row)
{
    char hex[17];
    snprintf(hex, sizeof hex, "%" PRIX64, static_cast<uint64_t>(sysdb::ColumnLong(row, 3)));
    return LocalTimeText(sysdb::ColumnLong(row, 0)) + "\t" + sysdb::ColumnText(row, 1) + "\t" +
           VDREventCategoryName(sysdb::ColumnLong(row, 2)) + "\t" + hex + "\t" + sysdb::ColumnText(row, 4) + "\t" +
           sysdb::ColumnText(row, 5) + "\r\n";
}

// The attachment: a file of its own, opened for writing only; -1 when no
// name could be had.
int CreateAttachment(const std::string& sTempDir, IVDRClock& clock, std::string& sPath)
{
    uint64_t nName = clock.Milliseconds();
    for (int n = 0; n < kNameAttempts; ++n, ++nName) {
        sPath = sTempDir + std::to_string(nName) + ".txt";
        const int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    sPath.clear();
    return -1;
}

void WriteAll(int fd, const std::string& sData)
{
    size_t nDone = 0;
    while (nDone < sData.size()) {
        const ssize_t n = write(fd, sData.data() + nDone, sData.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;   // write errors are not reported
        nDone += static_cast<size_t>(n);
    }
}

// Writes the activity's event_log rows; a failed query leaves the file
// empty.
void WriteEvents(int fd, int64_t nActivityId)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT ev_time, userid, category, error, ex_text, ev_text FROM event_log WHERE ex_long = :ActID";
    select.SetLong(":ActID", nActivityId);
    CApiError ignored;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, ignored);
    while (rows && rows->Next() == 0)
        WriteAll(fd, EventLine(*rows));
}

std::string Recipient(const VDRNotification& notification)
{
    std::string sAddress;
    CApiError ignored;
    GetClientLocationEmail(sAddress, notification.nClientId, ignored);
    if (sAddress.empty())
        GetCustomerLocationEmail(sAddress, notification.nAccountId, ignored);
    if (sAddress.empty())
        GetNotificationEmail(sAddress, ignored);
    return sAddress;
}

// Removes the attachment when it goes out of scope.
class CAttachmentFile {
public:
    explicit CAttachmentFile(std::string sPath) : m_sPath(std::move(sPath)) {}
    ~CAttachmentFile() { unlink(m_sPath.c_str()); }
    CAttachmentFile(const CAttachmentFile&) = delete;
    CAttachmentFile& operator=(const CAttachmentFile&) = delete;

private:
    const std::string m_sPath;
};

} // namespace vdrnotification

std::string VDRMailSubject(const std::string& sSetName, int64_t nErrors, int64_t nWarnings)
{
    using vdrnotification::Translated;
    if (nErrors == 0 && nWarnings == 0)
        return Translated(
            CTranslatedLocalizedString("RODOZIRIZ_NOTIFICATION_VUV_RESTORE_SUCCESSFUL", CFormattableData(sSetName)));
    if (nErrors == 0)
        return Translated(CTranslatedLocalizedString("RODOZIRIZ_NOTIFICATION_VUV_RESTORE_WARNINGS",
                                                     CFormattableData(sSetName), CFormattableData(nWarnings)));
    if (nWarnings == 0)
        return Translated(CTranslatedLocalizedString("RODOZIRIZ_NOTIFICATION_VUV_RESTORE_ERRORS",
                                                     CFormattableData(sSetName), CFormattableData(nErrors)));
    return Translated(CTranslatedLocalizedString("RODOZIRIZ_NOTIFICATION_VUV_RESTORE_ERRORS_WARNINGS",
                                                 CFormattableData(sSetName), CFormattableData(nErrors),
                                                 CFormattableData(nWarnings)));
}

std::string VDREventCategoryName(int64_t nCategory)
{
    static const char* const kKeys[] = {
        "CATEGORY_UNKNOWN",  "CATEGORY_APPLICATION", "CATEGORY_SOCKET",   "CATEGORY_MESSAGE", "CATEGORY_DATABASE",
        "CATEGORY_EXCEPTION", "CATEGORY_IO",         "CATEGORY_SYSTEM",   "CATEGORY_SECURITY", "CATEGORY_MAPI",
        "CATEGORY_NOWELL",   "CATEGORY_ORA",         "CATEGORY_RMAN",     "CATEGORY_UNKNOWN", "CATEGORY_XML",
        "CATEGORY_DB2",      "CATEGORY_ORACLE",
    };
    const char* pszKey = nCategory >= 0 && nCategory < static_cast<int64_t>(sizeof kKeys / sizeof kKeys[0])
                             ? kKeys[nCategory]
                             : "CATEGORY_UNKNOWN";
    return CTranslatedLocalizedString(pszKey).m_sText;
}

VDRMailOutcome SendVDRNotification(const VDRNotification& notification, const std::string& sTempDir,
                                   IVDRClock& clock, SmtpSender& sender)
{
    using namespace vdrnotification;
    if (!g_NotifyManager.IsVuvNotifyEnabled() ||
        !g_NotifyManager.IsNotificationDue(CQvNotifyManager::kTypeStandbyRestore, 0, clock.Now()))
        return VDRMailOutcome::kNotWanted;

    const std::string sSubject = VDRMailSubject(notification.sSetName, notification.nErrors, notification.nWarnings);
    std::string sBody =
        Translated(CTranslatedLocalizedString("RODOZIRIZ_NOTIFICATION_VUV_SYSTEM", CFormattableData(GetHostName()))) +
        "\n" +
        Translated(CTranslatedLocalizedString("RODOZIRIZ_NOTIFICATION_VUV_START_TIME",
                                              CFormattableData(LocalTimeText(notification.tStart)))) +
        "\n" +
        Translated(CTranslatedLocalizedString("RODOZIRIZ_NOTIFICATION_VUV_END_TIME",
                                              CFormattableData(LocalTimeText(clock.Now()))));
    for (const std::string& sLine : notification.machineLines)
        sBody += "\n" + sLine;

    std::string sPath;
    const int fd = CreateAttachment(sTempDir, clock, sPath);
    if (fd < 0)
        return VDRMailOutcome::kNoFile;
    CAttachmentFile attachment(sPath);
    WriteEvents(fd, notification.nActivityId);
    close(fd);

    const std::string sRecipient = Recipient(notification);
    if (sRecipient.empty())
        return VDRMailOutcome::kNoRecipient;
    CApiError error;
    return sender.QueueMail(sBody, sSubject, sRecipient, {sPath}, error, false) ? VDRMailOutcome::kSent
                                                                                : VDRMailOutcome::kSendFailed;
}
