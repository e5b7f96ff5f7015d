// noentry_plugin.cpp - a plug-in that loads but exports only its start entry point.
extern "C" __attribute__((visibility("default"))) void noentry_init() {}
