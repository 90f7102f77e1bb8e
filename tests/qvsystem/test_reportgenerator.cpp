// The report base without a database: the escaper and the CSV cleaning,
// the month arithmetic, the captions, the file names of mailed and disk
// reports and the refused directories, and the buffered writer (the chunk
// drain, the byte-order mark, a long CSV text).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/overridesettings.h"
#include "common/tempdir.h"
#include "common/timezone.h"
#include "ombrixapi/operator/schedulesetmessages.h"
#include "qvsystem/reports/reportgenerator.h"
#include "qvsystem/reports/reporttext.h"
#include "system/streams/filestream.h"

namespace reportgenerator_test {

// Checks the report base's text helpers as plain functions and its file writer through
// CTextReport, whose Generate feeds prepared texts to the base. The ReportWriter fixture puts the
// temporary directory and the report root into one test directory, so that whole paths can be
// compared. Some cases run Generate from naming to finished file, others call OpenReportFile,
// WriteText and FinishReportFile in that order to see what is on disk between the steps. Expected
// times come from Berlin, which uses mktime and so needs a CScopedTimeZone for Europe/Berlin to be
// alive when it is called.
int64_t Berlin(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    struct tm t = {};
    t.tm_year = nYear - 1900;
    t.tm_mon = nMonth - 1;
    t.tm_mday = nDay;
    t.tm_hour = nHour;
    t.tm_min = nMinute;
    t.tm_sec = nSecond;
    // A negative value lets mktime find out whether summer time applies on that date; 0 would put
    // summer dates an hour off.
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

// A report whose file is the texts it is given, through the base's writer.
class CTextReport : public ReportGenerator {
public:
    explicit CTextReport(const ScheduledReportRow& row) : ReportGenerator(row) {}

    // The base chooses the path and calls the writer with it. A false from any step ends the
    // writing with the reason in m_Error, and the cases expect paths to gain an entry only on
    // success.
    bool Generate(std::vector<std::string>& paths) override
    {
        const Writer write = [this](const std::string& sPath) {
            CQvBinaryFileStream file;
            if (!OpenReportFile(file, sPath, m_Error))
                return false;
            for (const std::string& sText : m_Texts)
                if (!WriteText(file, sText, m_Error))
                    return false;
            return FinishReportFile(file, m_Error);
        };
        // The texts do not depend on the format, so one writer serves for both writer arguments.
        // The key yields "Customers", the name the cases expect in the paths.
        return WriteReportFile("RODOZIRIZ_REPORT_FILENAME_GLOBALLIST", write, write, paths);
    }

    using ReportGenerator::FinishReportFile;
    using ReportGenerator::OpenReportFile;

    // Written in this order, one WriteText call each; to be filled before Generate is called.
    std::vector<std::string> m_Texts;
};

// The id 42 is what appears in the names of mailed files. For a disk report the email field holds
// the target directory instead of an address.
ScheduledReportRow Row(int64_t nScheduleType, int64_t nFormat, const std::string& sEmail)
{
    ScheduledReportRow row;
    row.id = 42;
    row.report_type = 2;
    row.schedule_type = nScheduleType;
    row.report_format = nFormat;
    row.email = sEmail;
    return row;
}

ScheduledReportSelectionList Selected(const std::string& sAccount, const std::string& sSerial)
{
    ScheduledReportSelectionList item;
    item.m_nReportId = 1;
    // string::copy writes no terminator, so the limit keeps the last byte of the field out of its
    // reach; a longer text is cut.
    sAccount.copy(item.m_szAccountNum, sizeof item.m_szAccountNum - 1);
    sSerial.copy(item.m_szBoxSerial, sizeof item.m_szBoxSerial - 1);
    return item;
}

// Gives what has reached the file, so bytes still held by the report's buffer do not count. A
// missing file gives -1, which keeps it apart from an empty one.
off_t FileSize(const std::string& sPath)
{
    struct stat st {};
    return stat(sPath.c_str(), &st) == 0 ? st.st_size : -1;
}

class ReportWriter : public ::testing::Test {
protected:
    ReportWriter() : m_Dir("qvreportwriter_"), m_Zone("Europe/Berlin") {}
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no case works with paths below
        // a directory that was not created.
        ASSERT_TRUE(m_Dir.IsCreated());
        m_Settings.SetTempDir(m_Dir.Dir() + "/tmp/");
        m_Settings.SetReportRoot(m_Dir.Dir() + "/reports/");
    }
    // Ends in a slash, so names can be appended directly. The directory does not exist after
    // SetUp: a case either creates it or leaves that to the report.
    std::string Root() const { return m_Dir.Dir() + "/reports/"; }

    // Declared first and therefore destroyed last, after the settings that point into it.
    CTestDir m_Dir;
    COverrideSettings m_Settings;
    CScopedTimeZone m_Zone;
};

} // namespace reportgenerator_test

