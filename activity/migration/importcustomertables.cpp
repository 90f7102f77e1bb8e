// The customer import's tables: countries, provinces, locations, the
// customer and its clients, their side rows, the library and LDAP.
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "activity/migration/importbatch.h"
#include "activity/migration/importcustomer.h"
#include "activity/migration/importcustomerhooks.h"
#include "activity/migration/importlibraryrows.h"
#include "activity/migration/migrecords.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/libraryservice/libraryqueues.h"

namespace {

constexpr int32_t kCustomerTablesErrorType = 0x301;
constexpr int32_t kCustomerTablesInfoType = 0x101;
constexpr int32_t kCustomerTablesWarningType = 0x201;
constexpr int32_t kLocationSequence = 4;
constexpr int64_t kImportedCustomerStatus = 8;
constexpr int64_t kClearedStatusBit = 0x10;
constexpr const char kMigrationUser[] = "migration";

// The cookie's 16 bytes (cut or padded with zeros); false when all are zero.
bool FilledCookie(const std::string& sCookie, unsigned char (&bytes)[16])
{
    // The parameter is a reference to an array, so sizeof gives 16 and not the size of a pointer.
    // A 3-byte cookie ends as its 3 bytes and 13 zeros; a 20-byte one is cut to 16.
    std::memset(bytes, 0, sizeof(bytes));
    std::memcpy(bytes, sCookie.data(), sCookie.size() < 16 ? sCookie.size() : 16);
    bool bZero = true;
    for (unsigned char c : bytes)
        bZero = bZero && c == 0;
    return !bZero;
}

// Sets the 16 bytes, or NULL when all are zero.
void BindCookie(ApiPreparedStatement& statement, const char* pszName, const std::string& sCookie)
{
    unsigned char bytes[16];
    if (FilledCookie(sCookie, bytes))
        statement.SetBinary(pszName, bytes, 16);
    else
        statement.SetNull(pszName);
}

// A batch's statement; its failure is not reported (the records are then
// written one by one, and those failures are).
bool RunBatch(ApiDatabase& db, ApiPreparedStatement& statement)
{
    CApiError ignored;
    return sysdb::Execute(db, statement, ignored);
}

// The limit counts bytes: "abcdef" cut to 4 gives "abcd", and a string of exactly nMax bytes is
// returned whole.
std::string Cut(const std::string& s, size_t nMax)
{
    return s.size() <= nMax ? s : s.substr(0, nMax);
}

}  // namespace

// Translates the client id found in a dump record through m_Clients, which ImportClientRows fills;
// called before that step it would find nothing. Callers treat 0 as "skip this record", so a
// record of an unknown client is not written under another one.
int64_t CQvImportCustomer::MappedClient(int64_t nExported, const char* pszRecord)
{
    // The look-up uses find, because operator[] would add an entry with value 0 for each unknown
    // id.
    const auto it = m_Clients.find(nExported);
    if (it != m_Clients.end() && it->second > 0)
        return it->second;
    CApiError warning;
    SetKeyError(warning, kCustomerTablesWarningType, "QVERR_MIG_RECORD_CLIENT_UNKNOWN", pszRecord, nExported);
    AddError(warning);
    return 0;
}

void CQvImportCustomer::UpdateSessionAccount(ApiDatabase& db)
{
    ApiPreparedStatement session;
    session.m_sSQL = "UPDATE connection_log SET  account_num = :acc WHERE start_session_time = :CreateTime AND "
                     "session_id = :SessionID";
    session.SetString(":acc", m_sNewAccountNumber);
    // The session row is found by the activity's start time together with its id.
    // UpdateSessionAccount has to follow the customer's save, since m_sNewAccountNumber is empty
    // until then.
    session.SetLong(":CreateTime", static_cast<int64_t>(GetStartTime()));
    session.SetLong(":SessionID", GetActivityId());
    CApiError ignored;
    sysdb::Execute(db, session, ignored);
}

// The order carries the data: ImportLocations fills m_Locations for the customer and client rows,
// ImportCustomerRow sets the account id and number that the clients need, and ImportClientRows
// fills m_Clients for the steps that call MappedClient. The first step that returns false ends the
// chain.
bool CQvImportCustomer::ImportTables(CApiError& error)
{
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (!pDatabase)
        return false;
    ApiDatabase& db = *pDatabase;
    if (!ImportCountries(db, error) || !ImportProvinces(db, error) || !ImportLocations(db, error) ||
        !ImportCustomerRow(db, error) || !ImportClientRows(db, error) || !ImportAddresses(db, error) ||
        !ImportClusters(db, error) || !ImportSettings(db, error) || !ImportPrivateFiles(error) ||
        !ImportLibrary(error) || !ImportLdap(db, error))
        return false;
    GetQvDirector().ForceOperatorRefresh(3, static_cast<int32_t>(m_nAccountId), 0, nullptr, nullptr);
    // After a stop this returns false with no error filled in, which Run recognises and does not
    // log. The operator refresh has been sent by then, because the customer already exists.
    return !IsStopRequested();
}

