/*
 * Drives the application through a parsed script of steps from inside the application's own event
 * loop, printing a transcript and ending with the first failed step's diagnosis. A single-shot
 * timer calls Tick. Tick observes the program into a State (a pending answer, a foreign window, a
 * waiting CAD command, work) and asks ReadinessOf whether the next step runs, waits or fails. Only
 * then does it call Perform. The Interaction subclass routes every message box, chooser and modal
 * dialog through Await, which parks it in a nested event loop on m_pending until a step or Unwind
 * marks it answered and quits that loop. Status texts, prompts, command-line history and opened
 * URLs are recorded in m_seen for Expect steps. Once the script ends or fails, Unwind brings the
 * program to rest and quits m_main.
 */
#include "scenario/Runner.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <gdal.h>

#include "app/KelvaroApp.h"
#include "app/MainFrm.h"
#include "app/OutputWnd.h"
#include "app/Ribbon.h"
#include "document/KelvaroDoc.h"
#include "platform/cad/Cad.h"
#include "platform/tools/SafeFile.h"
#include "platform/ui/ActiveCommand.h"
#include "platform/ui/CloseGuard.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/MainWindowService.h"
#include "raster/DEM.h"
#include "raster/MapData.h"
#include "raster/Ortho.h"
#include "scenario/DialogFields.h"

namespace kvscenario {
namespace {

// How long the program may take to come to rest once the script is over before the runner
// gives up on it.
constexpr qint64 kUnwindLimitMs = 20000;

// Flattens text to one line for the transcript, turning each newline into " / ". With a positive
// limit it keeps limit-3 characters and appends "...": a 200-character text at limit 120 becomes
// 117 characters plus the dots.
QString OneLine(const QString& text, int limit = 0) {
    QString t = text;
    t.replace('\n', QLatin1String(" / "));
    if (limit > 0 && t.size() > limit) {
        t = t.left(limit - 3) + QLatin1String("...");
    }
    return t;
}

// The lines of a file's text: a PDF's as pdftotext lays them out, any other file as it stands.
// Empty, with the reason in *why, when the file cannot be read.
QStringList FileTextLines(const QString& path, QString* why) {
    // Checked first, so that a missing path reports "no such file" rather than a pdftotext or open
    // error.
    if (!QFileInfo(path).isFile()) {
        *why = QStringLiteral("no such file");
        return {};
    }
    QByteArray text;
    // The suffix test ignores case, so "REPORT.PDF" also goes through pdftotext.
    if (path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        QProcess pdftotext;
        // "-layout" keeps the page's columns on their lines, and "-" sends the text to standard
        // output, which is read once the process has ended.
        pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
        // A 30 s timeout, a crash or a nonzero exit code all count as unreadable, and no output is
        // used in those cases.
        if (!pdftotext.waitForFinished(30000) || pdftotext.exitStatus() != QProcess::NormalExit ||
            pdftotext.exitCode() != 0) {
            *why = QStringLiteral("pdftotext could not read it");
            return {};
        }
        text = pdftotext.readAllStandardOutput();
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *why = file.errorString();
            return {};
        }
        text = file.readAll();
    }
    // Splits on runs of CR, LF and form feed (the page break in pdftotext output) and drops empty
    // pieces, so blank lines never reach a match.
    return QString::fromUtf8(text).split(QRegularExpression(QStringLiteral("[\\r\\n\\f]+")),
                                         Qt::SkipEmptyParts);
}

// Quotes at most 120 characters on one line, keeping long texts readable in the transcript.
QString Quoted(const QString& text) {
    return '"' + OneLine(text, 120) + '"';
}

// Names a message box answer for the transcript; an id outside the seven known falls back to its
// number.
QString AnswerName(int id) {
    switch (id) {
        case IDOK:
            return QStringLiteral("OK");
        case IDCANCEL:
            return QStringLiteral("Cancel");
        case IDYES:
            return QStringLiteral("Yes");
        case IDNO:
            return QStringLiteral("No");
        case IDRETRY:
            return QStringLiteral("Retry");
        case IDABORT:
            return QStringLiteral("Abort");
        case IDIGNORE:
            return QStringLiteral("Ignore");
        default:
            return QString::number(id);
    }
}

// The buttons of a message box type.
QList<int> ButtonsOf(unsigned type) {
    // Only the button-set bits are looked at, so icon or default-button flags in the type change
    // nothing. Any set not listed, MB_OK included, gives the single OK button.
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        default:
            return {IDOK};
    }
}

// The answer that leaves everything as it is: No, else Cancel, else the only button.
int SafeAnswer(unsigned type) {
    // The preference runs No, Cancel, Abort. MB_YESNOCANCEL gives No, MB_ABORTRETRYIGNORE gives
    // Abort, and MB_OK gives its lone OK.
    const QList<int> buttons = ButtonsOf(type);
    for (int id : {IDNO, IDCANCEL, IDABORT}) {
        if (buttons.contains(id)) {
            return id;
        }
    }
    return buttons.first();
}

// Twelve significant digits in 'g' form keep coordinates and elevations precise in the transcript
// without trailing zeros.
QString Number(double v) {
    return QString::number(v, 'g', 12);
}

QString LayerName(CadDrawing* drawing, CadEntity* entity) {
    // Zero-filled, so an entity whose layer is not found gets an empty name.
    char name[256] = {};
    if (CadLayer* layer = CadGetLayerByID(drawing, CadEntityGetLayerID(entity))) {
        CadLayerGetName(layer, name, sizeof name);
    }
    return QString::fromUtf8(name);
}

// The layer names in the order DEMs, orthophotos, maps, used to list what exists when ExpectCell
// names an unknown layer; the list is empty without a document.
QStringList LayerNames(CKelvaroDoc* doc) {
    QStringList names;
    if (doc) {
        for (const auto& entry : doc->m_DEMs) {
            names << entry.first;
        }
        for (const auto& entry : doc->m_Orthos) {
            names << entry.first;
        }
        for (const auto& entry : doc->m_Maps) {
            names << entry.first;
        }
    }
    return names;
}

// Band 1 of the raster at the world position; NaN outside it or when it cannot be read.
double BandValueAt(GDALDatasetH dataset, const double* gt, double x, double y) {
    // gt is the six-number geotransform: gt[0] and gt[3] are the origin, gt[1] and gt[5] the pixel
    // width and height. A zero size would make the division below meaningless.
    if (!dataset || gt[1] == 0.0 || gt[5] == 0.0 || GDALGetRasterCount(dataset) < 1) {
        return std::nan("");
    }
    // The pixel holding the point. With gt[0]=1000, gt[1]=2 and x=1005, the column is
    // floor(2.5)=2. gt[5] is normally negative, so a y below gt[3] gives a positive row.
    const double column = std::floor((x - gt[0]) / gt[1]), row = std::floor((y - gt[3]) / gt[5]);
    // Negative or past-the-edge indices fall outside the raster and give NaN, which no tolerance
    // comparison in Check accepts.
    if (column < 0 || row < 0 || column >= GDALGetRasterXSize(dataset) ||
        row >= GDALGetRasterYSize(dataset)) {
        return std::nan("");
    }
    double value = 0.0;
    // Reads a single pixel of band 1, converted to double.
    if (GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Read, int(column), int(row), 1, 1, &value, 1, 1,
                     GDT_Float64, 0, 0) != CE_None) {
        return std::nan("");
    }
    return value;
}