using namespace reportgenerator_test;

TEST(ReportText, OutsideTextsStayTextInHtmlAndKeepTheirColumnInCsv)
{
    // The three functions differ in reach: EscapeAngles changes only the angle brackets, while
    // EscapeHtml also takes ampersands and both quotes. An ampersand is escaped even where it
    // already begins an entity, so "&lt;" becomes "&amp;lt;". CsvText puts one space for each tab,
    // carriage return and line feed, which is why "\r\n" leaves two.
    const struct {
        const char* pszIn;
        const char* pszHtml;
        const char* pszAngles;
        const char* pszCsv;
    } cases[] = {
        {"plain", "plain", "plain", "plain"},
        {"<script>x</script>", "&lt;script&gt;x&lt;/script&gt;", "&lt;script&gt;x&lt;/script&gt;", "<script>x</script>"},
        {"A & B", "A &amp; B", "A & B", "A & B"},
        {"&lt;", "&amp;lt;", "&lt;", "&lt;"},
        {"O'Brien \"Q\"", "O&#39;Brien &quot;Q&quot;", "O'Brien \"Q\"", "O'Brien \"Q\""},
        {"tab\there\r\nnext", "tab\there\r\nnext", "tab\there\r\nnext", "tab here  next"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        std::string sHtml = c.pszIn;
        EscapeHtml(sHtml);
        EXPECT_EQ(sHtml, c.pszHtml) << c.pszIn;
        std::string sAngles = c.pszIn;
        EscapeAngles(sAngles);
        EXPECT_EQ(sAngles, c.pszAngles) << c.pszIn;
        EXPECT_EQ(CsvText(c.pszIn), c.pszCsv) << c.pszIn;
    }
}

TEST(ReportText, LinesAreNeverCut)
{
    // The argument is far longer than a usual line buffer, so a formatter with a fixed buffer
    // would lose the closing tag and the number.
    const std::string sLong(30000, 'x');
    const std::string sLine = ReportLine("<td>%s</td>%d\r\n", sLong.c_str(), 7);
    EXPECT_EQ(sLine, "<td>" + sLong + "</td>7\r\n");
    EXPECT_EQ(ReportLine("%s", ""), "");
}

TEST(ReportText, TheMonthStartIsLocalMidnightOfTheFirstAcrossYearsAndClockChanges)
{
    // Has to stand before the table, whose initialisers already call mktime.
    CScopedTimeZone zone("Europe/Berlin");
    const struct {
        int64_t tTime;
        int nOffset;
        int64_t tExpected;
    } cases[] = {
        {Berlin(2024, 1, 15, 12, 0, 0), -1, Berlin(2023, 12, 1, 0, 0, 0)},
        {Berlin(2024, 1, 15, 12, 0, 0), 0, Berlin(2024, 1, 1, 0, 0, 0)},
        {Berlin(2023, 12, 31, 23, 59, 59), 1, Berlin(2024, 1, 1, 0, 0, 0)},
        {Berlin(2024, 1, 1, 0, 0, 0), 0, Berlin(2024, 1, 1, 0, 0, 0)},
        // The months whose days change their offset: winter to summer time
        // and back.
        {Berlin(2024, 4, 2, 0, 30, 0), -1, Berlin(2024, 3, 1, 0, 0, 0)},
        {Berlin(2024, 3, 31, 12, 0, 0), 0, Berlin(2024, 3, 1, 0, 0, 0)},
        {Berlin(2024, 11, 1, 0, 30, 0), -1, Berlin(2024, 10, 1, 0, 0, 0)},
        {Berlin(2024, 10, 27, 2, 30, 0), 1, Berlin(2024, 11, 1, 0, 0, 0)},
    };
    // Subtracting days of 86400 seconds would fail here: from 2 April 00:00 summer time, 32 such
    // days lead back to 29 February 23:00 winter time, not to 1 March 00:00.
    for (const auto& c : cases)
        EXPECT_EQ(GetMonthStart(c.tTime, c.nOffset), c.tExpected) << c.tTime << " " << c.nOffset;
}

TEST(ReportText, SortCaptionsExistForTheListedCodesOnly)
{
    EXPECT_EQ(GetReportOrderByCaption(0), "Sorted by client number");
    EXPECT_EQ(GetReportOrderByCaption(6), "Sorted by account number");
    EXPECT_EQ(GetReportOrderByCaption(19), "Sorted by the standby machines' last local update");
    // The codes 7 to 11 lie between the listed 6 and 19, so a check of the lowest and highest code
    // alone would not do.
    for (const int nCode : {-1, 7, 8, 9, 10, 11, 20, 1000})
        EXPECT_EQ(GetReportOrderByCaption(nCode), "") << nCode;
}

TEST(ReportText, TheFilterCaptionStopsOnceItIsLongerThanAHundredBytes)
{
    std::vector<ScheduledReportSelectionList> accounts;
    for (int n = 0; n < 40; ++n)
        accounts.push_back(Selected("ACC" + std::to_string(10000 + n), ""));
    // "Selected accounts: " has 19 bytes and each account 8, plus a comma between two. Nine
    // accounts make 99 bytes, which is not yet over 100; the tenth makes 108, and the rest becomes
    // ",...".
    const std::string sLong = GetReportFilterCaption(1, accounts, true);
    ASSERT_EQ(sLong.rfind("Selected accounts: ACC10000,ACC10001,", 0), 0u) << sLong;
    EXPECT_EQ(sLong.substr(sLong.size() - 4), ",...");
    // The list stops at the first item met with more than 100 bytes held.
    const std::string sHeld = sLong.substr(0, sLong.size() - 4);
    EXPECT_GT(sHeld.size(), 100u);
    // Without the last account and its comma, 9 bytes, the text must be back at 100 or less: 108 -
    // 9 = 99. This catches a list that runs on too long.
    EXPECT_LE(sHeld.size() - 9, 100u);

    const std::vector<ScheduledReportSelectionList> three(accounts.begin(), accounts.begin() + 3);
    EXPECT_EQ(GetReportFilterCaption(1, three, true), "Selected accounts: ACC10000,ACC10001,ACC10002");
    const std::vector<ScheduledReportSelectionList> clients = {Selected("", "S1"), Selected("", "S2")};
    EXPECT_EQ(GetReportFilterCaption(2, clients, false), "Selected clients: S1,S2");
    // Selections 0 and 3 ignore the list they are given, and the flag chooses between "customers"
    // and "clients".
    EXPECT_EQ(GetReportFilterCaption(0, clients, true), "All customers");
    EXPECT_EQ(GetReportFilterCaption(3, clients, false), "All clients");
    // An empty list still gives the prefix with its trailing space, the same text a failed load of
    // the selection leads to.
    EXPECT_EQ(GetReportFilterCaption(1, {}, true), "Selected accounts: ");
}

TEST(ReportText, ThePeriodCaptionShowsBothTimes)
{
    CScopedTimeZone zone("Europe/Berlin");
    EXPECT_EQ(GetReportingPeriodCaption(Berlin(2024, 1, 1, 0, 0, 0), Berlin(2024, 1, 31, 23, 59, 59)),
              "Reporting period: 01/01/2024 12:00:00 AM - 01/31/2024 11:59:59 PM");
}

TEST_F(ReportWriter, MailedFilesCarryTheIdAndDiskFilesTheLocalTimeWithoutReplacingEachOther)
{
    CTextReport mailed(Row(kMailedReports, kReportHtml, "a@b.example"));
    std::string sPath;
    CApiError error;
    ASSERT_TRUE(mailed.MakeReportFilePath("Customers", sPath, error)) << error.m_sText;
    // The path comes without an extension, and the mail address has no part in it.
    EXPECT_EQ(sPath, m_Dir.Dir() + "/tmp/Customers(42)");

    const int64_t tWritten = Berlin(2024, 1, 31, 23, 59, 59);
    // Shared by the three reports, so Generate must append to it and not clear it.
    std::vector<std::string> paths;
    for (int n = 0; n < 3; ++n) {
        CTextReport disk(Row(kDiskReports, kReportHtml, "monthly/eu"));
        // The clock stands still, so all three reports want the same name and the later two have
        // to take -2 and -3.
        disk.SetClock([tWritten] { return tWritten; });
        disk.m_Texts = {"<html>" + std::to_string(n) + "</html>\r\n"};
        ASSERT_TRUE(disk.Generate(paths)) << disk.m_Error.m_sText;
    }
    // Disk paths come back with symbolic links resolved, so the expected root is resolved too.
    // canonical throws for a missing path, hence it runs only after the reports have created the
    // root.
    const std::string sDirectory = std::filesystem::canonical(Root()).string() + "/monthly/eu/";
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], sDirectory + "Customers-20240131-235959.html");
    EXPECT_EQ(paths[1], sDirectory + "Customers-20240131-235959-2.html");
    EXPECT_EQ(paths[2], sDirectory + "Customers-20240131-235959-3.html");
    EXPECT_EQ(ReadFileText(paths[0]), "<html>0</html>\r\n");
    EXPECT_EQ(ReadFileText(paths[2]), "<html>2</html>\r\n");

    // An absolute directory inside the root is the same place.
    CTextReport absolute(Row(kDiskReports, kReportCsv, Root() + "monthly/eu"));
    absolute.SetClock([tWritten] { return tWritten; });
    ASSERT_TRUE(absolute.MakeReportFilePath("Customers", sPath, error)) << error.m_sText;
    // The files already there end in .html and this row asks for CSV; the name comes back without
    // a number.
    EXPECT_EQ(sPath, sDirectory + "Customers-20240131-235959");
}

