// BrandingItem and BrandingMeta from consoles of the real server program:
// logos added, replaced, fetched in pieces, listed and deleted; the default
// mark cleared with the write in one transaction; a request logo above 4
// MiB refused; the refusals of an operator without the data operator's
// role.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/brandingmessages.h"
#include "qvsystem/operator/branding/operreportlogos.h"
#include "qvsystem/reports/reportbranding.h"

namespace operreportlogos_pg {

namespace {

constexpr int kAdd = 0, kReplace = 1, kFetch = 2;
constexpr int kDelete = 0, kList = 1;

// A logo of n bytes whose every byte tells its place.
std::string Logo(size_t nBytes, char cSeed = 'a')
{
    std::string s(nBytes, '\0');
    for (size_t i = 0; i < nBytes; ++i)
        s[i] = static_cast<char>(cSeed + static_cast<char>(i % 23));
    return s;
}

class OperReportLogosPg : public COperatorServerTest {
protected:
    static BrandingItem_Response_Msg Item(COperatorConsole& console, int nOperation, int64_t nId,
                                          const std::string& sDescription, int32_t nDefault,
                                          const std::string& sLogo = "", int nPiece = kBrandingLogoPieceMax)
    {
        BrandingItem_Request_Msg request;
        request.m_Header.brand_id = nId;
        request.m_Header.description = sDescription;
        request.m_Header.is_default = nDefault;
        for (size_t nAt = 0; nAt < sLogo.size(); nAt += static_cast<size_t>(nPiece)) {
            BrandingItemList piece;
            piece.logo_len = static_cast<int32_t>(std::min(sLogo.size() - nAt, static_cast<size_t>(nPiece)));
            sLogo.copy(piece.logo, static_cast<size_t>(piece.logo_len), nAt);
            request.m_Items.push_back(piece);
        }
        BrandingItem_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    static BrandingMeta_Response_Msg Meta(COperatorConsole& console, int nOperation,
                                          const std::vector<int64_t>& ids = {})
    {
        BrandingMeta_Request_Msg request;
        for (int64_t nId : ids) {
            BrandingMetaList item;
            item.brand_id = nId;
            request.m_Items.push_back(item);
        }
        BrandingMeta_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    // The list's items as "description:default" apart by blanks.
    static std::string Listed(const BrandingMeta_Response_Msg& answer)
    {
        std::string s;
        for (const BrandingMetaList& item : answer.m_Items)
            s += (s.empty() ? "" : " ") + item.description + ":" + std::to_string(item.is_default);
        return s;
    }
    // The fetched pieces joined.
    static std::string Joined(const BrandingItem_Response_Msg& answer)
    {
        std::string s;
        for (const BrandingItemList& piece : answer.m_Items)
            s.append(piece.logo, static_cast<size_t>(piece.logo_len));
        return s;
    }
    int64_t IdOf(const std::string& sDescription)
    {
        return std::stoll(QueryText("SELECT brand_id FROM report_branding WHERE description = '" + sDescription + "'"));
    }
    std::string Marks() { return Query("SELECT description, is_default FROM report_branding ORDER BY description"); }
    std::string Table() { return Query("SELECT brand_id, description, is_default, md5(logo) FROM report_branding ORDER BY 1"); }
};

}  // namespace

TEST_F(OperReportLogosPg, LogosAreAddedReplacedFetchedInPiecesListedAndDeleted)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    // The default mark as each add leaves it: non-zero clears every other
    // and is stored as sent, 0 keeps them.
    const struct {
        const char* pszName;
        int32_t nDefault;
        const char* pszMarks;
    } adds[] = {
        {"Zeta", 1, "Zeta|1\n"},
        {"Alpha", 0, "Alpha|0\nZeta|1\n"},
        {"Mid", 5, "Alpha|0\nMid|5\nZeta|0\n"},
    };
    for (const auto& c : adds) {
        const BrandingItem_Response_Msg added = Item(data, kAdd, 999, c.pszName, c.nDefault, Logo(20000));
        ASSERT_EQ(added.m_Error.m_nNumber, 0) << c.pszName << ": " << added.m_Error.m_sText;
        EXPECT_EQ(Marks(), c.pszMarks) << c.pszName;
    }
    EXPECT_EQ(Query("SELECT count(*) FROM report_branding WHERE brand_id = 999"), "0\n") << "the sent id is not used";
    EXPECT_EQ(Query("SELECT DISTINCT logo_type, update_time > 0, length(logo) FROM report_branding"), "1|t|20000\n");

