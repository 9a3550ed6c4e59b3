/*
 * A Qt widget that shows one CadDrawing through a view transform (centre, scale and pixel size)
 * and keeps up to 32 earlier views for zoom-previous. It renders the drawing into an offscreen
 * image, then draws the rubber band, selection window, snap marker and cursor over it on each
 * paint. Mouse and key events become engine button, flag and key codes. They go first to the
 * program's event procedures, then become input for a waiting command, selection, panning, zooming
 * or a context menu. The free window calls accept any QWidget and act only when it is a CadView.
 * While a command's band callback runs, two globals hold the painter and transform so
 * CadDrawPolyline can draw through them.
 */
#include "platform/cad/CadView.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "platform/tools/VectorVersions.h"

namespace cad {

namespace {

// The rubber band being drawn: the painter and view of the window that paints it.
QPainter* g_rubberPainter = nullptr;
// Transform CadDrawPolyline uses to map model points to pixels; it matters only while
// g_rubberPainter is set.
ViewXform g_rubberXf;
// Function-local static, built on first use: CadDrawAddVertex fills it and CadDrawPolyline empties
// it.
std::vector<Vec3>& RubberVertices() {
    static std::vector<Vec3> v;
    return v;
}

// Folds held buttons and modifiers into one CAD_KEY_ bitmask; left button with Shift gives
// CAD_KEY_LBUTTON | CAD_KEY_SHIFT.
int KeyFlagsOf(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
    return (b & Qt::LeftButton ? CAD_KEY_LBUTTON : 0) | (b & Qt::RightButton ? CAD_KEY_RBUTTON : 0) |
           (b & Qt::MiddleButton ? CAD_KEY_MBUTTON : 0) | (m & Qt::ShiftModifier ? CAD_KEY_SHIFT : 0) |
           (m & Qt::ControlModifier ? CAD_KEY_CONTROL : 0) | (m & Qt::AltModifier ? CAD_KEY_ALT : 0);
}

// Maps only the button that changed; any other button gives 0, which matches no branch in
// mousePressEvent.
int ButtonOf(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return CAD_BUTTON_LEFT;
        case Qt::RightButton:
            return CAD_BUTTON_RIGHT;
        case Qt::MiddleButton:
            return CAD_BUTTON_MIDDLE;
        default:
            return 0;
    }
}

// The conventional PC key number of a Qt key (0 when it has none).
int VirtualKeyOf(const QKeyEvent* ev) {
    const int k = ev->key();
    // The keypad flag separates numpad digits and operators from the same keys on the main
    // keyboard.
    const bool keypad = ev->modifiers() & Qt::KeypadModifier;
    // Keypad digits are contiguous: Key_5 on the keypad gives CAD_VK_NUMPAD0 + 5.
    if (keypad && k >= Qt::Key_0 && k <= Qt::Key_9)
        return CAD_VK_NUMPAD0 + (k - Qt::Key_0);
    switch (k) {
        case Qt::Key_Backspace:
            return CAD_VK_BACK;
        case Qt::Key_Tab:
            return CAD_VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return CAD_VK_RETURN;
        case Qt::Key_Escape:
            return CAD_VK_ESCAPE;
        case Qt::Key_Space:
            return CAD_VK_SPACE;
        case Qt::Key_PageUp:
            return CAD_VK_PRIOR;
        case Qt::Key_PageDown:
            return CAD_VK_NEXT;
        case Qt::Key_End:
            return CAD_VK_END;
        case Qt::Key_Home:
            return CAD_VK_HOME;
        case Qt::Key_Left:
            return CAD_VK_LEFT;
        case Qt::Key_Up:
            return CAD_VK_UP;
        case Qt::Key_Right:
            return CAD_VK_RIGHT;
        case Qt::Key_Down:
            return CAD_VK_DOWN;
        case Qt::Key_Insert:
            return CAD_VK_INSERT;
        case Qt::Key_Delete:
            return CAD_VK_DELETE;
        case Qt::Key_Asterisk:
            // Off the keypad, asterisk gives its character code and plus, minus and slash get
            // fixed codes distinct from the keypad ones.
            return keypad ? int(CAD_VK_MULTIPLY) : int('*');
        case Qt::Key_Plus:
            return keypad ? int(CAD_VK_ADD) : 0xBB;
        case Qt::Key_Minus:
            return keypad ? int(CAD_VK_SUBTRACT) : 0xBD;
        case Qt::Key_Slash:
            return keypad ? int(CAD_VK_DIVIDE) : 0xBF;
        default:
            break;
    }
    // Function keys are contiguous too: F5 gives CAD_VK_F1 + 4.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        return CAD_VK_F1 + (k - Qt::Key_F1);
    // Qt codes for digits and letters equal the ASCII of '0'-'9' and 'A'-'Z', so they pass through
    // unchanged.
    if ((k >= Qt::Key_0 && k <= Qt::Key_9) || (k >= Qt::Key_A && k <= Qt::Key_Z))
        return k;
    // With 0, keyPressEvent skips the keyDown procedure.
    return 0;
}

CadView* ViewOf(QWidget* w) {
    // Null for a null widget or one that is not a CadView.
    return qobject_cast<CadView*>(w);
}

}  // namespace

