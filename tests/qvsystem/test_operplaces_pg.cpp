// The countries and provinces (Country, Provinces) against the real server
// with logged-in consoles: psql seeds the address tables that name a
// country or province and reads countries and provinces back after each
// case; failing statements are injected by test triggers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/apimanager.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/countrycurrencymessages.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/places/opercountry.h"
#include "qvsystem/operator/places/operprovinces.h"
#include "serv/clnt/recordtext.h"

namespace operplaces_pg {

namespace {

CountryList Country(const char* pszCode, const char* pszName)
{
    CountryList item;
    CopyRecordText(item.m_szCountryCode, pszCode);
    CopyRecordText(item.m_szCountryName, pszName);
    return item;
}

ProvincesList Province(const char* pszCountry, const char* pszCode, const char* pszName)
{
    ProvincesList item;
    CopyRecordText(item.m_szCountryCode, pszCountry);
    CopyRecordText(item.m_szProvinceCode, pszCode);
    item.m_sProvinceName = pszName;
    return item;
}

// A row naming country XX (and province PP) in each table that keeps a
// country or province from being deleted.
struct Reference {
    const char* pszTable;
    const char* pszInsert;  // XX and PP replaced
};
const Reference kReferences[] = {
    {"location", "INSERT INTO location (id, country, prov_state) VALUES (7001, 'XX', 'PP')"},
    {"qv_data", "INSERT INTO qv_data (db_number, country, prov_state) VALUES (-7001, 'XX', 'PP')"},
    {"bill_plan", "INSERT INTO bill_plan (plan_num, country, prov_state) VALUES (7001, 'XX', 'PP')"},
    {"var_data", "INSERT INTO var_data (notif_email, country, prov_state) VALUES ('ref@example.com', 'XX', 'PP')"},
    {"sale_groups", "INSERT INTO sale_groups (group_id, country, prov_state) VALUES (7001, 'XX', 'PP')"},
};
const char* const kUnreference = "DELETE FROM location WHERE id = 7001; DELETE FROM qv_data WHERE db_number = -7001; "
                                 "DELETE FROM bill_plan WHERE plan_num = 7001; DELETE FROM var_data WHERE "
                                 "notif_email = 'ref@example.com'; DELETE FROM sale_groups WHERE group_id = 7001";

std::string Replaced(std::string sText, const std::string& sCountry, const std::string& sProvince)
{
    for (size_t pos = sText.find("'XX'"); pos != std::string::npos; pos = sText.find("'XX'"))
        sText.replace(pos, 4, "'" + sCountry + "'");
    for (size_t pos = sText.find("'PP'"); pos != std::string::npos; pos = sText.find("'PP'"))
        sText.replace(pos, 4, "'" + sProvince + "'");
    return sText;
}

const char* const kCountries = "SELECT country_code, country_name FROM countries ORDER BY country_code";
const char* const kProvinces =
    "SELECT country_code, '[' || province_code || ']', '[' || province_name || ']' FROM provinces "
    "ORDER BY country_code, province_code";

class OperPlacesServer : public COperatorServerTest {
protected:
    Country_Response_Msg SendCountry(COperatorConsole& console, const std::vector<CountryList>& items,
                                     int nOperation, const char* pszListCode = "")
    {
        Country_Request_Msg request;
        CopyRecordText(request.m_Header.m_szCountryCode, pszListCode);
        for (const CountryList& item : items)
            request.m_Items.push_back(item);
        Country_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    Provinces_Response_Msg SendProvinces(COperatorConsole& console, const std::vector<ProvincesList>& items,
                                         int nOperation, const char* pszCountry = "", const char* pszProvince = "")
    {
        Provinces_Request_Msg request;
        CopyRecordText(request.m_Header.m_szCountryCode, pszCountry);
        CopyRecordText(request.m_Header.m_szProvinceCode, pszProvince);
        for (const ProvincesList& item : items)
            request.m_Items.push_back(item);
        Provinces_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    // Makes every row statement on the table fail (BEFORE sEvent), or only
    // those whose row meets sWhen ("NEW.country_code = 'FRA'").
    void InjectFailure(const std::string& sTable, const std::string& sEvent, const std::string& sWhen = "")
    {
        Exec("CREATE OR REPLACE FUNCTION qv_test_fail() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
              "'injected failure'; END $$ LANGUAGE plpgsql");
        Exec("CREATE TRIGGER qv_test_fail BEFORE " + sEvent + " ON " + sTable + " FOR EACH ROW " +
              (sWhen.empty() ? "" : "WHEN (" + sWhen + ") ") + "EXECUTE FUNCTION qv_test_fail()");
    }
    void RemoveFailure(const std::string& sTable) { Exec("DROP TRIGGER qv_test_fail ON " + sTable); }
    // A statement of the test's own, which must not fail.
    void Exec(const std::string& sSQL) { EXPECT_NE(Query(sSQL), "<failed>") << sSQL; }
};

std::string ListedCountries(const Country_Response_Msg& response)
{
    std::string sOut;
    for (const CountryList& item : response.m_Items)
        sOut += RecordFieldText(item.m_szCountryCode) + "=" + RecordFieldText(item.m_szCountryName) + "\n";
    return sOut;
}

std::string ListedProvinces(const Provinces_Response_Msg& response)
{
    std::string sOut;
    for (const ProvincesList& item : response.m_Items)
        sOut += RecordFieldText(item.m_szCountryCode) + "/" + RecordFieldText(item.m_szProvinceCode) + "=" +
                item.m_sProvinceName + "\n";
    return sOut;
}

}  // namespace

// Country against the server, one case after another: adds with the one
// placeholder province of the first new country, a duplicate code that
// adds no placeholder, renames, lists, deletes refused while any address
// table names the country, and the rights.
TEST_F(OperPlacesServer, CountryCases)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // No items: nothing to add, and no placeholder for nobody.
    EXPECT_TRUE(HasKey(SendCountry(manager, {}, 0).m_Error, "QVERR_MISSING_PARAMETER"));
    EXPECT_EQ(Query("SELECT count(*) FROM countries UNION ALL SELECT count(*) FROM provinces"), "0\n0\n");

