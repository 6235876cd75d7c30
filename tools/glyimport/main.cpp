// glyimport: fills a gallery from art packs (tools/glyimport/glyimport.h).
#include "tools/glyimport/glyimport.h"

int main(int argc, char** argv) { return glyimport_main(argc, argv); }
