/*
 * Gathers small platform services behind C-style ZQT_ functions: an event pump, an INI profile
 * read and written through QSettings, special folders and random paths, number parsing and
 * printing that ignore the operator's locale, and descriptions of the system read from Qt, /proc
 * and /sys. Three file-scope globals hold the state: the profile path and the special-folder root,
 * both empty until a test sets them and then used in place of the standard locations, and a
 * stopwatch that reads 0 until ZQT_StartTimer runs. Each char-buffer overload calls its QString
 * twin and copies the UTF-8 result through CopyToBuffer.
 */
#include "platform/tools/ZQT.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTime>
#include <QTimer>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/tools/BusyScope.h"
#include "platform/tools/Utf8.h"
#include "platform/tools/VectorVersions.h"

namespace {

// Empty means the default profile below the generic config location.
QString g_profilePath;
// Empty means the standard locations; otherwise each special folder is a fixed child of this root.
QString g_specialRoot;
QElapsedTimer g_stopwatch;

// Copies the text into a C buffer of size bytes, never cutting a UTF-8 sequence, and terminates it.
int CopyToBuffer(const QByteArray& utf8, char* buffer, int size) {
    // A null or empty buffer gets nothing written, not even a terminator, and 0 is answered.
    if (!buffer || size <= 0) {
        return 0;
    }
    // The limit is size - 1 bytes, which leaves room for the terminator written after the copy.
    const int n =
        int(kv::Utf8CutLength(std::string_view(utf8.constData(), size_t(utf8.size())), size_t(size - 1)));
    std::memcpy(buffer, utf8.constData(), static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}

// A fresh QSettings for each call, so a path changed by ZQT_SetUserProfilePath takes effect at the
// next read or write.
QSettings OpenProfile() {
    return QSettings(ZQT_GetUserProfilePath(), QSettings::IniFormat);
}

// QSettings gives '/' a meaning of its own in keys; sections and keys are kept literal.
QString ProfileKey(const QString& section, const QString& key) {
    // Example: section "a/b" and key "c" give "a|b/c", which is one group and one key rather than
    // nested groups.
    QString s = section;
    QString k = key;
    s.replace('/', '|');
    k.replace('/', '|');
    return s + '/' + k;
}

QString SpecialRoot() {
    if (!g_specialRoot.isEmpty()) {
        return g_specialRoot;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

}  // namespace

void ZQT_PumpMessages() {
    // Without an application object there is nothing to dispatch, so the call returns at once.
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    // Whoever pumps is in the middle of work: a close that arrives now must wait until it ends.
    kv::BusyScope busy;
    kv::PumpScope pumping;
    // Posted events go out first, and then processEvents handles the rest of what is waiting.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    kv::ClearUpperVectorHalves();
}

void ZQT_SetUserProfilePath(const QString& iniFile) {
    g_profilePath = iniFile;
}

QString ZQT_GetUserProfilePath() {
    if (!g_profilePath.isEmpty()) {
        return g_profilePath;
    }
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return dir + "/DrovaneSoftware/Kelvaro.ini";
}

void ZQT_SetSpecialFolderRoot(const QString& folder) {
    g_specialRoot = folder;
}

QString ZQT_GetUserProfileString(const QString& section, const QString& key, const QString& def) {
    QSettings s = OpenProfile();
    // An absent key gives an invalid variant and so the default; a key stored with empty text
    // answers empty text, not the default.
    QVariant v = s.value(ProfileKey(section, key));
    if (!v.isValid()) {
        return def;
    }
    return v.toString();
}

int ZQT_GetUserProfileString(const char* section, const char* key, const char* def, char* buffer, int size) {
    // Null pointers are read as empty text, so a null default gives an empty result.
    QString value =
        ZQT_GetUserProfileString(QString::fromUtf8(section ? section : ""), QString::fromUtf8(key ? key : ""),
                                 QString::fromUtf8(def ? def : ""));
    return CopyToBuffer(value.toUtf8(), buffer, size);
}

int ZQT_WriteUserProfileString(const QString& section, const QString& key, const QString& value) {
    QSettings s = OpenProfile();
    s.setValue(ProfileKey(section, key), value);
    // sync writes the file now, so status can report a failure to write it, which is answered as
    // 0.
    s.sync();
    return s.status() == QSettings::NoError ? 1 : 0;
}

int ZQT_WriteUserProfileString(const char* section, const char* key, const char* value) {
    // Null pointers are stored as empty text.
    return ZQT_WriteUserProfileString(QString::fromUtf8(section ? section : ""),
                                      QString::fromUtf8(key ? key : ""),
                                      QString::fromUtf8(value ? value : ""));
}

QString ZQT_GetSpecialFolder(int csidl, int create, int /*flag*/) {
    QString path;
    switch (csidl) {
        case CSIDL_COMMON_APPDATA:
            // Linux has no folder that every user may write: the working folder is per user.
            path = g_specialRoot.isEmpty()
                       ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             "/DrovaneSoftware/Kelvaro/work"
                       : g_specialRoot + "/work";
            break;
        case CSIDL_LOCAL_APPDATA:
            // With no root set, this is the generic data location itself, not a child of it as the
            // working folder is.
            path = g_specialRoot.isEmpty() ? SpecialRoot() : g_specialRoot + "/local";
            break;
        case CSIDL_APPDATA:
            path = g_specialRoot.isEmpty()
                       ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                       : g_specialRoot + "/config";
            break;
        case CSIDL_PERSONAL:
            path = g_specialRoot.isEmpty()
                       ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                       : g_specialRoot + "/documents";
            break;
        default:
            return QString();
    }
    // A standard location that Qt cannot determine comes back empty and is reported as a failure
    // before any mkpath.
    if (path.isEmpty()) {
        return QString();
    }
    // mkpath also succeeds when the folder already exists, so create fails only when the folder
    // cannot be made.
    if (create && !QDir().mkpath(path)) {
        return QString();
    }
    // Example: a root of "/tmp/r/" with the documents id gives "/tmp/r/documents".
    return QDir::cleanPath(path);
}

int ZQT_GetSpecialFolder(char* buffer, int size, int csidl, int create, int flag) {
    QString path = ZQT_GetSpecialFolder(csidl, create, flag);
    if (path.isEmpty()) {
        return 0;
    }
    QByteArray utf8 = path.toUtf8();
    // A path that would not fit with its terminator is refused whole rather than cut: with size
    // 10, a 10-byte path answers 0.
    if (utf8.size() >= size) {
        return 0;
    }
    CopyToBuffer(utf8, buffer, size);
    return 1;
}

QString ZQT_GetRandomFilePath(const QString& folder, const QString& extension) {
    QString ext = extension;
    // Example: "tif" and ".tif" both give names ending in ".tif"; an empty extension gives a bare
    // name.
    if (!ext.isEmpty() && !ext.startsWith('.')) {
        ext.prepend('.');
    }
    QDir dir(folder);
    // The loop has no bound: it ends only when it draws a name that is not yet present.
    for (;;) {
        quint64 r = QRandomGenerator::global()->generate64();
        // Base 36 of a 64-bit number gives at most 13 characters, upper-cased.
        QString name = QString::number(r, 36).toUpper() + ext;
        QString path = dir.filePath(name);
        if (!QFileInfo::exists(path)) {
            return QDir::cleanPath(path);
        }
    }
}

void ZQT_EndWithProgram(QProcess& process) {
    // The id is taken in the parent, before the fork, so the child can compare its own parent
    // against it.
    const pid_t program = ::getpid();
    // The modifier runs in the child between fork and exec; PR_SET_PDEATHSIG has SIGKILL sent to
    // the child when the thread that forked it ends.
    process.setChildProcessModifier([program] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program went before the request was made: nothing would end the child then.
        if (::getppid() != program) {
            ::_exit(127);
        }
    });
}

int ZQT_StringToDouble(const QString& text, double* value) {
    bool ok = false;
    double v = text.trimmed().toDouble(&ok);
    if (!ok || std::isnan(v)) {
        return 0;
    }
    if (value) {
        *value = v;
    }
    return 1;
}

int ZQT_StringToInt(const QString& text, int* value) {
    bool ok = false;
    // Overflow and trailing text both clear ok, so " 99999999999" answers 0 and leaves *value
    // alone.
    int v = text.trimmed().toInt(&ok);
    if (!ok) {
        return 0;
    }
    if (value) {
        *value = v;
    }
    return 1;
}

int ZQT_StringToBoolean(const QString& text, int* value) {
    // The text is trimmed and lower-cased first, so " Yes " reads as 1; any other word answers 0
    // and leaves *value untouched.
    QString t = text.trimmed().toLower();
    int v;
    if (t == "1" || t == "true" || t == "yes" || t == "on") {
        v = 1;
    } else if (t == "0" || t == "false" || t == "no" || t == "off") {
        v = 0;
    } else {
        return 0;
    }
    if (value) {
        *value = v;
    }
    return 1;
}

QString ZQT_DoubleToString(double value, int decimals) {
    // printf's rounding, like every "%.3lf" the program writes elsewhere, but always with a
    // decimal point: the application object takes the operator's locale for the C library, and
    // texts written here are read back as numbers and stored in the profile.
    char buf[400];
    // The 400 bytes hold any fixed result: the largest double has 309 integer digits, and with a
    // sign, a point and at most 30 decimals that makes 341. Decimals outside 0..30 are clamped, so
    // -2 prints no decimals.
    const auto end =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::clamp(decimals, 0, 30));
    // A conversion error answers empty text.
    return end.ec == std::errc() ? QString::fromLatin1(buf, static_cast<int>(end.ptr - buf)) : QString();
}

int ZQT_DoubleToString(double value, int decimals, char* buffer, int size) {
    return CopyToBuffer(ZQT_DoubleToString(value, decimals).toUtf8(), buffer, size);
}

int ZQT_GetVersionInfo(const char* module, QString* version, QString* text) {
    // A null or empty module name means the program; any other name answers 0 and writes nothing.
    if (module != nullptr && *module != '\0') {
        return 0;  // only the program's own version is known here
    }
    QString v = QCoreApplication::applicationVersion();
    // Without an application version set, the build's version text is used.
    if (v.isEmpty()) {
        v = QStringLiteral(KV_VERSION_TEXT);
    }
    if (version) {
        *version = v;
    }
    if (text) {
        *text = QStringLiteral("Kelvaro");
    }
    return 1;
}

QString ZQT_CutVersion(const QString& version) {
    QString v = version;
    // Example: "1.2" has fewer than three dots and comes back whole; "1,2,3,4,5" gives "1.2.3".
    v.replace(',', '.');
    int dots = 0;
    for (int i = 0; i < v.size(); ++i) {
        if (v[i] == '.' && ++dots == 3) {
            return v.left(i);
        }
    }
    return v;
}

// Both flags are ignored; the date is always day/month/year with a four-digit year.
QString ZQT_GetCurrentSysDate(int, int) {
    return QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
}

QString ZQT_GetCurrentSysTime() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

qint64 ZQT_GetFileSize(const QString& path) {
    QFileInfo fi(path);
    // A folder also answers -1, as a missing path does.
    if (!fi.exists() || !fi.isFile()) {
        return -1;
    }
    return fi.size();
}

int ZQT_GetRelativePath(const QString& from, int fromFlag, const QString& to, int /*toFlag*/,
                        QString* result) {
    if (from.isEmpty() || to.isEmpty()) {
        return 0;
    }
    QFileInfo fromInfo(from);
    QFileInfo toInfo(to);
    // Both paths must be absolute; a relative one answers 0 without touching *result.
    if (fromInfo.isRelative() || toInfo.isRelative()) {
        return 0;
    }
    // Example: from "/a/b/f.txt" without 0x10 takes "/a/b" as the base, and "/a/c/x" then gives
    // "../c/x".
    QString base = (fromFlag & 0x10) ? QDir::cleanPath(from) : fromInfo.absolutePath();
    QString rel = QDir(base).relativeFilePath(QDir::cleanPath(to));
    // An empty answer becomes ".", so success never gives empty text.
    if (rel.isEmpty()) {
        rel = QStringLiteral(".");
    }
    if (result) {
        *result = rel;
    }
    return 1;
}

QString ZQT_GetOSInfo() {
    return QSysInfo::prettyProductName() + " (" + QSysInfo::kernelType() + ' ' + QSysInfo::kernelVersion() +
           ", " + QSysInfo::currentCpuArchitecture() + ')';
}

QString ZQT_GetRAMInfo() {
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return QString();
    }
    QString total, avail;
    // /proc files report no size, so read them whole instead of testing for their end.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        QString line = QString::fromLatin1(raw).simplified();
        // simplified collapses runs of blanks, so mid(9) and mid(13) skip exactly the two labels
        // and leave a value such as "16303448 kB"; a missing line leaves its part of the answer
        // empty.
        if (line.startsWith("MemTotal:")) {
            total = line.mid(9).trimmed();
        } else if (line.startsWith("MemAvailable:")) {
            avail = line.mid(13).trimmed();
        }
    }
    return QStringLiteral("Total: %1, Available: %2").arg(total, avail);
}

