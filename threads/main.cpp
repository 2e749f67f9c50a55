/*
 * Hands the command line and runMessageThreads to the POSIX host runner.
 */
#include "threads.h"
#include "posix_main.h"

int main(int argc, char** argv) { return msgarea::runOnPosixHost(argc, argv, threads::runMessageThreads); }
