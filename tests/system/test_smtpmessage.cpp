// Mail composition: the text helpers' golden outputs (RFC 2047 words in
// 70-byte chunks, quoted-printable wrapping, dot stuffing, base64 lines,
// the Date text under fixed zones), the header block and part headers, the
// refusal of header injection before anything is sent, and whole mails sent
// by the plain client to a real mail server (aiosmtpd) and read back by
// Python's email package, whose headers, texts and attachment bytes must
// equal what went in.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pythonmailview.h"
#include "common/smtpsink.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "system/notify/smtpconnection.h"
#include "system/notify/smtpmessage.h"
#include "util/base64text.h"

namespace smtpmessagetest {

// Sets TZ for the object's life.
class CZone {
public:
    // TZ belongs to the whole process, so no other thread may work with local time meanwhile, and
    // two of these must end in the reverse of the order they began.
    explicit CZone(const char* pszZone)
    {
        // getenv points into the environment, which setenv may replace, so the old value is copied
        // into m_sOld before TZ is changed.
        const char* p = getenv("TZ");
        m_bHad = p != nullptr;
        if (m_bHad)
            m_sOld = p;
        setenv("TZ", pszZone, 1);
        // The C library keeps the zone it last read; without tzset, some time functions could go
        // on using the old one.
        tzset();
    }
    ~CZone()
    {
        // An unset TZ and an empty one mean different things to the C library, so m_bHad decides
        // whether to restore the value or remove the variable.
        if (m_bHad)
            setenv("TZ", m_sOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_bHad = false;
    std::string m_sOld;
};

std::string WriteTemp(const CTestDir& dir, const std::string& sName, const std::string& sContent)
{
    const std::string sPath = dir.Path(sName);
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the path is returned. Binary mode keeps CR and LF bytes as they are.
    std::ofstream(sPath, std::ios::binary) << sContent;
    return sPath;
}

// Texts and files are compared as base64, which lets line breaks and NUL bytes sit inside one line
// of the mail view.
std::string MimeB64(const std::string& s) { return EncodeBase64Text(s.data(), static_cast<int32_t>(s.size())); }

}  // namespace smtpmessagetest

using namespace smtpmessagetest;

TEST(SmtpMessage, TextHelpersGiveTheirGoldenTexts)
{
    // The literal is split because a hex escape takes in every hex digit after it, and the b and e
    // of the next word are hex digits.
    const std::string sUe = "\xC3\x9C" "berweisung";
    EXPECT_EQ(EncodeWordQ(sUe, "UTF-8"), "=?UTF-8?q?=C3=9Cberweisung?=");
    EXPECT_EQ(EncodeWordQ("", "UTF-8"), "");
    // A blank becomes an underscore in a Q word, so a real underscore has to be escaped as =5F,
    // just like the equals sign and the question mark that delimit things.
    EXPECT_EQ(EncodeWordQ("a b=c?d_\xC3\xA9", "UTF-8"), "=?UTF-8?q?a_b=3Dc=3Fd=5F=C3=A9?=");
    // Plain ASCII passes through unencoded and uncut, even at 100 bytes; the 70-byte chunks apply
    // to text that needs encoding.
    EXPECT_EQ(EncodeHeaderText(std::string(100, 'a'), "UTF-8"), std::string(100, 'a'));
    // 75 bytes with a non-ASCII one: one word of 70 bytes, one of 5.
    const std::string sLong = std::string(69, 'x') + "\xC3\xA9" + "yyyy";
    // The 70 counts bytes before escaping: 69 x and the byte C3 fill the first word, A9 and four y
    // make the second.
    EXPECT_EQ(EncodeHeaderText(sLong, "UTF-8"),
              "=?UTF-8?q?" + std::string(69, 'x') + "=C3?=" + "=?UTF-8?q?=A9yyyy?=");

    // Quoted-printable: escapes (a blank at a line end too), and soft line
    // breaks that keep lines at 76 characters and never split an escape.
    EXPECT_EQ(EncodeQuotedPrintable("a=b\tc\xFF \r\nx\t"), "a=3Db\tc=FF=20\r\nx=09");
    const std::string s200(200, 'q');
    // 75 characters and the soft break's equals sign make 76, so 200 letters give lines of 75, 75
    // and 50.
    EXPECT_EQ(EncodeQuotedPrintable(s200),
              s200.substr(0, 75) + "=\r\n" + s200.substr(75, 75) + "=\r\n" + s200.substr(150));
    // 73 letters and =FF would fill 76 characters, leaving no room for the equals sign that must
    // follow because r is still to come. The whole escape moves to the next line.
    EXPECT_EQ(EncodeQuotedPrintable(std::string(73, 'q') + "\xFF" + "r"),
              std::string(73, 'q') + "=\r\n=FFr");

    // A dot is doubled only at the start of a line, the first line included. The line holding a
    // single dot matters most: sent unchanged, it would end the mail's data.
    EXPECT_EQ(StuffDots(".first\r\nmid.dle\r\n.\r\n..two"), "..first\r\nmid.dle\r\n..\r\n...two");

    // 57 bytes make one base64 line of 76 characters and its CRLF.
    const std::string s57(57, '\x01');
    EXPECT_EQ(Base64Lines(s57.data(), s57.size()).size(), 78u);
    // The 58th byte starts a second line, so the first CRLF stands right after the 76 characters
    // that 57 bytes give (57 / 3 * 4).
    EXPECT_EQ(Base64Lines(s57.data(), 58).find("\r\n"), 76u);
    EXPECT_EQ(Base64Lines("", 0), "");
    // Every length around the line's and the group's ends, every byte value:
    // the lines are the base64 text of each 57 bytes with its CRLF.
    std::string sBytes;
    // 7 shares no factor with 256, so the first 256 steps give 256 different bytes and 400 of them
    // cover every value.
    for (int n = 0; n < 400; ++n)
        sBytes.push_back(static_cast<char>((n * 7 + 3) & 0xFF));
    // 114 is exactly two full lines, with 113 one byte short and 115 opening a third line of one
    // byte. 55, 56, 58 and 59 do the same around the first line's end.
    for (const size_t nLength : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{55}, size_t{56}, size_t{58},
                                 size_t{59}, size_t{113}, size_t{114}, size_t{115}, size_t{256}, size_t{400}}) {
        std::string sExpected;
        for (size_t n = 0; n < nLength; n += 57)
            sExpected += EncodeBase64Text(sBytes.data() + n, static_cast<int32_t>(std::min<size_t>(57, nLength - n))) +
                         "\r\n";
        EXPECT_EQ(Base64Lines(sBytes.data(), nLength), sExpected) << nLength;
    }
}

TEST(SmtpMessage, AddressListsAndTheDateUnderFixedZones)
{
    std::vector<CSMTPAddress> list;
    // Both separators work in one list, and the empty piece between them is neither counted nor
    // added. Blanks around a name or an address are trimmed.
    EXPECT_EQ(ParseAddressList(" Anna Admin <anna@example.com> ; , bob@example.com", list), 2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].m_sName, "Anna Admin");
    EXPECT_EQ(list[0].m_sAddress, "anna@example.com");
    EXPECT_EQ(list[1].m_sName, "");
    EXPECT_EQ(list[1].m_sAddress, "bob@example.com");
    EXPECT_EQ(CSMTPAddress("<>").m_sAddress, "<>");  // nothing between the brackets: the whole chunk

