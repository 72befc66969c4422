// Remez exchange for one pass band and one stop band, and frequency sampling of its response.
#include "dsp/fir_design.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>

#include "framework/memory.h"
#include "framework/power.h"
#include "framework/trigonometric.h"

namespace synth {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double twoPi = 2.0 * pi;
constexpr double nyquist = 0.5;
constexpr double decibelsToAmplitude = 0.05;
constexpr int gridDensity = 16;
constexpr int maxIterations = 40;
// Relative spread of the extremal errors below which the set counts as equiripple.
constexpr double convergenceTolerance = 0.0001;
// Floor for the magnitude of a barycentric product, so that no weight becomes infinite.
constexpr double smallestProduct = 0.00001;
// A frequency this close (in cos(2 pi f)) to an extremal one takes that point's value.
constexpr double coincidenceDistance = 1e-7;
// The products run in (r - 1) / productStride + 1 interleaved passes to keep them in range.
constexpr int productStride = 15;
constexpr int productLanes = 8;
// The error sweep evaluates errorBlock pairs of grid points at once. The two-double vector
// type is a GCC and Clang extension: each lane rounds exactly like the scalar operation, and
// the lanes are independent, so every point keeps the operation order of a one-point
// evaluation while two divisions issue together.
using Lanes = double __attribute__((vector_size(2 * sizeof(double))));
constexpr int laneWidth = 2;
constexpr int errorBlock = 2;

// Zero-filled working array, released when the design returns.
template <typename T> class ScratchArray {
public:
    explicit ScratchArray(int count)
        : data(allocateArray<T>(static_cast<std::size_t>(std::max(count, 0))))
    {
    }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    ~ScratchArray() { freeZeroed(data); }

    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }

private:
    T* data;
};

// Frequencies outside [0, Nyquist] (and NaN) are pulled to the nearest end so that the grid
// stays finite.
double limitFrequency(double f)
{
    if (!(f > 0.0))
        return 0.0;
    return f > nyquist ? nyquist : f;
}

double barycentricWeight(double product)
{
    if (std::fabs(product) < smallestProduct)
        product = smallestProduct;
    return 1.0 / product;
}

struct Band {
    double lo;
    double hi;
    double desired;
    double weight;
    int points;
};

// The exchange's working state: the dense grid with its desired values, weights, cosines and
// errors, and the current extremal set with its interpolation data.
class RemezExchange {
public:
    RemezExchange(int extremalIntervals, int gridPoints)
        : r(extremalIntervals), gridSize(gridPoints), grid(gridPoints), desired(gridPoints),
          weight(gridPoints), gridCos(gridPoints), error(gridPoints), extremal(r + 1), x(r + 1),
          ad(r + 1), y(r + 1), found(gridPoints)
    {
    }

    void layGrid(const Band* bands, int bandCount, double spacing, bool evenLength);
    void startingSet();
    void setUp();
    void computeErrors();
    bool search();
    bool errorsLevel() const;
    double response(double xc) const;

private:
    double coincidentValue(double xc) const;
    void removeFound(int position, int& count);

    const int r;
    const int gridSize;
    ScratchArray<double> grid;
    ScratchArray<double> desired;
    ScratchArray<double> weight;
    ScratchArray<double> gridCos; // cos(2 pi f) per grid point: constant over the iterations
    ScratchArray<double> error;
    ScratchArray<int> extremal;
    ScratchArray<double> x;
    ScratchArray<double> ad;
    ScratchArray<double> y;
    // Room for every grid point: a noisy error curve can have more than 2r local extrema.
    ScratchArray<int> found;
};

