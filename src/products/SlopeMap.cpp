#include "products/SlopeMap.h"

#include <QFile>

#include <gdal.h>
#include <Eigen/Eigenvalues>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "document/KelvaroDoc.h"
#include "document/LayerFiles.h"
#include "platform/raster/RasterSpace.h"
#include "platform/tools/GdalFailures.h"
#include "platform/tools/VectorVersions.h"
#include "platform/ui/Interaction.h"
#include "products/ProductsSupport.h"
#include "raster/RasterIO.h"

namespace {

constexpr int kHalf = 3;  // the window is 7 x 7 cells
constexpr int kMinSamples = 16;
constexpr double kFullWindow = 49.0;
// The sum of the squared offsets -3 ... 3 over a full window: 7 x 28.
constexpr double kFullOffsetSquares = 196.0;
constexpr double kPi = 3.14159265358979323846;

// What the samples of one window add up to, in cell offsets (dx, dy) from the window's centre and
// elevations z taken relative to a reference of the row: their count and the sums of dx, dy, z
// and of their pairwise products. The covariance follows from these without a second pass, and
// the small offsets keep the sums exact for the positions and well conditioned for z.
struct WindowSums {
    double n = 0, x = 0, y = 0, z = 0, xx = 0, xy = 0, yy = 0, xz = 0, yz = 0, zz = 0;
};

// The column sums of one column of a window: what its 7 samples add, by dy.
struct ColumnSums {
    double n = 0, y = 0, yy = 0, z = 0, yz = 0, zz = 0;
};

// The slope bands of an upward normal (any length, z above 0) into cell c of the rows of the three
// bands: its unit horizontal components and the tangent of its angle from the vertical.
// One division serves both quotients: with d = 1 / (|n| nz), 1 / |n| is nz d and 1 / nz is |n| d.
void StoreSlope(double nx, double ny, double nz, float* const bands[3], int c) {
    const double horizontal = std::sqrt(nx * nx + ny * ny);
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    const double d = 1.0 / (length * nz);
    const double inverse = nz * d;
    bands[0][c] = static_cast<float>(nx * inverse);
    bands[1][c] = static_cast<float>(ny * inverse);
    bands[2][c] = static_cast<float>(horizontal * (length * d));
}

// The arc cosine of x in [-1, 1] as vector code takes it: by asin(z) = z + z^3 R(z^2) on
// [0, 1/2], from x itself where |x| <= 1/2 and from sqrt((1 - |x|) / 2) beyond (acos |x| is twice
// its arc sine there). R is a Chebyshev fit of degree 12 in z^2, within 2e-17 of it.
__attribute__((always_inline)) inline double ArcCosine(double x) {
    constexpr double kR[13] = {0.16666666666666668,   0.074999999999984329, 0.04464285714635543,
                               0.030381944138531247,  0.022372172942149888, 0.017352392720869973,
                               0.013971212973552933,  0.011479177415184906, 0.010322814350185779,
                               0.0054575067186403583, 0.017400879442694022, -0.014851887071247203,
                               0.028757851367421565};
    const double t = x < 0.0 ? -x : x;
    const bool middle = t <= 0.5;
    const double z = middle ? t : std::sqrt(0.5 * (1.0 - t));
    const double w = z * z;
    double r = kR[12];
#pragma GCC unroll 12
    for (int k = 11; k >= 0; --k) {
        r = r * w + kR[k];
    }
    const double s = z + z * w * r;
    const double signedS = x < 0.0 ? -s : s;
    return middle ? 0.5 * kPi - signedS : x < 0.0 ? kPi - 2.0 * s : 2.0 * s;
}

// The cosine of u in [0, pi / 3] by its Taylor series to u^18 (the next term is below 1e-18).
constexpr std::array<double, 10> kCosineTerms = [] {
    std::array<double, 10> terms{};
    double factorial = 1.0;
    for (int k = 0; k < 10; ++k) {
        terms[k] = (k % 2 == 0 ? 1.0 : -1.0) / factorial;
        factorial *= double((2 * k + 1) * (2 * k + 2));
    }
    return terms;
}();

__attribute__((always_inline)) inline double SmallCosine(double u) {
    const double w = u * u;
    double r = kCosineTerms[9];
#pragma GCC unroll 9
    for (int k = 8; k >= 0; --k) {
        r = r * w + kCosineTerms[k];
    }
    return r;
}

// The plane of a full window on cells of any width and height, in closed form. The x and y
// spreads (a and b) are independent, so the covariance is C = [a 0 p; 0 b q; p q c]. Its least
// eigenvalue is the trigonometric root of its characteristic cubic: with m the mean of the
// diagonal, s^2 the mean square of C - m I's entries (by 6) and h half its determinant, the
// eigenvalues are m + 2 s cos(phi + 2 k pi / 3) for phi = acos(h / s^3) / 3, the least at k = 1.
// The normal follows from l and the first two rows of C - l I (NormalAt). The window is left to
// the iterative fit where phi is below 2e-4 (the two least eigenvalues too close: a window
// without a clear plane), s phi below 1e-7 of the trace (all three eigenvalues nearly equal) or l
// within 1e-4 of the trace of a or b (a plane all but vertical): the unit normal is then within a
// few 1e-9 of the exact one wherever the closed form answers. Its steps are branch-free, so that
// vector code takes them, and each runs over a whole row as a loop of its own (FullWindowNormals): one
// chain of dependent operations from the covariance to the normal would leave the processor
// waiting on each step, while separate loops overlap many cells' steps.

// s, and h / s^3 held to [-1, 1].
__attribute__((always_inline)) inline double CubicRatio(double a, double b, double p, double q, double c,
                                                        double* s) {
    const double m = (a + b + c) * (1.0 / 3.0);
    const double ka = a - m, kb = b - m, kc = c - m;
    const double pp = p * p, qq = q * q;
    const double s2 = (ka * ka + kb * kb + kc * kc + 2.0 * (pp + qq)) * (1.0 / 6.0);
    *s = std::sqrt(s2);
    const double h = 0.5 * (ka * kb * kc - pp * kb - qq * ka);
    const double ratio = h / (s2 * *s);
    return ratio > 1.0 ? 1.0 : ratio < -1.0 ? -1.0 : ratio;
}

// The least eigenvalue, m + 2 s cos(phi + 2 pi / 3) = m - 2 s cos(pi / 3 - phi).
__attribute__((always_inline)) inline double LeastEigenvalue(double a, double b, double c, double s,
                                                             double phi) {
    return (a + b + c) * (1.0 / 3.0) - 2.0 * s * SmallCosine(kPi / 3.0 - phi);
}

// Whether a number is finite, as a comparison that vector code takes.
inline bool Finite(double v) {
    return std::abs(v) <= std::numeric_limits<double>::max();
}

// The normal at the least eigenvalue and whether it holds (1) or not (0). With da = a - l and
// db = b - l, the rows (da 0 p) and (0 db q) of C - l I give the normal (-p db, -q da, da db),
// upward since l lies below a and b. It holds where da and db both stand clear of 0 by 1e-4 of the
// trace: l's rounding (a few 1e-13 of the trace at most where phi > 2e-4) then moves the tilts
// -p / da and -q / db by a few 1e-9 of themselves at most. Where either does not, the plane is all
// but vertical.
__attribute__((always_inline)) inline void NormalAt(double a, double b, double p, double q, double c,
                                                    double s, double phi, double least, double* nx,
                                                    double* ny, double* nz, double* determined) {
    const double da = a - least, db = b - least, trace = a + b + c;
    const double x = -p * db, y = -q * da, z = da * db;
    *nx = x;
    *ny = y;
    *nz = z;
    *determined = ((phi > 2e-4) & (s * phi > 1e-7 * trace) & (da > 1e-4 * trace) & (db > 1e-4 * trace) &
                   Finite(x + y + z))
                      ? 1.0
                      : 0.0;
}

// The plane of one window, all steps; *determined is 1 where the normal holds, else 0.
void GridWindowNormal(double a, double b, double p, double q, double c, double* nx, double* ny, double* nz,
                      double* determined) {
    double s = 0.0;
    const double phi = ArcCosine(CubicRatio(a, b, p, q, c, &s)) * (1.0 / 3.0);
    NormalAt(a, b, p, q, c, s, phi, LeastEigenvalue(a, b, c, s, phi), nx, ny, nz, determined);
}

// The upward normal of the total-least-squares plane of a covariance (entries in map units), or
// false when no plane is determined: non-finite entries, or points spread along one line at most.
bool FitNormal(double cxx, double cxy, double cyy, double cxz, double cyz, double czz, double normal[3]) {
    if (!std::isfinite(cxx + cxy + cyy + cxz + cyz + czz)) {
        return false;
    }
    Eigen::Matrix3d cov;
    cov << cxx, cxy, cxz, cxy, cyy, cyz, cxz, cyz, czz;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
    solver.computeDirect(cov);
    Eigen::Vector3d values = solver.eigenvalues();
    // The closed form loses digits when the two smallest spreads come close; the iterative solver
    // then gives the same normal as a fit of the points one by one.
    if (!(values[1] - values[0] > 1e-6 * std::abs(values[2]))) {
        solver.compute(cov);
        if (solver.info() != Eigen::Success) {
            return false;
        }
        values = solver.eigenvalues();
    }
    if (!(values[1] > values[2] * 1e-10)) {
        return false;
    }
    const Eigen::Vector3d n = solver.eigenvectors().col(0).normalized();
    const double sign = n[2] < 0.0 ? -1.0 : 1.0;
    normal[0] = sign * n[0];
    normal[1] = sign * n[1];
    normal[2] = sign * n[2];
    return std::isfinite(normal[0] + normal[1] + normal[2]) && normal[2] > 0.0;
}

// How a cell's window went in the vector pass: fitted there, left without a fit (too few
// samples), or left to the fit of the cell alone.
constexpr double kFitted = 1.0;
constexpr double kUnfitted = 0.0;
constexpr double kAlone = 2.0;

// The column sums of one row's windows, a column a cell: the samples of the 7 rows around it, their
// elevations z (from the row's reference), dy z and z^2.
struct ColumnArrays {
    std::vector<double> n, z, yz, zz;
};

// What the vector pass leaves of each cell of a row: its samples, the covariances of the full
// window in map units (x z, y z, z z), the normal of its plane and whether that was determined
// (1) or not (0), its slope bands and how its fit went.
struct CellArrays {
    std::vector<double> n, cxz, cyz, czz, nx, ny, nz, determined, state;
};

// The sums of the 7 rows at `rows` over the columns, taking the samples that are no no-data (NaN
// cells of a model whose no-data value is a number included: they poison their windows). Each
// sample worked out and then chosen, so that the loop is vector code.
template <bool kNaNNoData, bool kClean>
__attribute__((always_inline)) inline void SumColumnsOf(const float* const* rows, int cols, double reference,
                                                        float noData, ColumnArrays& out) {
    double* __restrict const n = out.n.data();
    double* __restrict const z = out.z.data();
    double* __restrict const yz = out.yz.data();
    double* __restrict const zz = out.zz.data();
    const float* __restrict const row0 = rows[0];
    const float* __restrict const row1 = rows[1];
    const float* __restrict const row2 = rows[2];
    const float* __restrict const row3 = rows[3];
    const float* __restrict const row4 = rows[4];
    const float* __restrict const row5 = rows[5];
    const float* __restrict const row6 = rows[6];
#pragma omp simd
    for (int i = 0; i < cols; ++i) {
        const float column[2 * kHalf + 1] = {row0[i], row1[i], row2[i], row3[i], row4[i], row5[i], row6[i]};
        double an = 0.0, az = 0.0, ayz = 0.0, azz = 0.0;
#pragma GCC unroll 7
        for (int k = 0; k < 2 * kHalf + 1; ++k) {
            const float v = column[k];
            const bool gathered = kClean || (kNaNNoData ? v == v : v != noData);
            const double difference = double(v) - reference;
            const double d = gathered ? difference : 0.0;
            an += gathered ? 1.0 : 0.0;
            az += d;
            ayz += double(k - kHalf) * d;
            azz += d * d;
        }
        n[i] = an;
        z[i] = az;
        yz[i] = ayz;
        zz[i] = azz;
    }
}

// Built for the wider vector units too, the best one chosen when the program loads. Rows that are
// clean (no no-data and no NaN cell) take every sample without a test.
KV_VECTOR_VERSIONS void SumColumns(const float* const* rows, int cols, double reference, float noData,
                                   bool nanNoData, bool clean, ColumnArrays& out) {
    if (clean) {
        SumColumnsOf<false, true>(rows, cols, reference, noData, out);
    } else if (nanNoData) {
        SumColumnsOf<true, false>(rows, cols, reference, noData, out);
    } else {
        SumColumnsOf<false, false>(rows, cols, reference, noData, out);
    }
}

// Whether a row holds neither the no-data value nor a NaN.
KV_VECTOR_VERSIONS bool CleanRow(const float* row, int cols, float noData) {
    int unclean = 0;
#pragma omp simd reduction(| : unclean)
    for (int i = 0; i < cols; ++i) {
        unclean |= (row[i] != row[i]) | (row[i] == noData);
    }
    return unclean == 0;
}

// The window sums of the cells from kHalf to cols - kHalf and the covariances of their windows as
// full ones (x z, y z and z z in map units).
KV_VECTOR_VERSIONS void WindowCovariances(const ColumnArrays& columns, int cols, double pixelWidth,
                                          double term5, CellArrays& cells) {
    const double* __restrict const cn = columns.n.data();
    const double* __restrict const cz = columns.z.data();
    const double* __restrict const cyz = columns.yz.data();
    const double* __restrict const czz = columns.zz.data();
    double* __restrict const outN = cells.n.data();
    double* __restrict const outXz = cells.cxz.data();
    double* __restrict const outYz = cells.cyz.data();
    double* __restrict const outZz = cells.czz.data();
#pragma omp simd
    for (int c = kHalf; c < cols - kHalf; ++c) {
        double n = 0.0, z = 0.0, xz = 0.0, yz = 0.0, zz = 0.0;
#pragma GCC unroll 7
        for (int k = 0; k < 2 * kHalf + 1; ++k) {
            n += cn[c - kHalf + k];
        }
#pragma GCC unroll 7
        for (int k = 0; k < 2 * kHalf + 1; ++k) {
            const int i = c - kHalf + k;
            z += cz[i];
            xz += double(k - kHalf) * cz[i];
            yz += cyz[i];
            zz += czz[i];
        }
        // As a full window: every offset once in each column and row, their means 0.
        const double inv = 1.0 / kFullWindow;
        const double mx = 0.0 * inv, my = 0.0 * inv, mz = z * inv;
        outN[c] = n;
        outXz[c] = (xz * inv - mx * mz) * pixelWidth;
        outYz[c] = (yz * inv - my * mz) * term5;
        outZz[c] = zz * inv - mz * mz;
    }
}

// The slope bands (StoreSlope) of the normals that the vector pass determined into the rows of the
// bands, the no-data value where none was, and the state of every cell: fitted when its window is
// full and its normal was determined, else without a fit for too few samples or left to the fit
// of the cell alone.
KV_VECTOR_VERSIONS void SlopeBands(int cols, float noData, CellArrays& cells, float* const bands[3]) {
    const double* __restrict const n = cells.n.data();
    const double* __restrict const nx = cells.nx.data();
    const double* __restrict const ny = cells.ny.data();
    const double* __restrict const nz = cells.nz.data();
    const double* __restrict const determined = cells.determined.data();
    float* __restrict const band1 = bands[0];
    float* __restrict const band2 = bands[1];
    float* __restrict const band3 = bands[2];
    double* __restrict const state = cells.state.data();
#pragma omp simd
    for (int c = kHalf; c < cols - kHalf; ++c) {
        const double horizontal = std::sqrt(nx[c] * nx[c] + ny[c] * ny[c]);
        const double length = std::sqrt(nx[c] * nx[c] + ny[c] * ny[c] + nz[c] * nz[c]);
        const double d = 1.0 / (length * nz[c]);
        const double inverse = nz[c] * d;
        const bool fitted = (n[c] == kFullWindow) & (determined[c] != 0.0);
        band1[c] = fitted ? static_cast<float>(nx[c] * inverse) : noData;
        band2[c] = fitted ? static_cast<float>(ny[c] * inverse) : noData;
        band3[c] = fitted ? static_cast<float>(horizontal * (length * d)) : noData;
        state[c] = fitted ? kFitted : n[c] < kMinSamples ? kUnfitted : kAlone;
    }
}

// The normal of every cell's full window, worked out for every cell and kept where it holds: on
// cells whose full-window x and y spreads a and b are equal (square cells) in the closed form
// below, else by GridWindowNormal step by step over the row.
//
// On square cells the x and y spreads are equal (a) and independent, so the covariance is
// [a 0 p; 0 a q; p q c]: its least eigenvalue l solves (a - l)(c - l) = p^2 + q^2, and
// (-p, -q, a - l) is its eigenvector. l is taken as the product of the two roots over the larger
// one, without cancellation for a near-perfect plane. Not determined where a - l is not above 0
// (no tilt and a vertical spread at least the horizontal one).
KV_VECTOR_VERSIONS void FullWindowNormals(int cols, double a, double b, CellArrays& cells) {
    const double* __restrict const cxz = cells.cxz.data();
    const double* __restrict const cyz = cells.cyz.data();
    const double* __restrict const czz = cells.czz.data();
    double* __restrict const nx = cells.nx.data();
    double* __restrict const ny = cells.ny.data();
    double* __restrict const nz = cells.nz.data();
    double* __restrict const determined = cells.determined.data();
    if (a == b) {
#pragma omp simd
        for (int c = kHalf; c < cols - kHalf; ++c) {
            const double p = cxz[c], q = cyz[c], v = czz[c];
            const double r2 = p * p + q * q;
            const double larger = 0.5 * ((a + v) + std::sqrt((a - v) * (a - v) + 4.0 * r2));
            const double least = (a * v - r2) / larger;
            const double d = a - least;
            nx[c] = -p;
            ny[c] = -q;
            nz[c] = d;
            determined[c] = ((larger > 0.0) & (d > 0.0) & Finite(d + r2)) ? 1.0 : 0.0;
        }
        return;
    }
// The ratio, then the angle phi, in nx; s in ny; the least eigenvalue in nz.
#pragma omp simd
    for (int c = kHalf; c < cols - kHalf; ++c) {
        nx[c] = CubicRatio(a, b, cxz[c], cyz[c], czz[c], ny + c);
    }
#pragma omp simd
    for (int c = kHalf; c < cols - kHalf; ++c) {
        nx[c] = ArcCosine(nx[c]) * (1.0 / 3.0);
    }
#pragma omp simd
    for (int c = kHalf; c < cols - kHalf; ++c) {
        nz[c] = LeastEigenvalue(a, b, czz[c], ny[c], nx[c]);
    }
#pragma omp simd
    for (int c = kHalf; c < cols - kHalf; ++c) {
        const double s = ny[c], phi = nx[c], least = nz[c];
        NormalAt(a, b, cxz[c], cyz[c], czz[c], s, phi, least, nx + c, ny + c, nz + c, determined + c);
    }
}

// Fits the cells of the centre rows of the range: rows of dem, a window of the terrain model that
// holds the 3 rows around each of them; out holds the three slope bands one after the other,
// planeRows rows each, and band b of dem row r goes to its row b planeRows + r - outFirstRow.
// The sums of a row's windows are worked out for the whole row at once, column by column and then
// window by window, and full windows fitted there; the cells that need more are fitted alone.
class SlopeRows : public cv::ParallelLoopBody {
public:
    SlopeRows(const cv::Mat& dem, cv::Mat& out, int outFirstRow, int planeRows, double noData,
              double pixelWidth, double term5)
        : m_dem(dem),
          m_out(out),
          m_outFirstRow(outFirstRow),
          m_planeRows(planeRows),
          m_noData(static_cast<float>(noData)),
          m_noDataIsNaN(std::isnan(noData)),
          m_pw(pixelWidth),
          m_t5(term5),
          m_fullSpreadX(kFullOffsetSquares / kFullWindow * pixelWidth * pixelWidth),
          m_fullSpreadY(kFullOffsetSquares / kFullWindow * term5 * term5) {
        m_clean.resize(size_t(dem.rows));
        for (int j = 0; j < dem.rows; ++j) {
            m_clean[size_t(j)] = CleanRow(dem.ptr<float>(j), dem.cols, m_noData);
        }
    }

