#include "support/StoppedWrites.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "support/Limits.h"
#include "support/TestEnv.h"

namespace kvtest {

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
            // The stopping hook is set by now; links fail before it counts them.
            kv::SetFileFaultHook(
                [linkError, step, seen = size_t(0)](kv::FileStep at, const QString&) mutable {
                    if (seen++ == step) {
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
