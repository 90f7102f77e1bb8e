// The real server's report runs: run-once-after-start schedules (category
// 4) of type 6 (by mail, into the aiosmtpd sink) and type 9 (to disk).  A
// mailed entry with two recipient texts gives one mail per text whose
// attachments, read back with Python's email package, equal the files the
// server left in its temporary directory, the empty report listed in the
// body, and "2 of 2" in event_log; the disk entry leaves its file below the
// report root and one "Report written" row.  Without a mail server the
// mailed entry makes no file and logs the missing set-up; with a server
// that is gone, or one asking for a secured connection, no mail goes and
// the run counts 0 of 2.  A restore of six files leaves its files and
// amounts in its session row, and the disk entry of the backup and restore
// report shows them.  The server's scheduler passes come every second here.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/treebackup.h"
#include "common/filetree.h"
#include "common/bytes.h"
#include "common/loopback.h"
#include "common/runprogram.h"
#include "common/smtpsink.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "qvsystem/roundtripfixture.h"

namespace scheduledreportruns_pg {

using roundtrip_pg::RoundTripFixture;

// Prints, per mail file: its recipients and subject, the body, and writes
// each attachment as <dir>/<n>-<file name>.
constexpr const char* kReadMails = R"(
import email, sys, os
out = sys.argv[1]
for n, path in enumerate(sys.argv[2:]):
    with open(path, 'rb') as f:
        msg = email.message_from_binary_file(f)
    print('TO ' + msg['To'])
    print('SUBJECT ' + msg['Subject'])
    for part in msg.walk():
        if part.get_content_maintype() == 'multipart':
            continue
        name = part.get_filename()
        if name:
            with open(os.path.join(out, '%d-%s' % (n, name)), 'wb') as f:
                f.write(part.get_payload(decode=True))
            print('FILE %s' % name)
        else:
            print('BODY ' + part.get_payload(decode=True).decode('utf-8').replace('\r\n', '\n').replace('\n', '|'))
)";

class ScheduledReportRuns : public RoundTripFixture {
protected:
    ScheduledReportRuns() { m_server.SetSchedulePassSeconds(1); }

    // The run-once-after-start entry and its report rows, then a restart.
    void AddEntries(const std::vector<std::string>& rows)
    {
        ASSERT_TRUE(Sql("DELETE FROM schedule_status"));
        ASSERT_TRUE(Sql("INSERT INTO schedule_details (schedule_type, detail_id, category, type_every, type_para, "
                        "from_time, end_time, end_after, para1, para2, para3, allow_speed_control) VALUES "
                        "(6, 41, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0), (9, 42, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0)"));
        for (const std::string& sRow : rows)
            ASSERT_TRUE(Sql("INSERT INTO scheduled_report (id, description, report_type, schedule_type, detail_id, "
                            "report_format, email) VALUES " + sRow));
        StopServer();
        StartServer();
    }

    // One client with a local-only quota and none with standby machines.
    void SeedCapacityClient()
    {
        ASSERT_TRUE(Sql("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                        "(9001, 'E2E1', 'End <to> End', 1)"));
        ASSERT_TRUE(
            Sql("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES (9001, 'E2E1', 'E2E0001', 1)"));
        ASSERT_TRUE(Sql("INSERT INTO clients_tools (box_id, local_capacity, local_type) VALUES (9001, 50, 0)"));
        ASSERT_TRUE(Sql("INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size, native_size, "
                        "local_prot_size) VALUES (9001, 0, 0, 0, 0, 1073741824)"));
    }

    // One line per line of a UTF-16LE report file of ASCII texts (its
    // byte-order mark and line ends dropped).
    static std::vector<std::string> Utf16Lines(const std::string& sBytes)
    {
        std::vector<std::string> lines(1);
        for (size_t n = 2; n + 1 < sBytes.size(); n += 2) {
            const char c = sBytes[n];
            if (sBytes[n + 1] != 0 || c == '\r')
                continue;
            if (c == '\n')
                lines.emplace_back();
            else
                lines.back() += c;
        }
        return lines;
    }

    // The files of that name anywhere below the run directory.
    std::vector<std::string> FilesNamed(const std::string& sPrefix)
    {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Path("run"), ec))
            if (entry.is_regular_file(ec) && entry.path().filename().string().rfind(sPrefix, 0) == 0)
                found.push_back(entry.path().string());
        return found;
    }
};

} // namespace scheduledreportruns_pg

