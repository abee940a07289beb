/*
 * Builds the GStreamer branches that carry a room's sound and reports what their elements post on
 * the bus. Each branch is parsed from a text description into a bin, added to the connection's
 * pipeline, linked, and then brought to the pipeline's state. Received streams join the playback
 * mixer through requested inputs, and the microphone branch is given the name of the playback's
 * echo probe. Pad probes hand decoded and captured buffers to the renderers and the capture hook.
 * Several element pointers are borrowed from the pipeline, so the order of teardown matters.
 */
#include "Platform/MediaRoom/LiveKitMedia.h"

#include "Platform/MediaRoom/LiveKitAudioManager.h"
#include "Platform/MediaRoom/LiveKitRoom.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QRandomGenerator>
#include <gst/gst.h>

namespace Platform {

namespace {

const QString kCategory = QStringLiteral("MediaRoom");
constexpr const char* kRawFormat = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";

// TRUE asks for ghost pads on the unlinked ends, so that a whole branch links like one element
// through "sink" and "src". The parser can return a bin together with an error; such a bin is
// dropped, so callers get either a complete branch or null.
GstElement* parseBin(const QByteArray& description) {
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.constData(), TRUE, &error);
    if (error) {
        SystemLog::error(kCategory, QStringLiteral("An audio branch could not be made: ") +
                                        QString::fromUtf8(error->message));
        g_clear_error(&error);
        if (bin)
            gst_object_unref(bin);
        return nullptr;
    }
    return bin;
}

// The pointer is borrowed: it is valid only while the bin holds the element. A caller that needs
// it for longer takes its own reference, as LiveKitIncomingAudio does for its volume element.
GstElement* child(GstElement* bin, const char* name) {
    GstElement* element = gst_bin_get_by_name(GST_BIN(bin), name);
    if (element)
        gst_object_unref(element); // the bin keeps it
    return element;
}

bool link(GstElement* from, GstPad* to) {
    GstPad* source = gst_element_get_static_pad(from, "src");
    const bool linked = source && to && gst_pad_link(source, to) == GST_PAD_LINK_OK;
    if (source)
        gst_object_unref(source);
    return linked;
}

// Opens `element` (NULL to READY) and puts it back; false when it cannot be opened.
bool opens(GstElement* element) {
    // READY is the state in which an element opens its device without streaming, so the device is
    // tested without playing or capturing anything.
    const bool ok = gst_element_set_state(element, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(element, GST_STATE_NULL);
    return ok;
}

} // namespace

// ---- Bus -------------------------------------------------------------------------------------------

void LiveKitBusReport::installOn(GstElement* pipeline, std::shared_ptr<LiveKitBusReport> report) {
    // The handler keeps a heap-allocated shared_ptr, so the report lives as long as the handler
    // does; the last lambda deletes that copy when the handler is replaced or the bus goes.
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            (*static_cast<std::shared_ptr<LiveKitBusReport>*>(data))->observe(message);
            // A handler that answers GST_BUS_DROP has to release the message itself. Nothing is
            // queued on the bus, so no main loop has to read it.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        new std::shared_ptr<LiveKitBusReport>(std::move(report)),
        +[](gpointer data) { delete static_cast<std::shared_ptr<LiveKitBusReport>*>(data); });
    gst_object_unref(bus);
}

void LiveKitBusReport::removeFrom(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
}

void LiveKitBusReport::observe(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        SystemLog::warning(kCategory, QStringLiteral("Audio element %1 failed: %2")
                                          .arg(QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))),
                                               QString::fromUtf8(error ? error->message : "")));
        g_clear_error(&error);
        break;
    }
    case GST_MESSAGE_ELEMENT: {
        const GstStructure* structure = gst_message_get_structure(message);
        gboolean voice = FALSE;
        if (active.load(std::memory_order_relaxed) && structure &&
            gst_structure_has_name(structure, "voice-activity") &&
            gst_structure_get_boolean(structure, "stream-has-voice", &voice))
            audio->reportSpeechActivity(voice ? SpeechActivityEvent::started : SpeechActivityEvent::ended);
        break;
    }
    default:
        break;
    }
}

// ---- Playback --------------------------------------------------------------------------------------

