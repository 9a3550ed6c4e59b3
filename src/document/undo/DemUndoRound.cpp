/*
 * Keeps the undo history of DEM edits as rounds of records on a stack with a current index. A
 * round applies its records only after every one has proved itself. Undo replays band 1 of the
 * current round and Redo band 2 of the next one. Each round that leaves the stack has its record
 * files removed.
 */
#include "document/undo/DemUndoRound.h"

#include <utility>

int DemUndoRound::Add(const CUndoDEM& record) {
    if (!record.IsValid()) {
        return 0;
    }
    m_records.push_back(record);
    return 1;
}

int DemUndoRound::Apply(int band, ProgressSink* progress, const DemUndoLookup& lookup,
                        DemUndoRefusal* refusal) const {
    // Every record is proven before any is written, so a refusal stops the round with no DEM
    // changed.
    std::vector<DemUndoCells> proven;
    for (const CUndoDEM& record : m_records) {
        DemUndoCells cells;
        switch (record.Prove(band, progress, lookup, &cells, refusal)) {
            case CUndoDEM::Proof::Proven:
                proven.push_back(std::move(cells));
                break;
            case CUndoDEM::Proof::Refused:
                return -1;
            case CUndoDEM::Proof::Gone:
                break;
        }
    }
    int applied = 0;
    for (const DemUndoCells& cells : proven) {
        applied += CUndoDEM::Write(cells, lookup);
    }
    return applied;
}

int DemUndoRound::Revert(ProgressSink* progress, const DemUndoLookup& lookup) {
    int applied = 0;
    // Records are taken back in the reverse of the order they were added.
    for (auto record = m_records.rbegin(); record != m_records.rend(); ++record) {
        applied += record->Apply(1, progress, lookup);
    }
    DeleteFiles();
    m_records.clear();
    return applied;
}

void DemUndoRound::DeleteFiles() const {
    for (const CUndoDEM& record : m_records) {
        record.DeleteFile();
    }
}

DemUndoStack::DemUndoStack(DemUndoLookup lookup) : m_lookup(std::move(lookup)) {}

DemUndoStack::~DemUndoStack() {
    Clear();
}

int DemUndoStack::Push(const DemUndoRound& round) {
    if (round.IsEmpty()) {
        return 0;
    }
    // With 5 rounds and m_current 2, rounds 4 and 3 are removed with their files.
    while (Count() > m_current + 1) {
        m_rounds.back().DeleteFiles();
        m_rounds.pop_back();
    }
    // After the redo tail is gone, a full stack drops its oldest round, so m_current ends at 9.
    if (Count() >= kMaxRounds) {
        m_rounds.front().DeleteFiles();
        m_rounds.erase(m_rounds.begin());
    }
    m_rounds.push_back(round);
    m_current = Count() - 1;
    return 1;
}

int DemUndoStack::Replay(int index, int band, ProgressSink* progress, DemUndoRefusal* refusal) {
    DemUndoRefusal refused;
    // Apply answers -1 only on refusal, so a round whose DEMs are all gone still counts as
    // replayed.
    if (m_rounds.at(static_cast<size_t>(index)).Apply(band, progress, m_lookup, &refused) >= 0) {
        return 1;
    }
    if (refusal) {
        *refusal = refused;
    }
    return 0;
}

int DemUndoStack::Undo(ProgressSink* progress, DemUndoRefusal* refusal) {
    if (!CanUndo() || !Replay(m_current, 1, progress, refusal)) {
        return 0;
    }
    --m_current;
    return 1;
}

int DemUndoStack::Redo(ProgressSink* progress, DemUndoRefusal* refusal) {
    if (!CanRedo() || !Replay(m_current + 1, 2, progress, refusal)) {
        return 0;
    }
    ++m_current;
    return 1;
}

void DemUndoStack::Clear() {
    for (const DemUndoRound& round : m_rounds) {
        round.DeleteFiles();
    }
    m_rounds.clear();
    m_current = -1;
}