bool CQvImportCustomer::ImportCountries(ApiDatabase& db, CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "countries"));
    // Holds the country codes this server has. The set is loaded at the first country record, so a
    // dump without countries costs no query.
    std::set<std::string> existing;
    bool bLoaded = false;
    return m_pDump->ReadRecords(
        migdump::kRecordCountry,
        [&](CMigRecordCursor& cursor, CApiError& recordError) {
            if (!bLoaded) {
                ApiPreparedStatement query;
                query.m_sSQL = "SELECT country_code, country_name FROM countries";
                std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, recordError);
                // Without the list of existing codes the import cannot tell new countries from
                // known ones, so a failed query ends it through recordError. A failed insert
                // further down is merely logged.
                if (!rows)
                    return false;
                // Next returns 0 while there is a row to read.
                while (rows->Next() == 0)
                    existing.insert(sysdb::ColumnText(*rows, 0));
                bLoaded = true;
            }
            // The cursor hands out the fields in stored order, so the code has to be read before
            // the name. Both are read before Overrun is asked, since only then is it known whether
            // the record was complete.
            const std::string sCode = cursor.Text();
            const std::string sName = cursor.Text();
            if (cursor.Overrun() || existing.count(sCode) != 0)
                return true;
            ApiPreparedStatement insert;
            insert.m_sSQL = "INSERT INTO countries (country_code, country_name) VALUES (:Code, :Name)";
            insert.SetString(":Code", sCode);
            insert.SetString(":Name", sName);
            CApiError insertError;
            if (!sysdb::Execute(db, insert, insertError))
                AddError(insertError);
            return true;
        },
        error);
}

bool CQvImportCustomer::ImportProvinces(ApiDatabase& db, CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "provinces"));
    // The pair is the key because two countries can use the same province code: a stored ("WA",
    // "US") does not keep ("WA", "AU") from being inserted.
    std::set<std::pair<std::string, std::string>> existing;  // (province, country)
    bool bLoaded = false;
    return m_pDump->ReadRecords(
        migdump::kRecordProvince,
        [&](CMigRecordCursor& cursor, CApiError& recordError) {
            if (!bLoaded) {
                ApiPreparedStatement query;
                query.m_sSQL = "SELECT province_code, province_name, country_code FROM provinces";
                std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, recordError);
                if (!rows)
                    return false;
                // Columns 0 and 2 are the province code and the country code; the name in column 1
                // plays no part in the comparison.
                while (rows->Next() == 0)
                    existing.insert({sysdb::ColumnText(*rows, 0), sysdb::ColumnText(*rows, 2)});
                bLoaded = true;
            }
            const std::string sCode = cursor.Text();
            const std::string sName = cursor.Text();
            const std::string sCountry = cursor.Text();
            if (cursor.Overrun() || existing.count({sCode, sCountry}) != 0)
                return true;
            ApiPreparedStatement insert;
            insert.m_sSQL = "INSERT INTO provinces (province_code, province_name, country_code) VALUES (:PCode, "
                            ":Name, :CCode)";
            insert.SetString(":PCode", sCode);
            insert.SetString(":Name", sName);
            insert.SetString(":CCode", sCountry);
            CApiError insertError;
            if (!sysdb::Execute(db, insert, insertError))
                AddError(insertError);
            return true;
        },
        error);
}

// Gives each complete location record a new id on this server, without looking for an equal
// location that exists already, and notes the translation in m_Locations. The customer and client
// rows written later point to the new ids.
bool CQvImportCustomer::ImportLocations(ApiDatabase& db, CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "location"));
    return m_pDump->ReadRecords(
        migdump::kRecordLocation,
        [&](CMigRecordCursor& cursor, CApiError&) {
            LocationRow row;
            row.Read(cursor);
            if (cursor.Overrun())
                return true;
            // Ids come from the director's sequence, so the exported id cannot collide with a
            // location of this server. If exported location 5 gets 812 here, a client exported
            // with location 5 is saved with 812.
            const int64_t nId = GetQvDirector().getNextSysID(kLocationSequence);
            m_Locations[row.m_nId] = nId;
            static const char* const kNames[10] = {":Name",   ":Addr1", ":Addr2", ":City", ":State",
                                                   ":Postal", ":Country", ":Phone", ":Fax", ":EMail"};
            ApiPreparedStatement insert;
            insert.m_sSQL = "INSERT INTO location (id, name, addr1, addr2, city, prov_state, postal_zip, country, "
                            "phone, fax, location_billing_id, email_addr) VALUES (:ID, :Name, :Addr1, :Addr2, "
                            ":City, :State, :Postal, :Country, :Phone, :Fax, :BLocID, :EMail)";
            insert.SetLong(":ID", nId);
            // Works by position: kNames[0] takes m_Texts[0], the name, and kNames[9] takes
            // m_Texts[9], the e-mail address. A change to the order or number of texts in
            // LocationRow has to be made in kNames too.
            for (int i = 0; i < 10; ++i)
                insert.SetString(kNames[i], row.m_Texts[i]);
            // No billing details come with the location (the column takes
            // 0 for none).
            insert.SetLong(":BLocID", 0);
            CApiError insertError;
            if (!sysdb::Execute(db, insert, insertError))
                AddError(insertError);
            return true;
        },
        error);
}

