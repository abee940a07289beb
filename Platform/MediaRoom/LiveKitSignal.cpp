/*
 * Turns the signalling and data packet values of this namespace into protobuf bytes and back, with
 * nanopb structs as the middle step. Encoding chooses a oneof tag from the value's kind, builds a
 * tree of C structs whose pointers belong to a local Arena, and serialises the tree before that
 * arena is destroyed. Decoding lets nanopb allocate the tree, copies it into Qt-based values
 * through the fromC overloads and then releases it, so no nanopb pointer reaches a caller. A
 * failed encode gives an empty byte array and a failed decode gives an empty optional.
 */
#include "Platform/MediaRoom/LiveKitSignal.h"

#include "livekit_signal.pb.h"

#include <cstring>
#include <deque>
#include <memory>
#include <pb_decode.h>
#include <pb_encode.h>
#include <string>
#include <vector>

namespace Platform::LiveKit {

namespace {

// Storage for one encode: every pointer put into a nanopb struct points in here, and stays valid until
// the arena goes. Empty strings and lists stay null pointers (the proto3 default, which is not sent).
class Arena {
public:
    // Stores a UTF-8 copy and returns its characters. A short std::string may keep its characters
    // inside the object itself, so moving the object would leave the returned pointer dangling;
    // that is why the strings sit in a container that keeps them in place as it grows.
    char* text(const QString& value) {
        if (value.isEmpty())
            return nullptr;
        m_strings.push_back(value.toStdString());
        return m_strings.back().data();
    }
    // A string that is encoded even when empty (a oneof member or an optional field that is set): nanopb
    // skips a null pointer.
    char* presentText(const QString& value) {
        // The struct fields are non-const char pointers, so a writable static array stands in for
        // a string literal. It is shared by all arenas and must only be read.
        static char empty[] = "";
        return value.isEmpty() ? empty : text(value);
    }
    pb_bytes_array_t* bytes(const QByteArray& value) {
        if (value.isEmpty())
            return nullptr;
        // A nanopb byte array is a size field followed directly by the data, so the buffer needs
        // room for both: a 5-byte value takes the size field plus 5 bytes. The size is set
        // separately below because the encoder reads it to know how much data follows.
        auto& storage = m_buffers.emplace_back(PB_BYTES_ARRAY_T_ALLOCSIZE(value.size()));
        auto* array = reinterpret_cast<pb_bytes_array_t*>(storage.data());
        array->size = static_cast<pb_size_t>(value.size());
        std::memcpy(array->bytes, value.constData(), static_cast<std::size_t>(value.size()));
        return array;
    }
    // make_shared value-initialises the C struct, so its pointers start null and its counts and
    // flags start at zero. Callers therefore set only the fields they have, and the rest count as
    // absent. The raw pointer survives growth of m_objects, because only the owning shared_ptr is
    // moved, not the struct.
    template <class T> T* make() {
        auto owned = std::make_shared<T>();
        T* raw = owned.get();
        m_objects.push_back(std::move(owned));
        return raw;
    }
    // The elements start zeroed, as in make, and the vector is never resized afterwards, so the
    // pointer to its first element stays valid. A count of zero gives null, which callers may
    // store as it is because their loops then never index it.
    template <class T> T* array(qsizetype count) {
        if (count == 0)
            return nullptr;
        auto owned = std::make_shared<std::vector<T>>(static_cast<std::size_t>(count));
        T* raw = owned->data();
        m_objects.push_back(std::move(owned));
        return raw;
    }
    // Writes the count straight into the caller's struct field, so the count and the pointer array
    // cannot drift apart. An empty entry becomes a null pointer in its slot but is still counted:
    // three values with one empty give a count of 3.
    char** texts(const QStringList& values, pb_size_t& count) {
        count = static_cast<pb_size_t>(values.size());
        char** out = array<char*>(values.size());
        for (qsizetype i = 0; i < values.size(); ++i)
            out[i] = text(values[i]);
        return out;
    }

private:
    std::deque<std::string> m_strings; // a deque never moves what it holds
    std::deque<std::vector<pb_byte_t>> m_buffers;
    // A shared_ptr to void keeps the deleter of the type it was made from, so one list can own
    // structs and vectors of different types and still destroy each correctly.
    std::vector<std::shared_ptr<void>> m_objects;
};

// nanopb leaves an absent string as a null pointer, which becomes an empty QString here. That
// mirrors Arena::text, so an empty string comes back as an empty string after a round trip.
QString fromC(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// With a count of zero the pointer is never read, so a null list is fine and gives an empty
// QStringList. The count has to come from the same struct as the pointer.
QStringList fromC(char* const* texts, pb_size_t count) {
    QStringList out;
    for (pb_size_t i = 0; i < count; ++i)
        out.push_back(fromC(texts[i]));
    return out;
}

// The wire may carry enum values this system does not know; nanopb stores them as they are. A C enum
// field is read and written through its integer, never as an enum value that may be out of its range.
template <class E, class C> E enumFrom(const C& field) {
    // The copy below reads exactly sizeof(int) bytes, so the build stops if a compiler gives the C
    // enum another size. The result may match none of E's named values, and code that switches on
    // it has to allow for that.
    static_assert(sizeof(C) == sizeof(int));
    int raw = 0;
    std::memcpy(&raw, &field, sizeof raw);
    return static_cast<E>(raw);
}

template <class C, class E> void enumInto(C& field, E value) {
    static_assert(sizeof(C) == sizeof(int));
    // Going through int first lets E have another underlying type than the C enum, while the bytes
    // copied into the field still form a full int.
    const int raw = static_cast<int>(value);
    std::memcpy(&field, &raw, sizeof raw);
}

// Runs nanopb twice: once to measure and once to write into a buffer of exactly that size. The
// descriptor must belong to Message; nanopb takes the struct as an untyped pointer, so the
// compiler cannot catch a mismatch. A message with no field set also measures zero bytes, so an
// empty result does not by itself mean failure.
template <class Message> QByteArray encodeWith(const pb_msgdesc_t* fields, const Message& message) {
    std::size_t size = 0;
    if (!pb_get_encoded_size(&size, fields, &message))
        return {};
    // The buffer can stay uninitialised because a successful pb_encode fills all the measured
    // bytes, and on failure the buffer is dropped.
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    pb_ostream_t stream = pb_ostream_from_buffer(reinterpret_cast<pb_byte_t*>(out.data()), size);
    if (!pb_encode(&stream, fields, &message))
        return {};
    return out;
}

// Decodes into a nanopb struct, converts it and releases what nanopb allocated.
template <class Message, class Result, class Convert>
std::optional<Result> decodeWith(const pb_msgdesc_t* fields, const QByteArray& bytes, Convert convert) {
    Message message{};
    pb_istream_t stream =
        pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(bytes.constData()), bytes.size());
    // The outcome is kept in a variable instead of returning at once, so that a failed decode also
    // reaches the release below.
    const bool ok = pb_decode(&stream, fields, &message);
    std::optional<Result> result;
    // The converter reads through pointers that are freed two steps later, so it must return a
    // value made of copies and keep no pointer into the message.
    if (ok)
        result = convert(message);
    pb_release(fields, &message);
    return result;
}

// ---- Values to nanopb ----

livekit_SessionDescription* toC(Arena& arena, const SessionDescription& in) {
    // The struct is owned by the arena, so the returned pointer may be stored in a message but not
    // used after the arena is gone. It is never null, which means a description with both strings
    // empty still goes out as an empty submessage and the receiver still learns which kind of
    // message it was.
    auto* out = arena.make<livekit_SessionDescription>();
    out->type = arena.text(in.type);
    out->sdp = arena.text(in.sdp);
    return out;
}

livekit_TrickleRequest* toC(Arena& arena, const TrickleRequest& in) {
    auto* out = arena.make<livekit_TrickleRequest>();
    out->candidateInit = arena.text(in.candidateInit);
    enumInto(out->target, in.target);
    out->final = in.final;
    return out;
}

livekit_AddTrackRequest* toC(Arena& arena, const AddTrackRequest& in) {
    auto* out = arena.make<livekit_AddTrackRequest>();
    out->cid = arena.text(in.cid);
    out->name = arena.text(in.name);
    enumInto(out->type, in.type);
    out->muted = in.muted;
    out->disable_dtx = in.disableDtx;
    enumInto(out->source, in.source);
    out->disable_red = in.disableRed;
    out->stream = arena.text(in.stream);
    // The count and the array are set as a pair, since the encoder reads as many elements as the
    // count says. With no features the array is null, the count is 0 and the loop does not run.
    out->audio_features_count = static_cast<pb_size_t>(in.audioFeatures.size());
    out->audio_features = arena.array<livekit_AudioTrackFeature>(in.audioFeatures.size());
    for (qsizetype i = 0; i < in.audioFeatures.size(); ++i)
        enumInto(out->audio_features[i], in.audioFeatures[i]);
    return out;
}

livekit_MuteTrackRequest* toC(Arena& arena, const MuteTrackRequest& in) {
    auto* out = arena.make<livekit_MuteTrackRequest>();
    out->sid = arena.text(in.sid);
    out->muted = in.muted;
    return out;
}

livekit_LeaveRequest* toC(Arena& arena, const LeaveRequest& in) {
    auto* out = arena.make<livekit_LeaveRequest>();
    out->can_reconnect = in.canReconnect;
    enumInto(out->reason, in.reason);
    enumInto(out->action, in.action);
    return out;
}

// Fills a struct the caller already has instead of making one, because repeated tracks are stored
// side by side in one array and not as separate pointers. The target must come zeroed from the
// arena, as members not named here are left untouched.
void fill(Arena& arena, livekit_TrackInfo& out, const TrackInfo& in) {
    out.sid = arena.text(in.sid);
    enumInto(out.type, in.type);
    out.name = arena.text(in.name);
    out.muted = in.muted;
    enumInto(out.source, in.source);
    out.mime_type = arena.text(in.mimeType);
    out.mid = arena.text(in.mid);
    out.disable_red = in.disableRed;
    out.stream = arena.text(in.stream);
}

void fill(Arena& arena, livekit_ParticipantInfo& out, const ParticipantInfo& in) {
    out.sid = arena.text(in.sid);
    out.identity = arena.text(in.identity);
    enumInto(out.state, in.state);
    // Tracks nest inside participants: each participant gets its own count and its own array from
    // the same arena. A participant with 3 tracks has a count of 3 and three filled elements; one
    // without tracks has a count of 0 and a null array.
    out.tracks_count = static_cast<pb_size_t>(in.tracks.size());
    out.tracks = arena.array<livekit_TrackInfo>(in.tracks.size());
    for (qsizetype i = 0; i < in.tracks.size(); ++i)
        fill(arena, out.tracks[i], in.tracks[i]);
    out.metadata = arena.text(in.metadata);
    out.joined_at = in.joinedAt;
    out.name = arena.text(in.name);
    out.version = in.version;
    // An unset permission stays a null pointer and is not sent. This keeps "no permission given"
    // apart from a permission whose flags are all false, which is sent as a present submessage and
    // decoded as a set optional.
    if (in.permission) {
        out.permission = arena.make<livekit_ParticipantPermission>();
        out.permission->can_subscribe = in.permission->canSubscribe;
        out.permission->can_publish = in.permission->canPublish;
        out.permission->can_publish_data = in.permission->canPublishData;
    }
    out.is_publisher = in.isPublisher;
    enumInto(out.kind, in.kind);
}

// Returns the array and reports its length through count, which callers bind to the count field
// beside the pointer they assign. That field must already exist, so the enclosing struct is made
// before this call.
livekit_ParticipantInfo* participantsToC(Arena& arena, const QList<ParticipantInfo>& in, pb_size_t& count) {
    count = static_cast<pb_size_t>(in.size());
    auto* out = arena.array<livekit_ParticipantInfo>(in.size());
    for (qsizetype i = 0; i < in.size(); ++i)
        fill(arena, out[i], in[i]);
    return out;
}

livekit_ICEServer* iceServersToC(Arena& arena, const QList<IceServerInfo>& in, pb_size_t& count) {
    count = static_cast<pb_size_t>(in.size());
    auto* out = arena.array<livekit_ICEServer>(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Each server has its own URL list, so the inner count goes into that element and not into
        // the outer count.
        out[i].urls = arena.texts(in[i].urls, out[i].urls_count);
        out[i].username = arena.text(in[i].username);
        out[i].credential = arena.text(in[i].credential);
    }
    return out;
}

livekit_JoinResponse* toC(Arena& arena, const JoinResponse& in) {
    auto* out = arena.make<livekit_JoinResponse>();
    // The room and the participant are made unconditionally, so both are present on the wire even
    // when their strings are empty. The server info further down is optional and is left null when
    // unset.
    out->room = arena.make<livekit_Room>();
    out->room->sid = arena.text(in.roomSid);
    out->room->name = arena.text(in.roomName);
    out->participant = arena.make<livekit_ParticipantInfo>();
    fill(arena, *out->participant, in.participant);
    out->other_participants = participantsToC(arena, in.otherParticipants, out->other_participants_count);
    out->server_version = arena.text(in.serverVersion);
    out->ice_servers = iceServersToC(arena, in.iceServers, out->ice_servers_count);
    out->subscriber_primary = in.subscriberPrimary;
    out->ping_timeout = in.pingTimeout;
    out->ping_interval = in.pingInterval;
    if (in.serverInfo) {
        out->server_info = arena.make<livekit_ServerInfo>();
        enumInto(out->server_info->edition, in.serverInfo->edition);
        out->server_info->version = arena.text(in.serverInfo->version);
        out->server_info->protocol = in.serverInfo->protocol;
    }
    return out;
}

// ---- nanopb to values ----

SessionDescription fromC(const livekit_SessionDescription* in) {
    // A null pointer gives an empty value, so the decoders can hand over a oneof member without
    // checking it first. The other pointer overloads for single messages follow the same rule.
    if (!in)
        return {};
    return {fromC(in->type), fromC(in->sdp)};
}

TrickleRequest fromC(const livekit_TrickleRequest* in) {
    if (!in)
        return {};
    return {fromC(in->candidateInit), enumFrom<SignalTarget>(in->target), in->final};
}

AddTrackRequest fromC(const livekit_AddTrackRequest* in) {
    if (!in)
        return {};
    // The initialisers are matched by position, so their order must follow the member order of
    // AddTrackRequest. The last, empty one is the feature list, which the loop then fills.
    AddTrackRequest out{fromC(in->cid),  fromC(in->name),   enumFrom<TrackType>(in->type),
                        in->muted,       in->disable_dtx,   enumFrom<TrackSource>(in->source),
                        in->disable_red, fromC(in->stream), {}};
    for (pb_size_t i = 0; i < in->audio_features_count; ++i)
        out.audioFeatures.push_back(enumFrom<AudioTrackFeature>(in->audio_features[i]));
    return out;
}

MuteTrackRequest fromC(const livekit_MuteTrackRequest* in) {
    if (!in)
        return {};
    return {fromC(in->sid), in->muted};
}

LeaveRequest fromC(const livekit_LeaveRequest* in) {
    if (!in)
        return {};
    return {in->can_reconnect, enumFrom<DisconnectReason>(in->reason),
            enumFrom<LeaveRequest::Action>(in->action)};
}

TrackInfo fromC(const livekit_TrackInfo& in) {
    // These values are also matched by position. Several neighbours convert to the same type, such
    // as the two strings from mime_type and mid, so reordering the members of TrackInfo could swap
    // them without a compile error.
    return {fromC(in.sid),
            enumFrom<TrackType>(in.type),
            fromC(in.name),
            in.muted,
            enumFrom<TrackSource>(in.source),
            fromC(in.mime_type),
            fromC(in.mid),
            in.disable_red,
            fromC(in.stream)};
}

ParticipantInfo fromC(const livekit_ParticipantInfo& in) {
    ParticipantInfo out;
    out.sid = fromC(in.sid);
    out.identity = fromC(in.identity);
    out.state = enumFrom<ParticipantInfo::State>(in.state);
    for (pb_size_t i = 0; i < in.tracks_count; ++i)
        out.tracks.push_back(fromC(in.tracks[i]));
    out.metadata = fromC(in.metadata);
    out.joinedAt = in.joined_at;
    out.name = fromC(in.name);
    out.version = in.version;
    // Sets the optional only when the submessage was received, the counterpart of the null pointer
    // left by fill.
    if (in.permission)
        out.permission = ParticipantPermission{in.permission->can_subscribe, in.permission->can_publish,
                                               in.permission->can_publish_data};
    out.isPublisher = in.is_publisher;
    out.kind = enumFrom<ParticipantInfo::Kind>(in.kind);
    return out;
}

// Elements are read in wire order and each one is copied in full, with its tracks. An absent list
// arrives as a count of 0, so its null pointer is never followed.
QList<ParticipantInfo> fromC(const livekit_ParticipantInfo* in, pb_size_t count) {
    QList<ParticipantInfo> out;
    for (pb_size_t i = 0; i < count; ++i)
        out.push_back(fromC(in[i]));
    return out;
}

QList<IceServerInfo> fromC(const livekit_ICEServer* in, pb_size_t count) {
    QList<IceServerInfo> out;
    for (pb_size_t i = 0; i < count; ++i)
        out.push_back({fromC(in[i].urls, in[i].urls_count), fromC(in[i].username), fromC(in[i].credential)});
    return out;
}

JoinResponse fromC(const livekit_JoinResponse* in) {
    JoinResponse out;
    if (!in)
        return out;
    // Nested messages are pointers that are null when the sender left them out, so each is tested
    // before use. A response without a room still converts, with both room strings left at their
    // defaults.
    if (in->room) {
        out.roomSid = fromC(in->room->sid);
        out.roomName = fromC(in->room->name);
    }
    if (in->participant)
        out.participant = fromC(*in->participant);
    out.otherParticipants = fromC(in->other_participants, in->other_participants_count);
    out.serverVersion = fromC(in->server_version);
    out.iceServers = fromC(in->ice_servers, in->ice_servers_count);
    out.subscriberPrimary = in->subscriber_primary;
    out.pingTimeout = in->ping_timeout;
    out.pingInterval = in->ping_interval;
    if (in->server_info)
        out.serverInfo = ServerInfo{enumFrom<ServerInfo::Edition>(in->server_info->edition),
                                    fromC(in->server_info->version), in->server_info->protocol};
    return out;
}

} // namespace

QByteArray encode(const SignalRequest& request) {
    // The arena is declared in this function so that it outlives the encodeWith call in the return
    // statement, which still follows every pointer placed in the message.
    Arena arena;
    livekit_SignalRequest message{};
    using Kind = SignalRequest::Kind;
    // The message body is a union, and nanopb uses the tag to decide which member to read, so each
    // case must set the tag and the matching member together. Only the fields belonging to the
    // kind are read from the request; offer and answer share the description and differ only in
    // the tag. With Kind::none the tag stays 0 and the result is empty.
    switch (request.kind) {
    case Kind::none:
        break;
    case Kind::offer:
        message.which_message = livekit_SignalRequest_offer_tag;
        message.message.offer = toC(arena, request.description);
        break;
    case Kind::answer:
        message.which_message = livekit_SignalRequest_answer_tag;
        message.message.answer = toC(arena, request.description);
        break;
    case Kind::trickle:
        message.which_message = livekit_SignalRequest_trickle_tag;
        message.message.trickle = toC(arena, request.trickle);
        break;
    case Kind::addTrack:
        message.which_message = livekit_SignalRequest_add_track_tag;
        message.message.add_track = toC(arena, request.addTrack);
        break;
    case Kind::mute:
        message.which_message = livekit_SignalRequest_mute_tag;
        message.message.mute = toC(arena, request.mute);
        break;
    case Kind::leave:
        message.which_message = livekit_SignalRequest_leave_tag;
        message.message.leave = toC(arena, request.leave);
        break;
    case Kind::ping:
        message.which_message = livekit_SignalRequest_ping_tag;
        // This member is a plain number held in the union itself, so it needs no arena storage. As
        // part of a oneof it is sent even when it is 0, because the tag marks it as present.
        message.message.ping = request.ping;
        break;
    case Kind::pingReq:
        message.which_message = livekit_SignalRequest_ping_req_tag;
        message.message.ping_req = arena.make<livekit_Ping>();
        message.message.ping_req->timestamp = request.pingReq.timestamp;
        message.message.ping_req->rtt = request.pingReq.rtt;
        break;
    }
    return encodeWith(livekit_SignalRequest_fields, message);
}

QByteArray encode(const SignalResponse& response) {
    Arena arena;
    livekit_SignalResponse message{};
    using Kind = SignalResponse::Kind;
    // Works as the request encoder does, with one tag and one matching union member per kind. The
    // two directions have separate tag sets, so a response tag must not be used in a request even
    // where the names agree.
    switch (response.kind) {
    case Kind::none:
        break;
    case Kind::join:
        message.which_message = livekit_SignalResponse_join_tag;
        message.message.join = toC(arena, response.join);
        break;
    case Kind::answer:
        message.which_message = livekit_SignalResponse_answer_tag;
        message.message.answer = toC(arena, response.description);
        break;
    case Kind::offer:
        message.which_message = livekit_SignalResponse_offer_tag;
        message.message.offer = toC(arena, response.description);
        break;
    case Kind::trickle:
        message.which_message = livekit_SignalResponse_trickle_tag;
        message.message.trickle = toC(arena, response.trickle);
        break;
    case Kind::update:
        message.which_message = livekit_SignalResponse_update_tag;
        // The update struct has to exist before the next statement, which writes both its
        // participant pointer and, by reference, its participant count.
        message.message.update = arena.make<livekit_ParticipantUpdate>();
        message.message.update->participants =
            participantsToC(arena, response.participants, message.message.update->participants_count);
        break;
    case Kind::trackPublished:
        message.which_message = livekit_SignalResponse_track_published_tag;
        message.message.track_published = arena.make<livekit_TrackPublishedResponse>();
        message.message.track_published->cid = arena.text(response.trackPublished.cid);
        message.message.track_published->track = arena.make<livekit_TrackInfo>();
        fill(arena, *message.message.track_published->track, response.trackPublished.track);
        break;
    case Kind::leave:
        message.which_message = livekit_SignalResponse_leave_tag;
        message.message.leave = toC(arena, response.leave);
        break;
    case Kind::mute:
        message.which_message = livekit_SignalResponse_mute_tag;
        message.message.mute = toC(arena, response.mute);
        break;
    // The braces give the local pointer its own scope; without them the later case labels would
    // jump past its initialisation, which does not compile.
    case Kind::speakersChanged: {
        message.which_message = livekit_SignalResponse_speakers_changed_tag;
        auto* changed = arena.make<livekit_SpeakersChanged>();
        changed->speakers_count = static_cast<pb_size_t>(response.speakers.size());
        changed->speakers = arena.array<livekit_SpeakerInfo>(response.speakers.size());
        for (qsizetype i = 0; i < response.speakers.size(); ++i) {
            changed->speakers[i].sid = arena.text(response.speakers[i].sid);
            changed->speakers[i].level = response.speakers[i].level;
            changed->speakers[i].active = response.speakers[i].active;
        }
        message.message.speakers_changed = changed;
        break;
    }
    case Kind::refreshToken:
        message.which_message = livekit_SignalResponse_refresh_token_tag;
        // Here the string is itself the oneof member, so a null pointer would drop the whole field
        // and the receiver would not see a token message at all. An empty token is therefore sent
        // as a present string of length zero.
        message.message.refresh_token = arena.presentText(response.refreshToken);
        break;
    case Kind::trackUnpublished:
        message.which_message = livekit_SignalResponse_track_unpublished_tag;
        message.message.track_unpublished = arena.make<livekit_TrackUnpublishedResponse>();
        // Plain text is enough here, unlike for the token: the string sits inside a submessage
        // that is present anyway, so an empty sid does not lose the kind.
        message.message.track_unpublished->track_sid = arena.text(response.trackSid);
        break;
    case Kind::pong:
        message.which_message = livekit_SignalResponse_pong_tag;
        message.message.pong = response.pong;
        break;
    case Kind::reconnect:
        message.which_message = livekit_SignalResponse_reconnect_tag;
        message.message.reconnect = arena.make<livekit_ReconnectResponse>();
        message.message.reconnect->ice_servers =
            iceServersToC(arena, response.reconnectIceServers, message.message.reconnect->ice_servers_count);
        break;
    case Kind::pongResp:
        message.which_message = livekit_SignalResponse_pong_resp_tag;
        message.message.pong_resp = arena.make<livekit_Pong>();
        message.message.pong_resp->last_ping_timestamp = response.pongResp.lastPingTimestamp;
        message.message.pong_resp->timestamp = response.pongResp.timestamp;
        break;
    }
    return encodeWith(livekit_SignalResponse_fields, message);
}

QByteArray encode(const DataPacket& packet) {
    Arena arena;
    livekit_DataPacket message{};
    enumInto(message.kind, packet.kind);
    // The sender and the destinations are written twice, here and again in the user packet below,
    // so a receiver that looks in only one of the two places still finds them.
    message.participant_identity = arena.text(packet.participantIdentity);
    message.participant_sid = arena.text(packet.participantSid);
    message.destination_identities =
        arena.texts(packet.destinationIdentities, message.destination_identities_count);
    message.which_value = livekit_DataPacket_user_tag;
    // A user packet is attached to each encoded data packet. Even with an empty payload,
    // decodeDataPacket therefore finds it and sets hasUserPacket.
    auto* user = arena.make<livekit_UserPacket>();
    user->payload = arena.bytes(packet.payload);
    user->participant_identity = arena.text(packet.participantIdentity);
    user->participant_sid = arena.text(packet.participantSid);
    user->destination_identities =
        arena.texts(packet.destinationIdentities, user->destination_identities_count);
    if (packet.topic)
        user->topic = arena.presentText(*packet.topic); // an empty topic is a topic
    message.value.user = user;
    return encodeWith(livekit_DataPacket_fields, message);
}

std::optional<SignalRequest> decodeRequest(const QByteArray& bytes) {
    return decodeWith<livekit_SignalRequest, SignalRequest>(
        livekit_SignalRequest_fields, bytes, [](const livekit_SignalRequest& in) {
            SignalRequest out;
            using Kind = SignalRequest::Kind;
            // An unrecognised tag is not a failure: the caller gets a set optional whose kind is
            // as default-constructed, while malformed bytes give an empty optional. Zero bytes of
            // input are a valid protobuf message with no field set, so they also take the default
            // branch.
            switch (in.which_message) {
            case livekit_SignalRequest_offer_tag:
                out.kind = Kind::offer;
                out.description = fromC(in.message.offer);
                break;
            case livekit_SignalRequest_answer_tag:
                out.kind = Kind::answer;
                out.description = fromC(in.message.answer);
                break;
            case livekit_SignalRequest_trickle_tag:
                out.kind = Kind::trickle;
                out.trickle = fromC(in.message.trickle);
                break;
            case livekit_SignalRequest_add_track_tag:
                out.kind = Kind::addTrack;
                out.addTrack = fromC(in.message.add_track);
                break;
            case livekit_SignalRequest_mute_tag:
                out.kind = Kind::mute;
                out.mute = fromC(in.message.mute);
                break;
            case livekit_SignalRequest_leave_tag:
                out.kind = Kind::leave;
                out.leave = fromC(in.message.leave);
                break;
            case livekit_SignalRequest_ping_tag:
                out.kind = Kind::ping;
                out.ping = in.message.ping;
                break;
            case livekit_SignalRequest_ping_req_tag:
                // The kind is set before the pointer is tested, so the message is still reported
                // as this kind if its body is missing, with the body's fields left at their
                // defaults.
                out.kind = Kind::pingReq;
                if (in.message.ping_req)
                    out.pingReq = {in.message.ping_req->timestamp, in.message.ping_req->rtt};
                break;
            default:
                break;
            }
            return out;
        });
}

std::optional<SignalResponse> decodeResponse(const QByteArray& bytes) {
    return decodeWith<
        livekit_SignalResponse,
        SignalResponse>(livekit_SignalResponse_fields, bytes, [](const livekit_SignalResponse& in) {
        SignalResponse out;
        using Kind = SignalResponse::Kind;
        // The same rules hold as for requests: the tag decides which union member may be read, and
        // an unknown tag gives a set optional that carries no data.
        switch (in.which_message) {
        case livekit_SignalResponse_join_tag:
            out.kind = Kind::join;
            out.join = fromC(in.message.join);
            break;
        case livekit_SignalResponse_answer_tag:
            out.kind = Kind::answer;
            out.description = fromC(in.message.answer);
            break;
        case livekit_SignalResponse_offer_tag:
            out.kind = Kind::offer;
            out.description = fromC(in.message.offer);
            break;
        case livekit_SignalResponse_trickle_tag:
            out.kind = Kind::trickle;
            out.trickle = fromC(in.message.trickle);
            break;
        case livekit_SignalResponse_update_tag:
            out.kind = Kind::update;
            if (in.message.update)
                out.participants =
                    fromC(in.message.update->participants, in.message.update->participants_count);
            break;
        case livekit_SignalResponse_track_published_tag:
            out.kind = Kind::trackPublished;
            // Two levels can be absent here, the response body and the track inside it. A missing
            // track leaves the default TrackInfo, while the cid is still taken over.
            if (const auto* published = in.message.track_published) {
                out.trackPublished.cid = fromC(published->cid);
                if (published->track)
                    out.trackPublished.track = fromC(*published->track);
            }
            break;
        case livekit_SignalResponse_leave_tag:
            out.kind = Kind::leave;
            out.leave = fromC(in.message.leave);
            break;
        case livekit_SignalResponse_mute_tag:
            out.kind = Kind::mute;
            out.mute = fromC(in.message.mute);
            break;
        case livekit_SignalResponse_speakers_changed_tag:
            out.kind = Kind::speakersChanged;
            // Speakers are appended in the order they were received; a missing body or a count of
            // 0 leaves the list empty.
            if (const auto* changed = in.message.speakers_changed)
                for (pb_size_t i = 0; i < changed->speakers_count; ++i)
                    out.speakers.push_back({fromC(changed->speakers[i].sid), changed->speakers[i].level,
                                            changed->speakers[i].active});
            break;
        case livekit_SignalResponse_refresh_token_tag:
            out.kind = Kind::refreshToken;
            // The union member is the string itself, and the overload for C strings turns both a
            // null pointer and an empty string into an empty token.
            out.refreshToken = fromC(in.message.refresh_token);
            break;
        case livekit_SignalResponse_track_unpublished_tag:
            out.kind = Kind::trackUnpublished;
            if (in.message.track_unpublished)
                out.trackSid = fromC(in.message.track_unpublished->track_sid);
            break;
        case livekit_SignalResponse_pong_tag:
            out.kind = Kind::pong;
            out.pong = in.message.pong;
            break;
        case livekit_SignalResponse_reconnect_tag:
            out.kind = Kind::reconnect;
            if (in.message.reconnect)
                out.reconnectIceServers =
                    fromC(in.message.reconnect->ice_servers, in.message.reconnect->ice_servers_count);
            break;
        case livekit_SignalResponse_pong_resp_tag:
            out.kind = Kind::pongResp;
            if (in.message.pong_resp)
                out.pongResp = {in.message.pong_resp->last_ping_timestamp, in.message.pong_resp->timestamp};
            break;
        default:
            break;
        }
        return out;
    });
}

std::optional<DataPacket> decodeDataPacket(const QByteArray& bytes) {
    return decodeWith<livekit_DataPacket, DataPacket>(
        livekit_DataPacket_fields, bytes, [](const livekit_DataPacket& in) {
            DataPacket out;
            out.kind = enumFrom<DataPacket::Kind>(in.kind);
            out.participantIdentity = fromC(in.participant_identity);
            out.participantSid = fromC(in.participant_sid);
            out.destinationIdentities = fromC(in.destination_identities, in.destination_identities_count);
            // The tag is tested before the pointer because the union may hold another member,
            // whose bits would make no valid user pointer. Packets that carry some other value are
            // still returned with the outer fields, and hasUserPacket is left as constructed.
            if (in.which_value == livekit_DataPacket_user_tag && in.value.user) {
                const livekit_UserPacket& user = *in.value.user;
                out.hasUserPacket = true;
                // The payload is binary and may contain zero bytes, so its length comes from the
                // size field and not from a terminator. The bytes are copied because nanopb's
                // buffer is released after this converter returns.
                if (user.payload)
                    out.payload =
                        QByteArray(reinterpret_cast<const char*>(user.payload->bytes), user.payload->size);
                // A null pointer leaves the topic unset, while a received empty string gives a set
                // but empty topic. This is the reverse of the presentText call in the encoder.
                if (user.topic)
                    out.topic = fromC(user.topic);
                // Older senders name the sender and the destinations only inside the user packet.
                if (out.participantIdentity.isEmpty())
                    out.participantIdentity = fromC(user.participant_identity);
                if (out.participantSid.isEmpty())
                    out.participantSid = fromC(user.participant_sid);
                if (out.destinationIdentities.isEmpty())
                    out.destinationIdentities =
                        fromC(user.destination_identities, user.destination_identities_count);
            }
            return out;
        });
}

// The enumerator's integer is used directly as an index, so the names must stand in the order of
// SignalRequest::Kind starting from 0; "addTrack", for example, is at index 4. A new kind needs
// its name at the matching position, and the argument must be one of the named kinds because the
// index is not checked. The returned text is static and must not be freed.
const char* kindName(SignalRequest::Kind kind) {
    static const char* const names[] = {"none", "offer", "answer", "trickle", "addTrack",
                                        "mute", "leave", "ping",   "pingReq"};
    return names[static_cast<int>(kind)];
}

// Follows the same indexing rule for the response kinds, whose order differs: "offer" is at index
// 3 here but at index 1 for requests. The two tables therefore cannot be shared, and each must be
// kept in step with its own enum.
const char* kindName(SignalResponse::Kind kind) {
    static const char* const names[] = {
        "none",           "join",      "answer",  "offer",           "trickle",      "update",
        "trackPublished", "leave",     "mute",    "speakersChanged", "refreshToken", "trackUnpublished",
        "pong",           "reconnect", "pongResp"};
    return names[static_cast<int>(kind)];
}

} // namespace Platform::LiveKit