    // Two countries: both rows, one placeholder province, the first's.
    Country_Response_Msg added = SendCountry(manager, {Country("DEU", "Germany"), Country("FRA", "France")}, 0);
    EXPECT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    EXPECT_EQ(Query(kCountries), "DEU|Germany\nFRA|France\n");
    EXPECT_EQ(Query(kProvinces), "DEU|[  ]|[  ]\n");

    // A code that exists fails with the database's error and ends the
    // loop: no second placeholder for it, the next item not added.
    added = SendCountry(manager, {Country("DEU", "Again"), Country("ITA", "Italy")}, 0);
    EXPECT_EQ(added.m_Error.m_nType, operframe::kDatabaseErrorType) << added.m_Error.m_sText;
    EXPECT_NE(added.m_Error.m_nNumber, 0);
    // A new first item is added with its placeholder (one left from before
    // is kept) before a later duplicate ends the loop.
    Exec("INSERT INTO provinces (country_code, province_code, province_name) VALUES ('ITA', '  ', '  ')");
    added = SendCountry(manager, {Country("ITA", "Italy"), Country("FRA", "Again")}, 0);
    EXPECT_EQ(added.m_Error.m_nType, operframe::kDatabaseErrorType) << added.m_Error.m_sText;
    EXPECT_EQ(Query(kCountries), "DEU|Germany\nFRA|France\nITA|Italy\n");
    EXPECT_EQ(Query(kProvinces), "DEU|[  ]|[  ]\nITA|[  ]|[  ]\n");

    // Rename: the named row only; a code without a row is no error.
    const Country_Response_Msg renamed =
        SendCountry(manager, {Country("DEU", "Deutschland"), Country("NON", "Nowhere")}, 2);
    EXPECT_EQ(renamed.m_Error.m_nNumber, 0) << renamed.m_Error.m_sText;
    EXPECT_EQ(Query(kCountries), "DEU|Deutschland\nFRA|France\nITA|Italy\n");

    // Lists, for any operator: every country, or the header's one.
    Country_Response_Msg listed = SendCountry(viewer, {}, 3);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(ListedCountries(listed), "DEU=Deutschland\nFRA=France\nITA=Italy\n");
    EXPECT_EQ(ListedCountries(SendCountry(viewer, {}, 3, "FRA")), "FRA=France\n");
    EXPECT_EQ(ListedCountries(SendCountry(viewer, {}, 3, "NON")), "");

    // Changes are the account managers': the viewer's leave every row.
    for (int nOperation : {0, 1, 2}) {
        const Country_Response_Msg refused = SendCountry(viewer, {Country("ESP", "Spain")}, nOperation);
        EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << nOperation;
    }
    EXPECT_EQ(Query(kCountries), "DEU|Deutschland\nFRA|France\nITA|Italy\n");

