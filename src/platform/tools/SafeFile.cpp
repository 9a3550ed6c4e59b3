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
#include "platform/tools/WriteSteps.h"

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

QString& NotedFailure() {
    thread_local QString reason;
    return reason;
}

FailureCauseScope*& InnermostScope() {
    thread_local FailureCauseScope* scope = nullptr;
    return scope;
}

}  // namespace

namespace writesteps {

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

const QString& HostTag() {
    static const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(QSysInfo::machineHostName().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(8));
    return tag;
}

// A process runs also when it is another user's, which kill may not signal.
bool WriterRuns(qint64 pid) {
    if (pid == qint64(::getpid())) {
        return true;
    }
    if (pid <= 0 || pid > qint64(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool Rename(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool Unlink(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

QString NewWriterTag() {
    return HostTag() + QLatin1Char('-') + QString::number(::getpid()) + QLatin1Char('-') +
           QString::number(QRandomGenerator::global()->generate64(), 16);
}

bool OwnFile(const QString& path) {
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_uid == ::geteuid();
}

}  // namespace writesteps

using namespace writesteps;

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

// A new temporary's name beside path, as TemporaryPathFor gives it, without clearing anything.
QString NewTemporaryName(const QString& path) {
    const QFileInfo info(path);
    const QDir dir = info.absoluteDir();
    for (;;) {
        const QString name =
            QLatin1Char('.') + TemporaryStem(info.fileName()) + NewWriterTag() + kTemporarySuffix;
        const QString candidate = dir.filePath(name);
        if (WhatStandsAt(candidate) == Standing::Nothing) {
            return candidate;
        }
    }
}

// A temporary of ours, whatever its target: its writer (captures 1-3), the last one its name holds,
// comes before ".kvsave" (with what is appended to it) or ".tfw" (a world file in place of the
// suffix).
const QRegularExpression& TemporaryName() {
    static const QRegularExpression name(
        QStringLiteral("^\\..+[.~]%1(?:\\.kvsave%2|\\.tfw)$").arg(kWriterPattern, kAppendedPattern));
    return name;
}

}  // namespace

QString TemporaryPathFor(const QString& path) {
    RemoveStaleTemporaries(path);
    return NewTemporaryName(path);
}

void RemoveStaleTemporaries(const QString& path) {
    const QFileInfo info(path);
    if (info.fileName().isEmpty()) {
        return;
    }
    // A replacement that a killed writer left half-done is finished first: its new files and the
    // old ones it kept are temporaries of their targets. A writer whose record stays keeps them.
    const QDir dir = info.absoluteDir();
    const QSet<QString> spared = FinishRecordsIn(dir.absolutePath());
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!entry.startsWith(QLatin1Char('.'))) {
            continue;
        }
        // The temporary's own writer is the last one its name holds (a temporary of a temporary
        // is written by whoever was handed the inner one).
        const QRegularExpressionMatch writer = TemporaryName().match(entry);
        if (!writer.hasMatch()) {
            continue;
        }
        const QString process = writer.captured(1) + QLatin1Char('-') + writer.captured(2);
        bool ended = writer.captured(1) == HostTag() && !WriterRuns(writer.captured(2).toLongLong()) &&
                     !spared.contains(process);
        // A temporary of a temporary stays with the one it belongs to.
        for (const QString& kept : spared) {
            ended = ended && !entry.startsWith(kept.isEmpty() ? QStringLiteral("/") : kept);
        }
        if (ended && OwnFile(dir.filePath(entry))) {
            Unlink(dir.filePath(entry));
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
    // One file needs no record: the rename puts the whole new file in the old one's place at once.
    int error = 0;
    if (WhatStandsAt(path) == Standing::Folder) {
        error = EISDIR;
    } else if (Fails(FileStep::Sync, path) || !SyncPath(temporary, false) || Fails(FileStep::Rename, path) ||
               !Rename(temporary, path)) {
        error = errno;
    }
    if (error != 0) {
        Unlink(temporary);
        NoteErrno(error);
        errno = error;
        return false;
    }
    SyncPath(QFileInfo(path).absolutePath(), true);
    return true;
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
