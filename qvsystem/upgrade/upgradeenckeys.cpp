// Runtime upgrade step 4: the clients' key columns move to the current
// stored-secret form.
#include <memory>
#include <string>
#include <vector>

#include "api/encryptedvalue.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/upgrade/runtimeupgrade.h"
#include "qvsystem/upgrade/upgradedb.h"

namespace {

const char kKeysRead[] = "Runtime DB upgrade 4 to 5 (1)";
const char kKeysAccountIn[] = "Runtime DB upgrade 4 to 5 (2)";
const char kKeysAccountOut[] = "Runtime DB upgrade 4 to 5 (3)";
const char kKeysClientIn[] = "Runtime DB upgrade 4 to 5 (4)";
const char kKeysClientOut[] = "Runtime DB upgrade 4 to 5 (5)";
const char kKeysUpdate[] = "Runtime DB upgrade 4 to 5 (6)";

// A key is converted when its type is above 0 and it holds a text; a
// missing key (NULL) has nothing to convert and stays NULL.
struct UpgradeKeyRow {
    long m_nBoxId = 0;
    int m_nAccountType = 0;
    bool m_bAccountKey = false;
    std::string m_sAccountKey;
    int m_nClientType = 0;
    bool m_bClientKey = false;
    std::string m_sClientKey;
};

// The key's text in the current form.  The whole column text goes to the
// coder: a stored secret cut short could never be read again.  False (the
// error logged under the matching step text; never the key) on failure.
bool RecodeKey(CEncryptedValue& coder, std::string& sKey, const char* pszInStep, const char* pszOutStep)
{
    CApiError error;
    if (!coder.SetValueData(reinterpret_cast<const unsigned char*>(sKey.data()), sKey.size(), true, error)) {
        upgradedb::LogError(error, pszInStep);
        return false;
    }
    std::string sStored;
    if (!coder.GetPlainValue(sStored, true, error)) {
        upgradedb::LogError(error, pszOutStep);
        return false;
    }
    sKey.swap(sStored);
    return true;
}

void BindUpgradeKey(ApiPreparedStatement& statement, const char* pszName, int nType, bool bKey,
                    const std::string& sKey)
{
    if (nType > 0 && bKey)
        statement.SetString(pszName, sKey);
    else
        statement.SetNull(pszName);
}

} // namespace

bool UpgradeEncryptionKeys()
{
    CApiError error;
    ApiDatabase* pDatabase = upgradedb::Connection(error);
    if (pDatabase == nullptr) {
        upgradedb::LogError(error, kKeysRead);
        return false;
    }
    std::vector<UpgradeKeyRow> rows;
    {
        std::unique_ptr<ApiResultSet> result(pDatabase->ExecuteQuery(
            "SELECT box_id, acc_enc_type, acc_key, box_enc_type, box_key FROM qvbox_enckey"));
        if (!result) {
            upgradedb::SetDatabaseError(error, *pDatabase);
            upgradedb::LogError(error, kKeysRead);
            return false;
        }
        while (result->Next() == 0) {
            UpgradeKeyRow row;
            result->getLong(0, row.m_nBoxId);
            result->getInt(1, row.m_nAccountType);
            row.m_bAccountKey = !result->isNULL(2);
            result->getText(2, row.m_sAccountKey);
            result->getInt(3, row.m_nClientType);
            row.m_bClientKey = !result->isNULL(4);
            result->getText(4, row.m_sClientKey);
            rows.push_back(std::move(row));
        }
    }

    CEncryptedValue coder(CEncryptedValue::TYPE_AES256);
    for (UpgradeKeyRow& row : rows) {
        if (row.m_nAccountType > 0 && row.m_bAccountKey &&
            !RecodeKey(coder, row.m_sAccountKey, kKeysAccountIn, kKeysAccountOut))
            return false;
        if (row.m_nClientType > 0 && row.m_bClientKey &&
            !RecodeKey(coder, row.m_sClientKey, kKeysClientIn, kKeysClientOut))
            return false;
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE qvbox_enckey SET acc_key = :AccKey, box_key = :BoxKey WHERE box_id = :BoxID";
        BindUpgradeKey(update, ":AccKey", row.m_nAccountType, row.m_bAccountKey, row.m_sAccountKey);
        BindUpgradeKey(update, ":BoxKey", row.m_nClientType, row.m_bClientKey, row.m_sClientKey);
        update.SetLong(":BoxID", row.m_nBoxId);
        if (!sysdb::Execute(*pDatabase, update, error)) {
            upgradedb::LogError(error, kKeysUpdate);
            return false;
        }
    }
    return true;
}