// The value of the layer (by its name) at the world position: a DEM's elevation, band 1 of an
// orthophoto or a map. False when the project has no such layer.
bool CellValue(CKelvaroDoc* doc, const QString& name, double x, double y, double* value) {
    if (!doc) {
        return false;
    }
    // DEMs and orthophotos are looked up by their exact name; only maps fall back to the
    // case-insensitive search below.
    if (doc->m_DEMs.count(name)) {
        *value = doc->m_DEMs.at(name)->GetElevation(x, y);
    } else if (doc->m_Orthos.count(name)) {
        const COrtho* ortho = doc->m_Orthos.at(name);
        *value = BandValueAt(ortho->m_pDataset, ortho->m_geoTransform, x, y);
    } else {
        // A map keeps the case of its title; the script names it in lower case.
        const auto map = std::find_if(doc->m_Maps.begin(), doc->m_Maps.end(), [&](const auto& entry) {
            return entry.first.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (map == doc->m_Maps.end()) {
            return false;
        }
        *value = BandValueAt(map->second->m_pDataset, map->second->m_geoTransform, x, y);
    }
    return true;
}

// Any kind other than a message box or a dialog is treated as a file or folder chooser.
bool IsChooser(const kvtest::Awaited& shown) {
    return shown.kind != kvtest::Awaited::Message && shown.kind != kvtest::Awaited::Dialog;
}

// Used in failure messages: a message box by its text, a dialog or chooser by its title.
QString Describe(const kvtest::Awaited& shown) {
    switch (shown.kind) {
        case kvtest::Awaited::Message:
            return QStringLiteral("message box %1").arg(Quoted(shown.text));
        case kvtest::Awaited::Dialog:
            return QStringLiteral("dialog %1").arg(Quoted(shown.title));
        default:
            return QStringLiteral("file chooser %1").arg(Quoted(shown.title));
    }
}

}  // namespace

// The scripted interaction of the tests, telling the transcript every answer it gives.
class Runner::Interaction : public kvtest::ScriptedInteraction {
public:
    // Every message box, chooser and dialog the base class waits on is handed to Runner::Await,
    // which blocks in a nested loop until a step answers it.
    explicit Interaction(Runner& runner) : m_runner(runner) {
        SetAwait([this](const kvtest::Awaited& shown) { m_runner.Await(shown); });
    }

    // The text is recorded as seen before the base class blocks for the answer, so an Expect step
    // that runs while the box is pending can match it.
    int ShowMessage(const QString& text, unsigned type, const QString& caption) override {
        m_runner.Seen(text);
        m_runner.Print(QStringLiteral("    message %1: %2").arg(Quoted(caption), Quoted(text)));
        const int id = ScriptedInteraction::ShowMessage(text, type, caption);
        m_runner.Print(QStringLiteral("    answered %1").arg(AnswerName(id)));
        return id;
    }
    QString ChooseOpenFile(const QString& title, const QString& folder, const QString& filter) override {
        // Told prints the path, or "cancelled" when it is empty, and passes it on unchanged.
        return Told(title, ScriptedInteraction::ChooseOpenFile(title, folder, filter));
    }
    QStringList ChooseOpenFiles(const QString& title, const QString& folder, const QString& filter) override {
        // Several paths are printed joined by "; ", while the list itself is returned as the base
        // class gave it.
        const QStringList paths = ScriptedInteraction::ChooseOpenFiles(title, folder, filter);
        Told(title, paths.join(QLatin1String("; ")));
        return paths;
    }
    QString ChooseSaveFile(const QString& title, const QString& path, const QString& filter,
                           QString* selectedFilter) override {
        return Told(title, ScriptedInteraction::ChooseSaveFile(title, path, filter, selectedFilter));
    }
    QString ChooseFolder(const QString& title, const QString& folder) override {
        return Told(title, ScriptedInteraction::ChooseFolder(title, folder));
    }
    // What is pending before the dialog shows, so that what it starts once shown is known as its.
    int RunModal(QDialog& dialog) override {
        // Records the dialog, the census of timers taken now and the current busy count.
        // ActsByItself compares against these to tell work the dialog started from work already
        // running before it showed.
        m_runner.m_shown.push_back({&dialog, m_runner.m_census.Take(), kv::BusyCount()});
        const int result = ScriptedInteraction::RunModal(dialog);
        // Popped once the modal run returns, so nested dialogs form a stack with the innermost
        // last.
        m_runner.m_shown.pop_back();
        return result;
    }

private:
    QString Told(const QString& title, const QString& path) {
        m_runner.Print(QStringLiteral("    file %1: %2")
                           .arg(Quoted(title), path.isEmpty() ? QStringLiteral("cancelled") : path));
        return path;
    }

    Runner& m_runner;
};

// What the program is doing at one moment, as far as a step cares.
struct Runner::State {
    // Points into m_pending, so a State is only meaningful within the tick that observed it.
    const Pending* pending = nullptr;  // the innermost message box, chooser or dialog not answered
    bool resuming = false;             // it is answered, but the program has not taken it yet
    // The pending dialog acts by itself (a timer of its own, or its work runs); working: its work runs.
    bool byItself = false;
    bool working = false;
    // Set when the active modal window is not one of the pending dialogs, or when a popup is
    // active.
    QWidget* foreign = nullptr;     // a modal window or menu that no step can answer
    CadDrawing* waiting = nullptr;  // the drawing whose command waits for input
    // The CAD wait kind of the waiting command, compared with CAD_WAIT_ENTITY and CAD_WAIT_SELECT
    // for entity selection.
    int waitKind = 0;
    QString prompt;
    // True while kv::BusyCount is above zero.
    bool busy = false;

    // A pending answer, an answer not yet taken or a foreign window outranks every other state.
    bool Blocked() const { return pending || resuming || foreign; }
    bool Input() const { return !Blocked() && waiting; }
    // Idle also requires no active CAD command, so a command that has stopped waiting but not yet
    // ended still counts as not idle.
    bool Idle() const { return !Blocked() && !waiting && !busy && ActiveCadCommandId == 0; }
    bool AtWork() const { return !Blocked() && !waiting && busy; }
    // A message box or chooser: it goes nowhere without an answer.
    bool Stuck() const { return pending && pending->shown->kind != kvtest::Awaited::Dialog; }

    // The order of the tests decides what a failure reports when several hold: a pending answer
    // first, then a foreign window, a waiting prompt, then work.
    QString Describe() const {
        if (pending) {
            return kvscenario::Describe(*pending->shown);
        }
        if (foreign) {
            return QStringLiteral("window %1, which no step can answer").arg(Quoted(foreign->windowTitle()));
        }
        if (waiting) {
            return prompt.isEmpty() ? QStringLiteral("a command waiting for input")
                                    : QStringLiteral("the prompt %1").arg(Quoted(prompt));
        }
        if (busy || resuming || ActiveCadCommandId != 0) {
            return QStringLiteral("the program still at work");
        }
        return QStringLiteral("nothing (the program is idle)");
    }
};

// The timeout becomes the step clock's limit in milliseconds; the tick timer is parented to the
// runner.
Runner::Runner(CKelvaroApp& app, std::vector<Step> steps, int timeoutSeconds, QTextStream& out,
               std::function<void(const QString&)> tell)
    : m_app(app),
      m_steps(std::move(steps)),
      m_out(out),
      m_tell(std::move(tell)),
      m_clock(qint64(timeoutSeconds) * 1000),
      m_tick(this) {
    // Created in the body because it keeps a reference to this runner and installs the Await
    // callback on it.
    m_ui = std::make_unique<Interaction>(*this);
    // Single-shot: each Tick schedules the next one itself, so at most one look is ever queued.
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, &Runner::Tick);
}

