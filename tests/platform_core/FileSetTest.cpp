// Files that belong together are put in place so that, whatever stops it, the next reader finds
// one whole version, on disks with hard links and without: a set stopped before any step of the
// write layer (as a kill stops it) and found again as it is, moved or copied shows the old set or
// the new one, never none, also with a byte of its record damaged, and a copy never touches its
// original; a record beyond reading is told and everything it names stays. A record is believed only in what
// it proves: forged ones of every kind leave every file byte for byte, without a crash or a hang.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "platform/tools/FileSetRecord.h"
#include "platform/tools/SafeFile.h"
#include "support/Limits.h"
#include "support/StoppedWrites.h"
#include "support/TestEnv.h"

namespace {

// The old set: a main file with an index and records that the new set replaces and a projection
// that it drops; the new set brings a code page the old one lacked.
const std::map<QString, QByteArray> kOld = {
    {"m.shp", "old main"}, {"m.shx", "old index"}, {"m.dbf", "old records"}, {"m.prj", "old projection"}};
const std::map<QString, QByteArray> kNew = {
    {"m.shp", "new main"}, {"m.shx", "new index"}, {"m.dbf", "new records"}, {"m.cpg", "new code page"}};
const char* const kNames[] = {"m.shp", "m.shx", "m.dbf", "m.prj", "m.cpg"};

// The old set in place in the folder and the new set written under temporary names.
kv::FileSet PrepareIn(const QString& folder, kv::SetParts reading) {
    kv::FileSet set;
    set.reading = reading;
    for (const char* file : kNames) {
        const QString path = folder + '/' + file;
        if (kOld.count(file)) {
            kvtest::WriteFileBytes(path, kOld.at(file));
        }
        QString temporary;
        if (kNew.count(file)) {
            temporary = kv::TemporaryPathFor(path);
            kvtest::WriteFileBytes(temporary, kNew.at(file));
        }
        if (path.endsWith(".shp")) {
            set.main = {temporary, path};
        } else {
            set.parts.push_back({temporary, path});
        }
    }
    return set;
}

// What stands under the final names: "old", "new", "none" (no main file) or what is wrong.
std::string Standing(const QString& folder, kv::SetParts reading = kv::SetParts::Needed) {
    const QByteArray main = kvtest::FileBytes(folder + "/m.shp");
    if (!QFileInfo::exists(folder + "/m.shp")) {
        return reading == kv::SetParts::Needed ? "none" : "the main file is missing";
    }
    const std::map<QString, QByteArray>& version = main == kOld.at("m.shp") ? kOld : kNew;
    const std::string name = &version == &kOld ? "old" : "new";
    for (const char* file : kNames) {
        const QString path = folder + '/' + file;
        const bool stands = QFileInfo::exists(path);
        if (stands && (!version.count(file) || kvtest::FileBytes(path) != version.at(file))) {
            return std::string(file) + " of another version beside the " + name + " main file";
        }
        if (!stands && version.count(file) && reading == kv::SetParts::Needed) {
            return std::string(file) + " missing beside the " + name + " main file";
        }
    }
    return name;
}

QStringList Temporaries(const QString& folder) {
    return QDir(folder).entryList({"*.kvsave*"}, QDir::Files | QDir::Hidden | QDir::System);
}

// The next reader or writer of the folder: it finishes what was left, then clears temporaries.
void Finish(const QString& folder) {
    kv::FinishFileSets(folder + "/m.shp");
    kv::RemoveStaleTemporaries(folder + "/other.shp");
}

using SetCase = std::tuple<kv::SetParts, int>;

class Sets : public ::testing::TestWithParam<SetCase> {
protected:
    void TearDown() override { kv::SetFileFaultHook({}); }
    kv::SetParts Reading() const { return std::get<0>(GetParam()); }
    int LinkError() const { return std::get<1>(GetParam()); }
};

TEST_P(Sets, StoppedAtAnyStepAndFoundAgainItIsOneWholeVersionAndACopyLeavesItsOriginal) {
    std::set<std::string> seen;
    bool finished = false;
    for (size_t step = 0; !finished && step < 96; ++step) {
        const QString folder = kvtest::NewTempFolder("stopped");
        finished = kvtest::RunStoppedBeforeStep(
            step,
            [&] {
                const kv::FileSet set = PrepareIn(folder, Reading());
                kv::PlaceFileSet(set.main, set.parts, Reading());
            },
            LinkError());
        // With optional parts the main file stands throughout, with parts of its own version only.
        if (Reading() == kv::SetParts::Optional) {
            const std::string before = Standing(folder, Reading());
            EXPECT_TRUE(before == "old" || before == "new")
                << "stopped before step " << step << ": " << before;
        }
        const auto original = kvtest::FolderFiles(folder);

        // A copy finishes itself and leaves the original as the kill left it.
        const QString copy = kvtest::FindFolder(folder, kvtest::Found::Copied);
        ASSERT_FALSE(copy.isEmpty());
        Finish(copy);
        const std::string copied = Standing(copy);
        EXPECT_TRUE(copied == "old" || copied == "new")
            << "copy, stopped before step " << step << ": " << copied;
        EXPECT_EQ(kvtest::RecordsIn(copy), QStringList()) << step;
        EXPECT_EQ(Temporaries(copy), QStringList()) << step;
        EXPECT_EQ(kvtest::FolderFiles(folder), original)
            << "the copy's finishing touched the original, step " << step;
        QDir(copy).removeRecursively();

        // A record with a damaged byte is still read whole.
        const QString damaged = kvtest::FindFolder(folder, kvtest::Found::Copied);
        kvtest::DamageRecords(damaged);
        Finish(damaged);
        EXPECT_EQ(Standing(damaged), copied) << "damaged, stopped before step " << step;
        EXPECT_EQ(kvtest::RecordsIn(damaged), QStringList()) << step;
        QDir(damaged).removeRecursively();

        // The folder itself, where it was or moved away.
        const QString found =
            kvtest::FindFolder(folder, step % 2 ? kvtest::Found::Moved : kvtest::Found::AsItIs);
        Finish(found);
        const std::string standing = Standing(found);
        EXPECT_TRUE(standing == "old" || standing == "new")
            << "stopped before step " << step << ": " << standing;
        EXPECT_EQ(standing, copied) << step;
        seen.insert(standing);
        EXPECT_EQ(kvtest::RecordsIn(found), QStringList()) << step;
        EXPECT_EQ(Temporaries(found), QStringList()) << step;
        if (finished) {
            EXPECT_EQ(standing, "new");
            EXPECT_FALSE(QFileInfo::exists(found + "/m.prj"));
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(seen, (std::set<std::string>{"old", "new"}));
}

TEST_P(Sets, AFailureAtAnyStepSaysWhyAndBringsTheOldSetBackWithoutTemporaries) {
    bool succeeded = false;
    for (size_t failing = 0; !succeeded && failing < 96; ++failing) {
        const QString folder = kvtest::NewTempFolder("failing");
        const kv::FileSet set = PrepareIn(folder, Reading());
        size_t seen = 0;
        const int linkError = LinkError();
        kv::SetFileFaultHook([&](kv::FileStep step, const QString&) {
            if (seen++ == failing) {
                return EROFS;
            }
            return step == kv::FileStep::Link ? linkError : 0;
        });
        kv::FailureCauseScope scope;
        succeeded = kv::PlaceFileSet(set.main, set.parts, Reading());
        kv::SetFileFaultHook({});
        const std::string standing = Standing(folder, Reading());
        EXPECT_EQ(standing, succeeded ? "new" : "old") << "failing at step " << failing;
        EXPECT_EQ(Temporaries(folder), QStringList()) << failing;
        if (!succeeded) {
            EXPECT_EQ(kv::WriteFailure(), QString::fromLocal8Bit(std::strerror(EROFS)));
            EXPECT_FALSE(QFileInfo::exists(folder + "/m.cpg")) << failing;
        }
    }
    EXPECT_TRUE(succeeded);
}

// A replacement that fails where an old file cannot take its name back (something else took it):
// the old file is kept under its second name, and once the writer has gone, the next writer of
// the folder brings the old set back whole.
TEST_P(Sets, AnOldFileThatCannotComeBackIsKeptAndComesBackLater) {
    const QString folder = kvtest::NewTempFolder("kept");
    const QString index = folder + "/m.shx";
    const kv::SetParts reading = Reading();
    const int linkError = LinkError();
    const pid_t child = ::fork();
    if (child == 0) {
        const kv::FileSet set = PrepareIn(folder, reading);
        // When the last file is about to take its name, a folder stands where the index was.
        kv::SetFileFaultHook([&](kv::FileStep step, const QString& target) {
            if (step == kv::FileStep::Link) {
                return linkError;
            }
            const bool last =
                reading == kv::SetParts::Needed ? target.endsWith("m.shp") : target.endsWith("m.cpg");
            if (step != kv::FileStep::Rename || !last) {
                return 0;
            }
            QFile::remove(index);
            QDir().mkpath(index + "/inside");
            return EIO;
        });
        ::_exit(kv::PlaceFileSet(set.main, set.parts, reading) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // While the folder stands there nothing can be finished, and nothing is lost.
    const kvtest::ToldLines told;
    const auto blocked = kvtest::FolderFiles(folder);
    Finish(folder);
    EXPECT_EQ(kvtest::FolderFiles(folder), blocked);
    EXPECT_EQ(told.Lines().size(), 1);
    QDir(index).removeRecursively();
    Finish(folder);
    EXPECT_EQ(Standing(folder), "old");
    EXPECT_EQ(kvtest::RecordsIn(folder), QStringList());
    EXPECT_EQ(Temporaries(folder), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Disks, Sets,
                         ::testing::Combine(::testing::Values(kv::SetParts::Needed, kv::SetParts::Optional),
                                            ::testing::ValuesIn(kvtest::kLinkErrors)),
                         [](const ::testing::TestParamInfo<SetCase>& info) {
                             return std::string(std::get<0>(info.param) == kv::SetParts::Needed
                                                    ? "Needed"
                                                    : "Optional") +
                                    kvtest::LinkErrorName(std::get<1>(info.param));
                         });

// A large file (a raster) is known by blocks spread over it and its time rather than all its bytes:
// stopped anywhere and copied with cp -a, a set with one still comes to one version.
TEST(LargeFiles, StoppedAnywhereAndCopiedTheyComeToOneVersion) {
    const QByteArray oldMain(17 << 20, 'o'), newMain(17 << 20, 'n');
    bool finished = false;
    std::set<std::string> seen;
    for (size_t step = 0; !finished && step < 96; ++step) {
        const QString folder = kvtest::NewTempFolder("large");
        finished = kvtest::RunStoppedBeforeStep(
            step,
            [&] {
                kvtest::WriteFileBytes(folder + "/d.tif", oldMain);
                kvtest::WriteFileBytes(folder + "/d.tif.aux.xml", "old statistics");
                const QString main = kv::TemporaryPathFor(folder + "/d.tif");
                kvtest::WriteFileBytes(main, newMain);
                kvtest::WriteFileBytes(main + ".aux.xml", "new statistics");
                kv::PlaceFileSet({main, folder + "/d.tif"}, {{main + ".aux.xml", folder + "/d.tif.aux.xml"}},
                                 kv::SetParts::Optional);
            },
            EPERM);
        const QString copy = kvtest::FindFolder(folder, kvtest::Found::Copied);
        Finish(copy);
        const QByteArray main = kvtest::FileBytes(copy + "/d.tif"),
                         aux = kvtest::FileBytes(copy + "/d.tif.aux.xml");
        const std::string version = main == oldMain && aux == "old statistics"   ? "old"
                                    : main == newMain && aux == "new statistics" ? "new"
                                    : main.isEmpty() && aux.isEmpty()            ? "none"
                                                                                 : "a mix";
        if (step > 0) {
            EXPECT_TRUE(version == "old" || version == "new")
                << "stopped before step " << step << ": " << version;
        }
        seen.insert(version);
        EXPECT_EQ(kvtest::RecordsIn(copy), QStringList()) << step;
        EXPECT_EQ(Temporaries(copy), QStringList()) << step;
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(seen.count("old") && seen.count("new"));
}

// One file is replaced by a single rename of its synced temporary: no record, no second name, and
// the file is there, old or new, at every step.
TEST(OneFile, IsReplacedByOneRenameAndIsNeverMissing) {
    const QString folder = kvtest::NewTempFolder("one");
    const QString path = folder + "/one.txt";
    kvtest::WriteFileBytes(path, "old");
    std::vector<kv::FileStep> steps;
    kv::SetFileFaultHook([&](kv::FileStep step, const QString&) {
        steps.push_back(step);
        EXPECT_EQ(kvtest::FileBytes(path), "old");
        EXPECT_EQ(kvtest::RecordsIn(folder), QStringList());
        return 0;
    });
    ASSERT_TRUE(kv::WriteFileBytes(path, "new", 3));
    kv::SetFileFaultHook({});
    EXPECT_EQ(steps, (std::vector<kv::FileStep>{kv::FileStep::Write, kv::FileStep::Flush, kv::FileStep::Sync,
                                                kv::FileStep::Rename}));
    EXPECT_EQ(kvtest::FileBytes(path), "new");
    EXPECT_EQ(kvtest::FolderFiles(folder).size(), 1u);
}

// A set written into two folders at once (a project's raster beside it in a folder of its own) is
// decided only when both folders are finished together: finished alone, in either order, a folder
// is only tidied where its renames all ended, and together they come to one version.
TEST(TwoFolders, FinishedAloneThenTogetherTheyAgreeOnOneVersion) {
    for (const int linkError : {0, EPERM}) {
        bool finished = false;
        std::set<std::string> seen;
        for (size_t step = 0; !finished && step < 128; ++step) {
            const QString root = kvtest::NewTempFolder("two");
            QDir(root).mkpath("a");
            QDir(root).mkpath("b");
            finished = kvtest::RunStoppedBeforeStep(
                step,
                [&] {
                    const kv::FileSet first = PrepareIn(root + "/a", kv::SetParts::Needed);
                    const kv::FileSet second = PrepareIn(root + "/b", kv::SetParts::Optional);
                    kv::PlaceFileSets({first, second});
                },
                linkError);
            for (const bool aFirst : {true, false}) {
                const QString found = kvtest::FindFolder(root, kvtest::Found::Copied);
                const QString a = found + "/a", b = found + "/b";
                Finish(aFirst ? a : b);
                Finish(aFirst ? b : a);
                kv::FinishFileSets(QStringList{a + "/m.shp", b + "/m.shp"});
                kv::RemoveStaleTemporaries(a + "/other.shp");
                kv::RemoveStaleTemporaries(b + "/other.shp");
                const std::string inA = Standing(a), inB = Standing(b, kv::SetParts::Optional);
                EXPECT_TRUE(inA == "old" || inA == "new") << "step " << step << ": " << inA;
                EXPECT_EQ(inA, inB) << "stopped before step " << step << ", links " << linkError;
                // A folder finished alone may keep its record as a mark of the way it went (the
                // other folder's record was never written), with nothing left for it to do.
                const QStringList left = kvtest::RecordsIn(a) + kvtest::RecordsIn(b);
                EXPECT_EQ(left.filter(QRegularExpression("\\.(set|part)$")), QStringList()) << step;
                EXPECT_EQ(Temporaries(a) + Temporaries(b), left) << step;
                seen.insert(inA);
                QDir(found).removeRecursively();
            }
        }
        EXPECT_TRUE(finished);
        EXPECT_EQ(seen, (std::set<std::string>{"old", "new"}));
    }
}

TEST(ForgedRecords, LeaveEveryFileAsItWasAndAreToldOnceWithoutACrashOrAHang) {
    const QString root = kvtest::NewTempFolder("forged");
    const QString project = root + "/project", outside = root + "/outside";
    QDir().mkpath(project);
    QDir().mkpath(outside);
    for (const auto& [name, bytes] : kOld) {
        kvtest::WriteFileBytes(project + '/' + name, bytes);
    }
    const QStringList refused = kvtest::ForgeRecords(project, outside, "m.shp");
    const auto before = kvtest::FolderFiles(root);
    const QString toldFile = root + "-told.txt";

    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60);
        // Opened from elsewhere, opened again, saved into, and a file added to the folder.
        if (::chdir(QFile::encodeName(outside).constData()) != 0) {
            ::_exit(2);
        }
        const kvtest::ToldLines told;
        kv::FinishFileSets(project + "/m.shp");
        kv::FinishFileSets(QStringList{project + "/m.shp", outside + "/victim.txt"});
        kv::SetFile main{kv::TemporaryPathFor(project + "/m.shp"), project + "/m.shp"};
        kvtest::WriteFileBytes(main.temporary, "new main");
        const QString index = kv::TemporaryPathFor(project + "/m.shx");
        kvtest::WriteFileBytes(index, "new index");
        const bool saved = kv::PlaceFileSet(main, {{index, project + "/m.shx"}}, kv::SetParts::Needed);
        kv::WriteFileBytes(project + "/added.txt", "added", 5);
        kvtest::WriteFileBytes(toldFile, told.Lines().join('\n').toUtf8());
        ::_exit(saved ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Every file but the two the save replaced and the one it added is as it was.
    auto after = kvtest::FolderFiles(root);
    EXPECT_EQ(kvtest::FileBytes(project + "/m.shp"), "new main");
    EXPECT_EQ(kvtest::FileBytes(project + "/m.shx"), "new index");
    EXPECT_EQ(kvtest::FileBytes(project + "/added.txt"), "added");
    for (const char* changed : {"project/m.shp", "project/m.shx", "project/added.txt"}) {
        after.erase(changed);
    }
    auto expected = before;
    expected.erase("project/m.shp");
    expected.erase("project/m.shx");
    EXPECT_EQ(after, expected);

    // Each record is told once, by its name.
    const QStringList told = QString::fromUtf8(kvtest::FileBytes(toldFile)).split('\n', Qt::SkipEmptyParts);
    for (const QString& record : refused) {
        EXPECT_EQ(told.filter(project + '/' + record + ':').size(), 1) << record.toStdString() << "\n"
                                                                       << told.join('\n').toStdString();
    }
    EXPECT_EQ(told.size(), refused.size()) << told.join('\n').toStdString();
}

// A record is believed only whole and sealed; it holds its text twice, so that any one damaged
// byte leaves it readable, while a byte damaged in both copies, or in a copy alone, refuses it.
TEST(RecordText, AnyOneDamagedByteIsBorneAndEveryByteOfACopyCounts) {
    QByteArray text;
    QString name;
    for (size_t step = 0; text.isEmpty() && step < 64; ++step) {
        const QString folder = kvtest::NewTempFolder("text");
        kvtest::RunStoppedBeforeStep(step, [&] {
            const kv::FileSet set = PrepareIn(folder, kv::SetParts::Needed);
            kv::PlaceFileSet(set.main, set.parts, set.reading);
        });
        for (const QString& record : kvtest::RecordsIn(folder)) {
            if (record.endsWith(".set")) {
                name = record;
                text = kvtest::FileBytes(folder + '/' + record);
            }
        }
    }
    ASSERT_FALSE(text.isEmpty());
    ASSERT_EQ(text.size() % 2, 0);
    const QByteArray copy = text.left(text.size() / 2);
    ASSERT_EQ(text, copy + copy);
    QString why;
    ASSERT_TRUE(kv::ReadFileSetRecordText(text, name, &why)) << why.toStdString();
    ASSERT_TRUE(kv::ReadFileSetRecordText(copy, name, &why)) << why.toStdString();
    for (qsizetype i = 0; i < copy.size(); ++i) {
        QByteArray once = text, twice = text, alone = copy;
        once[i] = char(once[i] ^ 0x01);
        twice[i] = char(twice[i] ^ 0x01);
        twice[copy.size() + i] = char(twice[copy.size() + i] ^ 0x01);
        alone[i] = char(alone[i] ^ 0x01);
        EXPECT_TRUE(kv::ReadFileSetRecordText(once, name, nullptr)) << "byte " << i;
        QByteArray later = text;
        later[copy.size() + i] = char(later[copy.size() + i] ^ 0x01);
        EXPECT_TRUE(kv::ReadFileSetRecordText(later, name, nullptr)) << "byte " << copy.size() + i;
        EXPECT_FALSE(kv::ReadFileSetRecordText(twice, name, nullptr)) << "byte " << i << " of both";
        EXPECT_FALSE(kv::ReadFileSetRecordText(alone, name, nullptr)) << "byte " << i << " of one copy";
    }
    EXPECT_FALSE(kv::ReadFileSetRecordText(text, name.left(1) + 'z' + name.mid(1), &why));
}

}  // namespace
