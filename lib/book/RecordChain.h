// The one mechanism that links the records of a project into chains: the sections of a
// book and the phrases of each section are both doubly linked lists of fixed-size records
// addressed by id, whose two ends their owner stores (the header for sections, the
// section record for phrases).
#pragma once

#include <cassert>

#include "lib/book/BookStatus.h"
#include "lib/book/ImdRecords.h"

namespace kelm::book {

/// The group-start rule of a phrase chain, written here and nowhere else: the first phrase
/// of a section starts no group (the section start is the group boundary), whatever its
/// flags say. flags as they count at that place of the chain.
constexpr DWORD PhraseFlagsInChain(DWORD flags, bool firstOfChain) noexcept
{
    return firstOfChain ? WithoutGroupStart(flags) : flags;
}

/// What a chain needs of a record kind: its links, and what a record must give up when
/// it becomes the first of its chain.
struct SectionChainTraits {
    using Record = IMD_SECTION_DATA;
    static int& Own(Record& r) noexcept { return r.iOwnID; }
    static int& Prev(Record& r) noexcept { return r.iPrevID; }
    static int& Next(Record& r) noexcept { return r.iNextID; }
    static void BecameFirst(Record&) noexcept {}
};

struct PhraseChainTraits {
    using Record = IMD_PHRASE_DATA;
    static int& Own(Record& r) noexcept { return r.iOwnID; }
    static int& Prev(Record& r) noexcept { return r.iPrevID; }
    static int& Next(Record& r) noexcept { return r.iNextID; }
    static void BecameFirst(Record& r) noexcept { r.dwFlags = PhraseFlagsInChain(r.dwFlags, true); }
};

/// The owner write of an operation whose caller writes the owner after it.
struct OwnerWrittenAfter {
    BookStatus operator()() const noexcept { return BookStatus::Ok; }
};

/// Links, unlinks, splits, splices and walks one chain through a store that reads and
/// writes single records (Store::Read(id, Record&) of a live record, Store::Write(id,
/// const Record&), both BookStatus). The chain's two ends live in its owner and are
/// changed here in memory; the owner reaches the file through the caller: after the
/// operation, or where an operation takes a writeOwner() call, at the place in its writes
/// that the order below gives it (writeOwner writes the owner with the ends it then holds).
///
/// Write order, so that a crash between any two writes leaves files that the repair on
/// opening (the forward walk from the owner's first record, each record kept where it is
/// first reached, a walk ending at a record another owner of the chain's kind starts with,
/// a broken walk taken up again from the owner's last record backwards) turns into the
/// chains before or after the operation:
/// (1) a new record is written first, with both its links: nothing reaches it yet;
/// (2) then the forward link that makes it reachable (the previous record's next, or the
///     owner's first), then the backward link of the record after it;
/// (3) an unlinked record is passed over: an owner's end that named it first, then the
///     way back (its next record's previous link), then the way forward (its previous
///     record's next link, written with the caller's other changes of that record, which
///     may take over what the unlinked one held: until then the unlinked record is still
///     read where it was); the record itself is left to the caller, who clears it after;
/// (4) a split writes both owners, each naming the ends of its part, before the two parts
///     are cut apart (the kept part's last record, then the moved part's first): from the
///     owners' write on, the walk from the old owner ends where the new owner's part starts;
/// (5) a splice writes the links that join the moved part behind the receiving chain's
///     last record first (that record, then the moved part's first), while the moved
///     part's owner still starts it, then the owners;
/// (6) the owner, with the ends and totals, is written last by the caller, and the header
///     after it.
/// A record that becomes the first of its chain (linked at the front, its previous record
/// unlinked, or the first of a part split off) gives up what Traits::BecameFirst says
/// before it is written.
template <class Traits, class Store>
class RecordChain {
public:
    using Record = typename Traits::Record;

    /// first and last: the owner's fields naming the chain's ends (0: empty chain).
    /// recordCount bounds every walk: no chain holds more records than its file.
    RecordChain(Store& store, int& first, int& last, int recordCount) noexcept
        : m_store(store), m_first(first), m_last(last), m_recordCount(recordCount)
    {
    }

    /// Links added (its own id set) behind previous, the caller's copy of a record of the
    /// chain, whose other changes are written with it; null links added at the front.
    BookStatus LinkAfter(Record* previous, Record& added)
    {
        Record next{};
        const int nextId = previous ? Traits::Next(*previous) : m_first;
        if (nextId > 0)
            if (const BookStatus status = m_store.Read(nextId, next); status != BookStatus::Ok) return status;
        return Link(previous, nextId > 0 ? &next : nullptr, added);
    }

    /// Links added in front of next, the caller's copy of a record of the chain.
    BookStatus LinkBefore(Record& next, Record& added)
    {
        Record previous{};
        const int previousId = Traits::Prev(next);
        if (previousId > 0)
            if (const BookStatus status = m_store.Read(previousId, previous); status != BookStatus::Ok) return status;
        return Link(previousId > 0 ? &previous : nullptr, &next, added);
    }

