// The writers that hand their file to a library (the VTK mesh, the libharu report, the OpenCV
// pictures) on a disk that is full at once, after 16 KB and after 1 MB: each refuses with the
// system's reason, leaves the earlier file as it was and no temporary beside it, and never takes
// the program down.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "platform/pdf/PdfReport.h"
#include "platform/tools/SafeFile.h"
#include "products/TerrainMeshFiles.h"
#include "raster/ClassReport.h"
#include "support/Limits.h"
#include "support/TestEnv.h"

namespace {

// The room left on the disk: none, a few blocks, more than a small file needs.
constexpr size_t kRoom[] = {0, 16 * 1024, 1024 * 1024};

// A picture of noise, whose JPEG and TIFF are larger than the largest room.
cv::Mat Noise(int side) {
    cv::Mat picture(side, side, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(256));
    return picture;
}

// A terrain of side x side points with heights of noise, two triangles a square, with texture
// coordinates: its mesh file is larger than the largest room.
vtkSmartPointer<vtkPolyData> NoiseMesh(int side) {
    cv::Mat heights(side, side, CV_32F);
    cv::randu(heights, 0.0, 1000.0);
    vtkNew<vtkPoints> points;
    vtkNew<vtkFloatArray> texture;
    texture->SetNumberOfComponents(2);
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            points->InsertNextPoint(c, r, heights.at<float>(r, c));
            texture->InsertNextTuple2(double(c) / side, double(r) / side);
        }
    }
    vtkNew<vtkCellArray> triangles;
    for (int r = 0; r + 1 < side; ++r) {
        for (int c = 0; c + 1 < side; ++c) {
            const vtkIdType a = r * side + c, b = a + 1, d = a + side, e = d + 1;
            const vtkIdType first[3] = {a, b, e}, second[3] = {a, e, d};
            triangles->InsertNextCell(3, first);
            triangles->InsertNextCell(3, second);
        }
    }
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->SetPoints(points);
    mesh->SetPolys(triangles);
    mesh->GetPointData()->SetTCoords(texture);
    return mesh;
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

void Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs the writer, whose targets hold earlier files, on a disk with each room left: in a child
// process, which must come to its end with the writer refused and the system's reason noted.
// Afterwards the folder holds the earlier files only.
void ExpectRefusedOnFullDisk(const QString& folder, const QStringList& targets,
                             const std::function<bool()>& write,
                             const std::vector<size_t>& rooms = {std::begin(kRoom), std::end(kRoom)}) {
    const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
    for (const QString& target : targets) {
        Put(target, "earlier " + target.toUtf8());
    }
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const size_t room : rooms) {
        const QString outcome = kvtest::RunOnFullDisk(room, [&] {
            const kv::FailureCauseScope causes;
            const bool written = write();
            return QStringLiteral("%1: %2").arg(written ? "written" : "refused", kv::FailureCause());
        });
        EXPECT_EQ(outcome.toStdString(), ("refused: " + tooLarge).toStdString())
            << targets.join(", ").toStdString() << ", room " << room;
        for (const QString& target : targets) {
            EXPECT_EQ(Read(target), "earlier " + target.toUtf8()) << room;
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString(),
                  before.join(", ").toStdString())
            << room;
    }
}

}  // namespace

TEST(FullDiskWriters, MeshReportAndPicturesAreRefusedWithTheirCauseAndLeaveTheEarlierFiles) {
    const QString folder = kvtest::NewTempFolder("full_disk_writers");

    const vtkSmartPointer<vtkPolyData> mesh = NoiseMesh(400);
    const double offset[3] = {290000.0, 9110000.0, 0.0};
    ExpectRefusedOnFullDisk(folder, {folder + "/mesh.vtp", folder + "/mesh.vtw"}, [&] {
        return products::WriteMeshFiles(mesh, offset, folder + "/mesh.vtp", folder + "/mesh.vtw");
    });

    const QString picture = kvtest::NewTempFolder("full_disk_picture") + "/noise.jpg";
    ASSERT_TRUE(cv::imwrite(picture.toStdString(), Noise(1200)));
    ExpectRefusedOnFullDisk(folder, {folder + "/report.pdf"}, [&] {
        kv::hpdf::Report pdf;
        return pdf.AddPage() && pdf.PlaceJpeg(picture, 20, 20, 500, 500) &&
               pdf.SaveAs(folder + "/report.pdf");
    });

    // A report's picture, and the legend of a slope arrow map.
    const cv::Mat noise = Noise(1200);
    for (const QString name : {"picture.jpg", "legend.tif"}) {
        ExpectRefusedOnFullDisk(folder, {folder + '/' + name},
                                [&] { return kv::WritePicture(noise, folder + '/' + name); });
    }
    // A swatch is a few hundred bytes.
    ExpectRefusedOnFullDisk(folder, {folder + "/swatch.jpg"},
                            [&] { return kv::hpdf::WriteSwatchJpeg(folder + "/swatch.jpg", 0x00FF00); }, {0});

    // With room enough the mesh is written, and it is larger than the largest room above.
    EXPECT_EQ(kvtest::RunOnFullDisk(size_t(1) << 30,
                                    [&] {
                                        return QString::number(products::WriteMeshFiles(
                                            mesh, offset, folder + "/mesh.vtp", folder + "/mesh.vtw"));
                                    }),
              "1");
    EXPECT_GT(QFileInfo(folder + "/mesh.vtp").size(), 1024 * 1024);
}