void RemezExchange::layGrid(const Band* bands, int bandCount, double spacing, bool evenLength)
{
    int j = 0;
    for (int b = 0; b < bandCount; ++b) {
        const Band& band = bands[b];
        double f = band.lo;
        for (int i = 0; i < band.points; ++i) {
            desired[j] = band.desired;
            weight[j] = band.weight;
            grid[j] = f;
            f += spacing;
            ++j;
        }
        // An empty band has no last point to pin to its edge.
        if (band.points > 0)
            grid[j - 1] = band.hi;
    }

    for (int i = 0; i < gridSize; ++i) {
        if (evenLength) {
            const double c = cosOf(pi * grid[i]);
            desired[i] /= c;
            weight[i] *= c;
        }
        gridCos[i] = cosOf(twoPi * grid[i]);
    }
}

void RemezExchange::startingSet()
{
    for (int i = 0; i <= r; ++i)
        extremal[i] = static_cast<int>(static_cast<int64_t>(i) * (gridSize - 1) / r);
}

void RemezExchange::setUp()
{
    for (int i = 0; i <= r; ++i)
        x[i] = gridCos[extremal[i]];

    const int ld = (r - 1) / productStride + 1;
    int i0 = 0;
    // productLanes independent products at a time, so that the multiplications overlap;
    // each product still takes its factors in the interleaved order.
    for (; i0 + productLanes <= r + 1; i0 += productLanes) {
        double product[productLanes];
        double xi[productLanes];
        for (int l = 0; l < productLanes; ++l) {
            product[l] = 1.0;
            xi[l] = x[i0 + l];
        }
        for (int pass = 0; pass < ld; ++pass) {
            for (int k = pass; k <= r; k += ld) {
                const double xk = x[k];
                for (int l = 0; l < productLanes; ++l) {
                    if (k != i0 + l)
                        product[l] *= 2.0 * (xi[l] - xk);
                }
            }
        }
        for (int l = 0; l < productLanes; ++l)
            ad[i0 + l] = barycentricWeight(product[l]);
    }
    for (int i = i0; i <= r; ++i) {
        double product = 1.0;
        const double xi = x[i];
        for (int pass = 0; pass < ld; ++pass) {
            for (int k = pass; k <= r; k += ld) {
                if (k != i)
                    product *= 2.0 * (xi - x[k]);
            }
        }
        ad[i] = barycentricWeight(product);
    }

    double numerator = 0.0;
    double denominator = 0.0;
    double sign = 1.0;
    for (int i = 0; i <= r; ++i) {
        numerator += ad[i] * desired[extremal[i]];
        denominator += sign * ad[i] / weight[extremal[i]];
        sign = -sign;
    }
    const double delta = numerator / denominator;

    sign = 1.0;
    for (int i = 0; i <= r; ++i) {
        y[i] = desired[extremal[i]] - sign * delta / weight[extremal[i]];
        sign = -sign;
    }
}

double RemezExchange::coincidentValue(double xc) const
{
    for (int i = 0; i <= r; ++i) {
        if (std::fabs(xc - x[i]) < coincidenceDistance)
            return y[i];
    }
    return 0.0;
}

double RemezExchange::response(double xc) const
{
    double numerator = 0.0;
    double denominator = 0.0;
    for (int i = 0; i <= r; ++i) {
        double c = xc - x[i];
        if (std::fabs(c) < coincidenceDistance)
            return y[i];
        c = ad[i] / c;
        denominator += c;
        numerator += c * y[i];
    }
    return numerator / denominator;
}

