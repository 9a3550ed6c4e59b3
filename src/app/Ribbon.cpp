/*
 * Builds the ribbon from a JSON definition and keeps it in step with the program's commands.
 * CRibbonBar reads the definition into categories (pages of a stacked widget), each category holds
 * panels, and each panel holds buttons and sliders laid out in columns. Every element's
 * CommandInvoked is forwarded to the bar's own signal, and UpdateCommandStates later walks the
 * same tree, asking a caller-supplied query for the enabled and checked state of each id. When a
 * category grows too narrow, panels fold into a drop-down button, and SetLook pushes one set of
 * colours down through bar, categories and panels.
 */
#include "app/Ribbon.h"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/AppIcons.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/MainWindowService.h"

namespace {

// Height of the strip above the pages that holds the application button, the category tabs and the
// tab-row buttons; the bar's layout leaves it as a top margin and paints it by hand.
constexpr int kTabRowHeight = 25;
constexpr int kSmallHeight = 22;
constexpr int kSmallRows = 3;
constexpr int kCaptionHeight = 16;
// Three small rows, the caption band and 14 pixels of margin: 3 * 22 + 16 + 14 = 96 pixels for
// each page.
constexpr int kPageHeight = kSmallRows * kSmallHeight + kCaptionHeight + 14;
constexpr int kLargeIcon = 32;
constexpr int kSmallIcon = 16;

// A large button's caption goes on two lines when one would be much wider than the icon.
QString WrapLargeCaption(const QString& text, const QFontMetrics& fm) {
    // Text no wider than 56 pixels, or a single word, stays on one line.
    if (fm.horizontalAdvance(text) <= 56 || !text.contains(' ')) {
        return text;
    }
    // Tries every space and keeps the one where the wider of the two lines is narrowest; with
    // "Add"=20, "Layer Group"=60, "Add Layer"=50 and "Group"=30 pixels, the second space wins (50
    // against 60).
    int best = -1;
    int bestWidth = 1 << 30;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != ' ') {
            continue;
        }
        int w = qMax(fm.horizontalAdvance(text.left(i)), fm.horizontalAdvance(text.mid(i + 1)));
        if (w < bestWidth) {
            bestWidth = w;
            best = i;
        }
    }
    return best < 0 ? text : text.left(best) + '\n' + text.mid(best + 1);
}

// The id is read through a variant, so a numeric id is turned into text before the name lookup; 0
// means the name is unknown, and every caller then stops loading. The message is written only when
// an error pointer is given.
int IdOf(const QJsonObject& o, QString* error) {
    QString name = o.value(QLatin1String("id")).toVariant().toString();
    int id = kv::CommandIdFromName(name);
    if (id == 0 && error) {
        *error = QStringLiteral("unknown command id \"%1\"").arg(name);
    }
    return id;
}

