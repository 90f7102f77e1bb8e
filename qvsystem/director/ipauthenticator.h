// The addresses a client may connect from: an ordered list of IPv4 rules,
// each a range (both ends included) or a single address.  Addresses are
// 32-bit numbers in host order, so 10.0.0.1 < 10.0.0.2 < 10.0.1.0.
//
// No lock of its own: the owner (a client entry of the customer cache)
// is used under the cache's mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CIPAuthenticator {
public:
    CIPAuthenticator() = default;
    virtual ~CIPAuthenticator() = default;

    // Appends a range; a range whose first address is above its last one
    // allows nothing.
    void AddRange(uint32_t nFirst, uint32_t nLast);
    // The same from dotted-decimal texts; false (nothing added) when either
    // text is not an IPv4 address, so a damaged row never becomes an open
    // range.
    bool AddRangeText(const std::string& sFirst, const std::string& sLast);
    // Appends a single address.
    void AddAddress(uint32_t nAddress);
    // The same from a dotted-decimal text; false (nothing added) when it is
    // not an IPv4 address.
    bool AddAddressText(const std::string& sAddress);
    void Clear();

    // True when the address equals a single address or lies within a range
    // of the list; false for an empty list.
    bool IsAllowed(uint32_t nAddress) const;
    // The same for a dotted-decimal text; a text that is not an address is
    // refused.
    bool IsAllowedText(const std::string& sAddress) const;
    bool IsEmpty() const { return m_Rules.empty(); }

    // Dotted-decimal text to host order; false when the text is not exactly
    // four decimal parts of 0 to 255.
    static bool ParseAddress(const std::string& sText, uint32_t& nAddress);
    // Host order to dotted-decimal text.
    static std::string FormatAddress(uint32_t nAddress);

private:
    struct Rule {
        bool bRange;
        uint32_t nFirst;
        uint32_t nLast;
    };
    std::vector<Rule> m_Rules;
};