    // A logo sent in short pieces joins to the same bytes.
    const int64_t nAlpha = IdOf("Alpha");
    const std::string sNew = Logo(9001, 'A');
    ASSERT_EQ(Item(data, kReplace, nAlpha, "Alpha 2", 0, sNew, 1000).m_Error.m_nNumber, 0);
    EXPECT_EQ(Joined(Item(data, kFetch, nAlpha, "", 0)), sNew);
    EXPECT_EQ(Query("SELECT description, is_default FROM report_branding WHERE brand_id = " + std::to_string(nAlpha)),
              "Alpha 2|0\n");

    // Fetch: the header and pieces of 8000, 8000 and 4000 bytes.
    const int64_t nZeta = IdOf("Zeta");
    const BrandingItem_Response_Msg fetched = Item(data, kFetch, nZeta, "", 0);
    ASSERT_EQ(fetched.m_Error.m_nNumber, 0) << fetched.m_Error.m_sText;
    EXPECT_EQ(fetched.m_Header.brand_id, nZeta);
    EXPECT_EQ(fetched.m_Header.description, "Zeta");
    EXPECT_EQ(fetched.m_Header.is_default, 0);
    ASSERT_EQ(fetched.m_Items.size(), 3u);
    EXPECT_EQ(fetched.m_Items[0].logo_len, 8000);
    EXPECT_EQ(fetched.m_Items[1].logo_len, 8000);
    EXPECT_EQ(fetched.m_Items[2].logo_len, 4000);
    EXPECT_EQ(Joined(fetched), Logo(20000));

    // An empty logo comes back as no pieces.
    ASSERT_EQ(Item(data, kAdd, 0, "Empty", 0).m_Error.m_nNumber, 0);
    const BrandingItem_Response_Msg empty = Item(data, kFetch, IdOf("Empty"), "", 0);
    EXPECT_EQ(empty.m_Error.m_nNumber, 0) << empty.m_Error.m_sText;
    EXPECT_TRUE(empty.m_Items.empty());

    // No such id: the fetch refused, the replace no error and no change
    // (not even to the other logos' default marks).
    const BrandingItem_Response_Msg missing = Item(data, kFetch, 424242, "", 0);
    EXPECT_TRUE(HasKey(missing.m_Error, "QVERR_FAILED_FIND_IN_DB")) << missing.m_Error.m_sText;
    EXPECT_EQ(missing.m_Error.m_nType, 0x301);
    const std::string sBefore = Table();
    const BrandingItem_Response_Msg ghost = Item(data, kReplace, 424242, "Ghost", 1, "x");
    EXPECT_EQ(ghost.m_Error.m_nNumber, 0) << ghost.m_Error.m_sText;
    EXPECT_EQ(Table(), sBefore);

    // The list by description; deleting the default leaves none, and an id
    // without a row is no error.
    const BrandingMeta_Response_Msg listed = Meta(data, kList);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(Listed(listed), "Alpha 2:0 Empty:0 Mid:5 Zeta:0");
    const BrandingMeta_Response_Msg deleted = Meta(data, kDelete, {IdOf("Mid"), 424242, IdOf("Empty")});
    EXPECT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
    EXPECT_EQ(Listed(Meta(data, kList)), "Alpha 2:0 Zeta:0");
}

TEST_F(OperReportLogosPg, ALogoAbove4MiBIsRefusedAndAFailedWriteKeepsTheDefaultMarks)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_EQ(Item(data, kAdd, 0, "Keep", 1, "k").m_Error.m_nNumber, 0);
    const int64_t nKeep = IdOf("Keep");

