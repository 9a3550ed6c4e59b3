/*
 * Turns the text of a scenario script into a list of Step records, checking every argument while
 * parsing and stopping at the first error. ParseScript walks the lines, skips blanks and
 * whole-line # comments, and hands each unindented line to Reader::StepOf. It hands each indented
 * line to Reader::DialogLineOf and attaches the result to the most recent dialog step. StepOf
 * finds the verb in kVerbs, whose Args kind decides whether the rest of the line is read as text,
 * as a path made absolute against the working folder, or as tokens checked per step kind. ${NAME}
 * references are resolved from SCRIPT_DIR, WORK or the context's environment callback, and every
 * failure writes its line and message into the one ScriptError the caller passed in.
 */
#include "scenario/Script.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <set>

#include "platform/cad/Cad.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/Interaction.h"

namespace kvscenario {
namespace {

// How a step takes its arguments.
enum class Args {
    None,     // nothing
    Text,     // the rest of the line, required
    Path,     // the rest of the line, a path, required
    OptPath,  // the rest of the line, a path, optional
    Tokens,   // blank-separated tokens, checked by the step
};

// One row of the step table: the script word, the step kind it yields, how its arguments are read,
// and the usage text quoted in argument errors.
struct Verb {
    const char* name;
    StepKind kind;
    Args args;
    const char* usage;
};

// The step vocabulary; FindVerb matches a word against these names exactly and case-sensitively,
// so "Open" is an unknown step.
const Verb kVerbs[] = {
    {"new", StepKind::New, Args::None, "new"},
    {"open", StepKind::Open, Args::Path, "open PATH"},
    {"save", StepKind::Save, Args::OptPath, "save [PATH]"},
    {"close", StepKind::Close, Args::None, "close"},
    {"copy", StepKind::Copy, Args::Tokens, "copy SOURCE [TARGET]"},
    {"truncate", StepKind::Truncate, Args::Tokens, "truncate PATH PERCENT"},
    {"read-only", StepKind::ReadOnly, Args::Path, "read-only FOLDER"},
    {"add-dem", StepKind::AddDem, Args::Path, "add-dem PATH"},
    {"add-ortho", StepKind::AddOrtho, Args::Path, "add-ortho PATH"},
    {"add-map", StepKind::AddMap, Args::Path, "add-map PATH"},
    {"button", StepKind::Button, Args::Text, "button ID-OR-CAPTION"},
    {"command", StepKind::Command, Args::Text, "command TEXT"},
    {"type", StepKind::Type, Args::Text, "type TEXT"},
    {"enter", StepKind::Enter, Args::None, "enter"},
    {"escape", StepKind::Escape, Args::None, "escape"},
    {"pick", StepKind::Pick, Args::Tokens, "pick X Y [shift] [ctrl]"},
    {"right-click", StepKind::RightClick, Args::Tokens, "right-click [X Y]"},
    {"select-entity", StepKind::SelectEntity, Args::Tokens, "select-entity ID|last"},
    {"dialog", StepKind::Dialog, Args::Text, "dialog TITLE-REGEX"},
    {"message", StepKind::Message, Args::Text, "message OK|Cancel|Yes|No|Retry|Abort|Ignore"},
    {"file", StepKind::File, Args::Path, "file PATH"},
    {"cancel-file", StepKind::CancelFile, Args::None, "cancel-file"},
    {"expect", StepKind::Expect, Args::Text, "expect REGEX"},
    {"expect-file", StepKind::ExpectFile, Args::Path, "expect-file PATH"},
    {"expect-no-file", StepKind::ExpectNoFile, Args::Path, "expect-no-file PATH"},
    {"expect-same", StepKind::ExpectSame, Args::Tokens, "expect-same PATH OTHER"},
    {"expect-layers", StepKind::ExpectLayers, Args::Tokens, "expect-layers [dem=N] [ortho=N] [map=N]"},
    {"expect-cell", StepKind::ExpectCell, Args::Tokens, "expect-cell DEM-NAME X Y VALUE [TOLERANCE]"},
    {"expect-entities", StepKind::ExpectEntities, Args::Tokens, "expect-entities LAYER-REGEX COUNT"},
    {"expect-text", StepKind::ExpectText, Args::Tokens, "expect-text PATH REGEX"},
    {"wait-idle", StepKind::WaitIdle, Args::None, "wait-idle"},
    {"view", StepKind::View, Args::Tokens, "view X Y PIXELS-PER-UNIT WIDTH HEIGHT"},
    {"pan", StepKind::Pan, Args::Tokens, "pan DX DY COUNT [PICTURE]"},
};

// Linear search of kVerbs; nullptr means the word is no verb, which StepOf reports as an unknown
// step.
const Verb* FindVerb(const QString& name) {
    for (const Verb& v : kVerbs) {
        if (name == QLatin1String(v.name)) {
            return &v;
        }
    }
    return nullptr;
}

// Parsing helpers that share the script context and the caller's error record; the context is held
// by reference and must outlive the reader. Each helper returns false on failure, and every
// failure passes through Fail.
class Reader {
public:
    Reader(const ScriptContext& context, ScriptError* error) : m_context(context), m_error(error) {}