int ZQT_GetDisplayAdaptersList(QStringList* list) {
    QStringList names;
    QDir drm(QStringLiteral("/sys/class/drm"));
    // "card?" matches one character after "card", so connector entries such as card0-HDMI-A-1 are
    // skipped; every DRIVER= line that is found is listed.
    for (const QString& card : drm.entryList(QStringList() << "card?", QDir::Dirs | QDir::System)) {
        QFile f(drm.filePath(card + "/device/uevent"));
        if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (line.startsWith("DRIVER=")) {
                    names << QString::fromLatin1(line.mid(7));
                }
            }
        }
    }
    if (list) {
        *list = names;
    }
    return static_cast<int>(names.size());
}

QString ZQT_OptimizePath(const QString& path, int endWithSeparator) {
    // cleanPath drops a trailing separator except on the root, so "/" stays "/" and gets no second
    // one.
    QString p = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (endWithSeparator && !p.endsWith('/')) {
        p += '/';
    }
    return p;
}

int ZQT_DeleteDirectory(const QString& folder) {
    if (folder.isEmpty()) {
        return 0;
    }
    QDir dir(folder);
    // A missing folder answers 0, not success.
    if (!dir.exists()) {
        return 0;
    }
    return dir.removeRecursively() ? 1 : 0;
}