// Creates the customer through the installed saver, which settles the account id and number, and
// then writes what the saver is not given: the exported status and cookie. Up to and including the
// save a failure ends the import; after it, errors are logged or ignored, since the customer
// exists by then.
bool CQvImportCustomer::ImportCustomerRow(ApiDatabase& db, CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "customer"));
    MigCustomerRow row;
    if (!migimport::ReadFirstCustomer(*m_pDump, kCustomerTablesErrorType, row, error))
        return false;
    ImportedCustomerSaver fnCustomer;
    ImportedClientSaver fnClient;
    GetCustomerImportSavers(fnCustomer, fnClient);
    ImportedCustomer customer;
    // The text fields are cut to fixed byte limits before the save: an account number of 70 bytes
    // reaches the saver with its first 63.
    customer.sAccountNumber = Cut(row.m_sAccountNum, 63);
    customer.sCompanyName = Cut(row.m_sCompanyName, 153);
    customer.sContact = Cut(row.m_sContact, 93);
    // An exported location id that is missing from m_Locations gives 0 here, because operator[]
    // creates the entry with that value.
    customer.nLocationId = m_Locations[row.m_nLocationId];
    customer.nStatus = kImportedCustomerStatus;
    customer.sEmail = Cut(row.m_sEmail, 153);
    customer.nFlag = row.m_nFlag;
    customer.sBrandingDirectory = Cut(row.m_sBrandingDir, 300);
    customer.nStorageGroupId = m_nExtGroupId;
    customer.sUser = kMigrationUser;
    // An empty saver ends the import like a failed save does; calling an empty std::function would
    // throw.
    if (!fnCustomer || !fnCustomer(customer, error))
        return false;
    // The saver writes its results into the same structure. sAccountNumber may therefore differ
    // from the number passed in, and the clients are saved under the one returned.
    m_nAccountId = customer.nAccountId;
    m_sNewAccountNumber = customer.sAccountNumber;
    UpdateSessionAccount(db);
    // The replaced number is logged as information, with the exported number first and the new one
    // second, so that the two can be matched afterwards.
    if (m_sNewAccountNumber != row.m_sAccountNum) {
        CApiError info;
        SetKeyError(info, kCustomerTablesInfoType, "RODOZIRIZ_CUSTOMER_CHANGE_ERR", row.m_sAccountNum.c_str(),
                    m_sNewAccountNumber.c_str());
        AddError(info);
    }
    ApiPreparedStatement update;
    // Replaces the status 8 given to the saver with the exported one.
    update.m_sSQL = "UPDATE customer SET status = :Status, enc_cookie = :Cookie WHERE account_id = :AccID";
    // Clears one bit and keeps the others: an exported status of 0x19 becomes 0x09, and 0x09 stays
    // 0x09.
    update.SetLong(":Status", row.m_nStatus & ~kClearedStatusBit);
    BindCookie(update, ":Cookie", row.m_sEncCookie);
    update.SetLong(":AccID", m_nAccountId);
    CApiError updateError;
    if (!sysdb::Execute(db, update, updateError))
        AddError(updateError);
    CSimpleErrorHolder ignored;
    std::string sPath;
    // Two folders are created for the customer as a whole, with 0 in place of a client: the one
    // for its sets and the one for the account. A failure lands in the ignored holder and does not
    // stop the import.
    g_sPathManager.GetSetPath(sPath, m_nAccountId, 0, 0, 0, 0, 0, 0);
    g_sPathManager.GetExtendFS()->CreateDirectory(sPath.c_str(), &ignored, static_cast<long>(m_nExtGroupId), 0,
                                                  false);
    // Emptied so that the second path does not start with what the first call left in the string.
    sPath.clear();
    g_sPathManager.GetAccountPath(sPath, m_nAccountId, 0);
    g_sPathManager.GetExtendFS()->CreateDirectory(sPath.c_str(), &ignored, static_cast<long>(m_nExtGroupId), 0,
                                                  false);
    return true;
}

