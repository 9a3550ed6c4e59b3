/*
 * Two dialogs drive ground filtering. The parameter dialog offers a ground type, a curvature
 * threshold and a GSD. On OK it stores the factor, threshold and GSD in m_dFactor,
 * m_dCurvatureThreshold and m_dGSD. The progress dialog starts a 100 ms single-shot timer when it
 * opens; the timer hides it, runs the parameter dialog modally, shows it again and calls
 * RunGroundFiltering with its two bars and the shared abort flag, which the Abort button sets. The
 * progress dialog ends with IDOK for a finished run or a cancelled parameter dialog, and with
 * IDCANCEL for an abort or a failure.
 */
#include "analysis/GroundFilteringDlg.h"

#include <cmath>
#include <cstdlib>

#include "analysis/GroundFiltering.h"
#include "analysis/GroundFilteringCommand.h"
#include "controls/DialogUnits.h"
#include "controls/KvIcons.h"
#include "document/KelvaroDoc.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/Interaction.h"
#include "raster/DEM.h"

namespace {

// Ground types: caption, the provisional factor in thousandths (the item's data) and the scale
// (in map units) the filter gets once the work raster has the chosen GSD.
struct GroundType {
    const char* caption;
    int permille;
    double scale;
};
const GroundType kGroundTypes[] = {
    {"Country", 1000, 2.5}, {"Suburban", 1600, 4.0}, {"Urban", 3200, 8.0}, {"Metropolitan", 6400, 16.0}};
// The threshold must lie strictly between 0 and this value.
constexpr double kHalfPi = 1.5707963267948966;

// A number as the classic text-to-double reads it: what does not parse is 0.
double Number(const QString& text) {
    // Only the first 255 characters are read; "abc" gives 0, which OnEnChangeGsd ignores and OnOK
    // refuses.
    return std::atof(text.left(255).toLocal8Bit().constData());
}

}  // namespace

