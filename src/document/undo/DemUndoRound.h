// The undo history of DEM edits: a round holds the records that one run of an edit wrote (one per
// DEM window), the stack the last rounds with the index of the round that Undo replays next.
#pragma once

#include <vector>

#include "document/undo/UndoDEM.h"

class DemUndoRound {
public:
    // Appends a copy of the record. 0, and nothing appended, for a record without a file: a round
    // must never promise a restore that it cannot make.
    int Add(const CUndoDEM& record);
    const std::vector<CUndoDEM>& Records() const { return m_records; }
    bool IsEmpty() const { return m_records.empty(); }
    // Marks the round as one whose edit could not record every window: the edit must not go on,
    // and what it already wrote is to be taken back rather than pushed.
    void MarkIncomplete() { m_incomplete = true; }
    bool IsIncomplete() const { return m_incomplete; }
    // Takes back every record's edit (band 1), last to first, removes their files and empties the
    // round. Returns how many records were applied.
    int Revert(ProgressSink* progress, const DemUndoLookup& lookup);
    // Applies band 1 (undo) or 2 (redo) of every record, first to last, once every record has
    // proved itself: a refused record leaves every DEM of the round as it was, answers -1 and
    // *refusal names it and says why. A record whose DEM left the project is passed over.
    // Otherwise returns how many records were applied. The cells of every record are held until
    // all are proven: the records of a round are the pieces of one area, a window each.
    int Apply(int band, ProgressSink* progress, const DemUndoLookup& lookup, DemUndoRefusal* refusal) const;
    // Removes the files of every record.
    void DeleteFiles() const;

private:
    std::vector<CUndoDEM> m_records;
    bool m_incomplete = false;
};

// At most kMaxRounds rounds, oldest first. Rounds 0 to CurrentIndex() can be undone, newest first;
// the rounds after it can be redone, oldest first. The stack owns the files of its rounds: a round
// that drops out (redo tail, eleventh round) loses its files, and so does every round when the
// stack is cleared or destroyed.
class DemUndoStack {
public:
    static constexpr int kMaxRounds = 10;

    // The lookup finds a DEM layer of the document by its serial number.
    explicit DemUndoStack(DemUndoLookup lookup);
    ~DemUndoStack();
    DemUndoStack(const DemUndoStack&) = delete;
    DemUndoStack& operator=(const DemUndoStack&) = delete;

    // Drops the redo tail, drops the oldest round when the stack is full, appends the round and
    // makes it current. 0, and nothing changed, for a round without records.
    int Push(const DemUndoRound& round);
    // Restores band 1 of the current round and moves the index down; 0 when there is nothing to
    // undo. A record whose DEM is gone changes nothing; the index moves all the same. A round
    // with a refused record changes no cell and the index stays: 0, and *refusal (when given)
    // names the record and says why.
    int Undo(ProgressSink* progress = nullptr, DemUndoRefusal* refusal = nullptr);
    // Restores band 2 of the round after the current one and moves the index up to it; 0 when
    // there is nothing to redo, or, as for Undo, when a record of that round is refused.
    int Redo(ProgressSink* progress = nullptr, DemUndoRefusal* refusal = nullptr);
    bool CanUndo() const { return !m_rounds.empty() && m_current >= 0; }
    bool CanRedo() const { return !m_rounds.empty() && m_current < Count() - 1; }

    int Count() const { return static_cast<int>(m_rounds.size()); }
    int CurrentIndex() const { return m_current; }
    const DemUndoRound& Round(int index) const { return m_rounds.at(static_cast<size_t>(index)); }
    // Removes every round and its files.
    void Clear();

private:
    // Applies the band of the round at the index; 0 when a record of it is refused.
    int Replay(int index, int band, ProgressSink* progress, DemUndoRefusal* refusal);

    DemUndoLookup m_lookup;
    std::vector<DemUndoRound> m_rounds;
    int m_current = -1;
};