Runner::~Runner() = default;

int Runner::Run() {
    CMainFrame* frame = m_app.GetMainFrame();
    // The history view and the entry field are children of the command-line window. Both stay null
    // without one, and typing steps then do nothing.
    if (QWidget* commandLine = frame->GetOutputWnd()->CommandLineHost()->GetCommandLineWindow()) {
        m_history = commandLine->findChild<QPlainTextEdit*>();
        m_commandLine = commandLine->findChild<QLineEdit*>();
    }
    if (m_history) {
        // Every text added to the history is printed and recorded through OnCommandLine.
        connect(m_history->document(), &QTextDocument::contentsChange, this, &Runner::OnCommandLine);
    }
    // The starting status text is remembered, so that only later changes are printed.
    m_status = frame->GetStatusPane(0) ? frame->GetStatusPane(0)->text() : QString();
    // Local file URLs the program opens go to OnOpenUrl instead of an outside viewer; the handler
    // is removed once the loop ends.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "OnOpenUrl");
    m_sinceTick.start();
    // The first look runs as soon as m_main starts; m_main.exec returns only when Unwind quits it.
    ScheduleTick(0);
    m_main.exec();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Unwind turns strict scripting on; it is turned off here before returning.
    CadScriptSetStrict(0);
    // Returns 1 when a step failed or unwinding set a diagnosis, 0 otherwise.
    return m_diagnosis.isEmpty() ? 0 : 1;
}

// The runner's own timer, a child of the runner, which the census of a dialog's timers leaves out.
void Runner::ScheduleTick(int ms) {
    m_tick.start(ms);
}

// One look at the program: every tick schedules the next one before anything it does can block.
void Runner::Tick() {
    // A timeout arriving after Unwind has quit m_main does nothing.
    if (m_done) {
        return;
    }
    // The time since the previous look, charged to the step's clock only while the step waits.
    const qint64 elapsed = m_sinceTick.restart();
    // Status and prompt are read on every look, so their texts are recorded even while a step
    // blocks.
    ReadStatus();
    ReadPrompt();
    // A dialog that ended by itself needs no answer any more.
    if (!m_pending.empty() && !m_pending.back().answered && m_pending.back().shown->dialog &&
        !m_pending.back().shown->dialog->isVisible()) {
        m_pending.back().answered = true;
        // Quitting its loop lets Await return, and RunModal then pops the dialog.
        m_pending.back().loop->quit();
    }
    // While finishing, each look tries Unwind again every 10 ms until it reports done.
    if (m_finishing) {
        Unwind();
        if (!m_done) {
            ScheduleTick(10);
        }
        return;
    }
    // Past the last step the script is over; finishing also starts the kUnwindLimitMs clock.
    if (m_next >= m_steps.size()) {
        Print(QStringLiteral("end of script"));
        m_finishing = true;
        m_finishingSince.start();
        ScheduleTick(0);
        return;
    }
    const Step& step = m_steps[m_next];
    const State state = Observe();
    QString awaited;
    // awaited is filled with what the step waits for, for use in failure messages.
    const Readiness readiness = ReadinessOf(step, state, &awaited);
    // A refusal ends the script: Fail sets finishing, and the next look starts unwinding.
    if (readiness == Readiness::Refuse) {
        Fail(step.line, QStringLiteral("awaited %1, came %2").arg(awaited, state.Describe()));
        ScheduleTick(0);
        return;
    }
    if (readiness == Readiness::Wait) {
        m_settling = false;
        // Time the program spends at work is not waiting: a worker pumps its messages between
        // blocks, and this look runs inside its pump. A program marked busy whose event loop runs
        // without a worker pumping waits like an idle one.
        m_clock.Add(elapsed, (state.AtWork() || state.working) && kv::Pumping());
        // Either limit ends the step. The work limit is LimitMs times StepClock::kWorkFactor, so
        // the message reports the limit that ran out in whole seconds.
        if (m_clock.WaitedOut() || m_clock.WorkedOut()) {
            const qint64 seconds =
                m_clock.LimitMs() / 1000 * (m_clock.WaitedOut() ? 1 : StepClock::kWorkFactor);
            Fail(step.line, QStringLiteral("awaited %1 for %2 s%3, came %4")
                                .arg(awaited)
                                .arg(seconds)
                                .arg(m_clock.WaitedOut() ? QString() : QStringLiteral(" of work"))
                                .arg(state.Describe()));
            ScheduleTick(0);
            return;
        }
        // The first looks follow each other closely, since most waits are short (a dialog about to
        // show), the later ones every 10 ms.
        ScheduleTick(std::min(10, 1 << std::min(m_waits++, 4)));
        return;
    }
    // A step that is ready starts its next wait from the shortest delay.
    m_waits = 0;
    // Ready twice in a row: what the last step posted to the event loop has run meanwhile.
    if (!m_settling) {
        m_settling = true;
        ScheduleTick(0);
        return;
    }
    m_settling = false;
    // Each step gets a fresh clock for its own waits.
    m_clock.Restart();
    // The step index advances and the next look is scheduled before Perform. Perform can block in
    // a nested loop (a button that opens a dialog), and later looks must still run from inside it
    // to answer what shows.
    ++m_next;
    ScheduleTick(0);
    Print(QStringLiteral("%1: %2").arg(step.line, 3).arg(step.source));
    // m_depth counts Perform calls in progress, including ones nested inside a blocked one. Unwind
    // closes projects only at depth zero.
    ++m_depth;
    Perform(step, state);
    --m_depth;
}

Runner::State Runner::Observe() const {
    State s;
    if (!m_pending.empty()) {
        // Answered but its loop not yet returned: the program has yet to take the answer.
        if (m_pending.back().answered) {
            s.resuming = true;
        } else {
            s.pending = &m_pending.back();
            // Only a dialog whose widget is known can be checked for acting by itself.
            if (s.pending->shown->kind == kvtest::Awaited::Dialog && s.pending->shown->dialog) {
                s.byItself = ActsByItself(*s.pending->shown->dialog, &s.working);
            }
        }
    }
    // A modal window that is not one of the pending dialogs is foreign. A popup is always foreign
    // and overrides a modal one.
    QWidget* modal = QApplication::activeModalWidget();
    const bool ours = std::any_of(m_pending.begin(), m_pending.end(),
                                  [modal](const Pending& p) { return p.shown->dialog == modal; });
    if (modal && !ours) {
        s.foreign = modal;
    }
    if (QWidget* popup = QApplication::activePopupWidget()) {
        s.foreign = popup;
    }
    // The active project is looked at first, so when several commands wait, the active one's
    // drawing is the one the steps act on.
    QList<CKelvaroDoc*> documents = CKelvaroDoc::GetOpenDocuments();
    if (CKelvaroDoc* active = ActiveProject()) {
        documents.removeAll(active);
        documents.prepend(active);
    }
    for (CKelvaroDoc* doc : documents) {
        // The search stops at the first drawing whose command waits.
        if (const int kind = CadCmdGetWaiting(doc->m_pCad)) {
            s.waiting = doc->m_pCad;
            s.waitKind = kind;
            char prompt[512] = {};
            CadCmdGetPrompt(doc->m_pCad, prompt, sizeof prompt);
            s.prompt = QString::fromUtf8(prompt);
            break;
        }
    }
    s.busy = kv::BusyCount() > 0;
    return s;
}