    // Returns false so callers can write "return Fail(...)"; a later Fail overwrites an earlier
    // one, so the last message recorded wins.
    bool Fail(int line, const QString& message) {
        m_error->line = line;
        m_error->message = message;
        return false;
    }

    // Splits at blanks; a double-quoted token may hold blanks.
    bool Tokenize(int line, const QString& text, QStringList* tokens) {
        QString token;
        bool inToken = false;
        bool quoted = false;
        for (QChar c : text) {
            if (quoted) {
                if (c == '"') {
                    quoted = false;
                } else {
                    token += c;
                }
            } else if (c == '"') {
                quoted = true;
                inToken = true;
            } else if (c.isSpace()) {
                if (inToken) {
                    *tokens << token;
                    token.clear();
                    inToken = false;
                }
            } else {
                token += c;
                inToken = true;
            }
        }
        if (quoted) {
            return Fail(line, QStringLiteral("a double quote is not closed"));
        }
        if (inToken) {
            *tokens << token;
        }
        return true;
    }

    // The rest of a line as one argument: without its surrounding quotes when it is one quoted
    // token.
    bool Rest(int line, const QString& rest, QString* out) {
        // The quotes come off only when the whole trimmed text is exactly one quoted token: "My
        // File.tif" gives My File.tif. By contrast, "a" b and "a"b are kept raw, quotes included.
        // A leading quote that is never closed fails the line.
        const QString trimmed = rest.trimmed();
        if (trimmed.startsWith('"')) {
            QStringList tokens;
            if (!Tokenize(line, trimmed, &tokens)) {
                return false;
            }
            if (tokens.size() == 1 && trimmed.endsWith('"')) {
                *out = tokens[0];
                return true;
            }
        }
        *out = trimmed;
        return true;
    }

    // Replaces ${NAME} and ${NAME:-DEFAULT}; the default may hold references of its own.
    bool Expand(int line, const QString& text, QString* out) {
        // Text outside references is copied as it is, including a lone "$" or "}". Substituted
        // values are not scanned again. A default is expanded only when its name is unset, so
        // ${A:-${B:-x}} gives A if set, else B if set, else x.
        QString result;
        for (int i = 0; i < text.size();) {
            if (!text.mid(i).startsWith(QLatin1String("${"))) {
                result += text[i++];
                continue;
            }
            // depth counts nested "${" so the braces of an inner reference do not close the outer
            // one. In ${A:-${B}} the first "}" drops depth to 1, and only the second "}" ends the
            // reference.
            int depth = 0;
            int end = -1;
            for (int k = i; k < text.size(); ++k) {
                if (text.mid(k).startsWith(QLatin1String("${"))) {
                    ++depth;
                    ++k;
                } else if (text[k] == '}' && --depth == 0) {
                    end = k;
                    break;
                }
            }
            if (end < 0) {
                return Fail(line, QStringLiteral("\"${\" is not closed"));
            }
            const QString inner = text.mid(i + 2, end - i - 2);
            // The name ends at the first ":-", so everything after it, further ":-" included, is
            // the default.
            const int split = inner.indexOf(QLatin1String(":-"));
            const QString name = split < 0 ? inner : inner.left(split);
            QString value;
            // SCRIPT_DIR and WORK always count as set, even when empty, so a default written for
            // them never applies.
            if (!Lookup(name, &value)) {
                if (split < 0) {
                    return Fail(line, QStringLiteral("${%1} is not set").arg(name));
                }
                if (!Expand(line, inner.mid(split + 2), &value)) {
                    return false;
                }
            }
            result += value;
            i = end + 1;
        }
        *out = result;
        return true;
    }

