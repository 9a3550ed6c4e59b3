// Replacing sets of files that belong together, and finishing what a stopped replacement left.
//
// A replacement keeps every old file under a second name beside it (a hard link, or where the
// file system has none or refuses it, a synced copy with the same modification time), then writes
// in every folder it touches a record of that folder's files, sealed with the user's key: each
// target by its bare name, its temporary's name, the new file's size and content hash, and what
// stood there before (kind, size, modification time). Only then are the temporaries renamed over
// their targets. When all renames have reached the disk the records are marked done, the second
// names go, then the records.
//
// Finishing believes a record only in what it proves: it must carry this user's seal, lie in the
// folder it speaks of, and name only bare names of that folder in the forms derived from its own
// targets and its own writer. It then decides from the files themselves: forward when every new
// file is there (in place or under its temporary, known by size and content), back when every old
// one can come back (in place or under its second name, known by kind, size and time); a file of
// neither version is never touched. A replacement that spans folders is decided only when its
// records are found together; until then a folder whose renames all ended is tidied alone and its
// record stays as a mark for the others.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSet>
#include <QtDebug>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/tools/FileSetRecord.h"
#include "platform/tools/SafeFile.h"
#include "platform/tools/WriteSteps.h"
#include "platform/tools/ZQT.h"

namespace kv {

using namespace writesteps;

namespace {

const QByteArray kFirstLine = "kelvaro file set 2";
// A record is small: a line per file of a set.
constexpr qint64 kRecordBytes = 4 << 20;
constexpr int kMostFiles = 4096;
constexpr int kMostGroups = 1024;
constexpr int kKeyBytes = 32;

// ---------------------------------------------------------------------------------------------
// What a file is

// A 64-bit hash of a file's bytes, fast enough to run over a raster as it is put in place.
class ContentHash {
public:
    void Add(const unsigned char* data, size_t size) {
        m_total += size;
        while (size > 0) {
            const size_t take = std::min(size, m_block.size() - m_filled);
            std::memcpy(m_block.data() + m_filled, data, take);
            m_filled += take;
            data += take;
            size -= take;
            if (m_filled == m_block.size()) {
                Mix(m_block.data());
                m_filled = 0;
            }
            // Whole blocks straight from the data.
            while (m_filled == 0 && size >= m_block.size()) {
                Mix(data);
                data += m_block.size();
                size -= m_block.size();
            }
        }
    }

    quint64 Finish() const {
        quint64 hash =
            Rotate(m_lanes[0], 1) + Rotate(m_lanes[1], 7) + Rotate(m_lanes[2], 12) + Rotate(m_lanes[3], 18);
        hash ^= m_total * kPrime3;
        for (size_t i = 0; i < m_filled; ++i) {
            hash = Rotate(hash ^ (m_block[i] * kPrime1), 11) * kPrime2;
        }
        hash ^= hash >> 33;
        hash *= kPrime2;
        hash ^= hash >> 29;
        hash *= kPrime3;
        return hash ^ (hash >> 32);
    }

private:
    static constexpr quint64 kPrime1 = 0x9E3779B185EBCA87ULL;
    static constexpr quint64 kPrime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr quint64 kPrime3 = 0x165667B19E3779F9ULL;

    static quint64 Rotate(quint64 value, int bits) { return (value << bits) | (value >> (64 - bits)); }

    void Mix(const unsigned char* block) {
        for (int lane = 0; lane < 4; ++lane) {
            quint64 word;
            std::memcpy(&word, block + 8 * lane, 8);
            m_lanes[lane] = Rotate(m_lanes[lane] + word * kPrime2, 31) * kPrime1;
        }
    }

    std::array<quint64, 4> m_lanes{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    std::array<unsigned char, 32> m_block{};
    size_t m_filled = 0;
    quint64 m_total = 0;
};

// Reads the open file to its end in blocks, handing each to take; false when a read fails or take
// answers false.
bool ReadEach(int fd, const std::function<bool(const char* data, size_t size)>& take) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        if (!take(buffer.data(), size_t(n))) {
            return false;
        }
    }
}

// Up to this size a file is known by a hash of all its bytes; a larger one (a raster) by a hash of
// blocks spread over it with its modification time, which its renames, a move and a copy with
// cp -a keep: reading it all again would cost a tenth of a second for each 256 MiB written.
constexpr qint64 kWholeHashBytes = 16 << 20;
constexpr qint64 kSampleBytes = 64 << 10;
constexpr int kSamples = 16;

// The size and content hash of the plain file at path, synced to the disk first when asked; a
// link or anything else than a plain file of this user is not read.
bool ReadContent(const QString& path, bool sync, qint64* size, quint64* hash) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status;
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
              (!sync || ::fsync(fd) == 0);
    ContentHash content;
    if (ok && qint64(status.st_size) <= kWholeHashBytes) {
        ok = ReadEach(fd, [&content](const char* data, size_t size) {
            content.Add(reinterpret_cast<const unsigned char*>(data), size);
            return true;
        });
    } else if (ok) {
        const qint64 times[2] = {qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec)};
        content.Add(reinterpret_cast<const unsigned char*>(times), sizeof times);
        std::vector<unsigned char> block(static_cast<size_t>(kSampleBytes));
        const qint64 last = qint64(status.st_size) - kSampleBytes;
        for (int i = 0; ok && i < kSamples; ++i) {
            const off_t at = off_t(last * i / (kSamples - 1));
            size_t filled = 0;
            while (ok && filled < block.size()) {
                const ssize_t n =
                    ::pread(fd, block.data() + filled, block.size() - filled, at + off_t(filled));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                ok = n > 0;
                filled += ok ? size_t(n) : 0;
            }
            content.Add(block.data(), block.size());
        }
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    if (ok) {
        *size = qint64(status.st_size);
        *hash = content.Finish();
    }
    return ok;
}