Runner::Readiness Runner::ReadinessOf(const Step& step, const State& s, QString* awaited) const {
    // A dialog that acts by itself is left alone: whatever the step awaits may come once it has.
    const Readiness pendingNotAnswered = s.byItself ? Readiness::Wait : Readiness::Refuse;
    switch (step.kind) {
        case StepKind::Dialog:
            *awaited = QStringLiteral("a dialog titled /%1/").arg(step.text);
            // A pending plain dialog must match the title expression; a mismatch refuses rather
            // than waits.
            if (s.pending) {
                if (s.byItself || s.pending->shown->kind != kvtest::Awaited::Dialog) {
                    return pendingNotAnswered;
                }
                return step.expression.match(s.pending->shown->title).hasMatch() ? Readiness::Ready
                                                                                 : Readiness::Refuse;
            }
            // With nothing pending, the step may target a modeless dialog. It is ready once one
            // with a matching title is visible and the program is neither blocked nor at work.
            return !s.Blocked() && !s.AtWork() && ModelessWindow(step) ? Readiness::Ready : Readiness::Wait;
        case StepKind::Message:
            *awaited = QStringLiteral("a message box to answer %1").arg(step.text);
            if (s.pending) {
                // Ready only when the innermost pending answer is a message box.
                return s.pending->shown->kind == kvtest::Awaited::Message ? Readiness::Ready
                                                                          : pendingNotAnswered;
            }
            return Readiness::Wait;
        case StepKind::File:
        case StepKind::CancelFile:
            *awaited = QStringLiteral("a file chooser");
            if (s.pending) {
                return IsChooser(*s.pending->shown) ? Readiness::Ready : pendingNotAnswered;
            }
            return Readiness::Wait;
        case StepKind::Type:
        case StepKind::Enter:
        case StepKind::Escape:
        case StepKind::Pick:
        case StepKind::RightClick:
            *awaited = QStringLiteral("a prompt waiting for input");
            // Input steps are ready once a command waits and nothing blocks.
            return s.Input() ? Readiness::Ready : s.pending ? pendingNotAnswered : Readiness::Wait;
        case StepKind::SelectEntity:
            *awaited = QStringLiteral("a prompt waiting for an entity");
            if (s.Input()) {
                // An entity selection refuses a prompt that waits for another kind of input, such
                // as a point.
                return s.waitKind == CAD_WAIT_ENTITY || s.waitKind == CAD_WAIT_SELECT ? Readiness::Ready
                                                                                      : Readiness::Refuse;
            }
            return s.pending ? pendingNotAnswered : Readiness::Wait;
        case StepKind::WaitIdle:
            // A dialog may still end by itself; a message box, a chooser or a prompt never does.
            *awaited = QStringLiteral("the program to become idle");
            if (s.Idle()) {
                return Readiness::Ready;
            }
            // A pending message box or chooser, or a waiting prompt, refuses at once instead of
            // using up the wait time.
            return s.Stuck() || s.Input() ? Readiness::Refuse : Readiness::Wait;
        case StepKind::Expect:
        case StepKind::ExpectFile:
        case StepKind::ExpectNoFile:
        case StepKind::ExpectSame:
        case StepKind::ExpectLayers:
        case StepKind::ExpectCell:
        case StepKind::ExpectEntities:
        case StepKind::ExpectText:
            *awaited = QStringLiteral("the program to settle");
            // Checks run on a settled program: a pending answer that will not resolve itself, a
            // waiting prompt, or idle.
            return (s.pending && !s.byItself) || s.Input() || s.Idle() ? Readiness::Ready : Readiness::Wait;
        default:
            *awaited = QStringLiteral("the program ready for %1").arg(step.source.section(' ', 0, 0));
            if (s.Idle() || s.Input()) {
                return Readiness::Ready;
            }
            return s.pending ? pendingNotAnswered : Readiness::Wait;
    }
}

bool Runner::ActsByItself(const QDialog& dialog, bool* working) const {
    auto shown = std::find_if(m_shown.rbegin(), m_shown.rend(),
                              [&dialog](const ShownDialog& d) { return d.dialog == &dialog; });
    if (shown == m_shown.rend()) {
        *working = false;
        return false;
    }
    *working = kv::BusyCount() > shown->busy;
    // Failing that, the dialog acts by itself while any timer it started since showing is pending.
    // The runner is passed so that its own tick timer is left out.
    return *working || m_census.Pending(dialog, shown->timers, this) > 0;
}

// The first visible top-level dialog whose title matches, skipping dialogs run modally through
// RunModal; null when there is none.
QDialog* Runner::ModelessWindow(const Step& step) const {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        const bool modal = std::any_of(m_shown.begin(), m_shown.end(),
                                       [dialog](const ShownDialog& d) { return d.dialog == dialog; });
        if (dialog && !modal && dialog->isVisible() &&
            step.expression.match(dialog->windowTitle()).hasMatch()) {
            return dialog;
        }
    }
    return nullptr;
}

