// Account-number templates: the first number, every step of a walk up to
// its limit, the refusals, and the names a customer's template is built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/apierror.h"
#include "qvsystem/operator/customers/accounttemplate.h"

namespace {

// Both refusals carry error type 769, so the tests tell them apart by these texts, compared in
// full.
const char kBadCharacters[] = "The account number provided contains characters that are not allowed!";
const char kLimitReached[] = "Limit reached! You cannot create any more accounts with this Account Number Template!";

// Every number of the template in walk order, up to the first failure,
// whose error is left in error.
std::vector<std::string> Walk(const std::string& sTemplate, CApiError& error)
{
    // Stays empty when the template itself is refused, since no first number exists then.
    std::vector<std::string> numbers;
    std::string sNumber;
    if (!FirstTemplateAccountNumber(sTemplate, sNumber, error))
        return numbers;
    // Each number is stored before the next step is tried, so the last one before the limit is
    // kept. The cap of 100000 ends a walk that would never report its limit; error then holds no
    // refusal from the last step.
    do
        numbers.push_back(sNumber);
    while (NextTemplateAccountNumber(sTemplate, sNumber, error) && numbers.size() < 100000);
    return numbers;
}

} // namespace

// '#' and '?' begin at 0, except in the last place, where they begin at 1, and '@' begins at A. So
// "?@?" gives 0A1, while "AB#@" ends in a letter and keeps its 0. A template without placeholders
// is its own first number.
TEST(AccountTemplate, FirstNumbersAndBadCharacters)
{
    struct Case {
        const char* pszTemplate;
        const char* pszFirst;  // null: refused
    } cases[] = {
        {"AB###", "AB001"}, {"AB@#", "ABA1"}, {"AB#@", "AB0A"},  {"A?", "A1"}, {"?@?", "0A1"},
        {"ACME7", "ACME7"}, {"ab#", nullptr}, {"A-#", nullptr}, {"A #", nullptr}, {"#_", nullptr},
    };
    for (const Case& c : cases) {
        CApiError error;
        // A marker value, to show that a refused template leaves the caller's string untouched.
        std::string sNumber = "unchanged";
        const bool bDone = FirstTemplateAccountNumber(c.pszTemplate, sNumber, error);
        if (c.pszFirst != nullptr) {
            EXPECT_TRUE(bDone) << c.pszTemplate;
            EXPECT_EQ(sNumber, c.pszFirst) << c.pszTemplate;
        } else {
            EXPECT_FALSE(bDone) << c.pszTemplate;
            EXPECT_EQ(sNumber, "unchanged") << c.pszTemplate;
            EXPECT_EQ(error.m_nType, 769) << c.pszTemplate;
            EXPECT_EQ(error.m_sText, kBadCharacters) << c.pszTemplate;
        }
    }
}

// The last place runs fastest and carries to the left, passing over fixed characters: 0X9 is
// followed by 1X0. "AB@#" has 259 numbers and not 260 because the walk begins at ABA1, leaving out
// ABA0.
TEST(AccountTemplate, WalksRunThroughEveryNumberOnceAndStopAtTheLimit)
{
    struct Case {
        const char* pszTemplate;
        size_t nCount;
        std::vector<std::pair<size_t, const char*>> at;  // (index, number)
    } cases[] = {
        // 1 to 99.
        {"AB##", 99, {{0, "AB01"}, {8, "AB09"}, {9, "AB10"}, {98, "AB99"}}},
        // 001 to 999.
        {"AB###", 999, {{0, "AB001"}, {998, "AB999"}}},
        // 1 to 9, then A to Z.
        {"A?", 35, {{0, "A1"}, {8, "A9"}, {9, "AA"}, {34, "AZ"}}},
        // The digit runs under each letter; the first letter starts at A1.
        {"AB@#", 26 * 10 - 1, {{0, "ABA1"}, {8, "ABA9"}, {9, "ABB0"}, {258, "ABZ9"}}},
        // The letter runs under each digit.
        {"AB#@", 260, {{0, "AB0A"}, {25, "AB0Z"}, {26, "AB1A"}, {259, "AB9Z"}}},
        // A fixed character in the middle is kept.
        {"#X#", 99, {{0, "0X1"}, {9, "1X0"}, {98, "9X9"}}},
    };
    for (const Case& c : cases) {
        CApiError error;
        const std::vector<std::string> numbers = Walk(c.pszTemplate, error);
        // Has to be fatal, because the indexes below are read from the vector without a bounds
        // check.
        ASSERT_EQ(numbers.size(), c.nCount) << c.pszTemplate;
        for (const auto& at : c.at)
            EXPECT_EQ(numbers[at.first], at.second) << c.pszTemplate << " #" << at.first;
        // Sorting a copy brings equal numbers next to each other, so adjacent_find detects a
        // repeat anywhere in the walk.
        std::vector<std::string> sorted = numbers;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << c.pszTemplate;
        EXPECT_EQ(error.m_nType, 769) << c.pszTemplate;
        // Shows that the walk ended at the template's limit and not on a refused character.
        EXPECT_EQ(error.m_sText, kLimitReached) << c.pszTemplate;
    }
}

TEST(AccountTemplate, AStepOverABadCharacterIsRefused)
{
    CApiError error;
    // The 9 makes the digit roll over, so the step has to carry into the place of the lowercase
    // letter.
    std::string sNumber = "A9";
    EXPECT_FALSE(NextTemplateAccountNumber("a#", sNumber, error));
    EXPECT_EQ(error.m_sText, kBadCharacters);
}

TEST(AccountTemplate, TemplatesTheirLikePatternsAndTheNamesTheyAreBuiltFrom)
{
    EXPECT_TRUE(IsAccountNumberTemplate("AB#"));
    EXPECT_TRUE(IsAccountNumberTemplate("?"));
    EXPECT_TRUE(IsAccountNumberTemplate("X@Y"));
    EXPECT_FALSE(IsAccountNumberTemplate("AB001"));
    EXPECT_FALSE(IsAccountNumberTemplate(""));
    // Each placeholder becomes "_", which matches exactly one character in SQL LIKE; fixed
    // characters stay as they are.
    EXPECT_EQ(TemplateLikePattern("AB#?@1"), "AB___1");

    // Letters and digits are kept in upper case, up to five of them, and five '#' follow. Shorter
    // names are not padded, and a name with nothing usable becomes ACCNT. The "ü" is dropped, not
    // converted to a plain letter.
    const std::pair<const char*, const char*> names[] = {
        {"Acme Widgets Ltd", "ACMEW#####"}, {"!!! ... ???", "ACCNT#####"}, {"", "ACCNT#####"},
        {" Smith", "SMITH#####"},           {"a1 b2-c3 d4", "A1B2C#####"}, {"Abc", "ABC#####"},
        {"Müller AG", "MLLER#####"},
    };
    for (const auto& name : names)
        EXPECT_EQ(NameAccountTemplate(name.first), name.second) << name.first;

    // The result runs from the last space, that space included, or is the whole name when there is
    // none. The leading space does no harm, as NameAccountTemplate drops it in the " Smith" case
    // above.
    EXPECT_EQ(CompanyNameFromContact("John Smith"), " Smith");
    EXPECT_EQ(CompanyNameFromContact("Mary Ann Lee"), " Lee");
    EXPECT_EQ(CompanyNameFromContact("Cher"), "Cher");
    EXPECT_EQ(CompanyNameFromContact("Trailing "), " ");
}
