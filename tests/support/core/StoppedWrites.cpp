#include "support/StoppedWrites.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/tools/FileSetRecord.h"
#include "support/Limits.h"
#include "support/TestEnv.h"

namespace kvtest {

pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

namespace {

void Expect(bool done) {
    EXPECT_TRUE(done) << std::strerror(errno);
}

// A record made by hand: the writer's machine and process as the program gives them, sealed with
// this user's key unless told otherwise.
struct Forger {
    QString host;
    QString process;

    explicit Forger(const QString& folder) {
        const QString name = QFileInfo(kv::TemporaryPathFor(folder + "/x")).fileName();
        host = QRegularExpression("\\.x\\.([0-9a-f]{8})-").match(name).captured(1);
        process = host + '-' + QString::number(EndedProcess());
    }

    QString Writer(int number) const { return process + '-' + QString::number(number); }

    static QByteArray Line(const QString& target, const QString& temporary, const QByteArray& rest) {
        return "file " + QFile::encodeName(target).toPercentEncoding() + ' ' +
               (temporary.isEmpty() ? QByteArray("-") : QFile::encodeName(temporary).toPercentEncoding()) +
               ' ' + rest + '\n';
    }

    // Writes a sealed record of the files in the folder, named after its first target.
    QString Write(const QString& folder, int number, const QByteArray& files, const QString& first,
                  bool seal = true) const {
        QByteArray text = "kelvaro file set 2\nwriter " + Writer(number).toLatin1() + "\ngroup 1 1\n" + files;
        text = seal ? kv::SealFileSetRecordText(text) : text + "seal 00\n";
        const QString name = '.' + first + '.' + Writer(number) + ".kvsave.set";
        WriteFileBytes(folder + '/' + name, text);
        return name;
    }
};

}  // namespace

QStringList ForgeRecords(const QString& folder, const QString& outside, const QString& main) {
    WriteFileBytes(outside + "/victim.txt", "someone else's");
    WriteFileBytes(folder + "/notes.txt", "the operator's notes");
    Expect(::symlink(QFile::encodeName(outside).constData(),
                     QFile::encodeName(folder + "/link").constData()) == 0);
    const Forger forger(folder);
    QStringList refused;
    // Names that leave the folder, or lead through a link out of it.
    refused << forger.Write(folder, 1, Forger::Line(outside + "/victim.txt", QString(), "0 0 f 14 0 0"),
                            main);
    refused << forger.Write(
        folder, 2,
        Forger::Line(QDir(folder).relativeFilePath(outside + "/victim.txt"), QString(), "0 0 f 14 0 0"),
        main);
    refused << forger.Write(folder, 3, Forger::Line("link/victim.txt", QString(), "0 0 f 14 0 0"), main);
    // The operator's file as the new version of a target, and a record as a temporary of another.
    refused << forger.Write(folder, 4, Forger::Line(main, "notes.txt", "20 1 f 8 0 0"), main);
    const QString other = '.' + main + '.' + forger.Writer(6) + ".kvsave.set";
    refused << forger.Write(folder, 5, Forger::Line(main, other, "20 1 f 8 0 0"), main);
    refused << forger.Write(
        folder, 6, Forger::Line(main, '.' + main + '.' + forger.Writer(5) + ".kvsave.set", "20 1 f 8 0 0"),
        main);
    // A temporary of another writer, a record's name as a target, a name not derived from its
    // targets, a record sealed with another key, and one of a removal named as another file's.
    refused << forger.Write(
        folder, 7, Forger::Line(main, '.' + main + '.' + forger.host + "-1-1.kvsave", "8 1 f 8 0 0"), main);
    refused << forger.Write(folder, 8, Forger::Line(other, QString(), "0 0 f 8 0 0"), main);
    refused << forger.Write(folder, 9, Forger::Line(main, QString(), "0 0 f 9 0 0"), "notes.txt");
    refused << forger.Write(folder, 10, Forger::Line("notes.txt", QString(), "0 0 f 20 0 0"), "notes.txt",
                            false);
    // Garbage, a record cut short, a pipe and a folder under a record's name.
    const QString garbage = '.' + main + '.' + forger.Writer(11) + ".kvsave.set";
    WriteFileBytes(folder + '/' + garbage, QByteArray(300, '\x7f'));
    refused << garbage;
    const QString cut =
        forger.Write(folder, 12, Forger::Line("notes.txt", QString(), "0 0 f 20 0 0"), "notes.txt");
    const QByteArray whole = FileBytes(folder + '/' + cut);
    WriteFileBytes(folder + '/' + cut, whole.left(whole.size() / 2 - 10));
    refused << cut;
    const QString pipe = '.' + main + '.' + forger.Writer(13) + ".kvsave.set";
    Expect(::mkfifo(QFile::encodeName(folder + '/' + pipe).constData(), 0600) == 0);
    refused << pipe;
    if (::geteuid() == 0) {
        // Another user's record.
        const QString theirs =
            forger.Write(folder, 14, Forger::Line("notes.txt", QString(), "0 0 f 20 0 0"), "notes.txt");
        Expect(::chown(QFile::encodeName(folder + '/' + theirs).constData(), 4242, 4242) == 0);
        refused << theirs;
    }
    return refused;
}

std::string LinkErrorName(int error) {
    switch (error) {
        case 0:
            return "Links";
        case EPERM:
            return "EPERM";
        case EACCES:
            return "EACCES";
        case ENOSYS:
            return "ENOSYS";
        default:
            return "E" + std::to_string(error);
    }
}

bool RunStoppedBeforeStep(size_t step, const std::function<void()>& work, int linkError) {
    return RunStoppedBeforeStep(step, [&] {
        if (linkError != 0) {
            // The stopping hook is set by now; this one counts the steps as it does (the write
            // layer calls copies of it) and makes every link fail.
            auto seen = std::make_shared<size_t>(0);
            kv::SetFileFaultHook([linkError, step, seen](kv::FileStep at, const QString&) {
                if ((*seen)++ == step) {
                    ::_exit(3);
                }
                return at == kv::FileStep::Link ? linkError : 0;
            });
        }
        work();
    });
}

std::map<QString, QByteArray> FolderFiles(const QString& folder) {
    std::map<QString, QByteArray> files;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A pipe is never opened: a read would wait for a writer.
        struct stat status;
        QByteArray bytes = "<special>";
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            bytes = "<gone>";
        } else if (S_ISLNK(status.st_mode)) {
            bytes = "<link to " + QFile::encodeName(QFileInfo(path).symLinkTarget()) + ">";
        } else if (S_ISDIR(status.st_mode)) {
            bytes = "<folder>";
        } else if (S_ISREG(status.st_mode)) {
            bytes = FileBytes(path) + " <owner " + QByteArray::number(status.st_uid) + ">";
        }
        files[root.relativeFilePath(path)] = bytes;
    }
    return files;
}

