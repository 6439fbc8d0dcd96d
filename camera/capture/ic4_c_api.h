#pragma once
// The few declarations of the IC4 camera SDK's C interface that this program
// calls, written from the SDK's public C headers (include/ic4/C_*.h of the SDK:
// C_InitLibrary.h, C_Error.h, C_DeviceEnum.h, C_Grabber.h, C_Properties.h,
// C_PropertyConstants.h, C_Sink.h, C_SnapSink.h, C_Allocator.h, C_ImageBuffer.h,
// C_ImageType.h). The SDK is loaded at run time (ic4_library.h); nothing here
// links against it.
//
// Calling convention: the SDK's export macro (ic4core_export.h) adds none, so
// these are the compiler's default (cdecl on 32-bit, the one x64 convention),
// and the exported names are undecorated.
//
// Conventions of that interface: a function answers true on success and leaves
// the reason for a failure in the calling thread's last error
// (ic4_get_last_error); every object handed out carries a reference that the
// caller gives back with the matching *_unref function.
#include <cstddef>
#include <cstdint>

extern "C" {

struct IC4_DEVICE_ENUM;
struct IC4_DEVICE_INFO;
struct IC4_INTERFACE;
struct IC4_GRABBER;
struct IC4_PROPERTY_MAP;
struct IC4_SINK;
struct IC4_DISPLAY;
struct IC4_IMAGE_BUFFER;

// Error codes (C_Error.h); only "no error" is told apart here, the message
// says the rest.
enum IC4_ERROR : int { IC4_ERROR_NOERROR = 0 };

// Pixel formats, as GenICam pixel format codes (C_ImageType.h).
enum IC4_PIXEL_FORMAT : int {
    IC4_PIXEL_FORMAT_Unspecified = 0,
    IC4_PIXEL_FORMAT_Mono8 = 0x01080001,
    IC4_PIXEL_FORMAT_BGR8 = 0x02180015,
    IC4_PIXEL_FORMAT_BGRa8 = 0x02200017,
};

// Library initialisation (C_InitLibrary.h). All zero: logging off
// (IC4_LOG_OFF, IC4_LOGTARGET_DISABLE), no log file.
struct IC4_INIT_CONFIG {
    int api_log_level;       // enum IC4_LOG_LEVEL
    int internal_log_level;  // enum IC4_LOG_LEVEL
    int log_targets;         // enum IC4_LOG_TARGET_FLAGS
    const char* log_file;
    uint64_t reserved0;  // must be 0
};

// Buffer allocation callbacks of a sink (C_Allocator.h); all null means the
// SDK's own.
struct IC4_ALLOCATOR_CALLBACKS {
    void (*release)(void* context);
    bool (*allocate_buffer)(void* context, size_t buffer_size, size_t alignment, void** buffer_ptr,
                            void** user_data);
    void (*free_buffer)(void* context, void* buffer_ptr, void* user_data);
};

// Snap sink configuration (C_SnapSink.h). Strategy 0 is the SDK's default
// allocation, which ignores the four buffer counts; no pixel formats means any.
struct IC4_SNAPSINK_CONFIG {
    int strategy;
    size_t num_buffers_alloc_on_connect;
    size_t num_buffers_allocation_threshold;
    size_t num_buffers_free_threshold;
    size_t num_buffers_max;
    const IC4_PIXEL_FORMAT* pixel_formats;
    size_t num_pixel_formats;
    IC4_ALLOCATOR_CALLBACKS allocator;
    void* allocator_context;
};

// Format and size of the pixels in an image buffer (C_ImageType.h).
struct IC4_IMAGE_TYPE {
    IC4_PIXEL_FORMAT pixel_format;
    uint32_t width;
    uint32_t height;
};

// Library.
typedef bool (*ic4_init_library_fn)(const IC4_INIT_CONFIG* config);
typedef bool (*ic4_get_last_error_fn)(IC4_ERROR* error, char* message, size_t* message_length);

// Device and interface enumeration.
typedef bool (*ic4_devenum_create_fn)(IC4_DEVICE_ENUM** enumerator);
typedef void (*ic4_devenum_unref_fn)(IC4_DEVICE_ENUM* enumerator);
typedef bool (*ic4_devenum_update_device_list_fn)(IC4_DEVICE_ENUM* enumerator);
typedef int (*ic4_devenum_get_device_count_fn)(const IC4_DEVICE_ENUM* enumerator);
typedef bool (*ic4_devenum_get_devinfo_fn)(const IC4_DEVICE_ENUM* enumerator, int index,
                                           IC4_DEVICE_INFO** device);
typedef bool (*ic4_devenum_update_interface_list_fn)(IC4_DEVICE_ENUM* enumerator);
typedef int (*ic4_devenum_get_interface_count_fn)(const IC4_DEVICE_ENUM* enumerator);
typedef bool (*ic4_devenum_get_devitf_fn)(const IC4_DEVICE_ENUM* enumerator, int index,
                                          IC4_INTERFACE** itf);

// Device records: texts stay valid while the record is referenced.
typedef void (*ic4_devinfo_unref_fn)(IC4_DEVICE_INFO* device);
typedef const char* (*ic4_devinfo_text_fn)(const IC4_DEVICE_INFO* device);
typedef bool (*ic4_devinfo_get_devitf_fn)(const IC4_DEVICE_INFO* device, IC4_INTERFACE** itf);
typedef void (*ic4_devitf_unref_fn)(IC4_INTERFACE* itf);
typedef const char* (*ic4_devitf_text_fn)(const IC4_INTERFACE* itf);

// Grabber.
typedef bool (*ic4_grabber_create_fn)(IC4_GRABBER** grabber);
typedef void (*ic4_grabber_unref_fn)(IC4_GRABBER* grabber);
typedef bool (*ic4_grabber_device_open_fn)(IC4_GRABBER* grabber, IC4_DEVICE_INFO* device);
typedef bool (*ic4_grabber_device_close_fn)(IC4_GRABBER* grabber);
typedef bool (*ic4_grabber_device_get_property_map_fn)(IC4_GRABBER* grabber,
                                                       IC4_PROPERTY_MAP** map);
typedef bool (*ic4_grabber_stream_setup_fn)(IC4_GRABBER* grabber, IC4_SINK* sink,
                                            IC4_DISPLAY* display, bool start_acquisition);
typedef bool (*ic4_grabber_stream_stop_fn)(IC4_GRABBER* grabber);

// Property map: typed setters and getters by property name. Text values are
// NUL-terminated; an enumeration takes the entry of that name.
typedef void (*ic4_propmap_unref_fn)(IC4_PROPERTY_MAP* map);
typedef bool (*ic4_propmap_set_value_int64_fn)(IC4_PROPERTY_MAP* map, const char* name,
                                               int64_t value);
typedef bool (*ic4_propmap_set_value_double_fn)(IC4_PROPERTY_MAP* map, const char* name,
                                                double value);
typedef bool (*ic4_propmap_set_value_bool_fn)(IC4_PROPERTY_MAP* map, const char* name, bool value);
typedef bool (*ic4_propmap_set_value_string_fn)(IC4_PROPERTY_MAP* map, const char* name,
                                                const char* value);
typedef bool (*ic4_propmap_get_value_int64_fn)(IC4_PROPERTY_MAP* map, const char* name,
                                               int64_t* value);
typedef bool (*ic4_propmap_get_value_double_fn)(IC4_PROPERTY_MAP* map, const char* name,
                                                double* value);

// Snap sink and image buffers.
typedef bool (*ic4_snapsink_create_fn)(IC4_SINK** sink, const IC4_SNAPSINK_CONFIG* config);
typedef void (*ic4_sink_unref_fn)(IC4_SINK* sink);
typedef bool (*ic4_snapsink_snap_single_fn)(const IC4_SINK* sink, IC4_IMAGE_BUFFER** buffer,
                                            int64_t timeout_ms);
typedef void (*ic4_imagebuffer_unref_fn)(IC4_IMAGE_BUFFER* buffer);
typedef void* (*ic4_imagebuffer_get_ptr_fn)(const IC4_IMAGE_BUFFER* buffer);
typedef ptrdiff_t (*ic4_imagebuffer_get_pitch_fn)(const IC4_IMAGE_BUFFER* buffer);
typedef bool (*ic4_imagebuffer_get_image_type_fn)(const IC4_IMAGE_BUFFER* buffer,
                                                  IC4_IMAGE_TYPE* image_type);

}  // extern "C"