    // The two built-in names take precedence over the environment. Without an environment
    // callback, every other name is unset.
    bool Lookup(const QString& name, QString* value) {
        if (name == QLatin1String("SCRIPT_DIR")) {
            *value = m_context.scriptDir;
            return true;
        }
        if (name == QLatin1String("WORK")) {
            *value = m_context.workDir;
            return true;
        }
        bool found = false;
        if (m_context.environment) {
            *value = m_context.environment(name, &found);
        }
        return found;
    }

    // Relative paths resolve against the working folder and absolute ones pass through; cleanPath
    // folds "." and "..", so with workDir /w, "../d/x.tif" becomes /d/x.tif.
    QString Absolute(const QString& path) const {
        return QDir::cleanPath(QDir(m_context.workDir).absoluteFilePath(path));
    }

    // Besides text that does not parse, a result that is not finite is rejected.
    bool Number(int line, const QString& text, double* value) {
        bool ok = false;
        *value = text.toDouble(&ok);
        if (!ok || !std::isfinite(*value)) {
            return Fail(line, QStringLiteral("\"%1\" is not a number").arg(text));
        }
        return true;
    }

    // Zero is a valid count here; steps that need more than zero check it themselves.
    bool Count(int line, const QString& text, int* value) {
        bool ok = false;
        *value = text.toInt(&ok);
        if (!ok || *value < 0) {
            return Fail(line, QStringLiteral("\"%1\" is not a count").arg(text));
        }
        return true;
    }

    // Patterns are compiled while parsing, so a bad one is reported with its script line instead
    // of failing later.
    bool Expression(int line, const QString& text, QRegularExpression::PatternOptions options,
                    QRegularExpression* out) {
        QRegularExpression e(text, options);
        if (!e.isValid()) {
            return Fail(line,
                        QStringLiteral("\"%1\" is no regular expression: %2").arg(text, e.errorString()));
        }
        *out = e;
        return true;
    }

    // Text starting with ID_ or a digit is resolved as a command name and must be one of the
    // ribbon's ids. Any other text is a caption: "&" marks are removed, blanks are collapsed and
    // the text is lowercased, so "Save &As" is looked up as "save as".
    bool Button(Step& step) {
        const QString& text = step.text;
        if (text.startsWith(QLatin1String("ID_")) || (!text.isEmpty() && text[0].isDigit())) {
            const int id = kv::CommandIdFromName(text);
            // A name CommandIdFromName cannot resolve comes back as 0 and is reported like an id
            // the ribbon lacks.
            if (id == 0 || !m_context.ribbonIds.contains(id)) {
                return Fail(step.line, QStringLiteral("the ribbon has no button %1").arg(text));
            }
            step.id = id;
            return true;
        }
        QString caption = text;
        caption.remove('&');
        const QList<int> ids = m_context.ribbonCaptions.value(caption.simplified().toLower());
        // The same id listed twice under one caption counts once. Only captions shared by
        // different ids are ambiguous, and the set orders their names by id in the error.
        const std::set<int> distinct(ids.begin(), ids.end());
        if (distinct.empty()) {
            return Fail(step.line, QStringLiteral("the ribbon has no button \"%1\"").arg(text));
        }
        if (distinct.size() > 1) {
            QStringList names;
            for (int id : distinct) {
                names << kv::CommandNameFromId(id);
            }
            return Fail(step.line, QStringLiteral("\"%1\" names %2 buttons (%3): use the id")
                                       .arg(text)
                                       .arg(distinct.size())
                                       .arg(names.join(QStringLiteral(", "))));
        }
        step.id = *distinct.begin();
        return true;
    }

