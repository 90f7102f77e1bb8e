// The archive storage lines of a client invoice for a size in MB: the tier
// reached, the extra units above it, the cap at the next tier's base, the
// first tier's base for a size below it, and the proration line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvsystem/billing/invoicezek.h"

namespace {

using billing::ZekLine;
using billing::ZekTier;

const char kFlat[] = "* <Arch> Zek billing option";
const char kUpTo1GB[] = "* <Arch> Zek billing option, Up To 1 GB";
const char kUpTo10GB[] = "* <Arch> Zek billing option, Up To 10 GB";

std::string Show(const std::vector<ZekLine>& lines)
{
    std::string s;
    for (const ZekLine& line : lines)
        s += std::to_string(line.nService) + "/" + std::to_string(line.nType) + " " + line.sName + " x" +
             std::to_string(line.dQuantity) + " @" + std::to_string(line.dPrice) + "\n";
    return s;
}

}  // namespace

TEST(ZekStorageLines, TierExtrasCapFirstTierAndFlatScale)
{
    // Per GB above the tier: 1 GB at 10 plus 1 per GB, 10 GB at 50.
    const std::vector<ZekTier> perGB{{1024, 10, 1, 1}, {10240, 50, 2, 1}};
    const std::vector<ZekTier> perGBDear{{1024, 10, 10, 1}, {10240, 50, 2, 1}};
    const std::vector<ZekTier> perMB{{100, 1, 0.01, 0}};
    const std::vector<ZekTier> flat{{0, 5, 0, 0}};
    const struct {
        const char* pszCase;
        std::vector<ZekTier> tiers;
        int64_t nSizeMb;
        std::vector<ZekLine> expected;
    } cases[] = {
        {"3000 MB: the first tier and one whole extra GB", perGB, 3000,
         {{4, 0, kUpTo1GB, -1, -10}, {5, 0, "* Zek Extra GB", 1, 1}}},
        {"500 MB, below every tier: the first tier's base", perGB, 500, {{4, 0, kUpTo1GB, -1, -10}}},
        {"9000 MB at 10 per GB: 80 is capped at the next tier's 50", perGBDear, 9000, {{4, 0, kUpTo10GB, -1, -50}}},
        {"exactly a tier's size: its base, no extra", perGB, 1024, {{4, 0, kUpTo1GB, -1, -10}}},
        {"above every tier: the last tier plus extras, no cap", perGB, 20000,
         {{4, 0, kUpTo10GB, -1, -50}, {5, 0, "* Zek Extra GB", 9, 2}}},
        {"extra priced per MB", perMB, 150,
         {{4, 0, "* <Arch> Zek billing option, Up To 100 MB", -1, -1}, {5, 0, "* Zek Extra MB", 50, 0.01}}},
        {"a flat scale's single tier of 0 MB", flat, 1, {{4, 0, kFlat, -1, -5}}},
        {"no tiers: nothing to bill", {}, 3000, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(c.expected), Show(billing::ZekStorageLines("Arch", c.nSizeMb, c.tiers, 1.0, "")))
            << c.pszCase;
}

TEST(ZekStorageLines, APartialPeriodCreditsTheUnusedShareOfTheBilledAmount)
{
    const std::vector<ZekTier> tiers{{1024, 10, 1, 1}, {10240, 50, 2, 1}};
    // Billed 11 (tier and extra) for half a period: a credit line priced
    // 5.5, which the line writer stores as amount -5.50.
    const std::vector<ZekLine> half = billing::ZekStorageLines("Arch", 3000, tiers, 0.5, "50.00");
    ASSERT_EQ(3u, half.size());
    EXPECT_EQ(Show({{6, 1, "* 50.00% adjustment for the Zek storage period", -1, 5.5}}), Show({half[2]}));
    // The capped amount is what is prorated.
    const std::vector<ZekLine> capped =
        billing::ZekStorageLines("Arch", 9000, {{1024, 10, 10, 1}, {10240, 50, 2, 1}}, 0.25, "75.00");
    ASSERT_EQ(2u, capped.size());
    EXPECT_DOUBLE_EQ(37.5, capped[1].dPrice);
}
