/*
 * The program's entry point: runKorvane does the whole run, and its status becomes the exit
 * status.
 */
#include "driver/korvane.h"

int main(int argc, char** argv) { return runKorvane(argc, argv); }
