// ReportGenerator: the base of the scheduled reports.  It holds the
// scheduled_report row a report is built from, the customers or clients the
// row selects, the report's error and the buffered writer through which a
// report writes its HTML (UTF-8) or CSV (FF FE, then UTF-16LE, fields
// separated by " \t ") file.
//
// A report supplies its constructor, Generate and its two writers; a writer
// runs OpenReportFile, WriteHtmlHead or WriteCsvHead, its lines through
// WriteText and FinishReportFile.  Generate usually ends with
// WriteReportFile, which names the file and calls the writer of the row's
// format.
//
// Texts collect in m_OutBuffer and reach the file only once a chunk (10240
// bytes, raised by a longer CSV text) is held, and then completely.  A
// report object belongs to one thread (the report run's); it takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/schedulesetmessages.h"
#include "qvsystem/reports/scheduledreportrow.h"
#include "util/charbuffer.h"

class CQvBinaryFileStream;

class ReportGenerator {
public:
    // The time of the report (its file name, "today"): seconds since 1970.
    using Clock = std::function<int64_t()>;

    // The flush chunk and the work area's first size.
    static constexpr uint32_t kChunkSize = 10240;

    // Copies the row, allocates the work area and, for a selection other
    // than 0, loads the selected accounts or clients (LoadSelections).
    explicit ReportGenerator(const ScheduledReportRow& row);
    virtual ~ReportGenerator();
    ReportGenerator(const ReportGenerator&) = delete;
    ReportGenerator& operator=(const ReportGenerator&) = delete;

    // Loads the report's data and writes its file when there is something
    // to show; appends the file's path to paths.  True also when nothing
    // was written; false with m_Error filled.
    virtual bool Generate(std::vector<std::string>& paths) = 0;

    // Replaces the clock (tests); the default is the system's time.
    void SetClock(Clock clock) { m_Clock = std::move(clock); }
    int64_t Now() const { return m_Clock(); }

    // The file path without its extension:
    //  - disk reports (schedule type 9): the row's email names a directory
    //    below the report root (ISettings::GetReportRoot), checked and made
    //    by ResolveExportTarget (an absolute path outside the root, a ".."
    //    or a link leading out: "QVERR_REPORT_TARGET_REFUSED", nothing
    //    written); the name is the base name and the local time as
    //    "-%Y%m%d-%H%M%S", with "-2", "-3" ... added when a file of that
    //    name and the row's extension is already there;
    //  - mailed reports: the server's temporary directory (made when
    //    missing), the base name and "(id)".
    // False with the error of the directory.
    bool MakeReportFilePath(const std::string& sBaseName, std::string& sPath, CApiError& error);

    // Queues a text for the open file: CSV reports convert it to UTF-16LE
    // first.  Once m_OutBuffer holds a chunk or more, all of it is written.
    // False with "QVERR_NOT_ENOUGH_MEMORY" or the file's error.
    bool WriteText(CQvBinaryFileStream& file, const std::string& sText, CApiError& error);

    // The style block of the HTML head.
    bool WriteStyleBlock(CQvBinaryFileStream& file, CApiError& error);
    // The service provider's name and address (var_data through the
    // ReportBakRst body); its failure is logged and the block written with
    // empty values.  HTML escapes every value; CSV cleans them (CsvText).
    bool WriteCompanyHeader(CQvBinaryFileStream& file, bool bHtml, CApiError& error);

    // The chunk size in force: 10240, or 2n + 2 after a CSV text of n bytes
    // that needed more.
    uint64_t GetChunkSize() const { return m_WorkBuffer.m_nRequestedSize; }

    CApiError m_Error;
    ScheduledReportRow m_Row;
    std::string m_strEmail;  // the row's email (disk reports: the directory)
    std::vector<ScheduledReportSelectionList> m_Selections;

protected:
    // Replaces m_Selections by the row's sched_report_selection rows
    // (ScheduledReportSelection body, operation 1); a failure is logged and
    // leaves the list empty.
    void LoadSelections();

    // Opens (creates or truncates, 0600) the file and, for CSV, queues the
    // byte-order mark FF FE.  False with the stream's error.
    bool OpenReportFile(CQvBinaryFileStream& file, const std::string& sPath, CApiError& error);
    // Writes what is held, in chunks, and closes the file.
    bool FinishReportFile(CQvBinaryFileStream& file, CApiError& error);

    // The HTML head up to the report's captions: html/head, style block,
    // title, meta, body, provider block, the title heading and the
    // report/host/date line.  The provider block's result is not checked.
    bool WriteHtmlHead(CQvBinaryFileStream& file, const std::string& sTitle, CApiError& error);
    // The CSV head: provider block, title, "report (host)" and the date.
    bool WriteCsvHead(CQvBinaryFileStream& file, const std::string& sTitle, CApiError& error);
    // The heads of a report with one numbered table under its sort caption:
    // WriteHtmlHead, the sort caption's line, the table's start and its
    // numbered header row (HtmlNumberedHeaderRow); or WriteCsvHead, the sort
    // caption with an empty line, and the header line (three blanks, then
    // " \t " and each caption).
    bool WriteSortedHtmlTableHead(CQvBinaryFileStream& file, const std::string& sTitle,
                                  const std::vector<std::string>& captions, CApiError& error);
    bool WriteSortedCsvTableHead(CQvBinaryFileStream& file, const std::string& sTitle,
                                 const std::vector<std::string>& captions, CApiError& error);

    // The common tail of Generate: the path from the translated file-name
    // key, ".html" with writeHtml or ".csv" with writeCsv; on success the
    // path is appended to paths.  A failed writer, or a format other than
    // 0 and 1 ("QVERR_REPORT_FORMAT_UNKNOWN", no file), fails with the path
    // (without extension for the unknown format) added to m_Error.  A work area that
    // could not be had at construction fails with "QVERR_NOT_ENOUGH_MEMORY".
    using Writer = std::function<bool(const std::string& sPath)>;
    bool WriteReportFile(const char* pszFileNameKey, const Writer& writeHtml, const Writer& writeCsv,
                         std::vector<std::string>& paths);

    bool IsCsv() const { return m_Row.report_format == kReportCsv; }
    // Today's date (style 1) and the host name, as the heads print them.
    std::string TodayText() const;

    CCharBuffer m_WorkBuffer;  // the work area; its requested size is the chunk
    CCharBuffer m_OutBuffer;   // bytes waiting for the file

private:
    bool Drain(CQvBinaryFileStream& file, CApiError& error);

    Clock m_Clock;
};

// The filter caption of a report's row and selections (reporttext.h).
std::string GetReportFilterCaption(const ReportGenerator& report, bool bCustomers);
