// The signature of one stored directory's contents: the MD5 digest of the
// set of (file id, generation) pairs of its files, the same whatever the
// order in which the pairs were added.
//
//   CDirSignatureCalculator calc;
//   for (const auto& file : files)
//       calc.Add(file.nId, file.nGeneration);
//   unsigned char signature[CDirSignatureCalculator::kSignatureSize];
//   calc.GetSignature(signature);
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

class CDirSignatureCalculator {
public:
    static constexpr size_t kSignatureSize = 16;
    // Bytes of one pair in the digest's input.
    static constexpr size_t kRecordSize = 8;

    CDirSignatureCalculator() = default;
    virtual ~CDirSignatureCalculator() = default;

    // Adds the pair unless a or b is 0 or less; a pair already present
    // counts once.
    void Add(int64_t a, int64_t b);

    // The digest's input: the pairs in ascending order (by a, then b), each
    // as the low 32 bits of a and then of b, little-endian.  Pairs that
    // differ only above bit 31 give equal records.  Empty for no pairs.
    std::string SignatureInput() const;

    // The MD5 digest of SignatureInput() into pSignature (kSignatureSize
    // bytes); for no pairs the digest of the empty input.
    void GetSignature(unsigned char* pSignature) const;

private:
    std::set<std::pair<int64_t, int64_t>> m_Pairs;
};