    void operator()(const cv::Range& rows) const override {
        const size_t cols = static_cast<size_t>(m_dem.cols);
        ColumnArrays columns;
        for (std::vector<double>* v : {&columns.n, &columns.z, &columns.yz, &columns.zz}) {
            v->resize(cols);
        }
        CellArrays cells;
        for (std::vector<double>* v : {&cells.n, &cells.cxz, &cells.cyz, &cells.czz, &cells.nx, &cells.ny,
                                       &cells.nz, &cells.determined, &cells.state}) {
            v->resize(cols);
        }
        for (int r = rows.start; r < rows.end; ++r) {
            const double reference = RowReference(r);
            const float* window[2 * kHalf + 1];
            for (int k = 0; k < 2 * kHalf + 1; ++k) {
                window[k] = m_dem.ptr<float>(r - kHalf + k);
            }
            const bool clean = std::all_of(m_clean.begin() + (r - kHalf), m_clean.begin() + (r + kHalf + 1),
                                           [](char c) { return c != 0; });
            SumColumns(window, m_dem.cols, reference, m_noData, m_noDataIsNaN, clean, columns);
            WindowCovariances(columns, m_dem.cols, m_pw, m_t5, cells);
            FullWindowNormals(m_dem.cols, m_fullSpreadX, m_fullSpreadY, cells);
            float* const bands[3] = {m_out.ptr<float>(r - m_outFirstRow),
                                     m_out.ptr<float>(m_planeRows + r - m_outFirstRow),
                                     m_out.ptr<float>(2 * m_planeRows + r - m_outFirstRow)};
            SlopeBands(m_dem.cols, m_noData, cells, bands);
            FitRest(r, reference, cells, bands);
        }
    }

private:
    // The cells hold the no-data value as a float: compared as such, a value that a float cannot
    // hold exactly (-9999.1) still finds its cells.
    bool Gathered(float v) const { return m_noDataIsNaN ? !std::isnan(v) : v != m_noData; }

