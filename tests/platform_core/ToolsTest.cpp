/*
 * Tests the ZQT platform helpers and the UTF-8 cut: profile values shared between processes,
 * bounded string reads, number parsing and printing, path and file helpers, version cutting,
 * workstation descriptions, and message pumping without an application object. RunProbe starts a
 * separate probe program, so a value written here can be read there and the other way round. All
 * tests share one user profile path. The cross-process test points it at its own file and sets it
 * back to TempDir()/profile.ini at the end, so later tests write where they expect.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tools/BusyScope.h"
#include "platform/tools/Utf8.h"
#include "platform/tools/ZQT.h"
#include "support/TestEnv.h"

namespace {

// Starts the probe with the given arguments (ini path, verb, section, key, then the value or
// default), waits up to 20 s, expects exit code 0 and returns its standard output decoded as
// UTF-8; on a timeout the expectations fail but whatever output was read is still returned.
QString RunProbe(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(KV_PROFILE_PROBE), args);
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

TEST(Profile, ValueWrittenInOneProcessIsReadInAnother) {
    QString ini = kvtest::TempDir() + "/shared_profile.ini";
    // The read passes "x" as its default, so getting "2.5" back shows the key was found rather
    // than defaulted.
    RunProbe({ini, "write", "ContourLines", "Step", "2.5"});
    EXPECT_EQ(RunProbe({ini, "read", "ContourLines", "Step", "x"}), "2.5");

    // And this process reads what the other one wrote, and the other way round.
    ZQT_SetUserProfilePath(ini);
    char buf[64];
    ZQT_GetUserProfileString("ContourLines", "Step", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "2.5");
    // The value mixes a non-ASCII letter, quotes, commas and semicolons, characters an INI text
    // would have to quote or escape, so the round trip through the probe checks that each comes
    // back unchanged.
    ZQT_WriteUserProfileString("UserData", "UserData_Name", "Željka, \"Ana\"; 255;128;0");
    EXPECT_EQ(RunProbe({ini, "read", "UserData", "UserData_Name", ""}), "Željka, \"Ana\"; 255;128;0");
    // Puts the profile path back to the one the other tests use, so they do not write into
    // shared_profile.ini.
    ZQT_SetUserProfilePath(kvtest::TempDir() + "/profile.ini");
}

TEST(Profile, MissingKeyGivesDefaultAndLongValuesAreCutAndTerminated) {
    char buf[8];
    // Filling the buffer with 'x' makes a missing terminator show up as trailing x's in the string
    // comparison.
    std::memset(buf, 'x', sizeof buf);
    // The return is the number of bytes copied, without the terminator: "dflt" gives 4.
    EXPECT_EQ(ZQT_GetUserProfileString("Nowhere", "Nothing", "dflt", buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "dflt");

    ZQT_WriteUserProfileString("Tile", "Name", "0123456789");
    char small[6];
    std::memset(small, 'x', sizeof small);
    // A 6-byte buffer holds 5 bytes and the terminator, so "0123456789" comes back as "01234" with
    // a return of 5.
    EXPECT_EQ(ZQT_GetUserProfileString("Tile", "Name", "", small, sizeof small), 5);
    EXPECT_STREQ(small, "01234");

    // A multi-byte character is never split by the cut.
    ZQT_WriteUserProfileString("Tile", "Deg", "ab°");
    // "ab°" is 4 bytes, because ° takes two; a 4-byte buffer leaves room for 3, which would split
    // the °, so the read stops at "ab".
    char three[4];
    ZQT_GetUserProfileString("Tile", "Deg", "", three, sizeof three);
    EXPECT_STREQ(three, "ab");

    // Sections and keys with separators stay apart.
    ZQT_WriteUserProfileString("A/B", "C", "1");
    ZQT_WriteUserProfileString("A", "B/C", "2");
    EXPECT_EQ(ZQT_GetUserProfileString(QString("A/B"), QString("C"), QString()), "1");
    EXPECT_EQ(ZQT_GetUserProfileString(QString("A"), QString("B/C"), QString()), "2");
    // An empty value is a value, not a missing key.
    ZQT_WriteUserProfileString("Tile", "Empty", "");
    // The QString overload returns the stored empty text, not the default "d".
    EXPECT_EQ(ZQT_GetUserProfileString(QString("Tile"), QString("Empty"), QString("d")), "");
}

// A cut inside a character of two, three or four bytes moves back to its first byte; a cut
// between characters, and a text that fits, keep every byte asked for.
TEST(Utf8Cut, ACutNeverSplitsACharacter) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a, é, €, 😀, z
    // Text bytes: a at 0, é at 1–2, € at 3–5, 😀 at 6–9, z at 10, 11 bytes in all. For example, max
    // 2 would split é and gives 1, max 4 or 5 give 3, max 7 to 9 give 6, and max 12 gives the
    // whole 11.
    const std::vector<size_t> expected = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 11, 11};
    for (size_t max = 0; max < expected.size(); ++max) {
        EXPECT_EQ(kv::Utf8CutLength(text, max), expected[max]) << max;
    }
    // A text of continuation bytes alone (not UTF-8) is cut to nothing rather than split.
    EXPECT_EQ(kv::Utf8CutLength("\x80\x80\x80", 2), 0u);
}

// On failure each parser returns 0 and leaves the output as it was. Empty text, trailing
// characters and "nan" all fail, while surrounding spaces and an exponent are accepted.
TEST(Numbers, ParsingLeavesTheValueAloneOnFailure) {
    double v = 7.0;
    EXPECT_EQ(ZQT_StringToDouble("abc", &v), 0);
    EXPECT_EQ(v, 7.0);
    EXPECT_EQ(ZQT_StringToDouble("", &v), 0);
    EXPECT_EQ(ZQT_StringToDouble("1.5x", &v), 0);
    EXPECT_EQ(ZQT_StringToDouble("nan", &v), 0);
    EXPECT_EQ(v, 7.0);
    EXPECT_NE(ZQT_StringToDouble(" -2.5 ", &v), 0);
    EXPECT_EQ(v, -2.5);
    EXPECT_NE(ZQT_StringToDouble("1e3", &v), 0);
    EXPECT_EQ(v, 1000.0);

    int i = 3;
    EXPECT_EQ(ZQT_StringToInt("2.5", &i), 0);
    // 99999999999 is beyond the int range, so it is refused like the fraction "2.5".
    EXPECT_EQ(ZQT_StringToInt("99999999999", &i), 0);
    EXPECT_EQ(i, 3);
    EXPECT_NE(ZQT_StringToInt("-12", &i), 0);
    EXPECT_EQ(i, -12);

    int b = 5;
    EXPECT_EQ(ZQT_StringToBoolean("maybe", &b), 0);
    EXPECT_EQ(b, 5);
    EXPECT_NE(ZQT_StringToBoolean("TRUE", &b), 0);
    EXPECT_EQ(b, 1);
    EXPECT_NE(ZQT_StringToBoolean("0", &b), 0);
    EXPECT_EQ(b, 0);

    char buf[16];
    ZQT_DoubleToString(3.14159, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "3.14");
    // Rounding -0.5 to no decimals keeps the sign: "-0".
    ZQT_DoubleToString(-0.5, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "-0");
    char tiny[4];
    // A 4-byte buffer keeps the first 3 characters of "12345.678" and a terminator.
    ZQT_DoubleToString(12345.678, 3, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "123");
}

TEST(Paths, RandomFilePathIsNewWithTheExtension) {
    QString folder = kvtest::NewTempFolder("random");
    QSet<QString> seen;
    // Each file is created after it is returned, so every later call must avoid existing files as
    // well as the paths it returned before.
    for (int i = 0; i < 200; ++i) {
        QString p = ZQT_GetRandomFilePath(folder, "demundo");
        EXPECT_TRUE(p.endsWith(".demundo")) << p.toStdString();
        EXPECT_EQ(QFileInfo(p).absolutePath(), QDir(folder).absolutePath());
        EXPECT_FALSE(QFileInfo::exists(p));
        EXPECT_FALSE(seen.contains(p));
        seen.insert(p);
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // An extension given with its dot is accepted too.
    EXPECT_TRUE(ZQT_GetRandomFilePath(folder, ".tif").endsWith(".tif"));
}

TEST(Paths, SpecialFoldersAreRedirectedAndCreated) {
    // The folder is resolved under the test temp folder and exists as a directory after the call.
    QString work = ZQT_GetSpecialFolder(CSIDL_COMMON_APPDATA, 1, 1);
    EXPECT_TRUE(work.startsWith(kvtest::TempDir()));
    EXPECT_TRUE(QFileInfo(work).isDir());
    char buf[512];
    EXPECT_NE(ZQT_GetSpecialFolder(buf, sizeof buf, CSIDL_COMMON_APPDATA, 1, 1), 0);
    EXPECT_EQ(QString::fromUtf8(buf), work);
    char tiny[4];
    // A buffer too small for the path makes the call return 0.
    EXPECT_EQ(ZQT_GetSpecialFolder(tiny, sizeof tiny, CSIDL_COMMON_APPDATA, 1, 1), 0);
    EXPECT_NE(ZQT_GetSpecialFolder(CSIDL_LOCAL_APPDATA), work);
    // An unknown folder id gives an empty path.
    EXPECT_TRUE(ZQT_GetSpecialFolder(9999).isEmpty());
}

TEST(Paths, RelativePaths) {
    QString r;
    // With the base "/data/mesh/out.obj", a target in a sibling folder climbs one level:
    // "../ortho/tex.jpg".
    EXPECT_NE(ZQT_GetRelativePath("/data/mesh/out.obj", 0, "/data/mesh/tex.jpg", 0, &r), 0);
    EXPECT_EQ(r, "tex.jpg");
    EXPECT_NE(ZQT_GetRelativePath("/data/mesh/out.obj", 0, "/data/ortho/tex.jpg", 0, &r), 0);
    EXPECT_EQ(r, "../ortho/tex.jpg");
    EXPECT_NE(ZQT_GetRelativePath("/data/mesh", 0x10, "/data/mesh/a/b.jpg", 0, &r), 0);
    EXPECT_EQ(r, "a/b.jpg");
    EXPECT_NE(ZQT_GetRelativePath("/data/mesh/", 0x10, "/other/x.jpg", 0, &r), 0);
    EXPECT_EQ(r, "../../other/x.jpg");
    // A relative or empty base path is refused with 0.
    EXPECT_EQ(ZQT_GetRelativePath("relative/out.obj", 0, "/x.jpg", 0, &r), 0);
    EXPECT_EQ(ZQT_GetRelativePath("", 0, "/x.jpg", 0, &r), 0);
}

TEST(Paths, OptimizeDeleteAndNames) {
    // Doubled slashes and "." are dropped and ".." removes the folder before it; with 1 as the
    // second argument the result ends in a slash.
    EXPECT_EQ(ZQT_OptimizePath("/a//b/./c", 1), "/a/b/c/");
    EXPECT_EQ(ZQT_OptimizePath("/a/b/../c/", 1), "/a/c/");
    QString tree = kvtest::NewTempFolder("tree");
    QDir().mkpath(tree + "/x/y");
    QFile f(tree + "/x/y/z.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The folder is removed with its nested content; a second call on the now-missing folder
    // returns 0.
    EXPECT_NE(ZQT_DeleteDirectory(tree), 0);
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(ZQT_DeleteDirectory(tree), 0);

    // The sense is inverted: 0 means the name is valid, and nonzero means it is refused (empty,
    // with a separator or colon, "..", or 300 characters long).
    EXPECT_EQ(ZQT_IsValidFileName("tile_01.tif"), 0);
    EXPECT_NE(ZQT_IsValidFileName(""), 0);
    EXPECT_NE(ZQT_IsValidFileName("a/b"), 0);
    EXPECT_NE(ZQT_IsValidFileName("a:b"), 0);
    EXPECT_NE(ZQT_IsValidFileName(".."), 0);
    EXPECT_NE(ZQT_IsValidFileName(QString(300, 'a')), 0);

    // A file that does not exist reports -1 rather than 0.
    EXPECT_EQ(ZQT_GetFileSize(tree + "/none"), -1);
    QString file = kvtest::TempDir() + "/sized.bin";
    QFile g(file);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(QByteArray(1234, 'a'));
    g.close();
    EXPECT_EQ(ZQT_GetFileSize(file), 1234);

    QStringList parts;
    // The empty field between ";;" is kept, so four parts are counted.
    EXPECT_EQ(ZQT_ParseString("a;b;;c", ";", &parts), 4);
    EXPECT_EQ(parts, (QStringList{"a", "b", "", "c"}));
}

TEST(Version, CutBeforeTheThirdDot) {
    // Commas are read as dots, and at most three components are kept.
    EXPECT_EQ(ZQT_CutVersion("4.2.1.0"), "4.2.1");
    EXPECT_EQ(ZQT_CutVersion("4,2,1,0"), "4.2.1");
    EXPECT_EQ(ZQT_CutVersion("4.2"), "4.2");
    EXPECT_EQ(ZQT_CutVersion("4.2.1"), "4.2.1");
    EXPECT_EQ(ZQT_CutVersion("10.20.30.40.50"), "10.20.30");
    QString version;
    // Null pointers are accepted for the outputs not wanted here.
    EXPECT_NE(ZQT_GetVersionInfo(nullptr, &version, nullptr), 0);
    EXPECT_FALSE(version.isEmpty());
}

TEST(Workstation, DescriptionsAndDates) {
    EXPECT_FALSE(ZQT_GetOSInfo().isEmpty());
    EXPECT_TRUE(ZQT_GetRAMInfo().contains(QRegularExpression("^Total: [0-9]+ kB, Available: [0-9]+ kB$")))
        << ZQT_GetRAMInfo().toStdString();
    EXPECT_EQ(ZQT_GetCurrentSysTime().size(), 8);
    EXPECT_EQ(ZQT_GetCurrentSysDate(0, 0).size(), 10);
    QStringList adapters;
    EXPECT_GE(ZQT_GetDisplayAdaptersList(&adapters), 0);
    ZQT_StartTimer();
    EXPECT_GE(ZQT_GetElapsedTime(), 0);
}

TEST(Pump, WithoutAnApplicationObjectPumpingReturnsAtOnce) {
    // This program has no application object, as the core's workers may be run without one.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    // With no QCoreApplication instance, pumping returns at once and leaves the busy count at 0.
    ZQT_PumpMessages();
    EXPECT_EQ(kv::BusyCount(), 0);
}
