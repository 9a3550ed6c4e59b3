/*
 * Builds a PDF report through libharu, turning each drawing call into a bool and making a report's
 * failure sticky. Errors raised by libharu reach PdfErrorHandler, which records the last one and
 * counts them per thread. A Report remembers that count when it is built, so any later error on
 * that thread, or any failed call passed through Check, sets its failed flag, and every later
 * method returns false or zero. A page must be added before fonts, rules or images, and a font set
 * before text is measured or written. SaveAs renders the whole document in memory and hands the
 * bytes to the write layer.
 */
#include "platform/pdf/PdfReport.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <hpdf.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <vector>

#include "platform/tools/SafeFile.h"

namespace {

// Thread-local, so a Report must be built and used on one thread; an error from any document on
// that thread after the Report was built counts against it.
thread_local kv::hpdf::Error t_lastError;
thread_local uint64_t t_errorCount = 0;

HPDF_Doc Doc(void* doc) {
    return static_cast<HPDF_Doc>(doc);
}

HPDF_Page Page(void* page) {
    return static_cast<HPDF_Page>(page);
}

}  // namespace

// Installed by each Report's constructor; the user data is not used.
void PdfErrorHandler(unsigned long error_no, unsigned long detail_no, void* /*user_data*/) {
    std::printf("ERROR: error_no=%04X, detail_no=%d\n", static_cast<unsigned>(error_no),
                static_cast<int>(detail_no));
    std::fflush(stdout);
    t_lastError = {error_no, detail_no};
    ++t_errorCount;
}

