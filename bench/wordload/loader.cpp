// loader.cpp - loads the plug-in as the host does, which runs its constructor and so its whole
// load (the word file read from data/ in the working directory), and exits.
//   wordload_loader PLUGIN.so
#include <dlfcn.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return dlopen(argv[1], RTLD_LAZY | RTLD_GLOBAL) != nullptr ? 0 : 1;
}
