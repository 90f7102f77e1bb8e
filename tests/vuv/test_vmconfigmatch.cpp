// The machine configuration check before an incremental standby update:
// a table of configuration pairs with their ignore and allowed-type lists
// and the blocking change each must report (or none), and the parsing of
// configuration texts (line ends, escapes, repeated keys).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "util/charbuffer.h"
#include "vuv/vmconfigmatch.h"

namespace vmconfigmatch_test {

using TextList = CVMwareVADPRestore::TextList;

// Builds a list that is present; the cases pass nullptr where there is no list at all.
TextList List(std::vector<std::string> v)
{
    return std::make_shared<std::vector<std::string>>(std::move(v));
}

// The two-device machine the cases vary.
const std::string kBase =
    "config.hardware.device.4000.backing.fileName=[ds1] m/m.img\n"
    "config.hardware.device.4000.capacityInKB=1048576\n"
    "config.hardware.device.4000.type=VirtualDisk\n"
    "config.hardware.device.500.macAddress=00:50:56:aa:bb:cc\n"
    "config.hardware.device.500.type=VirtualE1000\n"
    "config.name=web1\n"
    "config.version=vmx-13\n";

// Changes the first occurrence only. A text that is not found is recorded as a failure, so a case
// cannot pass on an unchanged configuration by mistake.
std::string Replace(std::string s, const std::string& sFrom, const std::string& sTo)
{
    const size_t n = s.find(sFrom);
    EXPECT_NE(n, std::string::npos) << sFrom;
    if (n != std::string::npos)
        s.replace(n, sFrom.size(), sTo);
    return s;
}

// Takes a pair of texts through the whole check: both are parsed, paired key by key and searched
// for a blocking change. sNow is the left side and sNext the right. The result is null when
// nothing blocks the update; the key and values handed back are dropped here.
std::shared_ptr<std::string> Check(const std::string& sNow, const std::string& sNext, TextList pIgnore,
                                   TextList pAllowed)
{
    CVMwareVADPRestore check(pIgnore, pAllowed);
    CMatchMap match(check.ParseConfig(sNow), check.ParseConfig(sNext));
    // Fills m_Matched, so it has to run before the search reads it.
    match.Match();
    std::string sKey, sLeft, sRight;
    return check.FindBlockingChange(match.m_Matched, sKey, sLeft, sRight);
}

TEST(VMConfigMatch, BlockingChangesOfConfigurationPairs)
{
    struct SCase {
        std::string what;
        std::string now;
        std::string next;
        TextList ignore;
        TextList allowed;
        const char* result;  // null: the update may go ahead
    };
    // Only the capacity line differs; the type line stays the same. The cases still expect the
    // type key in the result, because a changed device is reported by its type and not by the
    // setting that changed.
    const std::string kDiskGrown =
        Replace(kBase, "capacityInKB=1048576", "capacityInKB=2097152");
    // Ignore entries are patterns that must match the whole key: "config" does not cover
    // config.uuid, while "config\\.uu.*" does. An invalid entry such as "([" is skipped and the
    // next one still applies. Device keys are outside the ignore list, and a device key present on
    // one side only blocks even when ".*" is allowed. A changed value passes if the device's type
    // is allowed, before and after; otherwise the result names the type in lower case, as in
    // "Device = virtualdisk".
    const std::vector<SCase> cases = {
        {"identical", kBase, kBase, nullptr, nullptr, nullptr},
        {"letter case only", kBase, Replace(kBase, "web1", "WEB1"), nullptr, nullptr, nullptr},
        {"setting added", kBase, kBase + "config.uuid=42\n", nullptr, nullptr, "config.uuid"},
        {"setting added and ignored", kBase, kBase + "config.uuid=42\n", List({"config\\.uu.*"}), nullptr, nullptr},
        {"ignore entry matching part of the key only", kBase, kBase + "config.uuid=42\n", List({"config"}), nullptr,
         "config.uuid"},
        {"invalid ignore entry passed over", kBase, kBase + "config.uuid=42\n", List({"([", "config.uuid"}), nullptr,
         nullptr},
        {"setting changed", kBase, Replace(kBase, "vmx-13", "vmx-14"), nullptr, nullptr, "config.version"},
        {"setting removed", kBase, Replace(kBase, "config.name=web1\n", ""), List({"config.version"}), nullptr,
         "config.name"},
        {"device added, whatever is ignored", kBase, kBase + "config.hardware.device.4001.type=VirtualDisk\n",
         List({".*"}), List({".*"}), "config.hardware.device.4001.type"},
        {"device removed", kBase, Replace(kBase, "config.hardware.device.500.macAddress=00:50:56:aa:bb:cc\n", ""),
         nullptr, nullptr, "config.hardware.device.500.macAddress"},
        {"device changed, type allowed", kBase, kDiskGrown, nullptr, List({"virtual(disk|cdrom)"}), nullptr},
        {"device changed, no allowed list", kBase, kDiskGrown, nullptr, nullptr,
         "config.hardware.device.4000.type, Device = virtualdisk"},
        {"device changed, another type allowed", kBase, kDiskGrown, nullptr, List({"virtuale1000", "(("}),
         "config.hardware.device.4000.type, Device = virtualdisk"},
        {"type changed, only the old type allowed", kBase, Replace(kBase, "=VirtualE1000", "=VirtualVmxnet3"),
         nullptr, List({"virtuale1000"}), "config.hardware.device.500.type, Device = virtuale1000"},
        {"type changed, both types allowed", kBase, Replace(kBase, "=VirtualE1000", "=VirtualVmxnet3"), nullptr,
         List({"virtuale1000", "virtualvmxnet3"}), nullptr},
        {"device value empty on one side and missing on the other", kBase + "config.hardware.device.9.label=\n", kBase,
         nullptr, nullptr, nullptr},
        {"the missing-side marker as a value", kBase, kBase + "config.extra=##ILOVEOMBRIX##\n", nullptr, nullptr,
         nullptr},
        {"escaped = in the key", kBase + "config.ext\\=ra=1\n", kBase + "config.ext\\=ra=2\n", nullptr, nullptr,
         "config.ext\\=ra"},
        {"unterminated last line", kBase + "config.zone=a", kBase + "config.zone=b", nullptr, nullptr, "config.zone"},
        {"lone CR ends a line", "a=1\rb=2\n", "a=1\nb=3\n", nullptr, nullptr, "b"},
        {"CR LF lines", "a=1\r\nb=2\r\n", "a=1\nb=2\n", nullptr, nullptr, nullptr},
        {"a later line replaces the value", "a=1\na=2\n", "a=2\n", nullptr, nullptr, nullptr},
    };
    for (const SCase& c : cases) {
        const std::shared_ptr<std::string> pResult = Check(c.now, c.next, c.ignore, c.allowed);
        // The message dereferences pResult only when the comparison fails, and then it is not
        // null.
        if (c.result == nullptr)
            EXPECT_EQ(pResult, nullptr) << c.what << ": " << *pResult;
        else if (pResult == nullptr)
            ADD_FAILURE() << c.what << ": no change found, expected " << c.result;
        else
            EXPECT_EQ(*pResult, c.result) << c.what;
    }
}

TEST(VMConfigMatch, ParsingSplitsLinesAndKeysAsStored)
{
    CVMwareVADPRestore check(nullptr, nullptr);
    // A CR as the very last byte belongs to no value; bytes beyond the
    // given length are not read.
    const std::string sText = "k\\=1=v=w\r\nnoequals\rlast=x\r";
    CCharBuffer buffer;
    ASSERT_TRUE(buffer.Append(sText.data(), static_cast<unsigned>(sText.size()), nullptr));
    const VMConfigMap all = check.ParseConfig(buffer, sText.size());
    const VMConfigMap want = {{"k\\=1", "v=w"}, {"noequals", ""}, {"last", "x"}};
    EXPECT_EQ(all, want);
    // The first line has 8 characters plus CR and LF, so a length of 10 ends exactly behind it and
    // "noequals" is not reached.
    const VMConfigMap cut = check.ParseConfig(buffer, 10);
    EXPECT_EQ(cut, (VMConfigMap{{"k\\=1", "v=w"}}));

    EXPECT_EQ(GetDeviceNumber("config.hardware.device.4000.type"), 4000);
    EXPECT_EQ(GetDeviceNumber("config.hardware.device.12.backing.fileName"), 12);
    // No number follows "devices", so this counts as no device key and gives -1, like any ordinary
    // setting.
    EXPECT_EQ(GetDeviceNumber("config.hardware.devices"), -1);
    EXPECT_EQ(GetDeviceNumber("config.name"), -1);
}

TEST(VMConfigMatch, PairsEveryKeyOfEitherSideAndReportsTheLastKeyExamined)
{
    // The sides share only c. The other keys must still appear, each with kVMConfigMissing on the
    // side that lacks it.
    CMatchMap match({{"a", "1"}, {"c", "3"}}, {{"b", "2"}, {"c", "3"}, {"d", "4"}});
    match.Match();
    const VMConfigPairs want = {{"a", {"1", kVMConfigMissing}},
                                {"b", {kVMConfigMissing, "2"}},
                                {"c", {"3", "3"}},
                                {"d", {kVMConfigMissing, "4"}}};
    EXPECT_EQ(match.m_Matched, want);

    // a, b and d differ but are ignored, and c is equal, so the search runs through to the last
    // key without finding a blocking change.
    CVMwareVADPRestore check(List({"a", "b", "d"}), nullptr);
    std::string sKey, sLeft, sRight;
    EXPECT_EQ(check.FindBlockingChange(match.m_Matched, sKey, sLeft, sRight), nullptr);
    EXPECT_EQ(sKey, "d");
    // The pair for d holds the missing-side marker on the left, but the caller gets an empty
    // string in its place.
    EXPECT_EQ(sLeft, "");
    EXPECT_EQ(sRight, "4");
}

} // namespace vmconfigmatch_test
