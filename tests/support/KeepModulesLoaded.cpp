// Preloaded into the leak-checked runs of programs that open the X display
// with GL (Qt WebEngine's surfaces, Mesa's software driver): no library is
// unmapped before the process ends. Mesa unloads its driver when the display
// closes, and LeakSanitizer cannot name the module of a block it finds at
// exit in a library already gone, so nothing could suppress it by name; kept
// loaded, the driver's own blocks carry its name (tests/app/lsan-webengine.supp).
// Built without sanitizers: it is preloaded into the peers' processes too.
extern "C" int dlclose(void*) { return 0; }