void RemezExchange::computeErrors()
{
    constexpr int points = errorBlock * laneWidth;
    int j0 = 0;
    for (; j0 + points <= gridSize; j0 += points) {
        Lanes xc[errorBlock];
        Lanes numerator[errorBlock];
        Lanes denominator[errorBlock];
        Lanes nearest[errorBlock];
        for (int b = 0; b < errorBlock; ++b) {
            xc[b] = Lanes{gridCos[j0 + laneWidth * b], gridCos[j0 + laneWidth * b + 1]};
            numerator[b] = Lanes{};
            denominator[b] = Lanes{};
            nearest[b] = Lanes{} + std::numeric_limits<double>::infinity();
        }
        // Every term is computed, even past a coincident extremal point (where it may be
        // infinite); such points are answered afterwards exactly as the one-point form does.
        for (int i = 0; i <= r; ++i) {
            const double xi = x[i];
            const double ai = ad[i];
            const double yi = y[i];
            for (int b = 0; b < errorBlock; ++b) {
                const Lanes c = xc[b] - xi;
                const Lanes distance = c < 0.0 ? -c : c;
                nearest[b] = distance < nearest[b] ? distance : nearest[b];
                const Lanes term = ai / c;
                denominator[b] += term;
                numerator[b] += term * yi;
            }
        }
        for (int b = 0; b < errorBlock; ++b) {
            for (int lane = 0; lane < laneWidth; ++lane) {
                const int j = j0 + laneWidth * b + lane;
                const double a = nearest[b][lane] < coincidenceDistance
                                     ? coincidentValue(xc[b][lane])
                                     : numerator[b][lane] / denominator[b][lane];
                error[j] = weight[j] * (desired[j] - a);
            }
        }
    }
    for (; j0 < gridSize; ++j0)
        error[j0] = weight[j0] * (desired[j0] - response(gridCos[j0]));
}

void RemezExchange::removeFound(int position, int& count)
{
    for (int j = position; j + 1 < count; ++j)
        found[j] = found[j + 1];
    --count;
}

bool RemezExchange::search()
{
    const ScratchArray<double>& e = error;
    int count = 0;

    if ((e[0] > 0.0 && e[0] > e[1]) || (e[0] < 0.0 && e[0] < e[1]))
        found[count++] = 0;
    for (int i = 1; i < gridSize - 1; ++i) {
        if ((e[i] >= e[i - 1] && e[i] > e[i + 1] && e[i] > 0.0) ||
            (e[i] <= e[i - 1] && e[i] < e[i + 1] && e[i] < 0.0))
            found[count++] = i;
    }
    const int last = gridSize - 1;
    if ((e[last] > 0.0 && e[last] > e[last - 1]) || (e[last] < 0.0 && e[last] < e[last - 1]))
        found[count++] = last;

    while (count > r + 1) {
        bool up = e[found[0]] > 0.0;
        int smallest = 0;
        bool alternating = true;
        for (int j = 1; j < count; ++j) {
            if (std::fabs(e[found[j]]) < std::fabs(e[found[smallest]]))
                smallest = j;
            if (up && e[found[j]] < 0.0) {
                up = false;
            } else if (!up && e[found[j]] > 0.0) {
                up = true;
            } else {
                alternating = false;
                break;
            }
        }
        if (alternating && count - (r + 1) == 1)
            smallest = std::fabs(e[found[count - 1]]) < std::fabs(e[found[0]]) ? count - 1 : 0;
        removeFound(smallest, count);
    }

    // Too few extrema to exchange: keep the current set rather than take unset entries.
    if (count < r + 1)
        return false;
    for (int i = 0; i <= r; ++i)
        extremal[i] = found[i];
    return true;
}

bool RemezExchange::errorsLevel() const
{
    double smallest = std::fabs(error[extremal[0]]);
    double largest = smallest;
    for (int i = 1; i <= r; ++i) {
        const double current = std::fabs(error[extremal[i]]);
        if (current < smallest)
            smallest = current;
        if (current > largest)
            largest = current;
    }
    return (largest - smallest) / largest < convergenceTolerance;
}

void prepareRecord(FirTaps& record, int tapCount, int trailingZeros)
{
    const int entries = tapCount + trailingZeros;
    if (tapCount == record.tapCount && entries <= record.capacity && record.taps != nullptr)
        return;
    freeZeroed(record.taps);
    freeZeroed(record.tapsDouble);
    record.taps = allocateArray<float>(static_cast<std::size_t>(entries));
    record.tapsDouble = allocateArray<double>(static_cast<std::size_t>(entries));
    record.capacity = entries;
    record.tapCount = tapCount;
}

