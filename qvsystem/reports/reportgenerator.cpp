#include "qvsystem/reports/reportgenerator.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/reports/operreportbakrst.h"
#include "qvsystem/operator/reports/operreportselection.h"
#include "qvsystem/reports/reporttext.h"
#include "qvsystem/shared/textformat.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/filestream.h"
#include "system/streams/pathdirectories.h"
#include "system/streams/targetdirectory.h"
#include "util/settings.h"
#include "util/unicodeconv.h"

namespace reportgenerator {

constexpr int32_t kReportErrorType = 0x301;

constexpr const char* kStyleBlock = "<STYLE>\r\n    .gray-cell { \r\n         background-color:#999999; \r\n"
                                    "         font-weight: bold; \r\n    }; \r\n    .lightgray-cell { \r\n"
                                    "         background-color:#CCCCCC; \r\n         font-weight: bold; \r\n"
                                    "    }; \r\n</STYLE>\r\n";

bool Exists(const std::string& sPath)
{
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0;
}

} // namespace reportgenerator

ReportGenerator::ReportGenerator(const ScheduledReportRow& row)
    : m_Row(row), m_strEmail(row.email), m_Clock([] { return static_cast<int64_t>(std::time(nullptr)); })
{
    // A failed allocation leaves no area (and no chunk): WriteReportFile
    // then fails before any file is opened.
    m_WorkBuffer.Reserve(kChunkSize, nullptr);
    LoadSelections();
}

ReportGenerator::~ReportGenerator() = default;

void ReportGenerator::LoadSelections()
{
    if (m_Row.selection == 0)
        return;
    ScheduledReportSelection_Request_Msg request;
    request.m_Header.m_nReportId = m_Row.id;
    ScheduledReportSelection_Response_Msg response;
    OperOnScheduledReportSelection(nullptr, nullptr, &request, &response, 1);
    if (response.m_Error.m_nNumber != 0) {
        LogApiError(response.m_Error, "", m_Row.id, m_Row.description);
        m_Selections.clear();
        return;
    }
    m_Selections.assign(response.m_Items.begin(), response.m_Items.end());
}

bool ReportGenerator::MakeReportFilePath(const std::string& sBaseName, std::string& sPath, CApiError& error)
{
    sPath.clear();
    std::string sDirectory;
    std::string sSuffix;
    if (m_Row.schedule_type == kDiskReports) {
        if (!ResolveExportTarget(Settings().GetReportRoot(), m_strEmail, sDirectory, error,
                                 "QVERR_REPORT_TARGET_REFUSED"))
            return false;
        struct tm local {};
        PlatformLocalTime(static_cast<long>(Now()), &local);
        char szTime[32];
        std::strftime(szTime, sizeof szTime, "-%Y%m%d-%H%M%S", &local);
        sSuffix = szTime;
    } else {
        sDirectory = Settings().GetTempDir();
        if (!CreatePathDirectories(sDirectory, error))
            return false;
        sSuffix = "(" + std::to_string(m_Row.id) + ")";
    }
    platformfs::AddLastSlash(sDirectory);
    const std::string sStem = sDirectory + sBaseName + sSuffix;
    sPath = sStem;
    if (m_Row.schedule_type == kDiskReports) {
        // Two reports of one name within a second must not replace each
        // other's file.
        const char* pszExtension = IsCsv() ? ".csv" : ".html";
        for (int n = 2; reportgenerator::Exists(sPath + pszExtension); ++n)
            sPath = sStem + "-" + std::to_string(n);
    }
    return true;
}

bool ReportGenerator::Drain(CQvBinaryFileStream& file, CApiError& error)
{
    const uint32_t nChunk = static_cast<uint32_t>(std::max<uint64_t>(GetChunkSize(), 1));
    while (m_OutBuffer.m_nUsedLength > 0) {
        const uint32_t nTake = std::min(m_OutBuffer.m_nUsedLength, nChunk);
        if (!m_OutBuffer.Extract(m_WorkBuffer.m_pData, nTake, &error))
            return false;
        if (!file.Write(m_WorkBuffer.m_pData, nTake, error))
            return false;
    }
    return true;
}

