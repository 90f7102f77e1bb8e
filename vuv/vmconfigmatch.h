// The check before a newer machine configuration goes to an incremental
// standby machine: does it change in a way the incremental update cannot
// follow?  Configuration texts are lines "key=value" (ended by LF, CR LF or
// a CR that is not the text's last byte; a backslash escapes the next
// character, so an escaped "=" stays in the key).  Device settings have
// keys "config.hardware.device.<n>...." and each device a type key
// "config.hardware.device.<n>.type...".
//
//   CVMwareVADPRestore check(pIgnore, pAllowedTypes);
//   CMatchMap match(check.ParseConfig(now, n), check.ParseConfig(next, m));
//   match.Match();
//   std::shared_ptr<std::string> pWhy = check.FindBlockingChange(match.m_Matched, key, left, right);
//
// Blocking: a device key present on one side only; a device whose settings
// changed unless its type (on both sides, when its type key changed) is on
// the allowed list (setting 96); any other changed key not on the ignore
// list.  Values compare case-blind.  Regular expressions match the whole
// text; an invalid one is passed over.  No errors, no locks: one check on
// one thread; the lists are only read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CCharBuffer;

// Key to value, in byte order of the keys.
using VMConfigMap = std::map<std::string, std::string>;
// Key to {left value, right value}.
using VMConfigPairs = std::map<std::string, std::pair<std::string, std::string>>;

// The value standing for the side that has no entry of a key.
extern const char* const kVMConfigMissing;

// {key, value} of one line: split at the first unescaped "=" (the key keeps
// its backslashes); a line without one is all key with an empty value.
std::pair<std::string, std::string> SplitKeyValue(const std::string& sLine);
// The device number of a key ("config.hardware.device.%d" at its start),
// or -1.
int32_t GetDeviceNumber(const std::string& sKey);

// Pairs the entries of two configurations by key (a full outer join).
class CMatchMap {
public:
    CMatchMap(const VMConfigMap& left, const VMConfigMap& right);
    virtual ~CMatchMap();

    // Fills m_Matched: every key of either map once, the missing side
    // kVMConfigMissing.
    void Match();

    VMConfigMap m_Left;
    VMConfigMap m_Right;
    VMConfigPairs m_Matched;
};

class CVMwareVADPRestore {
public:
    struct SDevice {
        int32_t nNumber = -1;
        std::string sType;       // the left value of its type key, lower case
        std::string sRightType;  // the right value of its type key, lower case
        bool bChanged = false;
        bool bTypeChanged = false;
    };
    using TextList = std::shared_ptr<std::vector<std::string>>;

    // Either list may be null.
    CVMwareVADPRestore(TextList pIgnore, TextList pAllowedTypes);
    virtual ~CVMwareVADPRestore();

    // The map of the first nLength bytes of buffer (a later line of a key
    // replaces an earlier one).  The last line is parsed with or without
    // its line end.
    VMConfigMap ParseConfig(const CCharBuffer& buffer, size_t nLength) const;
    VMConfigMap ParseConfig(const std::string& sText) const;

    // Records one device key in the device table.
    void AddDevice(int32_t nDevice, const std::string& sKey, const std::pair<std::string, std::string>& values,
                   bool bChanged);
    // The type matches an entry of the allowed list.
    bool IsDeviceTypeAllowed(const std::string& sType) const;
    bool IsDeviceTypeAllowed(const SDevice& device) const;

    // Null when the update may go ahead, else the reason: the key of a
    // blocking change, or for a changed device its type key, ", Device = "
    // and its type.  sKey, sLeft and sRight hold the last key examined and
    // its lower-case values (empty for a missing side).
    std::shared_ptr<std::string> FindBlockingChange(const VMConfigPairs& matched, std::string& sKey,
                                                    std::string& sLeft, std::string& sRight);

    const std::map<int32_t, SDevice>& Devices() const { return m_Devices; }

private:
    bool IsIgnored(const std::string& sKey) const;

    TextList m_pIgnore;
    TextList m_pAllowedTypes;
    std::map<int32_t, SDevice> m_Devices;
    std::map<int32_t, std::string> m_TypeKeys;
};
