// The main of every test program (see TestProgram.h).
#include "tests/support/TestProgram.h"

int main(int argc, char** argv) {
    return RunTestProgram(argc, argv);
}