void Runner::Perform(const Step& step, const State& state) {
    // Marks the innermost pending answer taken and quits its nested loop; the program resumes once
    // this look returns to that loop.
    auto answer = [this] {
        m_pending.back().answered = true;
        m_pending.back().loop->quit();
    };
    // Fails the step when the path is not an existing file.
    auto needFile = [this, &step](const QString& path) {
        if (QFileInfo(path).isFile()) {
            return true;
        }
        Fail(step.line, QStringLiteral("awaited the file %1, came no such file").arg(path));
        return false;
    };
    // A step that answers its chooser ahead: the chooser must have come by the time it is done.
    auto pressWithFile = [&](int id) {
        if (!needFile(step.text)) {
            return;
        }
        // The answer is queued before the press, since the chooser may open inside the click.
        m_ui->AnswerFile(step.text);
        // A press that succeeded but left the queued answer unused means no chooser asked for it.
        // This is not reported while finishing.
        if (Press(step, id) && m_ui->PendingFileAnswers() > 0 && !m_finishing) {
            Fail(step.line, QStringLiteral("awaited a file chooser, came none"));
        }
    };
    switch (step.kind) {
        case StepKind::New:
            Press(step, ID_FILE_NEW);
            break;
        case StepKind::Open:
            pressWithFile(ID_FILE_OPEN);
            break;
        case StepKind::Save:
            // Without a path the plain save runs; with one, the path is queued for the Save As
            // chooser.
            if (step.text.isEmpty()) {
                Press(step, ID_FILE_SAVE);
            } else {
                m_ui->AnswerFile(step.text);
                Press(step, ID_FILE_SAVE_AS);
            }
            break;
        case StepKind::Close:
            Press(step, ID_FILE_CLOSE);
            break;
        case StepKind::Copy: {
            if (!needFile(step.text)) {
                break;
            }
            // The destination folder is created and any old file there removed, since QFile::copy
            // does not overwrite.
            QDir().mkpath(QFileInfo(step.path2).absolutePath());
            QFile::remove(step.path2);
            // The copy is the operator's own file, writable whatever the source was.
            if (!QFile::copy(step.text, step.path2) ||
                !QFile::setPermissions(
                    step.path2, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)) {
                Fail(step.line, QStringLiteral("awaited a copy at %1, came none").arg(step.path2));
                break;
            }
            Print(QStringLiteral("    copied to %1").arg(step.path2));
            break;
        }
        case StepKind::Truncate: {
            if (!needFile(step.text)) {
                break;
            }
            const qint64 size = QFileInfo(step.text).size();
            // value is a percentage of the size: 1000 bytes at 25 keep 250, with the fraction
            // truncated toward zero.
            const qint64 kept = static_cast<qint64>(static_cast<double>(size) * step.value / 100.0);
            if (!QFile::resize(step.text, kept)) {
                Fail(step.line,
                     QStringLiteral("awaited %1 cut to %2 bytes, came no change").arg(step.text).arg(kept));
                break;
            }
            Print(QStringLiteral("    cut from %1 to %2 bytes").arg(size).arg(kept));
            break;
        }
        case StepKind::ReadOnly: {
            // As on a read-only file system, for the program's write layer: every step of a file
            // written into the folder fails (whoever runs the script, root too).
            const QString folder =
                QDir::cleanPath(QFileInfo(step.text).absoluteFilePath()) + QLatin1Char('/');
            // The hook answers EROFS for any file step whose target lies under the folder, and 0
            // elsewhere; it replaces any earlier hook.
            kv::SetFileFaultHook([folder](kv::FileStep, const QString& target) {
                return QFileInfo(target).absoluteFilePath().startsWith(folder) ? EROFS : 0;
            });
            Print(QStringLiteral("    %1 takes no file").arg(step.text));
            break;
        }
        case StepKind::AddDem:
            pressWithFile(ID_BUTTON_INSERTDEM);
            break;
        case StepKind::AddOrtho:
            pressWithFile(ID_BUTTON_INSERTORTHO);
            break;
        case StepKind::AddMap:
            pressWithFile(ID_ADD_ADDDATA);
            break;
        case StepKind::Button:
            Press(step, step.id);
            break;
        case StepKind::Command:
        case StepKind::Type:
            // Command and Type both type the line and press Return; Enter sends an empty line,
            // which confirms a prompt's default.
            TypeLine(step.text);
            break;
        case StepKind::Enter:
            TypeLine(QString());
            break;
        case StepKind::Escape:
            // Without a command line, Escape sends nothing.
            if (m_commandLine) {
                QTest::keyClick(m_commandLine, Qt::Key_Escape);
            }
            break;
        case StepKind::Pick:
            // The pointer moves first, so readouts and snaps see the point. The point is then
            // queued for the waiting command with z 0 and the step's key flags.
            MovePointer(state.waiting, step.x, step.y);
            CadScriptPushPoint(state.waiting, step.x, step.y, 0.0, step.keyFlags);
            break;
        case StepKind::RightClick:
            if (step.hasPoint) {
                MovePointer(state.waiting, step.x, step.y);
            }
            // Queues the finish of the waiting command's input, with the pointer moved first only
            // when the step gives a point.
            CadScriptPushFinish(state.waiting);
            break;
        case StepKind::SelectEntity: {
            CadEntity* entity = nullptr;
            // An explicit id is looked up directly; otherwise the last entity not deleted, in
            // drawing order, is taken.
            if (step.entityId > 0) {
                entity = CadGetEntityByID(state.waiting, step.entityId);
            } else {
                for (CadEntity* e = CadGetFirstEntity(state.waiting); e;
                     e = CadGetNextEntity(state.waiting, e)) {
                    if (!CadEntityGetDeleted(e)) {
                        entity = e;
                    }
                }
            }
            // An unknown id or a deleted entity fails the step just as an empty drawing does.
            if (!entity || CadEntityGetDeleted(entity)) {
                Fail(step.line, QStringLiteral("awaited an entity to select, came none"));
                break;
            }
            Print(QStringLiteral("    entity %1 on layer %2")
                      .arg(CadEntityGetID(entity))
                      .arg(Quoted(LayerName(state.waiting, entity))));
            CadScriptPushEntity(state.waiting, entity);
            break;
        }
        case StepKind::Dialog: {
            if (!state.pending) {
                // A modeless window: answered here, what it opens comes as it is shown.
                if (QDialog* window = ModelessWindow(step)) {
                    AnswerDialog(step, *window);
                }
                break;
            }
            // The step is captured by address; m_steps is only filled in the constructor, so the
            // pointer stays valid while the dialog runs.
            const Step* dialogStep = &step;
            // Queued for the dialog's RunModal: once the base class runs the dialog, AnswerDialog
            // fills its fields and presses its buttons.
            m_ui->AnswerModal([this, dialogStep](QDialog& dialog) {
                AnswerDialog(*dialogStep, dialog);
                return -1;
            });
            // Quitting the Await loop lets RunModal go on and use the queued answer.
            answer();
            break;
        }
        case StepKind::Message:
            // The step's button must belong to the box: Yes to an OK-only box fails instead of
            // being sent.
            if (!ButtonsOf(state.pending->shown->type).contains(step.id)) {
                Fail(step.line, QStringLiteral("awaited a message box with a %1 button, came %2")
                                    .arg(step.text, state.Describe()));
                break;
            }
            m_ui->AnswerMessage(step.id);
            answer();
            break;
        case StepKind::File: {
            // What an open or folder chooser is given must be there; a save chooser names a new file.
            const kvtest::Awaited::Kind kind = state.pending->shown->kind;
            if (kind == kvtest::Awaited::Folder && !QFileInfo(step.text).isDir()) {
                Fail(step.line, QStringLiteral("awaited the folder %1, came no such folder").arg(step.text));
                break;
            }
            if ((kind == kvtest::Awaited::OpenFile || kind == kvtest::Awaited::OpenFiles) &&
                !needFile(step.text)) {
                break;
            }
            // A save chooser's path is passed on unchecked, since it names a file still to be
            // written.
            m_ui->AnswerFile(step.text);
            answer();
            break;
        }
        case StepKind::CancelFile:
            // An empty answer cancels the chooser and prints as "cancelled".
            m_ui->AnswerFile(QString());
            answer();
            break;
        case StepKind::WaitIdle:
            break;
        case StepKind::View:
            ShowView(step);
            break;
        case StepKind::Pan:
            Pan(step);
            break;
        default:
            // Every other kind is a check. Its result is not used here, since Check reports its
            // own failure through Fail.
            Check(step, state);
            break;
    }
}