// Set on the whole bar, so it reaches every QToolButton inside it: %1 is the hover and pressed
// border, %2 and %3 the hover gradient, %4 the pressed or checked background.
QString ButtonStyleSheet(const CVisualLook& l) {
    return QStringLiteral(
               "QToolButton { background: transparent; border: 1px solid transparent; border-radius: 3px;"
               " padding: 1px 2px; color: #1f1f1f; }"
               "QToolButton:hover { border-color: %1; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
               " stop:0 %2, stop:1 %3); }"
               "QToolButton:pressed, QToolButton:checked { border-color: %1; background: %4; }"
               "QToolButton:disabled { color: #8a8a8a; }"
               "QToolButton::menu-indicator { subcontrol-origin: padding; subcontrol-position: bottom right; "
               "}")
        .arg(l.hoverBorder.name(), l.hoverTop.name(), l.hoverBottom.name(), l.pressed.name());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CRibbonButton::CRibbonButton(int id, const QString& text, const QString& iconName, bool large,
                             QWidget* parent)
    : QToolButton(parent), CRibbonBaseElement(id), m_text(text), m_large(large) {
    // Captions may carry '&' markers; the tooltip and the text shown drop them.
    QString shown = text;
    shown.remove('&');
    setIcon(KvAppIcon(iconName));
    setToolTip(shown);
    // Checkable so the update handler's checked state can be shown on any button.
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    // Large buttons stack a wrapped caption under a 32-pixel icon and stretch to the panel's
    // height; small ones are one 22-pixel row, text only when the icon is empty.
    if (large) {
        setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        setIconSize(QSize(kLargeIcon, kLargeIcon));
        setText(WrapLargeCaption(shown, fontMetrics()));
        setMinimumWidth(44);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setToolButtonStyle(icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
        setIconSize(QSize(kSmallIcon, kSmallIcon));
        setText(shown);
        setFixedHeight(kSmallHeight);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The check mark is the update handler's business: a click sends the command and the next
    // update shows the state the handler gives.
    connect(this, &QToolButton::clicked, this, [this] {
        // A checkable button has already toggled itself by the time clicked fires; toggling back
        // keeps the last state set by SetCommandState until the next update asks the handler.
        setChecked(!isChecked());
        emit CommandInvoked(GetID());
    });
}

// The button's own id comes first, then each menu item's id in menu order; UpdateCommandStates
// queries each one of them.
QList<int> CRibbonButton::GetIds() const {
    QList<int> ids{GetID()};
    if (m_menu) {
        for (QAction* a : m_menu->actions()) {
            if (!a->isSeparator()) {
                ids << a->data().toInt();
            }
        }
    }
    return ids;
}

// The button's own id drives the button; any other id is looked up among its menu items.
void CRibbonButton::SetCommandState(int id, bool enabled, bool checked) {
    if (id == GetID()) {
        setEnabled(enabled);
        setChecked(checked);
        return;
    }
    if (QAction* a = FindSubItem(id)) {
        a->setEnabled(enabled);
        // A menu item becomes checkable only once it has been checked, and stays checkable so it
        // can be shown unchecked again; an item never checked shows no check box.
        a->setCheckable(checked || a->isChecked());
        a->setChecked(checked);
    }
}

// The first sub-item creates the menu and sets the button to open it at once on press.
void CRibbonButton::AddSubItem(int id, const QString& text, const QString& iconName) {
    if (!m_menu) {
        m_menu = new QMenu(this);
        setMenu(m_menu);
        setPopupMode(QToolButton::InstantPopup);
    }
    QAction* a = m_menu->addAction(KvAppIcon(iconName), text);
    a->setData(id);
    // Each menu item emits its own id through the button's signal, so the bar forwards it like any
    // other command.
    connect(a, &QAction::triggered, this, [this, id] { emit CommandInvoked(id); });
}

// First non-separator action whose stored id matches; null when the button has no menu.
QAction* CRibbonButton::FindSubItem(int id) const {
    if (!m_menu) {
        return nullptr;
    }
    for (QAction* a : m_menu->actions()) {
        if (!a->isSeparator() && a->data().toInt() == id) {
            return a;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

CRibbonSlider::CRibbonSlider(int id, int minimum, int maximum, int pos, int width, bool zoomButtons,
                             QWidget* parent)
    : QWidget(parent), CRibbonBaseElement(id), m_slider(new QSlider(Qt::Horizontal, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(1);
    m_slider->setRange(minimum, maximum);
    m_slider->setValue(pos);
    m_slider->setFixedWidth(width);
    m_slider->setPageStep(10);
    m_slider->setFocusPolicy(Qt::NoFocus);
    // Each zoom button moves the slider by a signed step; QSlider keeps the result within its
    // range.
    auto zoom = [this](const QString& text, int step) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setAutoRaise(true);
        b->setFixedSize(16, 16);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this,
                [this, step] { m_slider->setValue(m_slider->value() + step); });
        return b;
    };
    if (zoomButtons) {
        // The minus button steps back by one page step (10) and the plus button forward by the
        // same amount.
        layout->addWidget(zoom(QStringLiteral("\u2212"), -m_slider->pageStep()));
    }
    layout->addWidget(m_slider);
    if (zoomButtons) {
        layout->addWidget(zoom(QStringLiteral("+"), m_slider->pageStep()));
    }
    setFixedHeight(kSmallHeight);
    // The tooltip shows the position followed by a percent sign, for example "40 %".
    setToolTip(QStringLiteral("%1 %").arg(pos));
    connect(m_slider, &QSlider::valueChanged, this, &CRibbonSlider::OnValueChanged);
}

// A slider has only its own id, so the id and the checked state are ignored.
void CRibbonSlider::SetCommandState(int, bool enabled, bool) {
    setEnabled(enabled);
}

int CRibbonSlider::GetPos() const {
    return m_slider->value();
}

// The flag makes OnValueChanged update only the tooltip, so a position set by code is not reported
// back as a user command.
void CRibbonSlider::SetPos(int pos) {
    m_settingPos = true;
    m_slider->setValue(pos);
    m_settingPos = false;
}

int CRibbonSlider::GetRangeMin() const {
    return m_slider->minimum();
}

int CRibbonSlider::GetRangeMax() const {
    return m_slider->maximum();
}

// Called for dragging, for the zoom buttons and for SetPos; only the first two emit PosChanged and
// CommandInvoked.
void CRibbonSlider::OnValueChanged(int value) {
    setToolTip(QStringLiteral("%1 %").arg(value));
    if (m_settingPos) {
        return;
    }
    emit PosChanged(value);
    emit CommandInvoked(GetID());
}

// ---------------------------------------------------------------------------------------------

CRibbonPanel::CRibbonPanel(const QString& name, QWidget* parent) : QWidget(parent), m_name(name) {
    // From top to bottom: the content area with the element columns, the collapsed button (hidden
    // while expanded) and the caption label.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(3, 3, 3, 0);
    outer->setSpacing(0);
    m_content = new QWidget(this);
    m_columns = new QHBoxLayout(m_content);
    m_columns->setContentsMargins(0, 0, 0, 0);
    m_columns->setSpacing(1);
    outer->addWidget(m_content, 1);
    m_collapsedButton = new QToolButton(this);
    m_collapsedButton->setText(WrapLargeCaption(name, m_collapsedButton->fontMetrics()));
    m_collapsedButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_collapsedButton->setIconSize(QSize(kLargeIcon, kLargeIcon));
    m_collapsedButton->setArrowType(Qt::NoArrow);
    m_collapsedButton->setFocusPolicy(Qt::NoFocus);
    m_collapsedButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_collapsedButton->hide();
    connect(m_collapsedButton, &QToolButton::clicked, this, &CRibbonPanel::ShowPopup);
    outer->addWidget(m_collapsedButton, 1);
    m_caption = new QLabel(name, this);
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setFixedHeight(kCaptionHeight);
    outer->addWidget(m_caption);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    // A separate popup window, owned by the panel, that takes the content area while the panel is
    // collapsed.
    m_popup = new QWidget(this, Qt::Popup);
    m_popup->setAutoFillBackground(true);
    auto* popupLayout = new QVBoxLayout(m_popup);
    popupLayout->setContentsMargins(4, 4, 4, 4);
}

CRibbonPanel::~CRibbonPanel() {
    // The element widgets are children of the panel and go with it.
    m_elements.clear();
}

// Null for any index out of range.
CRibbonBaseElement* CRibbonPanel::GetElement(int index) const {
    return index >= 0 && index < m_elements.size() ? m_elements[index] : nullptr;
}

void CRibbonPanel::Add(CRibbonBaseElement* element) {
    // Elements live inside the content area, so they follow it between the panel and its popup.
    element->GetWidget()->setParent(m_content);
    m_elements << element;
    if (auto* button = dynamic_cast<CRibbonButton*>(element)) {
        // A command chosen from the drop-down of a collapsed panel closes it.
        connect(button, &CRibbonButton::CommandInvoked, m_popup, &QWidget::hide);
        // A panel without an icon of its own shows that of its first button that has one;
        // SetCollapsedIcon runs before elements are added, so an icon from the definition wins.
        if (m_collapsedButton->icon().isNull()) {
            m_collapsedButton->setIcon(button->icon());
        }
    }
    Relayout();
}

// Collapsing moves the content area into the popup's layout and shows the button; expanding takes
// it back.
void CRibbonPanel::SetCollapsed(bool collapsed) {
    if (collapsed == m_collapsed) {
        return;
    }
    m_collapsed = collapsed;
    auto* outer = static_cast<QVBoxLayout*>(layout());
    if (collapsed) {
        outer->removeWidget(m_content);
        m_popup->layout()->addWidget(m_content);
        m_collapsedButton->show();
    } else {
        m_popup->hide();
        m_popup->layout()->removeWidget(m_content);
        // removeWidget does not reparent, so the content area is pulled back out of the popup
        // window by hand, inserted at index 0 to stay above the button and caption, and shown
        // again because reparenting hides it.
        m_content->setParent(this);
        outer->insertWidget(0, m_content, 1);
        m_content->show();
        m_collapsedButton->hide();
    }
    updateGeometry();
}

void CRibbonPanel::SetCollapsedIcon(const QString& iconName) {
    if (!iconName.isEmpty()) {
        m_collapsedButton->setIcon(KvAppIcon(iconName));
    }
}

// The wider of the columns and the caption (text plus 12), plus 6 for the panel's side margins;
// columns of 120 and a caption of 80 give 126.
int CRibbonPanel::ExpandedWidth() const {
    int captionWidth = m_caption->fontMetrics().horizontalAdvance(m_name) + 12;
    return qMax(m_content->sizeHint().width(), captionWidth) + 6;
}

// The collapsed button is at least 48 pixels wide, plus the same 6 pixels of margin.
int CRibbonPanel::CollapsedWidth() const {
    return qMax(m_collapsedButton->sizeHint().width(), 48) + 6;
}

void CRibbonPanel::ShowPopup() {
    // The popup copies the panel's palette so its colours match, and opens under the panel's
    // bottom-left corner.
    m_popup->setPalette(palette());
    m_popup->adjustSize();
    m_popup->move(mapToGlobal(QPoint(0, height())));
    m_popup->show();
}

void CRibbonPanel::Remove(int index) {
    // Out-of-range indexes are ignored; otherwise the element's widget is deleted and the rest are
    // laid out again.
    if (index < 0 || index >= m_elements.size()) {
        return;
    }
    CRibbonBaseElement* element = m_elements.takeAt(index);
    delete element->GetWidget();
    Relayout();
}

// Rebuilds every column from scratch: old column layouts and their items are deleted, the widgets
// themselves stay. A large element takes a column of its own and closes the current small column;
// small ones fill columns of three. Small, small, large, then four small give [s s] [L] [s s s]
// [s].
void CRibbonPanel::Relayout() {
    while (QLayoutItem* item = m_columns->takeAt(0)) {
        if (QLayout* column = item->layout()) {
            while (QLayoutItem* inner = column->takeAt(0)) {
                delete inner;
            }
        }
        delete item;
    }
    QVBoxLayout* smallColumn = nullptr;
    int rows = 0;
    for (CRibbonBaseElement* e : m_elements) {
        QWidget* w = e->GetWidget();
        if (e->IsLarge()) {
            auto* column = new QVBoxLayout();
            column->setSpacing(0);
            column->addWidget(w);
            m_columns->addLayout(column);
            smallColumn = nullptr;
            continue;
        }
        if (!smallColumn || rows == kSmallRows) {
            smallColumn = new QVBoxLayout();
            smallColumn->setSpacing(0);
            m_columns->addLayout(smallColumn);
            rows = 0;
        }
        smallColumn->addWidget(w, 0, Qt::AlignLeft);
        ++rows;
    }
    // Small columns keep their buttons at the top.
    for (int i = 0; i < m_columns->count(); ++i) {
        if (auto* column = qobject_cast<QVBoxLayout*>(m_columns->itemAt(i)->layout());
            column && column->count() > 0) {
            auto* first = column->itemAt(0)->widget();
            // Whether a column is large is found from its first widget; only small columns get the
            // trailing stretch, so a large button keeps the panel's full height.
            bool large = false;
            for (CRibbonBaseElement* e : m_elements) {
                if (e->GetWidget() == first) {
                    large = e->IsLarge();
                }
            }
            if (!large) {
                column->addStretch(1);
            }
        }
    }
    updateGeometry();
}

void CRibbonPanel::SetLook(const CVisualLook& look) {
    // The look is kept for painting; only the caption's text colour goes into a palette.
    m_look = look;
    QPalette p = m_caption->palette();
    p.setColor(QPalette::WindowText, look.panelCaptionText);
    m_caption->setPalette(p);
    update();
}

void CRibbonPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_look.flat) {
        // Windows 7: no frames, a thin separator at the right.
        p.setPen(m_look.panelBorder);
        p.drawLine(QPointF(r.right(), r.top() + 4), QPointF(r.right(), r.bottom() - 4));
        return;
    }
    // A rounded frame filled top to bottom from the page top, lightened by 3%, to the page bottom.
    QPainterPath frame;
    frame.addRoundedRect(r, 3, 3);
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0, m_look.pageTop.lighter(103));
    body.setColorAt(1, m_look.pageBottom);
    p.fillPath(frame, body);
    // The caption band along the bottom.
    QRectF band(r.left(), r.bottom() - kCaptionHeight, r.width(), kCaptionHeight);
    QPainterPath bandPath;
    bandPath.addRoundedRect(band, 3, 3);
    p.save();
    // Clipping to the frame makes the caption band's bottom corners follow the frame's rounding.
    p.setClipPath(frame);
    p.fillRect(band, m_look.panelCaption);
    p.restore();
    p.setPen(QPen(m_look.panelBorder, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(frame);
    // The inner highlight: white at 140 of 255 over the body and the caption band, drawn with the
    // colours that gives. A translucent stroke would have Qt's raster engine hand its spans to a
    // thread of its pool while this one waits, on every repaint of every panel.
    const auto highlight = [](const QColor& under) {
        // Each channel moves 140/255 of the way to white, rounded: 100 becomes 100 + (155 * 140 +
        // 127) / 255 = 100 + 85 = 185.
        const auto blend = [](int c) { return c + ((255 - c) * 140 + 127) / 255; };
        return QColor(blend(under.red()), blend(under.green()), blend(under.blue()));
    };
    const QColor top = m_look.pageTop.lighter(103), bottom = m_look.pageBottom;
    // Where the caption band starts, as a fraction of the height; a 96-pixel panel gives (79.5 -
    // 0.5) / 95, about 0.83.
    const double at = std::clamp((band.top() - r.top()) / r.height(), 0.0, 1.0);
    // The body gradient's colour at that point, so the highlight above the band matches the body
    // under it.
    const auto mix = [&](int a, int b) { return int(std::lround(a + (b - a) * at)); };
    QLinearGradient light(r.topLeft(), r.bottomLeft());
    light.setColorAt(0, highlight(top));
    light.setColorAt(at, highlight(QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
                                          mix(top.blue(), bottom.blue()))));
    // A second stop a millionth later makes a hard step to the caption colour; the min keeps the
    // stop within the 0 to 1 that gradients allow.
    light.setColorAt(std::min(1.0, at + 1e-6), highlight(m_look.panelCaption));
    light.setColorAt(1, highlight(m_look.panelCaption));
    p.setPen(QPen(QBrush(light), 1));
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 2, 2);
}

// ---------------------------------------------------------------------------------------------

CRibbonCategory::CRibbonCategory(const QString& name, QWidget* parent) : QWidget(parent), m_name(name) {
    // Panels go in before the trailing stretch, so they pack to the left.
    m_layout = new QHBoxLayout(this);
    // A page wider than the window is cut at the right instead of widening the window.
    m_layout->setSizeConstraint(QLayout::SetNoConstraint);
    m_layout->setContentsMargins(4, 3, 4, 3);
    m_layout->setSpacing(3);
    m_layout->addStretch(1);
}

CRibbonPanel* CRibbonCategory::GetPanel(int index) const {
    return index >= 0 && index < m_panels.size() ? m_panels[index] : nullptr;
}

CRibbonPanel* CRibbonCategory::AddPanel(const QString& name) {
    auto* panel = new CRibbonPanel(name, this);
    panel->SetLook(m_look);
    // count() - 1 is the stretch's position, so each new panel lands after the previous ones.
    m_layout->insertWidget(m_layout->count() - 1, panel);
    m_panels << panel;
    return panel;
}

void CRibbonCategory::RemovePanel(int index) {
    if (index < 0 || index >= m_panels.size()) {
        return;
    }
    // Out-of-range indexes are ignored; the panel is deleted with its elements.
    delete m_panels.takeAt(index);
}

void CRibbonCategory::SetLook(const CVisualLook& look) {
    m_look = look;
    for (CRibbonPanel* panel : m_panels) {
        panel->SetLook(look);
    }
    update();
}

// Starts from the width every panel needs expanded, spacing included. Walking panels by the room
// they save, each one collapses while the total still exceeds the available width and gives back
// its saving; every panel after that expands. With 300 available, savings 146 and 96 and a total
// of 356: the first collapses (210 left), the second stays open.
void CRibbonCategory::FitPanels() {
    const QMargins m = m_layout->contentsMargins();
    const int available = width() - m.left() - m.right();
    int needed = 0;
    for (CRibbonPanel* panel : m_panels) {
        needed += panel->ExpandedWidth() + m_layout->spacing();
    }
    // The panels that give the most room collapse first, so the fewest panels hide their buttons.
    QList<CRibbonPanel*> order = m_panels;
    // Stable, so panels saving the same room collapse in definition order.
    std::stable_sort(order.begin(), order.end(), [](CRibbonPanel* a, CRibbonPanel* b) {
        return a->ExpandedWidth() - a->CollapsedWidth() > b->ExpandedWidth() - b->CollapsedWidth();
    });
    for (CRibbonPanel* panel : order) {
        bool collapse = needed > available;
        if (collapse) {
            needed -= panel->ExpandedWidth() - panel->CollapsedWidth();
        }
        panel->SetCollapsed(collapse);
    }
}

// Panels are fitted again on every resize of the page.
void CRibbonCategory::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitPanels();
}

void CRibbonCategory::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, m_look.pageTop);
    // Flat looks paint the page a single colour.
    g.setColorAt(1, m_look.flat ? m_look.pageTop : m_look.pageBottom);
    p.fillRect(rect(), g);
}

