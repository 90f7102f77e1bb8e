// Test support for the two SHA code paths: a test written with TEST_P on a
// fixture derived from CShaPathTest runs once on the portable code and once
// on the processor's SHA instructions (skipped where it has none).
//
//   class ShaPath : public CShaPathTest {};
//   QV_SHA_PATHS(ShaPath);
//   TEST_P(ShaPath, Works) { ... }
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qvcipher/sha_accel.h"

class CShaPathTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        m_bSaved = sha_hw_enabled();
        if (GetParam() && !sha_hw_supported())
            GTEST_SKIP() << "the processor has no SHA instructions";
        sha_hw_enable(GetParam());
        ASSERT_EQ(sha_hw_enabled(), GetParam());
    }
    void TearDown() override { sha_hw_enable(m_bSaved); }

private:
    bool m_bSaved = false;
};

// The two instantiations, named "Portable" and "Hardware".
#define QV_SHA_PATHS(Fixture)                                                       \
    INSTANTIATE_TEST_SUITE_P(Paths, Fixture, ::testing::Values(false, true),       \
                             [](const ::testing::TestParamInfo<bool>& info) {      \
                                 return std::string(info.param ? "Hardware" : "Portable"); \
                             })
