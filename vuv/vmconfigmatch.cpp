/*
 * Turns two configuration texts into key maps, joins them by key and walks the joined pairs for a
 * change that blocks an incremental update. ParseConfig yields the maps, CMatchMap::Match pairs
 * them with a marker for a side that lacks the key, and FindBlockingChange judges the pairs.
 * Device settings are gathered per device number during the walk and judged after it, because a
 * device's type key can sort behind its other settings; other keys are judged at once. The device
 * table and the type keys belong to one FindBlockingChange run, which clears them first.
 */
#include "vuv/vmconfigmatch.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <regex>

#include "util/charbuffer.h"

const char* const kVMConfigMissing = "##ILOVEOMBRIX##";

namespace vmconfigmatch {

const std::regex& DeviceKeyPattern()
{
    static const std::regex kPattern("config.hardware.device.*");
    return kPattern;
}

const std::regex& DeviceTypeKeyPattern()
{
    static const std::regex kPattern("config.hardware.device.*.type*");
    return kPattern;
}

// Whole-text match against the list's entries; an entry that is not a
// valid expression, or whose match fails, is passed over.
bool MatchesAny(const std::shared_ptr<std::vector<std::string>>& pList, const std::string& sText)
{
    // A null list matches nothing: without an ignore list no key is ignored, and without an
    // allowed list every changed device blocks.
    if (pList == nullptr)
        return false;
    for (const std::string& sPattern : *pList) {
        try {
            if (std::regex_match(sText, std::regex(sPattern)))
                return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

std::string Lower(std::string s)
{
    // std::tolower is undefined for negative values, and a char above 127 may be negative, hence
    // the cast through unsigned char.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool Absent(const std::string& sValue)
{
    // An empty value counts as no entry, so "a=" on one side and no "a" at all on the other is no
    // difference.
    return sValue.empty() || sValue == kVMConfigMissing;
}

} // namespace vmconfigmatch

std::pair<std::string, std::string> SplitKeyValue(const std::string& sLine)
{
    // The flag covers exactly one character: "a\=b=c" gives the key "a\=b" and the value "c",
    // while after two backslashes an "=" splits again.
    bool bEscaped = false;
    for (size_t i = 0; i < sLine.size(); ++i) {
        if (bEscaped) {
            bEscaped = false;
            continue;
        }
        if (sLine[i] == '\\')
            bEscaped = true;
        else if (sLine[i] == '=')
            return {sLine.substr(0, i), sLine.substr(i + 1)};
    }
    return {sLine, std::string()};
}

int32_t GetDeviceNumber(const std::string& sKey)
{
    int nDevice = -1;
    // sscanf counts the conversions done before the text stops fitting, so the ".type" part need
    // not match: "config.hardware.device.4000.key" still gives 4000.
    if (std::sscanf(sKey.c_str(), "config.hardware.device.%d.type", &nDevice) >= 1)
        return nDevice;
    return -1;
}

CMatchMap::CMatchMap(const VMConfigMap& left, const VMConfigMap& right) : m_Left(left), m_Right(right) {}

CMatchMap::~CMatchMap() = default;

void CMatchMap::Match()
{
    m_Matched.clear();
    auto l = m_Left.begin();
    auto r = m_Right.begin();
    // Both maps are sorted by key, so one parallel walk suffices. Left {a, b} and right {b, c}:
    // "a" gets the marker on the right, "b" both values, and "c" is left for the loops below.
    while (l != m_Left.end() && r != m_Right.end()) {
        if (l->first < r->first) {
            m_Matched[l->first] = {l->second, kVMConfigMissing};
            ++l;
        } else if (r->first < l->first) {
            m_Matched[r->first] = {kVMConfigMissing, r->second};
            ++r;
        } else {
            m_Matched[l->first] = {l->second, r->second};
            ++l;
            ++r;
        }
    }
    for (; l != m_Left.end(); ++l)
        m_Matched[l->first] = {l->second, kVMConfigMissing};
    for (; r != m_Right.end(); ++r)
        m_Matched[r->first] = {kVMConfigMissing, r->second};
}

CVMwareVADPRestore::CVMwareVADPRestore(TextList pIgnore, TextList pAllowedTypes)
    : m_pIgnore(std::move(pIgnore)), m_pAllowedTypes(std::move(pAllowedTypes))
{
}

CVMwareVADPRestore::~CVMwareVADPRestore() = default;

VMConfigMap CVMwareVADPRestore::ParseConfig(const CCharBuffer& buffer, size_t nLength) const
{
    if (buffer.m_pData == nullptr)
        return {};
    // The length is capped at the buffer's capacity, so a larger nLength does not read past it.
    return ParseConfig(std::string(buffer.m_pData, std::min<size_t>(nLength, buffer.m_nCapacity)));
}

VMConfigMap CVMwareVADPRestore::ParseConfig(const std::string& sText) const
{
    VMConfigMap out;
    auto add = [&out](const std::string& sLine) {
        if (sLine.empty())
            return;
        auto kv = SplitKeyValue(sLine);
        out[kv.first] = std::move(kv.second);
    };
    size_t nStart = 0;
    size_t i = 0;
    while (i < sText.size()) {
        const char c = sText[i];
        // A CR in the last position is not taken as a line end, which keeps the look at sText[i +
        // 1] inside the text. In "a=1\r\nb=2" the CR at 3 ends the line, the LF is skipped and the
        // next line starts at 5.
        if (c == '\n' || (c == '\r' && i + 1 < sText.size())) {
            add(sText.substr(nStart, i - nStart));
            if (c == '\r' && sText[i + 1] == '\n')
                ++i;
            nStart = i + 1;
        }
        ++i;
    }
    // The last line, with or without its end (a lone CR at the very end is
    // not part of the value).
    if (nStart < sText.size()) {
        std::string sLast = sText.substr(nStart);
        if (!sLast.empty() && sLast.back() == '\r')
            sLast.pop_back();
        add(sLast);
    }
    return out;
}

void CVMwareVADPRestore::AddDevice(int32_t nDevice, const std::string& sKey,
                                   const std::pair<std::string, std::string>& values, bool bChanged)
{
    // Unchanged devices get an entry too, and keys without a readable number share the entry -1.
    SDevice& device = m_Devices[nDevice];
    device.nNumber = nDevice;
    if (std::regex_match(sKey, vmconfigmatch::DeviceTypeKeyPattern())) {
        device.sType = values.first;
        device.sRightType = values.second;
        device.bTypeChanged = bChanged;
        // Replaces a name given earlier by a changed setting: ".capacity" sorts before ".type", so
        // the type key often comes later.
        m_TypeKeys[nDevice] = sKey;
    } else if (bChanged && m_TypeKeys.find(nDevice) == m_TypeKeys.end()) {
        // Named by a changed setting until its type key is known.
        m_TypeKeys[nDevice] = sKey;
    }
    // Set but not reset here, so one changed setting marks the device whatever its later keys say.
    if (bChanged)
        device.bChanged = true;
}

bool CVMwareVADPRestore::IsDeviceTypeAllowed(const std::string& sType) const
{
    return vmconfigmatch::MatchesAny(m_pAllowedTypes, sType);
}

bool CVMwareVADPRestore::IsDeviceTypeAllowed(const SDevice& device) const
{
    // The types were lowered before they were stored, so the list's expressions must fit
    // lower-case text. A device without a type key has an empty type, which passes only if an
    // entry matches empty text.
    if (!IsDeviceTypeAllowed(device.sType))
        return false;
    return !device.bTypeChanged || IsDeviceTypeAllowed(device.sRightType);
}

bool CVMwareVADPRestore::IsIgnored(const std::string& sKey) const
{
    return vmconfigmatch::MatchesAny(m_pIgnore, sKey);
}

std::shared_ptr<std::string> CVMwareVADPRestore::FindBlockingChange(const VMConfigPairs& matched, std::string& sKey,
                                                                    std::string& sLeft, std::string& sRight)
{
    m_Devices.clear();
    m_TypeKeys.clear();
    for (const auto& entry : matched) {
        const std::string sLower = vmconfigmatch::Lower(entry.second.first);
        const std::string sRightLower = vmconfigmatch::Lower(entry.second.second);
        sKey = entry.first;
        const bool bLeftAbsent = vmconfigmatch::Absent(entry.second.first);
        const bool bRightAbsent = vmconfigmatch::Absent(entry.second.second);
        // Two absent sides are equal even when one is empty and the other the marker; comparing
        // the texts alone would call them different. "Disk" and "disk" are equal as well.
        const bool bDiffers = bLeftAbsent != bRightAbsent || (!bLeftAbsent && sLower != sRightLower);
        sLeft = bLeftAbsent ? std::string() : sLower;
        sRight = bRightAbsent ? std::string() : sRightLower;
        const bool bDevice = std::regex_match(sKey, vmconfigmatch::DeviceKeyPattern());
        if (bDevice) {
            // A device setting that came or went blocks at once; neither the ignore list nor the
            // allowed types are asked.
            if (bDiffers && (bLeftAbsent || bRightAbsent))
                return std::make_shared<std::string>(sKey);
            AddDevice(GetDeviceNumber(sKey), sKey, {sLeft, sRight}, bDiffers);
        } else if (bDiffers && !IsIgnored(sKey)) {
            return std::make_shared<std::string>(sKey);
        }
    }
    for (const auto& device : m_Devices) {
        if (!device.second.bChanged || IsDeviceTypeAllowed(device.second))
            continue;
        // A changed device has a name in m_TypeKeys by now, since AddDevice enters one with the
        // first change. The walk goes by ascending number, so of several blocking devices the
        // lowest is reported.
        return std::make_shared<std::string>(m_TypeKeys[device.first] + ", Device = " + device.second.sType);
    }
    return nullptr;
}
