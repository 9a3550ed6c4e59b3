// Where the picture codecs come from: a copy of this program in a folder of its own writes a picture
// with the codec module of that folder's "../lib/kelvaro" alone, and without one there writes none,
// whatever the build folder holds. A TIFF picture leaves GDAL the messages of libtiff.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gdal.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <opencv2/core.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pdf/PdfReport.h"
#include "platform/tools/GdalFailures.h"
#include "platform/tools/SafeFile.h"
#include "support/Limits.h"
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

// GDAL learns why a GeoTIFF write failed (a disk with no more room) through libtiff's messages,
// after a TIFF picture was written and read through the codecs as before it: OpenCV's TIFF codec
// would take those messages for itself for the rest of the process, and a later write that fails
// would be told with a consequence instead of its cause, or, where nothing else failed, not at all.
TEST(PictureCodec, ATiffPictureLeavesGdalTheFailuresOfItsWrites) {
    const QString folder = kvtest::NewTempFolder("tiff messages");
    // The first failure GDAL reports, which the program tells the operator as the cause.
    const auto failure = [&](const QString& name) {
        const std::vector<float> cells(256 * 256, 1.5f);
        const kv::GdalFailureWatch watch;
        {
            const kvtest::FileSizeLimit disk(64 * 1024);
            const QByteArray path = QFile::encodeName(folder + '/' + name);
            const char* const tiled[] = {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64", nullptr};
            GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), path.constData(), 256, 256, 1,
                                              GDT_Float32, const_cast<char**>(tiled));
            if (dataset) {
                const CPLErr written =
                    GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, 0, 0, 256, 256,
                                 const_cast<float*>(cells.data()), 256, 256, GDT_Float32, 0, 0);
                static_cast<void>(written);  // a failure shows in the watch
                GDALFlushCache(dataset);
                GDALClose(dataset);
            }
        }
        return watch.FirstFailure();
    };
    const QString before = failure("before.tif");
    EXPECT_TRUE(before.endsWith(":File too large")) << before.toStdString();
    const QString picture = folder + "/picture.tif";
    ASSERT_TRUE(kv::WritePicture(cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 200, 30)), picture));
    EXPECT_EQ(kv::ReadColourPicture(picture).size(), cv::Size(8, 8));
    const QString after = failure("after.tif");
    EXPECT_TRUE(after.endsWith(":File too large")) << after.toStdString();
}
