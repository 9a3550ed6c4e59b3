// The steps that the write layer's files share (SafeFile.cpp, FileSets.cpp): not for callers.
#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include "platform/tools/SafeFile.h"

namespace kv::writesteps {

// The error the test seam asks for at this step, or 0.
int InjectedError(FileStep step, const QString& target);
// Whether the step fails by the test seam's will; errno then tells why.
bool Fails(FileStep step, const QString& target);
// Notes the system's reason for the error number and answers it.
QString NoteErrno(int error);

bool WriteAll(int fd, const char* data, size_t size, const QString& target);
bool SyncPath(const QString& path, bool folder);
bool Rename(const QString& from, const QString& to);
// Removes the name; true also when nothing stood there.
bool Unlink(const QString& path);

inline const QLatin1String kTemporarySuffix(".kvsave");
// The writer of a temporary's name: the machine, the process and a random number (captures 1-3).
inline const QLatin1String kWriterPattern("([0-9a-f]{8})-([1-9][0-9]{0,9})-(0|[1-9a-f][0-9a-f]{0,15})");
// What the program's writers append to a temporary's name: the files of a shapefile, the file the
// converter or OpenCV writes (named by its extension), a world file, GDAL's side files, and the
// numbers of the second names that a replacement of a set gives old files.
inline const QLatin1String kAppendedPattern(
    "(?:\\.(?:shp|shx|dbf|prj|cpg|qix|dxf|vec|tif|tfw|ovr|aux\\.xml|ovr\\.aux\\.xml|[0-9]{1,6}))?");

// What stands between the leading dot of the temporaries of a file name and their writer.
QString TemporaryStem(const QString& fileName);
// The machine in a temporary's name: 8 hex digits of a hash of its name.
const QString& HostTag();
// Whether the process of this machine that wrote a temporary may still be writing it.
bool WriterRuns(qint64 pid);
// A new writer for a temporary's name: "HOST-PID-RANDOM" of this process.
QString NewWriterTag();
// Whether an entry of a folder is a plain file of the user who runs the program.
bool OwnFile(const QString& path);

// Finishes what ended writers of this machine left recorded in the folder (FinishFileSets) and
// answers what stays with the records left there: the names of the files they keep, and the
// writers ("HOST-PID") of records that could not be read. Those files (with what is appended to
// their names) and those writers' temporaries are spared.
QSet<QString> FinishRecordsIn(const QString& folder);

}  // namespace kv::writesteps