const char* FoundName(Found how) {
    switch (how) {
        case Found::AsItIs:
            return "as it is";
        case Found::Moved:
            return "moved";
        case Found::Copied:
            return "copied";
    }
    return "?";
}

QString FindFolder(const QString& folder, Found how) {
    if (how == Found::AsItIs) {
        return folder;
    }
    const QString other = folder + (how == Found::Moved ? "-moved" : "-copied");
    QDir(other).removeRecursively();
    if (how == Found::Moved) {
        return QDir().rename(folder, other) ? other : QString();
    }
    const QByteArray command = "cp -a '" + QFile::encodeName(folder) + "' '" + QFile::encodeName(other) + "'";
    return std::system(command.constData()) == 0 ? other : QString();
}

QStringList RecordsIn(const QString& folder) {
    QStringList records =
        QDir(folder).entryList({"*.kvsave.set", "*.kvsave.done", "*.kvsave.back", "*.kvsave.set.part"},
                               QDir::Files | QDir::Hidden | QDir::System);
    records.sort();
    return records;
}

int DamageRecords(const QString& folder) {
    int damaged = 0;
    for (const QString& name : RecordsIn(folder)) {
        if (name.endsWith(".part")) {
            continue;
        }
        const QString path = folder + '/' + name;
        QByteArray bytes = FileBytes(path);
        if (bytes.isEmpty()) {
            continue;
        }
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x04);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()) {
            ++damaged;
        }
    }
    return damaged;
}

ToldLines::ToldLines()
    : m_lines(std::make_shared<QStringList>()), m_scope([lines = m_lines](const QString& line) {
          static std::mutex mutex;
          std::lock_guard<std::mutex> lock(mutex);
          lines->append(line);
      }) {}

}  // namespace kvtest
