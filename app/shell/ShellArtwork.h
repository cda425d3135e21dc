#pragma once

namespace velto {

// Adds the shell's images to Artwork: "Velto5" (the application icon),
// "SystemMenu" and "SystemMenuAlert" (the tray icon, plain and with an alert
// pending). Idempotent. Main thread.
void registerShellArtwork();

}  // namespace velto
