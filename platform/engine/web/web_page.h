#pragma once
// The page's side of the browser backend, in web_page.js: what C++ asks of the canvas, Web
// Audio, the history and the window. Sizes are in drawable pixels (CSS pixels times the
// device's pixel ratio) unless they say CSS.

extern "C" {

// Sizes the canvas's backing store to the viewport at the device's pixel ratio; returns the
// ratio and gives the drawable size.
double tintaro_page_layout(int* drawableWidth, int* drawableHeight);
// Decodes content image `path` (a file of the in-memory content folder) as image `id`.
void tintaro_page_load_image(int id, const char* path);
// How many images are still being decoded.
int tintaro_page_images_pending();
// Starts a frame: bars outside the play area, the play area cleared to the colour, clipped to it.
void tintaro_page_begin(int x, int y, int width, int height, int r, int g, int b);
// Clips what follows to the banner strip instead of the play area (left with the bars' colour).
void tintaro_page_strip(int x, int y, int width, int height);
// Image `id` centred at (x, y), w by h (a negative size mirrors it), multiplied by the colour.
void tintaro_page_sprite(int id, float x, float y, float w, float h, int r, int g, int b, int a);
// One line of text at font size `pixels`, centred on (x, y) or starting at x; tabs go to the
// next stop, four space widths apart.
void tintaro_page_text(const char* text, float x, float y, float pixels, int r, int g, int b, int a, int alignLeft);
void tintaro_page_end();
// The width of a line of text (tabs included) at font size `pixels`.
float tintaro_page_measure_text(const char* text, float pixels);
// Decodes content sound `path` as sound `id`; plays it once at `volume` from 0 to 1 (silent while
// audio is locked).
void tintaro_page_load_sound(int id, const char* path);
void tintaro_page_play_sound(int id, float volume);
// Opens a link in a new tab.
void tintaro_page_open(const char* url);
// navigator.onLine.
int tintaro_page_online();
// Keeps an entry of our own on the history, so that the browser's back gesture stays in the
// page and is reported to tintaro_back() instead.
void tintaro_page_watch_history();
// Asks for the page to fill the screen, or leave it.
void tintaro_page_toggle_fullscreen();
}