    const time_t t = 1551773223;  // 2019-03-05 08:07:03 UTC
    // POSIX zone texts count hours west of Greenwich, so their sign is the reverse of the one in
    // the date: CET-1 gives +0100. On 5 March neither CET nor EST has reached its summer time
    // rule, and IST checks an offset with half an hour.
    const struct {
        const char* pszZone;
        const char* pszDate;
    } kZones[] = {
        {"UTC0", "Tue, 05 Mar 2019 08:07:03 +0000"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "Tue, 05 Mar 2019 09:07:03 +0100"},
        {"EST5EDT,M3.2.0,M11.1.0", "Tue, 05 Mar 2019 03:07:03 -0500"},
        {"IST-5:30", "Tue, 05 Mar 2019 13:37:03 +0530"},
    };
    for (const auto& zone : kZones) {
        // Each pass ends this object and restores TZ before the next zone is set.
        CZone tz(zone.pszZone);
        EXPECT_EQ(MailDateText(t), zone.pszDate) << zone.pszZone;
    }
    // Summer time: the zone moves with it.
    CZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(MailDateText(1562313600), "Fri, 05 Jul 2019 10:00:00 +0200");
    // Both values are seconds and negative east of Greenwich. The standard hour and the summer
    // hour add up to -7200, which is the +0200 in the date above.
    EXPECT_EQ(GetTimeZoneBias(), -3600);
    EXPECT_EQ(GetDstOffset(1562313600), -3600);
}

