// prn2png: renders a printer byte stream to PNG pages; see --help.
#include <cstdio>

#include "prn2png.h"

int main(int argc, char **argv) { return prn2png::runPrn2png(argc, argv, stdout, stderr); }