    // Returning false without calling Fail signals a wrong argument count, which StepOf turns into
    // a usage message. Range and format errors call Fail themselves.
    bool Tokens(Step& step, const QStringList& tokens) {
        const int line = step.line;
        // Inclusive bounds on the token count.
        auto needs = [&](int low, int high) { return tokens.size() >= low && tokens.size() <= high; };
        switch (step.kind) {
            case StepKind::Copy:
                if (!needs(1, 2)) {
                    return false;
                }
                step.text = Absolute(tokens[0]);
                // Without a target, the copy lands under the source's file name in the working
                // folder: copy /data/a.tif gives /w/a.tif.
                step.path2 =
                    tokens.size() > 1 ? Absolute(tokens[1]) : Absolute(QFileInfo(tokens[0]).fileName());
                return true;
            case StepKind::Truncate: {
                if (!needs(2, 2)) {
                    return false;
                }
                step.text = Absolute(tokens[0]);
                // Only a file of the working folder may be damaged: never the data it was copied from.
                const QString work = QDir::cleanPath(m_context.workDir) + QLatin1Char('/');
                if (!step.text.startsWith(work)) {
                    return Fail(line, QStringLiteral("%1 lies outside the working folder").arg(tokens[0]));
                }
                // A token that is no number first records Number's message, which this percentage
                // message then replaces.
                if (!Number(line, tokens[1], &step.value) || step.value < 0.0 || step.value > 100.0) {
                    return Fail(line, QStringLiteral("\"%1\" is no percentage (0 to 100)").arg(tokens[1]));
                }
                return true;
            }
            case StepKind::ExpectSame:
                if (!needs(2, 2)) {
                    return false;
                }
                step.text = Absolute(tokens[0]);
                step.path2 = Absolute(tokens[1]);
                return true;
            case StepKind::Pick:
                // The first two tokens are the point. Any number of shift or ctrl flags may follow
                // in any case, and repeating one changes nothing.
                if (tokens.size() < 2) {
                    return false;
                }
                if (!Number(line, tokens[0], &step.x) || !Number(line, tokens[1], &step.y)) {
                    return false;
                }
                step.hasPoint = true;
                // The left button is always set, and the modifier flags are ORed onto it.
                step.keyFlags = CAD_KEY_LBUTTON;
                for (int i = 2; i < tokens.size(); ++i) {
                    const QString flag = tokens[i].toLower();
                    if (flag == QLatin1String("shift")) {
                        step.keyFlags |= CAD_KEY_SHIFT;
                    } else if (flag == QLatin1String("ctrl")) {
                        step.keyFlags |= CAD_KEY_CONTROL;
                    } else {
                        return Fail(line, QStringLiteral("\"%1\" is no key (shift or ctrl)").arg(tokens[i]));
                    }
                }
                return true;
            case StepKind::RightClick:
                // Exactly zero or two tokens; with none, hasPoint stays false.
                if (tokens.isEmpty()) {
                    return true;
                }
                if (tokens.size() != 2) {
                    return false;
                }
                step.hasPoint = true;
                return Number(line, tokens[0], &step.x) && Number(line, tokens[1], &step.y);
            case StepKind::SelectEntity: {
                if (!needs(1, 1)) {
                    return false;
                }
                if (tokens[0].compare(QLatin1String("last"), Qt::CaseInsensitive) == 0) {
                    // 0 stands for "last"; an id given as a number must be above 0, so the two
                    // cannot clash.
                    step.entityId = 0;
                    return true;
                }
                bool ok = false;
                step.entityId = tokens[0].toInt(&ok);
                if (!ok || step.entityId <= 0) {
                    return Fail(line,
                                QStringLiteral("\"%1\" is no entity id (a number or last)").arg(tokens[0]));
                }
                return true;
            }
            case StepKind::ExpectLayers:
                if (tokens.isEmpty()) {
                    return false;
                }
                for (const QString& token : tokens) {
                    // With no "=", eq is -1 and left(-1) returns the whole token, which the eq < 0
                    // test then rejects. The kind is lowercased, so DEM=2 is accepted.
                    const int eq = token.indexOf('=');
                    const QString kind = token.left(eq).toLower();
                    if (eq < 0 || (kind != QLatin1String("dem") && kind != QLatin1String("ortho") &&
                                   kind != QLatin1String("map"))) {
                        return Fail(line, QStringLiteral("\"%1\" is not dem=N, ortho=N or map=N").arg(token));
                    }
                    int count = 0;
                    if (!Count(line, token.mid(eq + 1), &count)) {
                        return false;
                    }
                    // A kind given twice keeps its last count: "dem=1 dem=2" expects 2.
                    step.layers[kind] = count;
                }
                return true;
            case StepKind::ExpectCell:
                if (!needs(4, 5)) {
                    return false;
                }
                // The DEM name is stored lowercased; the tolerance stays 0.001 unless a fifth
                // token is given, and the && chain reports the first bad number.
                step.text = tokens[0].toLower();
                step.hasPoint = true;
                step.tolerance = 0.001;
                return Number(line, tokens[1], &step.x) && Number(line, tokens[2], &step.y) &&
                       Number(line, tokens[3], &step.value) &&
                       (tokens.size() < 5 || Number(line, tokens[4], &step.tolerance));
            case StepKind::ExpectEntities:
                if (!needs(2, 2)) {
                    return false;
                }
                step.text = tokens[0];
                // Anchored and case-insensitive, so the whole layer name must match: "roads"
                // matches "Roads" but not "roads2".
                return Expression(line, QRegularExpression::anchoredPattern(tokens[0]),
                                  QRegularExpression::CaseInsensitiveOption, &step.expression) &&
                       Count(line, tokens[1], &step.count);
            case StepKind::View: {
                // The third token is the scale in pixels per unit, read into value. Width and
                // height must be counts, and zero values are rejected below.
                if (!needs(5, 5) || !Number(line, tokens[0], &step.x) || !Number(line, tokens[1], &step.y) ||
                    !Number(line, tokens[2], &step.value) || !Count(line, tokens[3], &step.width) ||
                    !Count(line, tokens[4], &step.height)) {
                    return false;
                }
                step.hasPoint = true;
                if (step.value <= 0.0 || step.width == 0 || step.height == 0) {
                    return Fail(line, QStringLiteral("a view needs a scale and a size above 0"));
                }
                return true;
            }
            case StepKind::Pan: {
                double dx = 0.0, dy = 0.0;
                if (!needs(3, 4) || !Number(line, tokens[0], &dx) || !Number(line, tokens[1], &dy) ||
                    !Count(line, tokens[2], &step.count)) {
                    return false;
                }
                // DX and DY may be negative, but converting to int and comparing back rejects
                // fractions: "2.5" truncates to 2, which differs from 2.5.
                step.dx = int(dx);
                step.dy = int(dy);
                if (step.dx != dx || step.dy != dy || step.count == 0) {
                    return Fail(line, QStringLiteral("a pan moves by whole pixels, at least once"));
                }
                // An optional picture path; an empty text means none was given.
                step.text = tokens.size() > 3 ? Absolute(tokens[3]) : QString();
                return true;
            }
            case StepKind::ExpectText:
                if (!needs(2, 2)) {
                    return false;
                }
                step.text = Absolute(tokens[0]);
                return Expression(line, tokens[1], QRegularExpression::NoPatternOption, &step.expression);
            default:
                return false;
        }
    }