// What stood at a target before the replacement: its kind ('-' nothing, 'f' a plain file, 'l' a
// link, 'o' anything else but a folder, 'd' a folder), size and modification time. A second name
// of it, linked or copied, shows the same.
struct Old {
    char kind = '-';
    qint64 size = 0;
    qint64 seconds = 0;
    qint64 nanoseconds = 0;

    bool operator==(const Old& other) const {
        return kind == other.kind && size == other.size && seconds == other.seconds &&
               nanoseconds == other.nanoseconds;
    }
};

Old OldAt(const QString& path) {
    struct stat status;
    Old old;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return old;
    }
    old.kind = S_ISREG(status.st_mode)   ? 'f'
               : S_ISLNK(status.st_mode) ? 'l'
               : S_ISDIR(status.st_mode) ? 'd'
                                         : 'o';
    old.size = qint64(status.st_size);
    old.seconds = qint64(status.st_mtim.tv_sec);
    old.nanoseconds = qint64(status.st_mtim.tv_nsec);
    return old;
}

// Keeps the old file at path as a copy named second, where no second name can be linked: a copy
// of the bytes (or of a link's text) with the same modification time, synced to the disk.
bool CopyOld(const QString& path, const QString& second, const Old& old) {
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(second);
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(old.seconds), long(old.nanoseconds)}};
    if (old.kind == 'l') {
        std::vector<char> text(size_t(old.size) + 1);
        const ssize_t n = ::readlink(from.constData(), text.data(), text.size());
        if (n != old.size) {
            errno = n < 0 ? errno : EAGAIN;
            return false;
        }
        text[size_t(n)] = 0;
        return ::symlink(text.data(), to.constData()) == 0 &&
               ::utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (old.kind != 'f') {
        errno = EPERM;
        return false;
    }
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    struct stat status;
    const int out =
        ::fstat(in, &status) == 0
            ? ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777)
            : -1;
    bool ok = out >= 0 && ReadEach(in, [out, &path](const char* data, size_t size) {
                  return WriteAll(out, data, size, path);
              });
    ok = ok && ::fsync(out) == 0 && ::futimens(out, times) == 0;
    const int error = errno;
    ::close(in);
    if (out >= 0) {
        ok = ::close(out) == 0 && ok;
    }
    // The old file must not have changed meanwhile.
    if (ok && !(OldAt(path) == old)) {
        ok = false;
        errno = EAGAIN;
    }
    if (!ok) {
        const int failure = errno ? errno : error;
        if (out >= 0) {
            Unlink(second);
        }
        errno = failure;
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The record

// One file of a folder's share of a replacement.
struct RecordFile {
    QString target;
    // Empty where the new set has no such file.
    QString temporary;
    qint64 newSize = 0;
    quint64 newHash = 0;
    Old old;
};

struct Record {
    // "HOST-PID-RANDOM": the process that wrote it, and which of its replacements.
    QString writer;
    int group = 1;
    int groups = 1;
    std::vector<RecordFile> files;
};

const QLatin1String kSet(".set");
const QLatin1String kDone(".done");
const QLatin1String kBack(".back");
const QLatin1String kPart(".part");

// The name under which the old file of files[index] is kept.
QString SecondName(const Record& record, size_t index) {
    return QLatin1Char('.') + TemporaryStem(record.files[index].target) + record.writer + kTemporarySuffix +
           QLatin1Char('.') + QString::number(index);
}

// The record's own name: after one of its targets, its writer, and its state.
QString RecordName(const Record& record, QLatin1String state) {
    return QLatin1Char('.') + TemporaryStem(record.files.front().target) + record.writer + kTemporarySuffix +
           state;
}

// A name of a record, a temporary's record or a record being written (captures: the writer's
// machine, process and number; the state; ".part").
const QRegularExpression& RecordNamePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^\\..+[.~]%1\\.kvsave\\.(set|done|back)(\\.part)?$").arg(kWriterPattern));
    return pattern;
}

// The end of a temporary's name after the stem of its target.
const QRegularExpression& WriterEnd() {
    static const QRegularExpression pattern(
        QStringLiteral("^%1(?:\\.kvsave%2|\\.tfw)$").arg(kWriterPattern, kAppendedPattern));
    return pattern;
}

// A temporary of a temporary: the inner name, then the outer writer.
const QRegularExpression& OuterWriter() {
    static const QRegularExpression pattern(
        QStringLiteral("^\\.(.+)\\.%1(?:\\.kvsave%2|\\.tfw)$").arg(kWriterPattern, kAppendedPattern));
    return pattern;
}

// Whether a name is one this program gives the temporaries of the targets, written on the machine
// host: a temporary of a target with what a writer appends to it, or a temporary of such a
// temporary.
bool IsTemporaryOf(const QString& name, const QStringList& targets, const QString& host, int depth = 2) {
    if (!name.startsWith(QLatin1Char('.'))) {
        return false;
    }
    for (const QString& target : targets) {
        const QString stem = QLatin1Char('.') + TemporaryStem(target);
        if (!name.startsWith(stem)) {
            continue;
        }
        const QRegularExpressionMatch end = WriterEnd().match(name.mid(stem.size()));
        if (end.hasMatch() && end.captured(1) == host) {
            return true;
        }
    }
    if (depth > 1) {
        const QRegularExpressionMatch outer = OuterWriter().match(name);
        return outer.hasMatch() && outer.captured(2) == host &&
               IsTemporaryOf(outer.captured(1), targets, host, depth - 1);
    }
    return false;
}