// The layers-order refresh runs even when the drawing has no window.
void NotifyRepaint(CadDrawing* d) {
    if (d && d->window)
        d->window->Invalidate();
    LayersOrderChanged(d);
}

double PixelSizeOf(CadDrawing* d) {
    // Model units per pixel: at scale 4 pixels per unit this is 0.25; 0 when there is no window.
    return d && d->window ? 1.0 / d->window->Xform().scale : 0.0;
}

void DestroyWindowOf(CadDrawing* d) {
    if (!d || !d->window)
        return;
    CadView* v = d->window;
    // The drawing's link is cut first, so the destructor finds it no longer pointing at the view.
    d->window = nullptr;
    v->Detach();
    v->hide();
    // Deletion waits for the event loop, so a view whose own handler is on the stack outlives that
    // handler.
    v->deleteLater();
}

void ZoomCommand(CadDrawing* d, QWidget* window, int command) {
    // A window that is a CadView is preferred, else the drawing's own window; a view showing
    // another drawing is left alone.
    CadView* v = ViewOf(window);
    if (!v)
        v = d->window;
    if (!v || v->Drawing() != d)
        return;
    switch (command) {
        case CAD_CMD_ZOOM_EXTENTS:
            v->ZoomExtents();
            break;
        case CAD_CMD_ZOOM_IN:
            // Zooming about the window centre keeps the centre fixed while the scale doubles or
            // halves.
            v->ZoomBy(2.0, QPointF(v->width() / 2.0, v->height() / 2.0));
            break;
        case CAD_CMD_ZOOM_OUT:
            v->ZoomBy(0.5, QPointF(v->width() / 2.0, v->height() / 2.0));
            break;
        case CAD_CMD_ZOOM_PREVIOUS:
            v->ZoomPrevious();
            break;
        default:
            break;
    }
}

// Corners may come in any order; ShowRect sorts them.
void ZoomToRect(CadDrawing* d, QWidget* window, const Vec3& a, const Vec3& b) {
    CadView* v = ViewOf(window);
    if (!v)
        v = d->window;
    if (v && v->Drawing() == d)
        v->ShowRect(a.x, a.y, b.x, b.y);
}

}  // namespace cad

using namespace cad;

CadView::CadView(CadDrawing* drawing, QWidget* parent) : QWidget(parent), drawing_(drawing) {
    // Opaque because paintEvent covers every pixel; tracking sends moves without a button for the
    // cursor and snapping; the system cursor is blanked because DrawOverlay draws its own; strong
    // focus lets keys reach keyPressEvent.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::BlankCursor);
    // Width and height never go below 1, so an empty widget still has a usable transform.
    xf_.width = std::max(1, width());
    xf_.height = std::max(1, height());
}

CadView::~CadView() {
    // Cleared only if the drawing still links here, so a newer view is not unlinked.
    if (drawing_ && drawing_->window == this)
        drawing_->window = nullptr;
}

void CadView::Invalidate() {
    // Only marks the picture stale; the render happens in the next paintEvent.
    backDirty_ = true;
    update();
}