int ZQT_IsValidFileName(const QString& name) {
    // Answers 1, unusable, for a blank name, "." or "..".
    if (name.trimmed().isEmpty() || name == "." || name == "..") {
        return 1;
    }
    // Refuses what no file system we write to accepts, and the characters other systems reserve,
    // so that a project moved elsewhere keeps working.
    static const QString reserved = QStringLiteral("/\\:*?\"<>|");
    for (QChar c : name) {
        if (c.unicode() < 32 || reserved.contains(c)) {
            return 1;
        }
    }
    // The 255 limit counts UTF-8 bytes, so 128 two-byte letters (256 bytes) are refused.
    return name.toUtf8().size() > 255 ? 1 : 0;
}

void ZQT_StartTimer() {
    g_stopwatch.start();
}

qint64 ZQT_GetElapsedTime() {
    // Before the first ZQT_StartTimer the stopwatch is invalid and reads 0; each later start
    // restarts it.
    return g_stopwatch.isValid() ? g_stopwatch.elapsed() : 0;
}

int ZQT_ParseString(const QString& text, const QString& separator, QStringList* out) {
    // Empty parts are kept: "a,,b" with "," gives three parts, and an empty text gives one empty
    // part.
    QStringList parts = text.split(separator);
    if (out) {
        *out = parts;
    }
    return static_cast<int>(parts.size());
}
