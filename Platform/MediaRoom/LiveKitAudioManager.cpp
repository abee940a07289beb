#include "Platform/MediaRoom/LiveKitAudioManager.h"

#include "Platform/MediaRoom/Room.h"
#include "Platform/MediaRoom/WebRtcPeer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <gst/gst.h>

namespace Platform {

LiveKitAudioManager::LiveKitAudioManager() {
    if (!ensureGStreamer())
        return;
    m_monitor = gst_device_monitor_new();
    GstCaps* caps = gst_caps_new_empty_simple("audio/x-raw");
    gst_device_monitor_add_filter(m_monitor, "Audio/Source", caps);
    gst_caps_unref(caps);
    // Device changes arrive on the monitor's bus; a watch on the default main context would need a GLib
    // loop, so the bus is polled by a sync handler that posts to the main thread.
    GstBus* bus = gst_device_monitor_get_bus(m_monitor);
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            const auto type = GST_MESSAGE_TYPE(message);
            if (type == GST_MESSAGE_DEVICE_ADDED || type == GST_MESSAGE_DEVICE_REMOVED ||
                type == GST_MESSAGE_DEVICE_CHANGED) {
                // The manager's life object is the context: the call is dropped once it is gone, and
                // the handler is removed before it goes.
                auto* manager = static_cast<LiveKitAudioManager*>(data);
                QMetaObject::invokeMethod(
                    manager->m_life.get(), [manager] { manager->refreshDevices(); }, Qt::QueuedConnection);
            }
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        this, nullptr);
    gst_object_unref(bus);
    gst_device_monitor_start(m_monitor);
    refreshDevices();
}

LiveKitAudioManager::~LiveKitAudioManager() {
    if (m_monitor) {
        gst_device_monitor_stop(m_monitor);
        GstBus* bus = gst_device_monitor_get_bus(m_monitor);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_monitor);
    }
}

void LiveKitAudioManager::refreshDevices() {
    QList<AudioDevice> devices;
    if (m_monitor) {
        GList* list = gst_device_monitor_get_devices(m_monitor);
        for (GList* item = list; item; item = item->next) {
            GstDevice* device = GST_DEVICE(item->data);
            AudioDevice entry;
            bool monitor = false;
            gchar* name = gst_device_get_display_name(device);
            entry.name = QString::fromUtf8(name ? name : "");
            g_free(name);
            if (GstStructure* properties = gst_device_get_properties(device)) {
                // What a sound server records of its own outputs is no microphone.
                monitor = g_strcmp0(gst_structure_get_string(properties, "device.class"), "monitor") == 0;
                if (const gchar* id = gst_structure_get_string(properties, "node.name"))
                    entry.deviceId = QString::fromUtf8(id);
                gboolean isDefault = FALSE;
                if (gst_structure_get_boolean(properties, "is-default", &isDefault))
                    entry.isDefault = isDefault;
                gst_structure_free(properties);
            }
            // PulseAudio's devices carry the source's own name as a property of the device object.
            if (entry.deviceId.isEmpty() &&
                g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name")) {
                gchar* internal = nullptr;
                g_object_get(device, "internal-name", &internal, nullptr);
                entry.deviceId = QString::fromUtf8(internal ? internal : "");
                g_free(internal);
            }
            if (entry.deviceId.isEmpty())
                entry.deviceId = entry.name;
            if (!monitor)
                devices.push_back(entry);
        }
        g_list_free_full(list, gst_object_unref);
    }
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        if (devices == m_devices)
            return;
        m_devices = devices;
        handler = m_deviceUpdateHandler;
    }
    if (handler)
        handler();
}

void LiveKitAudioManager::setMicrophoneMuteMode(MicrophoneMuteMode mode) {
    if (mode == MicrophoneMuteMode::unknown)
        throw MediaRoomError("The microphone mute mode is unknown");
    std::lock_guard lock(m_mutex);
    m_muteMode = mode;
}

MicrophoneMuteMode LiveKitAudioManager::microphoneMuteMode() const {
    std::lock_guard lock(m_mutex);
    return m_muteMode;
}