// Clients are saved one at a time, because the saver has to return an id and a number for each.
// The cookie updates and the removal of default rows are collected in two batches and written
// together. They differ on failure: a lost cookie is counted against its client, a failed removal
// ends the import.
bool CQvImportCustomer::ImportClientRows(ApiDatabase& db, CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "qvbox"));
    ImportedCustomerSaver fnCustomer;
    ImportedClientSaver fnClient;
    GetCustomerImportSavers(fnCustomer, fnClient);
    // Each new client's cookie, and the removal of its default cluster and
    // address rows, gathered over the clients saved (nothing else touches
    // a new client's rows before the step ends).
    using Cookie = std::pair<int64_t, std::string>;  // client here, exported cookie
    migimport::CRecordBatch<Cookie> cookies(
        [&](const std::vector<Cookie>& rows) {
            // The two arrays are parallel: entry i of values belongs to entry i of boxes. A client
            // without a cookie must add a NULL, or the cookies after it would move to the wrong
            // clients.
            migimport::CArrayLiteral boxes;
            migimport::CArrayLiteral values;
            for (const Cookie& row : rows) {
                unsigned char bytes[16];
                boxes.Add(row.first);
                if (FilledCookie(row.second, bytes))
                    values.AddHex(bytes, sizeof(bytes));
                else
                    values.AddNull();
            }
            ApiPreparedStatement update;
            // PostgreSQL's unnest turns the two arrays into rows (box_id, cookie). The cookie
            // travels as hex text and decode makes bytes of it; decode of NULL is NULL, so a
            // client without a cookie ends with NULL, just as BindCookie does for a single row.
            update.m_sSQL = "UPDATE qvbox q SET enc_cookie = decode(k.cookie, 'hex') FROM unnest(CAST(:BoxIDs AS "
                            "bigint[]), CAST(:Cookies AS text[])) AS k(box_id, cookie) WHERE q.box_id = k.box_id";
            update.SetString(":BoxIDs", boxes.Text());
            update.SetString(":Cookies", values.Text());
            return RunBatch(db, update);
        },
        [&](const Cookie& row, CApiError&) {
            // The update of one client, for use when the batch statement has failed. Returning
            // true after a failure lets the other clients go on, while AddClientError keeps this
            // one from being activated.
            ApiPreparedStatement update;
            update.m_sSQL = "UPDATE qvbox SET enc_cookie = :Cookie WHERE box_id = :BoxID";
            BindCookie(update, ":Cookie", row.second);
            update.SetLong(":BoxID", row.first);
            CApiError updateError;
            if (!sysdb::Execute(db, update, updateError))
                AddClientError(row.first, updateError);
            return true;
        });
    // The saver creates default cluster and address rows with a new client. They have to be gone
    // before ImportAddresses and ImportClusters add the exported ones, or the client would have
    // both.
    migimport::CRecordBatch<int64_t> defaults(
        [&](const std::vector<int64_t>& rows) {
            migimport::CArrayLiteral boxes;
            for (const int64_t nBox : rows)
                boxes.Add(nBox);
            ApiPreparedStatement remove;
            // One statement empties both tables, so either both deletes take effect or neither
            // does. PostgreSQL carries out the DELETE inside WITH even though the main statement
            // does not refer to c.
            remove.m_sSQL = "WITH c AS (DELETE FROM qvbox_cluster WHERE box_id = ANY (CAST(:BoxIDs AS bigint[]))) "
                            "DELETE FROM qvbox_address WHERE box_id = ANY (CAST(:BoxIDs AS bigint[]))";
            remove.SetString(":BoxIDs", boxes.Text());
            return RunBatch(db, remove);
        },
        [&](const int64_t& nBox, CApiError& removeError) {
            // The single form runs one DELETE per table and stops at the first failure, which goes
            // back through removeError and ends the import.
            for (const char* pszSQL : {"DELETE FROM qvbox_cluster WHERE box_id = :BoxID ",
                                       "DELETE FROM qvbox_address WHERE box_id = :BoxID "}) {
                ApiPreparedStatement remove;
                remove.m_sSQL = pszSQL;
                remove.SetLong(":BoxID", nBox);
                if (!sysdb::Execute(db, remove, removeError))
                    return false;
            }
            return true;
        });
    const bool bRead = m_pDump->ReadRecords(
        migdump::kRecordClient,
        [&](CMigRecordCursor& cursor, CApiError& recordError) {
            MigClientRow row;
            ReadClientRecord(cursor, row);
            // A record cut short is skipped before the saver is called, so no client is created
            // from half-read fields.
            if (cursor.Overrun())
                return true;
            ImportedClient client;
            // The clients belong to the customer as stored here, so this is the number the
            // customer saver returned and not the one in the dump.
            client.sAccountNumber = m_sNewAccountNumber;
            client.nStatus = row.m_nStatus;
            client.nConnectType = row.m_nConnectType;
            client.nType = row.m_nType;
            client.sIpPhone = row.m_sIpPhone;
            client.nFlags = row.m_nFlags;
            client.nServiceStart = row.m_nServiceStart;
            client.nServiceEnd = row.m_nServiceEnd;
            client.sContact = row.m_sContact;
            client.nLocationId = m_Locations[row.m_nLocationId];
            client.sDescription = row.m_sDescription;
            client.nStorageGroupId = m_nExtGroupId;
            client.sUser = kMigrationUser;
            // A client that cannot be saved ends the import; going on would make each of its later
            // records an unknown client.
            if (!fnClient || !fnClient(client, recordError))
                return false;
            CApiError info;
            SetKeyError(info, kCustomerTablesInfoType, "RODOZIRIZ_CLIENT_CHANGE_INFO", client.sClientNumber.c_str(),
                        row.m_sSerial.c_str());
            AddError(info);
            // If exported client 17 is saved as 204, records and the stored-data folder that name
            // 17 are applied to 204. The second map is keyed by the new id, 204, and supplies the
            // client number for the set import.
            m_Clients[row.m_nBoxId] = client.nBoxId;
            m_ClientNumbers[client.nBoxId] = client.sClientNumber;
            CApiError ignored;
            // The error is ignored because the row writer above logs a failed cookie itself,
            // against its client.
            cookies.Add(Cookie{client.nBoxId, row.m_sEncCookie}, ignored);
            if (!defaults.Add(client.nBoxId, recordError))
                return false;
            // Creates the same two folders as ImportCustomerRow, now with the new client's id in
            // the paths. A failure is ignored here as well.
            CSimpleErrorHolder ignoredDirectory;
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, m_nAccountId, client.nBoxId, 0, 0, 0, 0, 0);
            g_sPathManager.GetExtendFS()->CreateDirectory(sPath.c_str(), &ignoredDirectory,
                                                          static_cast<long>(m_nExtGroupId), 0, false);
            sPath.clear();
            g_sPathManager.GetAccountPath(sPath, m_nAccountId, client.nBoxId);
            g_sPathManager.GetExtendFS()->CreateDirectory(sPath.c_str(), &ignoredDirectory,
                                                          static_cast<long>(m_nExtGroupId), 0, false);
            return true;
        },
        error);
    CApiError ignored;
    // Runs whether or not the read succeeded, so clients saved before a read error still get their
    // cookies.
    cookies.Flush(ignored);
    // The pending removals have to be written before this method returns. A DELETE left in the
    // batch until after ImportAddresses would take the imported rows with it.
    return defaults.Finish(bRead, error);
}

