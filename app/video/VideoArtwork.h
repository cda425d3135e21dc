#pragma once

// The video windows' images, painted by code: "overlay_novideo" (a camera
// struck through, on a dark panel), "VideoHudFrame" (the heads-up panel),
// "VideoPromptCamera" (the prompt's button), "net-quality-graph-0" to "-4"
// (the quality window's bars). Added to Artwork::shared() once; main thread.
void registerVideoArtwork();