    // Maps the answer, in any case, to the standard message box button id: "Yes" and "yes" both
    // give IDYES.
    bool Message(Step& step) {
        static const std::pair<const char*, int> kAnswers[] = {
            {"ok", IDOK},       {"cancel", IDCANCEL}, {"yes", IDYES},      {"no", IDNO},
            {"retry", IDRETRY}, {"abort", IDABORT},   {"ignore", IDIGNORE}};
        for (const auto& [name, id] : kAnswers) {
            if (step.text.toLower() == QLatin1String(name)) {
                step.id = id;
                return true;
            }
        }
        return Fail(step.line, QStringLiteral("\"%1\" is no message box button").arg(step.text));
    }

    // Takes a trailing " #N" off a label or caption.
    bool Index(int line, QString* label, int* index) {
        // A blank must separate the label from "#N", and a non-blank must end the label. "Name #2"
        // becomes "Name" with index 2, while "Name#2" stays whole and leaves the index unchanged.
        static const QRegularExpression kIndex(QStringLiteral("^(.*\\S)\\s+#(\\d+)$"));
        const QRegularExpressionMatch match = kIndex.match(*label);
        if (!match.hasMatch()) {
            return true;
        }
        *index = match.captured(2).toInt();
        // "#0" fails here, and so does a number too large for toInt, because toInt returns 0 for
        // it.
        if (*index < 1) {
            return Fail(line, QStringLiteral("\"#%1\" counts from 1").arg(match.captured(2)));
        }
        *label = match.captured(1);
        return true;
    }