void Runner::ShowView(const Step& step) {
    CKelvaroDoc* doc = ActiveProject();
    QWidget* view = doc ? CadGetWindow(doc->m_pCad) : nullptr;
    if (!view) {
        Fail(step.line, QStringLiteral("awaited a project's plan view, came none"));
        return;
    }
    // The main window grows or shrinks by what the view lacks.
    const QSize size(step.width, step.height);
    QWidget* window = view->window();
    // A maximized or full-screen window ignores resizing, so it is restored first.
    if (window->isMaximized() || window->isFullScreen()) {
        window->showNormal();
    }
    // Only the posted events (the layouts) are delivered: the event loop would run the next steps.
    for (int attempt = 0; attempt < 3 && view->size() != size; ++attempt) {
        // Grows the window by the view's shortfall: a view of 780 x 560 that should be 800 x 600
        // grows the window by 20 x 40. Up to three tries allow for layouts that do not pass a
        // change on one to one.
        window->resize(window->size() + size - view->size());
        QCoreApplication::sendPostedEvents();
    }
    if (view->size() != size) {
        Fail(step.line, QStringLiteral("awaited a plan view of %1 x %2, came %3 x %4")
                            .arg(step.width)
                            .arg(step.height)
                            .arg(view->width())
                            .arg(view->height()));
        return;
    }
    // value is pixels per model unit: 800 pixels at 2 give a half width of 200 units on each side
    // of step.x.
    const double halfWidth = step.width / (2.0 * step.value), halfHeight = step.height / (2.0 * step.value);
    CadViewRect(view, step.x - halfWidth, step.y - halfHeight, step.x + halfWidth, step.y + halfHeight);
    // Painted at once, so the view shows the new rectangle before the next step runs.
    view->repaint();
    Print(QStringLiteral("    plan view of %1 x %2 pixels").arg(step.width).arg(step.height));
}

void Runner::Pan(const Step& step) {
    CKelvaroDoc* doc = ActiveProject();
    QWidget* view = doc ? CadGetWindow(doc->m_pCad) : nullptr;
    if (!view) {
        Fail(step.line, QStringLiteral("awaited a project's plan view, came none"));
        return;
    }
    // The drag starts at the view's centre with the middle button held.
    QPoint at = view->rect().center();
    auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), view->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton);
    // COUNT moves forth, then as many back: the view ends where it started.
    QStringList frames;
    for (int k = 0; k < 2 * step.count; ++k) {
        // The first count moves go forth and the rest back: count 3 with dx 10 moves +10 three
        // times, then -10 three times.
        const int sign = k < step.count ? 1 : -1;
        at += QPoint(sign * step.dx, sign * step.dy);
        QElapsedTimer frame;
        frame.start();
        send(QEvent::MouseMove, Qt::NoButton, Qt::MiddleButton);
        view->repaint();
        // Each frame's time covers the move event and the repaint, in milliseconds with three
        // decimals.
        frames << QString::number(double(frame.nsecsElapsed()) / 1e6, 'f', 3);
        // What else the move asked for (the status bar's readout), untimed; not the event loop,
        // which would run the next steps.
        QCoreApplication::sendPostedEvents();
    }
    send(QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::NoButton);
    Print(QStringLiteral("    %1 frames of %2 x %3, in ms: %4")
              .arg(frames.size())
              .arg(view->width())
              .arg(view->height())
              .arg(frames.join(' ')));
    // With a path given, the view's picture after panning is saved as PNG.
    if (!step.text.isEmpty() && !view->grab().save(step.text, "PNG")) {
        Fail(step.line, QStringLiteral("awaited the picture %1, came none").arg(step.text));
    }
}

bool Runner::Check(const Step& step, const State& state) {
    auto fail = [&](const QString& awaited, const QString& came) {
        Fail(step.line, QStringLiteral("awaited %1, came %2").arg(awaited, came));
        return false;
    };
    CKelvaroDoc* doc = ActiveProject();
    switch (step.kind) {
        case StepKind::Expect: {
            // The texts seen since the last match, plus the prompt of a waiting command.
            QStringList texts = m_seen;
            if (!state.prompt.isEmpty()) {
                texts << state.prompt;
            }
            for (const QString& text : texts) {
                if (step.expression.match(text).hasMatch()) {
                    Print(QStringLiteral("    seen %1").arg(Quoted(text)));
                    // Clearing on a match means a later Expect cannot match the same text again.
                    m_seen.clear();
                    return true;
                }
            }
            QStringList last;
            // A failure quotes at most the last three texts.
            for (int i = std::max<int>(0, texts.size() - 3); i < texts.size(); ++i) {
                last << Quoted(texts[i]);
            }
            return fail(QStringLiteral("a text matching /%1/").arg(step.text),
                        texts.isEmpty() ? QStringLiteral("no text") : last.join(QLatin1String(", ")));
        }
        case StepKind::ExpectFile:
            if (!QFileInfo(step.text).isFile()) {
                return fail(QStringLiteral("the file %1").arg(step.text), QStringLiteral("no such file"));
            }
            return true;
        case StepKind::ExpectNoFile: {
            // The name may hold wildcards; hidden files count.
            const QFileInfo pattern(step.text);
            const QStringList found =
                pattern.dir().entryList({pattern.fileName()}, QDir::Files | QDir::Hidden | QDir::System);
            if (!found.isEmpty()) {
                return fail(QStringLiteral("no file %1").arg(step.text), found.join(QLatin1String(", ")));
            }
            return true;
        }
        case StepKind::ExpectSame: {
            QFile first(step.text), second(step.path2);
            if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly)) {
                return fail(QStringLiteral("the files %1 and %2").arg(step.text, step.path2),
                            QStringLiteral("a file that cannot be read"));
            }
            // Both files are read whole and compared byte by byte.
            if (first.readAll() != second.readAll()) {
                return fail(QStringLiteral("%1 the same as %2").arg(step.text, step.path2),
                            QStringLiteral("other bytes"));
            }
            return true;
        }
        case StepKind::ExpectLayers: {
            // Without a project every count is 0. counts.at requires each kind the step names to
            // be dem, ortho or map.
            const std::map<QString, int> counts = {{QStringLiteral("dem"), doc ? doc->GetDEMCount() : 0},
                                                   {QStringLiteral("ortho"), doc ? doc->GetOrthoCount() : 0},
                                                   {QStringLiteral("map"), doc ? doc->GetMapCount() : 0}};
            QStringList wanted, came;
            bool same = true;
            for (const auto& [kind, count] : step.layers) {
                wanted << QStringLiteral("%1=%2").arg(kind).arg(count);
                came << QStringLiteral("%1=%2").arg(kind).arg(counts.at(kind));
                // Every kind is listed even after a mismatch, so the message shows all wanted and
                // found counts.
                same = same && counts.at(kind) == count;
            }
            return same || fail(wanted.join(' '), came.join(' '));
        }
        case StepKind::ExpectCell: {
            double value = 0.0;
            if (!CellValue(doc, step.text, step.x, step.y, &value)) {
                const QStringList names = LayerNames(doc);
                return fail(QStringLiteral("the layer %1").arg(Quoted(step.text)),
                            names.isEmpty() ? QStringLiteral("no raster layer")
                                            : QStringLiteral("only ") + names.join(", "));
            }
            const QString at = QStringLiteral("%1 at %2, %3").arg(step.text, Number(step.x), Number(step.y));
            // Written negated so that NaN, which an unreadable cell gives, fails too.
            if (!(std::fabs(value - step.value) <= step.tolerance)) {
                return fail(QStringLiteral("%1 = %2").arg(at, Number(step.value)), Number(value));
            }
            Print(QStringLiteral("    %1 = %2").arg(at, Number(value)));
            return true;
        }
        case StepKind::ExpectEntities: {
            int count = 0;
            CadDrawing* drawing = doc ? doc->m_pCad : nullptr;
            for (CadEntity* e = CadGetFirstEntity(drawing); drawing && e; e = CadGetNextEntity(drawing, e)) {
                // Counts the entities not deleted whose layer name matches the expression.
                count += !CadEntityGetDeleted(e) && step.expression.match(LayerName(drawing, e)).hasMatch();
            }
            if (count != step.count) {
                return fail(QStringLiteral("%1 entities on layers /%2/").arg(step.count).arg(step.text),
                            QString::number(count));
            }
            return true;
        }
        case StepKind::ExpectText: {
            QString why;
            // why stays empty when the file could be read, and the failure then reports how many
            // lines were searched.
            const QStringList lines = FileTextLines(step.text, &why);
            for (const QString& text : lines) {
                if (step.expression.match(text).hasMatch()) {
                    Print(QStringLiteral("    %1").arg(text.simplified()));
                    return true;
                }
            }
            return fail(
                QStringLiteral("a line matching /%1/ in %2").arg(step.expression.pattern(), step.text),
                why.isEmpty() ? QStringLiteral("%1 lines, none matching").arg(lines.size()) : why);
        }
        default:
            return true;
    }
}

