// One DEM edit's saved window: the cells before and after the edit in a two-band Float32 GeoTIFF
// (extension "demundo", no data -9999) in this process's undo folder, so that the history costs
// no memory however large the edited windows are. Band 1 holds the cells before the edit, band 2
// the cells after it; cells of the window that the edit did not touch hold -10000 in both (an edit
// that changes few cells may leave its unchanged cells at -10000 too, and compress the file, whose
// no data is then -10000 and whose tiles of -10000 alone are left out).
// Metadata: "TL_X" and "TL_Y", the window's top-left cell in the DEM grid, and for an outline
// record "AOI_NVERS" and "AOI_VER_<i>_X" / "AOI_VER_<i>_Y", the outline's vertices relative to the
// window; "UNDO_DEM", the file of the DEM the record was made for.
// "UNDO_CHECK" holds the record's check (a form number, the count of touched cells, a hash of each
// band's cells with their places and one of the window's size, place and outline, and the edit's
// identity: the id the record keeps in memory and the DEM's serial number): a record is applied
// only when it is the one this record object wrote (same edit, same DEM) and what it holds is
// what its check was made of, so that a damaged file, or a sound one of another edit put in its
// place, changes no cell; a record without the check (written by an earlier form) is not applied
// either.
// Applying a record writes back the cells the edit touched (those inside the outline, when the
// record has one, where either band holds something other than -10000), and of those only the
// cells that still hold what the edit left there: Undo restores a cell only where it holds the
// edit's after-value, Redo only where it holds the before-value. A cell that holds neither was
// changed since by something the history does not know of; it keeps its value.
#pragma once

#include <opencv2/core.hpp>

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class CDEM;
class CKelvaroDoc;
class ProgressSink;
struct CadDrawing;

// Finds the DEM layer with the serial number (CDEM::m_serial) among the document's layers, or
// answers nullptr when no layer has it any more.
using DemUndoLookup = std::function<CDEM*(uint64_t serial)>;

// A cell of the window that the edit did not touch; distinct from no data.
inline constexpr float kUndoUntouched = -10000.0f;

// Why a record was not applied: its file, the DEM it restores and what is wrong with it.
struct DemUndoRefusal {
    QString path;
    QString demName;
    QString cause;
    // The drawing of the DEM's image place, whose command line is told.
    CadDrawing* drawing = nullptr;

    // "The undo record FILE was not applied, DEM is left as it is".
    QString What() const;
};

// A record's band read from its file and proven: the cells to write into its DEM's grid.
struct DemUndoCells {
    // The DEM's serial number (CDEM::m_serial).
    uint64_t demSerial = 0;
    // The band's cells over the part of the window that lies on the grid, the mask of those that
    // are written, and where that part lies in the grid.
    cv::Mat image;
    cv::Mat mask;
    cv::Rect target;
};

class CUndoDEM {
public:
    // An empty record that applies to nothing.
    CUndoDEM() = default;
    // Outline form: before and after are single-channel Float32 images of the window whose top-left
    // cell in the grid is topLeft, each holding -10000 where the edit does not reach; the outline's
    // vertices are relative to the window and bound the cells that come back on applying. The
    // record is refused (IsValid() 0, no file) unless the DEM and both images of equal size are
    // given, or when the file cannot be written.
    CUndoDEM(CDEM* dem, CKelvaroDoc* doc, const cv::Mat& before, const cv::Mat& after, cv::Point topLeft,
             std::vector<cv::Point> outline, ProgressSink* progress = nullptr);
    // The cells of a block of the window (relative to its top-left) before and after the edit.
    using BlockCells = std::function<void(const cv::Rect& block, cv::Mat& before, cv::Mat& after)>;
    // Outline form with the window's cells made block by block, so that an edit that changes few
    // cells of a large window needs no image of the whole window: the same file as the images of
    // those blocks give. Refused unless the DEM, a window and the blocks are given, or when a
    // block is not two single-channel Float32 images of the block's size. With fewCells (blocks
    // that hold -10000 nearly everywhere) the file is compressed, which makes it a fraction of
    // the window's size at less cost than writing the window's cells uncompressed.
    CUndoDEM(CDEM* dem, CKelvaroDoc* doc, cv::Size window, const BlockCells& cells, cv::Point topLeft,
             std::vector<cv::Point> outline, ProgressSink* progress = nullptr, bool fewCells = false);
    // Region form, which also performs the edit: the mask is 8-bit and two cells wider and higher
    // than the grid (cell (c + 1, r + 1) stands for grid cell (c, r)); every grid cell of the
    // rectangle under the mask is set to the value. The cells are saved first: the edit is made
    // only once the file is written. Refused unless the DEM's grid is in memory and the mask has
    // that size.
    CUndoDEM(CDEM* dem, CKelvaroDoc* doc, const cv::Mat& mask, const cv::Rect& rect, float value,
             ProgressSink* progress = nullptr);
    CUndoDEM(const CUndoDEM& other) { Copy(other); }
    CUndoDEM& operator=(const CUndoDEM& other) {
        Copy(other);
        return *this;
    }
    // The file stays on disk: it belongs to whichever copy of the record the history keeps.
    virtual ~CUndoDEM() = default;