    // Exactly 4 MiB is stored; one byte more is refused, add and replace alike.
    const BrandingItem_Response_Msg edge = Item(data, kAdd, 0, "Edge", 0, Logo(kLargestLogoBytes));
    EXPECT_EQ(edge.m_Error.m_nNumber, 0) << edge.m_Error.m_sText;
    EXPECT_EQ(QueryText("SELECT length(logo) FROM report_branding WHERE description = 'Edge'"),
              std::to_string(kLargestLogoBytes));
    const std::string sBefore = Table();
    for (int nOperation : {kAdd, kReplace}) {
        const BrandingItem_Response_Msg big =
            Item(data, nOperation, nKeep, "Big", 1, Logo(static_cast<size_t>(kLargestLogoBytes) + 1));
        EXPECT_TRUE(HasKey(big.m_Error, "QVERR_LOGO_SIZE_TOO_LARGE")) << nOperation << ": " << big.m_Error.m_sText;
        EXPECT_EQ(Table(), sBefore) << nOperation;
    }

    // A write that fails after the marks were cleared leaves them as they
    // were (the trigger refuses the one row named "fail").
    Query("CREATE FUNCTION refuse_fail() RETURNS trigger AS $$ BEGIN IF NEW.description = 'fail' THEN "
          "RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    Query("CREATE TRIGGER refuse_fail BEFORE INSERT OR UPDATE ON report_branding FOR EACH ROW "
          "EXECUTE FUNCTION refuse_fail()");
    for (int nOperation : {kAdd, kReplace}) {
        const BrandingItem_Response_Msg failed = Item(data, nOperation, IdOf("Edge"), "fail", 1, "f");
        EXPECT_EQ(failed.m_Error.m_nType, 0x304) << nOperation << ": " << failed.m_Error.m_sText;
        EXPECT_EQ(Marks(), "Edge|0\nKeep|1\n") << nOperation;
    }
}

TEST_F(OperReportLogosPg, OnlyADataOperatorChangesLogosAndAnyOperatorReadsThem)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_EQ(Item(data, kAdd, 0, "Only", 1, "o").m_Error.m_nNumber, 0);
    const int64_t nId = IdOf("Only");
    const std::string sBefore = Table();
    for (const char* pszAccount : {"viewer", "acctmgr"}) {
        COperatorConsole console;
        ASSERT_TRUE(LogIn(console, pszAccount));
        for (int nOperation : {kAdd, kReplace}) {
            const BrandingItem_Response_Msg refused = Item(console, nOperation, nId, "Other", 1, "x");
            EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
                << pszAccount << " " << nOperation << ": " << refused.m_Error.m_sText;
        }
        const BrandingMeta_Response_Msg removal = Meta(console, kDelete, {nId});
        EXPECT_TRUE(HasKey(removal.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << pszAccount;
        EXPECT_EQ(Table(), sBefore) << pszAccount;

        const BrandingItem_Response_Msg fetched = Item(console, kFetch, nId, "", 0);
        EXPECT_EQ(fetched.m_Error.m_nNumber, 0) << pszAccount << ": " << fetched.m_Error.m_sText;
        EXPECT_EQ(fetched.m_Header.description, "Only");
        EXPECT_EQ(Listed(Meta(console, kList)), "Only:1") << pszAccount;
    }
}

// Called directly, the bodies refuse an operation they do not serve.
TEST(ReportLogoBodies, AnotherOperationIsInvalid)
{
    for (int nOperation : {-1, 3}) {
        BrandingItem_Request_Msg item;
        BrandingItem_Response_Msg itemAnswer;
        EXPECT_EQ(OperOnBrandingItem(nullptr, nullptr, &item, &itemAnswer, nOperation), 0);
        EXPECT_TRUE(HasKey(itemAnswer.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
    }
    for (int nOperation : {-1, 2}) {
        BrandingMeta_Request_Msg meta;
        BrandingMeta_Response_Msg metaAnswer;
        EXPECT_EQ(OperOnBrandingMeta(nullptr, nullptr, &meta, &metaAnswer, nOperation), 0);
        EXPECT_TRUE(HasKey(metaAnswer.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
    }
}

}  // namespace operreportlogos_pg
