/*
 * Writes one JPEG per class colour into the report scratch folder and keeps each path, so that the
 * destructor deletes all the swatch files it wrote.
 */
#include "raster/ReportSwatches.h"

#include <QDir>
#include <QFile>

#include "platform/pdf/PdfReport.h"
#include "platform/tools/SafeFile.h"
#include "raster/ClassReport.h"

namespace kv {

ReportSwatches::~ReportSwatches() {
    for (const QString& path : m_paths) {
        QFile::remove(path);
    }
}

bool ReportSwatches::Write(const QString& name, COLORREF colour) {
    const QString folder = ReportScratchFolder();
    if (folder.isEmpty()) {
        return false;
    }
    // The path is kept before the write, so a failed swatch's file is still removed and Path(i)
    // follows the order of the calls.
    m_paths.push_back(QDir(folder).filePath(name + QStringLiteral(".jpg")));
    if (!hpdf::WriteSwatchJpeg(m_paths.back(), colour)) {
        NoteWriteFailure(
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_paths.back()), WriteFailure()));
        return false;
    }
    return true;
}

}  // namespace kv
