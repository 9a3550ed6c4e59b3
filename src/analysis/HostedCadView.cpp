/*
 * Lets CAD drawings hosted in dialog widgets take their own image, mouse-move and cursor events. A
 * HostedCadView owns a read-only drawing and the window that shows it inside a host widget, and
 * resizes that window with the host. A HostedViewEvents scope adds its views to a shared list and
 * installs the three routing callbacks. Each callback serves the listed view whose drawing raised
 * the event and passes any other drawing to OnCadDrawImage, OnCadMouseMove or OnCadDrawCursor.
 * RegisterDocumentEventProcs runs when the last live scope ends.
 */
#include "analysis/HostedCadView.h"

#include <QApplication>
#include <QEvent>

#include <algorithm>

#include "raster/DEM.h"
#include "view/CadEventProcs.h"
#include "view/RasterRendering.h"

namespace {

// The views whose events are routed to them now, and how many scopes route them.
std::vector<HostedCadView*>& RoutedViews() {
    // The list holds one entry per scope that added a view, so a view in two scopes stays routed
    // until both scopes end.
    static std::vector<HostedCadView*> views;
    return views;
}
// Counts live HostedViewEvents scopes.
int g_scopes = 0;

HostedCadView* RoutedView(CadDrawing* drawing) {
    for (HostedCadView* view : RoutedViews()) {
        if (view->Drawing() == drawing) {
            return view;
        }
    }
    return nullptr;
}

int RoutedDrawImage(CadDrawing* drawing, QPainter* dc, const CadWinRect* update, int imageId, int placeLeft,
                    int placeBottom, int placeWidth, int placeHeight) {
    if (HostedCadView* view = RoutedView(drawing)) {
        // A routed view without drawImage draws nothing and returns 0.
        return view->drawImage
                   ? view->drawImage(dc, update, imageId, placeLeft, placeBottom, placeWidth, placeHeight)
                   : 0;
    }
    return OnCadDrawImage(drawing, dc, update, imageId, placeLeft, placeBottom, placeWidth, placeHeight);
}

int RoutedMouseMove(CadDrawing* drawing, int keyFlags, double x, double y) {
    HostedCadView* view = RoutedView(drawing);
    if (!view) {
        return OnCadMouseMove(drawing, keyFlags, x, y);
    }
    QWidget* window = view->Window();
    // Moving over a hosted view gives its window the focus.
    if (window && QApplication::focusWidget() != window) {
        CadWinSetFocus(window);
    }
    if (view->mouseMove) {
        view->mouseMove(keyFlags, x, y);
    }
    // Returns 0 whether or not the view handles the move.
    return 0;
}

int RoutedDrawCursor(CadDrawing* drawing, QPainter* dc, int x, int y) {
    if (HostedCadView* view = RoutedView(drawing)) {
        if (view->drawCursor) {
            view->drawCursor(dc, x, y);
        }
        return 0;
    }
    return OnCadDrawCursor(drawing, dc, x, y);
}

}  // namespace

// Each view creates its own drawing, and its destructor deletes it.
HostedCadView::HostedCadView() : m_drawing(CadCreate()) {
    CadPutReadOnly(m_drawing, 1);
    CadPutLwDisplay(m_drawing, 1);
}

HostedCadView::~HostedCadView() {
    // The window and filter go before the drawing is deleted, and every entry of this view leaves
    // the list, so a callback cannot find a freed view.
    Destroy();
    auto& views = RoutedViews();
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
    CadDelete(m_drawing);
}

QWidget* HostedCadView::Create(QWidget* host) {
    // Releases any earlier window and filter, so Create can be called again for a new host.
    Destroy();
    if (!host) {
        return nullptr;
    }
    m_host = host;
    const QRect client = host->contentsRect();
    m_window = CadWndCreate(m_drawing, host, client.x(), client.y(), client.width(), client.height());
    // The filter sends host resizes to eventFilter, which keeps the window fitted to the host.
    host->installEventFilter(this);
    return m_window;
}

void HostedCadView::Destroy() {
    if (m_host) {
        m_host->removeEventFilter(this);
    }
    if (m_window) {
        CadWndDestroy(m_window);
    }
    m_window = nullptr;
    m_host = nullptr;
}

void HostedCadView::FitToHost() {
    if (m_window && m_host) {
        const QRect client = m_host->contentsRect();
        CadWndResize(m_window, client.x(), client.y(), client.width(), client.height());
    }
}

bool HostedCadView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && event->type() == QEvent::Resize) {
        FitToHost();
    }
    // The event is not consumed, so the host still handles its own resize.
    return QObject::eventFilter(watched, event);
}

HostedViewEvents::HostedViewEvents(std::vector<HostedCadView*> views) : m_views(std::move(views)) {
    auto& routed = RoutedViews();
    // Each scope installs the callbacks again; nested scopes install the same ones.
    routed.insert(routed.end(), m_views.begin(), m_views.end());
    ++g_scopes;
    CadOnEventDrawImage(RoutedDrawImage);
    CadOnEventMouseMove(RoutedMouseMove);
    CadOnEventDrawCursor(RoutedDrawCursor);
}

HostedViewEvents::~HostedViewEvents() {
    auto& routed = RoutedViews();
    // Removes one entry per view this scope added, which leaves the entries of enclosing scopes.
    for (HostedCadView* view : m_views) {
        const auto at = std::find(routed.begin(), routed.end(), view);
        if (at != routed.end()) {
            routed.erase(at);
        }
    }
    if (--g_scopes == 0) {
        // Only the outermost scope calls this on its way out.
        RegisterDocumentEventProcs();
    }
}

void PrintToCommandLine(CadDrawing* project, const QString& line) {
    const QByteArray text = line.toUtf8();
    CadCmdPrint(project, text.constData());
    // A listed view that shares the project's drawing is skipped, so that drawing does not print
    // the line twice.
    for (HostedCadView* view : RoutedViews()) {
        if (view->Drawing() != project) {
            CadCmdPrint(view->Drawing(), text.constData());
        }
    }
}

int DrawDemImage(CadDrawing* drawing, CadEntity* place, CDEM& dem, RasterDisplayCache& cache, QPainter* dc,
                 const CadWinRect* update, int placeLeft, int placeBottom, int placeWidth, int placeHeight) {
    // Returns 0 with nothing drawn while the DEM is busy or when it has neither a dataset nor an
    // in-memory grid.
    if (!dc || dem.m_busy || (!dem.m_pDataset && dem.m_grid.empty())) {
        return 0;
    }
    RasterDrawTarget target;
    if (!LayoutPlace(update, placeLeft, placeBottom, placeWidth, placeHeight, dem.Width(), dem.Height(),
                     target)) {
        return 0;
    }
    target.dc = dc;
    target.opacity = 1.0;
    // The dataset is used when present, and the grid only without one; both are shaded between the
    // DEM's minimum and maximum elevation.
    const int drawn = DrawCached(cache, target, [&](cv::Mat& values, cv::Mat& picture) {
        if (dem.m_pDataset) {
            return DrawRasterBand(dem.m_pDataset, target, dem.m_minElevation, dem.m_maxElevation, values,
                                  picture);
        }
        return DrawFloatImageRegion(dem.m_grid, dem.m_encoding.type, target, dem.m_minElevation,
                                    dem.m_maxElevation, values, picture);
    });
    // This runs even when DrawCached drew nothing, using the target that LayoutPlace laid out.
    SetDisplayGeoTransform(drawing, place, target, placeLeft, placeBottom, placeWidth, cache);
    return drawn;
}