LiveKitPlayback::LiveKitPlayback(GstElement* pipeline) {
    static std::atomic<int> count{0};
    // The canceller finds its probe by this name, so each playback takes the next number: the
    // first ends in 1, and one made after a reconnect in a higher number.
    m_probeName = QStringLiteral("tavrin-echo-probe-%1").arg(++count);
    GstElement* bin = parseBin(QByteArray("audiotestsrc wave=silence is-live=true samplesperbuffer=480 ! ") +
                               kRawFormat + " ! audiomixer name=mixer ! " + kRawFormat +
                               " ! webrtcechoprobe name=" + m_probeName.toUtf8());
    if (!bin)
        return;
    m_bin = bin;
    m_mixer = child(bin, "mixer");
    GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
    if (!sink || !opens(sink)) {
        if (sink)
            gst_object_unref(sink);
        SystemLog::warning(kCategory, QStringLiteral("No sound output: the room's audio is not played"));
        sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", TRUE, nullptr);
    }
    gst_bin_add_many(GST_BIN(pipeline), bin, sink, nullptr);
    gst_element_link(bin, sink);
    // The sink starts before the bin that feeds it, so that the first buffers meet an element that
    // already accepts data.
    gst_element_sync_state_with_parent(sink);
    gst_element_sync_state_with_parent(bin);
}

// Returns a reference that the caller must release, or null when the playback bin could not be
// built or the mixer gives no pad.
GstPad* LiveKitPlayback::requestInput() {
    if (!m_mixer)
        return nullptr;
    // The mixer sits inside the playback bin: streams link to a ghost of its new input on the bin.
    GstPad* input = gst_element_request_pad_simple(m_mixer, "sink_%u");
    if (!input)
        return nullptr;
    GstPad* ghost = gst_ghost_pad_new(nullptr, input);
    gst_object_unref(input);
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(m_bin, ghost);
    return GST_PAD(gst_object_ref(ghost));
}

// ---- Received streams ------------------------------------------------------------------------------