    // Reads one indented line: "press CAPTION", or "set"/"expect" followed by LABEL = VALUE. Both
    // the label and the value may be quoted, hold ${...} references, and the label may end in
    // "#N".
    bool DialogLineOf(int line, const QString& body, DialogLine* out) {
        out->line = line;
        const QString word = body.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
        const QString rest = body.mid(word.size());
        if (word == QLatin1String("press")) {
            out->kind = DialogLine::Press;
            if (!Rest(line, rest, &out->label) || !Expand(line, out->label, &out->label) ||
                !Index(line, &out->label, &out->index)) {
                return false;
            }
            if (out->label.isEmpty()) {
                return Fail(line, QStringLiteral("press needs a CAPTION"));
            }
            return true;
        }
        if (word != QLatin1String("set") && word != QLatin1String("expect")) {
            return Fail(
                line, QStringLiteral("only set, expect and press lines belong under a dialog (found \"%1\")")
                          .arg(word));
        }
        out->kind = word == QLatin1String("set") ? DialogLine::Set : DialogLine::Expect;
        // A spaced " = " is preferred so that labels may contain "=": in "set a=b = c" the label
        // is "a=b" and the value "c". Only without one does the first bare "=" separate them.
        int eq = rest.indexOf(QLatin1String(" = "));
        int width = 3;
        if (eq < 0) {
            eq = rest.indexOf('=');
            width = 1;
        }
        const QString usage =
            QStringLiteral("%1 needs LABEL = %2")
                .arg(word, out->kind == DialogLine::Set ? QStringLiteral("VALUE") : QStringLiteral("REGEX"));
        if (eq < 0) {
            return Fail(line, usage);
        }
        // The order matters: the text is split, its quotes are stripped, its references are
        // expanded, and only then is "#N" taken off the label. A "#N" produced by an expansion
        // therefore still counts as an index.
        if (!Rest(line, rest.left(eq), &out->label) || !Rest(line, rest.mid(eq + width), &out->value) ||
            !Expand(line, out->label, &out->label) || !Expand(line, out->value, &out->value) ||
            !Index(line, &out->label, &out->index)) {
            return false;
        }
        if (out->label.isEmpty()) {
            return Fail(line, usage);
        }
        // An expect value is compiled as a case-sensitive pattern, while a set value stays literal
        // text.
        if (out->kind == DialogLine::Expect &&
            !Expression(line, out->value, QRegularExpression::NoPatternOption, &out->valueExpression)) {
            return false;
        }
        // Set and expect labels become unanchored, case-insensitive patterns, so a label holding
        // pattern characters such as "(" must escape them.
        return Expression(line, out->label, QRegularExpression::CaseInsensitiveOption, &out->labelExpression);
    }

