// The local director's operations that read the system database: the
// enabled-tools mask of clients_tools (stored through the byte scrambler);
// the size store: test_backupsize_pg.cpp, the retirement work list:
// test_retirestoragetable_pg.cpp.  Each test
// makes its own temporary tables on the one connection of its manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/pgtestfixture.h"
#include "ombrixapi/apidatabase.h"
#include "qvsystem/director/director.h"
#include "util/bytescrambler.h"

namespace {

class DirectorDatabase : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("clients_tools");
    }

    // Stores the mask for the client as the server does: four bytes little
    // endian and two more, scrambled.
    void StoreTools(int64_t nBoxId, uint32_t nMask)
    {
        unsigned char bytes[6] = {static_cast<unsigned char>(nMask), static_cast<unsigned char>(nMask >> 8),
                                  static_cast<unsigned char>(nMask >> 16), static_cast<unsigned char>(nMask >> 24),
                                  0x5a, 0xa5};
        ScrambleBuffer(bytes, sizeof bytes);
        std::string sHex;
        char sz[3];
        for (unsigned char b : bytes) {
            snprintf(sz, sizeof sz, "%02x", b);
            sHex += sz;
        }
        Exec("INSERT INTO clients_tools (box_id, tools) VALUES (" + std::to_string(nBoxId) + ", decode('" + sHex +
             "', 'hex'))");
    }

    CLocalQvDirector m_Director;
};

TEST_F(DirectorDatabase, ClientToolBitsFromTheScrambledMask)
{
    StoreTools(7, 0x80000005U);   // bits 0, 2 and 31
    StoreTools(8, 0x00010000U);   // bit 16 only
    struct Case {
        int64_t nBoxId;
        int32_t nBit;
        bool bEnabled;
    };
    const Case cases[] = {
        {7, 0, true},   {7, 1, false},  {7, 2, true},   {7, 31, true},  {7, 30, false}, {7, 32, false},
        {8, 16, true},  {8, 0, false},  {8, 15, false}, {8, 17, false}, {9, 0, false},  {9, 16, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_Director.IsClientToolEnabled(c.nBoxId, c.nBit), c.bEnabled) << c.nBoxId << " bit " << c.nBit;
}

} // namespace
