// The document's history of DEM edits: rounds pushed by edits are undone and redone through the
// ribbon commands, the oldest round goes when an eleventh comes, a round whose DEM left the
// project changes nothing, nothing is replayed while a command runs, and a damaged record changes
// no cell and says why.
#include <QFile>

#include <cstring>
#include <functional>
#include <utility>

#include "DocTestSupport.h"
#include "document/undo/DemUndoRound.h"
#include "platform/ui/CloseGuard.h"
#include "support/ScriptedInteraction.h"

namespace {

using kvtest::DocTest;

class DocUndoTest : public DocTest {
protected:
    // Each DEM gets its own image place, with id 1000 plus the DEM count after PutDEM, so a second
    // DEM here gets id 1002 and never collides with the first.
    CDEM* AddDem(const QString& name) {
        CDEM* dem = kvtest::PutDEM(doc, name);
        dem->m_grid = cv::Mat(8, 8, CV_32FC1, cv::Scalar(100.0f));
        dem->m_imageEntity = CadAddImagePlace(doc.m_pCad, 1000 + doc.GetDEMCount(), 8, 8, 0, 0, 0, 1);
        return dem;
    }
    // Adds delta to a 2 x 2 window at the top-left corner and pushes the round, as an edit does.
    void Edit(CDEM* dem, float delta) {
        // The window starts at cell (1, 1), so the 2 x 2 block never touches the grid's border,
        // and Cell reads its first cell.
        const cv::Rect window(1, 1, 2, 2);
        // The clone is needed because dem->m_grid(window) is a view: without it, before would take
        // the new values once after is copied in, and undo would restore nothing.
        cv::Mat before = dem->m_grid(window).clone();
        cv::Mat after = before + delta;
        DemUndoRound round;
        // ASSERT_TRUE in a void helper returns from Edit only, so a failed Add leaves the grid and
        // the history unchanged and fails the test.
        ASSERT_TRUE(round.Add(CUndoDEM(dem, &doc, before, after, window.tl(), {})));
        after.copyTo(dem->m_grid(window));
        doc.PushDemUndoRound(round);
    }
    float Cell(CDEM* dem) { return dem->m_grid.at<float>(1, 1); }
    // Reads the enabled state the document reports for a command id through the same update path a
    // ribbon button uses.
    bool Enabled(int id) {
        kv::CommandUI ui;
        ui.id = id;
        doc.OnUpdateCommand(ui);
        return ui.enabled;
    }