    // Reads one top-level step: it finds the verb, reads the arguments the way the verb's Args
    // kind says, and then runs the extra checks of the step kind.
    bool StepOf(int line, const QString& body, Step* step) {
        step->line = line;
        step->source = body;
        const QString name = body.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
        const Verb* verb = FindVerb(name);
        if (!verb) {
            return Fail(line, QStringLiteral("unknown step \"%1\"").arg(name));
        }
        step->kind = verb->kind;
        const QString rest = body.mid(name.size());
        const QString usage = QStringLiteral("usage: %1").arg(QLatin1String(verb->usage));
        switch (verb->args) {
            case Args::None:
                if (!rest.trimmed().isEmpty()) {
                    return Fail(line, QStringLiteral("%1 takes no argument").arg(name));
                }
                break;
            case Args::Text:
            case Args::Path:
            case Args::OptPath:
                // The text is expanded after its quotes come off, so quote characters inside an
                // expanded value are kept literally.
                if (!Rest(line, rest, &step->text) || !Expand(line, step->text, &step->text)) {
                    return false;
                }
                // Only an optional path may be empty; "save" with nothing after it leaves text
                // empty rather than resolving it to the working folder.
                if (step->text.isEmpty() && verb->args != Args::OptPath) {
                    return Fail(line, QStringLiteral("missing argument; %1").arg(usage));
                }
                if (verb->args != Args::Text && !step->text.isEmpty()) {
                    step->text = Absolute(step->text);
                }
                break;
            case Args::Tokens: {
                QStringList tokens;
                if (!Tokenize(line, rest, &tokens)) {
                    return false;
                }
                // Each token is expanded after the line is split, so a value that contains blanks
                // stays within one token.
                for (QString& token : tokens) {
                    if (!Expand(line, token, &token)) {
                        return false;
                    }
                }
                // A step that fails without saying why was given the wrong number of arguments.
                if (!Tokens(*step, tokens)) {
                    // A nonzero error line means a helper has already reported. This relies on
                    // ParseScript clearing the error first and on script lines counting from 1.
                    return m_error->line != 0
                               ? false
                               : Fail(line, QStringLiteral("wrong number of arguments; %1").arg(usage));
                }
                break;
            }
        }
        // Text-argument steps that need a lookup or a pattern are resolved now: the button id, the
        // message answer, and the title pattern of a dialog (case-insensitive) or of expect
        // (case-sensitive).
        switch (step->kind) {
            case StepKind::Button:
                return Button(*step);
            case StepKind::Message:
                return Message(*step);
            case StepKind::Dialog:
                return Expression(line, step->text, QRegularExpression::CaseInsensitiveOption,
                                  &step->expression);
            case StepKind::Expect:
                return Expression(line, step->text, QRegularExpression::NoPatternOption, &step->expression);
            default:
                return true;
        }
    }

private:
    const ScriptContext& m_context;
    ScriptError* m_error;
};

}  // namespace

// Appends to steps without clearing them and resets the error first. The steps may be incomplete
// if parsing fails partway.
bool ParseScript(const QString& text, const ScriptContext& context, std::vector<Step>* steps,
                 ScriptError* error) {
    *error = ScriptError();
    Reader reader(context, error);
    const QStringList lines = text.split('\n');
    // Points at the last parsed dialog step. It is taken only after push_back, because push_back
    // may move the vector's elements.
    Step* dialog = nullptr;
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        QString line = lines[i];
        // Removes the carriage return of Windows line endings left behind by splitting at "\n".
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const QString body = line.trimmed();
        // Only whole lines are comments, indented ones included. A "#" after a step is part of its
        // arguments.
        if (body.isEmpty() || body.startsWith('#')) {
            continue;
        }
        // Any leading blank or tab marks a dialog line. Blank and comment lines between dialog
        // lines do not end the block.
        if (line[0].isSpace()) {
            if (!dialog) {
                return reader.Fail(number, QStringLiteral("an indented line belongs under a dialog step"));
            }
            DialogLine d;
            if (!reader.DialogLineOf(number, body, &d)) {
                return false;
            }
            dialog->dialogLines.push_back(d);
            continue;
        }
        const QString first = body.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
        // Gives set and press a clearer message than "unknown step". expect is not caught here
        // because it is also a step of its own.
        if (first == QLatin1String("set") || first == QLatin1String("press")) {
            return reader.Fail(number, QStringLiteral("%1 belongs indented under a dialog step").arg(first));
        }
        Step step;
        if (!reader.StepOf(number, body, &step)) {
            return false;
        }
        steps->push_back(step);
        // Any step other than a dialog ends the current dialog block, so a later indented line is
        // an error.
        dialog = step.kind == StepKind::Dialog ? &steps->back() : nullptr;
    }
    return true;
}

}  // namespace kvscenario
