// What tests of stopped and interrupted saves share: the ways in which a disk refuses hard links,
// the ways a folder is found again after a kill (as it is, moved, copied), and what the write layer
// tells about records it leaves.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include "platform/tools/SafeFile.h"

namespace kvtest {

// A process id that no process has any more: a child that ended and was reaped.
pid_t EndedProcess();

// What link() answers on the disks a save must survive: it works, or it is refused as FAT and
// exFAT (EPERM), a share (EACCES) or a FUSE file system (ENOSYS) refuse it.
inline constexpr int kLinkErrors[] = {0, EPERM, EACCES, ENOSYS};
std::string LinkErrorName(int error);

// As RunStoppedBeforeStep (Limits.h), with every hard link the write layer makes failing with
// linkError (0: links work). The link steps count as steps.
bool RunStoppedBeforeStep(size_t step, const std::function<void()>& work, int linkError);

// Every entry of the folder, hidden ones too, with its bytes (a link's text, "<folder>" for a
// folder), recursively under "sub/name".
std::map<QString, QByteArray> FolderFiles(const QString& folder);

// How a folder that a stopped save left is found again.
enum class Found { AsItIs, Moved, Copied };
const char* FoundName(Found how);
// The folder as the next reader finds it: the same, renamed beside itself, or a copy made with
// cp -a beside it (the original stays).
QString FindFolder(const QString& folder, Found how);

// The records of interrupted saves in the folder, whatever their state.
QStringList RecordsIn(const QString& folder);
// Flips one byte in the middle of every record in the folder; answers how many there were.
int DamageRecords(const QString& folder);

// Writes beside the file main of the folder records of interrupted saves as someone who wants
// the program to touch what is not its own would make them: naming files outside the folder (in
// outside, where a "victim.txt" is written), through a link ("link", to outside), the operator's
// "notes.txt" (written) as a new file, other records, other writers' temporaries; sealed with
// another key, garbage, cut short, a pipe, another user's. Answers their names: each must be
// refused, told once, and left with every file as it was.
QStringList ForgeRecords(const QString& folder, const QString& outside, const QString& main);

// The lines the write layer tells about records it leaves, while this lives.
class ToldLines {
public:
    ToldLines();
    QStringList Lines() const { return *m_lines; }

private:
    std::shared_ptr<QStringList> m_lines;
    kv::FileSetTellerScope m_scope;
};

}  // namespace kvtest
