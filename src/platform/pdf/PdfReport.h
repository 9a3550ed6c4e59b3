// One-page PDF reports over libharu: the error handler every report installs, a document that
// owns its libharu handle, lays out text, rules and JPEG pictures on one page and is written
// through the write layer, and the pictures (a report's picture and its colour swatches, any
// picture the program writes through OpenCV) encoded in memory and written the same way.
//
//     kv::hpdf::Report pdf;
//     if (!pdf.IsCreated()) { ... }                    // libharu could not make a document
//     bool ok = pdf.AddPage() && pdf.SetFont("Helvetica-Bold", 18) &&
//               pdf.CentredText(pdf.PageHeight() - 80, "Title") &&
//               pdf.SetFont("Helvetica", 10) && pdf.RightAlignedText(pdf.PageWidth() - 100, 500, "42") &&
//               pdf.Rules(1, {{95, 495, 500, 495}}) && pdf.PlaceJpeg(path, 100, 100, 200, 150) &&
//               pdf.SaveAs(reportPath);
//
// libharu reports an error through PdfErrorHandler, which prints it and records it; it never
// throws, since an exception must not unwind through libharu's C frames. From the first error on
// the report is abandoned: every later call does nothing and answers false, and SaveAs writes
// nothing, so the file at the target stays as it was.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace cv {
class Mat;
}

// The error callback handed to libharu (HPDF_New): prints "ERROR: error_no=%04X, detail_no=%d" on
// the standard output and records the error for the thread's reports. The signature is libharu's
// HPDF_Error_Handler.
void PdfErrorHandler(unsigned long error_no, unsigned long detail_no, void* user_data);

namespace kv::hpdf {

// An error recorded by PdfErrorHandler.
struct Error {
    unsigned long error = 0;
    unsigned long detail = 0;
};
// The last error recorded in this thread, and how many were recorded since the thread started.
Error LastError();
uint64_t ErrorCount();

// A picture loaded into a report, with its size in pixels.
struct Image {
    void* handle = nullptr;
    float width = 0.0f;
    float height = 0.0f;
};

// A line from (x0, y0) to (x1, y1), in points from the page's lower left corner.
struct Line {
    float x0, y0, x1, y1;
};

class Report {
public:
    // Makes the libharu document with PdfErrorHandler; IsCreated() tells whether libharu could.
    Report();
    // Frees the document.
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    bool IsCreated() const { return m_doc != nullptr; }
    // True while every call so far succeeded.
    bool IsOk() const;

    // Adds the page, of libharu's default size, on which everything after is laid out.
    bool AddPage();
    float PageWidth() const { return m_width; }
    float PageHeight() const { return m_height; }

    // The font of the texts that follow: one of the standard fonts ("Helvetica", "Helvetica-Bold")
    // at a size in points. Texts are written in black, Latin-1.
    bool SetFont(const char* name, float size);
    // The width of the text in the current font, 0 after an error.
    float TextWidth(const QString& text);
    // Texts by their baseline: starting at x, centred on the page, ending at right.
    bool Text(float x, float baseline, const QString& text);
    bool CentredText(float baseline, const QString& text);
    bool RightAlignedText(float right, float baseline, const QString& text);

    // The lines, of the given line width, stroked together in black.
    bool Rules(float lineWidth, const std::vector<Line>& lines);

    // Loads a JPEG file (a file that is missing or no JPEG is a libharu error).
    bool LoadJpeg(const QString& path, Image* image);
    // Draws the picture with its lower left corner at (x, y) at the given size in points.
    bool DrawImage(const Image& image, float x, float y, float width, float height);
    // LoadJpeg then DrawImage.
    bool PlaceJpeg(const QString& path, float x, float y, float width, float height);

    // Makes the document in memory and writes it through the write layer (kv::WriteFileBytes):
    // into a temporary file beside path, renamed over path once it is complete. False, with
    // nothing at path changed, no temporary left and the cause noted when a write failed, when the
    // document has failed or the file cannot be written. With temporary given, the complete
    // document is left under the temporary name it names, for the caller to put in place with the
    // files that go with it (kv::PlaceFileSet).
    bool SaveAs(const QString& path, QString* temporary = nullptr);

private:
    bool Check(bool callSucceeded);

    void* m_doc = nullptr;
    void* m_page = nullptr;
    void* m_font = nullptr;
    float m_fontSize = 0.0f;
    float m_width = 0.0f;
    float m_height = 0.0f;
    uint64_t m_errorsBefore = 0;
    bool m_failed = false;
};

// Writes a side x side JPEG filled with the colour (a COLORREF, 0x00BBGGRR): the colour key a
// report places beside a class. False when it cannot be written.
bool WriteSwatchJpeg(const QString& path, uint32_t colour, int side = 10);

}  // namespace kv::hpdf

namespace kv {

// Writes the picture in the format of the path's extension (".jpg", ".tif", ".png"), encoded in
// memory by OpenCV's codecs (loaded at the first picture, PictureFiles.cpp), through the write layer: the
// file at path is replaced only by a complete picture. False, with the file as it was and the cause of a
// failed write noted, when there is no such format or the file cannot be written. With temporary given, the
// complete picture is left under the temporary name it names (kv::WriteFileBytes).
bool WritePicture(const cv::Mat& picture, const QString& path, QString* temporary = nullptr);

// The picture in the file at path in three channels, as cv::imread reads it with IMREAD_COLOR;
// empty when it cannot be read, and when the codecs cannot be loaded, with that cause noted.
cv::Mat ReadColourPicture(const QString& path);

}  // namespace kv
