// The table-to-XML writer: the exact document layout, escaping and cutting
// of texts, buffered output of large documents, errors of Open, and that the
// documents written are well-formed XML.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "util/files/tablexml.h"

namespace {

// Start of each expected document: the XML declaration and one blank line.
const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

// Gives each test a directory of its own. Most tests write out.xml there and compare the whole
// file, byte for byte.
class TableXmlTest : public ::testing::Test, protected CTestDir {
protected:
    TableXmlTest() : CTestDir("qvtablexml_test_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    // Opens the document at Path("out.xml") with the root "customer_history".
    void OpenDoc(CQvTableXML& xml)
    {
        CApiError error;
        ASSERT_TRUE(xml.Open("customer_history", Path("out.xml").c_str(), error)) << error.m_sText;
    }

    // Reads what is on disk. Output is buffered, so the document is complete only after Close or
    // the writer's destructor.
    std::string Doc() const { return ReadFile(Path("out.xml")); }

    // Gives -1 for a file that does not exist, which keeps it apart from an empty one with size 0.
    static long long FileSize(const std::string& sPath)
    {
        struct stat st {};
        return stat(sPath.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }
};

// xmllint's verdict on a file; skipped where the tool is missing.
void ExpectWellFormed(const std::string& sPath)
{
    // The skip returns from this helper only and marks the running test as skipped. The tests call
    // the helper last, so their own checks have already run.
    if (access("/usr/bin/xmllint", X_OK) != 0)
        GTEST_SKIP() << "xmllint is not installed";
    // Only the exit status counts, so the tool's messages are discarded. The path stands in single
    // quotes for the shell and must not contain one itself.
    const std::string sCommand = "/usr/bin/xmllint --noout '" + sPath + "' 2>/dev/null";
    EXPECT_EQ(std::system(sCommand.c_str()), 0) << "not well-formed: " << sPath;
}

TEST_F(TableXmlTest, WritesTheExactLayout)
{
    {
        CQvTableXML xml;
        OpenDoc(xml);
        xml.BeginTable("jobs", {"Name", "Size", "Count", "Total", "Ratio"});
        // The first cell after BeginTable or EndRow opens the row. The number 5000000000 does not
        // fit in 32 bits, and a floating-point value is written with six decimals, so 1.5 becomes
        // 1.500000.
        xml.AddCell("daily").AddCell(4096L).AddCell(-3).AddCell(5000000000LL).AddCell(1.5);
        xml.EndRow();
        // A row may have fewer cells than the table has columns; it is not filled up.
        xml.AddCell(std::string("weekly"));
        xml.EndRow();
        xml.EndRow();  // no row open: nothing written
        // An empty column list writes no header row. BeginTable also ends the table before it, so
        // there is no separate call for that.
        xml.BeginTable("empty", {});
        xml.BeginTable("rows only", {});
        xml.AddCell("");
        xml.EndRow();
        // Close ends the last table and the root element before the file is finished.
        EXPECT_TRUE(xml.Close());
        EXPECT_FALSE(xml.IsDocumentOpen());
    }
    EXPECT_EQ(Doc(), std::string(kHeader) +
                         "<customer_history>\n"
                         "  <table name=\"jobs\">\n"
                         "    <tr>\n"
                         "      <th>Name</th>\n"
                         "      <th>Size</th>\n"
                         "      <th>Count</th>\n"
                         "      <th>Total</th>\n"
                         "      <th>Ratio</th>\n"
                         "    </tr>\n"
                         "    <tr>\n"
                         "      <td>daily</td>\n"
                         "      <td>4096</td>\n"
                         "      <td>-3</td>\n"
                         "      <td>5000000000</td>\n"
                         "      <td>1.500000</td>\n"
                         "    </tr>\n"
                         "    <tr>\n"
                         "      <td>weekly</td>\n"
                         "    </tr>\n"
                         "  </table>\n"
                         "  <table name=\"empty\">\n"
                         "  </table>\n"
                         "  <table name=\"rows only\">\n"
                         "    <tr>\n"
                         "      <td></td>\n"
                         "    </tr>\n"
                         "  </table>\n"
                         "</customer_history>\n");
    ExpectWellFormed(Path("out.xml"));
}

TEST_F(TableXmlTest, EmptyDocumentAndDestructorClose)
{
    {
        CQvTableXML xml;
        OpenDoc(xml);
    }  // the destructor ends the document
    // A document without tables still gets separate opening and closing root tags, not a
    // self-closing one.
    EXPECT_EQ(Doc(), std::string(kHeader) + "<customer_history>\n</customer_history>\n");
}

TEST_F(TableXmlTest, CellMarkupBecomesBlanksAndNamesAreEscaped)
{
    {
        CQvTableXML xml;
        OpenDoc(xml);
        // Table and column names are attribute or header text and are escaped in full, so they can
        // be read back unchanged, unlike the angle brackets in cells.
        xml.BeginTable("Q&A \"<1>\"", {"a<b", "x & y"});
        // In cells each angle bracket becomes one blank, so a<b>c turns into a b c. An ampersand
        // is escaped even where it already starts an entity: &amp; is taken as five plain
        // characters and written as &amp;amp;.
        xml.AddCell("a<b>c").AddCell("Tom & \"Jerry\"").AddCell("&amp;");
        xml.EndRow();
        xml.Close();
    }
    const std::string sDoc = Doc();
    EXPECT_NE(sDoc.find("  <table name=\"Q&amp;A &quot;&lt;1&gt;&quot;\">\n"), std::string::npos);
    EXPECT_NE(sDoc.find("      <th>a&lt;b</th>\n"), std::string::npos);
    EXPECT_NE(sDoc.find("      <th>x &amp; y</th>\n"), std::string::npos);
    EXPECT_NE(sDoc.find("      <td>a b c</td>\n"), std::string::npos);
    // In a cell only the ampersand becomes an entity: quotes stay as they are.
    EXPECT_NE(sDoc.find("      <td>Tom &amp; \"Jerry\"</td>\n"), std::string::npos);
    EXPECT_NE(sDoc.find("      <td>&amp;amp;</td>\n"), std::string::npos);
    ExpectWellFormed(Path("out.xml"));
}

TEST(TableXmlCut, CutsAtMostMaxBytesAndNeverInsideAUtf8Sequence)
{
    const std::string e2 = "\xC3\xA9";          // é
    const std::string e3 = "\xE2\x82\xAC";      // €
    const std::string e4 = "\xF0\x9F\x98\x80";  // an emoji
    // The limit is 4095 bytes. With 4094 letters and a 2-byte character the text has 4096 bytes
    // and the limit falls inside the character, so the cut moves back to 4094. With 4093 letters
    // the same character ends exactly at 4095 and stays, and only the tail is lost.
    const struct {
        std::string sText;
        size_t nExpected;
    } cases[] = {
        {std::string(4095, 'x'), 4095},
        {std::string(5000, 'x'), 4095},
        {std::string(4095, 'x') + e2, 4095},  // cut falls between characters
        {std::string(4094, 'x') + e2, 4094},  // would split the 2-byte sequence
        {std::string(4093, 'x') + e3, 4093},
        {std::string(4094, 'x') + e3, 4094},
        {std::string(4092, 'x') + e4, 4092},
        {std::string(4094, 'x') + e4, 4094},
        {std::string(4093, 'x') + e2 + "tail", 4095},
    };
    for (const auto& c : cases) {
        // The result is a view into the text passed in, so that text must outlive it.
        const std::string_view cut = CQvTableXML::CutUtf8(c.sText, CQvTableXML::MAX_CELL_TEXT);
        EXPECT_EQ(cut.size(), c.nExpected) << "text of " << c.sText.size() << " bytes";
        // The cut must be an unchanged beginning of the text, not just have the right length.
        EXPECT_EQ(c.sText.compare(0, cut.size(), cut), 0);
    }
    // Bytes that are not UTF-8 at all are cut at the limit.
    const std::string sJunk = std::string(4090, 'x') + std::string(10, '\x80');
    // The text has 4100 bytes, the last ten of them continuation bytes without a lead byte. Moving
    // back to the last letter would give 4090; the expected 4095 shows that the search for a
    // character start gives up.
    EXPECT_EQ(CQvTableXML::CutUtf8(sJunk, 4095).size(), 4095u);
}

TEST_F(TableXmlTest, LongCellIsCutBeforeEscaping)
{
    {
        CQvTableXML xml;
        OpenDoc(xml);
        xml.BeginTable("t", {});
        xml.AddCell(std::string(5000, '<'));
        // 4094 letters and a 2-byte character make 4096 bytes, so the whole character is dropped
        // and 4094 letters remain.
        xml.AddCell(std::string(4094, 'x') + "\xC3\xA9");
        xml.EndRow();
        xml.Close();
    }
    const std::string sDoc = Doc();
    EXPECT_NE(sDoc.find("      <td>" + std::string(4095, ' ') + "</td>\n"), std::string::npos);
    EXPECT_NE(sDoc.find("      <td>" + std::string(4094, 'x') + "</td>\n"), std::string::npos);
    ExpectWellFormed(Path("out.xml"));
}

TEST_F(TableXmlTest, LargeDocumentIsWrittenInBufferSizedFlushes)
{
    // The expected text is built alongside the calls, so the final comparison also shows a piece
    // lost or doubled at a flush.
    std::string sExpected = std::string(kHeader) + "<customer_history>\n  <table name=\"big\">\n";
    std::vector<long long> growths;
    // Declared outside the block because it is needed after Close. It is updated only in the loop
    // and so keeps the last size seen before Close.
    long long nLastSize = 0;
    {
        CQvTableXML xml;
        OpenDoc(xml);
        xml.BeginTable("big", {});
        // Ten cells a row: the row opens with the cells ending in 0 and is closed after those
        // ending in 9, which makes 20,000 rows.
        for (int i = 0; i < 200000; ++i) {
            if (i % 10 == 0)
                sExpected += "    <tr>\n";
            xml.AddCell(i);
            sExpected += "      <td>" + std::to_string(i) + "</td>\n";
            if (i % 10 == 9) {
                xml.EndRow();
                sExpected += "    </tr>\n";
            }
            // The size is looked at after each cell, so a flush shows up as one step in the file's
            // growth. Checking less often could add several flushes into one step and break the
            // upper bound below.
            const long long nSize = FileSize(Path("out.xml"));
            if (nSize != nLastSize) {
                growths.push_back(nSize - nLastSize);
                nLastSize = nSize;
            }
        }
        EXPECT_TRUE(xml.Close());
    }
    sExpected += "  </table>\n</customer_history>\n";

    // About 4.6 MB in writes of at most one buffer each, none of them empty.
    ASSERT_GT(growths.size(), 10u);
    for (long long nGrowth : growths) {
        EXPECT_GT(nGrowth, 0);
        EXPECT_LE(nGrowth, static_cast<long long>(CQvTableXML::BUFFER_SIZE));
    }
    EXPECT_LT(nLastSize, static_cast<long long>(sExpected.size()));  // the rest waited for Close
    EXPECT_EQ(Doc(), sExpected);
    ExpectWellFormed(Path("out.xml"));
}

TEST_F(TableXmlTest, OpenInMissingDirectoryFailsAndClosesThePreviousDocument)
{
    CQvTableXML xml;
    OpenDoc(xml);
    xml.BeginTable("t", {"c"});
    xml.AddCell("kept");
    xml.EndRow();

    const std::string sMissing = Path("no/such/dir/out.xml");
    CApiError error;
    // Open finishes the document in progress before it tries the new path. After this failure the
    // writer therefore has no document at all, neither the old one nor a new one.
    EXPECT_FALSE(xml.Open("customer_history", sMissing.c_str(), error));
    // The file API's error names the path, and the path is added once more.
    EXPECT_EQ(error.m_nNumber, ENOENT);
    EXPECT_EQ(error.m_nType, 0x307);
    EXPECT_EQ(error.m_sText, std::string(strerror(ENOENT)) + " (" + sMissing + ") (" + sMissing + ")");
    EXPECT_FALSE(xml.IsDocumentOpen());
    // An empty path is a file that cannot be opened like any other.
    CApiError empty;
    EXPECT_FALSE(xml.Open("customer_history", "", empty));
    EXPECT_EQ(empty.m_nNumber, ENOENT);
    // The path is empty in both places, which leaves two empty pairs of brackets.
    EXPECT_EQ(empty.m_sText, std::string(strerror(ENOENT)) + " () ()");

    // The earlier document was finished, not lost; further calls are ignored.
    xml.AddCell("dropped");
    xml.BeginTable("dropped", {});
    // Closing with no document open counts as success.
    EXPECT_TRUE(xml.Close());
    EXPECT_EQ(Doc(), std::string(kHeader) +
                         "<customer_history>\n  <table name=\"t\">\n    <tr>\n      <th>c</th>\n"
                         "    </tr>\n    <tr>\n      <td>kept</td>\n    </tr>\n  </table>\n"
                         "</customer_history>\n");
}

TEST_F(TableXmlTest, RootMustBeAPlainXmlName)
{
    // The rule is narrower than that of XML, which also allows a colon and letters such as é in
    // names. Digits, hyphens and dots are refused only as the first character; the accepted names
    // below have them further on.
    for (const char* pszRoot : {"", "1abc", "-a", ".a", "a b", "a<b", "a:b", "a\"b", "caf\xC3\xA9"}) {
        CQvTableXML xml;
        CApiError error;
        EXPECT_FALSE(xml.Open(pszRoot, Path("bad.xml").c_str(), error)) << pszRoot;
        EXPECT_NE(error.m_nNumber, 0);
        EXPECT_FALSE(error.m_sText.empty());
        EXPECT_FALSE(xml.IsDocumentOpen());
    }
    CQvTableXML xml;
    CApiError error;
    EXPECT_FALSE(xml.Open(nullptr, Path("bad.xml").c_str(), error));
    // The root name is checked before the file is opened, so none of the refused names, nor the
    // null one, has left a file behind.
    EXPECT_EQ(FileSize(Path("bad.xml")), -1);  // nothing created

    for (const char* pszRoot : {"customer_history", "_x", "a-b.c1", "Z"}) {
        // One writer and one path serve all four names, so each Open must start afresh and replace
        // the document before it.
        EXPECT_TRUE(xml.Open(pszRoot, Path("good.xml").c_str(), error)) << pszRoot;
        xml.Close();
        EXPECT_EQ(ReadFile(Path("good.xml")),
                  std::string(kHeader) + "<" + pszRoot + ">\n</" + pszRoot + ">\n");
    }
}

TEST_F(TableXmlTest, SecondOpenFinishesTheFirstDocumentAndTruncates)
{
    CQvTableXML xml;
    // Filler longer than the document that will replace it: without truncation, some of it would
    // remain after the closing root tag.
    std::ofstream(Path("b.xml")) << std::string(500, 'o');
    CApiError error;
    ASSERT_TRUE(xml.Open("first", Path("a.xml").c_str(), error));
    xml.BeginTable("t", {});
    xml.AddCell(1);  // row left open: closing the table ends it
    // Ends the open row, the table and the root of the first document, in that order, before the
    // second one begins.
    ASSERT_TRUE(xml.Open("second", Path("b.xml").c_str(), error));
    xml.AddCell("x");  // outside any table, directly under the root
    xml.Close();

    EXPECT_EQ(ReadFile(Path("a.xml")), std::string(kHeader) +
                                           "<first>\n  <table name=\"t\">\n    <tr>\n      <td>1</td>\n"
                                           "    </tr>\n  </table>\n</first>\n");
    // A row outside a table keeps the indentation it would have inside one, and Close ends it
    // although EndRow was not called.
    EXPECT_EQ(ReadFile(Path("b.xml")),
              std::string(kHeader) + "<second>\n    <tr>\n      <td>x</td>\n    </tr>\n</second>\n");
    ExpectWellFormed(Path("a.xml"));
}

TEST_F(TableXmlTest, WriteFailureIsReportedByClose)
{
    // On Linux this device can be opened for writing, but each write fails as if the disk were
    // full.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available";
    CQvTableXML xml;
    CApiError error;
    ASSERT_TRUE(xml.Open("root", "/dev/full", error)) << error.m_sText;
    xml.BeginTable("t", {});
    // The loop does not look for errors: a write that fails on the way has to be remembered by the
    // writer and reported at the end.
    for (int i = 0; i < 20000; ++i)
        xml.AddCell(i).EndRow();
    CApiError closeError;
    // Close returns false and fills the error through the optional pointer, yet the document still
    // counts as closed afterwards.
    EXPECT_FALSE(xml.Close(&closeError));
    EXPECT_NE(closeError.m_nNumber, 0);
    EXPECT_NE(closeError.m_sText.find("(/dev/full)"), std::string::npos) << closeError.m_sText;
    EXPECT_FALSE(xml.IsDocumentOpen());

    // A later document on a sound file is not affected.
    OpenDoc(xml);
    // The remembered failure belongs to the document before; if Open did not reset it, this Close
    // would fail as well.
    EXPECT_TRUE(xml.Close());
    EXPECT_EQ(Doc(), std::string(kHeader) + "<customer_history>\n</customer_history>\n");
}

}  // namespace
