// The item list: records made, copied, moved and unmade through their layout,
// for records with texts (not plain bytes) and without.
#include <gtest/gtest.h>

#include <string>

#include "ombrixapi/apirecordlist.h"

namespace {

struct TextItem {
    int32_t m_nNumber = 7;
    std::string m_sText;
    char m_szName[12] = {};
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(TextItem, QV_INT32(m_nNumber), QV_WSTRING(m_sText), QV_WCHAR(m_szName));

struct PlainItem {
    int64_t m_nValue = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(PlainItem, QV_INT32(m_nValue));

TextItem MakeText(int n) {
    TextItem item;
    item.m_nNumber = n;
    // Long enough to live outside the string object.
    item.m_sText = "text number " + std::to_string(n) + " with some length to it";
    snprintf(item.m_szName, sizeof item.m_szName, "n%d", n);
    return item;
}

void ExpectTexts(const ApiItems<TextItem>& items, const std::vector<int>& numbers) {
    ASSERT_EQ(items.size(), numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(apirecord::Equal(items[i], MakeText(numbers[i])));
    }
}

}  // namespace

TEST(ApiRecordList, LayoutsKnowWhichRecordsArePlainBytes) {
    EXPECT_FALSE(TextItem::Layout().bTrivial);
    EXPECT_TRUE(PlainItem::Layout().bTrivial);
}

TEST(ApiRecordList, RecordsWithTextsSurviveGrowthEraseAndCopies) {
    ApiItems<TextItem> items;
    std::vector<int> numbers;
    for (int i = 0; i < 100; ++i) {  // several reallocations
        items.push_back(MakeText(i));
        numbers.push_back(i);
    }
    ExpectTexts(items, numbers);

    // A copy of one of the list's own records while the block moves.
    while (items.size() < items.capacity()) {
        items.push_back(MakeText(static_cast<int>(items.size())));
        numbers.push_back(numbers.size());
    }
    items.push_back(items[3]);
    numbers.push_back(3);
    ExpectTexts(items, numbers);

    items.erase(items.begin() + 10, items.begin() + 20);
    numbers.erase(numbers.begin() + 10, numbers.begin() + 20);
    ExpectTexts(items, numbers);
    items.pop_back();
    numbers.pop_back();

    ApiItems<TextItem> copy = items;
    ExpectTexts(copy, numbers);
    copy[0].m_sText = "changed";
    EXPECT_EQ(items[0].m_sText, MakeText(0).m_sText);

    ApiItems<TextItem> moved = std::move(copy);
    EXPECT_EQ(moved.size(), numbers.size());
    EXPECT_EQ(moved[0].m_sText, "changed");

    items.resize(3);
    ExpectTexts(items, {0, 1, 2});
    items.resize(5);
    EXPECT_EQ(items[4].m_nNumber, 7);  // default values
    EXPECT_TRUE(items[4].m_sText.empty());
    items.clear();
    EXPECT_TRUE(items.empty());
}

TEST(ApiRecordList, StagedRecordJoinsOnlyWhenCommitted) {
    for (bool bPlain : {false, true}) {
        SCOPED_TRACE(bPlain ? "plain" : "texts");
        ApiRecordList list(bPlain ? PlainItem::Layout() : TextItem::Layout());
        list.AppendDefault();
        void* pStaged = list.Stage();
        EXPECT_EQ(list.Stage(), pStaged);  // the same record until committed
        EXPECT_EQ(list.size(), 1u);
        EXPECT_TRUE(list.HasStaged());

        // Copies carry the staged record along; it grows with the list.
        const ApiRecordList copy(list);
        EXPECT_EQ(copy.size(), 1u);
        EXPECT_TRUE(copy.HasStaged());
        list.reserve(64);
        list.Commit();
        EXPECT_EQ(list.size(), 2u);
        EXPECT_FALSE(list.HasStaged());

        // clear() drops a staged record with the others.
        list.Stage();
        list.clear();
        EXPECT_EQ(list.size(), 0u);
        EXPECT_FALSE(list.HasStaged());
    }
    ApiItems<TextItem> items;
    auto* pStaged = static_cast<TextItem*>(items.Stage());
    pStaged->m_sText = "a text long enough to be allocated on its own";
    for (int i = 0; i < 40; ++i) items.push_back(MakeText(i));  // drops the staged record
    EXPECT_FALSE(items.HasStaged());
    EXPECT_EQ(items.size(), 40u);
}
