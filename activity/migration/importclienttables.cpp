// The client import's tables: cookies, cluster names, private library
// candidates, the library merge and the LDAP accounts.
#include <cstring>

#include "activity/migration/importclient.h"
#include "activity/migration/importlibraryrows.h"
#include "activity/migration/migrecords.h"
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

constexpr int32_t kTablesErrorType = 0x301;

// With n = 0 the answer is true as well. AdoptCookies takes 16 zero bytes as the sign that a
// cookie is not set.
bool IsZero(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// The exported 16 bytes of a cookie (zero-padded).
void CookieBytes(const std::string& s, unsigned char out[16])
{
    // The zeros go in first, so a 3-byte string ends as its 3 bytes and 13 zeros, and nothing from
    // an earlier use of the buffer is left. A 20-byte string is cut to its first 16 bytes.
    std::memset(out, 0, 16);
    std::memcpy(out, s.data(), s.size() < 16 ? s.size() : 16);
}

}  // namespace


// False stands for an error alone. A requested stop skips the steps still to come and returns
// true, so the caller has to ask IsStopRequested to tell a finished import from a stopped one.
bool CImportClient::ImportTables(CApiError& error)
{
    // The cookies are checked before ImportClusters because that step deletes rows: a dump with a
    // different cookie has to end the import while the client's cluster rows are still in place.
    if (!AdoptCookies(error) || !ImportClusters(error))
        return false;
    if (!IsStopRequested() && !ImportPrivateFiles(error))
        return false;
    if (!IsStopRequested() && !ImportLibrary(error))
        return false;
    if (!IsStopRequested() && !ImportLdap(error))
        return false;
    return true;
}

// Compares the customer's and the client's 16-byte cookies in the dump with those held here. A
// cookie not yet set here is taken over, first into the row and then into the member; two set
// cookies that differ end the import with a key error.
bool CImportClient::AdoptCookies(CApiError& error)
{
    MigCustomerRow customer;
    if (!migimport::ReadFirstCustomer(*m_pDump, kTablesErrorType, customer, error))
        return false;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (!pDatabase)
        return false;
    unsigned char exported[16];
    CookieBytes(customer.m_sEncCookie, exported);
    // When the bytes differ there are three outcomes: no cookie here adopts the dump's, two set
    // cookies are an error, and a dump without a cookie is accepted and leaves the one here alone.
    if (std::memcmp(exported, m_CustomerCookie, 16) != 0) {
        if (IsZero(m_CustomerCookie, 16)) {
            ApiPreparedStatement update;
            update.m_sSQL = "UPDATE customer SET enc_cookie = :Cookie WHERE account_id = :AccID";
            update.SetBinary(":Cookie", exported, 16);
            update.SetLong(":AccID", m_nAccountId);
            if (!sysdb::Execute(*pDatabase, update, error))
                return false;
            // Copied after the UPDATE has succeeded, so the member does not run ahead of the row.
            // The director's customer list is invalidated because the customer row has changed.
            std::memcpy(m_CustomerCookie, exported, 16);
            GetQvDirector().InvalidateInternalCustomerList();
        } else if (!IsZero(exported, 16)) {
            SetKeyError(error, kTablesErrorType, "QVERR_HANDSHAKE_ACC_ENC");
            return false;
        }
    }

    bool bClient = false;
    MigClientRow client;
    if (!m_pDump->ReadRecords(
            migdump::kRecordClient,
            [&](CMigRecordCursor& cursor, CApiError&) {
                // Returning true goes on to the next record, so once a complete client record is
                // held, later ones are read past and cannot overwrite it.
                if (bClient)
                    return true;
                ReadClientRecord(cursor, client);
                // A record cut short leaves the flag false, and the next client record is tried in
                // its place.
                bClient = !cursor.Overrun();
                return true;
            },
            error))
        return false;
    if (!bClient) {
        SetKeyError(error, kTablesErrorType, "QVERR_MIG_NO_CLIENT");
        return false;
    }
    CookieBytes(client.m_sEncCookie, exported);
    if (std::memcmp(exported, m_ClientCookie, 16) != 0) {
        if (!IsZero(m_ClientCookie, 16)) {
            SetKeyError(error, kTablesErrorType, "QVERR_HANDSHAKE_PRIV_ENC");
            return false;
        }
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE qvbox SET enc_cookie = :Cookie WHERE box_id = :BoxID";
        update.SetBinary(":Cookie", exported, 16);
        update.SetLong(":BoxID", m_nClientId);
        if (!sysdb::Execute(*pDatabase, update, error))
            return false;
        std::memcpy(m_ClientCookie, exported, 16);
        GetQvDirector().InvalidateInternalCustomerList();
    }
    return true;
}