// ---------------------------------------------------------------------------------------------

CRibbonBar::CRibbonBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    // The top margin leaves the tab row free for the application button, the tabs and the row
    // buttons, which are placed and painted by hand.
    layout->setContentsMargins(0, kTabRowHeight, 0, 0);
    layout->setSpacing(0);
    m_pages = new QStackedWidget(this);
    m_pages->setFixedHeight(kPageHeight);
    layout->addWidget(m_pages);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_appButton = new QToolButton(this);
    m_appButton->setObjectName(QStringLiteral("ribbonApplicationButton"));
    m_appButton->setPopupMode(QToolButton::InstantPopup);
    m_appButton->setFocusPolicy(Qt::NoFocus);
    m_appMenu = new QMenu(m_appButton);
    m_appButton->setMenu(m_appMenu);
    // The bar starts with the blue 2007 look until SetLook is called with another.
    SetLook(KvVisualLook(ID_VIEW_APPLOOK_OFF_2007_BLUE));
}

// Stops at the first problem and returns false, with a message when an error pointer is given;
// what was built before the problem stays in the bar.
bool CRibbonBar::LoadFromDefinition(const QByteArray& json, QString* error) {
    QJsonParseError parseError{};
    QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (doc.isNull() || !doc.isObject()) {
        if (error) {
            *error = parseError.errorString();
        }
        return false;
    }
    QJsonObject root = doc.object();

    QJsonObject app = root.value(QLatin1String("applicationButton")).toObject();
    // Without a caption the application button reads "File".
    m_appButton->setText(app.value(QLatin1String("caption")).toString(QStringLiteral("File")));
    // Reads menu items in order and stops at the first whose id is unknown.
    auto readItems = [error](const QJsonArray& array, QList<MenuItem>* out) {
        for (const QJsonValue& v : array) {
            QJsonObject o = v.toObject();
            int id = IdOf(o, error);
            if (id == 0) {
                return false;
            }
            out->append({id, o.value(QLatin1String("caption")).toString(),
                         o.value(QLatin1String("icon")).toString()});
        }
        return true;
    };
    if (!readItems(app.value(QLatin1String("items")).toArray(), &m_appItems) ||
        !readItems(app.value(QLatin1String("bottomItems")).toArray(), &m_appBottomItems)) {
        return false;
    }
    m_recentLabel = app.value(QLatin1String("recentLabel")).toString();
    // Without a width the application menu is at least 300 pixels wide.
    m_recentWidth = app.value(QLatin1String("recentWidth")).toInt(300);
    RebuildApplicationMenu();

    // Each category becomes one page; pages follow the definition's order, which is also the order
    // of the tabs.
    for (const QJsonValue& cv : root.value(QLatin1String("categories")).toArray()) {
        QJsonObject c = cv.toObject();
        auto* category = new CRibbonCategory(c.value(QLatin1String("name")).toString(), m_pages);
        category->SetLook(m_look);
        m_pages->addWidget(category);
        m_categories << category;
        for (const QJsonValue& pv : c.value(QLatin1String("panels")).toArray()) {
            QJsonObject po = pv.toObject();
            CRibbonPanel* panel = category->AddPanel(po.value(QLatin1String("name")).toString());
            panel->SetCollapsedIcon(po.value(QLatin1String("icon")).toString());
            for (const QJsonValue& ev : po.value(QLatin1String("elements")).toArray()) {
                QJsonObject e = ev.toObject();
                int id = IdOf(e, error);
                if (id == 0) {
                    return false;
                }
                // An element without a type is a button; "slider" and "button" are the only types
                // accepted.
                QString type = e.value(QLatin1String("type")).toString(QStringLiteral("button"));
                if (type == QLatin1String("slider")) {
                    // Missing slider values default to a range of 0 to 100, position 0 and 80
                    // pixels of width.
                    auto* slider = new CRibbonSlider(
                        id, e.value(QLatin1String("min")).toInt(0), e.value(QLatin1String("max")).toInt(100),
                        e.value(QLatin1String("pos")).toInt(0), e.value(QLatin1String("width")).toInt(80),
                        e.value(QLatin1String("zoomButtons")).toBool(), panel);
                    connect(slider, &CRibbonSlider::CommandInvoked, this, &CRibbonBar::CommandInvoked);
                    panel->Add(slider);
                    continue;
                }
                if (type != QLatin1String("button")) {
                    if (error) {
                        *error = QStringLiteral("unknown element type \"%1\"").arg(type);
                    }
                    return false;
                }
                // Only a size of "large" makes a large button; anything else gives a small one.
                auto* button = new CRibbonButton(
                    id, e.value(QLatin1String("caption")).toString(),
                    e.value(QLatin1String("icon")).toString(),
                    e.value(QLatin1String("size")).toString() == QLatin1String("large"), panel);
                // Sub-items become the button's drop-down menu.
                for (const QJsonValue& sv : e.value(QLatin1String("items")).toArray()) {
                    QJsonObject s = sv.toObject();
                    int subId = IdOf(s, error);
                    if (subId == 0) {
                        return false;
                    }
                    button->AddSubItem(subId, s.value(QLatin1String("caption")).toString(),
                                       s.value(QLatin1String("icon")).toString());
                }
                connect(button, &CRibbonButton::CommandInvoked, this, &CRibbonBar::CommandInvoked);
                panel->Add(button);
            }
        }
    }

    // Elements of the tab row, outside the categories (the style menu).
    for (const QJsonValue& tv : root.value(QLatin1String("tabRow")).toArray()) {
        QJsonObject t = tv.toObject();
        auto* button = new QToolButton(this);
        button->setText(t.value(QLatin1String("caption")).toString());
        button->setIcon(KvAppIcon(t.value(QLatin1String("icon")).toString()));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(kSmallIcon, kSmallIcon));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(button);
        // The group makes the items exclusive, so one look is checked at a time; the actions go
        // into m_menuActions so updates can set that check.
        auto* group = new QActionGroup(menu);
        for (const QJsonValue& sv : t.value(QLatin1String("items")).toArray()) {
            QJsonObject s = sv.toObject();
            int id = IdOf(s, error);
            if (id == 0) {
                return false;
            }
            QAction* a = menu->addAction(s.value(QLatin1String("caption")).toString());
            a->setData(id);
            a->setCheckable(true);
            group->addAction(a);
            connect(a, &QAction::triggered, this, [this, id] { emit CommandInvoked(id); });
            m_menuActions << a;
        }
        button->setMenu(menu);
        m_rowButtons << button;
    }
    // The first category is shown; then the tab row is placed, its row buttons now known.
    if (!m_categories.isEmpty()) {
        SetActiveCategory(m_categories.first());
    }
    PlaceTabRow();
    return true;
}