// Fills h[0 .. n - 1] with the equiripple design, or with zeros when it is not possible.
FirDesignReport exchangeAndSample(double* h, int n, double passbandEdge, double stopbandEdge,
                                  double stopbandDb, double passbandRippleDb)
{
    FirDesignReport report;
    const bool evenLength = n % 2 == 0;
    const int r = n / 2 + (evenLength ? 0 : 1);

    const double s = powOf(10.0, stopbandDb * decibelsToAmplitude);
    const double p = powOf(10.0, -passbandRippleDb * decibelsToAmplitude);
    Band bands[] = {
        {0.0, passbandEdge, 1.0, s / (1.0 - p), 0},
        {stopbandEdge, nyquist, 0.0, (1.0 / s) * s, 0},
    };
    constexpr int bandCount = sizeof bands / sizeof bands[0];

    const double spacing = nyquist / static_cast<double>(gridDensity * r);
    const double pointsPerUnit = 1.0 / spacing;
    int gridSize = 0;
    for (Band& band : bands) {
        band.points = std::max(static_cast<int>((band.hi - band.lo) * pointsPerUnit + 0.5), 0);
        gridSize += band.points;
    }
    report.gridSize = gridSize;

    // r + 1 distinct extremal frequencies need at least as many grid points.
    if (gridSize < r + 1) {
        std::fill(h, h + n, 0.0);
        return report;
    }

    RemezExchange exchange(r, gridSize);
    exchange.layGrid(bands, bandCount, spacing, evenLength);
    exchange.startingSet();
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        exchange.setUp();
        exchange.computeErrors();
        report.iterations = iteration + 1;
        if (!exchange.search())
            break;
        if (exchange.errorsLevel()) {
            report.converged = true;
            break;
        }
    }
    exchange.setUp();

    const int half = n / 2;
    ScratchArray<double> amplitude(half + 1);
    for (int i = 0; i <= half; ++i) {
        const double f = static_cast<double>(i) / n;
        double a = exchange.response(cosOf(twoPi * f));
        if (evenLength)
            a *= cosOf(pi * i / n);
        amplitude[i] = a;
    }

    // For even n the centre falls between two taps.
    const double centre = (n - 1.0) / 2.0;
    const int lastTerm = evenLength ? half - 1 : (n - 1) / 2;
    for (int t = 0; t < n; ++t) {
        double value = amplitude[0];
        const double step = twoPi * (t - centre) / n;
        for (int k = 1; k <= lastTerm; ++k)
            value += 2.0 * amplitude[k] * cosOf(step * k);
        h[t] = value / n;
    }
    return report;
}

} // namespace

FirTaps::~FirTaps()
{
    freeZeroed(taps);
    freeZeroed(tapsDouble);
}

FirDesignReport designLowpassFir(FirTaps& record, int tapCount, int trailingZeros,
                                 float passbandEdge, float transitionWidth, float stopbandDb,
                                 float passbandRippleDb)
{
    const int n = std::max(tapCount, 0);
    const int zeros = std::max(trailingZeros, 0);
    prepareRecord(record, n, zeros);

    FirDesignReport report;
    if (n > 0) {
        const double edge = static_cast<double>(passbandEdge);
        report = exchangeAndSample(record.tapsDouble, n, limitFrequency(edge),
                                   limitFrequency(edge + static_cast<double>(transitionWidth)),
                                   static_cast<double>(stopbandDb),
                                   static_cast<double>(passbandRippleDb));
    }
    for (int i = 0; i < n; ++i)
        record.taps[i] = static_cast<float>(record.tapsDouble[i]);
    for (int i = n; i < n + zeros; ++i) {
        record.tapsDouble[i] = 0.0;
        record.taps[i] = 0.0f;
    }
    return report;
}

} // namespace synth
