#pragma once
// What a detection found, as plain numbers: programs that only show results
// (the configurator's window) use it without the image library.
#include <cstddef>
#include <vector>

namespace camaralumo {

// Centre column, centre row and radius, in pixels of the frame.
struct Circle {
    int x = 0;
    int y = 0;
    int r = 0;
    friend bool operator==(const Circle&, const Circle&) = default;
};

struct CircleMetrics {
    double edge_pct = 0.0;
    double inner_mean = 0.0;
    double inner_std = 0.0;
    double outer_mean = 0.0;
    double contrast = 0.0;
    double inside_edge_den = 0.0;
    double circularity = 0.0;
    double axis_ratio = 0.0;
};

struct DetectionResult {
    std::vector<Circle> candidates;      // every candidate examined, largest radius first
    std::vector<Circle> circles;         // those that passed, same order
    std::vector<CircleMetrics> metrics;  // one per accepted circle
};

enum class RefineOutcome {
    refined,              // the fitted circle is used
    too_few_edge_points,  // too little of the outline was found in the band
    fit_failed,           // the fit did not converge or gave no circle
    moved_too_far,        // the fit left the band the points were taken from
};

// A mark's centre and radius in pixels of the frame (pixel centres at whole
// coordinates). Unless `outcome` is refined they are the whole-pixel circle's.
struct RefinedCircle {
    double x = 0.0;
    double y = 0.0;
    double r = 0.0;
    RefineOutcome outcome = RefineOutcome::refined;
    std::size_t edge_points = 0;  // points of the final fit (0 when none)
};

}  // namespace camaralumo