CRibbonCategory* CRibbonBar::GetCategory(int index) const {
    return index >= 0 && index < m_categories.size() ? m_categories[index] : nullptr;
}

// The current page cast back to a category.
CRibbonCategory* CRibbonBar::GetActiveCategory() const {
    return qobject_cast<CRibbonCategory*>(m_pages->currentWidget());
}

void CRibbonBar::SetActiveCategory(CRibbonCategory* category) {
    // Null and categories that do not belong to this bar are ignored; update repaints the tabs.
    if (category && m_categories.contains(category)) {
        m_pages->setCurrentWidget(category);
        update();
    }
}

// Looks at each element's own id only, not at its menu items; the first match in category, panel
// and element order wins.
CRibbonBaseElement* CRibbonBar::FindByID(int id) const {
    for (CRibbonCategory* c : m_categories) {
        for (int p = 0; p < c->GetPanelCount(); ++p) {
            CRibbonPanel* panel = c->GetPanel(p);
            for (int i = 0; i < panel->GetCount(); ++i) {
                if (panel->GetElement(i)->GetID() == id) {
                    return panel->GetElement(i);
                }
            }
        }
    }
    return nullptr;
}

QString CRibbonBar::GetApplicationButtonText() const {
    return m_appButton->text();
}

void CRibbonBar::SetRecentFiles(const QStringList& paths) {
    m_recentFiles = paths;
    RebuildApplicationMenu();
}