TEST(SmtpMessage, HeaderBlockAndPartHeadersAreGolden)
{
    CTestDir dir("qvmime_");
    // The fixed zone and the fixed date below make the Date line the same on every machine.
    CZone tz("UTC0");
    CSMTPMessage message;
    message.SetDate(1551773223);
    message.m_From = CSMTPAddress("Qv Server <server@example.com>");
    message.m_ReplyTo = message.m_From;
    message.m_sSubject = "Report";
    message.m_sXMailer = "OMBRIX Qv-System";
    ASSERT_TRUE(message.AddMultipleRecipients("Anna <anna@example.com>; bob@example.com"));
    message.AddRecipient(CSMTPAddress("carl@example.com"), CSMTPMessage::kCc);
    // The Bcc recipient is added only to show that it stays out: the whole header block is
    // compared below, and this address is not in it.
    message.AddRecipient(CSMTPAddress("hidden@example.com"), CSMTPMessage::kBcc);
    // A lone CR and a lone LF both have to come out as CRLF in the part's body.
    message.SetText("line\rtwo\nthree");
    const std::string sFile = WriteTemp(dir, "report.csv", "a,b\n");
    // The result counts the files that were attached. A missing file is passed over without
    // stopping the others, so two names give 1.
    EXPECT_EQ(message.AddMultipleAttachments(sFile + "; " + dir.Path("missing.txt")), 1);

    const std::string sBoundary = message.Root().GetBoundary();
    // The boundary differs from part to part, so only its length is checked against a sample, and
    // the expected texts below are built from the real value.
    ASSERT_EQ(sBoundary.size(), std::string("----=_NextPart_000_0000_00000000.00000000").size()) << sBoundary;
    EXPECT_NE(CSMTPBodyPart().GetBoundary(), sBoundary);
    std::string sHeader;
    message.GetHeader(sHeader);
    EXPECT_EQ(sHeader, "From: Qv Server <server@example.com>\r\n"
                       "To: Anna <anna@example.com>,bob@example.com\r\n"
                       "Cc: carl@example.com\r\n"
                       "Subject: Report\r\n"
                       "X-Mailer: OMBRIX Qv-System\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed;\r\n\tboundary=\"" +
                           sBoundary +
                           "\"\r\n"
                           "Reply-To: Qv Server <server@example.com>\r\n"
                           "Date: Tue, 05 Mar 2019 08:07:03 +0000\r\n");
    // The text is part 0 and the one file that was found is part 1.
    ASSERT_EQ(message.GetBodyPartCount(), 2u);
    std::string sPart;
    message.GetBodyPart(0)->GetHeader(sPart);
    EXPECT_EQ(sPart, "\r\n--" + sBoundary +
                         "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
                         "quoted-printable\r\n\r\n");
    // GetBody replaces what the string held, so sPart can serve for each header and body in turn.
    message.GetBodyPart(0)->GetBody(sPart);
    EXPECT_EQ(sPart, "line\r\ntwo\r\nthree");
    message.GetBodyPart(1)->GetHeader(sPart);
    // The text body has no line end of its own. The first CRLF here closes its last line and the
    // second belongs to the delimiter, while the base64 body brings its own CRLF, so the footer
    // starts with just one.
    EXPECT_EQ(sPart, "\r\n\r\n--" + sBoundary +
                         "\r\nContent-Type: application/octet-stream; name=\"report.csv\"\r\n"
                         "Content-Transfer-Encoding: base64\r\n"
                         "Content-Disposition: attachment; filename=\"report.csv\"\r\n\r\n");
    message.GetBodyPart(1)->GetBody(sPart);
    // The three bytes of "a,b" give YSxi, and the line feed left over gives Cg==.
    EXPECT_EQ(sPart, "YSxiCg==\r\n");
    message.Root().GetFooter(sPart);
    EXPECT_EQ(sPart, "\r\n--" + sBoundary + "--\r\n");

    // MIME off: the charset on a continued line, no MIME-Version.
    CSMTPMessage plain;
    plain.SetDate(1551773223);
    plain.SetMime(false);
    plain.SetText("x");
    plain.m_sXMailer.clear();
    plain.GetHeader(sHeader);
    // From, To and Subject are written even when empty, whereas an empty Cc, X-Mailer or Reply-To
    // leaves out its line. The UTC zone set above is still in force.
    EXPECT_EQ(sHeader, "From: \r\nTo: \r\nSubject: \r\nContent-Type: text/plain;\r\n\tcharset=UTF-8\r\n"
                       "Date: Tue, 05 Mar 2019 08:07:03 +0000\r\n");
}

