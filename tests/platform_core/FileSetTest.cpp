// Files that belong together are put in place so that, whatever stops it, the next reader finds
// one whole version: a set stopped before any step of the write layer (as a kill stops it) and then
// finished as the next writer or reader of the folder finishes it shows the old set or the new set,
// never none; a set failing at any step says why and brings the old set back whole, and an old file
// that cannot come back is kept for the next writer.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "platform/tools/SafeFile.h"
#include "support/Limits.h"
#include "support/TestEnv.h"

namespace kv {

void PrintTo(SetParts reading, std::ostream* out) {
    *out << (reading == SetParts::Needed ? "needed parts" : "optional parts");
}

}  // namespace kv

namespace {

// The old set: a main file with an index and records that the new set replaces and a projection
// that it drops; the new set brings a code page the old one lacked.
const std::map<QString, QByteArray> kOld = {
    {"m.shp", "old main"}, {"m.shx", "old index"}, {"m.dbf", "old records"}, {"m.prj", "old projection"}};
const std::map<QString, QByteArray> kNew = {
    {"m.shp", "new main"}, {"m.shx", "new index"}, {"m.dbf", "new records"}, {"m.cpg", "new code page"}};
const char* const kNames[] = {"m.shp", "m.shx", "m.dbf", "m.prj", "m.cpg"};

// A folder with the old set in place and the new set written under temporary names; the set's
// files in *main and *parts.
QString Prepare(const QString& name, kv::SetFile* main, std::vector<kv::SetFile>* parts) {
    const QString folder = kvtest::NewTempFolder(name);
    parts->clear();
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
            *main = {temporary, path};
        } else {
            parts->push_back({temporary, path});
        }
    }
    return folder;
}

// What stands under the final names: "old", "new", "none" (no main file) or what is wrong.
std::string Standing(const QString& folder, kv::SetParts reading) {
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
    return QDir(folder).entryList({"*.kvsave*"}, QDir::Files | QDir::Hidden);
}

// The records of replacements in the folder.
QStringList Records(const QString& folder) {
    return QDir(folder).entryList({"*.set", "*.set.part"}, QDir::Files | QDir::Hidden);
}

// The old files' bytes that stand anywhere in the folder.
std::set<QByteArray> OldBytesThere(const QString& folder) {
    std::set<QByteArray> found;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        const QByteArray bytes = kvtest::FileBytes(folder + '/' + name);
        for (const auto& [file, old] : kOld) {
            if (bytes == old) {
                found.insert(bytes);
            }
        }
    }
    return found;
}

class FileSetTest : public ::testing::TestWithParam<kv::SetParts> {
protected:
    void TearDown() override { kv::SetFileFaultHook({}); }
};

TEST_P(FileSetTest, StoppedBeforeAnyStepAndFinishedItIsTheOldSetOrTheNewOneNeverNone) {
    const kv::SetParts reading = GetParam();
    std::set<std::string> seen;
    bool finished = false;
    for (size_t step = 0; !finished && step < 64; ++step) {
        kv::SetFile main;
        std::vector<kv::SetFile> parts;
        const QString folder = Prepare("stopped", &main, &parts);
        finished = kvtest::RunStoppedBeforeStep(step, [&] { kv::PlaceFileSet(main, parts, reading); });
        // With optional parts the main file stands throughout, with parts of its own version only.
        if (reading == kv::SetParts::Optional) {
            const std::string before = Standing(folder, reading);
            EXPECT_TRUE(before == "old" || before == "new")
                << "stopped before step " << step << ": " << before;
        }
        // The next writer of the folder finishes what the stopped one began.
        kv::RemoveStaleTemporaries(folder + "/other.shp");
        const std::string standing = Standing(folder, kv::SetParts::Needed);
        EXPECT_TRUE(standing == "old" || standing == "new")
            << "stopped before step " << step << ": " << standing;
        seen.insert(standing);
        EXPECT_EQ(Records(folder), QStringList()) << step;
        if (finished) {
            EXPECT_EQ(standing, "new");
            EXPECT_FALSE(QFileInfo::exists(folder + "/m.prj"));
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(seen, (std::set<std::string>{"old", "new"}));
}

TEST_P(FileSetTest, AFailureAtAnyStepSaysWhyAndBringsTheOldSetBackWithoutTemporaries) {
    const kv::SetParts reading = GetParam();
    bool succeeded = false;
    for (size_t failing = 0; !succeeded && failing < 64; ++failing) {
        kv::SetFile main;
        std::vector<kv::SetFile> parts;
        const QString folder = Prepare("failing", &main, &parts);
        size_t seen = 0;
        kv::SetFileFaultHook([&](kv::FileStep, const QString&) { return seen++ == failing ? EROFS : 0; });
        kv::FailureCauseScope scope;
        succeeded = kv::PlaceFileSet(main, parts, reading);
        kv::SetFileFaultHook({});
        const std::string standing = Standing(folder, reading);
        EXPECT_TRUE(standing == "old" || standing == "new" || standing == "none")
            << "failing at step " << failing << ": " << standing;
        EXPECT_TRUE(Temporaries(folder).isEmpty()) << failing;
        if (!succeeded) {
            EXPECT_EQ(kv::WriteFailure(), QString::fromLocal8Bit(std::strerror(EROFS)));
            // The old set comes back whole, also when a part failed after the new main file went
            // in place.
            for (const auto& [name, bytes] : kOld) {
                EXPECT_EQ(kvtest::FileBytes(folder + '/' + name), bytes) << failing;
            }
            EXPECT_FALSE(QFileInfo::exists(folder + "/m.cpg")) << failing;
        }
    }
    EXPECT_TRUE(succeeded);
}

// A replacement that fails where an old file cannot take its name back (something else took it):
// the old file is kept under its second name, and once the writer has gone, the next writer of
// the folder brings the old set back whole.
TEST_P(FileSetTest, AnOldFileThatCannotComeBackIsKeptAndComesBackLater) {
    const kv::SetParts reading = GetParam();
    kv::SetFile main;
    std::vector<kv::SetFile> parts;
    const QString folder = Prepare("kept", &main, &parts);
    const QString index = folder + "/m.shx";
    const pid_t child = ::fork();
    if (child == 0) {
        // When the last file is about to take its name, a folder stands where the index was.
        kv::SetFileFaultHook([&](kv::FileStep step, const QString& target) {
            const bool last =
                reading == kv::SetParts::Needed ? target.endsWith("m.shp") : target.endsWith("m.cpg");
            if (step != kv::FileStep::Rename || !last) {
                return 0;
            }
            QFile::remove(index);
            QDir().mkpath(index + "/inside");
            return EIO;
        });
        ::_exit(kv::PlaceFileSet(main, parts, reading) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QDir(index).removeRecursively();
    // Nothing of the old set was removed.
    EXPECT_EQ(OldBytesThere(folder).size(), kOld.size());
    kv::RemoveStaleTemporaries(folder + "/other.shp");
    EXPECT_EQ(Standing(folder, kv::SetParts::Needed), "old");
    EXPECT_EQ(Records(folder), QStringList());
    for (const char* name : kNames) {
        kv::RemoveStaleTemporaries(folder + '/' + name);
    }
    EXPECT_EQ(Temporaries(folder), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Reading, FileSetTest,
                         ::testing::Values(kv::SetParts::Needed, kv::SetParts::Optional),
                         [](const ::testing::TestParamInfo<kv::SetParts>& info) {
                             return info.param == kv::SetParts::Needed ? "Needed" : "Optional";
                         });

}  // namespace
