#include "sim/camera/rtsp_server.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace camaralumo::sim {

struct RtspServer::Impl {
    RtspSettings settings;
    std::function<std::string()> next_jpeg;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GstRTSPServer* server = nullptr;
    guint source_id = 0;
    int bound_port = 0;
    std::thread thread;
    std::shared_ptr<struct FeedGate> gate;
};

// What the pipelines' streaming threads share with the server. They may run
// on after the server is gone; once `stopping` is set no feed asks for another
// frame, and the gate itself lives as long as the last feed.
struct FeedGate {
    std::mutex mutex;
    bool stopping = false;
    std::function<std::string()> next_jpeg;
    double fps = 10;
};

namespace {

struct MediaFeed {
    std::shared_ptr<FeedGate> gate;
    GstClockTime timestamp = 0;
};

void need_data(GstElement* appsrc, guint, gpointer user) {
    auto* feed = static_cast<MediaFeed*>(user);
    std::string jpeg;
    double fps = 10;
    {
        std::lock_guard lock(feed->gate->mutex);
        if (feed->gate->stopping) {
            GstFlowReturn ret;
            g_signal_emit_by_name(appsrc, "end-of-stream", &ret);
            return;
        }
        jpeg = feed->gate->next_jpeg();
        fps = feed->gate->fps;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, jpeg.size(), nullptr);
    gst_buffer_fill(buffer, 0, jpeg.data(), jpeg.size());
    auto duration = static_cast<GstClockTime>(std::llround(static_cast<double>(GST_SECOND) / fps));
    GST_BUFFER_PTS(buffer) = feed->timestamp;
    GST_BUFFER_DURATION(buffer) = duration;
    feed->timestamp += duration;
    GstFlowReturn ret;
    g_signal_emit_by_name(appsrc, "push-buffer", buffer, &ret);
    gst_buffer_unref(buffer);
}

void media_configure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer user) {
    auto* impl = static_cast<RtspServer::Impl*>(user);
    GstElement* element = gst_rtsp_media_get_element(media);
    GstElement* appsrc = gst_bin_get_by_name_recurse_up(GST_BIN(element), "src");
    gst_util_set_object_arg(G_OBJECT(appsrc), "format", "time");
    int fps_num = std::max(1, static_cast<int>(std::lround(impl->settings.fps * 1000)));
    GstCaps* caps = gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, impl->settings.width,
                                        "height", G_TYPE_INT, impl->settings.height, "framerate",
                                        GST_TYPE_FRACTION, fps_num, 1000, nullptr);
    g_object_set(G_OBJECT(appsrc), "caps", caps, nullptr);
    gst_caps_unref(caps);
    auto* feed = new MediaFeed{impl->gate};
    g_object_set_data_full(G_OBJECT(media), "camaralumo-feed", feed,
                           [](gpointer p) { delete static_cast<MediaFeed*>(p); });
    g_signal_connect(appsrc, "need-data", G_CALLBACK(need_data), feed);
    gst_object_unref(appsrc);
    gst_object_unref(element);
}

}  // namespace

bool RtspServer::available() {
    static const bool ok = [] {
        if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
        for (const char* name : {"appsrc", "rtpjpegpay"}) {
            GstElementFactory* f = gst_element_factory_find(name);
            if (f == nullptr) return false;
            gst_object_unref(f);
        }
        return true;
    }();
    return ok;
}

RtspServer::RtspServer(RtspSettings settings, std::function<std::string()> next_jpeg)
    : impl_(std::make_unique<Impl>()) {
    if (!available()) throw std::runtime_error("GStreamer RTSP server elements are missing");
    Impl& m = *impl_;
    m.settings = std::move(settings);
    m.next_jpeg = std::move(next_jpeg);
    m.gate = std::make_shared<FeedGate>();
    m.gate->next_jpeg = m.next_jpeg;
    m.gate->fps = m.settings.fps;
    m.context = g_main_context_new();
    m.loop = g_main_loop_new(m.context, FALSE);
    m.server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(m.server, "127.0.0.1");
    gst_rtsp_server_set_service(m.server, std::to_string(m.settings.port).c_str());

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(
        factory, "( appsrc name=src is-live=false ! rtpjpegpay name=pay0 pt=26 )");
    gst_rtsp_media_factory_set_profiles(factory, GST_RTSP_PROFILE_AVP);
    g_signal_connect(factory, "media-configure", G_CALLBACK(media_configure), &m);

    if (!m.settings.username.empty() || !m.settings.password.empty()) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        GstRTSPToken* token =
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "camera", nullptr);
        gchar* basic =
            gst_rtsp_auth_make_basic(m.settings.username.c_str(), m.settings.password.c_str());
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(m.server, auth);
        g_object_unref(auth);
        gst_rtsp_media_factory_add_role(factory, "camera", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                        G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                        G_TYPE_BOOLEAN, TRUE, nullptr);
    }

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m.server);
    gst_rtsp_mount_points_add_factory(mounts, m.settings.path.c_str(), factory);
    g_object_unref(mounts);

    GError* error = nullptr;
    GSource* source = gst_rtsp_server_create_source(m.server, nullptr, &error);
    if (source == nullptr) {
        std::string why = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        g_object_unref(m.server);
        g_main_loop_unref(m.loop);
        g_main_context_unref(m.context);
        throw std::runtime_error("RTSP server could not listen: " + why);
    }
    m.source_id = g_source_attach(source, m.context);
    g_source_unref(source);
    m.bound_port = gst_rtsp_server_get_bound_port(m.server);
    m.thread = std::thread([&m] {
        g_main_context_push_thread_default(m.context);
        g_main_loop_run(m.loop);
        g_main_context_pop_thread_default(m.context);
    });
}

RtspServer::~RtspServer() {
    Impl& m = *impl_;
    // The feeds stop first: a pipeline's streaming thread may still call
    // need_data, which from now on touches only the shared gate.
    {
        std::lock_guard lock(m.gate->mutex);
        m.gate->stopping = true;
        m.gate->next_jpeg = nullptr;
    }
    // Quit from inside the loop, which also works when it has not started yet.
    g_main_context_invoke(
        m.context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m.loop);
    if (m.thread.joinable()) m.thread.join();
    GSource* source = g_main_context_find_source_by_id(m.context, m.source_id);
    if (source != nullptr) g_source_destroy(source);
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(m.server);
    gst_rtsp_session_pool_cleanup(pool);
    g_object_unref(pool);
    g_object_unref(m.server);
    g_main_loop_unref(m.loop);
    g_main_context_unref(m.context);
}

int RtspServer::port() const {
    return impl_->bound_port;
}

}  // namespace camaralumo::sim
