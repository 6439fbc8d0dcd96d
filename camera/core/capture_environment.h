#pragma once
// Process environment that the camera sources rely on. Changing the
// environment while other threads may read it is not safe, so it is set once,
// at program start, before any thread.
namespace camaralumo {

// FFmpeg options of the LCAM RTSP stream: RTSP over TCP, a 5 s socket
// time-out, no demuxing delay and no input buffering.
inline constexpr const char* kLeuzeRtspCaptureOptions =
    "rtsp_transport;tcp|stimeout;5000000|max_delay;0|fflags;nobuffer";

// Sets OPENCV_FFMPEG_CAPTURE_OPTIONS to kLeuzeRtspCaptureOptions unless it is
// set already (a value the user chose is kept). Call before starting threads.
void prepare_capture_environment();

// Sets QT_XCB_GL_INTEGRATION to "none" unless it is set already. The runtime's
// camera window draws without OpenGL, but the X11 plug-in of the toolkit behind
// the window library would otherwise load the OpenGL drivers when the window
// opens (about 47 MB resident with the software renderer). Call before
// starting threads.
void prepare_camera_window_environment();

}  // namespace camaralumo
