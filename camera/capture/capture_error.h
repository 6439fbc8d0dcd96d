#pragma once
// The failure of opening a camera source, apart from the frame types so that
// code without an image library (the camera SDK's loader) can throw it.
#include <stdexcept>

namespace camaralumo {

// Opening a source failed; what() is a Spanish text meant for people.
class CaptureError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace camaralumo