TEST_F(ReportWriter, ADiskRowNamingAPlaceOutsideTheRootWritesNothing)
{
    const std::string sOutside = m_Dir.Dir() + "/outside";
    ASSERT_EQ(mkdir(sOutside.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Root().c_str(), 0700), 0);
    // By its text "link/deeper" lies below the root, but the link leads out of it, so comparing
    // path texts would not be enough.
    ASSERT_EQ(symlink(sOutside.c_str(), (Root() + "link").c_str()), 0);
    // An outside absolute path, a climb from the root, a climb that first goes into a
    // subdirectory, the link, and an empty target, which does not stand for the root itself.
    for (const std::string& sTarget : {sOutside, std::string("../x"), std::string("a/../../x"),
                                       std::string("link/deeper"), std::string("")}) {
        CTextReport report(Row(kDiskReports, kReportHtml, sTarget));
        report.m_Texts = {"text"};
        std::vector<std::string> paths;
        EXPECT_FALSE(report.Generate(paths)) << sTarget;
        // The text names the root and the setting that gives it.
        EXPECT_NE(report.m_Error.m_sText.find("does not lie inside the report root '" + Root() + "'"),
                  std::string::npos)
            << report.m_Error.m_sText;
        EXPECT_NE(report.m_Error.m_sText.find("\"Report Root\" of the configuration file"), std::string::npos)
            << report.m_Error.m_sText;
        EXPECT_EQ(report.m_Error.m_nType, 0x301);
        EXPECT_TRUE(paths.empty());
    }
    EXPECT_TRUE(std::filesystem::is_empty(sOutside));
    EXPECT_FALSE(std::filesystem::exists(m_Dir.Dir() + "/x"));
    // A refusal must come before any directory is made: creating "a/../../x" step by step would
    // have left "a" behind.
    EXPECT_FALSE(std::filesystem::exists(Root() + "a"));
}

