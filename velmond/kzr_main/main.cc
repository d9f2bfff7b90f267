/*
 * Process entry point: the exit status is whatever kzr_main returns.
 */
#include "kzr_main/kzr_main.h"

int main(int argc, char** argv) { return kzr_main(argc, argv); }