    // An elevation of the window rows around r, so that the sums hold differences of a few metres
    // rather than elevations of thousands.
    double RowReference(int r) const {
        for (int j = r - kHalf; j <= r + kHalf; ++j) {
            const float* row = m_dem.ptr<float>(j);
            for (int i = 0; i < m_dem.cols; ++i) {
                if (Gathered(row[i]) && std::isfinite(row[i])) {
                    return row[i];
                }
            }
        }
        return 0.0;
    }

    // Fits the windows of row r with enough samples that the vector pass left to the fit alone.
    void FitRest(int r, double reference, const CellArrays& cells, float* const bands[3]) const {
        for (int c = kHalf; c < m_dem.cols - kHalf; ++c) {
            if (cells.state[c] == kAlone) {
                FitAlone(r, c, reference, bands);
            }
        }
    }

    // The fit of the window of cell (c, r) from all its sums: a window with missing samples, or a
    // full one whose normal the closed forms of the vector pass leave undetermined.
    void FitAlone(int r, int c, double reference, float* const bands[3]) const {
        ColumnSums window[2 * kHalf + 1];
        for (int dy = -kHalf; dy <= kHalf; ++dy) {
            const float* row = m_dem.ptr<float>(r + dy);
            for (int k = 0; k < 2 * kHalf + 1; ++k) {
                const float v = row[c - kHalf + k];
                if (!Gathered(v)) {
                    continue;
                }
                // A NaN sample is gathered here and poisons the sums of its windows.
                const double z = double(v) - reference;
                ColumnSums& s = window[k];
                s.n += 1.0;
                s.y += dy;
                s.yy += dy * dy;
                s.z += z;
                s.yz += dy * z;
                s.zz += z * z;
            }
        }
        WindowSums s;
        for (int k = 0; k < 2 * kHalf + 1; ++k) {
            s.n += window[k].n;
        }
        if (s.n < kMinSamples) {
            return;
        }
        for (int k = 0, dx = -kHalf; k < 2 * kHalf + 1; ++k, ++dx) {
            s.z += window[k].z;
            s.xz += dx * window[k].z;
            s.yz += window[k].yz;
            s.zz += window[k].zz;
        }
        if (s.n == kFullWindow) {
            // Every offset once in each column and row: the position sums are known.
            s.xx = s.yy = kFullOffsetSquares;
        } else {
            for (int k = 0, dx = -kHalf; k < 2 * kHalf + 1; ++k, ++dx) {
                s.x += dx * window[k].n;
                s.xx += dx * dx * window[k].n;
                s.y += window[k].y;
                s.xy += dx * window[k].y;
                s.yy += window[k].yy;
            }
        }
        const double inv = 1.0 / s.n;
        const double mx = s.x * inv, my = s.y * inv, mz = s.z * inv;
        const double cxz = (s.xz * inv - mx * mz) * m_pw;
        const double cyz = (s.yz * inv - my * mz) * m_t5;
        const double czz = s.zz * inv - mz * mz;
        double normal[3];
        const double cxx = (s.xx * inv - mx * mx) * m_pw * m_pw;
        const double cyy = (s.yy * inv - my * my) * m_t5 * m_t5;
        const double cxy = (s.xy * inv - mx * my) * m_pw * m_t5;
        if (FitNormal(cxx, cxy, cyy, cxz, cyz, czz, normal)) {
            StoreSlope(normal[0], normal[1], normal[2], bands, c);
        }
    }

