// Where the picture codecs come from: a copy of this program in a folder of its own writes a picture
// with the codec module of that folder's "../lib/kelvaro" alone, and without one there writes none,
// whatever the build folder holds.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <unistd.h>
#include <opencv2/core.hpp>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/pdf/PdfReport.h"
#include "platform/tools/SafeFile.h"
#include "support/TestEnv.h"

namespace {

const char* const kChild = "KV_PICTURE_CHILD";

QString ThisProgram() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? QFile::decodeName(QByteArray(path, int(length))) : QString();
}

// Runs the copy at `program` as the child below, writing `picture`; what it reported.
QString RunCopy(const QString& program, const QString& picture) {
    const std::string command = std::string(kChild) + "='" + picture.toStdString() + "' '" +
                                program.toStdString() +
                                "' --gtest_filter=PictureCodec.ChildWritesAPicture >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    QFile report(picture + ".report");
    return report.open(QIODevice::ReadOnly) ? QString::fromUtf8(report.readAll())
                                            : QStringLiteral("no report");
}

}  // namespace

// The child: writes a small picture at the path it is given and reports "written" or the cause, and
// the codec module it loaded.
TEST(PictureCodec, ChildWritesAPicture) {
    const char* picture = std::getenv(kChild);
    if (!picture) {
        GTEST_SKIP() << "run by CodecComesFromBesideTheRunningProgramOnly";
    }
    const kv::FailureCauseScope causes;
    const bool written =
        kv::WritePicture(cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 200, 30)), QFile::decodeName(picture));
    std::string report = written ? "written\n" : "not written: " + kv::FailureCause().toStdString() + "\n";
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("kv_picture_codec") != std::string::npos) {
            report += "loaded " + line.substr(line.find('/')) + "\n";
            break;
        }
    }
    std::ofstream(std::string(picture) + ".report") << report;
}

TEST(PictureCodec, CodecComesFromBesideTheRunningProgramOnly) {
    const QString root = QDir(kvtest::NewTempFolder("picture codec")).canonicalPath();
    const QString program = root + "/bin/" + QFileInfo(ThisProgram()).fileName();
    ASSERT_TRUE(QDir().mkpath(root + "/bin"));
    ASSERT_TRUE(QFile::copy(ThisProgram(), program));

    // No module beside the copy: no picture, and the cause names where it was looked for.
    const QString module = root + "/lib/kelvaro/kv_picture_codec.so";
    QString report = RunCopy(program, root + "/none.png");
    EXPECT_TRUE(report.startsWith("not written: The picture codecs could not be loaded: " + module))
        << report.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "/none.png"));

    // The module of the build, beside the copy: that one is loaded.
    ASSERT_TRUE(QDir().mkpath(root + "/lib/kelvaro"));
    ASSERT_TRUE(
        QFile::copy(QFileInfo(ThisProgram()).absolutePath() + "/../lib/kelvaro/kv_picture_codec.so", module));
    report = RunCopy(program, root + "/copy.png");
    EXPECT_EQ(report, "written\nloaded " + module + "\n");
    EXPECT_TRUE(QFileInfo(root + "/copy.png").size() > 0);
}