void CRibbonBar::RebuildApplicationMenu() {
    // QMenu::clear deletes the actions it owns, so they are dropped from the update list first;
    // otherwise UpdateCommandStates would reach deleted actions.
    for (QAction* a : m_appMenu->actions()) {
        m_menuActions.removeAll(a);
    }
    m_appMenu->clear();
    auto add = [this](const MenuItem& item) {
        QAction* a = m_appMenu->addAction(KvAppIcon(item.icon), item.text);
        a->setData(item.id);
        const int id = item.id;
        connect(a, &QAction::triggered, this, [this, id] { emit CommandInvoked(id); });
        m_menuActions << a;
    };
    for (const MenuItem& item : m_appItems) {
        add(item);
    }
    // An empty label means no recent-files section at all.
    if (!m_recentLabel.isEmpty()) {
        m_appMenu->addSection(m_recentLabel);
        for (int i = 0; i < m_recentFiles.size(); ++i) {
            // Numbered with a mnemonic digit from 1; the third file gets id ID_FILE_MRU_FILE1 + 2,
            // with its full path as tooltip.
            QString text = QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(m_recentFiles[i]).fileName());
            QAction* a = m_appMenu->addAction(text);
            a->setToolTip(m_recentFiles[i]);
            a->setData(ID_FILE_MRU_FILE1 + i);
            const int id = ID_FILE_MRU_FILE1 + i;
            connect(a, &QAction::triggered, this, [this, id] { emit CommandInvoked(id); });
            m_menuActions << a;
        }
    }
    m_appMenu->addSeparator();
    for (const MenuItem& item : m_appBottomItems) {
        add(item);
    }
    // The width from the definition is a minimum for the whole menu.
    m_appMenu->setMinimumWidth(m_recentWidth);
}