    const cv::Mat& m_dem;
    cv::Mat& m_out;
    int m_outFirstRow;
    int m_planeRows;
    float m_noData;
    bool m_noDataIsNaN;
    std::vector<char> m_clean;  // each row of dem: no no-data and no NaN cell
    double m_pw;
    double m_t5;
    // The spreads of a full window's x and y positions: 4 cell widths and heights squared.
    double m_fullSpreadX;
    double m_fullSpreadY;
};

}  // namespace

bool FullWindowNormal(double a, double b, double p, double q, double c, double normal[3]) {
    double determined = 0.0;
    GridWindowNormal(a, b, p, q, c, &normal[0], &normal[1], &normal[2], &determined);
    return determined != 0.0;
}

cv::Mat ComputeSlopeGrid(const cv::Mat& dem, double noData, double pixelWidth, double term5) {
    CV_Assert(dem.empty() || dem.type() == CV_32FC1);
    const float fill = static_cast<float>(noData);
    cv::Mat out(dem.rows, dem.cols, CV_32FC3, cv::Scalar::all(fill));
    if (dem.cols < 2 * kHalf + 1 || dem.rows < 2 * kHalf + 1) {
        return out;
    }
    cv::Mat planes(3 * dem.rows, dem.cols, CV_32FC1, cv::Scalar::all(fill));
    SlopeRows body(dem, planes, 0, dem.rows, noData, pixelWidth, term5);
    cv::parallel_for_(cv::Range(kHalf, dem.rows - kHalf), body);
    const cv::Mat bands[3] = {planes.rowRange(0, dem.rows), planes.rowRange(dem.rows, 2 * dem.rows),
                              planes.rowRange(2 * dem.rows, 3 * dem.rows)};
    cv::merge(bands, 3, out);
    return out;
}