CMCCGroundFilterParametersDlg::CMCCGroundFilterParametersDlg(CDEM* dem, QWidget* parent)
    : KvDialog(parent),
      m_pDEM(dem),
      m_comboGroundType(this),
      m_editFactor(this),
      m_sliderCurvature(Qt::Horizontal, this),
      m_editCurvature(this),
      m_btnOK(QStringLiteral("OK"), this),
      m_btnCancel(QStringLiteral("Cancel"), this),
      m_labelGroundType(QStringLiteral("Ground type:"), this),
      m_labelCurvature(QStringLiteral("Curvature threshold (rad):"), this),
      m_groupGSD(QStringLiteral("GSD"), this) {
    setWindowTitle(QStringLiteral("Ground Filtering"));
    setFixedSize(kv::DluSize(this, 265, 90));
    m_labelGroundType.setGeometry(kv::DluRect(this, 7, 9, 50, 8));
    m_comboGroundType.setGeometry(kv::DluRect(this, 60, 7, 80, 12));
    m_editFactor.setGeometry(kv::DluRect(this, 146, 7, 40, 12));
    m_sliderCurvature.setGeometry(kv::DluRect(this, 7, 26, 201, 14));
    m_labelCurvature.setGeometry(kv::DluRect(this, 7, 47, 100, 8));
    m_editCurvature.setGeometry(kv::DluRect(this, 110, 45, 40, 12));
    m_groupGSD.setGeometry(kv::DluRect(this, 7, 61, 100, 24));
    // Inside the group's frame, but a child of the dialog like every other control.
    m_editGSD.setParent(this);
    m_editGSD.setGeometry(kv::DluRect(this, 13, 70, 60, 12));
    m_editGSD.raise();
    m_btnOK.setGeometry(kv::DluRect(this, 214, 7, 44, 14));
    m_btnCancel.setGeometry(kv::DluRect(this, 214, 25, 44, 14));
    m_btnOK.setDefault(true);
    connect(&m_btnOK, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(&m_btnCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(&m_sliderCurvature, &QSlider::valueChanged, this, [this] { OnNMCustomdrawCurvatureSlider(); });
    connect(&m_comboGroundType, &QComboBox::activated, this, [this] { OnCbnSelchangeGroundType(); });
    connect(&m_editGSD, &QLineEdit::textChanged, this, [this] { OnEnChangeGsd(); });
}

double CMCCGroundFilterParametersDlg::PixelWidth() const {
    // Without a DEM the width is 0, and OnOK then refuses every positive GSD as too big.
    return m_pDEM ? m_pDEM->m_geoTransform[1] : 0.0;
}

bool CMCCGroundFilterParametersDlg::OnInitDialog() {
    m_comboGroundType.clear();
    for (const GroundType& type : kGroundTypes) {
        m_comboGroundType.addItem(QString::fromLatin1(type.caption), type.permille);
    }
    m_comboGroundType.addItem(QStringLiteral("Custom"));
    // Index 1 is Suburban, whose factor 1.6 the disabled factor edit shows.
    m_comboGroundType.setCurrentIndex(1);
    m_editFactor.setText(QString::asprintf("%.1f", 1.6));
    m_editFactor.setEnabled(false);
    m_editCurvature.setText(QStringLiteral("0.3"));
    // Positions are thousandths of a radian, so 100..1000 covers 0.1 to 1.0, inside the open range
    // OnOK demands.
    m_sliderCurvature.setRange(100, 1000);
    m_sliderCurvature.setValue(300);
    // The edit follows the trackbar: the position 300 shows as 0.300.
    OnNMCustomdrawCurvatureSlider();
    // A DEM finer than 2.5 starts at 2.5; a coarser one starts at its own pixel width, e.g. 5.0.
    m_dGSD = std::max(PixelWidth(), 2.5);
    m_editGSD.setText(QString::asprintf("%.1f", m_dGSD));
    return true;
}

void CMCCGroundFilterParametersDlg::OnNMCustomdrawCurvatureSlider() {
    m_editCurvature.setText(QString::asprintf("%.3f", m_sliderCurvature.value() / 1000.0));
}

void CMCCGroundFilterParametersDlg::OnCbnSelchangeGroundType() {
    const int index = m_comboGroundType.currentIndex();
    // Custom empties and enables the factor edit; OnOK then reads the typed text as the factor.
    if (index == kCustom) {
        m_editFactor.clear();
        m_editFactor.setEnabled(true);
        return;
    }
    m_editFactor.setEnabled(false);
    if (index >= 0 && index < kCustom) {
        // This shows the type's factor for a GSD of 2.5; OnEnChangeGsd and OnOK derive it from the
        // scale and the GSD instead.
        m_editFactor.setText(QString::asprintf("%.1f", kGroundTypes[index].permille / 1000.0));
    }
}

void CMCCGroundFilterParametersDlg::OnEnChangeGsd() {
    const double gsd = Number(m_editGSD.text());
    // Until the text is a size, the factor it would give is not shown.
    if (!(gsd > 0.0) || !std::isfinite(gsd)) {
        return;
    }
    const int index = m_comboGroundType.currentIndex();
    // With no item selected (index -1) the edit shows 1.0.
    double factor = 1.0;
    if (index >= 0 && index < kCustom) {
        // E.g. Urban (scale 8.0) at GSD 4.0 shows 2.0.
        factor = kGroundTypes[index].scale / gsd;
    } else if (index == kCustom) {
        // Custom shows the factor that OnOK last accepted, not the text being typed.
        factor = m_dFactor;
    }
    m_editFactor.setText(QString::asprintf("%.1lf", factor));
}

void CMCCGroundFilterParametersDlg::OnOK() {
    const int index = m_comboGroundType.currentIndex();
    if (index < 0) {
        KvMessageBox(QStringLiteral("Select ground type!"), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    double factor = 0.0;
    if (index == kCustom) {
        factor = Number(m_editFactor.text());
        // Zero passes this test; only negative and non-finite numbers are refused.
        if (factor < 0.0 || !std::isfinite(factor)) {
            KvMessageBox(QStringLiteral("invalid ground type factor!"), MB_OK | MB_ICONINFORMATION);
            return;
        }
    } else {
        factor = kGroundTypes[index].permille / 1000.0;
    }
    // -1 lies outside (0, π/2), so a threshold that the parse leaves unset is refused.
    double threshold = -1.0;
    ZQT_StringToDouble(m_editCurvature.text(), &threshold);
    // The test is negated so that a NaN fails as well.
    if (!(threshold > 0.0 && threshold < kHalfPi)) {
        KvMessageBox(QStringLiteral(
                         "Invalid curvature threshold! (it must be bigger than zero and smaller than PI/2)"),
                     MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    const double gsd = Number(m_editGSD.text());
    // This test comes before the validity test: with a pixel width of 0.5, any GSD above 50 is
    // refused here, while a NaN compares false and goes on to the next test.
    if (gsd > 100.0 * PixelWidth()) {
        KvMessageBox(QString::asprintf("Source GSD is %.4lf\nSelected GSD is too big", PixelWidth()),
                     MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (!(gsd > 0.0) || !std::isfinite(gsd)) {
        KvMessageBox(QStringLiteral("Invalid GSD value!"), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // For a listed type the factor is the scale over the GSD, so the filter's scale, pixel width ×
    // factor, equals the type's scale once the work raster has the chosen GSD.
    if (index != kCustom) {
        factor = kGroundTypes[index].scale / gsd;
    }
    // The fields are written only after every check passes; a refused OK leaves them unchanged and
    // the dialog open.
    m_dFactor = factor;
    m_dCurvatureThreshold = threshold;
    m_dGSD = gsd;
    EndDialog(IDOK);
}

// m_pDEM comes from GroundFilteringCommandDem, not from doc; OnTimer checks both before any work.
CGroundFilteringDlg::CGroundFilteringDlg(CKelvaroDoc* doc, int* abortFlag, QWidget* parent)
    : KvDialog(parent),
      m_pDoc(doc),
      m_pDEM(GroundFilteringCommandDem()),
      m_pAbort(abortFlag),
      m_progressOverall(this),
      m_progressPhase(this),
      m_btnAbort(QStringLiteral("Abort"), this),
      m_timer(new QTimer(this)) {
    // A flag left at 1 would stop the run at its first test.
    if (m_pAbort) {
        *m_pAbort = 0;
    }
    setWindowTitle(QStringLiteral("Ground Filtering"));
    setFixedSize(kv::DluSize(this, 309, 43));
    m_progressOverall.setGeometry(kv::DluRect(this, 7, 7, 240, 12));
    m_progressPhase.setGeometry(kv::DluRect(this, 7, 24, 240, 12));
    m_btnAbort.setGeometry(kv::DluRect(this, 253, 14, 50, 16));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    connect(&m_btnAbort, &QPushButton::clicked, this, [this] { OnBnClickedAbort(); });
}

bool CGroundFilteringDlg::OnInitDialog() {
    m_btnAbort.SetIcon(IDI_CANCEL, IDI_CANCEL_DISABLED);
    // Without a flag there is nothing to set, so the Abort button stays hidden.
    m_btnAbort.setVisible(m_pAbort != nullptr);
    // The work starts from this timer, after the dialog has opened, rather than inside
    // OnInitDialog.
    m_timer->start(100);
    return true;
}

void CGroundFilteringDlg::OnTimer() {
    m_timer->stop();
    // The progress dialog is hidden while the parameter dialog is modal and is shown again only
    // for the run.
    hide();
    if (!m_pDoc || !m_pDEM) {
        EndDialog(IDCANCEL);
        return;
    }
    if (m_pAbort) {
        *m_pAbort = 0;
    }
    CMCCGroundFilterParametersDlg parameters(m_pDEM, parentWidget());
    if (parameters.DoModal() != IDOK) {
        // A cancelled parameter dialog ends this dialog with IDOK and no run.
        EndDialog(IDOK);
        return;
    }
    show();
    ZQT_StartTimer();
    QString cause;
    bool diskFailed = false;
    // The call returns only when the run ends; both bars serve as its progress sinks, and m_pAbort
    // is the flag it tests.
    const int result =
        RunGroundFiltering(m_pDEM, parameters.m_dGSD, parameters.m_dFactor, parameters.m_dCurvatureThreshold,
                           &m_progressOverall, &m_progressPhase, m_pAbort, &cause, &diskFailed);
    m_progressOverall.SetPos(0);
    m_progressPhase.SetPos(0);
    if (result) {
        // The flag can be set when the run still returns non-zero (the layer was added); the
        // dialog then ends with IDCANCEL.
        EndDialog(m_pAbort && *m_pAbort ? IDCANCEL : IDOK);
        return;
    }
    // A file the disk did not take is no fault of the input: the message names the file and why.
    if (diskFailed) {
        KvMessageBox(QStringLiteral("Unable to filter this DEM. %1").arg(cause), MB_OK | MB_ICONEXCLAMATION);
    } else {
        // An abort and a cancelled file chooser also return 0 and reach this message.
        KvMessageBox(QStringLiteral("Unable to filter this DEM. Please check the input data consistency"),
                     MB_OK | MB_ICONINFORMATION);
    }
    // What went wrong stays in the command line's history once the command clears its prompt.
    if (!cause.isEmpty()) {
        Prompt(m_pDoc->m_pCad, cause);
    }
    EndDialog(IDCANCEL);
}

void CGroundFilteringDlg::OnBnClickedAbort() {
    if (KvMessageBox(QStringLiteral("Abort process?"), MB_YESNO | MB_ICONQUESTION) == IDYES) {
        if (m_pAbort) {
            *m_pAbort = 1;
        }
        // The button is disabled so the question is asked once; the run stops at its next test of
        // the flag.
        m_btnAbort.setEnabled(false);
    }
}