// A bare name of a file in the record's own folder that is not one of the program's own files.
bool IsBareTarget(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && !name.contains(kTemporarySuffix);
}

QByteArray Encoded(const QString& name) {
    return QFile::encodeName(name).toPercentEncoding();
}

QString Decoded(const QByteArray& field) {
    return QFile::decodeName(QByteArray::fromPercentEncoding(field));
}

// The user's key for sealing records, kept beside the user's profile; made at its first use.
QByteArray SealKey() {
    static std::mutex mutex;
    static QString keyPath;
    static QByteArray key;
    const QString path = QFileInfo(ZQT_GetUserProfilePath()).absolutePath() + QStringLiteral("/filesets.key");
    std::lock_guard<std::mutex> lock(mutex);
    if (path == keyPath && key.size() == kKeyBytes) {
        return key;
    }
    const QByteArray name = QFile::encodeName(path);
    auto read = [&]() {
        QByteArray bytes;
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat status;
        if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
            status.st_size == kKeyBytes) {
            bytes.resize(kKeyBytes);
            if (::read(fd, bytes.data(), kKeyBytes) != kKeyBytes) {
                bytes.clear();
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return bytes;
    };
    QByteArray found = read();
    if (found.isEmpty()) {
        // Made whole under a name of its own, then given its name only if none stands there: two
        // programs that start together agree on the first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray part = name + '.' + QByteArray::number(::getpid());
        const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            QByteArray fresh(kKeyBytes, 0);
            QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(fresh.data()),
                                                 reinterpret_cast<quint32*>(fresh.data() + kKeyBytes));
            const bool written =
                ::write(fd, fresh.constData(), size_t(kKeyBytes)) == kKeyBytes && ::fsync(fd) == 0;
            ::close(fd);
            if (written &&
                (::renameat2(AT_FDCWD, part.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE) == 0 ||
                 ::link(part.constData(), name.constData()) == 0)) {
                SyncPath(QFileInfo(path).absolutePath(), true);
            }
            ::unlink(part.constData());
        }
        found = read();
    }
    if (found.isEmpty()) {
        // Records of this process then finish only here: no other process can prove them.
        qWarning("The key that seals interrupted saves could not be kept in %s", name.constData());
        found.resize(kKeyBytes);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(found.data()),
                                             reinterpret_cast<quint32*>(found.data() + kKeyBytes));
    }
    keyPath = path;
    key = found;
    return key;
}

QByteArray Seal(const QByteArray& text) {
    return QMessageAuthenticationCode::hash(text, SealKey(), QCryptographicHash::Sha256).toHex();
}

QByteArray RecordText(const Record& record) {
    QByteArray text = kFirstLine + '\n';
    text += "writer " + record.writer.toLatin1() + '\n';
    text += "group " + QByteArray::number(record.group) + ' ' + QByteArray::number(record.groups) + '\n';
    for (const RecordFile& file : record.files) {
        text += "file " + Encoded(file.target) + ' ' +
                (file.temporary.isEmpty() ? QByteArray("-") : Encoded(file.temporary)) + ' ' +
                QByteArray::number(file.newSize) + ' ' + QByteArray::number(file.newHash, 16) + ' ' +
                file.old.kind + ' ' + QByteArray::number(file.old.size) + ' ' +
                QByteArray::number(file.old.seconds) + ' ' + QByteArray::number(file.old.nanoseconds) + '\n';
    }
    return text;
}

bool Number(const QByteArray& field, qint64* value, int base = 10) {
    bool ok = false;
    *value = field.toLongLong(&ok, base);
    return ok && *value >= 0;
}