bool ReportGenerator::WriteText(CQvBinaryFileStream& file, const std::string& sText, CApiError& error)
{
    const char* pBytes = sText.data();
    uint64_t nBytes = sText.size();
    if (IsCsv()) {
        const uint64_t nNeeded = 2 * nBytes + 2;
        if (GetChunkSize() < nNeeded || m_WorkBuffer.m_nCapacity < nNeeded) {
            if (!m_WorkBuffer.Reserve(std::max(nNeeded, GetChunkSize()), &error))
                return false;
        }
        const int nUnits = str2unicode(sText, m_WorkBuffer.m_pData, static_cast<int>(2 * nBytes), true);
        pBytes = m_WorkBuffer.m_pData;
        nBytes = 2 * static_cast<uint64_t>(nUnits);
    }
    if (!m_OutBuffer.Append(pBytes, static_cast<unsigned>(nBytes), &error))
        return false;
    if (m_OutBuffer.m_nUsedLength >= GetChunkSize())
        return Drain(file, error);
    return true;
}

bool ReportGenerator::OpenReportFile(CQvBinaryFileStream& file, const std::string& sPath, CApiError& error)
{
    m_OutBuffer.m_nUsedLength = 0;
    if (!file.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_WRITE, error))
        return false;
    if (IsCsv()) {
        static const unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
        if (!m_OutBuffer.Append(kByteOrderMark, sizeof kByteOrderMark, &error))
            return false;
        if (m_OutBuffer.m_nUsedLength >= GetChunkSize())
            return Drain(file, error);
    }
    return true;
}

bool ReportGenerator::FinishReportFile(CQvBinaryFileStream& file, CApiError& error)
{
    if (!Drain(file, error))
        return false;
    return file.Close(error);
}

bool ReportGenerator::WriteStyleBlock(CQvBinaryFileStream& file, CApiError& error)
{
    return WriteText(file, reportgenerator::kStyleBlock, error);
}

bool ReportGenerator::WriteCompanyHeader(CQvBinaryFileStream& file, bool bHtml, CApiError& error)
{
    ReportBakRst_Request_Msg request;
    request.m_Header.m_nReportKind = -1;
    ReportBakRst_Response_Msg response;
    OperOnReportBakRst(nullptr, nullptr, &request, &response, 0);
    if (response.m_Error.m_nNumber != 0) {
        LogApiError(response.m_Error, "", m_Row.id, m_Row.description);
        response.m_Header = ReportBakRstResp();
    }
    const ReportBakRstResp& provider = response.m_Header;
    const std::string sCompany = RecordFieldText(provider.m_szCompanyName);
    const std::string sAddress = RecordFieldText(provider.m_szAddress);
    const std::string sCity =
        FormatCompanyCityLine(RecordFieldText(provider.m_szCity), RecordFieldText(provider.m_szProvince),
                              RecordFieldText(provider.m_szPostalCode), RecordFieldText(provider.m_szCountryName));
    const std::string sPhone = RecordFieldText(provider.m_szPhone);
    const std::string sFax = RecordFieldText(provider.m_szFax);
    const std::string sEmail = RecordFieldText(provider.m_szEmail);
    const std::string sPhoneCaption = ReportText("RODOZIRIZ_REPORT_PHONE");
    const std::string sFaxCaption = ReportText("RODOZIRIZ_REPORT_FAX");
    const std::string sEmailCaption = ReportText("RODOZIRIZ_REPORT_EMAIL");
    std::vector<std::string> lines;
    if (bHtml) {
        lines = {
            "<table>\r\n",
            ReportLine("<tr><td colspan=4>%s</td></tr>\r\n", HtmlText(sCompany).c_str()),
            ReportLine("<tr><td colspan=4>%s</td></tr>\r\n", HtmlText(sAddress).c_str()),
            ReportLine("<tr><td colspan=4>%s</td></tr>\r\n", HtmlText(sCity).c_str()),
            ReportLine("<tr><td>%s</td><td>%s &nbsp;&nbsp;&nbsp;&nbsp;</td><td width=50>%s</td><td>%s</td></tr>\r\n",
                       sPhoneCaption.c_str(), HtmlText(sPhone).c_str(), sFaxCaption.c_str(),
                       HtmlText(sFax).c_str()),
            ReportLine("<tr><td>%s</td><td colspan=3>%s</td></tr>\r\n", sEmailCaption.c_str(),
                       HtmlText(sEmail).c_str()),
            "</table>\r\n",
        };
    } else {
        lines = {
            ReportLine("%s\r\n", CsvText(sCompany).c_str()),
            ReportLine("%s\r\n", CsvText(sAddress).c_str()),
            ReportLine("%s\r\n", CsvText(sCity).c_str()),
            ReportLine("%s \t %s \t %s \t %s \r\n", sPhoneCaption.c_str(), CsvText(sPhone).c_str(),
                       sFaxCaption.c_str(), CsvText(sFax).c_str()),
            ReportLine("%s  \t %s \r\n", sEmailCaption.c_str(), CsvText(sEmail).c_str()),
            "\r\n",
        };
    }
    for (const std::string& sLine : lines)
        if (!WriteText(file, sLine, error))
            return false;
    return true;
}

