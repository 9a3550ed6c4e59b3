/*
 * Keeps commands from writing their outputs over a file that a layer of any open project reads, or
 * that the command reads itself. Paths are compared as files: by device and inode when stat
 * succeeds on both, else by the resolved form FileOf gives. OutputsOverInputs collects the refused
 * outputs, and RefuseOutputOverInputs reports them once through TellFilesInUse. ChooseOutputFile
 * reopens its save chooser until a name passes that test and the replace question. A line told
 * from another thread is passed to the application's thread before it reaches a drawing or the
 * log.
 */
#include "document/LayerFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>

#include "document/KelvaroDoc.h"
#include "platform/cad/Cad.h"
#include "platform/ui/Interaction.h"
#include "platform/ui/MainWindowService.h"
#include "raster/DEM.h"
#include "raster/MapData.h"
#include "raster/Ortho.h"

namespace {

// The file a path names: its canonical path when it exists; for a file not written yet, its name
// in its folder as the disk knows it (links followed), or the clean absolute path when the folder
// does not exist either.
QString FileOf(const QString& path) {
    // canonicalFilePath is empty for a path that does not exist, so a file not yet written takes
    // the folder branch below.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty()) {
        return canonical;
    }
    // Only the folder is resolved, so a new file in a linked folder matches the same name in the
    // link's target: link/out.tif and target/out.tif both become target/out.tif.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                            : QDir(folder).filePath(info.fileName());
}

}  // namespace

const char kLayerFileInUse[] = "The file is used by a loaded layer";

bool IsSameFile(const QString& first, const QString& second) {
    if (first.isEmpty() || second.isEmpty()) {
        return false;
    }
    // Zero-initialised; the fields are compared only when both stat calls succeed.
    struct stat a {};
    struct stat b {};
    if (::stat(QFile::encodeName(first).constData(), &a) == 0 &&
        ::stat(QFile::encodeName(second).constData(), &b) == 0) {
        // stat follows symbolic links, and hard links share an inode, so both kinds of link
        // compare equal to their file.
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    // Reached when either file cannot be stat'ed, such as an output not written yet; QString
    // equality makes this comparison case-sensitive.
    return FileOf(first) == FileOf(second);
}

bool IsLoadedLayerFile(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    // An empty layer path, such as a DEM without a mask, matches nothing because IsSameFile
    // rejects empty paths.
    auto same = [&path](const QString& layerPath) { return IsSameFile(layerPath, path); };
    // Searches every open document, not only the active one, and stops at the first match.
    for (const CKelvaroDoc* doc : CKelvaroDoc::GetOpenDocuments()) {
        for (const auto& [name, dem] : doc->m_DEMs) {
            if (same(dem->m_path) || same(dem->m_maskPath)) {
                return true;
            }
        }
        for (const auto& [name, ortho] : doc->m_Orthos) {
            if (same(ortho->m_path)) {
                return true;
            }
        }
        for (const auto& [name, map] : doc->m_Maps) {
            if (same(map->m_path)) {
                return true;
            }
        }
    }
    return false;
}

bool RefuseLoadedLayerOutput(std::initializer_list<QString> paths) {
    // Without inputs, only files of loaded layers are refused.
    return RefuseOutputOverInputs(QStringList(paths), QStringList());
}

bool OutputOverInputs(const QStringList& outputs, const QStringList& inputs) {
    return !OutputsOverInputs(outputs, inputs).isEmpty();
}

QStringList OutputsOverInputs(const QStringList& outputs, const QStringList& inputs) {
    QStringList refused;
    for (const QString& output : outputs) {
        if (IsLoadedLayerFile(output) ||
            std::any_of(inputs.begin(), inputs.end(),
                        [&output](const QString& input) { return IsSameFile(output, input); })) {
            // Each output is appended at most once, even when it matches a layer and an input.
            // Duplicate outputs are each appended.
            refused.append(output);
        }
    }
    return refused;
}

QString FileInUseText() {
    return QString::fromLatin1(kLayerFileInUse);
}

CadDrawing* ActiveProjectDrawing() {
    const QList<CKelvaroDoc*>& open = CKelvaroDoc::GetOpenDocuments();
    for (CKelvaroDoc* doc : open) {
        // The document that commands are sent to wins; otherwise the last one in the open list is
        // used.
        if (kv::GetCommandTarget() == doc) {
            return doc->m_pCad;
        }
    }
    return open.isEmpty() ? nullptr : open.back()->m_pCad;
}

void TellInActiveProject(const QString& line) {
    QCoreApplication* application = QCoreApplication::instance();
    // The lambda holds its own copy of line, so the queued call does not depend on the caller's
    // string. Without an application instance, the line is told on the calling thread.
    if (application && QThread::currentThread() != application->thread()) {
        QMetaObject::invokeMethod(
            application, [line] { TellInActiveProject(line); }, Qt::QueuedConnection);
        return;
    }
    if (CadDrawing* drawing = ActiveProjectDrawing()) {
        CadCmdPrint(drawing, line.toUtf8().constData());
    } else {
        qWarning("%s", qUtf8Printable(line));
    }
}

void TellFilesInUse(const QStringList& files, CadDrawing* drawing) {
    if (files.isEmpty()) {
        return;
    }
    // The files are named in the command line by the time the message shows, and in the message
    // itself, one a line under the text.
    QStringList named;
    for (const QString& file : files) {
        named.append(QDir::toNativeSeparators(file));
    }
    // The command line gets the names joined by commas; the message box lists one per line.
    PrintFailure(drawing ? drawing : ActiveProjectDrawing(), FileInUseText(),
                 named.join(QStringLiteral(", ")));
    KvMessageBox(FileInUseText() + QLatin1Char('\n') + named.join(QLatin1Char('\n')),
                 MB_OK | MB_ICONEXCLAMATION);
}

bool RefuseOutputOverInputs(const QStringList& outputs, const QStringList& inputs) {
    const QStringList refused = OutputsOverInputs(outputs, inputs);
    TellFilesInUse(refused);
    return !refused.isEmpty();
}

QString ChooseOutputFile(const QString& filter, const QString& defaultSuffix, const QStringList& inputs,
                         const QString& path) {
    // Each refusal reopens the chooser at the same path, not at the refused name; only a cancel or
    // a name that passes both checks ends the loop.
    for (;;) {
        QString chosen =
            kv::GetInteraction().ChooseSaveFile(QStringLiteral("Save As"), path, filter, nullptr);
        if (chosen.isEmpty()) {
            return chosen;
        }
        // With defaultSuffix "tif", "out" becomes "out.tif" and "out.asc" is kept. The suffix is
        // added before the checks, so they test the name that will be written.
        if (QFileInfo(chosen).suffix().isEmpty() && !defaultSuffix.isEmpty()) {
            chosen += QLatin1Char('.') + defaultSuffix;
        }
        if (RefuseOutputOverInputs({chosen}, inputs)) {
            continue;
        }
        // Asked only for a name that passed the in-use check; any answer other than Yes reopens
        // the chooser.
        if (QFileInfo::exists(chosen) &&
            KvMessageBox(QStringLiteral("%1 already exists.\nDo you want to replace it?")
                             .arg(QFileInfo(chosen).fileName()),
                         MB_YESNO | MB_ICONWARNING) != IDYES) {
            continue;
        }
        return chosen;
    }
}