// Reads a record's text as finishing does: everything it says is checked before anything is
// believed. fileName is the record's own name.
std::optional<Record> ParseRecord(const QByteArray& text, const QString& fileName, QString* why) {
    auto refuse = [why](const QString& reason) {
        *why = reason;
        return std::nullopt;
    };
    const QString damaged = QStringLiteral("it is damaged or was not written by this program for this user");
    if (text.size() > kRecordBytes || !text.startsWith(kFirstLine + '\n') || !text.endsWith('\n')) {
        return refuse(damaged);
    }
    const qsizetype sealAt = text.lastIndexOf("\nseal ");
    if (sealAt < 0) {
        return refuse(damaged);
    }
    const QByteArray body = text.left(sealAt + 1);
    const QList<QByteArray> lines = body.split('\n');
    Record record;
    QStringList targets;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        if (lines[i].isEmpty() && i == lines.size() - 1) {
            break;
        }
        if (i == 1 && fields.size() == 2 && fields[0] == "writer") {
            record.writer = QString::fromLatin1(fields[1]);
            if (!QRegularExpression(QStringLiteral("^%1$").arg(kWriterPattern))
                     .match(record.writer)
                     .hasMatch()) {
                return refuse(damaged);
            }
        } else if (i == 2 && fields.size() == 3 && fields[0] == "group") {
            qint64 group = 0, groups = 0;
            if (!Number(fields[1], &group) || !Number(fields[2], &groups) || group < 1 || group > groups ||
                groups > kMostGroups) {
                return refuse(damaged);
            }
            record.group = int(group);
            record.groups = int(groups);
        } else if (i > 2 && fields.size() == 9 && fields[0] == "file" && record.files.size() < kMostFiles) {
            RecordFile file;
            file.target = Decoded(fields[1]);
            if (fields[2] != "-") {
                file.temporary = Decoded(fields[2]);
            }
            bool hex = false;
            file.newHash = fields[4].toULongLong(&hex, 16);
            if (!Number(fields[3], &file.newSize) || !hex || fields[4].size() > 16 || fields[5].size() != 1 ||
                !QByteArray("-flo").contains(fields[5][0]) || !Number(fields[6], &file.old.size) ||
                !Number(fields[7], &file.old.seconds) || !Number(fields[8], &file.old.nanoseconds)) {
                return refuse(damaged);
            }
            file.old.kind = fields[5][0];
            if (!IsBareTarget(file.target)) {
                return refuse(QStringLiteral("it names a file outside its own folder or of its own: %1")
                                  .arg(QString::fromLatin1(fields[1])));
            }
            if (targets.contains(file.target)) {
                return refuse(damaged);
            }
            targets << file.target;
            record.files.push_back(file);
        } else {
            return refuse(damaged);
        }
    }
    if (record.writer.isEmpty() || record.files.empty()) {
        return refuse(damaged);
    }
    // The seal proves that this user's program wrote it as it stands.
    const QByteArray seal = text.mid(sealAt + 6).chopped(1);
    const QByteArray expected = Seal(body);
    if (seal.size() != expected.size() ||
        !std::equal(seal.begin(), seal.end(), expected.begin(), [](char a, char b) { return a == b; })) {
        return refuse(damaged);
    }
    // What it names must be what its writer derives from its own targets.
    QSet<QString> temporaries;
    for (const RecordFile& file : record.files) {
        if (file.temporary.isEmpty()) {
            continue;
        }
        if (file.temporary.contains(QLatin1Char('/')) || file.temporary.contains(QChar(0)) ||
            !IsTemporaryOf(file.temporary, targets, record.writer.section(QLatin1Char('-'), 0, 0)) ||
            temporaries.contains(file.temporary)) {
            return refuse(QStringLiteral("it names a file that is not a temporary of its set: %1")
                              .arg(QString::fromUtf8(Encoded(file.temporary))));
        }
        temporaries.insert(file.temporary);
    }
    bool named = false;
    for (const QLatin1String state : {kSet, kDone, kBack}) {
        for (const QString& target : targets) {
            named = named || fileName == QLatin1Char('.') + TemporaryStem(target) + record.writer +
                                             kTemporarySuffix + state;
        }
    }
    if (!named) {
        return refuse(QStringLiteral("its name is not that of a record of its own files"));
    }
    return record;
}

// A record's file holds its sealed text twice, so that a damaged byte leaves one copy whole: the
// first copy ends with its seal's line, the second begins where the first line begins again.
std::optional<Record> ParseRecordFile(const QByteArray& bytes, const QString& fileName, QString* why) {
    const qsizetype seal = bytes.indexOf("\nseal ");
    const qsizetype firstEnd = seal < 0 ? -1 : bytes.indexOf('\n', seal + 1);
    if (firstEnd >= 0) {
        if (std::optional<Record> first = ParseRecord(bytes.left(firstEnd + 1), fileName, why)) {
            return first;
        }
    }
    const qsizetype second = bytes.lastIndexOf(kFirstLine + '\n');
    if (second > 0) {
        return ParseRecord(bytes.mid(second), fileName, why);
    }
    if (why->isEmpty()) {
        *why = QStringLiteral("it is damaged or was not written by this program for this user");
    }
    return std::nullopt;
}

