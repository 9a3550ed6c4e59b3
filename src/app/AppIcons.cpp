/*
 * Builds the application's icons from vector definitions in a JSON resource. Definitions() reads
 * the resource once; each named entry is an array of shapes (a path, rounded rectangle, ellipse or
 * text, with fill and stroke) drawn in 32 x 32 units. ShapesOf parses an icon's shapes once per
 * name, and KvAppIconPixmap scales and paints them into a pixmap cached per name and size.
 * KvAppIcon returns a QIcon whose engine paints nothing until first used, then gathers the 16, 32
 * and 48 pixel pictures.
 */
#include "app/AppIcons.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <vector>

#include "platform/ui/DrawImage.h"

namespace {

// Read on first use only; a missing resource gives an empty object, so every name is then unknown.
const QJsonObject& Definitions() {
    static const QJsonObject defs = [] {
        QFile file(QStringLiteral(":/kelvaro/icons.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            return QJsonObject();
        }
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return defs;
}

// An SVG-like path with absolute commands M, L, Q, C and Z.
QPainterPath ParsePath(const QString& text) {
    // Tokens are command letters or plain decimals such as "12", "-1.5" or ".5"; spaces and commas
    // only separate them.
    static const QRegularExpression kToken(QStringLiteral("[MLQCZ]|-?[0-9]*\\.?[0-9]+"));
    QStringList tokens;
    for (auto it = kToken.globalMatch(text); it.hasNext();) {
        tokens << it.next().captured(0);
    }
    QPainterPath path;
    // A path starting with numbers begins with a move.
    QChar command = 'M';
    int i = 0;
    // Past the last token, ok is set false and 0 returned, so an incomplete command stops parsing.
    auto number = [&](bool* ok) {
        if (i >= tokens.size()) {
            *ok = false;
            return 0.0;
        }
        return tokens[i++].toDouble(ok);
    };
    // A letter switches the command and numbers repeat the current one: "M 1 2 3 4 Z" gives
    // moveTo(1, 2), lineTo(3, 4) and a closed subpath. Numbers after Z end the parse.
    while (i < tokens.size()) {
        if (tokens[i].size() == 1 && tokens[i][0].isLetter()) {
            command = tokens[i++][0];
            if (command == 'Z') {
                path.closeSubpath();
                continue;
            }
        }
        bool ok = true;
        if (command == 'M' || command == 'L') {
            double x = number(&ok), y = number(&ok);
            if (!ok) {
                break;
            }
            command == 'M' ? path.moveTo(x, y) : path.lineTo(x, y);
            command = 'L';  // further pairs are lines, as in SVG
        } else if (command == 'Q') {
            double cx = number(&ok), cy = number(&ok), x = number(&ok), y = number(&ok);
            if (!ok) {
                break;
            }
            path.quadTo(cx, cy, x, y);
        } else if (command == 'C') {
            double c1x = number(&ok), c1y = number(&ok), c2x = number(&ok), c2y = number(&ok);
            double x = number(&ok), y = number(&ok);
            if (!ok) {
                break;
            }
            path.cubicTo(c1x, c1y, c2x, c2y, x, y);
        } else {
            break;
        }
    }
    return path;
}

// A fill: "none", "#rrggbb", "#aarrggbb" or a vertical gradient ["#top", "#bottom"].
QBrush BrushOf(const QJsonValue& value, const QRectF& bounds) {
    // Stops are evenly spaced from top to bottom of the shape's bounds: three colours go at 0, 0.5
    // and 1, a single one at 0.
    if (value.isArray()) {
        QJsonArray stops = value.toArray();
        QLinearGradient g(bounds.topLeft(), bounds.bottomLeft());
        for (int k = 0; k < stops.size(); ++k) {
            g.setColorAt(stops.size() > 1 ? double(k) / (stops.size() - 1) : 0.0,
                         QColor(stops[k].toString()));
        }
        return QBrush(g);
    }
    QString text = value.toString();
    if (text.isEmpty() || text == QLatin1String("none")) {
        return Qt::NoBrush;
    }
    return QBrush(QColor(text));
}

// A shape of an icon ready to paint at any size: its outline, fill and stroke in the icon's
// 32 x 32 units.
struct Shape {
    QPainterPath path;
    QBrush brush;
    QPen pen;
};

Shape ShapeOf(const QJsonObject& shape) {
    Shape out;
    QPainterPath& path = out.path;
    if (shape.contains(QLatin1String("path"))) {
        path = ParsePath(shape.value(QLatin1String("path")).toString());
    } else if (shape.contains(QLatin1String("rect"))) {
        QJsonArray r = shape.value(QLatin1String("rect")).toArray();
        double radius = shape.value(QLatin1String("radius")).toDouble();
        path.addRoundedRect(QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble()),
                            radius, radius);
    } else if (shape.contains(QLatin1String("ellipse"))) {
        QJsonArray e = shape.value(QLatin1String("ellipse")).toArray();
        path.addEllipse(QPointF(e[0].toDouble(), e[1].toDouble()), e[2].toDouble(), e[3].toDouble());
    } else if (shape.contains(QLatin1String("text"))) {
        QJsonArray at = shape.value(QLatin1String("at")).toArray();
        QFont font(QStringLiteral("DejaVu Sans"));
        // Text is placed with its baseline at "at", size 12 by default and at least 1.
        font.setPixelSize(qMax(1, shape.value(QLatin1String("size")).toInt(12)));
        font.setBold(shape.value(QLatin1String("bold")).toBool());
        path.addText(QPointF(at[0].toDouble(), at[1].toDouble()), font,
                     shape.value(QLatin1String("text")).toString());
    }
    out.brush = BrushOf(shape.value(QLatin1String("fill")), path.boundingRect());
    QString stroke = shape.value(QLatin1String("stroke")).toString();
    if (stroke.isEmpty() || stroke == QLatin1String("none")) {
        out.pen = QPen(Qt::NoPen);
    } else {
        QPen pen{QColor(stroke)};
        pen.setWidthF(shape.value(QLatin1String("width")).toDouble(1.5));
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        if (shape.value(QLatin1String("dash")).toBool()) {
            pen.setDashPattern({2.0, 2.0});
        }
        out.pen = pen;
    }
    return out;
}

// The shapes of the icon of that name, read once for all the sizes it is painted at (a ribbon
// button's icon comes in three).
const std::vector<Shape>& ShapesOf(const QString& name, const QJsonArray& definition) {
    // The definition passed is used only on the first call for a name; later calls return the
    // cached shapes.
    static QHash<QString, std::vector<Shape>> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        std::vector<Shape> shapes;
        for (const QJsonValue& shape : definition) {
            shapes.push_back(ShapeOf(shape.toObject()));
        }
        it = cache.insert(name, std::move(shapes));
    }
    return *it;
}

}  // namespace

