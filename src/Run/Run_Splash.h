#pragma once
// The start-up splash image.
//
// A game has a splash when its header asks for the program's built-in splash image (flag
// 0x10000) or when "splash.png" lies beside the data file (the read area, with its letter-case
// fallback). Headless runs show none.
//
// Drawing it (Win32_ShowSplash) waits for the renderer's textures and quads: the start-up step
// "Splash!" (after "Process Messages", before "Start Frame") is its call point. It draws the
// image fitted into the back buffer for each splash frame (frame index 0 and up, sleeping 500 ms
// from the second frame on) and frees "splash.png" and its texture when called with -1.

// True when the game has a splash image to show.
bool Win32_HasSplash();

// Draws splash frame `frame` (0 and up) into the current frame, fitted into the back buffer with
// its aspect kept; from the second frame the process shows on, sleeps 500 ms after drawing.
// -1 frees "splash.png" and its texture (the built-in image's texture is kept). Nothing is drawn
// without a device or when the image cannot be read.
void Win32_ShowSplash(int frame);

// The part of the back buffer the image covers, each side as a fraction 0..1 of the buffer.
struct SplashFit
{
    float left, top, right, bottom;
};
SplashFit Splash_Fit(int bufferWidth, int bufferHeight, int imageWidth, int imageHeight);
