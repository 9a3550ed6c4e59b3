/*
 * Builds the one-page PDF of a surface comparison with the kv::hpdf report wrapper, and names the
 * folder its colour swatches go in. WriteComparisonReport first writes three single-colour JPEG
 * swatches. It then lays out a title, a seven-row table of labels and values framed by rules, the
 * swatches beside the three class rows, and the comparison picture below. Every drawing step is
 * chained through one flag, so the first failure skips the rest and the result becomes Failed.
 * Once the swatches are written, they are deleted on every path, whether the report is saved or
 * not.
 */
#include "analysis/ComparisonReport.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <cstdio>

#include "platform/pdf/PdfReport.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/DemUndoFolder.h"

namespace {

// The percentage is integer and truncated: part 1 of count 3 gives "1(33%)". The caller passes a
// count of at least one.
QString CountText(int64_t part, int64_t count) {
    return QString::asprintf("%lld(%lld%%)", static_cast<long long>(part),
                             static_cast<long long>(part * 100 / count));
}

}  // namespace

QString ReportSwatchFolder() {
    return ProcessWorkSubfolder(QStringLiteral("tempReport"));
}

ReportResult WriteComparisonReport(const ComparisonReportData& data, const QString& reportPath,
                                   const QString& swatchFolder) {
    const ComparisonSettings& s = data.settings;
    const ComparisonStatistics& st = data.statistics;
    // Swatch i belongs to class i: below, between and above, matching the colours listed next.
    const QString swatches[3] = {swatchFolder + QStringLiteral("/colNoDiff.jpg"),
                                 swatchFolder + QStringLiteral("/col1.jpg"),
                                 swatchFolder + QStringLiteral("/col2.jpg")};
    const uint32_t colours[3] = {s.colourBelow, s.colourBetween, s.colourAbove};
    // A swatch that cannot be written fails to load below, which abandons the report.
    for (int i = 0; i < 3; ++i) {
        kv::hpdf::WriteSwatchJpeg(swatches[i], colours[i]);
    }
    const auto removeSwatches = [&swatches] {
        for (const QString& path : swatches) {
            QFile::remove(path);
        }
    };

    kv::hpdf::Report pdf;
    if (!pdf.IsCreated()) {
        std::printf("error: cannot create PdfDoc object\n");
        std::fflush(stdout);
        removeSwatches();
        return ReportResult::CannotCreate;
    }
    bool ok = pdf.AddPage();
    const float w = pdf.PageWidth();
    const float h = pdf.PageHeight();
    // Top of the table: with a page height of 842, a is 702, the first row lies at 682 and the
    // seventh label at 562.
    const float a = std::floor(h - 140.0f);
    ok = ok && pdf.SetFont("Helvetica-Bold", 18) &&
         pdf.CentredText(h - 80, QStringLiteral("Report of the comparison between:")) &&
         pdf.CentredText(h - 100, QStringLiteral("%1 and %2").arg(data.referenceName, data.comparedName));
    const QString labels[7] = {
        QStringLiteral("Number of compared points:"),
        QString::asprintf("Points with difference below %.2lf m:", s.value1),
        QString::asprintf("Points with difference between %.2lf and %.2lf m:", s.value1, s.value2),
        QString::asprintf("Points with difference over %.2lf m:", s.value2),
        QStringLiteral("Average differences between surfaces is:"),
        QStringLiteral("Standard deviation is:"),
        QStringLiteral("Results are located in:"),
    };
    ok = ok && pdf.SetFont("Helvetica-Bold", 10);
    for (int i = 0; i < 7 && ok; ++i) {
        ok = pdf.Text(100, a - 20 * (i + 1), labels[i]);
    }
    for (int i = 0; i < 3 && ok; ++i) {
        // Swatch i lies at a-41-20i, one point under the baseline of label row i+2, which is the
        // row of its class, at x 358.
        ok = pdf.PlaceJpeg(swatches[i], 358, a - 41 - 20 * i, 10, 10);
    }
    // A zero count becomes one only as a divisor, so the percentages never divide by zero; the
    // first row still shows the real count.
    const int64_t n = st.count > 0 ? st.count : 1;
    const QString values[7] = {
        QString::number(st.count),
        CountText(st.below, n),
        CountText(st.between, n),
        CountText(st.above, n),
        QString::asprintf("%.4lf m", st.mean),
        QString::asprintf("%.4lf m", st.deviation),
        reportPath,
    };
    ok = ok && pdf.SetFont("Helvetica", 10);
    for (int i = 0; i < 7 && ok; ++i) {
        // The last value, the report path, is placed one row below its label, at a-160.
        ok = pdf.RightAlignedText(w - 100, a - 20 * (i + 1) - (i == 6 ? 20 : 0), values[i]);
    }
    std::vector<kv::hpdf::Line> rules;
    // Nine horizontal rules, 20 points apart from a-5 down to a-165, and two verticals at both
    // ends frame the table.
    for (int i = 0; i < 9; ++i) {
        rules.push_back({95, a - 5 - 20 * i, w - 95, a - 5 - 20 * i});
    }
    rules.push_back({95, a - 5, 95, a - 165});
    rules.push_back({w - 95, a - 5, w - 95, a - 165});
    ok = ok && pdf.Rules(1, rules);

    kv::hpdf::Image picture;
    ok = ok && pdf.LoadJpeg(data.picturePath, &picture);
    if (ok) {
        float drawnWidth = 0.0f;
        float drawnHeight = 0.0f;
        // A portrait picture gets 80% of the height left under the table (a-230); any other gets
        // 80% of the page width less 40. With a at 702 and a 1000x2000 picture, the drawn size is
        // 188.8 by 377.6.
        if (picture.height > picture.width) {
            drawnHeight = 0.8f * (a - 230);
            drawnWidth = drawnHeight * picture.width / picture.height;
        } else {
            drawnWidth = 0.8f * (w - 40);
            drawnHeight = drawnWidth * picture.height / picture.width;
        }
        // The picture is centred horizontally, with its top edge at a-210.
        ok = pdf.DrawImage(picture, (w - drawnWidth) / 2, a - 210 - drawnHeight, drawnWidth, drawnHeight);
    }
    ReportResult result = ReportResult::Written;
    if (!ok) {
        result = ReportResult::Failed;
    } else if (!pdf.SaveAs(reportPath)) {
        result = ReportResult::CannotSave;
    }
    removeSwatches();
    return result;
}
