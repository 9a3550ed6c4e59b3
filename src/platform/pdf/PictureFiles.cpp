// Picture files through the codec module (src/picturecodec), loaded at the first picture read or
// written, so that a start of the program that touches no picture file does not load OpenCV's
// codecs.
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <dlfcn.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "platform/pdf/PdfReport.h"
#include "platform/tools/SafeFile.h"

namespace kv {

namespace {

struct PictureCodec {
    bool (*encode)(const char* suffix, const cv::Mat* picture, std::vector<unsigned char>* bytes) = nullptr;
    bool (*read)(const char* path, cv::Mat* picture) = nullptr;
    QString failure;  // why the module could not be loaded
};

const PictureCodec& Codec() {
    static const PictureCodec codec = [] {
        PictureCodec c;
        // Built beside the program; else where the loader's search finds it.
        void* module = dlopen(KV_PICTURE_CODEC_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!module)
            module = dlopen(QFileInfo(QStringLiteral(KV_PICTURE_CODEC_PATH)).fileName().toUtf8().constData(),
                            RTLD_NOW | RTLD_LOCAL);
        if (module) {
            c.encode = reinterpret_cast<decltype(c.encode)>(dlsym(module, "KvEncodePicture"));
            c.read = reinterpret_cast<decltype(c.read)>(dlsym(module, "KvReadColourPicture"));
        }
        if (!c.encode || !c.read) {
            const char* error = dlerror();
            c.encode = nullptr;
            c.read = nullptr;
            c.failure =
                QStringLiteral("The picture codecs could not be loaded: %1")
                    .arg(error ? QString::fromLocal8Bit(error) : QStringLiteral(KV_PICTURE_CODEC_PATH));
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
