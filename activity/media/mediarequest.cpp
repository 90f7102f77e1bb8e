#include "activity/media/mediarequest.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"

namespace mediarequest {
namespace {

constexpr const char kLoadSQL[] =
    "SELECT c.accountid, c.boxid, c.setid, c.accountnum, c.qvboxnumber, c.bsetname, m.capacity, m.guardsize, "
    "m.filefixedoh, m.filevaroh, m.blocksize, m.fixedprice, m.unitprice, c.mailing, c.telephone, c.person, "
    "c.receivedtime, c.options, c.buf_dir FROM cdrequests c, cdspecs m WHERE id=:ID AND m.media = c.media";
constexpr const char kStateSQL[] = "UPDATE cdrequests SET state = :State WHERE id = :ID ";
constexpr const char kResultSQL[] =
    "UPDATE cdrequests SET writing_time_in_min = :Diff, disknums = :DiskNums, price = :Price, numfiles = :Files, "
    "fbytes = :Size WHERE id = :ID ";

constexpr const char kLabelLastLine[] = "Please keep this Disc/Tape in a safe place.\r\n";

bool Run(ApiPreparedStatement& statement, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    return pDatabase != nullptr && sysdb::Execute(*pDatabase, statement, error);
}

}  // namespace
}  // namespace mediarequest

bool LoadMediaRequest(int64_t nRequestId, MediaRequest& request, bool& bFound, CApiError& error)
{
    request = MediaRequest{};
    request.nRequestId = nRequestId;
    bFound = false;
    ApiPreparedStatement query;
    query.m_sSQL = mediarequest::kLoadSQL;
    query.SetLong(":ID", nRequestId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0)
        return true;
    bFound = true;
    request.nAccountId = sysdb::ColumnLong(*rows, 0);
    request.nClientId = sysdb::ColumnLong(*rows, 1);
    request.nSetNumber = sysdb::ColumnLong(*rows, 2);
    request.sAccountNumber = sysdb::ColumnText(*rows, 3);
    request.sClientNumber = sysdb::ColumnText(*rows, 4);
    request.sSetName = sysdb::ColumnText(*rows, 5);
    // capacity is stored as a double; whole MiB are used.
    request.media.nCapacityMiB = static_cast<int64_t>(sysdb::ColumnDouble(*rows, 6));
    request.media.nGuardMiB = sysdb::ColumnLong(*rows, 7);
    request.media.nFileFixedOverhead = sysdb::ColumnLong(*rows, 8);
    request.media.nFileVariableOverhead = sysdb::ColumnLong(*rows, 9);
    request.media.nBlockSize = sysdb::ColumnLong(*rows, 10);
    request.dFixedPrice = sysdb::ColumnDouble(*rows, 11);
    request.dUnitPrice = sysdb::ColumnDouble(*rows, 12);
    request.sMailing = sysdb::ColumnText(*rows, 13);
    request.sTelephone = sysdb::ColumnText(*rows, 14);
    request.sPerson = sysdb::ColumnText(*rows, 15);
    request.sReceivedTime = sysdb::ColumnText(*rows, 16);
    request.nOptions = sysdb::ColumnLong(*rows, 17);
    request.sBufferDir = sysdb::ColumnText(*rows, 18);
    return true;
}

std::string MediaLabelText(const MediaRequest& request)
{
    std::string text = std::to_string(static_cast<long>(request.nRequestId));
    text += "  --->DISC/Tape Request ID kept in Qv-System\r\n\r\nAccount ID = ";
    text += std::to_string(static_cast<long>(request.nAccountId));
    text += ", Qv-Client ID = ";
    text += std::to_string(static_cast<long>(request.nClientId));
    text += "\r\nAccount Number = " + request.sAccountNumber + ", Qv-Client Number = " + request.sClientNumber;
    text += "\r\n\r\nThis Disc/Tape is part of OMBRIX\r\n\r\nBackup Set Name is '" + request.sSetName;
    text += "'\r\nYour Disc/Tape's request time is: " + request.sReceivedTime + "\r\n";
    return text + mediarequest::kLabelLastLine;
}

std::string MediaShipToText(const MediaRequest& request)
{
    return CTranslatedLocalizedString("QVERR_DISC_TAPE_SHIP_TO", CFormattableData(request.sPerson.c_str()),
                                      CFormattableData(request.sMailing.c_str()),
                                      CFormattableData(request.sTelephone.c_str()))
        .m_sText;
}

int32_t MediaWorkerCount(const MediaParameters& media, int64_t nRequested)
{
    if (media.nCapacityMiB > 0)
        return 1;
    return nRequested >= 1 && nRequested <= 100 ? static_cast<int32_t>(nRequested) : 3;
}

double MediaPrice(const MediaRequest& request, int64_t nDisks)
{
    return request.dFixedPrice + static_cast<double>(nDisks) * request.dUnitPrice;
}

bool UpdateMediaRequestState(int64_t nRequestId, int32_t nState, CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = mediarequest::kStateSQL;
    update.SetLong(":State", nState);
    update.SetLong(":ID", nRequestId);
    return mediarequest::Run(update, error);
}

bool UpdateMediaRequestResult(const MediaRequest& request, int64_t nStartTime, int64_t nEndTime, int64_t nDisks,
                              int64_t nFiles, double dBytes, CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = mediarequest::kResultSQL;
    update.SetDouble(":Diff", static_cast<double>(nEndTime - nStartTime) / 60.0);
    update.SetLong(":DiskNums", nDisks);
    update.SetDouble(":Price", MediaPrice(request, nDisks));
    update.SetLong(":Files", nFiles);
    update.SetDouble(":Size", dBytes);
    update.SetLong(":ID", request.nRequestId);
    return mediarequest::Run(update, error);
}
