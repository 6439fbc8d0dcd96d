// Writes a synthetic camera picture for detect_bench: a lit, textured ground
// with some clutter and a number of dark fiducial marks of radius 10..15.
//
//   make_marks_image OUT.png [--width N] [--height N] [--marks N] [--seed N]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string out;
    int width = 720;
    int height = 540;
    int marks = 12;
    unsigned seed = 1;
    CLI::App app{"Synthetic picture with fiducial marks"};
    app.add_option("output", out, "image file to write (.png)")->required();
    app.add_option("--width", width, "width")->capture_default_str()->check(CLI::Range(64, 8192));
    app.add_option("--height", height, "height")
        ->capture_default_str()
        ->check(CLI::Range(64, 8192));
    app.add_option("--marks", marks, "number of marks")
        ->capture_default_str()
        ->check(CLI::Range(0, 500));
    app.add_option("--seed", seed, "random seed")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    cv::RNG rng(seed);
    // Uneven lighting over a light ground, with sensor noise and a little blur.
    cv::Mat ground(height, width, CV_32FC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ground.at<float>(y, x) = 185.0f + 30.0f * static_cast<float>(x) / width -
                                     20.0f * static_cast<float>(y) / height;
    cv::Mat noise(height, width, CV_32FC1);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 6.0);
    ground += noise;
    cv::Mat img;
    ground.convertTo(img, CV_8UC1);
    cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);

    // Clutter: cut lines, printed text and a few frames, as on real material.
    const int clutter = (width * height) / 40000;
    for (int i = 0; i < clutter; ++i) {
        const cv::Point a(rng.uniform(0, width), rng.uniform(0, height));
        const cv::Point b(rng.uniform(0, width), rng.uniform(0, height));
        cv::line(img, a, b, cv::Scalar::all(rng.uniform(90, 150)), rng.uniform(1, 3), cv::LINE_AA);
    }
    for (int i = 0; i < clutter / 2; ++i) {
        cv::putText(img, "LOTE " + std::to_string(rng.uniform(100, 999)),
                    {rng.uniform(0, width), rng.uniform(0, height)}, cv::FONT_HERSHEY_SIMPLEX,
                    rng.uniform(0.4, 1.0), cv::Scalar::all(rng.uniform(60, 120)), 1, cv::LINE_AA);
        const cv::Point c(rng.uniform(0, width), rng.uniform(0, height));
        cv::rectangle(img, c, c + cv::Point(rng.uniform(20, 120), rng.uniform(20, 120)),
                      cv::Scalar::all(rng.uniform(90, 150)), 1, cv::LINE_AA);
    }

    // Marks well apart from each other and from the border.
    std::vector<cv::Point> placed;
    for (int tries = 0; static_cast<int>(placed.size()) < marks && tries < 100000; ++tries) {
        const cv::Point p(rng.uniform(30, width - 30), rng.uniform(30, height - 30));
        bool clear = true;
        for (const auto& q : placed) clear = clear && cv::norm(p - q) > 60.0;
        if (!clear) continue;
        placed.push_back(p);
        cv::circle(img, p, rng.uniform(10, 16), cv::Scalar::all(rng.uniform(15, 45)), cv::FILLED,
                   cv::LINE_AA);
    }
    cv::GaussianBlur(img, img, {3, 3}, 0.8);

    if (!cv::imwrite(out, img)) {
        std::fprintf(stderr, "make_marks_image: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %dx%d, %zu marks\n", out.c_str(), width, height, placed.size());
    return 0;
}