// Every function this program binds, with its type: X(name, type). The loader
// needs all of them; the substitute library exports the same list, each with
// exactly this type.
#define IC4_C_FUNCTIONS(X)                                                         \
    X(ic4_init_library, ic4_init_library_fn)                                       \
    X(ic4_get_last_error, ic4_get_last_error_fn)                                   \
    X(ic4_devenum_create, ic4_devenum_create_fn)                                   \
    X(ic4_devenum_unref, ic4_devenum_unref_fn)                                     \
    X(ic4_devenum_update_device_list, ic4_devenum_update_device_list_fn)           \
    X(ic4_devenum_get_device_count, ic4_devenum_get_device_count_fn)               \
    X(ic4_devenum_get_devinfo, ic4_devenum_get_devinfo_fn)                         \
    X(ic4_devenum_update_interface_list, ic4_devenum_update_interface_list_fn)     \
    X(ic4_devenum_get_interface_count, ic4_devenum_get_interface_count_fn)         \
    X(ic4_devenum_get_devitf, ic4_devenum_get_devitf_fn)                           \
    X(ic4_devinfo_unref, ic4_devinfo_unref_fn)                                     \
    X(ic4_devinfo_get_model_name, ic4_devinfo_text_fn)                             \
    X(ic4_devinfo_get_serial, ic4_devinfo_text_fn)                                 \
    X(ic4_devinfo_get_unique_name, ic4_devinfo_text_fn)                            \
    X(ic4_devinfo_get_user_id, ic4_devinfo_text_fn)                                \
    X(ic4_devinfo_get_version, ic4_devinfo_text_fn)                                \
    X(ic4_devinfo_get_devitf, ic4_devinfo_get_devitf_fn)                           \
    X(ic4_devitf_unref, ic4_devitf_unref_fn)                                       \
    X(ic4_devitf_get_display_name, ic4_devitf_text_fn)                             \
    X(ic4_devitf_get_tl_name, ic4_devitf_text_fn)                                  \
    X(ic4_grabber_create, ic4_grabber_create_fn)                                   \
    X(ic4_grabber_unref, ic4_grabber_unref_fn)                                     \
    X(ic4_grabber_device_open, ic4_grabber_device_open_fn)                         \
    X(ic4_grabber_device_close, ic4_grabber_device_close_fn)                       \
    X(ic4_grabber_device_get_property_map, ic4_grabber_device_get_property_map_fn) \
    X(ic4_grabber_stream_setup, ic4_grabber_stream_setup_fn)                       \
    X(ic4_grabber_stream_stop, ic4_grabber_stream_stop_fn)                         \
    X(ic4_propmap_unref, ic4_propmap_unref_fn)                                     \
    X(ic4_propmap_set_value_int64, ic4_propmap_set_value_int64_fn)                 \
    X(ic4_propmap_set_value_double, ic4_propmap_set_value_double_fn)               \
    X(ic4_propmap_set_value_bool, ic4_propmap_set_value_bool_fn)                   \
    X(ic4_propmap_set_value_string, ic4_propmap_set_value_string_fn)               \
    X(ic4_propmap_get_value_int64, ic4_propmap_get_value_int64_fn)                 \
    X(ic4_propmap_get_value_double, ic4_propmap_get_value_double_fn)               \
    X(ic4_snapsink_create, ic4_snapsink_create_fn)                                 \
    X(ic4_sink_unref, ic4_sink_unref_fn)                                           \
    X(ic4_snapsink_snap_single, ic4_snapsink_snap_single_fn)                       \
    X(ic4_imagebuffer_unref, ic4_imagebuffer_unref_fn)                             \
    X(ic4_imagebuffer_get_ptr, ic4_imagebuffer_get_ptr_fn)                         \
    X(ic4_imagebuffer_get_pitch, ic4_imagebuffer_get_pitch_fn)                     \
    X(ic4_imagebuffer_get_image_type, ic4_imagebuffer_get_image_type_fn)

// Property names of the device property map (C_PropertyConstants.h).
#define IC4_PROPID_WIDTH "Width"
#define IC4_PROPID_HEIGHT "Height"
#define IC4_PROPID_ACQUISITION_FRAME_RATE "AcquisitionFrameRate"
#define IC4_PROPID_EXPOSURE_TIME "ExposureTime"
#define IC4_PROPID_EXPOSURE_AUTO "ExposureAuto"
#define IC4_PROPID_GAIN "Gain"
#define IC4_PROPID_GAIN_AUTO "GainAuto"