// Each id gets a fresh CommandUI with only the id set, and the query fills in enabled and checked.
// Every element id, sub-item ids included, comes first, then the menu actions.
void CRibbonBar::UpdateCommandStates(const std::function<void(kv::CommandUI&)>& query) {
    for (CRibbonCategory* c : m_categories) {
        for (int p = 0; p < c->GetPanelCount(); ++p) {
            CRibbonPanel* panel = c->GetPanel(p);
            for (int i = 0; i < panel->GetCount(); ++i) {
                CRibbonBaseElement* e = panel->GetElement(i);
                for (int id : e->GetIds()) {
                    kv::CommandUI ui;
                    ui.id = id;
                    query(ui);
                    e->SetCommandState(id, ui.enabled, ui.checked);
                }
            }
        }
    }
    for (QAction* a : m_menuActions) {
        kv::CommandUI ui;
        ui.id = a->data().toInt();
        query(ui);
        a->setEnabled(ui.enabled);
        // Only checkable actions take the checked state; the application menu's actions are not
        // checkable, while the tab-row ones are.
        if (a->isCheckable()) {
            a->setChecked(ui.checked);
        }
    }
}

void CRibbonBar::SetLook(const CVisualLook& look) {
    m_look = look;
    setStyleSheet(ButtonStyleSheet(look));
    // The application button has its own sheet: a gradient from the base colour lightened by 25%
    // down to the base colour, a border darkened by 30%, and no menu arrow.
    m_appButton->setStyleSheet(
        QStringLiteral("QToolButton { color: white; font-weight: bold; border: 1px solid %1;"
                       " border-top-left-radius: 3px; border-top-right-radius: 3px; padding: 2px 14px;"
                       " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %2, stop:1 %3); }"
                       "QToolButton:hover { background: %2; }"
                       "QToolButton::menu-indicator { image: none; width: 0px; }")
            .arg(look.appButton.darker(130).name(), look.appButton.lighter(125).name(),
                 look.appButton.name()));
    for (CRibbonCategory* c : m_categories) {
        c->SetLook(look);
    }
    // Tab-row buttons take the tab text colour from their palette.
    for (QToolButton* b : m_rowButtons) {
        QPalette p = b->palette();
        p.setColor(QPalette::ButtonText, look.tabText);
        b->setPalette(p);
    }
    update();
}

