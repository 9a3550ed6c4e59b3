// Picture files through the codec module (src/picturecodec), loaded at the first picture read or
// written, so that a start of the program that touches no picture file does not load OpenCV's
// codecs. The module is taken only from the program's own files, found from where the running
// program lies (its folder's "../lib/kelvaro"), never through the loader's search or a path fixed
// when the program was built: a program moved or installed elsewhere finds its own, and nothing
// another user can write chooses the code the program runs.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <dlfcn.h>
#include <unistd.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "platform/pdf/PdfReport.h"
#include "platform/tools/SafeFile.h"

namespace kv {

namespace {

// The module beside the running program's own files: "../lib/kelvaro/kv_picture_codec.so" from the
// folder of its executable (the same in the build tree, where the programs lie one folder below
// the build folder, and in an installed tree, where they lie in "bin"). Empty when the executable
// cannot be found.
QString PictureCodecPath() {
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) {
        return QString();
    }
    const QString program = QFile::decodeName(QByteArray(exe, int(length)));
    return QDir::cleanPath(QFileInfo(program).absolutePath() +
                           QStringLiteral("/../lib/kelvaro/kv_picture_codec.so"));
}

struct PictureCodec {
    bool (*encode)(const char* suffix, const cv::Mat* picture, std::vector<unsigned char>* bytes) = nullptr;
    bool (*read)(const char* path, cv::Mat* picture) = nullptr;
    QString failure;  // why the module could not be loaded
};

const PictureCodec& Codec() {
    static const PictureCodec codec = [] {
        PictureCodec c;
        const QString path = PictureCodecPath();
        void* module =
            path.isEmpty() ? nullptr : dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (module) {
            c.encode = reinterpret_cast<decltype(c.encode)>(dlsym(module, "KvEncodePicture"));
            c.read = reinterpret_cast<decltype(c.read)>(dlsym(module, "KvReadColourPicture"));
        }
        if (!c.encode || !c.read) {
            const char* error = dlerror();
            c.encode = nullptr;
            c.read = nullptr;
            c.failure = QStringLiteral("The picture codecs could not be loaded: %1")
                            .arg(error            ? QString::fromLocal8Bit(error)
                                 : path.isEmpty() ? QStringLiteral("the program's folder is unknown")
                                                  : path);
        }
        return c;
    }();
    return codec;
}

}  // namespace

bool WritePicture(const cv::Mat& picture, const QString& path, QString* temporary) {
    const PictureCodec& codec = Codec();
    if (!codec.encode) {
        NoteWriteFailure(codec.failure);
        return false;
    }
    std::vector<unsigned char> bytes;
    const std::string suffix = QStringLiteral(".%1").arg(QFileInfo(path).suffix()).toStdString();
    if (picture.empty() || !codec.encode(suffix.c_str(), &picture, &bytes))
        return false;
    return WriteFileBytes(path, reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()), temporary);
}

cv::Mat ReadColourPicture(const QString& path) {
    const PictureCodec& codec = Codec();
    cv::Mat picture;
    if (!codec.read) {
        NoteWriteFailure(codec.failure);
        return picture;
    }
    codec.read(QFile::encodeName(path).constData(), &picture);
    return picture;
}

}  // namespace kv
