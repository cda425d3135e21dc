#pragma once

// The main window's images (toolbar, presence, contact-row buttons, home
// boxes, call list), added to the shared Artwork under their resource names.
// Safe to call more than once. Main thread.
namespace velto {

void registerMainWindowArtwork();

}  // namespace velto
