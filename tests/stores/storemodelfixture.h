// Test support shared by the model and fault tests of the block-record
// stores: the model of a store's entries, damaging a record header in the
// bytes of a store file, the old-or-new check after a failed operation, and
// the loop that fails each file-system call of an operation in turn.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"
#include "storefixture.h"

namespace storetest {

using Key = std::pair<int32_t, int32_t>;
using Model = std::map<Key, std::string>;

// Breaks the header CRC of the last record of key in the store file bytes s
// (slots of nBlockSize after the header block; record magic pszMagic and its
// zero byte, the key at nKeyOffset, the CRC in the last 4 of nHeaderSize
// bytes).  False when no record of key is found.
inline bool DamageRecordHeader(std::string& s, size_t nBlockSize, const char* pszMagic, size_t nKeyOffset,
                               size_t nHeaderSize, const Key& key)
{
    size_t nFound = std::string::npos;
    std::string sKey(8, '\0');
    PutLE32(sKey, 0, static_cast<uint32_t>(key.first));
    PutLE32(sKey, 4, static_cast<uint32_t>(key.second));
    for (size_t n = nBlockSize; n + nHeaderSize <= s.size(); n += nBlockSize) {
        if (s.compare(n, 8, pszMagic) != 0 || s[n + 8] != 0)
            continue;
        if (s.compare(n + nKeyOffset, 8, sKey) == 0)
            nFound = n;
    }
    if (nFound == std::string::npos)
        return false;
    s[nFound + nHeaderSize - 4] ^= 0x5A;
    return true;
}

// The model after a rename of from to to (nothing when from is absent).
inline void RenameInModel(Model& model, const Key& from, const Key& to)
{
    if (model.count(from) == 0)
        return;
    std::string sData = model[from];
    model.erase(from);
    model[to] = sData;
}

// On every second draw of rng, damages the record of a random entry of the
// model with damage and drops the entry from the model when that worked.
inline void MaybeDamageRandomEntry(Model& model, std::mt19937& rng, const std::function<bool(const Key&)>& damage)
{
    if (model.empty() || rng() % 2 != 0)
        return;
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng() % model.size()));
    if (damage(it->first))
        model.erase(it);
}

// Whether key holds its content of the old or of the new model; pGot null:
// the store has no entry of key.
inline bool HoldsOldOrNew(const Model& oldModel, const Model& newModel, const Key& key, const std::string* pGot)
{
    const auto o = oldModel.find(key);
    const auto n = newModel.find(key);
    const bool bOld = pGot == nullptr ? o == oldModel.end() : (o != oldModel.end() && o->second == *pGot);
    const bool bNew = pGot == nullptr ? n == newModel.end() : (n != newModel.end() && n->second == *pGot);
    return bOld || bNew;
}

// Runs op against a freshly populated store (populate) once per file-system
// call of eKind, that call failing, until a run sees no fault; after each
// run check inspects the store.  make builds a closed store, openForWrite
// opens it for writing.
template <class Store>
void ForEveryFault(FSFaultKind eKind, const std::function<Model()>& populate,
                   const std::function<std::unique_ptr<Store>()>& make,
                   const std::function<bool(Store&, CApiError&)>& openForWrite,
                   const std::function<Model(Store&, Model)>& op,
                   const std::function<void(const Model&, const Model&)>& check)
{
    for (unsigned nCall = 1; nCall < 50; ++nCall) {
        SCOPED_TRACE(testing::Message() << "fault at call " << nCall);
        const Model oldModel = populate();
        Model newModel;
        bool bFired = false;
        {
            const std::unique_ptr<Store> pStore = make();
            CApiError err;
            ASSERT_TRUE(openForWrite(*pStore, err)) << err.m_sText;
            platformfs::CFSFaultInjector faults;
            faults.Arm(eKind, nCall, EIO);
            newModel = op(*pStore, oldModel);
            bFired = faults.Fired(eKind);
        }
        check(oldModel, newModel);
        if (::testing::Test::HasFailure() || !bFired)
            return;
    }
    ADD_FAILURE() << "the operation kept failing";
}

}  // namespace storetest
