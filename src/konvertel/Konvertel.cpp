/*
 * Converts one drawing file into another, picking the reader and the writer from the file
 * extensions: DXF and DWG inputs go through their readers, any other input is opened as a native
 * drawing, and the output is written as DXF or saved natively. KonvertelMain takes the input,
 * output and caption either as one line of quoted texts joined by bars or as three plain
 * arguments. It runs KonvertelConvert and prints any failure or note after the caption.
 */
#include "konvertel/Konvertel.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <memory>

#include "konvertel/DwgReader.h"
#include "konvertel/DxfReader.h"
#include "konvertel/DxfWriter.h"
#include "platform/cad/Cad.h"
#include "platform/tools/SafeFile.h"

namespace {

enum class DrawingKind { Native, Dxf, Dwg };

// Only the lower-cased suffix decides: "plan.DXF" is Dxf, and a file with no suffix or any other
// suffix is taken as a native drawing.
DrawingKind KindOf(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == "dxf")
        return DrawingKind::Dxf;
    if (ext == "dwg")
        return DrawingKind::Dwg;
    return DrawingKind::Native;
}

// "\"a\"|\"b\"|\"c\"": a quoted text ends at the quote that is followed by a bar and a quote,
// or by the end, so that quotes inside a path do not cut it short.
bool ParseBarred(const QString& line, QStringList& parts) {
    parts.clear();
    const QString s = line.trimmed();
    // An unquoted line is split at every bar, so it must hold exactly two bars, and none of its
    // texts can contain one.
    if (!s.startsWith('"')) {
        parts = s.split('|');
        return parts.size() == 3;
    }
    qsizetype at = 0;
    while (at < s.size()) {
        if (s[at] != '"')
            return false;
        qsizetype end = -1;
        for (qsizetype k = at + 1; k < s.size(); ++k) {
            if (s[k] != '"')
                continue;
            // Only the first two texts may end at a quote followed by |"; the third ends only at
            // the line's last quote, so "a"|"b"|"x"|"y" gives the caption x"|"y. Any other quote
            // stays inside the text.
            if (k + 1 == s.size() || (s.mid(k + 1, 2) == "|\"" && parts.size() < 2)) {
                end = k;
                break;
            }
        }
        if (end < 0)
            return false;
        parts << s.mid(at + 1, end - at - 1);
        at = end + 1;
        // Texts must be joined by a bar; a line that ends after fewer than three texts fails the
        // count below.
        if (at < s.size()) {
            if (s[at] != '|')
                return false;
            ++at;
        }
    }
    return parts.size() == 3;
}

struct DrawingDeleter {
    void operator()(CadDrawing* d) const { CadDelete(d); }
};

}  // namespace

// Input and output must not be empty; the caption may be. Three arguments whose first starts with
// a quote are not taken as they are: they fall to the branch that joins them back into one line.
bool KonvertelParseArguments(const QStringList& args, KonvertelArguments* out) {
    QStringList parts;
    if (args.size() == 1) {
        if (!ParseBarred(args[0], parts))
            return false;
    } else if (args.size() == 3 && !args[0].startsWith('"')) {
        parts = args;
    } else if (args.size() >= 2) {
        // The barred line split at its spaces by whatever started us.
        if (!ParseBarred(args.join(' '), parts))
            return false;
    } else {
        return false;
    }
    if (parts[0].isEmpty() || parts[1].isEmpty())
        return false;
    out->input = parts[0];
    out->output = parts[1];
    out->caption = parts[2];
    return true;
}

// Returns 1 on success and 0 on failure. On failure *message holds the reason; on success it holds
// the notes about entities left out, or is emptied. A DWG output, a missing input and a missing
// output folder are refused before anything is read.
int KonvertelConvert(const QString& input, const QString& output, std::string* message) {
    auto fail = [&](const std::string& why) {
        if (message)
            *message = why;
        return 0;
    };
    const DrawingKind from = KindOf(input), to = KindOf(output);
    if (to == DrawingKind::Dwg)
        return fail("DWG files cannot be written: export to a DXF file instead");
    if (!QFileInfo(input).isFile())
        return fail("the input file does not exist: " + input.toStdString());
    if (!QFileInfo(QFileInfo(output).absolutePath()).isDir())
        return fail("the output folder does not exist: " + QFileInfo(output).absolutePath().toStdString());

    // The deleter frees the drawing on every return below, the failing ones included.
    std::unique_ptr<CadDrawing, DrawingDeleter> drawing(CadCreate());
    std::string error, note;
    switch (from) {
        case DrawingKind::Dxf: {
            DxfReadReport report;
            if (!DxfReadDrawing(input, drawing.get(), &error, &report))
                return fail("cannot read " + input.toStdString() + ": " + error);
            // Entities the DXF reader skipped do not fail the conversion; they become the note
            // returned on success.
            if (report.skipped > 0)
                note = std::to_string(report.skipped) +
                       " entities of kinds a drawing cannot hold were left out (" + report.skippedKinds + ")";
            break;
        }
        case DrawingKind::Dwg:
            if (!DwgReadDrawing(input, drawing.get(), &error))
                return fail("cannot read " + input.toStdString() + ": " + error);
            break;
        case DrawingKind::Native:
            if (!CadFileOpen(drawing.get(), 0, input.toUtf8().constData()))
                return fail("cannot read " + input.toStdString() + ": not a drawing, or a damaged one");
            break;
    }

    if (to == DrawingKind::Dxf) {
        DxfWriteReport report;
        if (!DxfWriteDrawing(drawing.get(), output, &error, &report))
            return fail(error);
        if (report.skipped > 0)
            note += (note.empty() ? "" : "; ") + std::to_string(report.skipped) +
                    " entities were left out (image places: DXF keeps no pixels of ours)";
    } else if (!CadFileSaveAs(drawing.get(), 0, output.toUtf8().constData())) {
        // The save reports only success or failure; kv::WriteFailure supplies the cause, which is
        // appended when it is not empty.
        const QString cause = kv::WriteFailure();
        return fail("cannot write " + output.toStdString() +
                    (cause.isEmpty() ? "" : ": " + cause.toStdString()));
    }
    if (message)
        *message = note;
    return 1;
}

// Exit codes are 1 for arguments that do not parse, 2 for a failed conversion and 0 otherwise; a
// note is printed to stderr even on success.
int KonvertelMain(const QStringList& args) {
    KonvertelArguments a;
    if (!KonvertelParseArguments(args, &a)) {
        std::fprintf(stderr,
                     "Konvertel: expected \"input\"|\"output\"|\"caption\" (or the three as separate "
                     "arguments)\n");
        return 1;
    }
    std::string message;
    const int ok = KonvertelConvert(a.input, a.output, &message);
    const std::string caption = a.caption.toStdString();
    if (!message.empty())
        std::fprintf(stderr, "Konvertel%s%s: %s\n", caption.empty() ? "" : " ", caption.c_str(),
                     message.c_str());
    return ok ? 0 : 2;
}
