// Writing files so that nothing the operator owns is ever half-written: a file is written under a
// temporary name beside its target, every write and the final flush are checked, the data are
// synced to the disk, and only then is the temporary renamed over the target. A failure at any
// step leaves the old file exactly as it was.
//
// Every file of ours that the program writes goes through this layer: streams through SafeFile,
// files that a library writes (GDAL) through TemporaryPathFor and CommitTemporary, files that
// another library makes in memory (a VTK mesh, a PDF, an encoded picture) through WriteFileBytes,
// and files that belong together (a shapefile's parts, a raster with its side files) through
// PlaceFileSet. A library never writes into a file of its own there: on a full disk some of them
// fail in ways that take the program down.
#pragma once

#include "platform/tools/GdalFailures.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kv {

// The steps of a write that can fail: Link keeps an old file of a set under a second name until
// the set is in place, Remove takes an old file of a set away (PlaceFileSet).
enum class FileStep { Write, Flush, Sync, Rename, Remove, Link };

// A test seam: called before each step with the final path of the file; a non-zero answer (an
// errno value such as ENOSPC) makes the step fail as the system would. An empty hook removes it.
using FileFaultHook = std::function<int(FileStep step, const QString& target)>;
void SetFileFaultHook(FileFaultHook hook);

// Starts the disk writes of what has been written to the file so far and returns without
// waiting for them: the sync that puts the file in place then waits only for what came after.
// Nothing is reported; the sync reports any failure.
void StartWriteBack(const QString& path);

// Why writing failed, in the system's words ("No space left on device"), for the operator's
// command line. Each failed step of this layer notes its reason, per thread; so may any writer
// that refuses or fails a file for a reason of its own (a raster too large for its disk).
void NoteWriteFailure(const QString& reason);
// The reason last noted on this thread since the innermost FailureCauseScope began; empty when
// none was.
QString WriteFailure();

// A command's writes, for the cause of their failure: while it lives, the first failure GDAL
// reports on this thread is kept (the root of what follows: "File too large" before the "Write
// error" it brings), and every report passes on unchanged to the handler before. It begins with
// nothing noted and GDAL's last error reset.
class FailureCauseScope {
public:
    FailureCauseScope();
    ~FailureCauseScope();
    FailureCauseScope(const FailureCauseScope&) = delete;
    FailureCauseScope& operator=(const FailureCauseScope&) = delete;

    // The first failure GDAL reported within the scope, empty when none.
    QString FirstGdalFailure() const { return m_gdal.FirstFailure(); }

private:
    GdalFailureWatch m_gdal;
    FailureCauseScope* m_outer;
};

// Why the last write on this thread failed: the reason noted by the write layer when there is
// one, else the first failure GDAL reported in the innermost FailureCauseScope, else GDAL's last
// failure; empty when none of them said anything.
QString FailureCause();

// A new name beside path for writing its next version: a hidden file of the same folder that
// names its target and its writer, ".NAME.HOST-PID-RANDOM.kvsave" (HOST a short hash of the
// machine's name, PID the writing process), so that one left behind by a killed program is
// recognised. The name fits wherever the target's does, with room for what a library appends to
// it (".aux.xml") and for a temporary of its own (a writer handed a temporary as its target): a
// long NAME is given as its first bytes, cut between characters, and a hash of the whole name,
// ".HEAD~HASH~HOST-PID-RANDOM.kvsave". The temporaries of path that such a writer left are
// removed first (RemoveStaleTemporaries), so every writer clears what an interrupted write of the
// same target left, whatever the tool.
QString TemporaryPathFor(const QString& path);

// Removes what writes of this program that were stopped (killed, crashed) left in the folder of
// path: every temporary of ours, whatever its target, that is a plain file of the user who runs
// the program and whose writer was a process of this machine that no longer runs. A temporary of
// a running process (this one among them) or of another machine is left alone: it may still be
// being written. A replacement of a set of files that such a writer left half-done in the folder
// is finished first (FinishFileSets); the files of a writer whose record stays (refused, or
// waiting for its other folders) are spared.
void RemoveStaleTemporaries(const QString& path);

// What stands at path, a link taken as itself (whatever it points to, if anything): nothing, a
// file (a link is one) or a folder, which no file may replace.
enum class Standing { Nothing, File, Folder };
Standing WhatStandsAt(const QString& path);

// Finishes the replacements of sets of files (PlaceFileSets) that a process of this machine that
// no longer runs left half-done in the folder of path. A replacement is recorded in each folder it
// touches, and a record acts only on files of its own folder, by the names it derives from its
// own targets: forward when every new file is there (known by its size and content), back when
// every old file can come back, else nothing. A record that is damaged, not this user's, or names
// anything else is refused whole: nothing it names is touched, and the teller hears of it. A
// replacement that touched other folders too is finished only when it is found whole, with the
// folders given together; until then only the part whose renames all ended is tidied. Opening a
// file that is written as part of a set calls it first, so that the reader finds one whole
// version; every write into the folder calls it too.
void FinishFileSets(const QString& path);
// The same for the folders of every path, taken together.
void FinishFileSets(const QStringList& paths);