// Reads the address records, replaces the exported client id with the one here and inserts them in
// batches. The default addresses were removed in ImportClientRows, so this step needs no DELETE.
bool CQvImportCustomer::ImportAddresses(ApiDatabase& db, CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "qvbox_address"));
    // Rows with the client here.
    migimport::CRecordBatch<MigAddressRow> rows(
        [&](const std::vector<MigAddressRow>& batch) {
            // One array per column, filled in step, so that position i in all three describes the
            // same address.
            migimport::CArrayLiteral boxes;
            migimport::CArrayLiteral froms;
            migimport::CArrayLiteral tos;
            for (const MigAddressRow& row : batch) {
                boxes.Add(row.m_nBoxId);
                froms.Add(row.m_sFrom);
                tos.Add(row.m_sTo);
            }
            ApiPreparedStatement insert;
            // SELECT * relies on the order: the arrays in unnest have to stand in the same order
            // as the columns in the INSERT list.
            insert.m_sSQL = "INSERT INTO qvbox_address (box_id, from_addr, to_addr) SELECT * FROM unnest(CAST(:BoxIDs "
                            "AS bigint[]), CAST(:Froms AS text[]), CAST(:Tos AS text[]))";
            insert.SetString(":BoxIDs", boxes.Text());
            insert.SetString(":Froms", froms.Text());
            insert.SetString(":Tos", tos.Text());
            return RunBatch(db, insert);
        },
        [&](const MigAddressRow& row, CApiError& insertError) {
            ApiPreparedStatement insert;
            insert.m_sSQL = "INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (:BoxID, :From, :To)";
            insert.SetLong(":BoxID", row.m_nBoxId);
            insert.SetString(":From", row.m_sFrom);
            insert.SetString(":To", row.m_sTo);
            // An insert that fails as a single row returns false and ends the import; the same
            // holds for the cluster rows.
            return sysdb::Execute(db, insert, insertError);
        });
    const bool bRead = migimport::EachRecord(
        *m_pDump, migdump::kRecordClientAddress, *this,
        [&](CMigRecordCursor& cursor, CApiError& recordError) {
            MigAddressRow row;
            ReadAddressRecord(cursor, row);
            if (cursor.Overrun())
                return true;
            // The id is translated before the row enters the batch, so both writers above can use
            // m_nBoxId as it is.
            row.m_nBoxId = MappedClient(row.m_nBoxId, "qvbox_address");
            // True for an unmapped client means "go on with the next record". The test for 0
            // stands first, so Add is not called for such a row, and the row is not used again
            // after the move.
            return row.m_nBoxId == 0 || rows.Add(std::move(row), recordError);
        },
        error);
    // Writes the rows still waiting in the batch and joins that outcome with the result of the
    // read.
    return rows.Finish(bRead, error);
}

// Works like ImportAddresses, with one difference: reg_no is binary, so the batch carries it as
// hex text.
bool CQvImportCustomer::ImportClusters(ApiDatabase& db, CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "qvbox_cluster"));
    // Rows with the client here.
    migimport::CRecordBatch<MigClusterRow> rows(
        [&](const std::vector<MigClusterRow>& batch) {
            // Four parallel arrays, one per column; each row adds one entry to all of them, which
            // keeps the positions matched.
            migimport::CArrayLiteral boxes;
            migimport::CArrayLiteral clusters;
            migimport::CArrayLiteral names;
            migimport::CArrayLiteral numbers;
            for (const MigClusterRow& row : batch) {
                boxes.Add(row.m_nBoxId);
                clusters.Add(row.m_nClusterId);
                names.Add(row.m_sName);
                numbers.AddHex(row.m_sRegNo.data(), row.m_sRegNo.size());
            }
            ApiPreparedStatement insert;
            // The names in k(...) are given to the arrays by position, and decode turns the hex
            // text back into the bytes of reg_no. The single insert below binds the same bytes
            // directly.
            insert.m_sSQL = "INSERT INTO qvbox_cluster (box_id, box_cluster_id, name, reg_no) SELECT k.box_id, "
                            "k.cluster_id, k.name, decode(k.reg_no, 'hex') FROM unnest(CAST(:BoxIDs AS bigint[]), "
                            "CAST(:ClusterIDs AS bigint[]), CAST(:Names AS text[]), CAST(:RegNos AS text[])) AS "
                            "k(box_id, cluster_id, name, reg_no)";
            insert.SetString(":BoxIDs", boxes.Text());
            insert.SetString(":ClusterIDs", clusters.Text());
            insert.SetString(":Names", names.Text());
            insert.SetString(":RegNos", numbers.Text());
            return RunBatch(db, insert);
        },
        [&](const MigClusterRow& row, CApiError& insertError) {
            ApiPreparedStatement insert;
            insert.m_sSQL = "INSERT INTO qvbox_cluster (box_id, box_cluster_id, name, reg_no) VALUES ( :BoxID, "
                            ":BoxClusterID, :Name, :RegNo ) ";
            insert.SetLong(":BoxID", row.m_nBoxId);
            insert.SetLong(":BoxClusterID", row.m_nClusterId);
            insert.SetString(":Name", row.m_sName);
            insert.SetBinary(":RegNo", row.m_sRegNo.data(), static_cast<int>(row.m_sRegNo.size()));
            return sysdb::Execute(db, insert, insertError);
        });
    const bool bRead = migimport::EachRecord(
        *m_pDump, migdump::kRecordClientCluster, *this,
        [&](CMigRecordCursor& cursor, CApiError& recordError) {
            MigClusterRow row;
            ReadClusterRecord(cursor, row);
            if (cursor.Overrun())
                return true;
            // From here on the row carries the client's id on this server; 0 makes the next line
            // skip it.
            row.m_nBoxId = MappedClient(row.m_nBoxId, "qvbox_cluster");
            return row.m_nBoxId == 0 || rows.Add(std::move(row), recordError);
        },
        error);
    return rows.Finish(bRead, error);
}

