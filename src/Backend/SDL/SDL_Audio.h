#pragma once
// The audio devices on SDL2 audio (Backend/Audio/Audio_Device.h): an SDL audio device whose
// callback runs the mix callback for the frames SDL asks for (16-bit stereo at 48,000 Hz, or the
// rate SDL gives). Opening it fails (and the mixer's null device takes over) when SDL has no
// audio driver or device.

#include "Backend/Audio/Audio_Device.h"

// A new, unopened SDL output device (the caller owns it).
AudioOutputDevice* SDLAudio_CreateOutputDevice();

// The platform's capture devices through SDL2's capture devices (the SDL audio subsystem is
// started for each use and stopped again).
const CaptureBackend* SDLAudio_CaptureBackend();