    // A reference from any of the address tables keeps the country and its
    // provinces; the error names the country as the item sent it.
    Exec("INSERT INTO provinces (country_code, province_code, province_name) VALUES ('ITA', 'RM', 'Roma')");
    for (const Reference& reference : kReferences) {
        SCOPED_TRACE(reference.pszTable);
        Exec(Replaced(reference.pszInsert, "ITA", "x"));
        const Country_Response_Msg refused = SendCountry(manager, {Country("ITA", "Italia")}, 1);
        EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_COUNTRY_IN_USE")) << refused.m_Error.m_sText;
        EXPECT_NE(refused.m_Error.m_sText.find("Italia"), std::string::npos) << refused.m_Error.m_sText;
        EXPECT_EQ(Query("SELECT count(*) FROM countries WHERE country_code = 'ITA' UNION ALL "
                        "SELECT count(*) FROM provinces WHERE country_code = 'ITA'"),
                  "1\n2\n");
        Exec(kUnreference);
    }

    // Of two, the first in use: the second goes with its provinces, and
    // the answer is the first's refusal.  A code without a row is no error.
    Exec(Replaced(kReferences[0].pszInsert, "DEU", ""));
    const Country_Response_Msg deleted =
        SendCountry(manager, {Country("DEU", "Germany"), Country("ITA", "Italy"), Country("NON", "")}, 1);
    EXPECT_TRUE(HasKey(deleted.m_Error, "QVERR_COUNTRY_IN_USE")) << deleted.m_Error.m_sText;
    EXPECT_NE(deleted.m_Error.m_sText.find("Germany"), std::string::npos) << deleted.m_Error.m_sText;
    EXPECT_EQ(Query(kCountries), "DEU|Deutschland\nFRA|France\n");
    EXPECT_EQ(Query(kProvinces), "DEU|[  ]|[  ]\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), "0\n");
}

// A failing statement injected at each step of a country add, and at the
// removal of a deleted country's provinces: each leaves no part of its
// change.
TEST_F(OperPlacesServer, AFailedStepLeavesNoPartOfACountry)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));

    struct Step {
        const char* pszTable;
        const char* pszWhen;
        const char* pszCountries;  // the rows after the failed add
        const char* pszProvinces;
    };
    const Step kSteps[] = {
        {"countries", "", "", ""},                                         // the first country
        {"provinces", "", "", ""},                                         // its placeholder
        {"countries", "NEW.country_code = 'FRA'", "DEU|Germany\n", "DEU|[  ]|[  ]\n"},  // the second country
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(std::string(step.pszTable) + " " + step.pszWhen);
        InjectFailure(step.pszTable, "INSERT", step.pszWhen);
        const Country_Response_Msg response =
            SendCountry(manager, {Country("DEU", "Germany"), Country("FRA", "France")}, 0);
        EXPECT_EQ(response.m_Error.m_nType, operframe::kDatabaseErrorType) << response.m_Error.m_sText;
        EXPECT_NE(response.m_Error.m_sText.find("injected failure"), std::string::npos) << response.m_Error.m_sText;
        EXPECT_EQ(Query(kCountries), step.pszCountries);
        EXPECT_EQ(Query(kProvinces), step.pszProvinces);
        RemoveFailure(step.pszTable);
        Exec("DELETE FROM countries; DELETE FROM provinces");
    }

    // The provinces of a deleted country go in the same statement: when
    // they cannot, the country stays as well.
    ASSERT_EQ(SendCountry(manager, {Country("DEU", "Germany")}, 0).m_Error.m_nNumber, 0);
    InjectFailure("provinces", "DELETE");
    const Country_Response_Msg response = SendCountry(manager, {Country("DEU", "Germany")}, 1);
    EXPECT_EQ(response.m_Error.m_nType, operframe::kDatabaseErrorType) << response.m_Error.m_sText;
    EXPECT_EQ(Query(kCountries), "DEU|Germany\n");
    EXPECT_EQ(Query(kProvinces), "DEU|[  ]|[  ]\n");
    RemoveFailure("provinces");
    EXPECT_EQ(SendCountry(manager, {Country("DEU", "Germany")}, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query(kCountries) + Query(kProvinces), "");
}

// Provinces against the server: adds up to a duplicate pair, lists by
// name with the header's filters, renames, deletes refused while an
// address table names country and province, and the rights.
TEST_F(OperPlacesServer, ProvincesCases)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // The same code in two countries is two provinces; a pair twice fails
    // and ends the loop.
    Provinces_Response_Msg added = SendProvinces(
        manager,
        {Province("DEU", "BY", "Bayern"), Province("DEU", "BE", "Berlin"), Province("FRA", "BY", "Abbeville"),
         Province("DEU", "BY", "Again"), Province("DEU", "HH", "Hamburg")},
        0);
    EXPECT_EQ(added.m_Error.m_nType, operframe::kDatabaseErrorType) << added.m_Error.m_sText;
    EXPECT_EQ(Query(kProvinces), "DEU|[BE]|[Berlin]\nDEU|[BY]|[Bayern]\nFRA|[BY]|[Abbeville]\n");