// Hears what finishing could not do: one line per record and reason, "Interrupted save left as
// it is: RECORD: WHY", from whichever thread finishes. Lines that come with no teller set go to the
// program's log.
using FileSetTeller = std::function<void(const QString& line)>;
void SetFileSetTeller(FileSetTeller teller);
// Sets a teller while it lives (a project's open tells its own command line), then the one before.
class FileSetTellerScope {
public:
    explicit FileSetTellerScope(FileSetTeller teller);
    ~FileSetTellerScope();
    FileSetTellerScope(const FileSetTellerScope&) = delete;
    FileSetTellerScope& operator=(const FileSetTellerScope&) = delete;

private:
    FileSetTeller m_previous;
};

// Syncs a finished temporary to the disk and renames it over path, then syncs the folder. On
// failure the temporary is removed, path is left as it was and errno tells why.
bool CommitTemporary(const QString& temporary, const QString& path);

// One file of a set that belongs together: the finished temporary that becomes the file at path,
// or none when the new set has no such file and the old one at path goes.
struct SetFile {
    QString temporary;
    QString path;
};

// How a reader takes a set of files through its main file, the one it opens (a shapefile's .shp,
// a raster itself, a mesh): only together with the other parts (a shapefile's index and records,
// the offset that places a mesh), or alone, the parts being additions it reads when they are there
// (a raster's overviews and auxiliary statistics, its world file).
enum class SetParts { Needed, Optional };

// Puts a set of finished temporaries in place so that, whatever stops it (a kill, a failure), the
// next reader that finishes the folder (FinishFileSets) finds the old set or the new one, never
// parts of two and never none. A set with one file is one rename. Otherwise every temporary is
// synced and known by its content, every old file gets a second name beside it (a link, or a copy
// where the disk makes none), a sealed record of the folder's files is written in each folder the
// set touches, the renames are made, and the second names and the records go. The renames go in
// the order in which a reader that does not finish records sees the least: with needed parts the
// parts come first and the main file last; with optional parts the old parts leave, the main file
// is replaced in one step and the new parts follow, so that the main file stands throughout (such a
// reader can still see a new part beside an old main file after a kill). A failure says why
// (NoteWriteFailure, errno), removes the temporaries and brings the old files back; where one
// cannot come back, everything stays with the record for the next reader after this process. Each
// temporary lies beside its target and is named as TemporaryPathFor names those of a file of the
// set (or with what a writer appends to such a name); other names are refused (EINVAL). The main
// file needs a temporary.
bool PlaceFileSet(const SetFile& main, const std::vector<SetFile>& parts, SetParts reading);

// Sets that are replaced together, in their order (a project's rasters, its drawing and the archive
// that names them): the next reader that finishes all their folders together finds all old or all
// new.
struct FileSet {
    SetFile main;
    std::vector<SetFile> parts;
    SetParts reading = SetParts::Needed;
};
// With failed given, a failure names there the file whose step failed.
bool PlaceFileSets(const std::vector<FileSet>& sets, QString* failed = nullptr);

// Writes the bytes as the file at path through SafeFile: false, with the file as it was, no
// temporary left and the cause noted (WriteFailure), when any step fails. With temporary given,
// the complete file is left under the temporary name it names (SafeFile::finish), for the caller
// to put in place with the files that go with it.
bool WriteFileBytes(const QString& path, const char* data, qint64 size, QString* temporary = nullptr);

// A write-only device for one file. Writes are buffered and go to a temporary beside the target;
// commit() flushes, syncs and renames; a device destroyed without a successful commit removes
// its temporary.
class SafeFile : public QIODevice {
public:
    explicit SafeFile(const QString& path);
    ~SafeFile() override;
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // Only QIODevice::WriteOnly (with or without Text, which changes nothing) is accepted.
    bool open(OpenMode mode) override;
    // True when every write, the flush, the sync and the rename succeeded.
    bool commit();
    // Completes the temporary without putting it in place, for a caller that renames several
    // files only once all of them are written: true when every write and the flush succeeded,
    // and *temporary names the file to hand to CommitTemporary (or to remove).
    bool finish(QString* temporary);
    // Gives up: the temporary is removed and the target stays as it was.
    void cancelWriting();

    QString fileName() const { return m_path; }
    qint64 size() const override { return m_written; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool FlushBuffer();
    void Discard();

    QString m_path;
    QString m_temporary;
    int m_fd = -1;
    std::vector<char> m_buffer;
    qint64 m_written = 0;
    bool m_failed = false;
};

}  // namespace kv
