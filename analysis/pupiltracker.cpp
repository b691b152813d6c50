// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/pupiltracker.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

// How it works, in three steps, each a general technique:
// 1. Coarse: on a picture shrunk to some 200 pixels across (area averaging also wipes out
//    lashes and burned-in text), dark regions at a few thresholds between the darkest grey and
//    the median are scored by their contrast to their surroundings, compactness and size.
// 2. Fine: from a point inside the candidate, rays go out in all directions and each stops
//    where the grey first crosses half-way from the pupil's grey to the grey just outside it,
//    to sub-pixel (the radial edge search of Starburst, Li, Winfield and Parkhurst 2005).
//    Rays that meet a saturated reflection next to the border are dropped; a long straight run
//    of edge points near the horizontal is a lid's edge and is dropped too.
// 3. An ellipse is fitted to the edge points by RANSAC (Fischler and Bolles 1981) and refitted
//    by least squares on its inliers; the rays are cast again from the fitted centre.
// 4. The iris: along lines through the pupil's centre near the horizontal, the strongest rise
//    from the iris's grey to the white of the eye on either side; the median chord.
// Tracking: the last frame's pupil is tried first; when that fails, the whole picture is
// searched again. Positions are never smoothed over time.

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kCoarseSide = 200;  // the coarse picture's longer side, about
constexpr int kRays = 64;
constexpr int kMaxCandidates = 5;
constexpr double kMinConfidence = 0.4;

struct Candidate {
    cv::Point2d centre;  // full-size pixels
    double radius = 0;   // full-size pixels, a rough estimate
    double score = 0;
    cv::Rect coarseBox;
};

struct Fit {
    PupilObservation pupil;
    bool ok = false;
};

// The frame's grey in a rectangle (a view when the frame is grey already).
cv::Mat GreyOf(const cv::Mat& frame, const cv::Rect& area) {
    const cv::Mat part = frame(area);
    if (part.channels() == 1)
        return part;
    cv::Mat grey;
    cv::cvtColor(part, grey, part.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}

// The grey below which the given share of the pixels lies.
int Percentile(const std::array<int, 256>& histogram, int total, double share) {
    const double wanted = share * total;
    int seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[static_cast<std::size_t>(v)];
        if (seen >= wanted)
            return v;
    }
    return 255;
}