// Handles four record kinds one after the other. Customer quota, client quota and tools are
// written as updates, so they depend on rows that exist since the customer and clients were saved;
// an UPDATE that matches no row changes nothing and is no error. Bandwidth rows are updated or
// inserted. A failed write is logged, while a failed read ends the import.
bool CQvImportCustomer::ImportSettings(ApiDatabase& db, CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "customer_quota"));
    if (!m_pDump->ReadRecords(
            migdump::kRecordCustomerQuota,
            [&](CMigRecordCursor& cursor, CApiError&) {
                MigCustomerQuotaRow row;
                ReadCustomerQuotaRecord(cursor, row);
                if (cursor.Overrun())
                    return true;
                // The names follow the order of the exported fields, starting with the second one:
                // the flag comes first here, unlike in kQuotaNames below.
                static const char* const kNames[15] = {
                    ":Flag",    ":Quota",   ":Unit",    ":Method",  ":Level1", ":Level2",  ":Level3",    ":StopLevel",
                    ":BQuota",  ":BUnit",   ":BMethod", ":BLevel1", ":BLevel2", ":BLevel3", ":BStopLevel"};
                ApiPreparedStatement update;
                update.m_sSQL =
                    "UPDATE customer_quota SET flag = :Flag, quota = :Quota, quota_unit = :Unit, method=:Method, "
                    "warning_level1 = :Level1, warning_level2 = :Level2, warning_level3 = :Level3, stop_level = "
                    ":StopLevel, box_quota = :BQuota, box_quota_unit = :BUnit, box_method = :BMethod, "
                    "box_warning_level1 = :BLevel1, box_warning_level2 = :BLevel2, box_warning_level3 = :BLevel3, "
                    "box_stop_level = :BStopLevel WHERE account_id = :AccID";
                // Shifted by one: ":Flag" takes m_Fields[1] and ":BStopLevel" takes m_Fields[15].
                // m_Fields[0] is not written; the row is chosen by the new account id.
                for (int i = 0; i < 15; ++i)
                    update.SetLong(kNames[i], row.m_Fields[i + 1]);
                update.SetLong(":AccID", m_nAccountId);
                CApiError updateError;
                if (!sysdb::Execute(db, update, updateError))
                    AddError(updateError);
                return true;
            },
            error))
        return false;

    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "qvbox_quota"));
    // The client here, then the values in the export's order (quota, unit,
    // flag, method, the three warning levels, the stop level).
    using Quota = std::vector<int64_t>;
    static const char* const kQuotaNames[8] = {":Quota",  ":Unit",   ":Flag",   ":Method",
                                               ":Level1", ":Level2", ":Level3", ":StopLevel"};
    migimport::CRecordBatch<Quota> quotas(
        [&](const std::vector<Quota>& batch) {
            // Turns rows into columns: columns[0] collects the client ids and columns[1] to
            // columns[8] the eight values. Each Quota therefore has to hold exactly 9 numbers.
            migimport::CArrayLiteral columns[9];
            for (const Quota& row : batch) {
                for (size_t i = 0; i < 9; ++i)
                    columns[i].Add(row[i]);
            }
            ApiPreparedStatement update;
            // The names in k(...) follow the order of the arrays, while SET picks them by name, so
            // the different order of the SET list does no harm. The account id is part of the
            // condition along with the box id.
            update.m_sSQL = "UPDATE qvbox_quota q SET flag = k.flag, quota = k.quota, quota_unit = k.unit, method = "
                            "k.method, warning_level1 = k.level1, warning_level2 = k.level2, warning_level3 = "
                            "k.level3, stop_level = k.stop_level FROM unnest(CAST(:BoxIDs AS bigint[]), "
                            "CAST(:Quota AS bigint[]), CAST(:Unit AS bigint[]), CAST(:Flag AS bigint[]), "
                            "CAST(:Method AS bigint[]), CAST(:Level1 AS bigint[]), CAST(:Level2 AS bigint[]), "
                            "CAST(:Level3 AS bigint[]), CAST(:StopLevel AS bigint[])) AS k(box_id, quota, unit, flag, "
                            "method, level1, level2, level3, stop_level) WHERE q.account_id = :AccID AND q.box_id = "
                            "k.box_id";
            update.SetString(":BoxIDs", columns[0].Text());
            // kQuotaNames[0], the quota, takes columns[1]; kQuotaNames[7], the stop level, takes
            // columns[8].
            for (size_t i = 0; i < 8; ++i)
                update.SetString(kQuotaNames[i], columns[i + 1].Text());
            update.SetLong(":AccID", m_nAccountId);
            return RunBatch(db, update);
        },
        [&](const Quota& row, CApiError&) {
            ApiPreparedStatement update;
            update.m_sSQL = "UPDATE qvbox_quota SET flag = :Flag, quota = :Quota, quota_unit = :Unit, method = "
                            ":Method, warning_level1 = :Level1, warning_level2 = :Level2, warning_level3 = "
                            ":Level3, stop_level = :StopLevel WHERE account_id = :AccID AND box_id = :BoxID";
            for (size_t i = 0; i < 8; ++i)
                update.SetLong(kQuotaNames[i], row[i + 1]);
            update.SetLong(":AccID", m_nAccountId);
            update.SetLong(":BoxID", row[0]);
            CApiError updateError;
            // A quota that cannot be written is counted against the client, which then stays
            // inactive; the other clients go on.
            if (!sysdb::Execute(db, update, updateError))
                AddClientError(row[0], updateError);
            return true;
        });
    bool bRead = m_pDump->ReadRecords(
        migdump::kRecordClientQuota,
        [&](CMigRecordCursor& cursor, CApiError& recordError) {
            int64_t fields[10] = {};
            ReadS32Fields(cursor, fields, 10);
            if (cursor.Overrun())
                return true;
            // box_id, account_id, then the values in the export's order.
            const int64_t nClient = MappedClient(fields[0], "qvbox_quota");
            if (nClient == 0)
                return true;
            // Copies fields[1] to fields[9], 9 numbers, and then puts the client id over the
            // exported account id. With client 17 mapped to 204, the fields 17, 3, 500, 2, ...
            // become 204, 500, 2, ...
            Quota row(fields + 1, fields + 10);
            row[0] = nClient;
            // The client id is passed separately here, which the address and cluster batches do
            // not do. In an UPDATE ... FROM, two rows of k for the same box would leave it open
            // which of them is applied.
            return quotas.Add(nClient, std::move(row), recordError);
        },
        error);
    // The quota batch is finished before the tools are read, so no quota row is left unwritten
    // when the method moves on.
    if (!quotas.Finish(bRead, error))
        return false;

    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "clients_tools"));
    using Tools = std::pair<int64_t, std::string>;  // client here, the 6 bytes
    // Same pattern as the quotas: one UPDATE for the batch, and after its failure one per client,
    // with errors counted against that client.
    migimport::CRecordBatch<Tools> tools(
        [&](const std::vector<Tools>& batch) {
            migimport::CArrayLiteral boxes;
            migimport::CArrayLiteral values;
            for (const Tools& row : batch) {
                boxes.Add(row.first);
                // The bytes go as hex text because a text array cannot hold zero bytes; decode in
                // the statement restores them.
                values.AddHex(row.second.data(), row.second.size());
            }
            ApiPreparedStatement update;
            update.m_sSQL = "UPDATE clients_tools t SET tools = decode(k.tools, 'hex') FROM unnest(CAST(:BoxIDs AS "
                            "bigint[]), CAST(:Tools AS text[])) AS k(box_id, tools) WHERE t.box_id = k.box_id";
            update.SetString(":BoxIDs", boxes.Text());
            update.SetString(":Tools", values.Text());
            return RunBatch(db, update);
        },
        [&](const Tools& row, CApiError&) {
            ApiPreparedStatement update;
            update.m_sSQL = "UPDATE clients_tools SET tools = :Tools WHERE box_id = :BoxID";
            update.SetBinary(":Tools", row.second.data(), static_cast<int>(row.second.size()));
            update.SetLong(":BoxID", row.first);
            CApiError updateError;
            if (!sysdb::Execute(db, update, updateError))
                AddClientError(row.first, updateError);
            return true;
        });
    bRead = m_pDump->ReadRecords(
        migdump::kRecordClientTools,
        [&](CMigRecordCursor& cursor, CApiError& recordError) {
            const int64_t nBox = cursor.S32();
            unsigned char bytes[6] = {};
            // The 6 bytes are read before the client is looked up, so a record cut short is
            // dropped without a warning about its client.
            cursor.Bytes(bytes, sizeof(bytes));
            if (cursor.Overrun())
                return true;
            const int64_t nClient = MappedClient(nBox, "clients_tools");
            if (nClient == 0)
                return true;
            // The length is given explicitly: built from the pointer alone, the string would end
            // at the first zero byte.
            return tools.Add(nClient, Tools{nClient, std::string(reinterpret_cast<char*>(bytes), sizeof(bytes))},
                             recordError);
        },
        error);
    if (!tools.Finish(bRead, error))
        return false;

    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "bandwidth"));
    // The (customer, client) pairs that have a bandwidth row, loaded at the first record like the
    // countries. They decide between UPDATE and INSERT.
    std::set<std::pair<int64_t, int64_t>> pairs;
    bool bLoaded = false;
    return m_pDump->ReadRecords(
        migdump::kRecordBandwidth,
        [&](CMigRecordCursor& cursor, CApiError& recordError) {
            if (!bLoaded) {
                ApiPreparedStatement query;
                query.m_sSQL = "SELECT cust_id, box_id FROM bandwidth";
                std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, recordError);
                if (!rows)
                    return false;
                while (rows->Next() == 0)
                    pairs.insert({sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1)});
                bLoaded = true;
            }
            int64_t fields[4] = {};
            ReadS32Fields(cursor, fields, 4);
            // A first field of 0 drops the record before MappedClient is asked, so it leaves no
            // warning.
            if (cursor.Overrun() || fields[0] == 0)
                return true;
            const int64_t nClient = MappedClient(fields[1], "bandwidth");
            if (nClient == 0)
                return true;
            ApiPreparedStatement statement;
            // With account 31 and client 204, a loaded pair (31, 204) selects the UPDATE and a
            // missing one the INSERT. Both texts use the same four parameter names, so the
            // bindings below serve either.
            statement.m_sSQL =
                pairs.count({m_nAccountId, nClient}) != 0
                    ? "UPDATE bandwidth SET limit_tosystem = :ToSys, limit_toclient = :ToClient WHERE cust_id = "
                      ":AccID AND box_id = :BoxID"
                    : "INSERT INTO bandwidth (cust_id, box_id, limit_tosystem, limit_toclient) VALUES (:AccID, "
                      ":BoxID, :ToSys, :ToClient)";
            statement.SetLong(":AccID", m_nAccountId);
            statement.SetLong(":BoxID", nClient);
            statement.SetLong(":ToSys", fields[2]);
            statement.SetLong(":ToClient", fields[3]);
            CApiError statementError;
            if (!sysdb::Execute(db, statement, statementError))
                AddClientError(nClient, statementError);
            return true;
        },
        error);
}

