// The cluster protocol's table: one consistent row per message, and the
// body parts each operation carries.
#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "cluster/nodemessages.h"
#include "common/recordcheck.h"

TEST(NodeMessages, TheTableHasOneConsistentRowPerMessageAndOnlyTheKnownOperations)
{
    recordcheck::CheckMessageTable(NodeMessages());
    constexpr int kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
    for (int nOperation = 0; nOperation <= 5; ++nOperation)
        EXPECT_EQ(NodeMessages().GetOperationFlags(nullptr, 608, 6, nOperation), kHeaders) << nOperation;
    EXPECT_EQ(NodeMessages().GetOperationFlags(nullptr, 608, 6, 6), -1);
    EXPECT_EQ(NodeMessages().GetOperationFlags(nullptr, 608, 5, 0), -1) << "another version";
    EXPECT_EQ(NodeMessages().GetOperationFlags(nullptr, 4640, 2, 2),
              kHeaders | API_FLAG_REQ_LIST | API_FLAG_RESP_LIST);
    EXPECT_EQ(NodeMessages().GetOperationFlags(nullptr, 4640, 2, 0), -1) << "operators subscribe elsewhere";
    EXPECT_EQ(NodeMessages().GetOperationFlags(nullptr, 4326, 1, 0), API_FLAG_REQ_LIST | API_FLAG_RESP_LIST)
        << "items only, no headers";
    EXPECT_EQ(NodeMessages().GetOperationFlags(nullptr, 4326, 1, 1), -1);
}
