#pragma once
// The mixer's output device on SDL2 audio: an SDL audio device whose callback runs the mixer
// for the frames SDL asks for (16-bit stereo at 48,000 Hz, or the rate SDL gives). Opening it
// fails (and the mixer's null device takes over) when SDL has no audio driver or device.

struct ALCdevice_struct;

// A new, unopened SDL output device; the mixer's alcOpenDevice opens and starts it.
ALCdevice_struct* SDLAudio_CreateOutputDevice();

struct CaptureBackend;
// The platform's capture devices through SDL2's capture devices (the SDL audio subsystem is
// started for each use and stopped again).
const CaptureBackend* SDLAudio_CaptureBackend();
