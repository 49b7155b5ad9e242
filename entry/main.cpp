/*
 * Hands control to run_program, whose result becomes the exit status.
 */
#include "app/app/startup.hpp"

int main() { return velmar::run_program(); }
