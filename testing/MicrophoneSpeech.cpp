/*
 * Builds a virtual microphone out of two sound server modules and a GStreamer pipeline that plays
 * a WAV file into it in a loop. The constructor works in stages and returns at the first failure,
 * leaving m_pipeline null, which is how callers learn that nothing plays. Whatever was loaded by
 * then is still in m_modules, so the destructor cleans up after partial setups too. Looping
 * crosses threads: the end of the file is noticed on a streaming thread and the seek is queued to
 * the main one.
 */
#include "testing/MicrophoneSpeech.h"

#include "Platform/MediaRoom/WebRtcPeer.h"
#include "testing/Waits.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <gst/gst.h>

namespace tavrin::testing {

namespace {

// pactl's output, or nothing when it failed.
std::optional<QString> pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    // waitForFinished() also returns false when the program could not be started, so a missing
    // pactl ends up as nothing as well.
    if (!process.waitForFinished(waitLimit(10000)) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

MicrophoneSpeech::MicrophoneSpeech(const QString& wavFile) {
    // The server check comes first so that without the private server no module is loaded and no
    // default source is changed.
    if (!serverRuns() || !QFile::exists(wavFile) || !Platform::ensureGStreamer())
        return;
    // The process id keeps device names of different test processes apart: process 4321 gets
    // "tavrin_speech_4321" and "tavrin_microphone_4321".
    const QString suffix = QString::number(QCoreApplication::applicationPid());
    const QString sink = QStringLiteral("tavrin_speech_") + suffix;
    m_source = QStringLiteral("tavrin_microphone_") + suffix;
    // The sink has to be loaded first, because the source names that sink's monitor as its master.
    for (const QStringList& module :
         {QStringList{QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + sink},
          QStringList{QStringLiteral("module-remap-source"),
                      QStringLiteral("master=") + sink + QStringLiteral(".monitor"),
                      QStringLiteral("source_name=") + m_source,
                      QStringLiteral("source_properties=device.description=Test-Microphone")}}) {
        const auto index = pactl(QStringList{QStringLiteral("load-module")} + module);
        if (!index)
            return;
        // load-module prints the index of the new module, which is what unload-module needs later.
        m_modules.push_back(*index);
    }
    if (!pactl({QStringLiteral("set-default-source"), m_source}))
        return;

    GstElement* pipeline = gst_parse_launch(
        "filesrc name=file ! wavparse ! audioconvert ! audioresample ! pulsesink name=sink", nullptr);
    if (!pipeline)
        return;
    // The file path and device are set as properties rather than written into the pipeline text,
    // so they need no quoting. Each lookup by name returns a reference of its own, released below.
    GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    GstElement* output = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_object_set(file, "location", QFile::encodeName(wavFile).constData(), nullptr);
    g_object_set(output, "device", sink.toUtf8().constData(), nullptr);
    gst_object_unref(file);
    gst_object_unref(output);
    // At the end of the file, start it again (on the main thread: a flushing seek must not run on the
    // streaming thread that reached the end).
    GstBus* bus = gst_element_get_bus(pipeline);
    // The handler runs on whichever thread posts the message. Nothing else reads this bus, so
    // every message is dropped here instead of queuing up, and dropping makes the handler
    // responsible for the unref.
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self = *static_cast<QPointer<MicrophoneSpeech>*>(data)] {
                        if (self)
                            self->rewind();
                    },
                    Qt::QueuedConnection);
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        new QPointer<MicrophoneSpeech>(this),
        +[](gpointer data) { delete static_cast<QPointer<MicrophoneSpeech>*>(data); });
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // An element must be back in the NULL state before its last reference is released.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return;
    }
    m_pipeline = pipeline;
}

MicrophoneSpeech::~MicrophoneSpeech() {
    if (m_pipeline) {
        // Stopping comes first: it ends the streaming threads, so none is posting when the handler
        // is removed. Removing it also frees the heap-allocated QPointer through its destroy
        // callback.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(m_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_pipeline);
    }
    // Reverse order removes the source before the sink it records from. A failed unload is ignored
    // and the rest are still tried.
    for (auto it = m_modules.crbegin(); it != m_modules.crend(); ++it)
        (void)pactl({QStringLiteral("unload-module"), *it});
}

void MicrophoneSpeech::rewind() {
    // The flush clears the end-of-stream state, so the pipeline, still set to playing, carries on
    // from position 0.
    if (m_pipeline)
        gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
}

} // namespace tavrin::testing