TEST_F(ReportWriter, AnUnknownFormatFailsWithoutAFile)
{
    CTextReport report(Row(kMailedReports, 2, ""));
    report.m_Texts = {"text"};
    std::vector<std::string> paths;
    EXPECT_FALSE(report.Generate(paths));
    EXPECT_NE(report.m_Error.m_sText.find("report format 2"), std::string::npos) << report.m_Error.m_sText;
    // The error names the path the file would have had.
    EXPECT_NE(report.m_Error.m_sText.find("(" + m_Dir.Dir() + "/tmp/Customers(42))"), std::string::npos)
        << report.m_Error.m_sText;
    EXPECT_TRUE(paths.empty());
    EXPECT_FALSE(std::filesystem::exists(m_Dir.Dir() + "/tmp/Customers(42).html"));
}

// Texts reach the file only once a chunk is held, and then all of them.
TEST_F(ReportWriter, TextsAreWrittenOnlyOnceAChunkIsHeldAndThenCompletely)
{
    CTextReport report(Row(kMailedReports, kReportHtml, ""));
    const std::string sPath = m_Dir.Path("drain.html");
    CQvBinaryFileStream file;
    CApiError error;
    ASSERT_TRUE(report.OpenReportFile(file, sPath, error)) << error.m_sText;
    ASSERT_TRUE(report.WriteText(file, std::string(10000, 'a'), error));
    ASSERT_TRUE(report.WriteText(file, std::string(239, 'b'), error));
    // 10000 + 239 bytes are one short of the chunk of 10240, so the file exists but is still
    // empty.
    EXPECT_EQ(FileSize(sPath), 0) << "10239 bytes held";
    ASSERT_TRUE(report.WriteText(file, "c", error));
    EXPECT_EQ(FileSize(sPath), 10240);
    ASSERT_TRUE(report.WriteText(file, std::string(25000, 'd'), error));
    EXPECT_EQ(FileSize(sPath), 35240) << "a text of more than two chunks goes whole";
    ASSERT_TRUE(report.WriteText(file, "tail", error));
    // The 4 bytes of "tail" start a new chunk and stay in memory until FinishReportFile, without
    // which they would be missing from the file.
    EXPECT_EQ(FileSize(sPath), 35240);
    ASSERT_TRUE(report.FinishReportFile(file, error)) << error.m_sText;
    EXPECT_EQ(ReadFileText(sPath),
              std::string(10000, 'a') + std::string(239, 'b') + "c" + std::string(25000, 'd') + "tail");
    // The long HTML text did not raise the chunk, unlike a long text in a CSV report.
    EXPECT_EQ(report.GetChunkSize(), 10240u);
}