QCoro::Task<void> LiveKitAudioManager::setRecordingAlwaysPrepared(bool enabled) {
    {
        std::lock_guard lock(m_mutex);
        m_recordingAlwaysPrepared = enabled;
    }
    co_return;
}

bool LiveKitAudioManager::isRecordingAlwaysPrepared() const {
    std::lock_guard lock(m_mutex);
    return m_recordingAlwaysPrepared;
}

void LiveKitAudioManager::setVoiceProcessingBypassed(bool bypassed) {
    std::lock_guard lock(m_mutex);
    m_voiceProcessingBypassed = bypassed;
}

bool LiveKitAudioManager::isVoiceProcessingBypassed() const {
    std::lock_guard lock(m_mutex);
    return m_voiceProcessingBypassed;
}

void LiveKitAudioManager::setVoiceProcessingAGCEnabled(bool enabled) {
    std::lock_guard lock(m_mutex);
    m_voiceProcessingAGCEnabled = enabled;
}

bool LiveKitAudioManager::isVoiceProcessingAGCEnabled() const {
    std::lock_guard lock(m_mutex);
    return m_voiceProcessingAGCEnabled;
}

QList<AudioDevice> LiveKitAudioManager::inputDevices() const {
    std::lock_guard lock(m_mutex);
    return m_devices;
}

AudioDevice LiveKitAudioManager::inputDevice() const {
    // Capture follows the system's default source.
    return defaultInputDevice();
}

AudioDevice LiveKitAudioManager::defaultInputDevice() const {
    std::lock_guard lock(m_mutex);
    for (const auto& device : m_devices)
        if (device.isDefault)
            return device;
    return m_devices.isEmpty() ? AudioDevice{} : m_devices.first();
}

void LiveKitAudioManager::setDeviceUpdateHandler(std::function<void()> handler) {
    std::lock_guard lock(m_mutex);
    m_deviceUpdateHandler = std::move(handler);
}

AudioManager::SpeechActivityHandler LiveKitAudioManager::mutedSpeechActivityHandler() const {
    std::lock_guard lock(m_mutex);
    return m_speechActivityHandler;
}

void LiveKitAudioManager::setMutedSpeechActivityHandler(SpeechActivityHandler handler) {
    std::lock_guard lock(m_mutex);
    m_speechActivityHandler = std::move(handler);
}

void LiveKitAudioManager::setCapturePostProcessor(std::shared_ptr<CapturePostProcessor> processor) {
    std::shared_ptr<CapturePostProcessor> previous;
    bool wasInitialized = false;
    {
        std::lock_guard capture(m_captureMutex);
        wasInitialized = m_initialized && m_initialized == m_processor.get();
        previous = std::exchange(m_processor, std::move(processor));
        m_initialized = nullptr;
    }
    // Released outside the lock: its release() may take locks of its own.
    if (previous && wasInitialized)
        previous->release();
}

std::shared_ptr<CapturePostProcessor> LiveKitAudioManager::capturePostProcessor() const {
    std::lock_guard capture(const_cast<std::mutex&>(m_captureMutex));
    return m_processor;
}

void LiveKitAudioManager::processCapture(CapturedAudioBuffer& buffer, double sampleRate) {
    std::lock_guard capture(m_captureMutex);
    CapturePostProcessor* processor = m_processor.get();
    if (!processor)
        return;
    if (m_initialized != processor || m_initializedRate != sampleRate ||
        m_initializedChannels != buffer.channelCount) {
        processor->initialize(sampleRate, buffer.channelCount);
        m_initialized = processor;
        m_initializedRate = sampleRate;
        m_initializedChannels = buffer.channelCount;
    }
    processor->process(buffer);
}

void LiveKitAudioManager::captureStopped() {
    std::lock_guard capture(m_captureMutex);
    if (m_processor && m_initialized == m_processor.get())
        m_processor->release();
    m_initialized = nullptr;
}

void LiveKitAudioManager::reportSpeechActivity(SpeechActivityEvent event) {
    const SpeechActivityHandler handler = mutedSpeechActivityHandler();
    if (handler)
        handler(*this, event);
}

} // namespace Platform
