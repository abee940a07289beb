// Joins a LiveKit room with LiveKit's own Node client SDK and reports what it sees, one JSON object per
// line on standard output, so a test can check that a server (our room-server stand-in) speaks the real
// protocol and that our own client meets the SDK through it.
//
//   node conformance.mjs <server url> <access token>
//
// What it does:
//   - joins, then publishes a microphone track playing a 440 Hz tone in 10 ms frames;
//   - subscribes to every audio track and reports each remote track once ("track"), then once more when
//     it has heard sound on it ("audio" with the loudest RMS of a 10 ms frame, 0 to 1);
//   - reports every data packet it receives ("data": sender identity, topic, payload as text);
//   - reads commands on standard input, one per line: "send <topic> <text>" publishes a reliable data
//     packet, "quit" (or the end of the input) leaves the room and exits with status 0.
// Every failure is an "error" line and exit status 1.

import {
  AudioFrame,
  AudioSource,
  AudioStream,
  LocalAudioTrack,
  Room,
  RoomEvent,
  TrackKind,
  TrackPublishOptions,
  TrackSource,
  dispose,
} from '@livekit/rtc-node';
import { createInterface } from 'node:readline';

const [url, token] = process.argv.slice(2);
const say = (event) => process.stdout.write(JSON.stringify(event) + '\n');
const fail = async (message) => {
  say({ event: 'error', message: String(message) });
  await dispose().catch(() => {});
  process.exit(1);
};
if (!url || !token) await fail('usage: conformance.mjs <url> <token>');

const room = new Room();
room.on(RoomEvent.ParticipantConnected, (p) => say({ event: 'participant', identity: p.identity }));
room.on(RoomEvent.ParticipantDisconnected, (p) => say({ event: 'left', identity: p.identity }));
room.on(RoomEvent.DataReceived, (payload, participant, kind, topic) =>
  say({
    event: 'data',
    from: participant?.identity ?? '',
    topic: topic ?? '',
    payload: new TextDecoder().decode(payload),
  }),
);
room.on(RoomEvent.TrackSubscribed, async (track, publication, participant) => {
  if (track.kind !== TrackKind.KIND_AUDIO) return;
  say({ event: 'track', participant: participant.identity, sid: publication.sid, name: publication.name });
  let loudest = 0;
  let told = false;
  for await (const frame of new AudioStream(track, 48000, 1)) {
    let sum = 0;
    for (const sample of frame.data) sum += (sample / 32768) ** 2;
    loudest = Math.max(loudest, Math.sqrt(sum / Math.max(frame.data.length, 1)));
    if (!told && loudest > 0.01) {
      told = true;
      say({ event: 'audio', participant: participant.identity, sid: publication.sid, rms: loudest });
    }
  }
});
room.on(RoomEvent.Disconnected, (reason) => say({ event: 'disconnected', reason }));

try {
  await room.connect(url, token, { autoSubscribe: true, dynacast: false });
} catch (e) {
  await fail(`connect: ${e?.message ?? e}`);
}
say({
  event: 'connected',
  identity: room.localParticipant.identity,
  participants: [...room.remoteParticipants.values()].map((p) => p.identity),
});

// The tone: 10 ms frames, paced by the source's own queue.
const source = new AudioSource(48000, 1);
const track = LocalAudioTrack.createAudioTrack('tone', source);
const options = new TrackPublishOptions();
options.source = TrackSource.SOURCE_MICROPHONE;
try {
  const publication = await room.localParticipant.publishTrack(track, options);
  say({ event: 'published', sid: publication.sid });
} catch (e) {
  await fail(`publish: ${e?.message ?? e}`);
}
let playing = true;
(async () => {
  let phase = 0;
  while (playing) {
    const frame = AudioFrame.create(48000, 1, 480);
    for (let i = 0; i < 480; ++i, ++phase)
      frame.data[i] = Math.round(8000 * Math.sin((2 * Math.PI * 440 * phase) / 48000));
    await source.captureFrame(frame);
  }
})().catch((e) => fail(`tone: ${e?.message ?? e}`));

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (line === 'quit') break;
  const match = /^send (\S+) (.*)$/.exec(line);
  if (!match) continue;
  try {
    await room.localParticipant.publishData(new TextEncoder().encode(match[2]), {
      reliable: true,
      topic: match[1],
    });
    say({ event: 'sent', topic: match[1] });
  } catch (e) {
    await fail(`send: ${e?.message ?? e}`);
  }
}
playing = false;
// Leaving is waited for at most a second: the SDK's disconnect can keep waiting on its own engine, and the
// server sees the participant go with the connection anyway.
const within = (promise, ms) => Promise.race([promise, new Promise((done) => setTimeout(done, ms))]);
await within(room.disconnect(), 1000);
await within(dispose(), 1000);
process.exit(0);
