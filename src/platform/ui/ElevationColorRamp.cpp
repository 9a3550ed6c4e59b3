#include "platform/ui/ElevationColorRamp.h"

#include <cmath>
#include <new>

uint32_t* ElevationColorRamp = nullptr;
int ElevationColorRampSize = 0;

int BuildElevationColorRamp() {
    if (ElevationColorRamp) {
        return 1;
    }
    const int n = kElevationColorRampEntries;
    auto* ramp = new (std::nothrow) uint32_t[n];
    if (!ramp) {
        return 0;
    }
    const double pi = M_PI;
    const double step = 2.0 * pi / n;
    // The angle grows by addition, so the last entries carry the rounding of the sum; the
    // rendered colours of stored projects depend on it. A channel is 128 -/+ 127 times a sine or
    // cosine, truncated: one sincos of the angle settles it unless the value lies within a hair of
    // a whole number, where the channel's own formula decides.
    constexpr double kHair = 1e-9;
    const auto channel = [](double approximate, auto exact) {
        const double low = std::floor(approximate - kHair);
        return low == std::floor(approximate + kHair) ? static_cast<int>(low) : static_cast<int>(exact());
    };
    double t = 0.0;
    for (int i = 0; i < n; ++i) {
        double s = 0.0, c = 0.0;
        sincos(t, &s, &c);
        const int red =
            t < pi / 2.0 ? 0 : channel(128.0 - 127.0 * s, [&] { return 128.0 - 127.0 * std::sin(pi - t); });
        const int green = channel(128.0 - 127.0 * c, [&] { return 128.0 - 127.0 * std::cos(t); });
        const int blue =
            t > 3.0 * pi / 2.0 ? 0 : channel(128.0 + 127.0 * s, [&] { return 128.0 + 127.0 * std::sin(t); });
        ramp[i] = static_cast<uint32_t>(red & 0xFF) | static_cast<uint32_t>(green & 0xFF) << 8 |
                  static_cast<uint32_t>(blue & 0xFF) << 16;
        t += step;
    }
    ElevationColorRamp = ramp;
    ElevationColorRampSize = n;
    return 1;
}

void FreeElevationColorRamp() {
    delete[] ElevationColorRamp;
    ElevationColorRamp = nullptr;
    ElevationColorRampSize = 0;
}