// Tabs start 6 pixels right of the application button, each as wide as its name plus 22, with 1
// pixel between; with the button ending at 60 and a 40-pixel name, the first tab is QRect(66, 3,
// 62, 22) and the next starts at 129. Out-of-range indexes give an empty rectangle.
QRect CRibbonBar::TabRect(int index) const {
    QFontMetrics fm = fontMetrics();
    int x = m_appButton->geometry().right() + 6;
    for (int i = 0; i < m_categories.size(); ++i) {
        int w = fm.horizontalAdvance(m_categories[i]->GetName()) + 22;
        if (i == index) {
            return QRect(x, 3, w, kTabRowHeight - 3);
        }
        x += w + 1;
    }
    return QRect();
}

// The application button sits at the left; row buttons line up from the right edge, last one
// first, 2 pixels apart and centred in the row one pixel down.
void CRibbonBar::PlaceTabRow() {
    m_appButton->adjustSize();
    m_appButton->setGeometry(2, 2, m_appButton->sizeHint().width(), kTabRowHeight - 2);
    int x = width() - 4;
    for (int i = static_cast<int>(m_rowButtons.size()) - 1; i >= 0; --i) {
        QToolButton* b = m_rowButtons[i];
        QSize s = b->sizeHint();
        x -= s.width();
        b->setGeometry(x, (kTabRowHeight - s.height()) / 2 + 1, s.width(), s.height());
        x -= 2;
    }
}

void CRibbonBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceTabRow();
}

void CRibbonBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient strip(0, 0, 0, kTabRowHeight);
    // Flat looks paint the strip a single colour.
    strip.setColorAt(0, m_look.flat ? m_look.frame : m_look.frame.lighter(108));
    strip.setColorAt(1, m_look.frame);
    p.fillRect(QRect(0, 0, width(), kTabRowHeight), strip);
    // A line under the page separates the ribbon from the windows.
    p.fillRect(QRect(0, height() - 1, width(), 1), m_look.panelBorder);

    QFont bold = font();
    for (int i = 0; i < m_categories.size(); ++i) {
        QRect r = TabRect(i);
        bool active = m_categories[i] == GetActiveCategory();
        if (active) {
            QPainterPath tab;
            // The active tab: rounded top corners of radius 3, open at the bottom, which reaches
            // one pixel down so the tab merges with the page.
            QRectF rf = QRectF(r).adjusted(0.5, 0.5, -0.5, 1);
            tab.moveTo(rf.bottomLeft());
            tab.lineTo(rf.left(), rf.top() + 3);
            tab.quadTo(rf.topLeft(), QPointF(rf.left() + 3, rf.top()));
            tab.lineTo(rf.right() - 3, rf.top());
            tab.quadTo(rf.topRight(), QPointF(rf.right(), rf.top() + 3));
            tab.lineTo(rf.bottomRight());
            p.fillPath(tab, m_look.activeTab);
            p.setPen(QPen(m_look.panelBorder, 1));
            p.drawPath(tab);
        }
        // The active tab's name takes the panel caption colour, the others the tab colour.
        p.setPen(active ? m_look.panelCaptionText : m_look.tabText);
        p.setFont(bold);
        p.drawText(r, Qt::AlignCenter, m_categories[i]->GetName());
    }
}

void CRibbonBar::mousePressEvent(QMouseEvent* event) {
    // A press on a tab makes that category active; presses anywhere else go to the base class.
    for (int i = 0; i < m_categories.size(); ++i) {
        if (TabRect(i).contains(event->position().toPoint())) {
            SetActiveCategory(m_categories[i]);
            return;
        }
    }
    QWidget::mousePressEvent(event);
}
