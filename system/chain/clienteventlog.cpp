/*
 * Turns the binary event blocks of a client into rows of clients_event_log. StoreClientEventBlocks
 * walks the blocks; for each one ParseClientEventBlock cuts the bytes into records through a
 * bounds-checked cursor, and the records are then inserted. Parsing touches no database, so a
 * block that breaks off still delivers its leading records. A bad announced length ends the whole
 * walk, while a cut record or a database failure costs only the rest of its own block.
 */
#include "system/chain/clienteventlog.h"

#include <algorithm>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "util/unicodeconv.h"

namespace {

// A little-endian cursor over one block.
class CBlockCursor {
public:
    CBlockCursor(const unsigned char* pData, int32_t nLength) : m_pData(pData), m_nLength(nLength) {}

    // Reads nBytes, at most the 4 that fit nValue. When fewer are left it answers false and leaves
    // both the offset and nValue as they were.
    bool Take(int32_t nBytes, uint32_t& nValue)
    {
        if (nBytes > m_nLength - m_nOffset)
            return false;
        nValue = 0;
        // Runs from the last byte down so that the first ends up lowest: the bytes 34 12 give
        // 0x12, then 0x1234.
        for (int32_t i = nBytes - 1; i >= 0; --i)
            nValue = (nValue << 8) | m_pData[m_nOffset + i];
        m_nOffset += nBytes;
        return true;
    }
    bool TakeSigned16(int32_t& nValue)
    {
        uint32_t nRaw = 0;
        if (!Take(2, nRaw))
            return false;
        // Narrowed to 16 bits before widening so that the sign survives: the bytes FF FF are read
        // as 65535 and become -1.
        nValue = static_cast<int16_t>(static_cast<uint16_t>(nRaw));
        return true;
    }
    // A counted UTF-16LE text: at most kClientEventTextMax bytes converted.
    bool TakeText(std::string& sOut)
    {
        int32_t nBytes = 0;
        if (!TakeSigned16(nBytes) || nBytes < 0 || nBytes > m_nLength - m_nOffset)
            return false;
        const char* pUnits = reinterpret_cast<const char*>(m_pData + m_nOffset);
        // Halving turns bytes into UTF-16 units and drops an odd last byte: 7 bytes give 3 units.
        int32_t nUnits = std::min(nBytes, kClientEventTextMax) / 2;
        // A text shortened to the limit keeps no half of a surrogate pair.
        if (nBytes > kClientEventTextMax)
            nUnits = units_before_cut(pUnits, nUnits, true);
        unicode2str(pUnits, sOut, nUnits, true);
        // Advances by the announced length, not the converted one: of a text of 2400 bytes at most
        // 1000 units are converted, yet the next field starts 2400 bytes on.
        m_nOffset += nBytes;
        return true;
    }

private:
    const unsigned char* m_pData;
    int32_t m_nLength;
    int32_t m_nOffset = 0;
};

constexpr int32_t kEventBlockErrorType = 0x301;

// Inserts the records in order; false with the database error at the first
// that fails.
bool InsertClientEvents(ApiDatabase& database, const std::vector<ClientEventRecord>& records,
                        const std::string& sUser, CApiError& error)
{
    for (const ClientEventRecord& record : records) {
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO clients_event_log(type, ev_time, category, error, ev_text, userid, ex_long, "
                        "client_ex_long, ex_text) VALUES(:Type, :Time, :Category, :Error, :Text, :User, :ActID, "
                        ":ClientActID, :ExText)";
        insert.SetLong(":Type", record.m_nType);
        insert.SetLong(":Time", record.m_nTime);
        insert.SetLong(":Category", record.m_nCategory);
        insert.SetLong(":Error", record.m_nError);
        insert.SetText(":Text", record.m_sText);
        insert.SetText(":User", sUser);
        insert.SetLong(":ActID", record.m_nExLong);
        insert.SetLong(":ClientActID", record.m_nClientActivityId);
        insert.SetText(":ExText", record.m_sExText);
        if (!sysdb::Execute(database, insert, error))
            return false;
    }
    return true;
}

} // namespace

bool ParseClientEventBlock(const unsigned char* pData, int32_t nLength, std::vector<ClientEventRecord>& out)
{
    // A block's length is the one its sender announced (CompleteList): one
    // beyond the kept bytes is refused before anything is read.
    if (nLength < 2 || nLength > kClientEventBlockMax)
        return false;
    CBlockCursor cursor(pData, nLength);
    int32_t nCount = 0;
    if (!cursor.TakeSigned16(nCount))
        return false;
    // The count needs no upper check: a record takes at least 24 bytes (both texts empty), so the
    // largest block holds 1366, and a higher count ends in a failed read. Bytes after the last
    // counted record are ignored.
    for (int32_t i = 0; i < nCount; ++i) {
        ClientEventRecord record;
        uint32_t nTime = 0, nError = 0, nClientId = 0, nExLong = 0;
        // The operands are evaluated left to right and stop at the first failure, so their order
        // is the field order of the block and must not change.
        if (!cursor.Take(4, nTime) || !cursor.TakeSigned16(record.m_nType) ||
            !cursor.TakeSigned16(record.m_nCategory) || !cursor.Take(4, nError) || !cursor.Take(4, nClientId) ||
            !cursor.TakeText(record.m_sExText) || !cursor.TakeText(record.m_sText) || !cursor.Take(4, nExLong))
            return false;
        record.m_nTime = static_cast<int32_t>(nTime);
        // The step through int32_t restores the sign before the value goes into the 64-bit field:
        // FFFFFFFF is kept as -1, not as 4294967295.
        record.m_nError = static_cast<int32_t>(nError);
        record.m_nClientActivityId = static_cast<int32_t>(nClientId);
        record.m_nExLong = static_cast<int32_t>(nExLong);
        out.push_back(std::move(record));
    }
    return true;
}

void StoreClientEventBlocks(const ApiItems<CompleteList>& blocks, const std::string& sUser, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = nullptr;
    for (const CompleteList& block : blocks) {
        // The announced length: a block sent longer than the limit is refused
        // whole, never read cut.
        if (block.m_nDataLength > kClientEventBlockMax || block.m_nDataLength < 2) {
            SetKeyError(error, kEventBlockErrorType, "QVERR_INVALID_DATA_LEN");
            return;
        }
        std::vector<ClientEventRecord> records;
        const bool bWhole =
            ParseClientEventBlock(reinterpret_cast<const unsigned char*>(block.m_Data), block.m_nDataLength, records);
        if (!records.empty()) {
            // Fetched at the first block that has records and reused for later ones; after a
            // failure the next such block tries again.
            if (pDatabase == nullptr)
                pDatabase = sysdb::Connection(user.Get(), error);
            // The continue passes over the length error below, so after a database failure that
            // error stands even if the block was also cut short.
            if (pDatabase == nullptr || !InsertClientEvents(*pDatabase, records, sUser, error))
                continue;
        }
        if (!bWhole)
            SetKeyError(error, kEventBlockErrorType, "QVERR_INVALID_DATA_LEN");
    }
}
