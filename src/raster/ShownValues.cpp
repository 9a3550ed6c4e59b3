/*
 * Reads a GDAL band's no-data value, scale and offset once, then applies that rule to single
 * stored values, to whole cell matrices and to statistics already taken over stored values.
 * Convert and StatisticsOf go through Of, so every value shown follows one rule. InPlace takes a
 * vectorised fast path when the rule leaves Float32 values unchanged.
 */
#include "raster/ShownValues.h"

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "raster/DEM.h"

namespace kv {

ShownValues::ShownValues(GDALRasterBandH band) {
    if (!band) {
        return;
    }
    m_type = GDALGetRasterDataType(band);
    int set = 0;
    m_noData = GDALGetRasterNoDataValue(band, &set);
    m_hasNoData = set != 0;
    double value = GDALGetRasterScale(band, &set);
    // A scale reported as 0 would map every cell to the offset, so it counts as 1.
    m_scale = set && value != 0.0 ? value : 1.0;
    value = GDALGetRasterOffset(band, &set);
    m_offset = set ? value : 0.0;
}

bool ShownValues::IsEmpty(double stored) const {
    if (!std::isfinite(stored)) {
        return true;
    }
    if (!m_hasNoData) {
        return stored == kNoData;
    }
    // The Float32 test covers cells read as Float32 when the no-data value has no exact float
    // form: a no-data of 0.1 is held as 0.100000001490116.
    return stored == m_noData || stored == static_cast<double>(static_cast<float>(m_noData)) ||
           stored == kNoData;
}

float ShownValues::Of(double stored) const {
    // Example: stored 200 with scale 0.5 and offset -10 gives 90.
    return IsEmpty(stored) ? kNoData : static_cast<float>(stored * m_scale + m_offset);
}

void ShownValues::InPlace(cv::Mat& cells, float empty) const {
    // The fast path applies when only -9999 and non-finite values mean no data and scale and
    // offset change nothing.
    const bool plain = (!m_hasNoData || m_noData == kNoData) && m_scale == 1.0 && m_offset == 0.0;
    for (int r = 0; r < cells.rows; ++r) {
        float* p = cells.ptr<float>(r);
        if (plain) {
            // No data only where -9999 or no finite number; v x 1 + 0 is v (a negative zero turns
            // positive, as it does in double).
            int c = 0;
#if CV_SIMD128
            // A float is finite unless all its exponent bits are set (infinity or NaN, per IEEE
            // 754); adding zero turns -0 into +0, as the scalar loop below does.
            const cv::v_int32x4 exponent = cv::v_setall_s32(0x7F800000);
            const cv::v_float32x4 noData = cv::v_setall_f32(kNoData);
            const cv::v_float32x4 fill = cv::v_setall_f32(empty);
            const cv::v_float32x4 zero = cv::v_setall_f32(0.0f);
            for (; c + 4 <= cells.cols; c += 4) {
                const cv::v_float32x4 v = cv::v_load(p + c);
                const cv::v_float32x4 finite =
                    cv::v_reinterpret_as_f32((cv::v_reinterpret_as_s32(v) & exponent) != exponent);
                cv::v_store(p + c, cv::v_select(finite & (v != noData), v + zero, fill));
            }
#endif
            // Takes the columns left after the four-wide loop, or every column when SIMD is not
            // built in.
            for (; c < cells.cols; ++c) {
                p[c] = std::isfinite(p[c]) && p[c] != kNoData ? p[c] + 0.0f : empty;
            }
            continue;
        }
        for (int c = 0; c < cells.cols; ++c) {
            const float shown = Of(p[c]);
            p[c] = shown == kNoData ? empty : shown;
        }
    }
}

void ShownValues::Convert(const cv::Mat& stored, cv::Mat& shown) const {
    cv::Mat values;
    // Widening to double first lets Of test and scale integer and double cells without first
    // rounding them to Float32.
    stored.convertTo(values, CV_64F);
    shown.create(stored.size(), CV_32FC1);
    for (int r = 0; r < values.rows; ++r) {
        const double* s = values.ptr<double>(r);
        float* d = shown.ptr<float>(r);
        for (int c = 0; c < values.cols; ++c) {
            d[c] = Of(s[c]);
        }
    }
}

ValueStatistics ShownValues::Of(const ValueStatistics& stored) const {
    ValueStatistics shown;
    const double low = stored.minimum * m_scale + m_offset;
    const double high = stored.maximum * m_scale + m_offset;
    shown.minimum = std::min(low, high);
    shown.maximum = std::max(low, high);
    shown.mean = stored.mean * m_scale + m_offset;
    // A negative scale swaps the ends but not the size of the spread: with scale -2, a 1 to 5
    // range becomes -10 to -2 and an sd of 3 becomes 6.
    shown.sd = stored.sd * std::abs(m_scale);
    return shown;
}

bool ShownValues::StatisticsOf(const cv::Mat& stored, ValueStatistics* shown) const {
    cv::Mat values;
    Convert(stored, values);
    // A value that does not fit a Float32 is no finite number: it has no data.
    const cv::Mat mask = (values != kNoData) & (cv::abs(values) <= std::numeric_limits<float>::max());
    // When no cell has data, *shown is left untouched.
    if (cv::countNonZero(mask) == 0) {
        return false;
    }
    cv::minMaxLoc(values, &shown->minimum, &shown->maximum, nullptr, nullptr, mask);
    cv::Scalar mean, sd;
    cv::meanStdDev(values, mean, sd, mask);
    shown->mean = mean[0];
    shown->sd = sd[0];
    return true;
}

}  // namespace kv