void Runner::AnswerDialog(const Step& step, QDialog& dialog) {
    const QString title = Quoted(dialog.windowTitle());
    for (const DialogLine& line : step.dialogLines) {
        // Stops once the dialog has closed (a pressed button ended it) or the script is failing.
        if (m_finishing || !dialog.isVisible()) {
            return;
        }
        const QString named =
            line.index > 0 ? QStringLiteral("%1 #%2").arg(line.label).arg(line.index) : line.label;
        if (line.kind == DialogLine::Press) {
            // Told first: what the button sets off (a message box, another dialog) comes after it.
            Print(QStringLiteral("    dialog %1: press %2").arg(title, Quoted(named)));
            // The press may block while a window it opens is answered by later looks.
            const QString error = PressDialogButton(dialog, line.label, line.index);
            if (!error.isEmpty()) {
                Fail(line.line, QStringLiteral("awaited a button %1 in dialog %2, came %3")
                                    .arg(Quoted(named), title, error));
                return;
            }
            continue;
        }
        // Fields are gathered again for each line, since an earlier line may have changed the
        // dialog.
        const std::vector<DialogField> fields = DialogFields(dialog);
        int matches = 0;
        // matches counts the fields the label expression fit, so the message can tell none from
        // too many.
        const DialogField* found = FindDialogField(fields, line.labelExpression, line.index, &matches);
        if (!found) {
            QStringList labels;
            for (const DialogField& f : fields) {
                labels << Quoted(f.label);
            }
            const QString all = labels.isEmpty()
                                    ? QStringLiteral("no field")
                                    : QStringLiteral("fields ") + labels.join(QLatin1String(", "));
            Fail(line.line, matches == 0
                                ? QStringLiteral("awaited a field labelled /%1/ in dialog %2, came %3")
                                      .arg(named, title, all)
                                : QStringLiteral("awaited one field labelled /%1/ in dialog %2, came %3 "
                                                 "that match it (%4)")
                                      .arg(named, title)
                                      .arg(matches)
                                      .arg(all));
            return;
        }
        if (line.kind == DialogLine::Expect) {
            const QString value = ShownValue(found->widget);
            if (!line.valueExpression.match(value).hasMatch()) {
                Fail(line.line, QStringLiteral("awaited field %1 of dialog %2 to show /%3/, came %4")
                                    .arg(Quoted(found->label), title, line.value, Quoted(value)));
                return;
            }
            Print(
                QStringLiteral("    dialog %1: %2 shows %3").arg(title, Quoted(found->label), Quoted(value)));
            continue;
        }
        QString shown;
        // shown receives what the widget displays after the value is set.
        const QString error = SetDialogField(found->widget, line.value, &shown);
        if (!error.isEmpty()) {
            Fail(line.line, QStringLiteral("awaited field %1 of dialog %2 to take %3, came %4")
                                .arg(Quoted(found->label), title, Quoted(line.value), error));
            return;
        }
        Print(QStringLiteral("    dialog %1: set %2 = %3").arg(title, Quoted(found->label), Quoted(shown)));
    }
}

// Only the first failure counts: it sets finishing, and later failures are dropped.
void Runner::Fail(int line, const QString& text) {
    if (m_finishing) {
        return;
    }
    m_diagnosis = QStringLiteral("line %1: %2").arg(line).arg(text);
    Print(QStringLiteral("FAILED %1").arg(m_diagnosis));
    m_finishing = true;
    m_finishingSince.start();
}

// Brings the program to rest once the script is over: commands cancelled, what waits answered
// with the answer that changes nothing, then the projects closed without saving.
void Runner::Unwind() {
    // Every remaining scripted CAD call is strict; then every open drawing's command is finished.
    CadScriptSetStrict(1);
    for (CKelvaroDoc* doc : CKelvaroDoc::GetOpenDocuments()) {
        CadCmdFinish(doc->m_pCad);
    }
    // An unanswered dialog or box gets the answer that changes nothing queued, and its loop is
    // quit.
    if (!m_pending.empty() && !m_pending.back().answered) {
        QueueSafeAnswer(*m_pending.back().shown);
        m_pending.back().answered = true;
        m_pending.back().loop->quit();
    }
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
    // Any modal window still up is rejected if it is a dialog, else closed.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }
    // Projects are closed and the main loop quit only when no Perform is on the stack, no nested
    // loop remains and no work runs; otherwise the next look tries again.
    if (m_depth == 0 && m_pending.empty() && kv::BusyCount() == 0) {
        if (CProjectTemplate* projects = m_app.GetProjectTemplate()) {
            projects->CloseAllDocuments();
        }
        m_done = true;
        m_main.quit();
        return;
    }
    // Past the limit, the diagnosis is told and the process ends at once with code 1 through
    // _Exit, which runs no destructors or exit handlers.
    if (m_finishingSince.elapsed() > kUnwindLimitMs) {
        if (m_diagnosis.isEmpty()) {
            m_diagnosis = QStringLiteral("the program did not come to rest after the script");
        }
        m_tell(m_diagnosis);
        std::_Exit(1);
    }
}

