// Storage quotas of clients and customers.  Each may have a quota with three
// warning levels and a stop level (rows of qvbox_quota by box_id and of
// customer_quota by account_id); a check measures the current size against
// it, refuses at the stop level and sends a notice when a new warning level
// is reached or, at the stop level, once a day.  The client handlers check
// both before a backup starts and refuse the start when a check fails; the
// backup session and the daily administration check for the notices only.
//
// CQuotaChecker holds no state of its own: the last notice's level and time
// are in the quota row.  Sizes come from the director it is given (on a leaf
// the director node's, cluster-wide).  Any thread, no lock of its own; two
// checks of one client at one moment may both send the same notice.
#pragma once

#include <cstdint>
#include <vector>

class CApiError;
class CQvDirector;

// Levels of a check: 0 below every active warning level, 1 to 3 the warning
// levels, the stop.
constexpr int32_t kQuotaStopLevel = 4;

// The bits of the quota rows' flag, for a client's row and a customer's.
struct QuotaFlagBits {
    int64_t nActive;
    int64_t nWarning1;
    int64_t nWarning2;
    int64_t nWarning3;
    int64_t nMailLocation;
};
constexpr QuotaFlagBits kClientQuotaBits{0x100, 0x200, 0x400, 0x800, 0x80};
constexpr QuotaFlagBits kCustomerQuotaBits{0x1, 0x8, 0x10, 0x20, 0x4};

// The columns of one quota row (all 0 for a missing row: quota inactive).
struct QuotaRow {
    int64_t nFlag = 0;
    int64_t nQuota = 0;            // in units
    int64_t nUnit = 0;             // 1 MB, any other value GB
    int64_t nMethod = 0;           // the size measured: 0 protected, 1 stored, 2 native, else none
    int64_t nStopLevel = 0;        // percent above 100
    int64_t nWarningLevel[3] = {}; // percent of the quota
    int64_t nLastWarningLevel = 0;
    int64_t nLastWarningTime = 0;  // seconds since 1970
};

// What a check found: the level, the threshold it passed (percent), the
// quota used (0 counts as 1), the size in units times 100 and the percent.
struct QuotaLevel {
    int32_t nLevel = 0;
    int64_t nThreshold = 0;
    int64_t nQuota = 1;
    int64_t nScaled = 0;
    int64_t nPercent = 0;
};

// The level of a size under a quota row (no database, no notice): scaled =
// ((size >> 10 for MB, >> 20 for GB) x 100) >> 10, percent = scaled / quota;
// the stop at stop level + 100, then the active warning levels from 3 down.
QuotaLevel EvaluateQuota(const QuotaRow& row, const QuotaFlagBits& bits, int64_t nSize);
// Whether a check at that level sends a notice at nNow: a level above the
// last one sent, or the stop again once 86400 seconds have passed.
bool IsQuotaNoticeDue(const QuotaRow& row, int32_t nLevel, int64_t nNow);

class CQuotaChecker {
public:
    // Sizes from the given director (GetQvDirector() by default).
    CQuotaChecker();
    explicit CQuotaChecker(CQvDirector& sizes);

    // False when the client has reached its stop level
    // ("RODOZIRIZ_QVCLIENT_STORAGE_QUOTA_ERR") or its quota row cannot be
    // read (the database's error); a missing row or an inactive quota
    // passes.  Sends the notice when due and records its level and time.
    bool CheckClientQuota(int64_t nAccountId, int64_t nClientId, CApiError& error);
    // The same for the customer over the sum of its clients' sizes
    // ("RODOZIRIZ_CUSTOMER_STORAGE_QUOTA_ERR"); also false with the
    // database's error when the customer's clients cannot be read.
    bool CheckCustomerQuota(int64_t nAccountId, CApiError& error);

    // The client's size of the type (0 protected, 1 stored, 2 native) in
    // bytes; 0 for any other type.
    int64_t GetClientSizeByType(int64_t nClientId, int32_t nType);
    // The sum over the clients; 0 for none or another type.
    int64_t GetClientsSizeByType(const std::vector<int64_t>& clients, int32_t nType);

private:
    // Notices (quotawarning.cpp): the names of the notice, its texts, the
    // notifier, then the last notice's level and time in the row.  A failed
    // look-up of the names is written to the event log and nothing is sent
    // or recorded; nothing here changes the check's result.
    void SendClientQuotaWarning(int64_t nAccountId, int64_t nClientId, const QuotaRow& row,
                                const QuotaLevel& level);
    void SendCustomerQuotaWarning(int64_t nAccountId, const QuotaRow& row, const QuotaLevel& level);
    // The level of the notice just sent and the current time into the
    // client's qvbox_quota row / the account's customer_quota row; a
    // failure goes to the event log.
    void SetClientLastWarning(int64_t nClientId, int32_t nLevel);
    void SetCustomerLastWarning(int64_t nAccountId, int32_t nLevel);

    CQvDirector& m_Sizes;
};
