/*
 * Turns 16 random bytes from the kernel into a lower-case UUID text, after overwriting the six
 * bits that state version and variant.
 */
#include "util/uuidtext.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "platform/hextext.h"

namespace {

constexpr size_t UUID_BYTES = 16;

// Fills the buffer from the kernel's random source (urandom pool), waiting
// through interruptions.
void FillRandom(uint8_t* pBuffer, size_t nCount)
{
    size_t nDone = 0;
    while (nDone < nCount) {
        // A call may deliver fewer bytes than asked for, so the next one continues at nDone: after
        // 10 of 16 bytes it asks for the last 6.
        const ssize_t nGot = getrandom(pBuffer + nDone, nCount - nDone, 0);
        if (nGot < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "random source");
        }
        nDone += static_cast<size_t>(nGot);
    }
}

} // namespace

std::string MakeUuidText()
{
    uint8_t bytes[UUID_BYTES];
    FillRandom(bytes, sizeof(bytes));
    // The low four bits stay random: 0xA7 becomes 0x47, so the third group starts with 4.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10

    std::string sText;
    sText.reserve(36);
    for (size_t i = 0; i < UUID_BYTES; ++i) {
        // Groups of 4, 2, 2, 2 and 6 bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            sText += '-';
        // Two digits without a terminating NUL, hence the append with an explicit count.
        char digits[2];
        ByteToLowerHex(bytes[i], digits);
        sText.append(digits, 2);
    }
    return sText;
}