using namespace scheduledreportruns_pg;

TEST_F(ScheduledReportRuns, AMailedEntrySendsOneMailPerRecipientTextAndADiskEntryWritesItsFile)
{
    if (const char* pszReason = CSmtpSink::SkipReason())
        GTEST_SKIP() << pszReason;
    CSmtpSink sink;
    ASSERT_TRUE(sink.Start()) << sink.Log();
    ASSERT_TRUE(Sql("DELETE FROM notification_settings"));
    ASSERT_TRUE(Sql("INSERT INTO notification_settings (flag, smtp_addr, email_addr) VALUES (0, '127.0.0.1:" +
                    std::to_string(sink.Port()) + "', 'server@example.com')"));
    SeedCapacityClient();
    ASSERT_FALSE(HasFatalFailure());
    AddEntries({"(501, 'Capacity', 10, 6, 41, 0, 'a@example.com')",
                "(502, 'Standby', 11, 6, 41, 0, 'a@example.com')",
                "(503, 'Capacity table', 10, 6, 41, 1, 'b@example.com, c@example.com')",
                "(504, 'Nothing', 12, 6, 41, 0, 'a@example.com')",
                "(601, 'On disk', 10, 9, 42, 0, 'e2e')"});
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_TRUE(QueryBecomes("SELECT ev_text FROM event_log WHERE ev_text LIKE '%report mails were sent%'",
                             "2 of 2 report mails were sent.", std::chrono::seconds(240)));
    ASSERT_TRUE(WaitUntil([&] { return sink.Mails().size() >= 2; }, std::chrono::seconds(20))) << sink.Log();
    EXPECT_EQ(sink.Mails().size(), 2u);

    std::vector<std::string> mailFiles;
    for (const std::string& sMail : sink.Mails()) {
        mailFiles.push_back(Path("mail-" + std::to_string(mailFiles.size()) + ".eml"));
        WriteFileBytes(mailFiles.back(), sMail);
    }
    const std::string sOut = Path("attachments");
    std::filesystem::create_directories(sOut);
    std::vector<std::string> args = {CSmtpSink::kPython, "-c", kReadMails, sOut};
    args.insert(args.end(), mailFiles.begin(), mailFiles.end());
    std::string sRead;
    ASSERT_TRUE(RunProgram(args, "", sRead)) << sRead;

    // Mail to "a": the capacity report attached, the empty standby-VM
    // report listed, the row without a report class nowhere.
    const size_t nA = sRead.find("TO a@example.com");
    const size_t nB = sRead.find("TO b@example.com");
    ASSERT_NE(nA, std::string::npos) << sRead;
    ASSERT_NE(nB, std::string::npos) << sRead;
    const std::string sMailA = sRead.substr(nA, nB > nA ? nB - nA : std::string::npos);
    const std::string sMailB = sRead.substr(nB, nA > nB ? nA - nB : std::string::npos);
    EXPECT_NE(sMailA.find("SUBJECT Scheduled reports of "), std::string::npos) << sMailA;
    EXPECT_NE(sMailA.find("Attached reports:|     LocalCapacity(501).html|"), std::string::npos) << sMailA;
    EXPECT_NE(sMailA.find("error): |     Standby"), std::string::npos) << sMailA;
    EXPECT_EQ(sMailA.find("Nothing"), std::string::npos) << sMailA;
    EXPECT_NE(sMailA.find("FILE LocalCapacity(501).html"), std::string::npos) << sMailA;
    EXPECT_NE(sMailB.find("FILE LocalCapacity(503).csv"), std::string::npos) << sMailB;
    EXPECT_EQ(sMailB.find("not generated"), std::string::npos) << sMailB;

    // Each attachment equals the file the server left.
    for (const char* pszName : {"LocalCapacity(501).html", "LocalCapacity(503).csv"}) {
        const std::vector<std::string> files = FilesNamed(pszName);
        ASSERT_EQ(files.size(), 1u) << pszName;
        const std::vector<std::string> attached = [&] {
            std::vector<std::string> v;
            for (const auto& entry : std::filesystem::directory_iterator(sOut))
                if (entry.path().filename().string().find(pszName) != std::string::npos)
                    v.push_back(entry.path().string());
            return v;
        }();
        ASSERT_EQ(attached.size(), 1u) << pszName;
        EXPECT_EQ(ReadFile(attached[0]), ReadFile(files[0])) << pszName;
        EXPECT_FALSE(ReadFile(files[0]).empty());
    }

    // The disk entry: its file below the report root, one row naming it.
    EXPECT_TRUE(QueryBecomes("SELECT count(*) FROM event_log WHERE ev_text LIKE 'Report written: %/e2e/LocalCapacity-%.html'",
                             "1", std::chrono::seconds(60)));
    const std::vector<std::string> disk = FilesNamed("LocalCapacity-");
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_NE(disk[0].find("/reports/e2e/"), std::string::npos) << disk[0];
}