TEST_F(ReportWriter, CsvFilesAreUtf16AfterTheByteOrderMarkAndALongTextRaisesTheChunk)
{
    CTextReport report(Row(kMailedReports, kReportCsv, ""));
    const std::string sPath = m_Dir.Path("long.csv");
    CQvBinaryFileStream file;
    CApiError error;
    ASSERT_TRUE(report.OpenReportFile(file, sPath, error)) << error.m_sText;
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, and "e" is one.
    ASSERT_TRUE(report.WriteText(file, "Gr\xC3\xB6\xC3\x9F" "e \t 1 \r\n", error));
    EXPECT_EQ(report.GetChunkSize(), 10240u);
    const std::string sLong(6000, 'x');
    ASSERT_TRUE(report.WriteText(file, sLong, error));
    // 6000 characters take 12000 bytes in UTF-16, more than the chunk of 10240, so it grows to
    // 12002.
    EXPECT_EQ(report.GetChunkSize(), 12002u);
    ASSERT_TRUE(report.WriteText(file, "end\r\n", error));
    EXPECT_EQ(report.GetChunkSize(), 12002u) << "kept for the rest of the report";
    ASSERT_TRUE(report.FinishReportFile(file, error)) << error.m_sText;

    std::string sExpected = "\xFF\xFE";
    for (const char16_t c : std::u16string(u"Gr\u00F6\u00DF" u"e \t 1 \r\n") + std::u16string(6000, u'x') + u"end\r\n") {
        // The low byte goes first, as the mark FF FE announces.
        sExpected += static_cast<char>(c & 0xFF);
        sExpected += static_cast<char>(c >> 8);
    }
    EXPECT_EQ(ReadFileText(sPath), sExpected);

    CTextReport html(Row(kMailedReports, kReportHtml, ""));
    const std::string sHtmlPath = m_Dir.Path("plain.html");
    // The same stream object is opened a second time, which relies on FinishReportFile having
    // closed the CSV file.
    ASSERT_TRUE(html.OpenReportFile(file, sHtmlPath, error));
    ASSERT_TRUE(html.WriteText(file, "<html>", error));
    ASSERT_TRUE(html.FinishReportFile(file, error));
    EXPECT_EQ(ReadFileText(sHtmlPath), "<html>") << "no byte-order mark in HTML";
}

TEST_F(ReportWriter, AFileThatCannotBeWrittenFailsWithItsPathInTheError)
{
    const std::string sPath = m_Dir.Dir() + "/tmp/Customers(42).csv";
    // A directory occupies the name of the report file, so opening it for writing fails whatever
    // rights the test runs with.
    ASSERT_TRUE(std::filesystem::create_directories(sPath));
    CTextReport report(Row(kMailedReports, kReportCsv, ""));
    report.m_Texts = {"text"};
    std::vector<std::string> paths;
    EXPECT_FALSE(report.Generate(paths));
    EXPECT_TRUE(paths.empty());
    EXPECT_NE(report.m_Error.m_nNumber, 0);
    // The path in the error carries the extension here, since the format is known, unlike in the
    // case of the unknown format.
    EXPECT_NE(report.m_Error.m_sText.find(" (" + sPath + ")"), std::string::npos) << report.m_Error.m_sText;
}