bool CImportClient::ImportClusters(CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "qvbox_cluster"));
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (!pDatabase)
        return false;
    // The old rows go first, so the import replaces the client's cluster names and a repeated
    // import does not double them. A failure here ends the step before the first insert.
    ApiPreparedStatement remove;
    remove.m_sSQL = "DELETE FROM qvbox_cluster WHERE box_id = :BoxID ";
    remove.SetLong(":BoxID", m_nClientId);
    if (!sysdb::Execute(*pDatabase, remove, error))
        return false;
    return migimport::EachRecord(
        *m_pDump, migdump::kRecordClientCluster, *this,
        [&](CMigRecordCursor& cursor, CApiError& recordError) {
            MigClusterRow row;
            ReadClusterRecord(cursor, row);
            if (cursor.Overrun())
                return true;  // the reader reports the record past its block
            ApiPreparedStatement insert;
            insert.m_sSQL = "INSERT INTO qvbox_cluster (box_id, box_cluster_id, name, reg_no) VALUES ( :BoxID, "
                            ":BoxClusterID, :Name, :RegNo ) ";
            // This is the client being imported into; the box id stored in the record is not used.
            insert.SetLong(":BoxID", m_nClientId);
            insert.SetLong(":BoxClusterID", row.m_nClusterId);
            insert.SetString(":Name", row.m_sName);
            insert.SetBinary(":RegNo", row.m_sRegNo.data(), static_cast<int>(row.m_sRegNo.size()));
            // A failed insert goes back as false with its error, unlike in ImportLdap, where it is
            // logged and the next record follows.
            return sysdb::Execute(*pDatabase, insert, recordError);
        },
        error);
}

bool CImportClient::ImportPrivateFiles(CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "private_files"));
    std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues();
    return migimport::EachRecord(
        *m_pDump, migdump::kRecordPrivateFile, *this,
        [&](CMigRecordCursor& cursor, CApiError&) {
            MigPrivateFileRow row;
            ReadPrivateFileRecord(cursor, row);
            // Without installed queues the records are still read and then dropped, and the step
            // succeeds.
            if (cursor.Overrun() || !pQueues)
                return true;
            pQueues->AddLibraryCandidate(migimport::CandidateOf(row, m_nAccountId, m_nClientId));
            return true;
        },
        error);
}

bool CImportClient::ImportLibrary(CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "public_files"));
    // Held until the method returns, so the lock covers the whole reading and merging of the
    // library records.
    std::shared_ptr<CBackupSetLock> pLibraryLock;
    if (!migimport::TakeLibraryLock(*this, g_ResourceReader.getActivityName("MIGRATION_IMPORT"), pLibraryLock))
        return true;  // stopped while waiting
    migimport::LibraryTarget target;
    target.nAccountId = m_nAccountId;
    target.nClientId = m_nClientId;
    target.nGroup = m_nGroup;
    target.nLocationId = m_nLocationId;
    target.sLibraryFolder = m_sDirectory + "mig_lib/";
    // A borrowed pointer: m_pCopyBuffer has to stay allocated until EachRecord returns, and
    // nBuffer has to match its size.
    target.pBuffer = m_pCopyBuffer.get();
    target.nBuffer = kCopyBuffer;
    return migimport::EachRecord(
        *m_pDump, migdump::kRecordLibraryFile, *this,
        [&](CMigRecordCursor& cursor, CApiError&) {
            MigLibraryFileRow row;
            ReadLibraryFileRecord(cursor, row);
            if (cursor.Overrun())
                return true;
            // Errors of a single file reach AddError through the callback. The lambda returns true
            // regardless, so such an error does not end the merge.
            migimport::MergeLibraryRecord(row, target, m_Library, [this](const CApiError& e) { AddError(e); });
            return true;
        },
        error);
}

bool CImportClient::ImportLdap(CApiError& error)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_IMPORTING_TABLE", "ldap_qvbox"));
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (!pDatabase)
        return false;
    return migimport::EachRecord(
        *m_pDump, migdump::kRecordLdapClient, *this,
        [&](CMigRecordCursor& cursor, CApiError&) {
            MigLdapClientRow row;
            ReadLdapClientRecord(cursor, row);
            if (cursor.Overrun())
                return true;
            ApiPreparedStatement insert;
            insert.m_sSQL = "INSERT INTO ldap_qvbox (box_id, domain, username, flag, last_update)  VALUES(:BoxID, "
                            ":Domain, :UserName, :Flag, :LastUpdate ) ";
            insert.SetLong(":BoxID", m_nClientId);
            insert.SetString(":Domain", row.m_sDomain);
            insert.SetString(":UserName", row.m_sUserName);
            insert.SetLong(":Flag", row.m_nFlag);
            insert.SetLong(":LastUpdate", row.m_nLastUpdate);
            CApiError insertError;
            // The failure stays in insertError and is logged here; the caller's error is left
            // untouched and the next account is tried.
            if (!sysdb::Execute(*pDatabase, insert, insertError))
                AddError(insertError);
            return true;
        },
        error);
}