TEST(SmtpMessage, InjectedLineBreaksAndControlBytesAreRefusedNamingTheField)
{
    const struct {
        const char* pszCase;
        // Each function damages one field of a message that is otherwise valid, so a refusal can
        // only come from that field. The NUL case gives its length, as the string would otherwise
        // end at the NUL.
        void (*fnSpoil)(CSMTPMessage&);
        const char* pszField;
    } kCases[] = {
        {"subject CR LF", [](CSMTPMessage& m) { m.m_sSubject = "Hi\r\nBcc: victim@example.com"; }, "Subject"},
        {"subject NUL", [](CSMTPMessage& m) { m.m_sSubject = std::string("a\0b", 3); }, "Subject"},
        {"sender address LF", [](CSMTPMessage& m) { m.m_From.m_sAddress = "a@x\nRCPT TO:<v@x>"; }, "From"},
        {"recipient name CR", [](CSMTPMessage& m) { m.AddRecipient(CSMTPAddress("Ev\ril", "e@x")); }, "To"},
        {"cc address tab", [](CSMTPMessage& m) { m.AddRecipient(CSMTPAddress("", "c\t@x"), CSMTPMessage::kCc); },
         "Cc"},
        {"reply-to DEL", [](CSMTPMessage& m) { m.m_ReplyTo.m_sAddress = "r\x7F@x"; }, "Reply-To"},
        {"header line", [](CSMTPMessage& m) { m.AddHeaderLine("X-A: 1\r\nX-B: 2"); }, "header line"},
        {"address too long", [](CSMTPMessage& m) { m.AddRecipient(CSMTPAddress("", std::string(252, 'a') + "@xy")); },
         "To"},
    };
    for (const auto& c : kCases) {
        CSMTPMessage message;
        message.m_From = CSMTPAddress("server@example.com");
        message.AddRecipient(CSMTPAddress("ok@example.com"));
        message.SetText("body");
        // Recipients added here come after a good one, so a check of the first recipient alone
        // would not pass this test.
        c.fnSpoil(message);
        CApiError error;
        EXPECT_FALSE(message.CheckFields(error)) << c.pszCase;
        EXPECT_EQ(error.m_nType, 0x301) << c.pszCase;
        EXPECT_NE(error.m_sText.find(c.pszField), std::string::npos) << c.pszCase << ": " << error.m_sText;
    }
    // 254 bytes pass.
    CSMTPMessage message;
    message.m_From = CSMTPAddress("server@example.com");
    // 252 letters and "@x" make 254 bytes, the longest address accepted; the refused case above
    // has one byte more.
    message.AddRecipient(CSMTPAddress("", std::string(252, 'a') + "@x"));
    CApiError error;
    EXPECT_TRUE(message.CheckFields(error)) << error.m_sText;
}

class SmtpMessageMail : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so tests here can count on a
        // started server.
        if (const char* pszWhy = CSmtpSink::SkipReason())
            GTEST_SKIP() << pszWhy;
        ASSERT_TRUE(m_Sink.Start()) << m_Sink.Log();
    }
    // Sends the message over the plain client; the mail as stored.
    std::string Send(const CSMTPMessage& message)
    {
        CSMTPConnection connection;
        connection.SetReplyTimeout(10000);
        // The function returns a value, so it can't use the ASSERT macros, which return without
        // one; a failure is recorded and the function goes on.
        EXPECT_TRUE(connection.Connect("127.0.0.1", CSMTPConnection::kAuthNone, "", "", m_Sink.Port(), nullptr))
            << connection.GetLastError().m_sText;
        EXPECT_TRUE(connection.SendMessage(message)) << connection.GetLastError().m_sText;
        connection.Disconnect(true);
        // The server may store the mail after the client is done, so its arrival is waited for.
        // m_nSeen counts the mails already handed out.
        EXPECT_TRUE(WaitUntil([&] { return m_Sink.Mails().size() > m_nSeen; }, std::chrono::seconds(20)));
        const std::vector<std::string> mails = m_Sink.Mails();
        // If the wait ran out, an empty text is returned instead of reading past the list.
        return mails.size() > m_nSeen ? mails[m_nSeen++] : std::string();
    }

    CSmtpSink m_Sink;
    CTestDir m_Dir{"qvmimemail_"};
    size_t m_nSeen = 0;
};