    // Scripted answers for any message box; tests check it afterwards to confirm no message was
    // shown.
    kvtest::ScriptedInteraction ui;
    CKelvaroDoc doc;
};

// The newest line of the drawing's command line.
QString LastLine(CadDrawing* drawing) {
    // The buffer is zeroed, so a failed call or a short line still leaves a terminated string; on
    // failure an empty QString is returned.
    char line[2048] = {};
    return CadCmdGetHistory(drawing, 0, line, sizeof line) ? QString::fromUtf8(line) : QString();
}

// Where a classic little-endian TIFF keeps the values of a tag of its first directory: the
// position of each value in the file and its width (2 or 4 bytes).
struct TagValues {
    std::vector<qsizetype> at;
    int width = 0;
};
TagValues FindTag(const QByteArray& tiff, uint16_t tag) {
    // Both readers take bytes little-endian whatever the host is; this is why only files starting
    // with "II*" are accepted.
    auto u16 = [&](qsizetype p) { return uint16_t(uint8_t(tiff[p]) | uint8_t(tiff[p + 1]) << 8); };
    auto u32 = [&](qsizetype p) { return uint32_t(u16(p)) | uint32_t(u16(p + 2)) << 16; };
    TagValues values;
    if (tiff.size() < 8 || !tiff.startsWith("II*")) {
        return values;
    }
    // The first directory's offset is the 4 bytes after the 4-byte header.
    const qsizetype ifd = u32(4);
    for (int i = 0; i < u16(ifd); ++i) {
        // Each directory entry is 12 bytes after the 2-byte entry count: tag, type, count, then a
        // value or an offset.
        const qsizetype entry = ifd + 2 + 12 * i;
        if (u16(entry) != tag) {
            continue;
        }
        // Type 3 is the TIFF SHORT type; every other type is taken as 4 bytes wide.
        values.width = u16(entry + 2) == 3 ? 2 : 4;
        const uint32_t count = u32(entry + 4);
        // Values that fit in 4 bytes sit in the entry itself; otherwise the entry holds their
        // offset. For example, 12 LONG values take 48 bytes, so they are read from the offset.
        const qsizetype first = count * values.width <= 4 ? entry + 8 : u32(entry + 8);
        for (uint32_t k = 0; k < count; ++k) {
            values.at.push_back(first + k * values.width);
        }
    }
    return values;
}
uint32_t ValueAt(const QByteArray& tiff, const TagValues& tag, size_t k) {
    uint32_t v = 0;
    // Copies width bytes into the low end of a zeroed value, so a 2-byte value leaves the upper
    // half 0.
    std::memcpy(&v, tiff.constData() + tag.at[k], size_t(tag.width));
    return v;
}
void PutValue(QByteArray& tiff, const TagValues& tag, size_t k, uint32_t v) {
    std::memcpy(tiff.data() + tag.at[k], &v, size_t(tag.width));
}

TEST_F(DocUndoTest, AnEditIsUndoneAndRedoneThroughTheCommands) {
    CDEM* dem = AddDem("a.tif");
    EXPECT_FALSE(Enabled(ID_BUTTON_DEMUNDO));
    Edit(dem, 5.0f);
    EXPECT_EQ(Cell(dem), 105.0f);
    EXPECT_TRUE(Enabled(ID_BUTTON_DEMUNDO));
    EXPECT_FALSE(Enabled(ID_BUTTON_DEMREDO));

    doc.OnCommand(ID_BUTTON_DEMUNDO);
    EXPECT_EQ(Cell(dem), 100.0f);
    // -1 means no round is current: every pushed round has been undone.
    EXPECT_EQ(doc.m_nCurrentDemUndoRound, -1);
    EXPECT_FALSE(Enabled(ID_BUTTON_DEMUNDO));
    EXPECT_TRUE(Enabled(ID_BUTTON_DEMREDO));
    doc.OnCommand(ID_BUTTON_DEMUNDO);  // nothing left to undo
    EXPECT_EQ(Cell(dem), 100.0f);

    doc.OnCommand(ID_BUTTON_DEMREDO);
    EXPECT_EQ(Cell(dem), 105.0f);
    EXPECT_EQ(doc.m_nCurrentDemUndoRound, 0);
    EXPECT_TRUE(ui.MessageTexts().isEmpty());
}

TEST_F(DocUndoTest, ElevenRoundsKeepTheLastTen) {
    CDEM* dem = AddDem("a.tif");
    for (int i = 1; i <= 11; ++i) {
        Edit(dem, 1.0f);
    }
    // Eleven edits of +1 on 100 give 111. Keeping only ten rounds, eleven undos can take back only
    // ten of them, so 101 remains and the eleventh undo does nothing.
    EXPECT_EQ(Cell(dem), 111.0f);
    EXPECT_EQ(doc.DemUndoHistory().Count(), 10);
    for (int i = 0; i < 11; ++i) {
        doc.OnCommand(ID_BUTTON_DEMUNDO);
    }
    EXPECT_EQ(Cell(dem), 101.0f);
}

TEST_F(DocUndoTest, NothingIsReplayedWhileACommandRunsOrAWorkerIsBusy) {
    CDEM* dem = AddDem("a.tif");
    Edit(dem, 5.0f);
    // The active command id is a global; it must be reset to 0 before the next assertion, or later
    // commands and tests would still see a running command.
    ActiveCadCommandId = CMD_SEAMLINELABELBRUSH;
    EXPECT_FALSE(Enabled(ID_BUTTON_DEMUNDO));
    doc.OnCommand(ID_BUTTON_DEMUNDO);
    ActiveCadCommandId = 0;
    EXPECT_EQ(Cell(dem), 105.0f);
    {
        // The scope marks a worker as busy until it ends; an undo inside it must leave the cell at
        // 105.
        kv::BusyScope busy;
        doc.OnCommand(ID_BUTTON_DEMUNDO);
        EXPECT_EQ(Cell(dem), 105.0f);
    }
    doc.OnCommand(ID_BUTTON_DEMUNDO);
    EXPECT_EQ(Cell(dem), 100.0f);
}

TEST_F(DocUndoTest, UndoOfARoundWhoseDemLeftTheProjectOnlyMovesTheIndex) {
    CDEM* a = AddDem("a.tif");
    CDEM* b = AddDem("b.tif");
    Edit(a, 5.0f);
    Edit(b, 7.0f);
    // Removing b leaves its round in the history: the next undo only steps the index from 1 to 0,
    // and a keeps its edited 105.
    doc.RemoveDEM("b.tif");
    doc.OnCommand(ID_BUTTON_DEMUNDO);
    EXPECT_EQ(doc.m_nCurrentDemUndoRound, 0);
    EXPECT_EQ(Cell(a), 105.0f);
    doc.OnCommand(ID_BUTTON_DEMUNDO);
    EXPECT_EQ(Cell(a), 100.0f);
}

// A Close Gaps record (compressed, in tiles of which those without an edited cell are left out)
// damaged on disk in many ways: not one cell of the DEM changes, by Undo or Redo, and the command
// line names the record's file and what is wrong with it. The sound record is applied.
TEST_F(DocUndoTest, ADamagedRecordChangesNoCellAndSaysWhichFileAndWhy) {
    CDEM* dem = kvtest::PutDEM(doc, "gaps.tif");
    dem->m_grid.create(260, 300, CV_32FC1);
    // Random values from 100 to 200 make each cell distinct enough that a tile written to the
    // wrong place changes the grid.
    cv::randu(dem->m_grid, 100.0f, 200.0f);
    dem->m_imageEntity = CadAddImagePlace(doc.m_pCad, 2000, 300, 260, 0, 0, 0, 1);
    const cv::Mat original = dem->m_grid.clone();
    // Every fifth cell of every seventh row of the window (10, 5) 280 x 250 is edited: each of
    // its tiles holds cells of both bands.
    const cv::Rect window(10, 5, 280, 250);
    cv::Mat edited = original.clone();
    // Cells outside the every-seventh-row, every-fifth-column pattern hold kUndoUntouched in both
    // before and after, so the record must treat them as unedited.
    cv::Mat before(window.size(), CV_32FC1, cv::Scalar(kUndoUntouched));
    cv::Mat after = before.clone();
    // Rows 0, 7, …, 245 give 36 rows and columns 0, 5, …, 275 give 56 columns, so 2016 cells are
    // edited; the damage entry below changes that count in the stored check.
    for (int r = 0; r < window.height; r += 7) {
        for (int c = 0; c < window.width; c += 5) {
            before.at<float>(r, c) = original.at<float>(r + window.y, c + window.x);
            after.at<float>(r, c) = before.at<float>(r, c) + 30.0f;
            edited.at<float>(r + window.y, c + window.x) = after.at<float>(r, c);
        }
    }
    const std::vector<cv::Point> outline = {{0, 0}, {279, 0}, {279, 249}, {0, 249}};
    const CUndoDEM record(
        dem, &doc, window.size(),
        [&](const cv::Rect& block, cv::Mat& b, cv::Mat& a) {
            b = before(block);
            a = after(block);
        },
        window.tl(), outline, nullptr, true);
    ASSERT_EQ(record.IsValid(), 1);
    // The grid now holds the edited values, so every damaged Apply below must leave exactly these
    // values.
    edited.copyTo(dem->m_grid);
    const QByteArray sound = [&] {
        QFile f(record.m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Tags 324 and 325 are the TIFF tile offsets and tile byte counts; the first six entries are
    // taken as band 1 and the last six as band 2.
    const TagValues offsets = FindTag(sound, 324);
    const TagValues counts = FindTag(sound, 325);
    // Three by two tiles of each band, all of them stored.
    ASSERT_EQ(offsets.at.size(), 12u);
    ASSERT_EQ(counts.at.size(), 12u);
    for (size_t k = 0; k < 12; ++k) {
        // A nonzero count for every tile shows all twelve tiles were stored, so zeroing a count
        // below is damage and not a skipped tile.
        ASSERT_GT(ValueAt(sound, counts, k), 0u) << k;
    }
    auto swapValues = [&](QByteArray& b, const TagValues& tag, size_t i, size_t j) {
        const uint32_t v = ValueAt(b, tag, i);
        PutValue(b, tag, i, ValueAt(b, tag, j));
        PutValue(b, tag, j, v);
    };
    auto replaceText = [](QByteArray& b, const QByteArray& from, const QByteArray& to) {
        const qsizetype at = b.indexOf(from);
        ASSERT_GE(at, 0) << from.toStdString();
        b.replace(at, from.size(), to);
    };
    // Offset of the first tile: cutting the file there keeps the directories but no tile data.
    const qsizetype firstTile = ValueAt(sound, offsets, 0);
    // Resolves a record's DEM serial to this DEM only; any other serial gives null.
    const DemUndoLookup lookup = [dem](uint64_t serial) { return serial == dem->m_serial ? dem : nullptr; };
    const std::vector<std::pair<const char*, std::function<void(QByteArray&)>>> damages = {
        {"byte counts of half the band-1 tiles zeroed",
         [&](QByteArray& b) {
             for (size_t k = 0; k < 3; ++k) {
                 PutValue(b, counts, k, 0);
             }
         }},
        {"two tiles' offsets swapped", [&](QByteArray& b) { swapValues(b, offsets, 1, 4); }},
        {"a tile of each band swapped",
         [&](QByteArray& b) {
             swapValues(b, offsets, 2, 8);
             swapValues(b, counts, 2, 8);
         }},
        {"16 bytes flipped mid-file",
         [&](QByteArray& b) {
             for (qsizetype i = b.size() / 2; i < b.size() / 2 + 16; ++i) {
                 b[i] = char(~b[i]);
             }
         }},
        {"one byte of a band-2 tile flipped",
         [&](QByteArray& b) {
             // Points at the middle byte of the last band-2 tile and flips one bit there.
             const qsizetype at = ValueAt(b, offsets, 11) + ValueAt(b, counts, 11) / 2;
             b[at] = char(b[at] ^ 0x10);
         }},
        {"cut to half", [&](QByteArray& b) { b.truncate(b.size() / 2); }},
        {"cut short by 100 bytes", [&](QByteArray& b) { b.chop(100); }},
        {"cut before its first tile", [&](QByteArray& b) { b.truncate(firstTile); }},
        {"a tile's offset moved by 8 bytes",
         [&](QByteArray& b) { PutValue(b, offsets, 5, ValueAt(b, offsets, 5) + 8); }},
        {"a tile's offset past the end",
         [&](QByteArray& b) { PutValue(b, offsets, 7, uint32_t(b.size()) + 64); }},
        {"a tile's byte count past the end",
         [&](QByteArray& b) { PutValue(b, counts, 9, ValueAt(b, counts, 9) + uint32_t(b.size())); }},
        {"two tiles overlapping",
         [&](QByteArray& b) { PutValue(b, offsets, 3, ValueAt(b, offsets, 2) + 4); }},
        {"the window's corner moved", [&](QByteArray& b) { replaceText(b, "\"TL_X\">10<", "\"TL_X\">11<"); }},
        {"an outline vertex moved",
         [&](QByteArray& b) { replaceText(b, "\"AOI_VER_2_Y\">249<", "\"AOI_VER_2_Y\">248<"); }},
        {"the check's count of cells changed",
         [&](QByteArray& b) { replaceText(b, ">3 2016 ", ">3 2017 "); }},
        {"no check, as an older record", [&](QByteArray& b) { replaceText(b, "UNDO_CHECK", "UNDO_CHECX"); }},
        {"emptied", [&](QByteArray& b) { b.clear(); }},
    };
    for (const auto& [what, damage] : damages) {
        // Each damage starts from a fresh copy of the sound bytes, so the damages never add up.
        QByteArray bytes = sound;
        damage(bytes);
        {
            QFile f(record.m_path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(bytes), bytes.size());
        }
        for (int band = 1; band <= 2; ++band) {
            // A marker line is printed first, so the line read after Apply is the one Apply wrote
            // and not a leftover from the previous round.
            CadCmdPrint(doc.m_pCad, "-");
            // Both bands are tried for each damage; each must return 0, change no cell and name
            // the record's file and the DEM on the command line.
            EXPECT_EQ(record.Apply(band, nullptr, lookup), 0) << what << ", band " << band;
            EXPECT_EQ(cv::countNonZero(dem->m_grid != edited), 0) << what << ", band " << band;
            const QString line = LastLine(doc.m_pCad);
            EXPECT_TRUE(line.startsWith("The undo record " + record.m_path +
                                        " was not applied, gaps.tif is left as it is: "))
                << what << ": " << line.toStdString();
        }
    }

    // The sound record through the commands: undone and redone exactly.
    {
        // The last damage emptied the file, so the sound bytes are written back before the record
        // is used through the commands.
        QFile f(record.m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(sound), sound.size());
    }
    DemUndoRound round;
    ASSERT_EQ(round.Add(record), 1);
    doc.PushDemUndoRound(round);
    doc.OnCommand(ID_BUTTON_DEMUNDO);
    // Undo brings back the random original in every cell, and redo the edited values, with no
    // message shown.
    EXPECT_EQ(cv::countNonZero(dem->m_grid != original), 0);
    doc.OnCommand(ID_BUTTON_DEMREDO);
    EXPECT_EQ(cv::countNonZero(dem->m_grid != edited), 0);
    EXPECT_TRUE(ui.MessageTexts().isEmpty());
}

}  // namespace