std::vector<Candidate> CoarseCandidates(const cv::Mat& frame) {
    const int longer = std::max(frame.cols, frame.rows);
    const int factor =
        std::max(1, static_cast<int>(std::lround(static_cast<double>(longer) / kCoarseSide)));
    const cv::Size small(std::max(1, frame.cols / factor), std::max(1, frame.rows / factor));
    cv::Mat shrunk;
    // A whole multiple of the factor: OpenCV's fast path for area averaging.
    if (factor > 1)
        cv::resize(frame(cv::Rect(0, 0, small.width * factor, small.height * factor)), shrunk,
                   small, 0, 0, cv::INTER_AREA);
    else
        shrunk = frame;
    cv::Mat coarse = GreyOf(shrunk, cv::Rect(cv::Point(), shrunk.size()));
    const double fx = factor;
    const double fy = factor;

    std::array<int, 256> histogram{};
    for (int y = 0; y < coarse.rows; ++y) {
        const auto* row = coarse.ptr<std::uint8_t>(y);
        for (int x = 0; x < coarse.cols; ++x)
            ++histogram[row[x]];
    }
    const int total = coarse.rows * coarse.cols;
    // The darkest grey of a pupil-sized share of the picture, and of a much smaller one (a
    // small pupil in a large bright picture).
    const int darkest = Percentile(histogram, total, 0.0005);
    const int dark = Percentile(histogram, total, 0.005);
    const int median = Percentile(histogram, total, 0.5);
    const int spread = median - darkest;
    std::vector<Candidate> found;
    if (spread < 15)
        return found;
    std::vector<double> thresholds;
    for (const double level : {0.15, 0.3, 0.5})
        if (median - dark >= 15)
            thresholds.push_back(dark + level * (median - dark));
    if (dark - darkest > 5)
        for (const double level : {0.15, 0.3})
            thresholds.push_back(darkest + level * spread);

    cv::Mat binary;
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    const double maxArea = 0.3 * total;
    for (const double threshold : thresholds) {
        cv::threshold(coarse, binary, threshold, 255, cv::THRESH_BINARY_INV);
        // Thin dark lines (lashes, a lid's rim) neither join the pupil nor count as one.
        cv::morphologyEx(binary, binary, cv::MORPH_OPEN, cross);
        const int n = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
        for (int i = 1; i < n; ++i) {
            const int area = stats.at<int>(i, cv::CC_STAT_AREA);
            const cv::Rect box(
                stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
            if (area < 5 || area > maxArea || box.width > 0.7 * coarse.cols ||
                box.height > 0.8 * coarse.rows)
                continue;
            const double fill = static_cast<double>(area) / box.area();
            const double aspect = static_cast<double>(std::min(box.width, box.height)) /
                                  std::max(box.width, box.height);
            // A pupil is at most about half as wide as the picture's shorter side.
            if (fill < 0.4 || aspect < 0.3 ||
                std::max(box.width, box.height) > 0.6 * std::min(coarse.cols, coarse.rows))
                continue;
            // Contrast to a ring around it.
            const int grow = std::max(2, std::max(box.width, box.height) / 2);
            const cv::Rect around =
                cv::Rect(box.x - grow, box.y - grow, box.width + 2 * grow, box.height + 2 * grow) &
                cv::Rect(0, 0, coarse.cols, coarse.rows);
            double inSum = 0;
            double outSum = 0;
            int inCount = 0;
            int outCount = 0;
            for (int y = around.y; y < around.y + around.height; ++y) {
                const auto* row = coarse.ptr<std::uint8_t>(y);
                const auto* label = labels.ptr<int>(y);
                for (int x = around.x; x < around.x + around.width; ++x) {
                    if (label[x] == i) {
                        inSum += row[x];
                        ++inCount;
                    } else if (!binary.ptr<std::uint8_t>(y)[x]) {
                        outSum += row[x];
                        ++outCount;
                    }
                }
            }
            if (inCount == 0 || outCount == 0)
                continue;
            const double contrast = outSum / outCount - inSum / inCount;
            if (contrast < std::max(8.0, 0.15 * spread))
                continue;
            const bool atBorder = box.x == 0 || box.y == 0 || box.x + box.width == coarse.cols ||
                                  box.y + box.height == coarse.rows;
            double score = std::min(1.5, contrast / spread) * std::min(1.0, fill / 0.75) *
                           std::sqrt(aspect) * std::min(1.0, area / 20.0);
            if (atBorder)
                score *= 0.4;
            Candidate c;
            c.centre = {(centroids.at<double>(i, 0) + 0.5) * fx - 0.5,
                        (centroids.at<double>(i, 1) + 0.5) * fy - 0.5};
            c.radius = std::max(std::sqrt(area / kPi), 0.45 * std::max(box.width, box.height)) *
                       std::max(fx, fy);
            c.score = score;
            c.coarseBox = box;
            // The same region at another threshold: keep the better.
            bool merged = false;
            for (Candidate& other : found) {
                const cv::Point centre(static_cast<int>(centroids.at<double>(i, 0)),
                                       static_cast<int>(centroids.at<double>(i, 1)));
                const cv::Point otherCentre(other.coarseBox.x + other.coarseBox.width / 2,
                                            other.coarseBox.y + other.coarseBox.height / 2);
                // A pupil inside a dark iris is another region, not the same one.
                const double sizes = static_cast<double>(box.area()) / other.coarseBox.area();
                if ((other.coarseBox.contains(centre) || box.contains(otherCentre)) &&
                    sizes > 0.5 && sizes < 2.0) {
                    if (c.score > other.score)
                        other = c;
                    merged = true;
                    break;
                }
            }
            if (!merged)
                found.push_back(c);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    if (found.size() > kMaxCandidates)
        found.resize(kMaxCandidates);
    return found;
}

// Bilinear grey at a sub-pixel place inside the image (the caller keeps it inside).
inline double Sample(const cv::Mat& image, double x, double y) {
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    const double ax = x - x0;
    const double ay = y - y0;
    const auto* r0 = image.ptr<std::uint8_t>(y0);
    const auto* r1 = image.ptr<std::uint8_t>(y0 + 1);
    const double top = r0[x0] + ax * (r0[x0 + 1] - r0[x0]);
    const double bottom = r1[x0] + ax * (r1[x0 + 1] - r1[x0]);
    return top + ay * (bottom - top);
}

struct EdgePoint {
    cv::Point2d at;
    cv::Point2d normal;  // of the grey's rise there, unit length: out of the pupil
};

// The grey's gradient at a sub-pixel place, over a pixel either side; zero at the picture's edge.
cv::Point2d Gradient(const cv::Mat& image, double x, double y) {
    if (x < 1 || y < 1 || x >= image.cols - 2 || y >= image.rows - 2)
        return {};
    return {Sample(image, x + 1, y) - Sample(image, x - 1, y),
            Sample(image, x, y + 1) - Sample(image, x, y - 1)};
}

// The outward normal at p of the ellipse concentric with e through p, unit length.
cv::Point2d EllipseNormal(const cv::RotatedRect& e, const cv::Point2d& p) {
    const double a = e.size.width / 2.0;
    const double b = e.size.height / 2.0;
    const double t = e.angle * kPi / 180.0;
    const double c = std::cos(t);
    const double s = std::sin(t);
    const double dx = p.x - e.center.x;
    const double dy = p.y - e.center.y;
    const double u = (dx * c + dy * s) / (a * a);
    const double v = (-dx * s + dy * c) / (b * b);
    const cv::Point2d n(u * c - v * s, u * s + v * c);
    const double length = cv::norm(n);
    return length > 1e-12 ? n * (1.0 / length) : cv::Point2d();
}

// Distance from a point to an ellipse's outline along the line from its centre.
double RadialDistance(const cv::RotatedRect& e, const cv::Point2d& p) {
    const double a = e.size.width / 2.0;
    const double b = e.size.height / 2.0;
    const double t = e.angle * kPi / 180.0;
    const double dx = p.x - e.center.x;
    const double dy = p.y - e.center.y;
    const double u = (dx * std::cos(t) + dy * std::sin(t)) / a;
    const double v = (-dx * std::sin(t) + dy * std::cos(t)) / b;
    const double rho = std::sqrt(u * u + v * v);
    if (rho < 1e-9)
        return std::hypot(a, b);
    return std::hypot(dx, dy) * std::abs(1.0 - 1.0 / rho);
}

// An edge point supports an outline when it lies on it and the grey rises across the outline
// there, not along it: a lid's or a lash's edge that crosses the outline at a slant does not
// count (the image-aware support of Swirski, Bulling and Dodgson 2012, MIT-licensed code).
constexpr double kNormalAgreement = 0.8;  // cosine: about 37 degrees
bool Supports(const cv::RotatedRect& e, const EdgePoint& q, double tolerance) {
    return RadialDistance(e, q.at) < tolerance &&
           EllipseNormal(e, q.at).dot(q.normal) >= kNormalAgreement;
}

// A pupil seen from the side: an eye turned 57 degrees from the camera shows it about half as
// wide as high (less, for the cornea magnifies it); goggles never see an eye turned further.
// Thinner dark ellipses are lash lines and the corners of a closed eye.
constexpr double kMinAspect = 0.55;

bool Plausible(const cv::RotatedRect& e, double radius, const cv::Rect& area) {
    const double major = std::max(e.size.width, e.size.height);
    const double minor = std::min(e.size.width, e.size.height);
    return std::isfinite(e.center.x) && std::isfinite(e.center.y) && std::isfinite(major) &&
           minor > 1.0 && minor >= kMinAspect * major && major <= 5.0 * radius &&
           major >= 0.4 * radius && area.contains(cv::Point(e.center));
}

bool SafeFit(const std::vector<cv::Point2f>& points, cv::RotatedRect* out) {
    try {
        *out = cv::fitEllipse(points);
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

// Drops a long, straight, nearly horizontal run of points: a lid's edge across the pupil.
void DropLidEdge(std::vector<EdgePoint>& points, double radius, cv::RNG& rng) {
    const int n = static_cast<int>(points.size());
    if (n < 10)
        return;
    const double tolerance = std::clamp(0.04 * radius, 0.35, 1.0);
    std::vector<int> best;
    for (int iteration = 0; iteration < 40; ++iteration) {
        const int i = rng.uniform(0, n);
        const int j = rng.uniform(0, n);
        const cv::Point2d d =
            points[static_cast<std::size_t>(j)].at - points[static_cast<std::size_t>(i)].at;
        const double length = cv::norm(d);
        if (length < 0.3 * radius || std::abs(d.y) > 0.7 * std::abs(d.x))
            continue;
        const cv::Point2d normal(-d.y / length, d.x / length);
        std::vector<int> on;
        for (int k = 0; k < n; ++k)
            if (std::abs((points[static_cast<std::size_t>(k)].at -
                          points[static_cast<std::size_t>(i)].at)
                             .dot(normal)) < tolerance)
                on.push_back(k);
        if (on.size() > best.size())
            best = std::move(on);
    }
    // Six points in a line across 0.9 radii: a pupil's own outline bends a tenth of its radius
    // over that span, far more than the tolerance.
    if (static_cast<int>(best.size()) < 6)
        return;
    double lo = 1e18;
    double hi = -1e18;
    for (const int k : best) {
        lo = std::min(lo, points[static_cast<std::size_t>(k)].at.x);
        hi = std::max(hi, points[static_cast<std::size_t>(k)].at.x);
    }
    if (hi - lo < 0.9 * radius)
        return;
    std::vector<EdgePoint> kept;
    std::size_t b = 0;
    for (int k = 0; k < n; ++k) {
        if (b < best.size() && best[b] == k) {
            ++b;
            continue;
        }
        kept.push_back(points[static_cast<std::size_t>(k)]);
    }
    points = std::move(kept);
}

// Casts the rays from start in the smoothed grey and fits the pupil's outline.
// radius: the expected radius.
Fit Refine(const cv::Mat& frame, cv::Point2d start, double radius) {
    Fit fit;
    const cv::Rect whole(0, 0, frame.cols, frame.rows);
    const double reach = 2.6 * radius + 4;
    const cv::Rect area = cv::Rect(cv::Point(static_cast<int>(std::floor(start.x - reach)),
                                             static_cast<int>(std::floor(start.y - reach))),
                                   cv::Point(static_cast<int>(std::ceil(start.x + reach)) + 1,
                                             static_cast<int>(std::ceil(start.y + reach)) + 1)) &
                          whole;
    if (area.width < 8 || area.height < 8 || !area.contains(cv::Point(start)))
        return fit;
    const cv::Mat grey = GreyOf(frame, area);
    cv::Mat smooth;
    const double sigma = std::clamp(radius / 20.0, 0.7, 1.2);
    cv::GaussianBlur(grey, smooth, cv::Size(5, 5), sigma);
    const cv::Point2d c = start - cv::Point2d(area.x, area.y);

    // The pupil's grey near the start and the grey around it.
    std::array<int, 256> inside{};
    std::array<int, 256> around{};
    int inCount = 0;
    int aroundCount = 0;
    const double rIn = std::max(1.5, 0.45 * radius);
    const double rOut0 = 1.5 * radius;
    const double rOut1 = 2.2 * radius;
    const int stride = std::max(1, static_cast<int>(radius / 12));
    for (int y = 0; y < smooth.rows; y += stride) {
        const auto* row = smooth.ptr<std::uint8_t>(y);
        for (int x = 0; x < smooth.cols; x += stride) {
            const double d = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
            if (d <= rIn * rIn) {
                ++inside[row[x]];
                ++inCount;
            } else if (d >= rOut0 * rOut0 && d <= rOut1 * rOut1) {
                ++around[row[x]];
                ++aroundCount;
            }
        }
    }
    if (inCount == 0 || aroundCount == 0)
        return fit;
    const int pupilGrey = Percentile(inside, inCount, 0.3);
    const int aroundGrey = Percentile(around, aroundCount, 0.5);
    if (aroundGrey - pupilGrey < 12)
        return fit;
    // Saturated reflections, with a margin for their blurred rim.
    const double glintGrey = std::max(200.0, aroundGrey + 0.6 * (255.0 - aroundGrey));
    cv::Mat glints;
    double brightest = 0;
    cv::minMaxLoc(grey, nullptr, &brightest);
    if (brightest > glintGrey) {
        cv::threshold(grey, glints, glintGrey, 255, cv::THRESH_BINARY);
        const int rim = std::max(1, static_cast<int>(std::lround(1.5 * sigma + 1)));
        cv::dilate(
            glints, glints,
            cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * rim + 1, 2 * rim + 1)));
    } else {
        glints = cv::Mat::zeros(grey.size(), CV_8UC1);
    }

    // Low: the border is where the grey leaves the pupil's.
    const double threshold = pupilGrey + 0.3 * (aroundGrey - pupilGrey);
    const double step = std::clamp(radius / 40.0, 0.25, 1.0);
    const double confirm = std::max(1.0, 0.08 * radius);
    const double localSpan = std::max(2.0, 0.15 * radius);
    std::vector<EdgePoint> points;
    points.reserve(kRays);
    std::vector<double> ray;
    std::vector<char> masked;
    for (int k = 0; k < kRays; ++k) {
        const double angle = 2 * kPi * (k + 0.5) / kRays;
        const cv::Point2d dir(std::cos(angle), std::sin(angle));
        const double rStart = 0.0;
        const double rEnd = 2.4 * radius;
        ray.clear();
        masked.clear();
        for (double r = rStart; r <= rEnd; r += step) {
            const double x = c.x + dir.x * r;
            const double y = c.y + dir.y * r;
            if (x < 0 || y < 0 || x >= smooth.cols - 1 || y >= smooth.rows - 1)
                break;
            ray.push_back(Sample(smooth, x, y));
            masked.push_back(
                glints.at<std::uint8_t>(static_cast<int>(y + 0.5), static_cast<int>(x + 0.5)) != 0);
        }
        const int n = static_cast<int>(ray.size());
        const int confirmSteps = static_cast<int>(confirm / step) + 1;
        const int spanSteps = static_cast<int>(localSpan / step) + 1;
        int lastMasked = -1000;
        bool seenDark = false;
        for (int i = 0; i < n; ++i) {
            if (masked[static_cast<std::size_t>(i)]) {
                lastMasked = i;
                continue;
            }
            const double v = ray[static_cast<std::size_t>(i)];
            if (v < threshold) {
                seenDark = true;
                continue;
            }
            if (!seenDark)
                break;  // the ray starts outside the pupil
            // Brighter than the threshold: a pupil border unless a reflection hides it or it is
            // a speck of noise.
            if (i - lastMasked <= 2)
                break;
            bool holds = true;
            for (int j = i + 1; j <= std::min(n - 1, i + confirmSteps); ++j)
                if (!masked[static_cast<std::size_t>(j)] &&
                    ray[static_cast<std::size_t>(j)] < threshold)
                    holds = false;
            if (!holds)
                continue;
            // The border is where the grey rises fastest near the crossing (to sub-pixel): a
            // dark lash line beyond the pupil then does not move it outwards.
            bool glintAhead = false;
            for (int j = i; j <= std::min(n - 1, i + spanSteps); ++j)
                glintAhead = glintAhead || masked[static_cast<std::size_t>(j)];
            if (glintAhead)
                break;
            const int lo = std::max(1, i - spanSteps);
            const int hi = std::min(n - 2, i + spanSteps);
            const auto rise = [&](int j) {
                if (masked[static_cast<std::size_t>(j - 1)] ||
                    masked[static_cast<std::size_t>(j + 1)])
                    return 0.0;
                return ray[static_cast<std::size_t>(j + 1)] - ray[static_cast<std::size_t>(j - 1)];
            };
            double bestRise = 0;
            for (int j = lo; j <= hi; ++j)
                bestRise = std::max(bestRise, rise(j));
            // The first clear rise, not the steepest: past a lash line the skin rises more.
            int bestJ = -1;
            for (int j = lo; j <= hi && bestJ < 0; ++j) {
                const double here = rise(j);
                if (here >= 0.25 * bestRise && here > 0 && here >= rise(std::max(1, j - 1)) &&
                    here >= rise(std::min(n - 2, j + 1)))
                    bestJ = j;
            }
            bestRise = bestJ >= 0 ? rise(bestJ) : 0;
            if (bestJ < 2 || bestJ > n - 3)
                break;
            // The border is the rise's centre of mass above half its height: under a blur that
            // is even about the edge (defocus, a smear along the motion) that is where the edge
            // was, where the first or the steepest point of a flat ramp is anywhere on it.
            const double halfRise = 0.5 * bestRise;
            int from = bestJ;
            int to = bestJ;
            while (from > 1 && rise(from - 1) >= halfRise)
                --from;
            while (to < n - 2 && rise(to + 1) >= halfRise)
                ++to;
            double weight = 0;
            double moment = 0;
            for (int j = std::max(1, from - 1); j <= std::min(n - 2, to + 1); ++j) {
                const double w = std::max(0.0, rise(j) - halfRise);
                weight += w;
                moment += w * j;
            }
            const double r = rStart + (weight > 0 ? moment / weight : bestJ) * step;
            EdgePoint e;
            const cv::Point2d local = c + dir * r;
            e.at = local + cv::Point2d(area.x, area.y);
            const cv::Point2d g = Gradient(smooth, local.x, local.y);
            const double strength = cv::norm(g);
            e.normal = strength > 1e-9 ? g * (1.0 / strength) : dir;
            points.push_back(e);
            break;
        }
    }

    cv::RNG rng(0x5eed);
    const int cast = static_cast<int>(points.size());
    DropLidEdge(points, radius, rng);
    const int n = static_cast<int>(points.size());
    const int lidRays = cast - n;  // a lid hides the pupil there: no fault of the fit
    if (n < 8)
        return fit;

    // RANSAC over five-point ellipses, then least squares on the inliers.
    const double tolerance = std::clamp(0.05 * radius, 0.75, 2.0);
    std::vector<cv::Point2f> sample(5);
    std::vector<int> bestInliers;
    cv::RotatedRect e;
    // Stops once another sample would find a better outline with under 1 % odds.
    int iterations = 80;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        std::array<int, 5> pick{};
        for (int s = 0; s < 5; ++s) {
            bool again = true;
            while (again) {
                pick[static_cast<std::size_t>(s)] = rng.uniform(0, n);
                again = std::find(pick.begin(), pick.begin() + s,
                                  pick[static_cast<std::size_t>(s)]) != pick.begin() + s;
            }
            sample[static_cast<std::size_t>(s)] =
                cv::Point2f(points[static_cast<std::size_t>(pick[static_cast<std::size_t>(s)])].at);
        }
        if (!SafeFit(sample, &e) || !Plausible(e, radius, whole))
            continue;
        std::vector<int> inliers;
        for (int k = 0; k < n; ++k)
            if (Supports(e, points[static_cast<std::size_t>(k)], tolerance))
                inliers.push_back(k);
        if (inliers.size() > bestInliers.size()) {
            bestInliers = std::move(inliers);
            const double share = std::pow(static_cast<double>(bestInliers.size()) / n, 5);
            iterations = std::min(
                iterations,
                static_cast<int>(std::ceil(std::log(0.01) / std::log1p(-std::min(share, 0.999)))));
        }
    }
    if (bestInliers.size() < 6)
        return fit;
    std::vector<cv::Point2f> support;
    for (int round = 0; round < 2; ++round) {
        support.clear();
        for (const int k : bestInliers)
            support.emplace_back(points[static_cast<std::size_t>(k)].at);
        if (!SafeFit(support, &e) || !Plausible(e, radius, whole))
            return fit;
        bestInliers.clear();
        for (int k = 0; k < n; ++k)
            if (Supports(e, points[static_cast<std::size_t>(k)], tolerance))
                bestInliers.push_back(k);
        if (bestInliers.size() < 6)
            return fit;
    }

    // How much of the outline the inliers cover: the widest gap between them, by angle.
    std::vector<double> angles;
    for (const int k : bestInliers) {
        const cv::Point2d d = points[static_cast<std::size_t>(k)].at - cv::Point2d(e.center);
        angles.push_back(std::atan2(d.y, d.x));
    }
    std::sort(angles.begin(), angles.end());
    double gap = 2 * kPi - (angles.back() - angles.front());
    for (std::size_t k = 1; k < angles.size(); ++k)
        gap = std::max(gap, angles[k] - angles[k - 1]);
    const double gapDegrees = gap * 180 / kPi;

    // Dark inside, bright outside: sampled on the fitted outline's own rays.
    const cv::Point2d centre(e.center);
    double inSum = 0;
    double outSum = 0;
    int counted = 0;
    for (const int k : bestInliers) {
        const cv::Point2d d = points[static_cast<std::size_t>(k)].at - centre;
        const cv::Point2d pin = centre + 0.5 * d - cv::Point2d(area.x, area.y);
        const cv::Point2d pout = centre + 1.3 * d - cv::Point2d(area.x, area.y);
        if (pin.x < 0 || pin.y < 0 || pin.x >= smooth.cols - 1 || pin.y >= smooth.rows - 1 ||
            pout.x < 0 || pout.y < 0 || pout.x >= smooth.cols - 1 || pout.y >= smooth.rows - 1)
            continue;
        inSum += Sample(smooth, pin.x, pin.y);
        outSum += Sample(smooth, pout.x, pout.y);
        ++counted;
    }
    if (counted < 6)
        return fit;
    const double contrast = (outSum - inSum) / counted;
    const double share = static_cast<double>(bestInliers.size()) / (kRays - lidRays);
    if (contrast < std::max(10.0, 0.3 * (aroundGrey - pupilGrey)) || gapDegrees > 200)
        return fit;

    fit.pupil.centre = centre;
    fit.pupil.ellipse = e;
    fit.pupil.diameter = std::max(e.size.width, e.size.height);
    fit.pupil.confidence = std::clamp(share, 0.0, 1.0) * std::min(1.0, contrast / 30.0) *
                           std::clamp(1.0 - (gapDegrees - 90) / 220, 0.0, 1.0);
    fit.pupil.visible = fit.pupil.confidence >= kMinConfidence &&
                        bestInliers.size() >= static_cast<std::size_t>(std::max(8, kRays / 5));
    fit.ok = fit.pupil.visible;
    return fit;
}

// Two passes: from the start, then again from the first fit's centre with its size.
Fit Locate(const cv::Mat& frame, cv::Point2d start, double radius) {
    Fit first = Refine(frame, start, radius);
    // Rays from near the centre need no second cast.
    if (!first.ok || cv::norm(first.pupil.centre - start) < 0.15 * first.pupil.diameter / 2)
        return first;
    Fit second = Refine(frame, first.pupil.centre, first.pupil.diameter / 2);
    if (second.ok && second.pupil.confidence >= first.pupil.confidence * 0.9)
        return second;
    return first;
}

// The iris's outline lies this many pupil radii out at most (a 2 mm pupil in a 12 mm iris).
constexpr double kIrisReach = 6.0;
constexpr int kIrisLines = 9;                     // through the pupil's centre, 7.5 degrees apart
constexpr double kIrisLineSpan = 30 * kPi / 180;  // each way from the horizontal: the lids
constexpr int kSaturated = 245;                   // a reflection, not the white of the eye

// The buffers of one eye's iris rays, kept from ray to ray.
struct IrisScratch {
    std::vector<float> profile;
    std::vector<float> smooth;
    std::vector<char> masked;
    std::vector<char> blank;
};

// The grey at a sub-pixel place of an 8-bit frame of so many channels (kept inside by the
// caller), bilinear; saturated is set when a neighbour is a reflection.
template <int Channels>
inline float GreyAt(const cv::Mat& frame, double x, double y, bool& saturated) {
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    const auto ax = static_cast<float>(x - x0);
    const auto ay = static_cast<float>(y - y0);
    int v[4];
    for (int dy = 0; dy < 2; ++dy) {
        const std::uint8_t* p =
            frame.ptr<std::uint8_t>(y0 + dy) + static_cast<std::ptrdiff_t>(x0) * Channels;
        for (int dx = 0; dx < 2; ++dx, p += Channels) {
            // The luma weights of cvtColor, in 1/256.
            const int g = Channels == 1 ? p[0] : (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8;
            saturated = saturated || g >= kSaturated;
            v[2 * dy + dx] = g;
        }
    }
    const float top = static_cast<float>(v[0]) + ax * static_cast<float>(v[1] - v[0]);
    const float bottom = static_cast<float>(v[2]) + ax * static_cast<float>(v[3] - v[2]);
    return top + ay * (bottom - top);
}

template <int Channels>
void SampleRay(const cv::Mat& frame, const cv::Point2d& from, const cv::Point2d& dir, double rStart,
               double rEnd, double step, IrisScratch& s) {
    s.profile.clear();
    s.masked.clear();
    for (double r = rStart; r <= rEnd; r += step) {
        const double x = from.x + dir.x * r;
        const double y = from.y + dir.y * r;
        if (x < 0 || y < 0 || x >= frame.cols - 1 || y >= frame.rows - 1)
            break;
        bool saturated = false;
        s.profile.push_back(GreyAt<Channels>(frame, x, y, saturated));
        s.masked.push_back(saturated);
    }
}

// Distance from the pupil's centre to the iris's outline along dir: where the grey rises most
// from the iris to the white of the eye; 0 when no clear rise.
double IrisEdge(const cv::Mat& frame, const cv::Point2d& centre, const cv::Point2d& dir,
                double pupilRadius, IrisScratch& s) {
    const double step = std::clamp(pupilRadius / 20.0, 0.75, 1.5);
    const double rStart = std::max(1.3 * pupilRadius, pupilRadius + 3);
    const double rEnd = kIrisReach * pupilRadius;
    switch (frame.channels()) {
        case 1:
            SampleRay<1>(frame, centre, dir, rStart, rEnd, step, s);
            break;
        case 3:
            SampleRay<3>(frame, centre, dir, rStart, rEnd, step, s);
            break;
        default:
            SampleRay<4>(frame, centre, dir, rStart, rEnd, step, s);
            break;
    }
    const std::vector<float>& profile = s.profile;
    const int n = static_cast<int>(profile.size());
    // The rise is taken over about 2 pixels (wider would pull it out past a dark rim), on a
    // profile smoothed over about as much.
    const int half = std::max(1, static_cast<int>(std::lround(1.0 / step)));
    const int side = std::max(2, static_cast<int>(std::lround(4 / step)));  // grey either side
    if (n < 2 * (half + side) + 3)
        return 0;
    std::vector<float>& smooth = s.smooth;
    smooth.resize(profile.size());
    smooth[0] = profile[0];
    smooth[static_cast<std::size_t>(n - 1)] = profile[static_cast<std::size_t>(n - 1)];
    for (int i = 1; i < n - 1; ++i)
        smooth[static_cast<std::size_t>(i)] = 0.25F * (profile[static_cast<std::size_t>(i - 1)] +
                                                       profile[static_cast<std::size_t>(i + 1)]) +
                                              0.5F * profile[static_cast<std::size_t>(i)];
    // A reflection and its rim blank the rises next to it.
    std::vector<char>& blank = s.blank;
    blank.assign(s.masked.size(), 0);
    for (int i = 0; i < n; ++i)
        if (s.masked[static_cast<std::size_t>(i)])
            for (int j = std::max(0, i - half - 2); j <= std::min(n - 1, i + half + 2); ++j)
                blank[static_cast<std::size_t>(j)] = 1;
    const auto rise = [&](int i) {
        return static_cast<double>(smooth[static_cast<std::size_t>(i + half)] -
                                   smooth[static_cast<std::size_t>(i - half)]);
    };
    int best = -1;
    double bestRise = 0;
    for (int i = half + side; i < n - half - side; ++i) {
        if (blank[static_cast<std::size_t>(i)])
            continue;
        const double here = rise(i);
        if (here > bestRise)
            bestRise = here, best = i;
    }
    if (best < 0)
        return 0;
    // Dark before, bright after: the iris's grey against the white's, a few pixels out.
    double inner = 0;
    double outer = 0;
    for (int j = 1; j <= side; ++j) {
        inner += smooth[static_cast<std::size_t>(best - half - j)];
        outer += smooth[static_cast<std::size_t>(best + half + j)];
    }
    inner /= side;
    outer /= side;
    if (bestRise < 12 || outer - inner < 20 || outer < 1.2 * inner)
        return 0;
    double shift = 0;
    if (!blank[static_cast<std::size_t>(best - 1)] && !blank[static_cast<std::size_t>(best + 1)] &&
        best - 1 >= half && best + 1 < n - half) {
        const double a = rise(best - 1);
        const double c = rise(best + 1);
        const double curve = a - 2 * bestRise + c;
        if (curve < 0)
            shift = std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
    }
    return rStart + (best + shift) * step;
}

// The iris's diameter around a visible pupil, in pixels; 0 when the lines do not agree.
double MeasureIris(const cv::Mat& frame, const PupilObservation& pupil) {
    const double major = std::max(pupil.ellipse.size.width, pupil.ellipse.size.height);
    const double radius = pupil.diameter / 2;
    if (!pupil.visible || radius < 2 || major <= 0 || pupil.ellipse.size.width <= 0 ||
        pupil.ellipse.size.height <= 0)
        return 0;
    // A turned eye shows its iris foreshortened as its pupil: each line's chord of the iris
    // against the pupil's chord on the same line, times the pupil's major axis, undoes that.
    const double t = pupil.ellipse.angle * kPi / 180;
    const double a = pupil.ellipse.size.width / 2.0;
    const double b = pupil.ellipse.size.height / 2.0;
    IrisScratch scratch;
    std::vector<double> diameters;
    for (int k = 0; k < kIrisLines; ++k) {
        const double angle = -kIrisLineSpan + 2 * kIrisLineSpan * k / (kIrisLines - 1);
        const cv::Point2d dir(std::cos(angle), std::sin(angle));
        const double right = IrisEdge(frame, pupil.centre, dir, radius, scratch);
        if (right <= 0)
            continue;
        const double left = IrisEdge(frame, pupil.centre, -dir, radius, scratch);
        // The pupil sits near the iris's middle (off it by the cornea's depth when the eye
        // turns): a more lopsided pair met a lid or a lash.
        if (left <= 0 || std::abs(left - right) > 0.3 * (left + right) / 2)
            continue;
        const double pupilChord = 2 / std::hypot(std::cos(angle - t) / a, std::sin(angle - t) / b);
        diameters.push_back((left + right) * std::clamp(major / pupilChord, 1.0, 2.0));
    }
    if (diameters.size() < 4)
        return 0;
    std::sort(diameters.begin(), diameters.end());
    const double median = diameters[diameters.size() / 2];
    double sum = 0;
    int agree = 0;
    for (const double d : diameters)
        if (std::abs(d - median) <= 0.05 * median)
            sum += d, ++agree;
    if (agree < 4 || agree * 2 < static_cast<int>(diameters.size()))
        return 0;
    return sum / agree;
}

bool SideBySide(const PupilObservation& a, const PupilObservation& b, int width) {
    const PupilObservation& left = a.centre.x < b.centre.x ? a : b;
    const PupilObservation& right = a.centre.x < b.centre.x ? b : a;
    const double dx = right.centre.x - left.centre.x;
    const double dy = std::abs(a.centre.y - b.centre.y);
    const double ratio = a.diameter / std::max(1e-9, b.diameter);
    // Smaller "pupils" side by side are more often the corners of one eye.
    return std::min(a.diameter, b.diameter) >= 8 && ratio > 0.75 && ratio < 1.33 &&
           left.centre.x < width / 2.0 && right.centre.x > width / 2.0 && dx > 0.25 * width &&
           dy < 0.5 * dx;
}

// What was found fits the pupil last seen in that eye: after a blink, something much smaller
// or larger must be a clean pupil to be taken.
constexpr int kMemoryFrames = 20;  // about a long blink at 60 frames a second

bool FitsMemory(const PupilObservation& found, const PupilObservation* memory) {
    if (!memory || memory->lastDiameter <= 0 || memory->framesSinceSeen > kMemoryFrames)
        return true;
    const double ratio = found.diameter / memory->lastDiameter;
    // An eye does not move far during a blink.
    const bool near = cv::norm(found.centre - memory->lastCentre) < 3 * memory->lastDiameter;
    return (ratio > 0.6 && ratio < 1.65 && near) ||
           (found.confidence >= 0.75 && ratio > 0.4 && ratio < 2.5);
}

// Only a clearly seen pupil is remembered: a faint find while the lid falls or opens (a lash
// crossing, a sliver of pupil) would otherwise set the size every later find is held to.
constexpr double kMemoryConfidence = 0.6;

void Remember(PupilObservation& now, const PupilObservation* before) {
    if (now.visible &&
        (now.confidence >= kMemoryConfidence || !before || before->lastDiameter <= 0)) {
        now.lastCentre = now.centre;
        now.lastDiameter = now.diameter;
        now.framesSinceSeen = 0;
    } else if (before) {
        now.lastCentre = before->lastCentre;
        now.lastDiameter = before->lastDiameter;
        now.framesSinceSeen = before->framesSinceSeen + 1;
    }
}
}  // namespace

PupilFrameResult FindPupils(const cv::Mat& frame, const PupilFrameResult* previous,
                            const PupilTrackerOptions& options) {
    PupilFrameResult result;
    bool twoBefore = previous && previous->eyes.size() == 2;
    if (twoBefore && previous->eyes[0].visible && previous->eyes[1].visible) {
        // A lid over one pupil shrinks its outline for a while: the pair is judged by the sizes
        // last seen clearly.
        std::array<PupilObservation, 2> pair = {previous->eyes[0], previous->eyes[1]};
        for (PupilObservation& e : pair)
            if (e.lastDiameter > 0)
                e.diameter = e.lastDiameter;
        twoBefore = SideBySide(pair[0], pair[1], frame.cols);
    }
    const std::size_t slots = twoBefore ? 2 : 1;
    result.eyes.resize(slots);
    const auto before = [&](std::size_t slot) -> const PupilObservation* {
        if (!previous || previous->eyes.empty())
            return nullptr;
        if (previous->eyes.size() == slots)
            return &previous->eyes[slot];
        return &previous->eyes[0];
    };
    const auto finish = [&]() {
        for (std::size_t i = 0; i < result.eyes.size(); ++i) {
            Remember(result.eyes[i], result.eyes.size() == slots ? before(i) : nullptr);
            if (options.measureIris)
                result.eyes[i].irisDiameter = MeasureIris(frame, result.eyes[i]);
        }
        return result;
    };
    if (frame.empty() || frame.depth() != CV_8U ||
        (frame.channels() != 1 && frame.channels() != 3 && frame.channels() != 4) ||
        frame.cols < 16 || frame.rows < 16)
        return finish();
    const double minDiameter = std::max(5.0, 0.035 * std::min(frame.cols, frame.rows));
    double divide = frame.cols / 2.0;
    if (twoBefore && previous->eyes[0].visible && previous->eyes[1].visible)
        divide = (previous->eyes[0].centre.x + previous->eyes[1].centre.x) / 2;
    const auto onSide = [&](const PupilObservation& p, std::size_t slot) {
        return slots == 1 || (slot == 0) == (p.centre.x < divide);
    };

    // The last frame's pupils first.
    if (previous && previous->eyes.size() == slots) {
        bool all = true;
        for (std::size_t i = 0; i < slots; ++i) {
            const PupilObservation& last = previous->eyes[i];
            if (!last.visible) {
                all = false;
                continue;
            }
            const Fit fit = Locate(frame, last.centre, last.diameter / 2);
            const double ratio = fit.pupil.diameter / std::max(1e-9, last.diameter);
            if (fit.ok && fit.pupil.confidence >= 0.5 && ratio > 0.7 && ratio < 1.4 &&
                onSide(fit.pupil, i))
                result.eyes[i] = fit.pupil;
            else
                all = false;
        }
        if (all)
            return finish();
    }

    // The whole picture.
    std::vector<PupilObservation> found;
    for (const Candidate& c : CoarseCandidates(frame)) {
        bool known = false;
        for (const PupilObservation& f : found)
            if (cv::norm(f.centre - c.centre) < f.diameter / 2)
                known = true;
        if (known)
            continue;
        // A clean pupil found, and nothing left on the picture's other side: enough.
        if (!found.empty() && found.front().confidence >= 0.85 &&
            (found.front().centre.x < frame.cols / 2.0) == (c.centre.x < frame.cols / 2.0))
            continue;
        const Fit fit = Locate(frame, c.centre, c.radius);
        if (fit.ok && fit.pupil.diameter >= minDiameter)
            found.push_back(fit.pupil);
    }
    std::sort(found.begin(), found.end(), [](const PupilObservation& a, const PupilObservation& b) {
        return a.confidence > b.confidence;
    });

    if (!twoBefore) {
        for (std::size_t k = 1; k < found.size(); ++k) {
            if (found[0].confidence >= 0.6 && found[k].confidence >= 0.6 &&
                SideBySide(found[0], found[k], frame.cols)) {
                PupilObservation left = found[0];
                PupilObservation right = found[k];
                if (left.centre.x > right.centre.x)
                    std::swap(left, right);
                result.eyes = {left, right};
                for (PupilObservation& e : result.eyes) {
                    Remember(e, nullptr);
                    if (options.measureIris)
                        e.irisDiameter = MeasureIris(frame, e);
                }
                return result;
            }
        }
        for (const PupilObservation& f : found)
            if (FitsMemory(f, before(0))) {
                result.eyes[0] = f;
                break;
            }
        return finish();
    }

    // Two eyes seen before: each pupil found goes to its side.
    for (const PupilObservation& f : found) {
        const std::size_t side = f.centre.x < divide ? 0 : 1;
        if (result.eyes[side].visible || !FitsMemory(f, before(side)))
            continue;
        result.eyes[side] = f;
    }
    return finish();
}