int KvHasAppIcon(const QString& name) {
    return Definitions().contains(name) ? 1 : 0;
}

// Cached under "name@size", e.g. "open@32". An unknown or non-array definition, or a size of 0 or
// less, gives a null pixmap that is not cached.
QPixmap KvAppIconPixmap(const QString& name, int size) {
    static QHash<QString, QPixmap> cache;
    QString key = name + '@' + QString::number(size);
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) {
        return *it;
    }
    const QJsonValue def = Definitions().value(name);
    if (!def.isArray() || size <= 0) {
        return QPixmap();
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Scales the 32-unit shapes to the pixmap: 48 pixels gives a factor of 1.5.
        p.scale(size / 32.0, size / 32.0);
        for (const Shape& shape : ShapesOf(name, def.toArray())) {
            // Translucent solid fills are filled band by band, then stroked separately; the rest
            // draw in one call.
            if (shape.brush.style() == Qt::SolidPattern && !shape.brush.isOpaque()) {
                // Qt's raster engine would hand the fill to its thread pool and wait for it.
                kv::FillPathInBands(p, image.size(), shape.path, shape.brush);
                p.strokePath(shape.path, shape.pen);
                continue;
            }
            p.setBrush(shape.brush);
            p.setPen(shape.pen);
            p.drawPath(shape.path);
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    cache.insert(key, pixmap);
    return pixmap;
}

namespace {

// An icon's pictures are painted when it is first shown, not when it is made: the ribbon makes the
// icons of every page as the program starts, and shows one page. The engine hands every request to
// the icon of the pictures at 16, 32 and 48 pixels, made on the first.
class PaintedLaterIconEngine : public QIconEngine {
public:
    explicit PaintedLaterIconEngine(const QString& name) : m_name(name) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // The logical size is the device size divided by the scale, so the icon gives its picture
        // for that scale.
        return Icon().pixmap(size / scale, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icon().availableSizes(mode, state);
    }
    // Only KvAppIcon makes these engines, and only for known names, so the icon reports itself as
    // not null before any picture is painted.
    bool isNull() override { return false; }
    // The clone starts without pictures and gathers them on first use from KvAppIconPixmap's
    // cache.
    QIconEngine* clone() const override { return new PaintedLaterIconEngine(m_name); }

private:
    // The three pictures are made together on the first request of any kind.
    const QIcon& Icon() {
        if (m_icon.isNull()) {
            for (int size : {16, 32, 48}) {
                m_icon.addPixmap(KvAppIconPixmap(m_name, size));
            }
        }
        return m_icon;
    }

    QString m_name;
    QIcon m_icon;
};

}  // namespace

// An unknown name gives a null QIcon rather than a deferred engine.
QIcon KvAppIcon(const QString& name) {
    if (!KvHasAppIcon(name)) {
        return QIcon();
    }
    return QIcon(new PaintedLaterIconEngine(name));
}