    // Takes DEM, document, path and edit id of the other record; the file is shared, not
    // duplicated.
    virtual void Copy(const CUndoDEM& other);

    // 1 when the record's file was written.
    int IsValid() const { return m_path.isEmpty() ? 0 : 1; }
    // Why a refused record's file was not written (the folder that takes no file, the space
    // needed and free there, what GDAL said); empty when it was, or when nothing said why.
    const QString& Failure() const { return m_failure; }
    // What proving a record found: the cells to write, nothing to do (no DEM with the record's
    // serial number, or its image place erased: the DEM left the project; or a record without a
    // file, or a band other than 1 and 2), or a record that is not applied.
    enum class Proof { Proven, Gone, Refused };
    // Reads band 1 (undo) or band 2 (redo) of the file for the DEM that the lookup finds, and
    // proves it: the file is this record's (the edit's id and the DEM in its check), whole (its
    // block index and cells match its check) and its window lies on the DEM's grid, whose cells
    // are loaded when they are not in memory. The cells to write are those the edit touched that
    // hold the other band's value in the grid now, into *cells. Changes no cell; *refusal (when
    // given) says why a record is refused.
    Proof Prove(int band, ProgressSink* progress, const DemUndoLookup& lookup, DemUndoCells* cells,
                DemUndoRefusal* refusal) const;
    // Writes proven cells into the grid of their DEM, which the lookup finds, and redraws its
    // drawing. 0, and nothing changed, when the DEM is gone or its grid no longer holds the cells'
    // place.
    static int Write(const DemUndoCells& cells, const DemUndoLookup& lookup);
    // Proves band 1 (undo) or band 2 (redo) and writes it. 0, and nothing changed, when the DEM
    // is gone or the record is refused (the command line of the DEM's drawing then names the
    // file and what is wrong with it).
    int Apply(int band, ProgressSink* progress, const DemUndoLookup& lookup) const;
    // Removes the record's file.
    void DeleteFile() const;

    // Serial number of the DEM the record restores (0: none).
    uint64_t m_demSerial = 0;
    // The document that owned the DEM when the record was made; not owned.
    CKelvaroDoc* m_pDoc = nullptr;
    // The record's undo file; empty for a refused record.
    QString m_path;

    // The id of the edit that wrote the file, drawn when it is written and never given to another
    // record: it names the edit in the file's check.
    uint64_t EditId() const { return m_editId; }

private:
    QString m_failure;
    uint64_t m_editId = 0;
    // The DEM's file when the record was made, which the file names too.
    QString m_demPath;

    // Takes the DEM and a new edit id for a record whose file is about to be written.
    void Identify(const CDEM& dem);

    void WriteOutlineRecord(CDEM* dem, cv::Size window, const BlockCells& cells, cv::Point topLeft,
                            const std::vector<cv::Point>& outline, ProgressSink* progress, bool compress);
};

// File name of an undo record: "<layer>_<yyyymmdd>-<hhmmss>_<number>.demundo".
QString DemUndoFileName(const QString& layerName, const QDateTime& when, int number);