TEST_F(ScheduledReportRuns, WithoutAMailServerTheMailedEntryMakesNoFile)
{
    ASSERT_TRUE(Sql("DELETE FROM notification_settings"));
    SeedCapacityClient();
    ASSERT_FALSE(HasFatalFailure());
    AddEntries({"(702, 'Capacity', 10, 6, 41, 0, 'a@example.com')"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(QueryBecomes("SELECT count(*) FROM event_log WHERE ev_text = 'No mail server or sender address is set "
                             "up; the reports were not generated.'",
                             "1", std::chrono::seconds(240)));
    EXPECT_TRUE(FilesNamed("LocalCapacity(702)").empty());
    EXPECT_EQ(Query("SELECT count(*) FROM event_log WHERE ev_text LIKE '%report mails were sent%'"), "0");
}

// A mail server that is gone, and one set up for a secured connection
// (flag 0x200) that the mail server does not offer (no STARTTLS): no mail
// goes, each group's error is logged and the run counts 0 of 2; the
// secured one is never sent in clear.
TEST_F(ScheduledReportRuns, MailsThatCannotGoAreCountedAndTheirErrorsLogged)
{
    if (const char* pszReason = CSmtpSink::SkipReason())
        GTEST_SKIP() << pszReason;
    CSmtpSink sink;
    ASSERT_TRUE(sink.Start()) << sink.Log();
    const int nGonePort = ClosedPort();
    ASSERT_TRUE(Sql("DELETE FROM notification_settings"));
    ASSERT_TRUE(Sql("INSERT INTO notification_settings (flag, smtp_addr, email_addr) VALUES (0, '127.0.0.1:" +
                    std::to_string(nGonePort) + "', 'server@example.com')"));
    SeedCapacityClient();
    ASSERT_FALSE(HasFatalFailure());
    AddEntries({"(801, 'Capacity', 10, 6, 41, 0, 'a@example.com')",
                "(802, 'Capacity again', 10, 6, 41, 0, 'b@example.com')"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(QueryBecomes("SELECT ev_text FROM event_log WHERE ev_text LIKE '%report mails were sent%'",
                             "0 of 2 report mails were sent.", std::chrono::seconds(240)));
    // The run's rows carry its activity id.
    EXPECT_EQ(Query("SELECT count(*) FROM event_log WHERE type = 2 AND ex_long = (SELECT ex_long FROM event_log "
                    "WHERE ev_text LIKE '%report mails were sent%')"),
              "2")
        << Query("SELECT type, ev_text FROM event_log ORDER BY ev_id DESC LIMIT 5");

    ASSERT_TRUE(Sql("DELETE FROM event_log WHERE ev_text LIKE '%report mails were sent%'"));
    ASSERT_TRUE(Sql("DELETE FROM schedule_status"));
    ASSERT_TRUE(Sql("UPDATE notification_settings SET flag = 512, smtp_addr = '127.0.0.1:" +
                    std::to_string(sink.Port()) + "'"));
    StopServer();
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(QueryBecomes("SELECT ev_text FROM event_log WHERE ev_text LIKE '%report mails were sent%'",
                             "0 of 2 report mails were sent.", std::chrono::seconds(240)));
    EXPECT_EQ(Query("SELECT count(*) FROM event_log WHERE type = 2 AND ex_long = (SELECT ex_long FROM event_log "
                    "WHERE ev_text LIKE '%report mails were sent%')"),
              "2")
        << Query("SELECT type, ev_text FROM event_log ORDER BY ev_id DESC LIMIT 5");
    EXPECT_TRUE(sink.Mails().empty()) << "never in clear";
}

// Six files of 512 KiB backed up and restored: the restore's row holds the
// six files, their 3 MiB by kind and the bytes sent; the backup and
// restore report (CSV to disk, all clients) shows them on the client's
// line: 6 files, 3 MB restored, one restore.
TEST_F(ScheduledReportRuns, ARestoresFilesAndAmountReachItsSessionRowAndTheBackupAndRestoreReport)
{
    using namespace backupclient;
    constexpr size_t kFiles = 6;
    constexpr size_t kFileBytes = 512 * 1024;
    const std::string sTree = Path("tree");
    std::filesystem::create_directories(sTree);
    for (size_t n = 0; n < kFiles; ++n) {
        Bytes bytes(kFileBytes);
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<unsigned char>((k * 7 + n * 131 + k / 4099) & 0xFF);
        WriteFileBytes(sTree + "/file" + std::to_string(n), bytes);
    }
    CTreeBackup tree(sTree, Path("client-cache"), PatternKey(0x2B, 11), kCodeNone);
    SRunResult run;
    Session(tree, static_cast<int64_t>(time(nullptr)) - 600, run);
    ASSERT_FALSE(HasFatalFailure());

    size_t nReceived = 0;
    {
        CRestoreSession session;
        LogIn(session.Client());
        ASSERT_FALSE(HasFatalFailure());
        RestoreRequestReq header;
        header.m_nBackupSetId = roundtrip_pg::kRoundTripSet;
        header.m_sBackupSetName = "Counted restore";
        header.m_nRestoreThreads = 2;
        const auto pStarted = session.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        const size_t nAsked = RequestState(session, CurrentState(tree));
        ASSERT_EQ(nAsked, kFiles);
        ASSERT_TRUE(session.WaitFilesEnded(kFiles, std::chrono::seconds(120)));
        for (const auto& [key, file] : session.Files()) {
            EXPECT_TRUE(file.bComplete) << file.sError;
            nReceived += file.bytes.size();
        }
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.End();
        ASSERT_TRUE(SessionsClosed()) << "the restore session stays open";
    }
    EXPECT_EQ(Query("SELECT files || '|' || online_amount || '|' || qvdelta_amount || '|' || lib_amount || '|' || "
                    "transmit_amount FROM connection_log WHERE session_type = 2"),
              std::to_string(kFiles) + "|" + std::to_string(kFiles * kFileBytes) + "|0|0|" +
                  std::to_string(nReceived));

    AddEntries({"(801, 'Backups and restores', 8, 9, 42, 1, 'e2e')"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QueryBecomes("SELECT count(*) FROM event_log WHERE ev_text LIKE 'Report written: %/e2e/BackupRestore-%.csv'",
                             "1", std::chrono::seconds(240)));
    const std::vector<std::string> files = FilesNamed("BackupRestore-");
    ASSERT_EQ(files.size(), 1u);
    const std::string sPrefix = std::string("    ") + roundtrip_pg::kRoundTripClient + " \t ";
    std::string sLine;
    for (const std::string& s : Utf16Lines(ReadFile(files[0])))
        if (s.rfind(sPrefix, 0) == 0)
            sLine = s.substr(sPrefix.size());
    ASSERT_FALSE(sLine.empty()) << ReadFile(files[0]).size() << " bytes, no line of the client";
    // Minutes, connections, backup files, amount and count, then the
    // restore's files, amount and count.
    std::vector<std::string> figures;
    for (size_t nAt = 0; nAt < sLine.size();) {
        const size_t nTab = sLine.find(" \t ", nAt);
        figures.push_back(sLine.substr(nAt, nTab == std::string::npos ? std::string::npos : nTab - nAt));
        nAt = nTab == std::string::npos ? sLine.size() : nTab + 3;
    }
    ASSERT_GE(figures.size(), 8u) << sLine;
    EXPECT_EQ(figures[5], std::to_string(kFiles)) << sLine;
    EXPECT_EQ(figures[6], "3") << sLine;
    EXPECT_EQ(figures[7], "1") << sLine;
}