void CadView::RenderNow() {
    // Re-entry from an event procedure inside a render only marks the picture stale and returns.
    if (!drawing_ || rendering_) {
        Invalidate();
        return;
    }
    rendering_ = true;
    // A change made while the picture is drawn asks for the next one.
    backDirty_ = false;
    // The picture is drawn aside and shown only when complete: event procedures may let events
    // through (a question, a grid that loads), and a paint meanwhile shows the last picture.
    QImage next = std::move(spare_);
    // The spare image is reused when its size fits; otherwise a new RGB32 image of at least 1x1 is
    // made.
    if (next.size() != size() || next.isNull())
        next = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    {
        QPainter p(&next);
        kv::ClearUpperVectorHalves();
        RenderDrawing(drawing_, p, xf_, true, true);
        // The paint procedure draws over the finished drawing, with the current key flags, and
        // receives the window width.
        if (Events().paint && drawing_) {
            p.save();
            CadDrawing* d = drawing_;
            CallEvent(CadGetKeyFlags(), [&] { return Events().paint(d, &p, xf_.width); });
            p.restore();
        }
    }
    rendering_ = false;
    // The previously shown image becomes the spare; update() schedules a paint that copies back_.
    spare_ = std::move(back_);
    back_ = std::move(next);
    update();
}

void CadView::SetView(double cx, double cy, double scale, bool remember) {
    // Scales that are zero, negative, NaN or infinite are refused with no change, as are
    // non-finite centres.
    if (!(scale > 0) || !std::isfinite(scale) || !std::isfinite(cx) || !std::isfinite(cy))
        return;
    // Remembered views form a stack of at most 32; the 33rd push drops the oldest.
    if (remember) {
        previous_.push_back(xf_);
        if (previous_.size() > 32)
            previous_.erase(previous_.begin());
    }
    xf_.cx = cx;
    xf_.cy = cy;
    xf_.scale = scale;
    Invalidate();
}

bool CadView::ShowRect(double l, double b, double r, double t, bool remember) {
    if (l > r)
        std::swap(l, r);
    if (b > t)
        std::swap(b, t);
    double w = r - l, h = t - b;
    // A rectangle with no width and no height is refused and the view stays.
    if (!(w > 0) && !(h > 0))
        return false;
    // The smaller scale wins so the whole rectangle fits: in 800x600 showing 0..100 by 0..50, sx =
    // 8 and sy = 12, so scale 8 centred on (50,25). A zero side gets 1e300 so the other side
    // decides.
    double sx = w > 0 ? xf_.width / w : 1e300, sy = h > 0 ? xf_.height / h : 1e300;
    SetView((l + r) / 2, (b + t) / 2, std::min(sx, sy), remember);
    return true;
}

void CadView::ZoomExtents() {
    double l, b, r, t;
    if (!drawing_ || !CadGetExtents(drawing_, &l, &b, &r, &t))
        return;
    // Margins are 3% per side, so extents 0..100 show -3..103; the 1e-9 floor keeps a flat axis
    // from giving a zero margin.
    double mx = std::max((r - l) * 0.03, 1e-9), my = std::max((t - b) * 0.03, 1e-9);
    // Extents that are a single point are centred at the current scale instead of being fitted.
    if (r - l <= 0 && t - b <= 0) {
        SetView(l, b, xf_.scale);
        return;
    }
    ShowRect(l - mx, b - my, r + mx, t + my);
}

void CadView::ZoomBy(double factor, const QPointF& about) {
    double mx = xf_.MX(about.x()), my = xf_.MY(about.y());
    // A factor above 1 zooms in.
    double s = xf_.scale * factor;
    // Keep the model point under the cursor where it is.
    double cx = mx - (about.x() - xf_.width * 0.5) / s;
    double cy = my + (about.y() - xf_.height * 0.5) / s;
    SetView(cx, cy, s);
}

void CadView::ZoomPrevious() {
    if (previous_.empty())
        return;
    ViewXform v = previous_.back();
    previous_.pop_back();
    // Not remembered, so repeated calls keep walking back through the stack.
    SetView(v.cx, v.cy, v.scale, false);
}

void CadView::SizeChanged() {
    // Centre and scale stay, so a resize shows more or less of the drawing around the same centre.
    xf_.width = std::max(1, width());
    xf_.height = std::max(1, height());
    Invalidate();
}

void CadView::resizeEvent(QResizeEvent*) {
    SizeChanged();
}

void CadView::paintEvent(QPaintEvent*) {
    // With no drawing the window is plain black.
    if (!drawing_) {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        return;
    }
    if (backDirty_ || back_.size() != size()) {
        RenderNow();
        // RenderNow may run event procedures that detach the drawing.
        if (!drawing_)
            return;
    }
    QPainter p(this);
    // Until the first picture is complete the window shows the drawing's background.
    if (back_.size() != size())
        p.fillRect(rect(), Qt::black);
    if (!back_.isNull())
        p.drawImage(0, 0, back_);
    // The overlay is drawn straight onto the window each paint, so cursor moves need only
    // update(), not a render.
    DrawOverlay(p);
}