// Once the script is over nothing more is asked of the program: the answer that changes nothing
// (a chooser with no answer queued is refused).
void Runner::QueueSafeAnswer(const kvtest::Awaited& shown) {
    // A message box gets its safe button and a dialog is rejected with IDCANCEL; a chooser gets
    // nothing queued.
    if (shown.kind == kvtest::Awaited::Message) {
        m_ui->AnswerMessage(SafeAnswer(shown.type));
    } else if (shown.kind == kvtest::Awaited::Dialog) {
        m_ui->AnswerModal([](QDialog& dialog) {
            dialog.reject();
            return IDCANCEL;
        });
    }
}

void Runner::Await(const kvtest::Awaited& shown) {
    // Once finishing, the answer is queued and Await returns without waiting, so windows that show
    // late are answered at once.
    if (m_finishing) {
        QueueSafeAnswer(shown);
        return;
    }
    QEventLoop loop;
    // A dialog that ends by itself (its own timer ran the work) needs no answer any more.
    QMetaObject::Connection ended;
    if (shown.kind == kvtest::Awaited::Dialog && shown.dialog) {
        // A dialog that finishes by itself quits the loop. The connection is dropped afterwards,
        // so a later finish cannot reach the loop once it is gone.
        ended = QObject::connect(shown.dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    }
    // The loop lives on this stack frame, so its pointer in m_pending is valid until the pop
    // below.
    m_pending.push_back({&shown, &loop, false});
    // Runs until a step's answer, Unwind or the dialog's own finish quits it; the tick timer keeps
    // firing inside.
    loop.exec();
    QObject::disconnect(ended);
    m_pending.pop_back();
}

bool Runner::Press(const Step& step, int id) {
    CMainFrame* frame = m_app.GetMainFrame();
    // Enabled states are refreshed first, so a command made available by the last step shows as
    // enabled.
    frame->UpdateCommandUI();
    const QString name = kv::CommandNameFromId(id);
    auto refuse = [&](const QString& came) {
        Fail(step.line, QStringLiteral("awaited the ribbon's %1 enabled, came %2").arg(name, came));
        return false;
    };
    CRibbonBar* ribbon = frame->GetRibbonBar();
    for (CRibbonButton* button : ribbon->findChildren<CRibbonButton*>()) {
        // A button with a menu only opens that menu, so only plain buttons are clicked.
        if (button->GetID() == id && !button->menu()) {
            if (!button->isEnabled()) {
                return refuse(QStringLiteral("it disabled"));
            }
            button->click();
            return true;
        }
    }
    // Actions in the ribbon's menus carry their command id in their data.
    for (QAction* action : ribbon->findChildren<QAction*>()) {
        if (!action->isSeparator() && action->data().toInt() == id) {
            if (!action->isEnabled()) {
                return refuse(QStringLiteral("it disabled"));
            }
            action->trigger();
            return true;
        }
    }
    // A command the ribbon does not show (Save As) takes the ribbon's road all the same.
    if (!frame->OnCmdMsg(id)) {
        return refuse(QStringLiteral("no handler"));
    }
    // Enabled states are refreshed again after the command has been dispatched.
    frame->UpdateCommandUI();
    return true;
}

void Runner::TypeLine(const QString& text) {
    // Without a command line nothing is typed; otherwise the field is cleared, the text typed key
    // by key and Return pressed.
    if (!m_commandLine) {
        return;
    }
    m_commandLine->clear();
    QTest::keyClicks(m_commandLine, text);
    QTest::keyClick(m_commandLine, Qt::Key_Return);
}

// The pointer goes where the operator clicks, so that readouts and snaps see it there.
void Runner::MovePointer(CadDrawing* drawing, double x, double y) {
    QWidget* window = CadGetWindow(drawing);
    int px = 0, py = 0;
    // A point off the window, or one that cannot be converted, sends no move.
    if (!window || !CadCoordModelToWin(window, x, y, &px, &py) || !window->rect().contains(px, py)) {
        return;
    }
    const QPointF at(px, py);
    QMouseEvent move(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(window, &move);
}

CKelvaroDoc* Runner::ActiveProject() const {
    // The command target when it is a project; otherwise the last of the open documents, or null
    // when none is open.
    if (auto* doc = dynamic_cast<CKelvaroDoc*>(kv::GetCommandTarget())) {
        return doc;
    }
    const QList<CKelvaroDoc*>& documents = CKelvaroDoc::GetOpenDocuments();
    return documents.isEmpty() ? nullptr : documents.last();
}

void Runner::OnOpenUrl(const QUrl& url) {
    const QString text =
        QStringLiteral("opened %1").arg(url.isLocalFile() ? url.toLocalFile() : url.toString());
    Print(QStringLiteral("    %1").arg(text));
    // Recorded as "opened <path>", so an Expect step can match the file the program opened.
    Seen(text);
}

void Runner::Print(const QString& line) {
    m_out << line << '\n';
    // Flushed after each line, so the transcript is complete even when _Exit ends the process.
    m_out.flush();
}

void Runner::Seen(const QString& text) {
    m_seen << text;
    // Keeps the last 1000 texts, dropping the oldest.
    if (m_seen.size() > 1000) {
        m_seen.removeFirst();
    }
}

void Runner::ReadStatus() {
    QLabel* pane = m_app.GetMainFrame() ? m_app.GetMainFrame()->GetStatusPane(0) : nullptr;
    // Only changes are noticed; a status that becomes empty is remembered but not printed.
    if (pane && pane->text() != m_status) {
        m_status = pane->text();
        if (!m_status.isEmpty()) {
            Print(QStringLiteral("    status %1").arg(Quoted(m_status)));
            Seen(m_status);
        }
    }
}

// A prompt stays in the command line after its command ended ("Undo buffer empty" of a command
// that had nothing to do and waits for nothing): it counts as shown, as the prompt of a waiting
// command does, so that an expect finds it before the next command replaces it.
void Runner::ReadPrompt() {
    CKelvaroDoc* doc = ActiveProject();
    char prompt[512] = {};
    if (doc) {
        CadCmdGetPrompt(doc->m_pCad, prompt, sizeof prompt);
    }
    const QString text = QString::fromUtf8(prompt);
    // Only a change of prompt is looked at further.
    if (text == m_prompt) {
        return;
    }
    m_prompt = text;
    // A waiting command's prompt is left out here, since Expect adds it from State; text is empty
    // without a project, so doc is set whenever this test reaches it.
    if (!text.isEmpty() && !CadCmdGetWaiting(doc->m_pCad)) {
        Print(QStringLiteral("    prompt %1").arg(Quoted(text)));
        Seen(text);
    }
}

void Runner::OnCommandLine(int position, int, int added) {
    // Only insertions carry new history text.
    if (added <= 0 || !m_history) {
        return;
    }
    QTextDocument* document = m_history->document();
    QTextCursor cursor(document);
    // Both ends are clamped to characterCount() - 1, the last valid cursor position.
    cursor.setPosition(std::min(position, document->characterCount() - 1));
    cursor.setPosition(std::min(position + added, document->characterCount() - 1), QTextCursor::KeepAnchor);
    // selectedText separates paragraphs with U+2029; each nonempty line is printed with "|" and
    // recorded.
    for (const QString& line : cursor.selectedText().split(QChar::ParagraphSeparator, Qt::SkipEmptyParts)) {
        Print(QStringLiteral("    | %1").arg(line));
        Seen(line);
    }
}

}  // namespace kvscenario