LiveKitIncomingAudio::LiveKitIncomingAudio(GstElement* pipeline, GstPad* pad, LiveKitPlayback& playback,
                                           QString msid)
    : m_msid(std::move(msid)) {
    GstElement* bin = parseBin(QByteArray("rtpopusdepay ! opusdec ! audioconvert ! audioresample ! ") +
                               kRawFormat + " ! volume name=volume");
    if (!bin)
        return;
    m_volume = GST_ELEMENT(gst_object_ref(child(bin, "volume")));
    m_probePad = gst_element_get_static_pad(m_volume, "sink");
    // The probe sits on the volume element's input, so renderers get the decoded audio before the
    // track's volume is applied. The track is copied under the lock and rendered outside it: a
    // slow renderer does not block setTrack(), and the track survives the call.
    m_probe = gst_pad_add_probe(
        m_probePad, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto* self = static_cast<LiveKitIncomingAudio*>(data);
            std::shared_ptr<LiveKitRemoteAudioTrack> track;
            {
                std::lock_guard lock(self->m_mutex);
                track = self->m_track;
            }
            if (track)
                renderBuffer(*track, GST_PAD_PROBE_INFO_BUFFER(info));
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_bin_add(GST_BIN(pipeline), bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    GstPad* input = playback.requestInput();
    if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK || !link(bin, input))
        SystemLog::warning(kCategory, QStringLiteral("A received audio stream could not be linked"));
    gst_object_unref(sink);
    if (input)
        gst_object_unref(input);
    gst_element_sync_state_with_parent(bin);
}

LiveKitIncomingAudio::~LiveKitIncomingAudio() {
    if (m_probePad) {
        gst_pad_remove_probe(m_probePad, m_probe);
        gst_object_unref(m_probePad);
    }
    if (m_volume)
        gst_object_unref(m_volume);
}

// Reads the sid from either form of the msid. "PA_1|TR_2 x" has the stream id "PA_1|TR_2" and
// gives "TR_2"; "stream TR_9" has no bar and gives its second word, "TR_9". With neither a bar nor
// a second word the result is empty.
QString LiveKitIncomingAudio::trackSid() const {
    const QString stream = m_msid.section(QLatin1Char(' '), 0, 0);
    if (stream.contains(QLatin1Char('|')))
        return stream.section(QLatin1Char('|'), 1);
    return m_msid.section(QLatin1Char(' '), 1, 1);
}

void LiveKitIncomingAudio::setTrack(const std::shared_ptr<LiveKitRemoteAudioTrack>& track) {
    {
        std::lock_guard lock(m_mutex);
        m_track = track;
    }
    if (!track || !m_volume)
        return;
    // The element may outlive this stream's pipeline; setting a volume on it then does nothing.
    std::shared_ptr<GstElement> volume(GST_ELEMENT(gst_object_ref(m_volume)), gst_object_unref);
    // The callback holds a reference to the element and not to this object, so the track may call
    // it after the stream is gone. Assigning it replaces the callback of an earlier connection's
    // stream, and the call below applies the volume the track already had.
    track->onVolume = [volume](double value) { g_object_set(volume.get(), "volume", value, nullptr); };
    track->onVolume(track->volume());
}

bool LiveKitIncomingAudio::hasTrack() const {
    std::lock_guard lock(m_mutex);
    return m_track != nullptr;
}

// ---- Microphone ------------------------------------------------------------------------------------

LiveKitMicrophone::LiveKitMicrophone(GstElement* pipeline, std::shared_ptr<LiveKitBusReport> report,
                                     const RoomOptions& options, const QString& echoProbe)
    : m_pipeline(pipeline)
    , m_report(std::move(report))
    , m_audio(m_report->audio) {
    const AudioCaptureOptions& capture = options.defaultAudioCaptureOptions;
    const AudioPublishOptions& publish = options.defaultAudioPublishOptions;
    m_bin = parseBin(QByteArray("pulsesrc name=source buffer-time=40000 latency-time=10000 ! audioconvert ! "
                                "audioresample ! ") +
                     kRawFormat +
                     " ! webrtcdsp name=dsp voice-detection=true ! opusenc name=encoder frame-size=20 "
                     "audio-type=voice ! rtpopuspay name=payloader pt=111");
    if (!m_bin)
        return;
    // Until start() adds the branch no pipeline owns it, so this object holds a reference of its
    // own, which the destructor drops.
    gst_object_ref_sink(m_bin);
    m_source = child(m_bin, "source");
    m_dsp = child(m_bin, "dsp");
    const bool processing = !m_audio->isVoiceProcessingBypassed();
    g_object_set(m_dsp, "probe", echoProbe.toUtf8().constData(), "echo-cancel",
                 processing && capture.echoCancellation, "gain-control",
                 processing && capture.autoGainControl && m_audio->isVoiceProcessingAGCEnabled(),
                 "noise-suppression", processing && capture.noiseSuppression, "high-pass-filter",
                 processing && capture.highpassFilter, nullptr);
    // The SSRC is chosen here and not left to the payloader, because publishMicrophone() passes
    // the same value to the publisher when it requests the send pad.
    m_ssrc = QRandomGenerator::global()->generate();
    g_object_set(child(m_bin, "payloader"), "ssrc", m_ssrc, nullptr);
    GstElement* encoder = child(m_bin, "encoder");
    g_object_set(encoder, "dtx", publish.dtx, nullptr);
    if (publish.maxBitrate)
        g_object_set(encoder, "bitrate", *publish.maxBitrate, nullptr);
    // The probe comes after the voice processing: the hook gets processed audio, and a mute clears
    // buffers only after voice detection has heard them.
    m_probePad = gst_element_get_static_pad(m_dsp, "src");
    m_probe = gst_pad_add_probe(
        m_probePad, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto* self = static_cast<LiveKitMicrophone*>(data);
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            self->m_stage.process(buffer, *self->m_audio, self->m_silence.load(std::memory_order_relaxed));
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
}

LiveKitMicrophone::~LiveKitMicrophone() {
    // The bus handler shares the report, which may outlive the microphone; clearing the flag ends
    // the speech reports.
    m_report->active = false;
    if (m_probePad) {
        gst_pad_remove_probe(m_probePad, m_probe);
        gst_object_unref(m_probePad);
    }
    if (!m_bin)
        return;
    // The stop is reported once: a restart-mode mute has reported it already, and a branch that
    // was not added has nothing to report.
    if (m_added && !m_stopped)
        m_audio->captureStopped();
    if (!m_added)
        gst_element_set_state(m_bin, GST_STATE_NULL);
    gst_object_unref(m_bin);
}

bool LiveKitMicrophone::open(QString* error) {
    if (!m_bin || !opens(m_source)) {
        *error = QStringLiteral("The microphone could not be opened");
        return false;
    }
    return true;
}

bool LiveKitMicrophone::start(GstPad* sendPad) {
    if (!m_bin || !sendPad)
        return false;
    gst_bin_add(GST_BIN(m_pipeline), m_bin);
    m_added = true;
    if (!link(m_bin, sendPad))
        return false;
    return gst_element_sync_state_with_parent(m_bin);
}

void LiveKitMicrophone::setMuted(bool muted) {
    const bool restart = m_audio->microphoneMuteMode() == MicrophoneMuteMode::restart;
    // In restart mode a mute leaves both flags false and stops the source below; in the other
    // modes it sets both and the source runs on.
    m_silence = muted && !restart;
    m_report->active = muted && !restart;
    if (muted && restart && !m_stopped && m_added) {
        // The capture device stops until the unmute.
        gst_element_set_locked_state(m_source, TRUE);
        // The source is locked first, so that a later state change of the branch does not start it
        // again while muted.
        gst_element_set_state(m_source, GST_STATE_NULL);
        m_audio->captureStopped();
        m_stopped = true;
    } else if (!muted && m_stopped) {
        // This depends on m_stopped and not on the mode, so a source stopped by a restart-mode
        // mute comes back even if the mode has changed since.
        gst_element_set_locked_state(m_source, FALSE);
        gst_element_sync_state_with_parent(m_source);
        m_stopped = false;
    }
}

} // namespace Platform