void CadView::DrawOverlay(QPainter& p) {
    CadDrawing* d = drawing_;
    const double mx = xf_.MX(cursor_.x()), my = xf_.MY(cursor_.y());
    // paintEvent checks drawing_ first, so d is never null here.
    const bool waiting = !d->waits.empty();
    // Rubber band of the waiting command.
    const WaitFrame* top = waiting ? d->waits.back() : nullptr;
    // A command's band callback takes precedence over its rubberBand procedure; either sees the
    // snapped point when there is one.
    if (top && cursorIn_ && (top->rubberBand || top->band)) {
        Vec3 at = snapKind_ ? snapPt_ : Vec3{mx, my, 0};
        p.save();
        p.setPen(QPen(QColor(255, 255, 255), 0, Qt::DashLine));
        // The previous globals are restored afterwards, so a nested overlay paint does not leave
        // them pointing at a finished painter.
        QPainter* saved = g_rubberPainter;
        ViewXform savedXf = g_rubberXf;
        g_rubberPainter = &p;
        g_rubberXf = xf_;
        // Cleared before and after, so vertices added without a CadDrawPolyline call do not leak
        // into the next band.
        RubberVertices().clear();
        if (top->band)
            top->band(at);
        else
            top->rubberBand(d, &p, at.x, at.y, at.z);
        RubberVertices().clear();
        g_rubberPainter = saved;
        g_rubberXf = savedXf;
        p.restore();
    }
    // Selection window.
    const Vec3* corner = nullptr;
    // The view's own selection corner counts only while no command waits; a waiting command's
    // corner overrides it.
    if (selCorner_ && !waiting)
        corner = &selCornerPt_;
    if (waiting && d->waits.back()->haveCorner)
        corner = &d->waits.back()->corner;
    if (corner && cursorIn_) {
        // Cursor left of the corner gives a green dashed crossing window, otherwise a blue solid
        // one.
        bool crossing = mx < corner->x;
        p.setPen(QPen(crossing ? QColor(0, 255, 0) : QColor(80, 160, 255), 0,
                      crossing ? Qt::DashLine : Qt::SolidLine));
        p.setBrush(Qt::NoBrush);
        // Normalised so a drag in any direction draws a proper rectangle.
        p.drawRect(QRectF(QPointF(xf_.X(corner->x), xf_.Y(corner->y)), QPointF(cursor_)).normalized());
    }
    if (snapKind_ && waiting && cursorIn_) {
        p.setPen(QPen(QColor(255, 255, 0), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(xf_.X(snapPt_.x) - 5, xf_.Y(snapPt_.y) - 5, 10, 10));
    }
    if (cursorIn_) {
        p.setPen(QPen(QColor(255, 255, 255), 0));
        const int x = cursor_.x(), y = cursor_.y();
        // Idle shows both pick box and crosshair; entity and select waits show only the box, input
        // and point waits only the crosshair.
        bool pickBox = !waiting || d->waits.back()->kind == WaitKind::Entity ||
                       d->waits.back()->kind == WaitKind::Select;
        bool cross =
            !waiting || d->waits.back()->kind == WaitKind::Input || d->waits.back()->kind == WaitKind::Point;
        if (cross) {
            p.drawLine(x - 20, y, x + 20, y);
            p.drawLine(x, y - 20, x, y + 20);
        }
        if (pickBox)
            p.drawRect(x - 4, y - 4, 8, 8);
        if (Events().drawCursor) {
            p.save();
            CallEvent(CadGetKeyFlags(), [&] { return Events().drawCursor(d, &p, x, y); });
            p.restore();
        }
    }
}

void CadView::mousePressEvent(QMouseEvent* ev) {
    CadDrawing* d = drawing_;
    if (!d)
        return;
    SetActiveDrawing(d);
    setFocus();
    const int button = ButtonOf(ev->button());
    const int flags = KeyFlagsOf(ev->modifiers(), ev->buttons());
    const QPoint pos = ev->position().toPoint();
    cursor_ = pos;
    const double mx = xf_.MX(pos.x()), my = xf_.MY(pos.y());
    // Answer 0: the program took the press and the engine does nothing with it.
    if (Events().preMouseDown &&
        (CallEvent(flags, [&] { return Events().preMouseDown(d, button, mx, my); }) == 0 || !drawing_))
        return;
    // The engine's key flags are set only after the pre-procedure lets the press through.
    SetKeyFlags(flags);
    if (button == CAD_BUTTON_MIDDLE) {
        panning_ = true;
        panFrom_ = pos;
    } else if (button == CAD_BUTTON_LEFT) {
        // A waiting command gets the pressed model point with the key flags.
        if (!d->waits.empty()) {
            ScriptItem item;
            item.kind = ScriptKind::Point;
            item.point = {mx, my, 0};
            item.keyFlags = flags;
            DeliverInput(d, item);
        } else if (selCorner_) {
            // A second left click closes the selection window begun on an empty spot.
            selCorner_ = false;
            SelectWindow(d, selCornerPt_, {mx, my, 0});
        } else {
            CadEntity* e = PickEntity(d, mx, my, ApertureOf(d));
            if (e) {
                CadLayer* l = LayerOf(e);
                // Entities on locked layers are ignored; CadSelectEntity gets 0 with Shift held
                // and 1 otherwise.
                if (!l || !l->locked)
                    CadSelectEntity(e, (flags & CAD_KEY_SHIFT) ? 0 : 1);
            } else {
                selCorner_ = true;
                selCornerPt_ = {mx, my, 0};
            }
        }
    } else if (button == CAD_BUTTON_RIGHT) {
        // Right button first abandons an open selection window.
        if (selCorner_) {
            selCorner_ = false;
        } else if (!d->waits.empty()) {
            // Inside an engine command the command menu offers Enter, Enter Closed, Undo and
            // Cancel; elsewhere the right button is Enter.
            if (d->waits.back()->engine && !MenuItems(CAD_MENU_COMMAND).empty()) {
                ShowMenu(CAD_MENU_COMMAND, ev->globalPosition().toPoint());
                // The menu runs its own event loop, during which the drawing may be detached.
                if (!drawing_)
                    return;
            } else {
                ScriptItem item;
                item.kind = ScriptKind::Finish;
                DeliverInput(d, item);
            }
        } else {
            ShowMenu(d->selection.empty() ? CAD_MENU_DEFAULT : CAD_MENU_SELECTION,
                     ev->globalPosition().toPoint());
            if (!drawing_)
                return;
        }
    }
    // The mouseDown procedure runs after the engine has handled the press.
    if (Events().mouseDown && drawing_)
        CallEvent(flags, [&] { return Events().mouseDown(d, button, mx, my); });
    update();
}

void CadView::ShowMenu(int which, const QPoint& at) {
    const auto& items = MenuItems(which);
    if (items.empty())
        return;
    QMenu menu(this);
    for (const auto& [text, command] : items) {
        // An item whose text is "-" becomes a separator.
        if (text == "-") {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(QString::fromStdString(text));
        a->setData(command);
    }
    QAction* chosen = menu.exec(at);
    // exec blocks until a choice; the command runs only if the drawing is still attached
    // afterwards.
    if (chosen && drawing_)
        CadExecute(drawing_, this, chosen->data().toInt());
}

void CadView::mouseReleaseEvent(QMouseEvent* ev) {
    CadDrawing* d = drawing_;
    if (!d)
        return;
    const int button = ButtonOf(ev->button());
    if (button == CAD_BUTTON_MIDDLE)
        panning_ = false;
    // mouseUp fires for every button, including ones mapped to 0.
    if (Events().mouseUp)
        CallEvent(KeyFlagsOf(ev->modifiers(), ev->buttons()), [&] { return Events().mouseUp(d, button); });
}

void CadView::mouseMoveEvent(QMouseEvent* ev) {
    CadDrawing* d = drawing_;
    if (!d)
        return;
    const QPoint pos = ev->position().toPoint();
    if (panning_) {
        QPoint delta = pos - panFrom_;
        panFrom_ = pos;
        // Pixel motion becomes model motion: dragging 10 px right at scale 2 moves the centre 5
        // units left, so the drawing follows the hand. Pan steps are not remembered.
        SetView(xf_.cx - delta.x() / xf_.scale, xf_.cy + delta.y() / xf_.scale, xf_.scale, false);
    }
    cursor_ = pos;
    cursorIn_ = true;
    const int flags = KeyFlagsOf(ev->modifiers(), ev->buttons());
    const double mx = xf_.MX(pos.x()), my = xf_.MY(pos.y());
    // Snap is reset each move and computed only while an input or point wait is on top.
    snapKind_ = 0;
    if (!d->waits.empty() &&
        (d->waits.back()->kind == WaitKind::Input || d->waits.back()->kind == WaitKind::Point)) {
        EventCall keys(flags);  // the snap event sees this move's key flags
        snapPt_ = SnapPoint(d, mx, my, ApertureOf(d), &snapKind_);
    }
    // The drawing's cursor is the snapped point when snapping found one.
    d->cursor = snapKind_ ? snapPt_ : Vec3{mx, my, 0};
    d->haveCursor = true;
    if (Events().mouseMove)
        CallEvent(flags, [&] { return Events().mouseMove(d, flags, mx, my); });
    update();
}

void CadView::wheelEvent(QWheelEvent* ev) {
    CadDrawing* d = drawing_;
    if (!d)
        return;
    const int flags = KeyFlagsOf(ev->modifiers(), ev->buttons());
    const int delta = ev->angleDelta().y();
    int consumed = 0;
    if (Events().mouseWheel) {
        consumed = CallEvent(flags, [&] { return Events().mouseWheel(d, flags, delta); });
    }
    // A non-zero answer from the procedure means it took the wheel.
    if (consumed || delta == 0 || !drawing_)
        return;
    // Each 120-unit notch zooms by 1.25: one notch up gives 1.25, one down 0.8, a 60-unit step
    // about 1.118.
    ZoomBy(std::pow(1.25, delta / 120.0), ev->position());
}

void CadView::keyPressEvent(QKeyEvent* ev) {
    CadDrawing* d = drawing_;
    if (!d)
        return;
    const int flags = KeyFlagsOf(ev->modifiers(), Qt::NoButton);
    const int vk = VirtualKeyOf(ev);
    if (Events().keyDown && vk) {
        // Here a non-zero answer consumes the key, unlike preMouseDown where 0 does.
        if (CallEvent(flags, [&] { return Events().keyDown(d, vk, flags); }) != 0 || !drawing_)
            return;
    }
    switch (ev->key()) {
        case Qt::Key_Escape:
            // Escape closes a selection window, else cancels a waiting command, else clears the
            // selection; typed text is cleared each time.
            if (selCorner_) {
                selCorner_ = false;
            } else if (!d->waits.empty()) {
                ScriptItem item;
                item.kind = ScriptKind::Cancel;
                DeliverInput(d, item);
            } else {
                CadSelectClear(d);
            }
            CommandLineTyped(d, std::string(), TypedEdit::Clear);
            update();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // Enter submits the typed text even when it is empty.
            std::string t = CommandLineTyped(d, std::string(), TypedEdit::Take);
            SubmitTyped(d, t);
            return;
        }
        case Qt::Key_Backspace:
            CommandLineTyped(d, std::string(), TypedEdit::Backspace);
            return;
        case Qt::Key_F3:
            // With accelerators off, F3, Delete and Ctrl+A fall through to typing.
            if (AcceleratorsOn()) {
                d->snapOn = !d->snapOn;
                return;
            }
            break;
        case Qt::Key_Delete:
            if (AcceleratorsOn() && !d->selection.empty()) {
                CadExecute(d, this, CAD_CMD_ERASE);
                return;
            }
            break;
        case Qt::Key_A:
            if (AcceleratorsOn() && (ev->modifiers() & Qt::ControlModifier)) {
                CadSelectAll(d);
                return;
            }
            break;
        default:
            break;
    }
    QString text = ev->text();
    // Printable text is appended unless Control is held.
    if (!text.isEmpty() && text[0].isPrint() && !(ev->modifiers() & Qt::ControlModifier))
        CommandLineTyped(d, text.toStdString(), TypedEdit::Append);
}

void CadView::leaveEvent(QEvent*) {
    // Hides every overlay part until the next move.
    cursorIn_ = false;
    update();
}

void CadView::focusInEvent(QFocusEvent*) {
    // Focus alone makes this view's drawing the active one.
    if (drawing_)
        SetActiveDrawing(drawing_);
}

// ---------------------------------------------------------------------------------------------
// Window calls

QWidget* CadWndCreate(CadDrawing* d, QWidget* parent, int x, int y, int width, int height) {
    // A drawing awaiting deletion gets no window; any earlier window is destroyed so a drawing has
    // one view.
    if (!d || d->deletePending)
        return nullptr;
    DestroyWindowOf(d);
    auto* v = new CadView(d, parent);
    v->setGeometry(x, y, std::max(1, width), std::max(1, height));
    // Sets the transform size now rather than waiting for a resize event.
    v->SizeChanged();
    d->window = v;
    v->show();
    SetActiveDrawing(d);
    return v;
}

void CadWndDestroy(QWidget* window) {
    CadView* v = ViewOf(window);
    if (!v)
        return;
    // A linked view goes through DestroyWindowOf; an unlinked one is only deleted later.
    if (v->Drawing())
        DestroyWindowOf(v->Drawing());
    else
        v->deleteLater();
}

int CadWndResize(QWidget* window, int x, int y, int width, int height) {
    CadView* v = ViewOf(window);
    if (!v)
        return 0;
    v->setGeometry(x, y, std::max(1, width), std::max(1, height));
    v->SizeChanged();
    return 1;
}

QWidget* CadGetWindow(CadDrawing* d) {
    return d ? d->window.data() : nullptr;
}

CadDrawing* CadWndGetDrawing(QWidget* window) {
    CadView* v = ViewOf(window);
    return v ? v->Drawing() : nullptr;
}

void CadWinSetFocus(QWidget* window) {
    if (window)
        window->setFocus();
}

void CadWndRedraw(QWidget* window) {
    // Deferred until the next paint, whereas CadWinPaint renders at once unless a render is
    // running.
    if (CadView* v = ViewOf(window))
        v->Invalidate();
}

void CadWinPaint(QWidget* window) {
    if (CadView* v = ViewOf(window))
        v->RenderNow();
}

int CadViewRect(QWidget* window, double left, double bottom, double right, double top) {
    CadView* v = ViewOf(window);
    return v && v->ShowRect(left, bottom, right, top) ? 1 : 0;
}

int CadGetViewRect(QWidget* window, double* left, double* bottom, double* right, double* top) {
    CadView* v = ViewOf(window);
    if (!v)
        return 0;
    const ViewXform& xf = v->Xform();
    // Left is pixel 0 and right pixel width; bottom is pixel height because screen y grows
    // downward. Null outputs are skipped.
    if (left)
        *left = xf.MX(0);
    if (right)
        *right = xf.MX(xf.width);
    if (bottom)
        *bottom = xf.MY(xf.height);
    if (top)
        *top = xf.MY(0);
    return 1;
}

int CadCoordWinToModel(QWidget* window, int x, int y, double* mx, double* my) {
    CadView* v = ViewOf(window);
    if (!v)
        return 0;
    if (mx)
        *mx = v->Xform().MX(x);
    if (my)
        *my = v->Xform().MY(y);
    return 1;
}

int CadCoordModelToWin(QWidget* window, double mx, double my, int* x, int* y) {
    CadView* v = ViewOf(window);
    if (!v)
        return 0;
    // Rounded to the nearest pixel.
    if (x)
        *x = int(std::lround(v->Xform().X(mx)));
    if (y)
        *y = int(std::lround(v->Xform().Y(my)));
    return 1;
}

double CadDistWinToModel(QWidget* window, double pixels) {
    CadView* v = ViewOf(window);
    return v ? pixels / v->Xform().scale : 0.0;
}

// ---------------------------------------------------------------------------------------------
// Rubber band drawing

void CadDrawAddVertex(double x, double y, double z) {
    // Vertices collect even when no band is being drawn.
    RubberVertices().push_back({x, y, z});
}

void CadDrawPolyline(int closed) {
    std::vector<Vec3> v;
    // The swap empties the collection whether or not anything is drawn; fewer than two vertices or
    // no active painter draws nothing, and z is ignored.
    v.swap(RubberVertices());
    if (!g_rubberPainter || v.size() < 2)
        return;
    QPolygonF poly;
    for (const Vec3& p : v)
        poly.append(QPointF(g_rubberXf.X(p.x), g_rubberXf.Y(p.y)));
    if (closed)
        g_rubberPainter->drawPolygon(poly);
    else
        g_rubberPainter->drawPolyline(poly);
}
