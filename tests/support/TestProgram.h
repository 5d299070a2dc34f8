// What every test program's main does once its process is set up: a temporary XDG home, and
// a fresh one for every test case, so a case sees no files an earlier case left, whether
// ctest runs it alone or the program runs all its cases; a QApplication on the offscreen
// platform (unless the environment names another, such as xcb under Xvfb); VARNELL_BIN_DIR
// naming the folder of the built tools and module; then the tests. Answers the exit code.
#pragma once

int RunTestProgram(int argc, char** argv);