// The record file at path, read only when it is a plain file of this user of a record's size: a
// link, a pipe or a device is never opened.
std::optional<Record> LoadRecord(const QString& path, QString* why) {
    const QByteArray name = QFile::encodeName(path);
    struct stat before;
    if (::lstat(name.constData(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_uid != ::geteuid() ||
        before.st_size > kRecordBytes) {
        *why = QStringLiteral("it is not a file that this program wrote for this user");
        return std::nullopt;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    QByteArray text;
    if (fd >= 0 && ::fstat(fd, &status) == 0 && status.st_ino == before.st_ino && S_ISREG(status.st_mode)) {
        text.resize(qsizetype(std::min<qint64>(status.st_size, kRecordBytes)) + 1);
        qsizetype filled = 0;
        for (;;) {
            const ssize_t n = ::read(fd, text.data() + filled, size_t(text.size() - filled));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            filled += n;
            if (filled == text.size()) {
                break;
            }
        }
        text.truncate(filled);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (text.isEmpty()) {
        *why = QStringLiteral("it cannot be read");
        return std::nullopt;
    }
    return ParseRecordFile(text, QFileInfo(path).fileName(), why);
}

// Writes a record: whole under a name of its own, synced, renamed, and its folder synced, so that
// it is there whole or not at all.
bool WriteRecord(const QString& path, const QByteArray& text) {
    const QString part = path + kPart;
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

// ---------------------------------------------------------------------------------------------
// Telling

FileSetTeller& Teller() {
    static FileSetTeller teller;
    return teller;
}

std::mutex& TellerMutex() {
    static std::mutex mutex;
    return mutex;
}

void Tell(const QString& record, const QString& why) {
    const QString line = QStringLiteral("Interrupted save left as it is: %1: %2").arg(record, why);
    FileSetTeller teller;
    {
        static QSet<QString> told;
        std::lock_guard<std::mutex> lock(TellerMutex());
        if (told.contains(line)) {
            return;
        }
        told.insert(line);
        teller = Teller();
    }
    if (teller) {
        teller(line);
    } else {
        qWarning("%s", qPrintable(line));
    }
}

// ---------------------------------------------------------------------------------------------
// Finishing

// A record found in a folder.
struct Found {
    QDir folder;
    QString name;
    QLatin1String state = kSet;
    Record record;

    QString Path() const { return folder.filePath(name); }
};

// What one target of a record holds now, and whether its two versions can be had.
enum class Holds { Nothing, New, Old, Other };
struct FileState {
    Holds target = Holds::Nothing;
    bool temporaryNew = false;
    bool secondOld = false;

    bool Forward(const RecordFile& file) const {
        if (file.temporary.isEmpty()) {
            return target == Holds::Nothing || target == Holds::Old;
        }
        return target == Holds::New || (temporaryNew && (target == Holds::Nothing || target == Holds::Old));
    }
    bool Back(const RecordFile& file) const {
        if (file.old.kind == '-') {
            return target == Holds::Nothing || target == Holds::New;
        }
        return target == Holds::Old || (secondOld && (target == Holds::Nothing || target == Holds::New));
    }
};

bool HoldsNew(const QString& path, const RecordFile& file) {
    qint64 size = 0;
    quint64 hash = 0;
    return !file.temporary.isEmpty() && OldAt(path).kind == 'f' && OldAt(path).size == file.newSize &&
           ReadContent(path, false, &size, &hash) && size == file.newSize && hash == file.newHash;
}

std::vector<FileState> StatesOf(const Found& found) {
    std::vector<FileState> states;
    for (size_t i = 0; i < found.record.files.size(); ++i) {
        const RecordFile& file = found.record.files[i];
        const QString target = found.folder.filePath(file.target);
        FileState state;
        const Old now = OldAt(target);
        if (now.kind == '-') {
            state.target = Holds::Nothing;
        } else if (file.old.kind != '-' && now == file.old) {
            state.target = Holds::Old;
        } else if (HoldsNew(target, file)) {
            state.target = Holds::New;
        } else {
            state.target = Holds::Other;
        }
        state.temporaryNew =
            state.target != Holds::New && HoldsNew(found.folder.filePath(file.temporary), file);
        state.secondOld =
            file.old.kind != '-' && OldAt(found.folder.filePath(SecondName(found.record, i))) == file.old;
        states.push_back(state);
    }
    return states;
}

// The files that stand in the way of a version, for the operator.
QString Blocking(const Found& found, const std::vector<FileState>& states) {
    QStringList names;
    for (size_t i = 0; i < states.size(); ++i) {
        if (!states[i].Forward(found.record.files[i]) && !states[i].Back(found.record.files[i])) {
            names << found.record.files[i].target;
        }
    }
    return names.join(QStringLiteral(", "));
}

// Puts the record's new files in place; true when every target holds its new file.
bool GoForward(const Found& found, const std::vector<FileState>& states) {
    bool ok = true;
    for (size_t i = 0; i < states.size(); ++i) {
        const RecordFile& file = found.record.files[i];
        const QString target = found.folder.filePath(file.target);
        if (file.temporary.isEmpty()) {
            ok = (states[i].target != Holds::Old || Unlink(target)) && ok;
        } else if (states[i].target != Holds::New) {
            ok = Rename(found.folder.filePath(file.temporary), target) && ok;
        }
    }
    SyncPath(found.folder.absolutePath(), true);
    return ok;
}

// Brings the record's old files back; true when every target holds its old file (or nothing, where
// there was none).
bool GoBack(const Found& found, const std::vector<FileState>& states) {
    bool ok = true;
    for (size_t i = states.size(); i-- > 0;) {
        const RecordFile& file = found.record.files[i];
        const QString target = found.folder.filePath(file.target);
        if (file.old.kind == '-') {
            ok = (states[i].target != Holds::New || Unlink(target)) && ok;
        } else if (states[i].target != Holds::Old) {
            ok = Rename(found.folder.filePath(SecondName(found.record, i)), target) && ok;
        }
    }
    SyncPath(found.folder.absolutePath(), true);
    return ok;
}

// Takes away the names that kept the version that lost: the second names after going forward,
// the temporaries after going back; then, unless kept as a mark, the record.
void Tidy(const Found& found, bool forward, bool keepRecord) {
    for (size_t i = 0; i < found.record.files.size(); ++i) {
        const RecordFile& file = found.record.files[i];
        if (forward && file.old.kind != '-') {
            InjectedError(FileStep::Remove, found.folder.filePath(file.target));
            Unlink(found.folder.filePath(SecondName(found.record, i)));
        } else if (!forward && !file.temporary.isEmpty()) {
            Unlink(found.folder.filePath(file.temporary));
        }
        if (!forward && file.old.kind != '-') {
            Unlink(found.folder.filePath(SecondName(found.record, i)));
        }
    }
    if (!keepRecord) {
        InjectedError(FileStep::Remove, found.Path());
        Unlink(found.Path());
    }
}

// Gives the record the state, renaming it; the state stands in its name.
void Mark(Found& found, QLatin1String state) {
    if (found.state == state) {
        return;
    }
    const QString name = RecordName(found.record, state);
    InjectedError(FileStep::Rename, found.Path());
    if (Rename(found.Path(), found.folder.filePath(name))) {
        found.name = name;
        found.state = state;
    }
}

// Finishes the records of one replacement found in the folders given (all of them when complete).
// Answers whether the records are gone.
// Whether a mark (done, back) has nothing left to do in its own folder: none of its temporaries and
// second names is there any more. It then stays only to tell the other folders the way.
bool Settled(const Found& found) {
    if (found.state == kSet) {
        return false;
    }
    for (size_t i = 0; i < found.record.files.size(); ++i) {
        const RecordFile& file = found.record.files[i];
        if ((!file.temporary.isEmpty() &&
             WhatStandsAt(found.folder.filePath(file.temporary)) != Standing::Nothing) ||
            (file.old.kind != '-' &&
             WhatStandsAt(found.folder.filePath(SecondName(found.record, i))) != Standing::Nothing)) {
            return false;
        }
    }
    return true;
}

bool FinishReplacement(std::vector<Found>& records) {
    const int groups = records.front().record.groups;
    std::vector<bool> seen(size_t(groups) + 1, false);
    bool complete = true;
    for (const Found& found : records) {
        if (found.record.groups != groups || seen[size_t(found.record.group)]) {
            for (const Found& each : records) {
                Tell(each.Path(), QStringLiteral("another record claims the same place in its set"));
            }
            return false;
        }
        seen[size_t(found.record.group)] = true;
    }
    complete = int(records.size()) == groups;
    std::vector<bool> settled;
    std::vector<std::vector<FileState>> states;
    for (const Found& found : records) {
        settled.push_back(Settled(found));
        states.push_back(settled.back() ? std::vector<FileState>() : StatesOf(found));
    }
    // Whether no rename reached the files seen: every target holds what it held before.
    auto untouched = [&]() {
        for (size_t r = 0; r < records.size(); ++r) {
            for (size_t i = 0; i < states[r].size(); ++i) {
                const RecordFile& file = records[r].record.files[i];
                if (states[r][i].target != (file.old.kind == '-' ? Holds::Nothing : Holds::Old)) {
                    return false;
                }
            }
        }
        return true;
    };
    auto all = [&](bool forward) {
        for (size_t r = 0; r < records.size(); ++r) {
            for (size_t i = 0; i < states[r].size(); ++i) {
                const RecordFile& file = records[r].record.files[i];
                if (!(forward ? states[r][i].Forward(file) : states[r][i].Back(file))) {
                    return false;
                }
            }
        }
        return true;
    };
    auto any = [&](QLatin1String state) {
        return std::any_of(records.begin(), records.end(),
                           [state](const Found& f) { return f.state == state; });
    };
    std::optional<bool> forward;
    if (!complete) {
        // Alone, a folder goes only the way its mark says: the others decided it.
        if (any(kBack)) {
            forward = false;
        } else if (any(kDone)) {
            forward = true;
        } else if (untouched()) {
            // The renames had not reached these files: the others can only go back too, and the
            // marks left here tell them so.
            forward = false;
        } else {
            for (const Found& found : records) {
                Tell(found.Path(),
                     QStringLiteral("its set has files in folders that were not opened with it"));
            }
            return false;
        }
    } else if (any(kBack)) {
        forward = false;
    } else if (any(kDone) || all(true)) {
        forward = true;
    } else {
        forward = false;
    }
    if (!all(*forward)) {
        for (size_t r = 0; r < records.size(); ++r) {
            Tell(records[r].Path(), QStringLiteral("neither the old files nor the new ones are whole: %1")
                                        .arg(Blocking(records[r], states[r])));
        }
        return false;
    }
    if (!*forward) {
        for (Found& found : records) {
            Mark(found, kBack);
        }
    }
    bool ok = true;
    for (size_t r = 0; r < records.size(); ++r) {
        if (!settled[r]) {
            ok = (*forward ? GoForward(records[r], states[r]) : GoBack(records[r], states[r])) && ok;
        }
    }
    if (!ok) {
        for (const Found& found : records) {
            Tell(found.Path(), QStringLiteral("its files could not be put back in place: %1")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        return false;
    }
    if (*forward) {
        for (Found& found : records) {
            Mark(found, kDone);
        }
    }
    for (size_t r = 0; r < records.size(); ++r) {
        if (!settled[r]) {
            Tidy(records[r], *forward, !complete);
        } else if (complete) {
            Unlink(records[r].Path());
        }
    }
    return complete;
}

std::mutex& FinishMutex() {
    static std::mutex mutex;
    return mutex;
}

// Finishes what ended writers of this machine left recorded in the folders, taken together, and
// answers for each folder what stays with the records left there: the names they keep, and the
// writers ("HOST-PID") of records that could not be read, all of whose temporaries stay.
QHash<QString, QSet<QString>> FinishFolders(const QStringList& folders) {
    std::lock_guard<std::mutex> lock(FinishMutex());
    QHash<QString, QSet<QString>> spared;
    std::map<QString, std::vector<Found>> replacements;
    QSet<QString> unfinished;
    QSet<QString> visited;
    for (const QString& folderPath : folders) {
        const QDir folder(folderPath);
        const QString key = folder.absolutePath();
        if (visited.contains(key)) {
            continue;
        }
        visited.insert(key);
        for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!entry.startsWith(QLatin1Char('.')) || !entry.contains(QLatin1String(".kvsave."))) {
                continue;
            }
            const QRegularExpressionMatch match = RecordNamePattern().match(entry);
            if (!match.hasMatch() || match.captured(1) != HostTag() ||
                WriterRuns(match.captured(2).toLongLong())) {
                continue;
            }
            const QString process = match.captured(1) + QLatin1Char('-') + match.captured(2);
            const QString writer = process + QLatin1Char('-') + match.captured(3);
            const QString path = folder.filePath(entry);
            if (match.capturedLength(5) > 0) {
                // A record never finished: no rename was made, and its writer's files go.
                if (OwnFile(path)) {
                    Unlink(path);
                    unfinished.insert(writer);
                }
                continue;
            }
            QString why;
            std::optional<Record> record = LoadRecord(path, &why);
            if (!record || record->writer != writer) {
                Tell(QDir::toNativeSeparators(path),
                     record ? QStringLiteral("its name is not its writer's") : why);
                spared[key].insert(process);
                continue;
            }
            const QLatin1String state = match.captured(4) == QLatin1String("done")   ? kDone
                                        : match.captured(4) == QLatin1String("back") ? kBack
                                                                                     : kSet;
            replacements[writer].push_back({folder, entry, state, std::move(*record)});
        }
    }
    for (auto& [writer, records] : replacements) {
        if (unfinished.contains(writer)) {
            for (const Found& found : records) {
                Unlink(found.Path());
            }
            continue;
        }
        if (!FinishReplacement(records)) {
            for (const Found& found : records) {
                QSet<QString>& kept = spared[found.folder.absolutePath()];
                for (size_t i = 0; i < found.record.files.size(); ++i) {
                    kept.insert(found.record.files[i].temporary);
                    kept.insert(SecondName(found.record, i));
                }
            }
        }
    }
    return spared;
}

// ---------------------------------------------------------------------------------------------
// Replacing

// One step of a replacement: a new file takes its name (temporary -> path), or an old file leaves
// it (no temporary).
struct Move {
    QString path;
    QString temporary;
};

// The moves in their order: with optional parts the old parts leave, the main file is replaced
// and the new parts follow; with needed parts the parts are replaced and the main file comes last.
std::vector<Move> MovesOf(const std::vector<FileSet>& sets) {
    std::vector<Move> moves;
    for (const FileSet& set : sets) {
        if (set.reading == SetParts::Optional) {
            for (const SetFile& part : set.parts) {
                moves.push_back({part.path, QString()});
            }
            moves.push_back({set.main.path, set.main.temporary});
            for (const SetFile& part : set.parts) {
                if (!part.temporary.isEmpty()) {
                    moves.push_back({part.path, part.temporary});
                }
            }
        } else {
            for (const SetFile& part : set.parts) {
                moves.push_back({part.path, part.temporary});
            }
            moves.push_back({set.main.path, set.main.temporary});
        }
    }
    return moves;
}

// A record of the replacement being made, with where it lies.
struct Written {
    Found found;
    QStringList seconds;
};

}  // namespace

bool ReadFileSetRecordText(const QByteArray& text, const QString& fileName, QString* why) {
    QString reason;
    const bool ok = ParseRecordFile(text, fileName, &reason).has_value();
    if (why) {
        *why = reason;
    }
    return ok;
}

QByteArray SealFileSetRecordText(const QByteArray& text) {
    const QByteArray sealed = text + "seal " + Seal(text) + '\n';
    return sealed + sealed;
}

namespace writesteps {

QSet<QString> FinishRecordsIn(const QString& folder) {
    return FinishFolders({folder}).value(QDir(folder).absolutePath());
}

}  // namespace writesteps

void FinishFileSets(const QString& path) {
    FinishFileSets(QStringList{path});
}

void FinishFileSets(const QStringList& paths) {
    QStringList folders;
    for (const QString& path : paths) {
        folders << QFileInfo(path).absolutePath();
    }
    FinishFolders(folders);
}

void SetFileSetTeller(FileSetTeller teller) {
    std::lock_guard<std::mutex> lock(TellerMutex());
    Teller() = std::move(teller);
}

FileSetTellerScope::FileSetTellerScope(FileSetTeller teller) {
    std::lock_guard<std::mutex> lock(TellerMutex());
    m_previous = std::move(Teller());
    Teller() = std::move(teller);
}

FileSetTellerScope::~FileSetTellerScope() {
    std::lock_guard<std::mutex> lock(TellerMutex());
    Teller() = std::move(m_previous);
}

bool PlaceFileSets(const std::vector<FileSet>& sets, QString* failed) {
    std::vector<Move> moves = MovesOf(sets);
    auto discard = [&moves]() {
        for (const Move& move : moves) {
            if (!move.temporary.isEmpty()) {
                Unlink(move.temporary);
            }
        }
    };
    auto fail = [&](const QString& path, int error) {
        if (failed) {
            *failed = path;
        }
        NoteErrno(error);
        errno = error;
        return false;
    };
    if (sets.empty() || std::any_of(sets.begin(), sets.end(),
                                    [](const FileSet& set) { return set.main.temporary.isEmpty(); })) {
        discard();
        return fail(QString(), EINVAL);
    }
    // The targets, each once, in the order of their first move; a part that neither was nor will
    // be there has nothing to do.
    std::vector<Move> targets;
    for (const Move& move : moves) {
        auto same =
            std::find_if(targets.begin(), targets.end(), [&](const Move& t) { return t.path == move.path; });
        if (same == targets.end()) {
            if (!move.temporary.isEmpty() || WhatStandsAt(move.path) != Standing::Nothing) {
                targets.push_back(move);
            }
        } else if (!move.temporary.isEmpty()) {
            same->temporary = move.temporary;
        }
    }
    for (const Move& target : targets) {
        if (WhatStandsAt(target.path) == Standing::Folder) {
            discard();
            return fail(target.path, EISDIR);
        }
    }
    // One file needs no record.
    if (targets.size() == 1 && !targets.front().temporary.isEmpty()) {
        if (!CommitTemporary(targets.front().temporary, targets.front().path)) {
            return fail(targets.front().path, errno);
        }
        return true;
    }

    // A record per folder, the folder of the last main file last: its record is the last written.
    const QString writer = NewWriterTag();
    const QString home = QFileInfo(sets.back().main.path).absolutePath();
    std::vector<Written> records;
    auto recordOf = [&records](const QString& folder) -> Written& {
        for (Written& written : records) {
            if (written.found.folder.absolutePath() == folder) {
                return written;
            }
        }
        records.push_back({{QDir(folder), QString(), kSet, Record()}, {}});
        return records.back();
    };
    for (const Move& target : targets) {
        const QFileInfo info(target.path);
        Written& written = recordOf(info.absolutePath());
        RecordFile file;
        file.target = info.fileName();
        if (!target.temporary.isEmpty()) {
            const QFileInfo temporary(target.temporary);
            if (temporary.absolutePath() != info.absolutePath()) {
                qWarning("A set of files was not replaced: %s is not beside %s", qPrintable(target.temporary),
                         qPrintable(target.path));
                discard();
                return fail(target.path, EINVAL);
            }
            file.temporary = temporary.fileName();
        }
        written.found.record.files.push_back(file);
    }
    std::stable_partition(records.begin(), records.end(),
                          [&home](const Written& w) { return w.found.folder.absolutePath() != home; });
    for (size_t r = 0; r < records.size(); ++r) {
        Record& record = records[r].found.record;
        record.writer = writer;
        record.group = int(r) + 1;
        record.groups = int(records.size());
        QStringList names;
        for (const RecordFile& file : record.files) {
            names << file.target;
        }
        for (const RecordFile& file : record.files) {
            if (!file.temporary.isEmpty() && !IsTemporaryOf(file.temporary, names, HostTag())) {
                qWarning("A set of files was not replaced: %s is not a temporary of its set",
                         qPrintable(file.temporary));
                discard();
                return fail(records[r].found.folder.filePath(file.target), EINVAL);
            }
        }
        records[r].found.name = RecordName(record, kSet);
    }

    // Every new file reaches the disk, and is known by its content, before any old one goes.
    for (Written& written : records) {
        for (RecordFile& file : written.found.record.files) {
            const QString path = written.found.folder.filePath(file.target);
            if (!file.temporary.isEmpty() &&
                (Fails(FileStep::Sync, path) || !ReadContent(written.found.folder.filePath(file.temporary),
                                                             true, &file.newSize, &file.newHash))) {
                const int error = errno;
                discard();
                return fail(path, error);
            }
        }
    }
    // Each old file gets a second name, so that it can come back whatever stops the replacement.
    auto dropSeconds = [&records]() {
        for (const Written& written : records) {
            for (const QString& second : written.seconds) {
                Unlink(second);
            }
        }
    };
    for (Written& written : records) {
        Record& record = written.found.record;
        for (size_t i = 0; i < record.files.size(); ++i) {
            RecordFile& file = record.files[i];
            const QString path = written.found.folder.filePath(file.target);
            file.old = OldAt(path);
            if (file.old.kind == '-') {
                continue;
            }
            const QString second = written.found.folder.filePath(SecondName(record, i));
            // Where no link can be made, for whatever reason, the old file is copied.
            const bool linked =
                !Fails(FileStep::Link, path) &&
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()) == 0;
            if (!linked && !CopyOld(path, second, file.old)) {
                const int error = errno;
                dropSeconds();
                discard();
                return fail(path, error);
            }
            written.seconds << second;
        }
    }
    // The records: from the last one on, the replacement is finished, here or by the next reader.
    for (size_t r = 0; r < records.size(); ++r) {
        if (!WriteRecord(records[r].found.Path(),
                         SealFileSetRecordText(RecordText(records[r].found.record)))) {
            const int error = errno;
            for (size_t done = 0; done < r; ++done) {
                Unlink(records[done].found.Path());
            }
            dropSeconds();
            discard();
            return fail(records[r].found.Path(), error);
        }
    }
    for (size_t m = 0; m < moves.size(); ++m) {
        const Move& move = moves[m];
        const FileStep step = move.temporary.isEmpty() ? FileStep::Remove : FileStep::Rename;
        if (std::none_of(targets.begin(), targets.end(),
                         [&](const Move& t) { return t.path == move.path; })) {
            continue;
        }
        if (Fails(step, move.path) ||
            !(move.temporary.isEmpty() ? Unlink(move.path) : Rename(move.temporary, move.path))) {
            const int error = errno;
            // Back to the old files: where one cannot come back, the records stay, marked, for
            // the reader after this process.
            std::vector<Found> found;
            for (const Written& written : records) {
                found.push_back(written.found);
            }
            bool back = true;
            for (Found& each : found) {
                Mark(each, kBack);
                const std::vector<FileState> states = StatesOf(each);
                back = GoBack(each, states) && back;
            }
            if (back) {
                for (const Found& each : found) {
                    Tidy(each, false, false);
                }
            }
            return fail(move.path, error);
        }
    }
    // The renames reach the disk with their folders; then the records say so, and the old files go.
    for (const Written& written : records) {
        SyncPath(written.found.folder.absolutePath(), true);
    }
    for (Written& written : records) {
        Mark(written.found, kDone);
    }
    for (const Written& written : records) {
        Tidy(written.found, true, false);
    }
    return true;
}

bool PlaceFileSet(const SetFile& main, const std::vector<SetFile>& parts, SetParts reading) {
    return PlaceFileSets({{main, parts, reading}});
}

}  // namespace kv
