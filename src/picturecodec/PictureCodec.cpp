// The picture codecs, in a module of their own that the program loads when it first reads or
// writes a picture file (kv::WritePicture and kv::ReadColourPicture, platform/pdf/PictureFiles.cpp,
// which look these entry points up by name): OpenCV's codecs bring readers (DICOM, EXR) whose
// loading would otherwise lengthen every start of the program by about 50 ms.
#include <tiffio.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <mutex>
#include <string>
#include <vector>

#define KV_PICTURE_CODEC_EXPORT __attribute__((visibility("default")))

namespace {

// libtiff's error and warning handlers are one pair for the whole process, and OpenCV sets them to
// its own, which drop every message, at its first TIFF. GDAL reads and writes its GeoTIFFs through
// the same libtiff and learns of a failed write (a full disk) only through them: without its
// handlers it would put a cut-short raster in place as written. The handlers the process had come
// back as soon as OpenCV is done; one codec call at a time, so that no call keeps another's.
class KeepTiffHandlers {
public:
    KeepTiffHandlers() : m_lock(Mutex()) {
        m_error = TIFFSetErrorHandler(nullptr);
        TIFFSetErrorHandler(m_error);
        m_warning = TIFFSetWarningHandler(nullptr);
        TIFFSetWarningHandler(m_warning);
    }
    ~KeepTiffHandlers() {
        TIFFSetErrorHandler(m_error);
        TIFFSetWarningHandler(m_warning);
    }
    KeepTiffHandlers(const KeepTiffHandlers&) = delete;
    KeepTiffHandlers& operator=(const KeepTiffHandlers&) = delete;

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }

    std::lock_guard<std::mutex> m_lock;
    TIFFErrorHandler m_error = nullptr;
    TIFFErrorHandler m_warning = nullptr;
};

}  // namespace

extern "C" {

// The picture encoded in the format its suffix names (".jpg", ".png", ".bmp", ".tif").
KV_PICTURE_CODEC_EXPORT bool KvEncodePicture(const char* suffix, const cv::Mat* picture,
                                             std::vector<unsigned char>* bytes) {
    const KeepTiffHandlers keep;
    try {
        return cv::imencode(suffix, *picture, *bytes);
    } catch (const cv::Exception&) {
        return false;
    }
}

// The picture in the file at path in three channels; false when empty.
KV_PICTURE_CODEC_EXPORT bool KvReadColourPicture(const char* path, cv::Mat* picture) {
    const KeepTiffHandlers keep;
    try {
        *picture = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        picture->release();
    }
    return !picture->empty();
}

}  // extern "C"