TEST_F(SmtpMessageMail, PythonsEmailPackageReadsBackWhatWentIn)
{
    // These 97 bytes need two encoded words, of 70 and 27 bytes, so reading the subject back also
    // proves that the words join without a gap.
    const std::string sSubject = "\xC3\x9C" "berweisung " + std::string(80, 's') + " \xE2\x82\xAC";
    // The text mixes lone and paired line ends, leading dots, a line too long for
    // quoted-printable, and a last line that is a single dot without a line end.
    const std::string sText = ".starts with a dot\rlone CR\nlone LF\r\n..two dots\r\n" + std::string(120, 'w') +
                              " umlaut \xC3\xA4 and = sign\r\n.";
    std::string sBinary;
    for (int n = 0; n < 70000; ++n)
        sBinary += static_cast<char>((n * 131 + n / 7) & 0xFF);
    sBinary += "\r\n.\r\n";  // the end-of-data line inside the file
    const std::string sBin = WriteTemp(m_Dir, "data.bin", sBinary);
    // 57 bytes fill one base64 line exactly, the length at which an extra empty line could slip
    // in.
    const std::string s57 = WriteTemp(m_Dir, "exact57.txt", std::string(57, 'z'));

    CSMTPMessage message;
    message.m_From = CSMTPAddress("Qv \xC3\x9C Server <server@example.com>");
    message.m_ReplyTo = message.m_From;
    message.m_sSubject = sSubject;
    message.AddMultipleRecipients("Anna <anna@example.com>, bob@example.com");
    message.SetText(sText);
    // The missing file stands between the two real ones, so the files after it must still be
    // attached, in their order.
    EXPECT_EQ(message.AddMultipleAttachments(sBin + ";" + m_Dir.Path("gone.bin") + "," + s57), 2);
    const std::string sView = PythonMailView(m_Dir, Send(message));

    // Every line end arrives as one (the mailbox keeps them as LF), the last
    // line ended like every SMTP body; the dots come back.
    const std::string sExpectedText = ".starts with a dot\nlone CR\nlone LF\n..two dots\n" + std::string(120, 'w') +
                                " umlaut \xC3\xA4 and = sign\n.\n";
    // The text part has no file name, hence nothing between its two bars. Files arrive as
    // application/octet-stream whatever their extension.
    EXPECT_EQ(sView, "subject=" + sSubject + "\n" + "from=Qv \xC3\x9C Server <server@example.com>\n" +
                         "to=Anna <anna@example.com>, bob@example.com\n" + "part=text/plain||" +
                         MimeB64(sExpectedText) + "\n" +
                         "part=application/octet-stream|data.bin|" + MimeB64(sBinary) + "\n" +
                         "part=application/octet-stream|exact57.txt|" + MimeB64(std::string(57, 'z')) + "\n");
}

TEST_F(SmtpMessageMail, ARefusedFieldSendsNothing)
{
    CSMTPMessage message;
    message.m_From = CSMTPAddress("server@example.com");
    // The empty line would end the header block, turning the rest of the subject into the mail's
    // body.
    message.m_sSubject = "Hi\r\n\r\nforged body";
    message.AddRecipient(CSMTPAddress("ok@example.com"));
    message.SetText("body");
    CSMTPConnection connection;
    ASSERT_TRUE(connection.Connect("127.0.0.1", CSMTPConnection::kAuthNone, "", "", m_Sink.Port(), nullptr));
    EXPECT_FALSE(connection.SendMessage(message));
    EXPECT_NE(connection.GetLastError().m_sText.find("Subject"), std::string::npos);
    // The connection is still usable: nothing of the mail went out.
    message.m_sSubject = "Hi";
    EXPECT_TRUE(connection.SendMessage(message)) << connection.GetLastError().m_sText;
    connection.Disconnect(true);
    // Exactly one mail must arrive, the corrected one, which shows that the refused attempt left
    // nothing at the server.
    ASSERT_TRUE(WaitUntil([&] { return m_Sink.Mails().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(m_Sink.Mails()[0].find("forged"), std::string::npos);
}