namespace kv::hpdf {

Error LastError() {
    return t_lastError;
}

uint64_t ErrorCount() {
    return t_errorCount;
}

Report::Report() : m_errorsBefore(t_errorCount) {
    m_doc = HPDF_New(PdfErrorHandler, nullptr);
    m_failed = m_doc == nullptr;
}

Report::~Report() {
    if (m_doc) {
        HPDF_Free(Doc(m_doc));
    }
}

bool Report::IsOk() const {
    return !m_failed && t_errorCount == m_errorsBefore && HPDF_GetError(Doc(m_doc)) == HPDF_OK;
}

// The reason is noted only on the first failure that the handler counted; a call that fails
// without a counted error marks the report failed without a note.
bool Report::Check(bool callSucceeded) {
    if (!m_failed && (!callSucceeded || !IsOk()) && t_errorCount != m_errorsBefore) {
        // Why the report was abandoned, for the operator's message.
        kv::NoteWriteFailure(QString::asprintf("the PDF could not be made (error %04X, detail %d)",
                                               unsigned(t_lastError.error), int(t_lastError.detail)));
    }
    if (!callSucceeded || !IsOk()) {
        m_failed = true;
    }
    return !m_failed;
}

bool Report::AddPage() {
    if (m_failed) {
        return false;
    }
    HPDF_Page page = HPDF_AddPage(Doc(m_doc));
    if (!Check(page != nullptr)) {
        return false;
    }
    m_page = page;
    // The page size in PDF points, kept for CentredText.
    m_width = HPDF_Page_GetWidth(page);
    m_height = HPDF_Page_GetHeight(page);
    // Check(true) catches an error the handler reported during the size queries, which return no
    // status of their own.
    return Check(true);
}

bool Report::SetFont(const char* name, float size) {
    if (m_failed || !Check(m_page != nullptr)) {
        return false;
    }
    // Text and TextWidth pass Latin-1 bytes (QString::toLatin1 turns characters outside Latin-1
    // into '?'), drawn with this WinAnsiEncoding font.
    HPDF_Font font = HPDF_GetFont(Doc(m_doc), name, "WinAnsiEncoding");
    if (!Check(font != nullptr)) {
        return false;
    }
    m_font = font;
    m_fontSize = size;
    return Check(HPDF_Page_SetFontAndSize(Page(m_page), font, size) == HPDF_OK);
}

float Report::TextWidth(const QString& text) {
    if (m_failed || !Check(m_font != nullptr)) {
        return 0.0f;
    }
    const QByteArray latin = text.toLatin1();
    const float width = HPDF_Page_TextWidth(Page(m_page), latin.constData());
    return Check(true) ? width : 0.0f;
}

bool Report::Text(float x, float baseline, const QString& text) {
    if (m_failed || !Check(m_font != nullptr)) {
        return false;
    }
    const QByteArray latin = text.toLatin1();
    HPDF_Page page = Page(m_page);
    return Check(HPDF_Page_BeginText(page) == HPDF_OK) &&
           Check(HPDF_Page_TextOut(page, x, baseline, latin.constData()) == HPDF_OK) &&
           Check(HPDF_Page_EndText(page) == HPDF_OK);
}

bool Report::CentredText(float baseline, const QString& text) {
    const float width = TextWidth(text);
    // Checking m_failed after TextWidth keeps a zero width from a failed measurement from placing
    // text; on a 595-point page, a 100-point text starts at x = 247.5.
    return !m_failed && Text((m_width - width) / 2.0f, baseline, text);
}

bool Report::RightAlignedText(float right, float baseline, const QString& text) {
    const float width = TextWidth(text);
    return !m_failed && Text(right - width, baseline, text);
}

bool Report::Rules(float lineWidth, const std::vector<Line>& lines) {
    if (m_failed || !Check(m_page != nullptr)) {
        return false;
    }
    HPDF_Page page = Page(m_page);
    if (!Check(HPDF_Page_SetLineWidth(page, lineWidth) == HPDF_OK)) {
        return false;
    }
    // All lines join one path, stroked once at the end with the same width; an empty list strokes
    // an empty path.
    for (const Line& line : lines) {
        if (!Check(HPDF_Page_MoveTo(page, line.x0, line.y0) == HPDF_OK) ||
            !Check(HPDF_Page_LineTo(page, line.x1, line.y1) == HPDF_OK)) {
            return false;
        }
    }
    return Check(HPDF_Page_Stroke(page) == HPDF_OK);
}

bool Report::LoadJpeg(const QString& path, Image* image) {
    if (m_failed) {
        return false;
    }
    // The image belongs to the document and is freed with it by HPDF_Free, so the handle in Image
    // is valid only while this Report lives.
    HPDF_Image loaded = HPDF_LoadJpegImageFromFile(Doc(m_doc), QFile::encodeName(path).constData());
    if (!Check(loaded != nullptr)) {
        return false;
    }
    image->handle = loaded;
    image->width = static_cast<float>(HPDF_Image_GetWidth(loaded));
    image->height = static_cast<float>(HPDF_Image_GetHeight(loaded));
    return Check(true);
}

bool Report::DrawImage(const Image& image, float x, float y, float width, float height) {
    if (m_failed || !Check(m_page != nullptr && image.handle != nullptr)) {
        return false;
    }
    return Check(HPDF_Page_DrawImage(Page(m_page), static_cast<HPDF_Image>(image.handle), x, y, width,
                                     height) == HPDF_OK);
}

bool Report::PlaceJpeg(const QString& path, float x, float y, float width, float height) {
    Image image;
    return LoadJpeg(path, &image) && DrawImage(image, x, y, width, height);
}

bool Report::SaveAs(const QString& path, QString* temporary) {
    if (m_failed || !IsOk()) {
        m_failed = true;
        return false;
    }
    // libharu writes into memory and the write layer puts the bytes on the disk, so that a full
    // disk is told as such and leaves no part of a file.
    HPDF_Doc doc = Doc(m_doc);
    if (!Check(HPDF_SaveToStream(doc) == HPDF_OK)) {
        return false;
    }
    QByteArray bytes(qsizetype(HPDF_GetStreamSize(doc)), Qt::Uninitialized);
    qsizetype at = 0;
    // The stream may be handed over in several pieces, and HPDF_STREAM_EOF still comes with the
    // last piece; a zero-length read ends the loop so that it cannot spin.
    while (at < bytes.size()) {
        HPDF_UINT32 read = HPDF_UINT32(bytes.size() - at);
        const HPDF_STATUS status =
            HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(bytes.data() + at), &read);
        at += qsizetype(read);
        if (read == 0 || (status != HPDF_OK && status != HPDF_STREAM_EOF)) {
            break;
        }
    }
    // A short read or an empty stream fails the report instead of writing a cut-off file.
    if (!Check(at == bytes.size() && at > 0)) {
        return false;
    }
    return kv::WriteFileBytes(path, bytes.constData(), bytes.size(), temporary);
}

// Channel 0 takes bits 16 to 23 of colour and channel 2 its lowest byte: 0x102030 gives (0x10,
// 0x20, 0x30) in every pixel of the side x side square.
bool WriteSwatchJpeg(const QString& path, uint32_t colour, int side) {
    const cv::Mat swatch(side, side, CV_8UC3,
                         cv::Scalar((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
    return WritePicture(swatch, path);
}

}  // namespace kv::hpdf
