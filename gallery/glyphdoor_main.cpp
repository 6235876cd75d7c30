// glyphdoor: the door program.  Everything happens in gallery_main, which ends
// the process through the gallery's exit handler.
#include "gallery/gallery.h"

int main(int argc, char** argv) { gallery_main(argc, argv); }