    // Lists, for any operator, ordered by name: a province code alone is
    // ignored.
    struct Listing {
        const char* pszCountry;
        const char* pszProvince;
        const char* pszListed;
    };
    const Listing kListings[] = {
        {"", "", "FRA/BY=Abbeville\nDEU/BY=Bayern\nDEU/BE=Berlin\n"},
        {"", "BY", "FRA/BY=Abbeville\nDEU/BY=Bayern\nDEU/BE=Berlin\n"},
        {"DEU", "", "DEU/BY=Bayern\nDEU/BE=Berlin\n"},
        {"DEU", "BY", "DEU/BY=Bayern\n"},
        {"ITA", "", ""},
    };
    for (const Listing& listing : kListings) {
        const Provinces_Response_Msg listed = SendProvinces(viewer, {}, 3, listing.pszCountry, listing.pszProvince);
        EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
        EXPECT_EQ(ListedProvinces(listed), listing.pszListed) << listing.pszCountry << "/" << listing.pszProvince;
    }

    // Rename: the pair's row only.
    EXPECT_EQ(SendProvinces(manager, {Province("DEU", "BY", "Bavaria")}, 2).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query(kProvinces), "DEU|[BE]|[Berlin]\nDEU|[BY]|[Bavaria]\nFRA|[BY]|[Abbeville]\n");

    for (int nOperation : {0, 1, 2}) {
        const Provinces_Response_Msg refused = SendProvinces(viewer, {Province("DEU", "BE", "X")}, nOperation);
        EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << nOperation;
    }
    EXPECT_EQ(Query(kProvinces), "DEU|[BE]|[Berlin]\nDEU|[BY]|[Bavaria]\nFRA|[BY]|[Abbeville]\n");

    // Each address table naming country and province keeps the province;
    // the same code in another country does not.
    for (const Reference& reference : kReferences) {
        SCOPED_TRACE(reference.pszTable);
        Exec(Replaced(reference.pszInsert, "DEU", "BY"));
        const Provinces_Response_Msg refused = SendProvinces(manager, {Province("DEU", "BY", "Bayern")}, 1);
        EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_PROVINCE_IN_USE")) << refused.m_Error.m_sText;
        EXPECT_EQ(refused.m_Error.m_sText, "The province Bayern is in use. You cannot delete it.");
        EXPECT_EQ(Query("SELECT count(*) FROM provinces WHERE country_code = 'DEU' AND province_code = 'BY'"),
                  "1\n");
        Exec(kUnreference);
    }

    // Of two, the first in use: the second goes, the answer is the first's
    // refusal; a pair without a row is no error.
    Exec(Replaced(kReferences[3].pszInsert, "DEU", "BY"));
    const Provinces_Response_Msg deleted = SendProvinces(
        manager, {Province("DEU", "BY", "Bavaria"), Province("FRA", "BY", "Abbeville"), Province("NON", "NN", "")},
        1);
    EXPECT_TRUE(HasKey(deleted.m_Error, "QVERR_PROVINCE_IN_USE")) << deleted.m_Error.m_sText;
    EXPECT_NE(deleted.m_Error.m_sText.find("Bavaria"), std::string::npos) << deleted.m_Error.m_sText;
    EXPECT_EQ(Query(kProvinces), "DEU|[BE]|[Berlin]\nDEU|[BY]|[Bavaria]\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), "0\n");
}

// Called as the billing link calls them, the bodies refuse the codes they
// do not serve, negative ones too, touching nothing.
TEST(OperPlacesBodies, CodesTheBodiesDoNotServeAreInvalidOperations)
{
    Country_Request_Msg countries;
    countries.m_Items.push_back(Country("DEU", "Germany"));
    Provinces_Request_Msg provinces;
    provinces.m_Items.push_back(Province("DEU", "BY", "Bayern"));
    for (int nOperation : {-1, 4, 0x7fffffff}) {
        Country_Response_Msg countryResponse;
        EXPECT_EQ(OperOnCountry(nullptr, nullptr, &countries, &countryResponse, nOperation), 0);
        EXPECT_TRUE(HasKey(countryResponse.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
        EXPECT_TRUE(countryResponse.m_Items.empty());
        Provinces_Response_Msg provinceResponse;
        EXPECT_EQ(OperOnProvinces(nullptr, nullptr, &provinces, &provinceResponse, nOperation), 0);
        EXPECT_TRUE(HasKey(provinceResponse.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
        EXPECT_TRUE(provinceResponse.m_Items.empty());
    }
}

}  // namespace operplaces_pg