namespace {

// Rows of the terrain model fitted and written at once: two tile rows of the output, fewer for a
// model so wide that they would hold more than about two million cells.
constexpr int kBlockRows = 256;
constexpr int kTileRows = 128;
constexpr int64_t kBlockCells = int64_t(1) << 21;
// GDAL's block cache while the slope map is written: the written tiles leave it as it fills, and
// so do the tiles its overviews are built from, instead of every tile of the map staying in
// memory.
constexpr GIntBig kWriteCacheBytes = GIntBig(64) << 20;

// Opens the terrain model read-only and checks it (a geotransform, exactly one Float32 band with a
// no-data value), filling everything of dtm but the grid. Tells the operator why a file is refused
// and answers null then.
GDALDatasetH OpenSlopeDtm(const QString& path, SlopeDtm* dtm) {
    GDALDatasetH ds = GDALOpen(QFile::encodeName(path).constData(), GA_ReadOnly);
    if (!ds) {
        KvMessageBox(QStringLiteral("Unable to open DTM file!"), MB_OK | MB_ICONEXCLAMATION);
        return nullptr;
    }
    GDALRasterBandH band = GDALGetRasterCount(ds) == 1 ? GDALGetRasterBand(ds, 1) : nullptr;
    int hasNoData = 0;
    bool valid = band && GDALGetGeoTransform(ds, dtm->geoTransform) == CE_None &&
                 GDALGetRasterDataType(band) == GDT_Float32;
    if (valid) {
        dtm->noData = GDALGetRasterNoDataValue(band, &hasNoData);
        valid = hasNoData != 0;
    }
    if (!valid) {
        GDALClose(ds);
        KvMessageBox(QStringLiteral("Invalid DTM file!"), MB_OK | MB_ICONEXCLAMATION);
        return nullptr;
    }
    const char* wkt = GDALGetProjectionRef(ds);
    dtm->projection = wkt ? QString::fromUtf8(wkt) : QString();
    return ds;
}

// "Invalid DTM file!" for a model whose cells cannot be read (a file cut short), with the file and
// what GDAL said of the read in the command line.
void TellUnreadableDtm(const QString& path, const kv::GdalFailureWatch& watch) {
    const QString text = QStringLiteral("Invalid DTM file!");
    KvMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
    PrintFailure(ActiveProjectDrawing(), text, kv::UnreadableRasterText(path, kv::ReadFailureText(watch)));
}

// Gives the cells of the first rows of each of block's three bands (planeRows rows apart) that no
// fit writes the value: the rows outside [from, to) and kHalf columns at either side of the rows
// within. The fit writes every other cell, its value or the no-data value.
void FillUnfitted(cv::Mat& block, int planeRows, int rows, int from, int to, float value) {
    for (int b = 0; b < 3; ++b) {
        for (int r = 0; r < rows; ++r) {
            float* row = block.ptr<float>(b * planeRows + r);
            if (r < from || r >= to) {
                std::fill(row, row + block.cols, value);
            } else {
                std::fill(row, row + kHalf, value);
                std::fill(row + block.cols - kHalf, row + block.cols, value);
            }
        }
    }
}

enum class SlopeWrite { Done, ReadFailed, WriteFailed };

// Computes the slope grid of the terrain model block by block, each block of rows read with the 3
// rows around it that its windows take in, and writes it to path as a tiled GeoTIFF of three
// Float32 bands with overviews (the cells SaveImageAsGeoTiff writes of the whole grid). The bands
// are stored apart, each in tiles of its own: each band's rows go into its tiles as they are, with
// no interleaving of the three on the way to the file, and a reader of one band reads only that.
SlopeWrite WriteSlopeMap(GDALDatasetH ds, const SlopeDtm& dtm, const QString& path) {
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    kv::NewFloatRaster output(path);
    const char* const options[] = {"TILED=YES",        "BLOCKXSIZE=128",  "BLOCKYSIZE=128",
                                   "BIGTIFF=IF_SAFER", "INTERLEAVE=BAND", nullptr};
    if (!output.Create(w, h, options, dtm.geoTransform, dtm.noData, dtm.projection.toUtf8(), 3)) {
        return SlopeWrite::WriteFailed;
    }
    // The overview levels are made from the rows as they are written, not read back afterwards.
    kv::RowOverviews overviews;
    if (!overviews.Create(output.Dataset())) {
        return SlopeWrite::WriteFailed;
    }
    const kv::BlockCacheCap cap(kWriteCacheBytes);
    int rows = int(std::clamp<int64_t>(kBlockCells / std::max(w, 1), 1, kBlockRows));
    if (rows > kTileRows) {
        rows -= rows % kTileRows;
    }
    const bool fits = w >= 2 * kHalf + 1 && h >= 2 * kHalf + 1;
    cv::Mat window, block;
    try {
        window.create(std::min(h, rows + 2 * kHalf), w, CV_32FC1);
        // The three bands one after the other, rows rows each: each band's rows are copied whole
        // into the file's blocks.
        block.create(3 * std::min(h, rows), w, CV_32FC1);
    } catch (const cv::Exception&) {
        return SlopeWrite::WriteFailed;
    }
    for (int first = 0; first < h; first += rows) {
        const int end = std::min(h, first + rows);
        // The model's rows the block's windows reach, and the block's rows that have full windows.
        const int top = std::max(0, first - kHalf), bottom = std::min(h, end + kHalf);
        cv::Mat in = window.rowRange(0, bottom - top);
        const int planeRows = block.rows / 3;
        if (GDALRasterIO(band, GF_Read, 0, top, w, bottom - top, in.data, w, bottom - top, GDT_Float32, 0,
                         static_cast<GSpacing>(in.step)) != CE_None) {
            return SlopeWrite::ReadFailed;
        }
        int from = std::max(first, kHalf), to = std::min(end, h - kHalf);
        if (!fits || from >= to) {
            from = to = first;
        }
        FillUnfitted(block, planeRows, end - first, from - first, to - first, static_cast<float>(dtm.noData));
        if (from < to) {
            SlopeRows body(in, block, first - top, planeRows, dtm.noData, dtm.geoTransform[1],
                           dtm.geoTransform[5]);
            cv::parallel_for_(cv::Range(from - top, to - top), body);
        }
        if (GDALDatasetRasterIO(output.Dataset(), GF_Write, 0, first, w, end - first, block.data, w,
                                end - first, GDT_Float32, 3, nullptr, sizeof(float),
                                static_cast<GSpacing>(block.step),
                                static_cast<GSpacing>(block.step) * planeRows) != CE_None) {
            return SlopeWrite::WriteFailed;
        }
        for (int b = 0; b < 3; ++b) {
            if (!overviews.Add(b + 1, first, block.rowRange(b * planeRows, b * planeRows + end - first))) {
                return SlopeWrite::WriteFailed;
            }
        }
        // The tiles GDAL has written out so far go to the disk while the next rows are fitted.
        output.StartWriteBack();
    }
    window.release();
    block.release();
    if (!overviews.Finish() || !output.Place()) {
        return SlopeWrite::WriteFailed;
    }
    return SlopeWrite::Done;
}

}  // namespace

