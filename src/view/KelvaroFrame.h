// A project window: a tab of the main window's project area holding the project's view. Closing
// it is refused while a command or a worker runs; otherwise a project with an edited drawing or
// DEM is marked modified, the operator is asked whether to save it, and the project closes.
// Activated, it makes its project the one the program's shared windows serve, and it keeps the
// project's status-bar text for the main window to show while the project is the active one.
#pragma once

#include <QMdiSubWindow>
#include <QString>

class CKelvaroDoc;
class CKelvaroView;
class QMdiArea;

class CKelvaroFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    // The window with a new view of the document; not yet shown.
    explicit CKelvaroFrame(CKelvaroDoc* document, QWidget* parent = nullptr);

    CKelvaroView* GetView() const { return m_pView; }
    // The first open project whose first view lives in this window; null when none.
    CKelvaroDoc* FindDocument() const;

    // Makes the project the active one: it receives the ribbon's commands, the engine's command
    // line and "Layers Order" window serve its drawing, and the map tool windows of the other
    // projects close. Runs whenever the window is about to be activated.
    void BecomeActiveProject();

    // The project's last status-bar text; null while it has none.
    const QString& StatusText() const { return m_statusText; }
    void KeepStatusText(const QString& text) { m_statusText = text; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void UpdateTitle();

    CKelvaroView* m_pView;
    QString m_statusText;
};

// Opens a project window for the document in the project area, makes it the active window and
// runs the view's initial update. The window is the first command target while it is active.
CKelvaroFrame* CreateProjectWindow(CKelvaroDoc* document, QMdiArea* area);
