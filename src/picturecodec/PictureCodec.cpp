// The picture codecs, in a module of their own that the program loads when it first reads or
// writes a picture file (kv::WritePicture and kv::ReadColourPicture, platform/pdf/PictureFiles.cpp,
// which look these entry points up by name): OpenCV's codecs bring readers (DICOM, EXR) whose
// loading would otherwise lengthen every start of the program by about 50 ms.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

#define KV_PICTURE_CODEC_EXPORT __attribute__((visibility("default")))

extern "C" {

// The picture encoded in the format its suffix names (".jpg", ".png", ".bmp", ".tif").
KV_PICTURE_CODEC_EXPORT bool KvEncodePicture(const char* suffix, const cv::Mat* picture,
                                             std::vector<unsigned char>* bytes) {
    try {
        return cv::imencode(suffix, *picture, *bytes);
    } catch (const cv::Exception&) {
        return false;
    }
}

// The picture in the file at path in three channels; false when empty.
KV_PICTURE_CODEC_EXPORT bool KvReadColourPicture(const char* path, cv::Mat* picture) {
    try {
        *picture = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        picture->release();
    }
    return !picture->empty();
}

}  // extern "C"
