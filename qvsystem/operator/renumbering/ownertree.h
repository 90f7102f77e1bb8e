// The stored tree of a renumbered customer or client: moved from the old
// identity's directory to the new one after the database change is
// committed, and finished later when a move was cut short.
//
// The history rows (history_customer_num, history_box_num) are the record
// of every move: each leads from an old identity to the current one, so a
// tree still lying under an old identity's directory is a move not yet
// done.  FinishPendingMoves finds and finishes those moves; it runs at the
// server's start and before every renumbering request.
//
// A move merges (extendfs TreeMoveMode::Merge): it never removes what lies
// at the new path, and a move cut by an error or a kill is finished by
// running it again.  Every move runs under the owner's exclusive lock
// (kind 20); the caller of MoveOwnerTree holds it, FinishPendingMoves takes
// it itself without waiting (an owner in use waits for the next run).
#pragma once

#include <cstdint>
#include <string>

class CApiError;
class CSimpleErrorHolder;

namespace renumbering {

// Lock kind of a renumbering (director's backup-set locks).
constexpr int32_t kRenumberLockKind = 20;

// The stored directory of the customer (nClientId 0) or of the client.
std::string OwnerTreePath(int64_t nAccountId, int64_t nClientId = 0);

// Moves the owner's tree from its old ids' directory to its new ids' on
// every storage location (merging); a missing old tree is nothing to do.
// The old tree's record file (_cust.ini, _client.ini) names an identity
// that is gone: when the new tree has a record file already, the old one
// is dropped first so that it does not stand in the way.  Then the record
// file is written afresh from the owner's row (its failure ignored).
// Errors of the move go to the holder; false when any part stayed behind.
bool MoveOwnerTree(int64_t nOldAccount, int64_t nOldClient, int64_t nNewAccount, int64_t nNewClient,
                   CSimpleErrorHolder& holder);

// Each error of the holder as an event-log row (type and category from its
// type word, its number and text, the user, no number, sOrigin the
// operator's address) and copied into rError, the last one staying.
void ReportMoveErrors(const CSimpleErrorHolder& holder, const std::string& sUser, const std::string& sOrigin,
                      CApiError& rError);

// Finishes every move the history rows record whose old tree still exists
// (customers first, then clients), each under the owner's lock taken
// without waiting; failures go to the event log as sUser's.  Nothing
// without the storage or the database.  Returns the number of moves
// finished.
int FinishPendingMoves(const std::string& sUser);

}  // namespace renumbering
