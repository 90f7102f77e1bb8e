// The archive storage charges of a client invoice: the client's archive
// billing scale, the archived size of a storage-history recording, the
// scale's price tier and the proration of a partial period.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ApiDatabase;
class CApiError;

namespace billing {

// One price tier of an archive billing scale (zek_billing_option).
struct ZekTier {
    int64_t nMaxAmount = 0;  // MB the base price covers
    double dBase = 0;
    double dExtra = 0;
    int64_t nExtraUnit = 0;  // 0 per MB, else per GB of 1024 MB
};

// One invoice line as the line writer takes it.
struct ZekLine {
    int nService = 0;
    int nType = 0;
    std::string sName;
    double dQuantity = 0;
    double dPrice = 0;
    bool operator==(const ZekLine&) const = default;
};

// The lines billing nSizeMb (whole MB, at least 1) on the tiers (in
// max_amount order) of the scale named sScale, with the adjustment line of
// a period ratio other than 1.0 (sAdjust: its percentage text).  A size
// below the first tier pays that tier's base; a charge above the next
// tier's base is capped at it; above every tier the last one with extras.
std::vector<ZekLine> ZekStorageLines(const std::string& sScale, int64_t nSizeMb, const std::vector<ZekTier>& tiers,
                                     double dRatio, const std::string& sAdjust);

// Writes one line of the invoice; false with the error when it failed.
using ZekLineWriter = std::function<bool(const ZekLine&, CApiError&)>;

// Adds the archive storage charges of the client to the invoice, on the
// caller's connection: records scale and archived size (whole MB of the
// storage-history recording at tRecord, 1 for a flat scale; for a tRecord
// after tNow without a recording the client's sizes of now) on the header,
// then the lines of ZekStorageLines through writeLine.  Nothing for a
// client of type 1, without an archive scale or with a scale that has no
// row.  False when the client's read or the header update fails (database
// error, type 0x304) or when writeLine fails (its error); a failed read of
// the size or the tiers reads as none.
bool AddZekStorageLines(ApiDatabase& database, const std::string& sClient, int64_t tRecord, int64_t tNow,
                        int64_t nInvoice, const std::string& sAdjust, double dRatio, const ZekLineWriter& writeLine,
                        CApiError& error);

}  // namespace billing