// Offers the private files to the library queues as candidates; no table is written here.
bool CQvImportCustomer::ImportPrivateFiles(CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "private_files"));
    std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues();
    return migimport::EachRecord(
        *m_pDump, migdump::kRecordPrivateFile, *this,
        [&](CMigRecordCursor& cursor, CApiError&) {
            MigPrivateFileRow row;
            ReadPrivateFileRecord(cursor, row);
            if (cursor.Overrun())
                return true;
            // The second id of the record is the exported client. It is looked up even when no
            // queues are installed, so the warnings about unknown clients appear in both cases.
            const int64_t nClient = MappedClient(row.m_Ids[1], "private_files");
            if (nClient != 0 && pQueues)
                pQueues->AddLibraryCandidate(migimport::CandidateOf(row, m_nAccountId, nClient));
            return true;
        },
        error);
}

// Merges the exported library under the library lock and fills m_Library, which ImportClientData
// later hands to the set imports. The merge therefore has to come before the stored sets.
bool CQvImportCustomer::ImportLibrary(CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "public_files"));
    // The shared pointer keeps the lock for the rest of the method and lets it go on return.
    std::shared_ptr<CBackupSetLock> pLibraryLock;
    if (!migimport::TakeLibraryLock(*this, g_ResourceReader.getActivityName("MIGRATION_IMPORT"), pLibraryLock))
        return true;  // stopped while waiting
    // One target serves all records; the client id is the one field left open here, because it
    // changes from record to record.
    migimport::LibraryTarget target;
    target.nAccountId = m_nAccountId;
    target.nGroup = static_cast<long>(m_nExtGroupId);
    target.nLocationId = m_nLocationId;
    target.sLibraryFolder = m_sDirectory + "mig_lib/";
    target.pBuffer = m_pCopyBuffer.get();
    target.nBuffer = kCopyBuffer;
    return migimport::EachRecord(
        *m_pDump, migdump::kRecordLibraryFile, *this,
        [&](CMigRecordCursor& cursor, CApiError&) {
            MigLibraryFileRow row;
            ReadLibraryFileRecord(cursor, row);
            if (cursor.Overrun())
                return true;
            // Reset for each record, so a file that names no client does not inherit the client of
            // the record before it.
            target.nClientId = 0;
            if (row.m_nBoxId != 0) {
                target.nClientId = MappedClient(row.m_nBoxId, "public_files");
                // The record named a client, but an unknown one. Passing 0 on would treat its file
                // as one without a client, so the record is skipped.
                if (target.nClientId == 0)
                    return true;
            }
            // Errors of a single file are logged through the callback and the next record follows.
            // They are not counted against a client, since AddError is called without one.
            migimport::MergeLibraryRecord(row, target, m_Library, [this](const CApiError& e) { AddError(e); });
            // The flag goes by the mode and the record's id: location 7 with public id 12 sets it,
            // while location 0, the copy mode, does not. Run renames the dump when it is set.
            if (row.m_nPubId != 0 && target.nLocationId > 0)
                m_bMoved = true;
            return true;
        },
        error);
}