    /// Takes removed out of the chain (rule 3). previousHeld: the caller's copy of the
    /// record before it, whose other changes are written with its new link (null: read
    /// here). writeOwner is called when an end of the chain named removed.
    template <class WriteOwner = OwnerWrittenAfter>
    BookStatus Unlink(const Record& removed, Record* previousHeld = nullptr, WriteOwner&& writeOwner = {})
    {
        Record copy = removed;
        const int previousId = Traits::Prev(copy);
        const int nextId = Traits::Next(copy);
        Record previous{};
        Record* before = previousHeld;
        if (previousId > 0 && before == nullptr) {
            if (const BookStatus status = m_store.Read(previousId, previous); status != BookStatus::Ok) return status;
            before = &previous;
        }
        Record next{};
        if (nextId > 0)
            if (const BookStatus status = m_store.Read(nextId, next); status != BookStatus::Ok) return status;
        if (previousId <= 0) m_first = nextId;
        if (nextId <= 0) m_last = previousId;
        if (previousId <= 0 || nextId <= 0)
            if (const BookStatus status = writeOwner(); status != BookStatus::Ok) return status;
        if (nextId > 0) {
            Traits::Prev(next) = previousId;
            if (previousId <= 0) Traits::BecameFirst(next);
            if (const BookStatus status = m_store.Write(nextId, next); status != BookStatus::Ok) return status;
        }
        if (before) {
            Traits::Next(*before) = nextId;
            if (const BookStatus status = m_store.Write(Traits::Own(*before), *before); status != BookStatus::Ok)
                return status;
        }
        return BookStatus::Ok;
    }

    /// Moves the records behind keptLast (the caller's copy of a record of this chain,
    /// whose other changes are written with it) into tail, an empty chain of another owner,
    /// so that this chain ends at keptLast (rule 4). writeOwners() writes both owners.
    template <class WriteOwners>
    BookStatus SplitAfter(Record& keptLast, RecordChain& tail, WriteOwners&& writeOwners)
    {
        assert(tail.m_first <= 0 && tail.m_last <= 0 && "a split moves records into an empty chain");
        const int movedId = Traits::Next(keptLast);
        if (movedId <= 0) return writeOwners();
        Record moved{};
        if (const BookStatus status = m_store.Read(movedId, moved); status != BookStatus::Ok) return status;
        tail.m_first = movedId;
        tail.m_last = m_last;
        m_last = Traits::Own(keptLast);
        if (const BookStatus status = writeOwners(); status != BookStatus::Ok) return status;
        Traits::Next(keptLast) = 0;
        if (const BookStatus status = m_store.Write(Traits::Own(keptLast), keptLast); status != BookStatus::Ok)
            return status;
        Traits::Prev(moved) = 0;
        Traits::BecameFirst(moved);
        return m_store.Write(movedId, moved);
    }

    /// Moves every record of source, another chain, behind this chain's last record,
    /// leaving source empty (rule 5). writeOwners() writes both owners.
    template <class WriteOwners>
    BookStatus Splice(RecordChain& source, WriteOwners&& writeOwners)
    {
        const int movedId = source.m_first;
        if (movedId > 0) {
            if (m_last > 0) {
                Record last{};
                Record moved{};
                if (const BookStatus status = m_store.Read(m_last, last); status != BookStatus::Ok) return status;
                if (const BookStatus status = m_store.Read(movedId, moved); status != BookStatus::Ok) return status;
                Traits::Next(last) = movedId;
                if (const BookStatus status = m_store.Write(m_last, last); status != BookStatus::Ok) return status;
                Traits::Prev(moved) = m_last;
                if (const BookStatus status = m_store.Write(movedId, moved); status != BookStatus::Ok) return status;
            } else {
                m_first = movedId;
            }
            m_last = source.m_last;
            source.m_first = source.m_last = 0;
        }
        return writeOwners();
    }

    /// Calls visit(Record&) for each record from the first on, until it returns false;
    /// a chain longer than the file's records ends there (a loop). Ok, or the read's failure.
    template <class Visit>
    BookStatus Walk(Visit&& visit)
    {
        int id = m_first;
        for (int steps = 0; id > 0 && steps < m_recordCount; ++steps) {
            Record record{};
            if (const BookStatus status = m_store.Read(id, record); status != BookStatus::Ok) return status;
            if (!visit(record)) break;
            id = Traits::Next(record);
        }
        return BookStatus::Ok;
    }

private:
    BookStatus Link(Record* previous, Record* next, Record& added)
    {
        const int addedId = Traits::Own(added);
        Traits::Prev(added) = previous ? Traits::Own(*previous) : 0;
        Traits::Next(added) = next ? Traits::Own(*next) : 0;
        if (!previous) Traits::BecameFirst(added);
        // Rule 1, then rule 2.
        if (const BookStatus status = m_store.Write(addedId, added); status != BookStatus::Ok) return status;
        if (previous) {
            Traits::Next(*previous) = addedId;
            if (const BookStatus status = m_store.Write(Traits::Own(*previous), *previous); status != BookStatus::Ok)
                return status;
        } else {
            m_first = addedId;
        }
        if (next) {
            Traits::Prev(*next) = addedId;
            if (const BookStatus status = m_store.Write(Traits::Own(*next), *next); status != BookStatus::Ok)
                return status;
        } else {
            m_last = addedId;
        }
        return BookStatus::Ok;
    }

    Store& m_store;
    int& m_first;
    int& m_last;
    int m_recordCount;
};

}  // namespace kelm::book
