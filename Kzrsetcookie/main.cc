#include "Kzrsetcookie.h"

int main(int argc, char** argv) { return kzr_setcookie_main(argc, argv); }
