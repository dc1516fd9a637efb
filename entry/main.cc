// The executable `app`: everything happens in the shell's run routine.
#include "shell/app/app.h"

int main(int argc, char** argv) { return orvalo::shell::run(argc, argv); }