std::string ReportGenerator::TodayText() const
{
    std::string sDate;
    FormatLocalizedDate(sDate, Now(), DATE_STYLE_DATE_ONLY);
    return sDate;
}

bool ReportGenerator::WriteHtmlHead(CQvBinaryFileStream& file, const std::string& sTitle, CApiError& error)
{
    if (!WriteText(file, "<html>\r\n<head>\r\n", error))
        return false;
    WriteStyleBlock(file, error);
    if (!WriteText(file,
                   ReportLine("<title>%s</title>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                              "charset=UTF-8\">\r\n</head>\r\n<body>\r\n",
                              sTitle.c_str()),
                   error))
        return false;
    WriteCompanyHeader(file, true, error);
    if (!WriteText(file, ReportLine("<h1 align=center>%s</h1>\r\n", sTitle.c_str()), error))
        return false;
    const std::string sReport = ReportText("RODOZIRIZ_REPORT_QVSYS_REPORT");
    return WriteText(file,
                     ReportLine("<p align=right><b>%s (%s)</b>\r\n<br>%s</p>\r\n", sReport.c_str(),
                                HtmlText(GetHostName()).c_str(), TodayText().c_str()),
                     error);
}

bool ReportGenerator::WriteCsvHead(CQvBinaryFileStream& file, const std::string& sTitle, CApiError& error)
{
    WriteCompanyHeader(file, false, error);
    if (!WriteText(file, ReportLine("%s\r\n", sTitle.c_str()), error))
        return false;
    const std::string sReport = ReportText("RODOZIRIZ_REPORT_QVSYS_REPORT");
    if (!WriteText(file, ReportLine("%s (%s)\r\n", sReport.c_str(), CsvText(GetHostName()).c_str()), error))
        return false;
    return WriteText(file, ReportLine("%s\r\n", TodayText().c_str()), error);
}

bool ReportGenerator::WriteSortedHtmlTableHead(CQvBinaryFileStream& file, const std::string& sTitle,
                                               const std::vector<std::string>& captions, CApiError& error)
{
    return WriteHtmlHead(file, sTitle, error) &&
           WriteText(file,
                     ReportLine("%s<br>\r\n", GetReportOrderByCaption(static_cast<int>(m_Row.order_by)).c_str()) +
                         "<table cellspacing=0 cellpadding=2 border=1 width=100%>\r\n" +
                         HtmlNumberedHeaderRow(captions),
                     error);
}

bool ReportGenerator::WriteSortedCsvTableHead(CQvBinaryFileStream& file, const std::string& sTitle,
                                              const std::vector<std::string>& captions, CApiError& error)
{
    if (!WriteCsvHead(file, sTitle, error))
        return false;
    std::string sHead = ReportLine("%s\r\n\r\n", GetReportOrderByCaption(static_cast<int>(m_Row.order_by)).c_str());
    sHead += "   ";
    for (const std::string& sCaption : captions)
        sHead += " \t " + sCaption;
    return WriteText(file, sHead + "\r\n", error);
}

bool ReportGenerator::WriteReportFile(const char* pszFileNameKey, const Writer& writeHtml, const Writer& writeCsv,
                                      std::vector<std::string>& paths)
{
    if (m_WorkBuffer.m_pData == nullptr) {
        SetKeyError(m_Error, reportgenerator::kReportErrorType, "QVERR_NOT_ENOUGH_MEMORY",
                    static_cast<int64_t>(kChunkSize));
        return false;
    }
    std::string sPath;
    if (!MakeReportFilePath(ReportText(pszFileNameKey), sPath, m_Error))
        return false;
    if (m_Row.report_format != kReportHtml && m_Row.report_format != kReportCsv) {
        // No file; the error names the path the report would have had.
        SetKeyError(m_Error, reportgenerator::kReportErrorType, "QVERR_REPORT_FORMAT_UNKNOWN",
                    std::to_string(m_Row.report_format));
        m_Error.AddErrorText(sPath.c_str(), false);
        return false;
    }
    sPath += IsCsv() ? ".csv" : ".html";
    const bool bWritten = IsCsv() ? writeCsv(sPath) : writeHtml(sPath);
    if (!bWritten) {
        m_Error.AddErrorText(sPath.c_str(), false);
        return false;
    }
    paths.push_back(sPath);
    return true;
}

std::string GetReportFilterCaption(const ReportGenerator& report, bool bCustomers)
{
    return GetReportFilterCaption(report.m_Row.selection, report.m_Selections, bCustomers);
}