// Inserts one row at a time without a batch. A failed insert does not end the import, but it keeps
// the client from being activated.
bool CQvImportCustomer::ImportLdap(ApiDatabase& db, CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "ldap_qvbox"));
    return migimport::EachRecord(
        *m_pDump, migdump::kRecordLdapClient, *this,
        [&](CMigRecordCursor& cursor, CApiError&) {
            MigLdapClientRow row;
            ReadLdapClientRecord(cursor, row);
            if (cursor.Overrun())
                return true;
            // Looked up before the statement is built; an account of an unknown client leaves a
            // warning and no row.
            const int64_t nClient = MappedClient(row.m_nBoxId, "ldap_qvbox");
            if (nClient == 0)
                return true;
            ApiPreparedStatement insert;
            insert.m_sSQL = "INSERT INTO ldap_qvbox (box_id, domain, username, flag, last_update)  VALUES(:BoxID, "
                            ":Domain, :UserName, :Flag, :LastUpdate ) ";
            insert.SetLong(":BoxID", nClient);
            insert.SetString(":Domain", row.m_sDomain);
            insert.SetString(":UserName", row.m_sUserName);
            insert.SetLong(":Flag", row.m_nFlag);
            insert.SetLong(":LastUpdate", row.m_nLastUpdate);
            CApiError insertError;
            if (!sysdb::Execute(db, insert, insertError))
                AddClientError(nClient, insertError);
            return true;
        },
        error);
}
