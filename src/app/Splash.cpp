// The start-up picture: a shaded terrain in the colours the program draws elevations with, the
// program's name, version and maker.
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <vector>

#include "app/AppIcons.h"
#include "app/KelvaroApp.h"
#include "app/ProgramVersion.h"
#include "platform/tools/MakerInfo.h"
#include "platform/ui/ElevationColorRamp.h"

namespace {

// The waves of the terrain along one axis, at each column (or row) and the one after the last: the
// factor of the first wave and the sines and cosines of the two crossing waves' terms in x (or y),
// so that a cell's height takes no sine or cosine of its own.
struct Waves {
    std::vector<double> first, sin1, cos1, sin2, cos2;
    Waves(int count, double firstFactor, double firstShift, bool firstIsSine, double wave1, double wave2) {
        for (int i = 0; i <= count; ++i) {
            const double v = double(i) / count;
            first.push_back(firstIsSine ? std::sin(v * firstFactor + firstShift) : std::cos(v * firstFactor));
            sin1.push_back(std::sin(v * wave1));
            cos1.push_back(std::cos(v * wave1));
            sin2.push_back(std::sin(v * wave2));
            cos2.push_back(std::cos(v * wave2));
        }
    }
};

// A smooth synthetic surface of rolling hills, 0 to 1, at column col and row row of the columns'
// and rows' waves: 0.55 + 0.25 sin(5.1 x + 0.7) cos(3.7 y) + 0.15 sin(11.3 x + 7.9 y)
// + 0.08 cos(23 x - 17 y), rising to the south.
double Height(const Waves& across, const Waves& down, int col, int row, double y) {
    const size_t c = size_t(col), r = size_t(row);
    const double crossing = across.sin1[c] * down.cos1[r] + across.cos1[c] * down.sin1[r];
    const double fine = across.cos2[c] * down.cos2[r] + across.sin2[c] * down.sin2[r];
    double h = 0.55 + 0.25 * across.first[c] * down.first[r] + 0.15 * crossing + 0.08 * fine;
    return std::clamp(h * (0.35 + 0.65 * y), 0.0, 1.0);
}

}  // namespace

QPixmap KvSplashPicture() {
    const int width = 520;
    const int height = 320;
    QImage image(width, height, QImage::Format_RGB32);
    const bool haveRamp = ElevationColorRamp != nullptr && ElevationColorRampSize > 0;
    const Waves across(width, 5.1, 0.7, true, 11.3, 23.0), down(height, 3.7, 0.0, false, 7.9, 17.0);
    // Shaded relief: the ramp's colour of each height, lit from the north-west.
    for (int row = 0; row < height; ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        const double y = double(row) / height, ySouth = double(row + 1) / height;
        for (int col = 0; col < width; ++col) {
            double h = Height(across, down, col, row, y);
            double dx = Height(across, down, col + 1, row, y) - h;
            double dy = Height(across, down, col, row + 1, ySouth) - h;
            double shade = std::clamp(0.75 - 90.0 * (dx + dy), 0.35, 1.15);
            int r = 90, g = 140, b = 90;
            if (haveRamp) {
                // The lower two thirds of the ramp: blue lowlands through green to warm hills.
                uint32_t c = ElevationColorRamp[static_cast<int>(h * 0.66 * (ElevationColorRampSize - 1))];
                r = c & 0xFF;
                g = (c >> 8) & 0xFF;
                b = (c >> 16) & 0xFF;
            }
            line[col] = qRgb(std::clamp(int(r * shade), 0, 255), std::clamp(int(g * shade), 0, 255),
                             std::clamp(int(b * shade), 0, 255));
        }
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient veil(0, 0, 0, height);
    veil.setColorAt(0.0, QColor(10, 30, 60, 235));
    veil.setColorAt(0.55, QColor(10, 30, 60, 120));
    veil.setColorAt(1.0, QColor(10, 30, 60, 40));
    p.fillRect(image.rect(), veil);
    p.drawPixmap(28, 30, KvAppIconPixmap(QStringLiteral("kelvaro"), 72));
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(46);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(116, 34, width - 130, 56), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Kelvaro"));
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(14);
    p.setFont(small);
    p.setPen(QColor(220, 232, 245));
    p.drawText(QRect(118, 88, width - 130, 20), Qt::AlignLeft,
               QStringLiteral("Elevation models, orthophotos and drawings"));
    p.drawText(QRect(20, height - 34, width - 40, 20), Qt::AlignLeft,
               QStringLiteral("Version %1").arg(KvGetCutVersion()));
    p.drawText(QRect(20, height - 34, width - 40, 20), Qt::AlignRight,
               QStringLiteral(KV_MAKER_NAME " - " KV_MAKER_WEB_ADDRESS));
    p.end();
    return QPixmap::fromImage(image);
}