bool ReadSlopeDtm(const QString& path, SlopeDtm* dtm) {
    GDALDatasetH ds = OpenSlopeDtm(path, dtm);
    if (!ds) {
        return false;
    }
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    dtm->grid.create(h, w, CV_32FC1);
    const kv::GdalFailureWatch watch;
    const bool valid = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, dtm->grid.data, w, h,
                                    GDT_Float32, 0, static_cast<GSpacing>(dtm->grid.step)) == CE_None;
    GDALClose(ds);
    if (!valid) {
        dtm->grid.release();
        TellUnreadableDtm(path, watch);
    }
    return valid;
}

bool MakeSlopeMap(const QString& dtmPath, const QString& outputPath, double* noData) {
    SlopeDtm dtm;
    GDALDatasetH ds = OpenSlopeDtm(dtmPath, &dtm);
    if (!ds) {
        return false;
    }
    QString space;
    if (!kv::RasterFitsOnDisk(outputPath, GDALGetRasterXSize(ds), GDALGetRasterYSize(ds), 3, GDT_Float32,
                              &space)) {
        GDALClose(ds);
        KvMessageBox(space, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    const kv::GdalFailureWatch watch;
    const SlopeWrite written = WriteSlopeMap(ds, dtm, outputPath);
    GDALClose(ds);
    if (written == SlopeWrite::ReadFailed) {
        TellUnreadableDtm(dtmPath, watch);
        return false;
    }
    if (written != SlopeWrite::Done) {
        KvMessageBox(QStringLiteral("Unable to save Slope Map!"), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    KvMessageBox(QStringLiteral("SlopeMap generation done"), MB_OK | MB_ICONINFORMATION);
    if (noData) {
        *noData = dtm.noData;
    }
    return true;
}

void CmdCreateSlopeMap(CadDrawing* /*drawing*/) {
    const QString dtmPath = products::ChooseDtmFile();
    if (dtmPath.isEmpty()) {
        return;
    }
    const QString output = products::OutputPathBeside(dtmPath, "%s_SlopeMap");
    if (RefuseOutputOverInputs({output}, {dtmPath})) {
        return;
    }
    MakeSlopeMap(dtmPath, output, nullptr);
}
