#pragma once
// A frame as the latest-frame slot holds it. The camera side derives its image
// type from this; the command loop only notes that a frame is there and how new
// it is, so it needs no image library.
namespace camaralumo {

struct CameraFrame {
    virtual ~CameraFrame() = default;
};

}  // namespace camaralumo
