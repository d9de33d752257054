/*
 * Hands the arguments to app_main, whose result becomes the exit code.
 */
#include "main/app.h"

int main(int argc, char** argv) { return dabori::app_main(argc, argv); }
