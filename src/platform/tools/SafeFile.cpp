#include "platform/tools/SafeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include <cpl_error.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "platform/tools/Utf8.h"

namespace kv {

namespace {

constexpr size_t kBufferBytes = 1 << 16;

std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
}

FileFaultHook& Hook() {
    static FileFaultHook hook;
    return hook;
}

// The error the test seam asks for at this step, or 0.
int InjectedError(FileStep step, const QString& target) {
    FileFaultHook hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = Hook();
    }
    return hook ? hook(step, target) : 0;
}

bool Fails(FileStep step, const QString& target) {
    if (int error = InjectedError(step, target)) {
        errno = error;
        return true;
    }
    return false;
}

QString& NotedFailure() {
    thread_local QString reason;
    return reason;
}

FailureCauseScope*& InnermostScope() {
    thread_local FailureCauseScope* scope = nullptr;
    return scope;
}

// Notes the system's reason for the error number and answers it.
QString NoteErrno(int error) {
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    NoteWriteFailure(reason);
    return reason;
}

bool WriteAll(int fd, const char* data, size_t size, const QString& target) {
    while (size > 0) {
        if (Fails(FileStep::Write, target)) {
            return false;
        }
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool SyncPath(const QString& path, bool folder) {
    int fd = ::open(QFile::encodeName(path).constData(), folder ? O_RDONLY | O_DIRECTORY : O_RDWR);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

const QLatin1String kTemporarySuffix(".kvsave");

// The longest name of a file in a folder, in bytes (NAME_MAX of the file systems here).
constexpr int kNameBytes = 255;
// What a temporary's name adds to its target's at most: the leading dot, the dot or "~" before the
// writer, the writer (8 hex digits of the machine, a process id of up to 10 digits and 16 hex
// digits of a random number, with two dashes) and ".kvsave".
constexpr int kTemporaryBytes = 1 + 1 + 8 + 1 + 10 + 1 + 16 + 7;
// What writers and libraries append to a temporary's name (".shp", ".aux.xml", ".ovr.aux.xml").
constexpr int kAppendedBytes = 16;
// The longest name that its temporaries name whole: a temporary of a temporary of it (a writer
// handed a temporary as its target writes through one of its own), with what is appended to that,
// still fits, and still begins with the name, so that the name's writers recognise it.
constexpr int kWholeNameBytes = kNameBytes - 2 * kTemporaryBytes - kAppendedBytes;
// The longest temporary that its own temporaries name whole: they fit with what is appended.
constexpr int kWholeTemporaryBytes = kNameBytes - kTemporaryBytes - kAppendedBytes;
// The first bytes of a longer name that its temporaries keep, before a hash of the whole name.
constexpr int kHeadBytes = 128;
static_assert(1 + kHeadBytes + 1 + 16 + kTemporaryBytes - 1 <= kWholeTemporaryBytes);

// What stands between the leading dot of the temporaries of a file name and their writer: the
// name and a dot, or for a long name its first bytes cut between characters, "~", 16 hex digits of
// a hash of the whole name and "~". A name of the first kind never ends in "~HASH~" followed by a
// writer, which holds no dot, so the temporaries of two names never look alike. A temporary of
// ours is named whole as long as its own temporaries fit, so that they begin with the name of the
// first target.
QString TemporaryStem(const QString& fileName) {
    const QByteArray bytes = QFile::encodeName(fileName);
    const bool temporary = fileName.startsWith(QLatin1Char('.')) && fileName.contains(kTemporarySuffix);
    if (bytes.size() <= (temporary ? kWholeTemporaryBytes : kWholeNameBytes)) {
        return fileName + QLatin1Char('.');
    }
    const size_t head =
        kv::Utf8CutLength(std::string_view(bytes.constData(), size_t(bytes.size())), kHeadBytes);
    const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(16);
    return QFile::decodeName(bytes.left(qsizetype(head))) + QLatin1Char('~') + QString::fromLatin1(hash) +
           QLatin1Char('~');
}

// The machine in a temporary's name: 8 hex digits of a hash of its name.
const QString& HostTag() {
    static const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(QSysInfo::machineHostName().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(8));
    return tag;
}

// Whether the process of this machine that wrote a temporary may still be writing it: it is this
// process, or it runs (also as another user's, which kill may not signal).
bool WriterRuns(qint64 pid) {
    if (pid == qint64(::getpid())) {
        return true;
    }
    if (pid <= 0 || pid > qint64(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

void NoteWriteFailure(const QString& reason) {
    NotedFailure() = reason;
}

QString WriteFailure() {
    return NotedFailure();
}

FailureCauseScope::FailureCauseScope() : m_outer(InnermostScope()) {
    NotedFailure().clear();
    CPLErrorReset();
    InnermostScope() = this;
}

FailureCauseScope::~FailureCauseScope() {
    InnermostScope() = m_outer;
}

QString FailureCause() {
    if (!NotedFailure().isEmpty()) {
        return NotedFailure();
    }
    if (const FailureCauseScope* scope = InnermostScope(); scope && !scope->FirstGdalFailure().isEmpty()) {
        return scope->FirstGdalFailure();
    }
    if (CPLGetLastErrorType() >= CE_Failure) {
        return QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
    }
    return QString();
}

void SetFileFaultHook(FileFaultHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(hook);
}

namespace {

// The writer of a temporary's name: the machine, the process and a random number.
const QLatin1String kWriterPattern("([0-9a-f]{8})-([1-9][0-9]{0,9})-(?:0|[1-9a-f][0-9a-f]{0,15})");
// What the program's writers append to a temporary's name: the files of a shapefile, the file the
// converter or OpenCV writes (named by its extension), a world file, GDAL's side files, and the
// numbers the earlier placing of a set gave old files.
const QLatin1String kAppendedPattern(
    "(?:\\.(?:shp|shx|dbf|prj|cpg|qix|dxf|vec|tif|tfw|ovr|aux\\.xml|ovr\\.aux\\.xml|[0-9]{1,6}))?");
// The record of a replacement of a set of files: a temporary's name of the set's main file with
// this appended, written first under the name with ".part" appended.
const QLatin1String kRecordSuffix(".set");
const QLatin1String kPartSuffix(".part");

// A new temporary's name beside path, as TemporaryPathFor gives it, without clearing anything.
QString NewTemporaryName(const QString& path) {
    const QFileInfo info(path);
    const QDir dir = info.absoluteDir();
    const QString writer = HostTag() + QLatin1Char('-') + QString::number(::getpid()) + QLatin1Char('-');
    for (;;) {
        const QString name = QLatin1Char('.') + TemporaryStem(info.fileName()) + writer +
                             QString::number(QRandomGenerator::global()->generate64(), 16) + kTemporarySuffix;
        const QString candidate = dir.filePath(name);
        if (!QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
}

// Whether an entry of a folder is a plain file of the user who runs the program: only such a file
// can be one the program wrote.
bool OwnFile(const QString& path) {
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_uid == ::geteuid();
}

// Whether the writers a match names (captures 1-2, and 3-4 when present) were processes of this
// machine that no longer run.
bool WritersEnded(const QRegularExpressionMatch& match) {
    for (int first = 1; first + 1 <= match.lastCapturedIndex(); first += 2) {
        if (match.capturedLength(first) == 0) {
            continue;
        }
        if (match.captured(first) != HostTag() || WriterRuns(match.captured(first + 1).toLongLong())) {
            return false;
        }
    }
    return true;
}

// Finishes the replacements recorded among the entries of the folder whose writers have ended;
// true when there was one.
bool FinishRecords(const QDir& dir, const QStringList& entries);

}  // namespace

QString TemporaryPathFor(const QString& path) {
    RemoveStaleTemporaries(path);
    return NewTemporaryName(path);
}

void RemoveStaleTemporaries(const QString& path) {
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    if (fileName.isEmpty()) {
        return;
    }
    // A replacement that a killed writer left half-done is finished first: its new files and the
    // old ones it kept are temporaries of their targets.
    const QDir dir = info.absoluteDir();
    QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    if (FinishRecords(dir, entries)) {
        entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    const QString stem = QRegularExpression::escape(TemporaryStem(fileName));
    // The temporary itself with what a writer appended to it, a world file in place of its suffix,
    // and a temporary of a temporary (a writer handed a temporary as its target), whose writers
    // both have ended.
    const QString temporary =
        QStringLiteral("\\.%1%2\\.kvsave%3").arg(stem, kWriterPattern, kAppendedPattern);
    const QRegularExpression pattern(QStringLiteral("^(?:%1|\\.%2%3\\.tfw|\\.%4\\.%3\\.kvsave%5)$")
                                         .arg(temporary, stem, kWriterPattern, temporary, kAppendedPattern));
    for (const QString& entry : entries) {
        if (!entry.startsWith(QLatin1Char('.'))) {
            continue;
        }
        const QRegularExpressionMatch match = pattern.match(entry);
        if (match.hasMatch() && WritersEnded(match) && OwnFile(dir.filePath(entry))) {
            QFile::remove(dir.filePath(entry));
        }
    }
}

Standing WhatStandsAt(const QString& path) {
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return Standing::Nothing;
    }
    return S_ISDIR(status.st_mode) ? Standing::Folder : Standing::File;
}

bool CommitTemporary(const QString& temporary, const QString& path) {
    return PlaceFileSet({temporary, path}, {}, SetParts::Optional);
}

namespace {

// Whether two names stand for the same file.
bool SameFile(const QString& a, const QString& b) {
    struct stat first, second;
    return ::lstat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::lstat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool Rename(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool Unlink(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

// One step of a replacement: a new file takes its name (temporary -> path), or an old file
// leaves it (no temporary). An old file at path is kept as backup until the replacement is
// done: a second name of it (linked), or, where the file system has no hard links, the name it
// is moved to when it leaves.
struct Move {
    QString path;
    QString temporary;
    QString backup;
    bool linked = true;
    // The main file of the move's set: the backup is one of its temporaries, so that its next
    // writer clears one that a kill left before the record was written.
    QString main = QString();
};

// The replacement of one or more sets, as its record keeps it: the record beside the main file of
// the last set, a copy of it in every other folder the moves touch, and the moves in their order.
struct Replacement {
    QString record;
    QStringList copies;
    std::vector<Move> moves;
};

// Whether every new file of the replacement is there: under its temporary name, or in place
// (where the old file, if any, no longer is).
bool NewFilesThere(const Replacement& replacement) {
    for (const Move& move : replacement.moves) {
        if (move.temporary.isEmpty() || WhatStandsAt(move.temporary) != Standing::Nothing) {
            continue;
        }
        if (WhatStandsAt(move.path) == Standing::Nothing) {
            return false;
        }
        if (!move.backup.isEmpty() && (move.linked ? SameFile(move.path, move.backup)
                                                   : WhatStandsAt(move.backup) == Standing::Nothing)) {
            return false;
        }
    }
    return true;
}

// Takes the old file at the move's path away if it still stands there: a kept one is unlinked,
// one without a second name moves to its backup name.
bool TakeOldAway(const Move& move) {
    if (move.backup.isEmpty() || WhatStandsAt(move.path) == Standing::Nothing) {
        return true;
    }
    if (move.linked) {
        return !SameFile(move.path, move.backup) || Unlink(move.path);
    }
    return WhatStandsAt(move.backup) != Standing::Nothing || Rename(move.path, move.backup);
}

// Makes one move: an old file that leaves goes away; a new file replaces the old one in one step
// where the old one has a second name, and comes after it where it was moved to its backup name.
bool Apply(const Move& move) {
    if (move.temporary.isEmpty() || !move.linked) {
        if (!TakeOldAway(move)) {
            return false;
        }
    }
    return move.temporary.isEmpty() || Rename(move.temporary, move.path);
}

// Does the moves from the first not yet done, each only where it has not been done: what a
// kill left is finished the same way as what was never begun.
bool RollForward(const Replacement& replacement) {
    bool ok = true;
    for (const Move& move : replacement.moves) {
        if (!move.temporary.isEmpty() && WhatStandsAt(move.temporary) == Standing::Nothing) {
            continue;
        }
        ok = Apply(move) && ok;
    }
    if (ok) {
        for (const Move& move : replacement.moves) {
            if (!move.backup.isEmpty()) {
                Unlink(move.backup);
            }
        }
    }
    return ok;
}

// Brings every old file back under its name and takes the new ones away, last move first. An old
// file that cannot come back keeps its backup name: nothing of the old set is removed.
bool RollBack(const Replacement& replacement) {
    bool ok = true;
    for (auto move = replacement.moves.rbegin(); move != replacement.moves.rend(); ++move) {
        if (move->temporary.isEmpty()) {
            continue;
        }
        if (WhatStandsAt(move->temporary) != Standing::Nothing) {
            Unlink(move->temporary);
        } else if (move->backup.isEmpty()) {
            ok = Unlink(move->path) && ok;
        }
    }
    for (auto move = replacement.moves.rbegin(); move != replacement.moves.rend(); ++move) {
        if (move->backup.isEmpty() || WhatStandsAt(move->backup) == Standing::Nothing) {
            continue;
        }
        // Two names of one file: the rename leaves both.
        if (Rename(move->backup, move->path)) {
            Unlink(move->backup);
        } else {
            ok = false;
        }
    }
    return ok;
}

// Removes the new files not in place and the second names of the old files, before any move.
void DiscardNewFiles(const Replacement& replacement) {
    for (const Move& move : replacement.moves) {
        if (!move.temporary.isEmpty()) {
            Unlink(move.temporary);
        }
        if (move.linked && !move.backup.isEmpty()) {
            Unlink(move.backup);
        }
    }
}

// The record's text: a line per field, each name percent-encoded, and a hash of all before it.
QByteArray RecordText(const Replacement& replacement) {
    auto name = [](const QString& path) { return QFile::encodeName(path).toPercentEncoding(); };
    QByteArray text = "kelvaro file set 1\n";
    text += "record " + name(replacement.record) + '\n';
    for (const QString& copy : replacement.copies) {
        text += "copy " + name(copy) + '\n';
    }
    for (const Move& move : replacement.moves) {
        text += (move.linked ? "linked " : "moved ") + name(move.path) + ' ' + name(move.temporary) + " " +
                name(move.backup) + " .\n";
    }
    text += "end " + QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex() + '\n';
    return text;
}

bool ParseRecord(const QByteArray& text, Replacement* replacement) {
    const qsizetype end = text.lastIndexOf("end ");
    if (end < 0 || !text.startsWith("kelvaro file set 1\n") ||
        text.mid(end) !=
            "end " + QCryptographicHash::hash(text.left(end), QCryptographicHash::Sha1).toHex() + '\n') {
        return false;
    }
    auto name = [](const QByteArray& field) {
        return QFile::decodeName(QByteArray::fromPercentEncoding(field));
    };
    const QList<QByteArray> lines = text.left(end).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        if (fields.size() == 2 && fields[0] == "record") {
            replacement->record = name(fields[1]);
        } else if (fields.size() == 2 && fields[0] == "copy") {
            replacement->copies << name(fields[1]);
        } else if (fields.size() == 5 && (fields[0] == "linked" || fields[0] == "moved")) {
            replacement->moves.push_back(
                {name(fields[1]), name(fields[2]), name(fields[3]), fields[0] == "linked"});
        } else if (!lines[i].isEmpty()) {
            return false;
        }
    }
    return !replacement->record.isEmpty();
}

// Writes the record at path: whole under a name of its own, synced, renamed, and its folder
// synced, so that it is there whole or not at all.
bool WriteRecord(const QString& path, const QByteArray& text) {
    const QString part = path + kPartSuffix;
    const int fd = ::open(QFile::encodeName(part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = WriteAll(fd, text.constData(), size_t(text.size()), path) && !Fails(FileStep::Sync, path) &&
              ::fsync(fd) == 0;
    const int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && !Fails(FileStep::Rename, path) && Rename(part, path) &&
        SyncPath(QFileInfo(path).absolutePath(), true)) {
        return true;
    }
    const int failure = ok ? errno : error;
    Unlink(part);
    Unlink(path);
    errno = failure;
    return false;
}

// Removes the copies of a replacement's record, then the record: a copy without its record tells
// a replacement that was never begun.
void RemoveRecord(const Replacement& replacement) {
    for (const QString& copy : replacement.copies) {
        Unlink(copy);
    }
    // A stop here leaves a replacement that is done: it is finished again without changes.
    InjectedError(FileStep::Remove, replacement.record);
    Unlink(replacement.record);
}

// Finishes the replacement recorded at path, written by a process that has ended: forward when
// every new file is there, else back to the old files.
void FinishRecorded(const QString& path) {
    QFile file(path);
    Replacement replacement;
    if (!file.open(QIODevice::ReadOnly) || !ParseRecord(file.read(1 << 24), &replacement)) {
        return;
    }
    file.close();
    if (replacement.record != path) {
        // A copy: its record decides; without it, no move was made.
        if (WhatStandsAt(replacement.record) != Standing::Nothing) {
            FinishRecorded(replacement.record);
            return;
        }
        DiscardNewFiles(replacement);
        Unlink(path);
        return;
    }
    if (NewFilesThere(replacement) ? RollForward(replacement) : RollBack(replacement)) {
        RemoveRecord(replacement);
    }
}

// The moves that put the sets in place, in their order: with optional parts the old parts leave,
// the main file is replaced and the new parts follow; with needed parts the parts are replaced
// and the main file comes last.
std::vector<Move> MovesOf(const std::vector<FileSet>& sets) {
    std::vector<Move> moves;
    for (const FileSet& set : sets) {
        if (set.reading == SetParts::Optional) {
            for (const SetFile& part : set.parts) {
                moves.push_back({part.path, QString(), QString(), true, set.main.path});
            }
            moves.push_back({set.main.path, set.main.temporary, QString(), true, set.main.path});
            for (const SetFile& part : set.parts) {
                if (!part.temporary.isEmpty()) {
                    moves.push_back({part.path, part.temporary, QString(), true, set.main.path});
                }
            }
        } else {
            for (const SetFile& part : set.parts) {
                moves.push_back({part.path, part.temporary, QString(), true, set.main.path});
            }
            moves.push_back({set.main.path, set.main.temporary, QString(), true, set.main.path});
        }
    }
    return moves;
}

bool FinishRecords(const QDir& dir, const QStringList& entries) {
    static const QRegularExpression record(
        QStringLiteral("^\\..*[.~]%1\\.kvsave\\.set(\\.part)?$").arg(kWriterPattern));
    bool found = false;
    for (const QString& entry : entries) {
        if (!entry.startsWith(QLatin1Char('.')) || !entry.contains(QLatin1String(".kvsave.set"))) {
            continue;
        }
        const QRegularExpressionMatch match = record.match(entry);
        const QString path = dir.filePath(entry);
        if (!match.hasMatch() || !WritersEnded(match) || !OwnFile(path)) {
            continue;
        }
        found = true;
        if (match.capturedLength(3) > 0) {
            Unlink(path);
        } else {
            FinishRecorded(path);
        }
    }
    return found;
}

}  // namespace

void FinishFileSets(const QString& path) {
    const QDir dir = QFileInfo(path).absoluteDir();
    FinishRecords(dir, dir.entryList(QDir::Files | QDir::Hidden | QDir::System));
}

bool PlaceFileSets(const std::vector<FileSet>& sets, QString* failed) {
    Replacement replacement;
    replacement.moves = MovesOf(sets);
    bool recorded = false;
    auto fail = [&](const QString& path) {
        const int error = errno;
        if (failed) {
            *failed = path;
        }
        // Back to the old files; where one cannot come back, the record stays for the next writer.
        if (!recorded || RollBack(replacement)) {
            DiscardNewFiles(replacement);
            if (recorded) {
                RemoveRecord(replacement);
            }
        }
        NoteErrno(error);
        errno = error;
        return false;
    };
    if (sets.empty() || std::any_of(sets.begin(), sets.end(),
                                    [](const FileSet& set) { return set.main.temporary.isEmpty(); })) {
        errno = EINVAL;
        return fail(QString());
    }
    // Every new file reaches the disk before any old one goes: what follows are renames only.
    for (const Move& move : replacement.moves) {
        if (!move.temporary.isEmpty() &&
            (Fails(FileStep::Sync, move.path) || !SyncPath(move.temporary, false))) {
            return fail(move.path);
        }
    }
    // Each old file gets a second name, so that it can come back whatever stops the replacement.
    std::vector<QString> folders;
    for (size_t i = 0; i < replacement.moves.size(); ++i) {
        Move& move = replacement.moves[i];
        const QString folder = QFileInfo(move.path).absolutePath();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
        const auto earlier = std::find_if(replacement.moves.begin(), replacement.moves.begin() + i,
                                          [&move](const Move& other) { return other.path == move.path; });
        if (earlier != replacement.moves.begin() + i) {
            move.backup = earlier->backup;
            move.linked = earlier->linked;
            continue;
        }
        const Standing there = WhatStandsAt(move.path);
        if (there == Standing::Nothing) {
            continue;
        }
        // No file takes a folder's place.
        if (there == Standing::Folder) {
            errno = EISDIR;
            return fail(move.path);
        }
        if (Fails(FileStep::Link, move.path)) {
            return fail(move.path);
        }
        move.backup = NewTemporaryName(move.main) + QLatin1Char('.') + QString::number(i);
        if (::link(QFile::encodeName(move.path).constData(), QFile::encodeName(move.backup).constData()) !=
            0) {
            if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP &&
                errno != EOPNOTSUPP) {
                move.backup.clear();
                return fail(move.path);
            }
            move.linked = false;
        }
    }
    // The record of the moves, in every folder they touch, and last beside the last main file:
    // from then on the replacement is finished, here or by the next writer of the folder.
    const QString record = NewTemporaryName(sets.back().main.path) + kRecordSuffix;
    const QString recordName = QFileInfo(record).fileName();
    replacement.record = record;
    for (const QString& folder : folders) {
        if (folder != QFileInfo(record).absolutePath()) {
            replacement.copies << QDir(folder).filePath(recordName);
        }
    }
    const QByteArray text = RecordText(replacement);
    QStringList written;
    for (const QString& copy : replacement.copies + QStringList{record}) {
        if (!WriteRecord(copy, text)) {
            const int error = errno;
            for (const QString& done : written) {
                Unlink(done);
            }
            replacement.copies.clear();
            errno = error;
            return fail(copy);
        }
        written << copy;
    }
    recorded = true;
    for (const Move& move : replacement.moves) {
        const FileStep step = move.temporary.isEmpty() ? FileStep::Remove : FileStep::Rename;
        if (Fails(step, move.path) || !Apply(move)) {
            return fail(move.path);
        }
    }
    // The renames reach the disk with their folders; the new files are in place either way.
    for (const QString& folder : folders) {
        SyncPath(folder, true);
    }
    for (const Move& move : replacement.moves) {
        if (!move.backup.isEmpty()) {
            Unlink(move.backup);
        }
    }
    RemoveRecord(replacement);
    return true;
}

bool PlaceFileSet(const SetFile& main, const std::vector<SetFile>& parts, SetParts reading) {
    return PlaceFileSets({{main, parts, reading}});
}

void StartWriteBack(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
    }
}

SafeFile::SafeFile(const QString& path) : m_path(path) {}

SafeFile::~SafeFile() {
    Discard();
}

bool SafeFile::open(OpenMode mode) {
    if (isOpen() || (mode & ~QIODevice::Text) != QIODevice::WriteOnly || m_path.isEmpty()) {
        return false;
    }
    m_temporary = TemporaryPathFor(m_path);
    m_fd = ::open(QFile::encodeName(m_temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        setErrorString(NoteErrno(errno));
        m_temporary.clear();
        return false;
    }
    m_buffer.clear();
    m_buffer.reserve(kBufferBytes);
    m_written = 0;
    m_failed = false;
    return QIODevice::open(mode & ~QIODevice::Text);
}

qint64 SafeFile::writeData(const char* data, qint64 size) {
    if (m_fd < 0 || m_failed || size < 0) {
        return -1;
    }
    if (m_buffer.size() + size_t(size) > kBufferBytes && !FlushBuffer()) {
        return -1;
    }
    if (size_t(size) >= kBufferBytes) {
        if (!WriteAll(m_fd, data, size_t(size), m_path)) {
            m_failed = true;
            setErrorString(NoteErrno(errno));
            return -1;
        }
    } else {
        m_buffer.insert(m_buffer.end(), data, data + size);
    }
    m_written += size;
    return size;
}

bool SafeFile::FlushBuffer() {
    if (m_failed) {
        return false;
    }
    if (!m_buffer.empty() && !WriteAll(m_fd, m_buffer.data(), m_buffer.size(), m_path)) {
        m_failed = true;
        setErrorString(NoteErrno(errno));
        return false;
    }
    m_buffer.clear();
    return true;
}

bool SafeFile::commit() {
    QString temporary;
    if (!finish(&temporary)) {
        return false;
    }
    if (!CommitTemporary(temporary, m_path)) {
        setErrorString(NoteErrno(errno));
        return false;
    }
    return true;
}

bool SafeFile::finish(QString* temporary) {
    if (m_fd < 0 || !isOpen() || !temporary) {
        return false;
    }
    bool ok = FlushBuffer();
    if (ok && Fails(FileStep::Flush, m_path)) {
        setErrorString(NoteErrno(errno));
        ok = false;
    }
    // close() reports the errors of a file system that writes back only then.
    if (::close(m_fd) != 0 && ok) {
        setErrorString(NoteErrno(errno));
        ok = false;
    }
    m_fd = -1;
    QIODevice::close();
    if (!ok) {
        Discard();
        return false;
    }
    *temporary = m_temporary;
    m_temporary.clear();
    return true;
}

void SafeFile::cancelWriting() {
    Discard();
}

void SafeFile::Discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (isOpen()) {
        QIODevice::close();
    }
    if (!m_temporary.isEmpty()) {
        QFile::remove(m_temporary);
        m_temporary.clear();
    }
    m_buffer.clear();
}

bool WriteFileBytes(const QString& path, const char* data, qint64 size, QString* temporary) {
    SafeFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data, size) != size) {
        return false;
    }
    return temporary ? file.finish(temporary) : file.commit();
}

}  // namespace kv

namespace kv {

namespace {

FileSetTeller& Teller() {
    static FileSetTeller teller;
    return teller;
}

}  // namespace

void FinishFileSets(const QStringList& paths) {
    for (const QString& path : paths) {
        FinishFileSets(path);
    }
}

void SetFileSetTeller(FileSetTeller teller) {
    Teller() = std::move(teller);
}

FileSetTellerScope::FileSetTellerScope(FileSetTeller teller) : m_previous(Teller()) {
    Teller() = std::move(teller);
}

FileSetTellerScope::~FileSetTellerScope() {
    Teller() = std::move(m_previous);
}

}  // namespace kv
